/*
 * Turns the command line into a StartUpOptions and checks the values that depend on one another.
 * Parsing first collects everything in a variables map and writes the bound fields in a second
 * step, so help, version and syntax errors leave the caller's options untouched. The remaining
 * functions are separate checks that the start-up calls later, when it knows whether it will
 * restore a saved state or load a settings file. They write their messages to the stream passed in
 * and leave ending the run to the caller.
 */
#include <pellin_application/grpc_server/StartUpOptions.h>

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <boost/program_options.hpp>

#include <core/OptionErrorText.h>
#include <pellin_application/grpc_server/ServerLogging.h>

namespace varnello {
namespace pellin {

namespace {

namespace po = boost::program_options;

// Kept as separate groups because only main is printed as help; the admin and third-party options
// are accepted but not listed there.
struct OptionGroups {
    po::options_description main{"Pellin Server Application"};
    po::options_description admin;
    po::options_description thirdParty;
    po::positional_options_description positional;
};

// Binds most options straight to fields of options, so that object must outlive the po::notify()
// call that fills them.
void describe(OptionGroups& groups, StartUpOptions& options) {
    // clang-format off
    groups.main.add_options()
        ("help,h", "Display this help message")
        ("configuration-settings,s", po::value<std::string>(&options.configurationSettingsPath),
         "Configuration settings file. Takes precedence over algorithm-settings if there is overlap in settings")
        ("csv-file,o", po::value<std::string>(&options.csvFilePath), "Output a CSV file with tracking results")
        ("output-trackable-points", po::bool_switch(&options.outputTrackablePoints),
         "Output CSVs representing point data for each trackable (only effective when --csv-file is used)")
        ("record-path", po::value<std::string>(&options.recordPath),
         "Path to create yrec directory for manual or events recording (incompatible with --replay-path)")
        ("record-manually", po::bool_switch(&options.recordManually),
         "Recording starts/stops when spacebar is pressed (requires --record-path, incompatible with events recording)")
        ("compression-level,c", po::value<std::int32_t>(&options.compressionLevel)->default_value(0),
         "If recording, compression level (0-9) to use, where 0 is no compression, 9 is max compression")
        ("replay-path", po::value<std::string>(&options.replayPath),
         "Path to yrec file(s) or directory of yrec file(s) (incompatible with --record-path)")
        ("close-after-replay,q", po::bool_switch(&options.closeAfterReplay), "Close the server after the replay is complete")
        ("start-time,t", po::value<float>(&options.startTime)->default_value(0.0f),
         "If replaying, start at this time into replay (seconds)")
        ("replay-factor,r", po::value<float>(&options.replayFactor)->default_value(1.0f),
         "If replaying, multiply playback speed by this factor")
        ("start-paused,p", po::bool_switch(&options.startPaused), "If replaying, start paused")
        ("loop-playback,l", po::bool_switch(&options.loopPlayback),
         "If replaying, loop back to start when replaying is complete")
        ("loglevel", po::value<std::string>(&options.logLevel), "Set log level for console output")
        ("version,v", "Display version information")
        ("publish-background", po::bool_switch(&options.publishBackground),
         "Visualize background/synthetic point cloud for background filter")
        ("auth,a", po::value<std::string>(&options.adminCommand),
         "For detail information about authentication options use --auth 'usage'");
    // Not bound to fields: these are read from the map after parsing, as they count only when both
    // are present.
    groups.admin.add_options()
        ("adm-id", po::value<std::string>(), "New admin name")
        ("adm-pwd", po::value<std::string>(), "New admin password");
    groups.thirdParty.add_options()
        ("allow-3rd-party,a3p", po::bool_switch(), "Allow 3rd party sensors for known drivers");
    // clang-format on
    groups.positional.add("adm-id", 1).add("adm-pwd", 1);
}

}  // namespace

// Skips argv[0], so an argc of 1 parses as an empty command line and yields the defaults. Errors
// from the option library are caught and printed here together with the help text.
ParseOutcome parseStartUpCommandLine(int argc, const char* const argv[], StartUpOptions& options, std::ostream& out) {
    OptionGroups groups;
    describe(groups, options);
    po::options_description all;
    all.add(groups.main).add(groups.admin).add(groups.thirdParty);
    po::variables_map values;
    try {
        // Unknown options, values of the wrong type ("-c abc") and a single-value option given
        // twice are thrown here, before a bound field has been written.
        po::store(po::command_line_parser(argc, argv).options(all).positional(groups.positional).run(), values);
    } catch (const po::error& error) {
        out << "Error: " << varnello::modules::optionErrorText(error) << std::endl
            << std::endl
            << groups.main << std::endl;
        return ParseOutcome::Error;
    }
    // Answered before po::notify(), so help wins over version and neither changes options.
    if (values.count("help") != 0) {
        out << groups.main;
        return ParseOutcome::Help;
    }
    if (values.count("version") != 0) {
        out << PROGRAM_VERSION << std::endl;
        return ParseOutcome::Version;
    }
    try {
        // This is the call that copies values and defaults into the bound fields; before it they
        // hold what the caller put there.
        po::notify(values);
    } catch (const po::error& error) {
        out << "Error: " << varnello::modules::optionErrorText(error) << std::endl
            << std::endl
            << groups.main << std::endl;
        return ParseOutcome::Error;
    }
    // Recorded on its own, since a password typed without a name still deserves the warning that
    // the administrator reset prints.
    options.adminPasswordGiven = values.count("adm-pwd") != 0;
    options.adminValuesGiven = values.count("adm-id") != 0 && options.adminPasswordGiven;
    if (options.adminValuesGiven) {
        options.adminId = values["adm-id"].as<std::string>();
        options.adminPassword = values["adm-pwd"].as<std::string>();
    }
    // A bool_switch has false as its default, so the entry exists even when the option is absent.
    // The two fields start out equal; the start-up may later raise allowThirdParty from the
    // environment while this one still tells what was typed.
    options.allowThirdPartyOption = values["allow-3rd-party"].as<bool>();
    options.allowThirdParty = options.allowThirdPartyOption;
    return ParseOutcome::Run;
}

// The count includes the program name. A bare start (1) restores the saved state, and so does
// "--allow-3rd-party" as the sole argument (2), because it says nothing about settings; without
// that permission, 2 means an option that calls for a settings file.
bool startRestoresState(int effectiveArgc, bool allowThirdParty) {
    return allowThirdParty ? effectiveArgc <= 2 : effectiveArgc <= 1;
}

bool checkSettingsPath(const std::string& path, std::ostream& err) {
    if (path.empty()) {
        err << "A configuration settings file (--configuration-settings, -s) is required." << std::endl
            << "Please use -h to find more help on command options." << std::endl;
        return false;
    }
    // Compares everything from the last dot, case included: "site.xml" passes, while "site.XML",
    // "site.xml.bak" and a name without a dot do not. Whether the file exists is left to the
    // loading step.
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.compare(dot, std::string::npos, ".xml") != 0) {
        err << "Please specify a valid xml settings file" << std::endl
            << "Please use -h to find more help on command options." << std::endl;
        return false;
    }
    return true;
}

bool checkRecordReplay(const StartUpOptions& options, std::ostream& err) {
    namespace fs = std::filesystem;
    if (!options.recordPath.empty() && !options.replayPath.empty()) {
        err << "Error: Cannot record and replay simultaneously\n";
        return false;
    }
    // The checks below concern manual recording alone; a record path without it is accepted as it
    // is.
    if (!options.recordManually) {
        return true;
    }
    if (options.recordPath.empty()) {
        err << "Error: Must provide --record-path when --record-manually is specified\n";
        return false;
    }
    try {
        // A folder that does not exist yet passes. This overload of exists() throws when the path
        // cannot be examined, for instance below a folder that may not be searched, hence the
        // catch.
        if (fs::exists(options.recordPath)) {
            // Whether this process may write there, not only whether some write bit is set.
            if (::access(options.recordPath.c_str(), W_OK) != 0) {
                err << "Error: User does not have write permission on record directory\n";
                return false;
            }
        }
    } catch (const fs::filesystem_error& error) {
        err << "Error: Record Directory: " << error.what() << std::endl;
        return false;
    }
    return true;
}

void correctCompressionLevel(StartUpOptions& options, std::ostream& out) {
    // The cast lets one comparison cover both ends of the range: -1 becomes 4294967295 and fails
    // like 12 does, while 0 to 9 stay as they are. A level outside the range ends up as 0, no
    // compression, instead of stopping the start.
    if (static_cast<std::uint32_t>(options.compressionLevel) > 9U) {
        writeConsoleLine(out, "Range expected is between [0-9]. Default value is used : " +
                                  std::to_string(options.compressionLevel));
        options.compressionLevel = 0;
    }
}

}  // namespace pellin
}  // namespace varnello
