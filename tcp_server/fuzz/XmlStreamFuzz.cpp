// Arbitrary bytes in arbitrary chunks through the XML cutter: no crash, no deep recursion, and
// the gathered text stays within the cap.
#include <cstddef>
#include <cstdint>
#include <string>

#include <tcp_server/XmlStreamConverters.h>

#include "FuzzChunks.h"

using varnello::intercoms::xml::PropertyTreeToXmlStream;
using varnello::intercoms::xml::XmlStreamToPropertyTree;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    XmlStreamToPropertyTree reader(2048, 16);
    PropertyTreeToXmlStream writer;
    reader.connect([&](boost::property_tree::ptree tree) { writer.slot(tree); });
    reader.connectError([](std::string text) { fuzzCheck(!text.empty()); });
    feedInChunks(data, size, [&](const std::vector<unsigned char>& chunk) { reader.slot(chunk); });
    return 0;
}
