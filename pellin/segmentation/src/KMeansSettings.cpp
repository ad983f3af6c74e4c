/*
 * Reads the k-means settings at the cursor, starting from the values already held, so a missing
 * key changes nothing. Counts pass through one helper that keeps the sign of the stored int, while
 * the thread count is range-checked on its own.
 */
#include <pellin/segmentation/ParallelKMeans.h>

#include <cstdint>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

constexpr std::size_t maxKMeansWorkerThreads = 256;

// The settings store reads integers as int: a negative text becomes a huge count, as stored files expect.
std::size_t readKMeansCount(const SettingsManager& settings, const char* key, std::size_t current) {
    // The held count goes back through 32 bits, so one that came from the text -1 is offered as -1
    // again and widens to the same huge count.
    const int value = settings.get<int>(key, static_cast<int>(static_cast<std::uint32_t>(current)));
    return static_cast<std::size_t>(static_cast<std::int64_t>(value));
}

}  // namespace

KMeansSettings readKMeansSettings(const SettingsManager& settings, const KMeansSettings& current,
                                  const Logger& logger) {
    KMeansSettings read = current;
    read.maxSamplingIterations = readKMeansCount(settings, "maxSamplingIterations", read.maxSamplingIterations);
    read.maxNumIterations = readKMeansCount(settings, "maxNumIterations", read.maxNumIterations);
    read.minNumIterations = readKMeansCount(settings, "minNumIterations", read.minNumIterations);
    // Read as a plain int so that a negative number is still visible to the range check and
    // printed as written; the cast then sees positive values only.
    const int threads = settings.get<int>("numWorkerThreads", static_cast<int>(read.numWorkerThreads));
    if (threads < 1 || static_cast<std::size_t>(threads) > maxKMeansWorkerThreads) {
        logger.warnStream() << "KMeans numWorkerThreads " << threads << " is outside 1.." << maxKMeansWorkerThreads
                            << "; keeping " << read.numWorkerThreads;
    } else {
        read.numWorkerThreads = static_cast<std::size_t>(threads);
    }
    read.threshNumberPoints = readKMeansCount(settings, "threshNumberPoints", read.threshNumberPoints);
    read.minNumPoints = readKMeansCount(settings, "minNumPoints", read.minNumPoints);
    read.minMembershipChangeRatio = settings.get<float>("minMembershipChangeRatio", read.minMembershipChangeRatio);
    return read;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
