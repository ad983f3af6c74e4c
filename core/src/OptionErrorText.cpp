/*
 * Turns an exception into its message text. An option error whose substituted values contain a
 * percent sign is copied, and the signs are swapped for a control character while the library
 * builds its message, then swapped back. Everything else gives its plain what().
 */
#include <core/OptionErrorText.h>

#include <algorithm>

#include <boost/program_options/errors.hpp>

namespace varnello {
namespace modules {

namespace po = boost::program_options;

namespace {

// Reaches the error's substitutions, which the option library keeps protected.
class MaskedOptionError : public po::error_with_option_name {
public:
    explicit MaskedOptionError(const po::error_with_option_name& error) : po::error_with_option_name(error) {}

    bool needsMasking() const {
        return std::any_of(m_substitutions.begin(), m_substitutions.end(),
                           [](const auto& entry) { return entry.second.find('%') != std::string::npos; });
    }
    std::string maskedText() {
        // The library's what() expands %name% tokens, so a percent sign inside a value could be
        // taken for one. "50%" goes in as "50\x1f" and comes out as "50%".
        for (auto& entry : m_substitutions) {
            std::replace(entry.second.begin(), entry.second.end(), '%', MASK);
        }
        std::string text = what();
        std::replace(text.begin(), text.end(), MASK, '%');
        return text;
    }

private:
    static constexpr char MASK = '\x1f';
};

}  // namespace

std::string optionErrorText(const std::exception& error) {
    if (const auto* named = dynamic_cast<const po::error_with_option_name*>(&error)) {
        MaskedOptionError copy(*named);
        if (copy.needsMasking()) {
            return copy.maskedText();
        }
    }
    return error.what();
}

}  // namespace modules
}  // namespace varnello
