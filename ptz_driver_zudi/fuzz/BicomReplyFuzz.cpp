// The RCP+ reply functions and the two device-information texts on any text. Properties: nothing
// throws; every octet is two hexadecimal digits; a position read back lies in (-180, 180] for pan,
// 90 - 655.35 ..90 for tilt and 0..655.35 for zoom; the texts never grow past their input.

#include <cctype>
#include <cstdint>
#include <string>

#include <fuzz/FuzzSupport.h>
#include <ptz_driver_zudi/BicomFormatter.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using ptz_camera::BicomFormatter;
    const std::string input = fuzz::text(data, size);
    const boost::optional<std::string> value = BicomFormatter::parseOsrStrReply(input);
    if (value) {
        fuzz::check(value->size() <= input.size(), "value within the reply", input);
    }
    const auto octets = BicomFormatter::parseOctetStrNoThrow(value ? *value : input);
    for (const std::string& octet : octets) {
        fuzz::check(octet.size() == 2 && std::isxdigit(static_cast<unsigned char>(octet[0])) &&
                        std::isxdigit(static_cast<unsigned char>(octet[1])),
                    "octet of two hex digits", input);
    }
    if (octets.size() >= 2) {
        const boost::optional<int> word = BicomFormatter::twoHexToIntNoThrow(octets[0], octets[1]);
        fuzz::check(word && *word >= 0 && *word <= 0xFFFF, "two octets give 16 bits", input);
    }
    const std::size_t half = size / 2;
    BicomFormatter::twoHexToIntNoThrow(input.substr(0, half), input.substr(half));
    const boost::optional<ptz_camera::PanTilt> position = BicomFormatter::parseBicomPtzReply(input);
    if (position) {
        fuzz::check(position->pan > -180.0 && position->pan <= 180.0, "pan in (-180, 180]", input);
        fuzz::check(position->zoom >= 0.0 && position->zoom <= 655.35, "zoom in 0..655.35", input);
        fuzz::check(position->tilt >= 90.0 - 655.35 && position->tilt <= 90.0, "tilt from its raw field", input);
    }
    fuzz::check(ptz_camera::formatFirmwareVersion(input).size() <= input.size() + 2, "firmware text bounded", input);
    fuzz::check(ptz_camera::compactOctetText(input).size() <= input.size(), "serial text bounded", input);
    return 0;
}
