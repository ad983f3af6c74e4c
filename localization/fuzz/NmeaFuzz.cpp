/*
 * Feeds arbitrary bytes as one raw message to a fresh NmeaParser and aborts if a decoded record
 * lacks a valid timestamp.
 */
#include <localization/INSSource.h>

#include "DecoderFuzzSupport.h"

using namespace varnello::localization::redesign;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NmeaParser parser("ins");
    INSData record;
    fuzz::requireStamped(parser.parse(fuzz::messageOf(data, size), record), record);
    return 0;
}
