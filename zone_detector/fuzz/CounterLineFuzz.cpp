// A counter line as a JSON command carries it: a line that deserializes is valid, and its
// geometric operations, serialization and a second read agree with it.
#include <zone_detector/CounterLine.h>

#include <settings_manager/DocumentReader.h>

#include <boost/property_tree/ptree.hpp>

#include <fuzz/FuzzSupport.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

using varnello::filter::detection::CounterLine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    std::istringstream in(fuzz::text(data, size));
    boost::property_tree::ptree tree;
    try {
        settings_manager::readJson(in, tree);
    } catch (const std::exception&) {
        return 0;
    }
    CounterLine line;
    try {
        line.deserialize(tree);
    } catch (const std::exception&) {
        return 0;
    }
    // A line that was accepted holds at least two points and a usable arrow segment.
    fuzz::check(line.getPointsSize() >= 2 && line.getUserDirection().segmentIndex + 1 < line.getPoints().size(),
                "an accepted line has two points and a usable arrow segment");
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(line.getNumSegments()); ++i) {
        line.setSegmentIndex(i);
        line.direction(Eigen::Vector2f(1.0f, 2.0f));
    }
    line.setSegmentIndex(line.getNearestSegmentIndex(Eigen::Vector2f(0.5f, -0.5f)));
    line.intersectsWithAnySegment(Eigen::Vector2f(-1.0f, -1.0f), Eigen::Vector2f(1.0f, 1.0f));
    boost::property_tree::ptree written;
    line.serialize(written, true);
    CounterLine again;
    again.deserialize(written);
    fuzz::check(again.getPointsSize() == line.getPointsSize() && again.getDirectionRule() == line.getDirectionRule(),
                "a written line reads back the same");
    return 0;
}
