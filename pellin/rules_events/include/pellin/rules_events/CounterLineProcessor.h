#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <logging_manager/LoggedComponent.h>
#include <pellin/rules_events/CounterLineCrossing.h>
#include <ytl/Connection.h>
#include <ytl/Signal.h>
#include <zone_detector/CounterLineFormat.h>
#include <zone_detector/CounterLineRecords.h>

namespace varnello {
namespace pellin {
namespace modules {

/// Decides frame by frame which trackables crossed which counter line and in which direction.
///
/// Per line it keeps the trackables whose footprint touches or touched the line ("registered",
/// with the side they came from) and, for the others, the last centroid and its side ("watched").
/// A registered trackable that stops touching the line counts when its side changed; a watched one
/// whose centroid moved across the line between two frames counts as a jump (no record is emitted
/// for a jump). The side used on the last segment is the side relative to the segment nearest to
/// the centroid; the remembered previous side is per trackable across lines (lines in name order).
///
/// Threads: `process` (the frame's thread) and `slotDeletions` (the deletions' thread) take the
/// processor's mutex, so they never overlap; `insert` may come from any thread. Crossing records
/// are emitted on the frame's thread after the mutex is released, so a slot may call back.
class CounterLineProcessor : public LoggedComponent {
public:
    using CounterLine = filter::detection::CounterLine;
    using Lines = std::map<std::string, CounterLine>;
    using Crossings = filter::detection::CounterLineCrossings;
    using Result = std::map<std::string, Crossings>;
    using TrackableStates = filter::detection::TrackableStateMap;

    CounterLineProcessor();
    ~CounterLineProcessor() override;

    /// The crossings of one frame: only lines with a crossing have an entry. `timestamp` is the
    /// frame time the memory records (milliseconds, as the counter-line publisher passes it).
    Result process(const TrackableStates& trackables, const Lines& lines, std::uint64_t timestamp);
    /// Forgets the trackables on every line.
    void slotDeletions(const std::vector<TrackableID>& ids);
    /// The line's memory is dropped at the start of the next frame.
    void insert(const std::string& name);
    ytl::Connection connectCounterLineCrossing(const std::function<void(CounterLineCrossing)>& slot);

private:
    using Memory = filter::detection::CounterLineDirections;
    using Side = filter::detection::CounterLineDirectionType;

    void cleanup(const TrackableStates& trackables, const Lines& lines);
    void erase(const std::set<std::string>& names, const std::set<TrackableID>& ids);
    /// One trackable against one enabled line.
    /// `line` is the frame's working copy of the line: its segment index is moved here. `sides` is
    /// scratch space, reused from pair to pair.
    void evaluate(TrackableID id, const Classification& classification, const Eigen::Vector2f& centroid,
                  const CounterLine::Polygon& footprint, const std::string& name, CounterLine& line, Memory& memory,
                  std::uint64_t timestamp, Result& result, std::vector<CounterLineCrossing>& records,
                  std::vector<Side>& sides);

    std::mutex processMutex_;
    std::map<std::string, Memory> counterLineDirections_;
    std::map<TrackableID, Side> lastDirections_;
    std::mutex namesMutex_;
    std::set<std::string> namesToReset_;
    ytl::Signal<CounterLineCrossing> crossingSignal_;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
