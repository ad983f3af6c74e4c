// The zoom client's reading of a reply on any bytes: the JSON reader with its depth cap, then the
// records a query loads. Anything but a tree or a property tree error is a fault.
#include <cstddef>
#include <cstdint>

#include <boost/property_tree/ptree.hpp>
#include <fuzz/FuzzSupport.h>
#include <zoom/Client.h>

namespace pt = boost::property_tree;
using namespace varnello::zoom;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    try {
        const pt::ptree tree = readZoomReply(fuzz::text(data, size));
        ZoomResponse response;
        response.load(tree);
        SensorInfo info;
        info.load(tree);
        ZoomData zoom;
        zoom.load(tree);
    } catch (const pt::ptree_error&) {
    }
    return 0;
}
