// Arbitrary bytes in arbitrary chunks through the JSON cutter: no crash, no deep recursion, and
// the gathered text stays within the cap.
#include <cstddef>
#include <cstdint>
#include <string>

#include <tcp_server/JsonStreamConverters.h>

#include "FuzzChunks.h"

using varnello::intercoms::json::JsonStreamToPropertyTree;
using varnello::intercoms::json::PropertyTreeToJsonStream;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JsonStreamToPropertyTree reader(2048, 16);
    PropertyTreeToJsonStream writer;
    // Every tree read is written back, which exercises the writer on parser output too.
    reader.connect([&](boost::property_tree::ptree tree) { writer.slot(tree); });
    reader.connectError([](std::string text) { fuzzCheck(!text.empty()); });
    feedInChunks(data, size, [&](const std::vector<unsigned char>& chunk) { reader.slot(chunk); });
    return 0;
}
