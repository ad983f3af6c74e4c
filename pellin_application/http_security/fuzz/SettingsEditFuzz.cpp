// EditGlobalSettings payloads from outside: the bytes as JSON, and the same bytes sealed and opened
// again as the command does; an accepted edit is always within range.

#include <cstdint>
#include <string>

#include <fuzz/FuzzSupport.h>
#include <pellin_application/http_security/Cipher.h>
#include <pellin_application/http_security/SettingsEdit.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varnello;
    const std::string json = fuzz::text(data, size);
    const auto check = [](const std::optional<http_utils::SettingsEdit>& edit) {
        if (edit && edit->expiry) {
            fuzz::check(*edit->expiry >= 1 && *edit->expiry <= 36500, "expiry within range");
        }
    };
    check(http_utils::parseSettingsEdit(json));
    check(http_utils::parseSettingsEdit(
        crypto::decodePayload("admin1", "Admin#pw1", crypto::encodePayload("admin1", "Admin#pw1", json))));
    return 0;
}
