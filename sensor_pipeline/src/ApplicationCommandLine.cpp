/*
 * Turns the program's arguments into a CommandLine, or into nullopt when the program should not go
 * on. The options declared here and those of the record and replay parser form one description,
 * which serves both parsing and the printed help. Parsing, notifying and validating run in that
 * order, and a failure in any of them is reported on err.
 */
#include <sensor_pipeline/ApplicationCommandLine.h>

#include <algorithm>
#include <exception>
#include <ostream>

#include <boost/program_options.hpp>

#include <core/OptionErrorText.h>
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

// Each option keeps a pointer to its field in values, so values must outlive the description and
// stay in place until notify has written to it.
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

void reportOptionError(std::ostream& err, const std::exception& error, const po::options_description& description) {
    err << "ERROR: " << varnello::modules::optionErrorText(error) << "\n\n" << description << "\n";
}

}  // namespace

// nullopt does not tell help from an error: help goes to out, errors go to err.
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
    // Answered before notify, so a value that notify would reject cannot keep the help from being
    // printed.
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
    // Only notify fills values, so this copy has to come after it. Options not given stay empty
    // strings.
    CommandLine commandLine{values.settingsFile, values.loggingProperties, values.logLevel, std::nullopt};
    if (variables.count("loglevel") > 0) {
        const LogLevel level = Logger::getLevelFromString(values.logLevel);
        // notset marks a text that names no usable level; it is refused here, so a logLevel that
        // is set never holds it.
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
