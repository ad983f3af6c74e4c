#pragma once

// Checks a settings document from a client against the validation map before the Settings call
// reads or writes a setting: every path must be known and, for a write, every value must have the
// declared type and lie within its bounds or among its options. It also decorates the answer of a
// read with each setting's constraints. The first failing path stops the check and leaves a
// one-line text (getLastError).
//
// Threading: no lock of its own; one call object uses it on one thread at a time (the map guards
// itself).
// Failure mode: validate returns false with the text set; it throws the map's runtime error for a
// path whose last element is unknown, and the conversions' invalid-argument or out-of-range errors
// ("invalid stoi argument", "stod argument out of range", ...) for a value or bound that is not a
// number of its type; the caller turns those into its error answer.

#include <memory>
#include <string>
#include <vector>

#include <logging_manager/LoggedComponent.h>
#include <pellin_application/grpc_calls/settings_validation/SettingsMessage.h>
#include <pellin_application/grpc_calls/settings_validation/ValidationMap.h>

namespace varnello {
namespace pellin {
namespace modules {

class SettingsValidator : public LoggedComponent {
public:
    /// The settings command of a read, which checks paths only.
    static constexpr std::int64_t GET_COMMAND = 2;

    SettingsValidator();
    /// Replaces the map by the one read from the template (an empty map when it cannot be read).
    void reset(const std::string& templateFile);
    bool validate(const RequestMessage& request);
    void decorate(ResponseMessage& response);
    std::vector<std::string> getChildPaths(const std::string& path, bool withRoot) const;
    std::string getLastError() const { return lastError_; }

private:
    bool checkValue(const std::string& path, const std::string& value, const ValidationAttributes& attributes);
    bool checkRange(int min, int max, int value, const std::string& path, const std::vector<int>& options);
    bool checkRange(const std::string& min, const std::string& max, const std::string& value, const std::string& path,
                    const std::vector<std::string>& options);
    template <typename T>
    bool checkRangeFloatingPoints(T min, T max, T value, const std::string& path);
    template <typename T>
    bool checkFloating(const std::string& path, const std::string& value, const ValidationAttributes& attributes,
                       T (*convert)(const std::string&));
    bool fail(const std::string& text);

    std::shared_ptr<ValidationMap> validationMap_;
    std::string lastError_;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
