#include <localization/CANSource.h>

#include "DecoderFuzzSupport.h"

using namespace varnello::localization::redesign;

// Two frames in one input (split at its middle), so that records can complete.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KorvanParser parser("can");
    CANData record;
    std::size_t const half = size / 2;
    fuzz::requireStamped(parser.parse(fuzz::messageOf(data, half), record), record);
    fuzz::requireStamped(parser.parse(fuzz::messageOf(data + half, size - half), record), record);
    return 0;
}
