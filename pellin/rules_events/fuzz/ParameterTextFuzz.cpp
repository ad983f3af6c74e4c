// The three readers of numbers that clients send as text, on any text: each returns a value in
// its range or throws one of its documented errors, whose text names the key where it wraps one.

#include <cmath>
#include <stdexcept>
#include <string>

#include <fuzz/FuzzSupport.h>
#include <pellin/rules_events/ParameterText.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::text(data, size);
    const std::string head = "\"k\":\"";
    try {
        const float value = varnello::pellin::readNonNegativeFloat("k", text);
        fuzz::check(!(value < 0.0f), "the float reader returns no negative value", text);
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        fuzz::check(what.rfind(head, 0) == 0 || what.rfind("\"k\" must be positive", 0) == 0,
                    "float errors name the key", what);
    }
    try {
        fuzz::check(varnello::pellin::readNonNegativeInt("k", text) >= 0,
                    "the integer reader returns no negative value", text);
    } catch (const std::invalid_argument& e) {
        fuzz::check(std::string(e.what()) == "invalid stoi argument", "the integer reader's own text", e.what());
    } catch (const std::out_of_range& e) {
        fuzz::check(std::string(e.what()) == "stoi argument out of range", "the integer reader's own text", e.what());
    } catch (const std::runtime_error& e) {
        fuzz::check(std::string(e.what()).rfind("\"k\" must be positive", 0) == 0, "negative integers are refused",
                    e.what());
    }
    try {
        (void)varnello::pellin::readUnsigned("k", text);
    } catch (const std::runtime_error& e) {
        fuzz::check(std::string(e.what()).rfind(head, 0) == 0, "unsigned errors name the key", e.what());
    }
    return 0;
}
