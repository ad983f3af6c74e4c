// Messages from outside: every value type's full check (verifier and code) and, when it accepts
// the bytes, its reader. A reader of verified bytes never reads out of bounds; its only refusals
// are the template library's size errors. What it reads writes and reads back to the same
// number of points or rows.

#include <cstdint>
#include <cstring>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include <fuzz/FuzzSupport.h>
#include <pellin_application/flatbuf/Messages.h>

namespace {

using namespace varnello;

template <class T>
std::size_t countOf(const T& value) {
    return value.size();
}
std::size_t countOf(const core::State&) { return 0; }
std::size_t countOf(const varnello::Pose&) { return 0; }
std::size_t countOf(std::uint64_t) { return 0; }

template <class T>
void readIfAccepted(const void* data, std::size_t size) {
    if (!flatbuf::verifyMsg<T>(data, size)) {
        return;
    }
    fuzz::check(flatbuf::verifyMsg<T>(data), "the full check implies the code test");
    T value;
    try {
        value = flatbuf::fromMsg<T>(data);
    } catch (const varnello::ytl::InvalidOrganized&) {
        return;
    } catch (const varnello::ytl::MismatchedSlices&) {
        return;
    }
    flatbuffers::FlatBufferBuilder builder;
    flatbuf::toMsg(builder, value);
    fuzz::check(flatbuf::verifyMsg<T>(builder.GetBufferPointer(), builder.GetSize()), "a written message verifies");
    fuzz::check(countOf(flatbuf::fromMsg<T>(builder.GetBufferPointer())) == countOf(value),
                "a read value writes and reads back whole");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    // Messages are read in place from storage aligned as a builder aligns its buffers.
    std::vector<std::uint64_t> aligned((size + 7) / 8 + 1);
    std::memcpy(aligned.data(), data, size);
    const void* bytes = aligned.data();
    readIfAccepted<flatbuf::CloudXYZI<frames::World>>(bytes, size);
    readIfAccepted<flatbuf::CloudXYZI<ytl::Default>>(bytes, size);
    readIfAccepted<flatbuf::CloudXYZK7I>(bytes, size);
    readIfAccepted<flatbuf::CloudXYZJ9I>(bytes, size);
    readIfAccepted<flatbuf::CloudK7I>(bytes, size);
    readIfAccepted<flatbuf::CloudJ9I>(bytes, size);
    readIfAccepted<pellin::TrackableValuesMap>(bytes, size);
    readIfAccepted<pellin::CameraTrackableValuesMap>(bytes, size);
    readIfAccepted<core::State>(bytes, size);
    readIfAccepted<varnello::Pose>(bytes, size);
    readIfAccepted<std::uint64_t>(bytes, size);
    return 0;
}
