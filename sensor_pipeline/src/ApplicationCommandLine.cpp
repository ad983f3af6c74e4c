#include <sensor_pipeline/ApplicationCommandLine.h>

#include <algorithm>
#include <exception>
#include <ostream>

#include <boost/program_options.hpp>

#include <sensor_manager_utils/OptionsParser.h>

namespace varnello {
namespace sensor_manager {

namespace po = boost::program_options;

namespace {

struct OptionValues {
    std::string settingsFile;
    std::string loggingProperties;
    std::string logLevel;
};

po::options_description describe(OptionValues& values, const OptionsParser& recordReplay) {
    po::options_description description("Options");
    description.add_options()("help,h", "Print help message")(
        "settings,s", po::value<std::string>(&values.settingsFile), "XML settings file")(
        "loglevel,ll", po::value<std::string>(&values.logLevel), "Set log level for console output")(
        "logprops", po::value<std::string>(&values.loggingProperties),
        "Specify logging properties file")("version,v", "Display version information");
    description.add(recordReplay.desc());
    return description;
}

// The option library fills its error texts by replacing "%name%" placeholders with the words of
// the command line until no placeholder is left, so a word that holds its own placeholder (an
// option named "--x%canonical_option%") never ends that loop. Such words go into the text with
// their '%' masked, and the masks become '%' again in the finished text.
class OptionErrorText : public po::error_with_option_name {
public:
    explicit OptionErrorText(const po::error_with_option_name& error) : po::error_with_option_name(error) {}

    bool needsMasking() const {
        return std::any_of(m_substitutions.begin(), m_substitutions.end(),
                           [](const auto& entry) { return entry.second.find('%') != std::string::npos; });
    }
    std::string maskedText() {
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

std::string optionErrorText(const std::exception& error) {
    if (const auto* named = dynamic_cast<const po::error_with_option_name*>(&error)) {
        OptionErrorText copy(*named);
        if (copy.needsMasking()) {
            return copy.maskedText();
        }
    }
    return error.what();
}

void reportOptionError(std::ostream& err, const std::exception& error, const po::options_description& description) {
    err << "ERROR: " << optionErrorText(error) << "\n\n" << description << "\n";
}

}  // namespace

std::optional<CommandLine> readCommandLine(int argc, const char* const* argv, OptionsParser& recordReplay,
                                           std::ostream& out, std::ostream& err) {
    OptionValues values;
    const po::options_description description = describe(values, recordReplay);
    po::variables_map variables;
    try {
        po::store(po::parse_command_line(argc, argv, description), variables);
    } catch (const std::exception& error) {
        reportOptionError(err, error, description);
        return std::nullopt;
    }
    if (variables.count("help") > 0) {
        out << (argc > 0 && argv[0] != nullptr ? argv[0] : "") << "\n" << description << "\n";
        return std::nullopt;
    }
    try {
        po::notify(variables);
    } catch (const std::exception& error) {
        reportOptionError(err, error, description);
        return std::nullopt;
    }
    try {
        recordReplay.validate(variables);
    } catch (const std::exception& error) {
        err << "ERROR: " << error.what() << "\n";
        return std::nullopt;
    }
    CommandLine commandLine{values.settingsFile, values.loggingProperties, values.logLevel, std::nullopt};
    if (variables.count("loglevel") > 0) {
        const LogLevel level = Logger::getLevelFromString(values.logLevel);
        if (level == LogLevel::notset) {
            err << "loglevel '" << values.logLevel << "' is not valid. \n";
            return std::nullopt;
        }
        commandLine.logLevel = level;
    }
    return commandLine;
}

}  // namespace sensor_manager
}  // namespace varnello
