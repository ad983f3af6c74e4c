// A counter line as a JSON command carries it: a line that deserializes is valid, and its
// geometric operations, serialization and a second read agree with it.
#include <zone_detector/CounterLine.h>
#include <zone_detector/JsonNesting.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <logging_manager/LoggingManager.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

using varnello::filter::detection::CounterLine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Refusals are logged; at this rate the console would be the bottleneck.
    static const bool quiet = [] {
        LoggingManager::getInstance().clearSinks();
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    boost::property_tree::ptree tree;
    try {
        varnello::filter::detection::checkJsonNesting(text, 64);
        std::istringstream in(text);
        boost::property_tree::read_json(in, tree);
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
    if (line.getPointsSize() < 2 || line.getUserDirection().segmentIndex + 1 >= line.getPoints().size()) {
        std::abort();
    }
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
    if (again.getPointsSize() != line.getPointsSize() || again.getDirectionRule() != line.getDirectionRule()) {
        std::abort();
    }
    return 0;
}
