#pragma once

#include <exception>
#include <string>

namespace boost {
namespace program_options {
class options_description;
class positional_options_description;
class variables_map;
}  // namespace program_options
}  // namespace boost

namespace varnello {
namespace modules {

/// One module's contribution to the command line (boost.program_options descriptions).
class OptionsParser {
public:
    /// Thrown by validate for unacceptable values; the message is "Invalid input : " + the text.
    class InvalidInputError : public std::exception {
    public:
        explicit InvalidInputError(const char* text);
        ~InvalidInputError() override;
        const char* what() const noexcept override;

    private:
        std::string message_;
    };

    /// Options listed in the help text.
    virtual const boost::program_options::options_description& desc() const = 0;
    /// Options accepted but not listed.
    virtual const boost::program_options::options_description& hiddenDesc() const = 0;
    virtual const boost::program_options::positional_options_description& positionalDesc() const = 0;
    /// Throws a std::exception (as a rule InvalidInputError) when the parsed values are not acceptable.
    virtual void validate(const boost::program_options::variables_map& variables) = 0;
    virtual ~OptionsParser();
};

}  // namespace modules
}  // namespace varnello
