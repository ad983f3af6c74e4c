// The zoom records loaded from any JSON or XML bytes (the first byte chooses the form), through
// the capped stream readers the server uses: a load either succeeds or throws a property tree
// error, and zoom data that loaded saves and loads back to the same values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <fuzz/FuzzSupport.h>
#include <tcp_server/JsonStreamConverters.h>
#include <tcp_server/XmlStreamConverters.h>
#include <zoom/ZoomRecords.h>

namespace pt = boost::property_tree;
using namespace varnello::zoom;

namespace {

template <typename Record>
bool loads(Record& record, const pt::ptree& tree) {
    try {
        record.load(tree);
        return true;
    } catch (const pt::ptree_error&) {
        return false;
    }
}

void loadEveryRecord(const pt::ptree& tree) {
    ZoomCommand command;
    loads(command, tree);
    ZoomResponse response;
    loads(response, tree);
    SensorInfo info;
    loads(info, tree);
    ZoomData data;
    if (!loads(data, tree) || std::isnan(data.areaOfInterest.first) || std::isnan(data.areaOfInterest.second)) {
        return;
    }
    pt::ptree saved;
    data.save(saved);
    ZoomData back;
    fuzz::check(loads(back, saved), "saved zoom data loads");
    fuzz::check(back.enabled == data.enabled && back.coarseStep == data.coarseStep && back.fineStep == data.fineStep &&
                    back.frameRate == data.frameRate,
                "saved zoom data loads back unchanged");
    // The floats go through atof on the way back: nine digits give the same float.
    fuzz::check(back.areaOfInterest == data.areaOfInterest, "the area of interest round-trips");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    if (size == 0) {
        return 0;
    }
    const std::vector<unsigned char> bytes(data + 1, data + size);
    if (data[0] % 2 == 0) {
        varnello::intercoms::json::JsonStreamToPropertyTree reader(64 * 1024, 32);
        reader.connect([](pt::ptree tree) { loadEveryRecord(tree); });
        reader.slot(bytes);
    } else {
        varnello::intercoms::xml::XmlStreamToPropertyTree reader(64 * 1024, 32);
        reader.connect([](pt::ptree tree) { loadEveryRecord(tree); });
        reader.slot(bytes);
    }
    return 0;
}
