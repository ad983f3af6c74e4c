/*
 * Turns a command line into one filled settings store and announces it through signals. Configure
 * merges the options of the registered parsers with its own, parses and validates them, emits
 * validated, sets up logging, loads the algorithm file and then the configuration file, and
 * finally emits settings with the store. Parsers and the validated and settings slots must
 * therefore be in place before configure runs. Start and stop only emit their signals, and
 * configure calls neither. Caller, module and subscribers share the store by pointer, so a change
 * by one is seen by the others.
 */
#include <core/MainApplicationModule.h>

#include <core/OptionErrorText.h>
#include <logging_manager/LoggingManager.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

#include <boost/program_options.hpp>
#include <boost/property_tree/ptree.hpp>

#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>

namespace varnello {
namespace modules {

namespace po = boost::program_options;

namespace {

const char* const CAPTION = "Options";
constexpr unsigned MAX_FIXED_POSITIONS = 256;

po::options_description optionsDescription() {
    return po::options_description(CAPTION, po::options_description::m_default_line_length,
                                   po::options_description::m_default_line_length / 2);
}

// Positions of every parser one after the other. A parser whose arguments end in an unlimited one
// takes all that follow, so parsers registered after it add no positions.
po::positional_options_description mergedPositions(const std::vector<std::shared_ptr<OptionsParser>>& parsers) {
    po::positional_options_description merged;
    for (const auto& parser : parsers) {
        const po::positional_options_description& own = parser->positionalDesc();
        const unsigned count = own.max_total_count();
        if (count == std::numeric_limits<unsigned>::max()) {
            // Positions past the fixed ones all answer with the trailing name; fixed positions of
            // the same name are absorbed by it. Positional lists are short: look at the first ones.
            const std::string trailing = own.name_for_position(std::numeric_limits<unsigned>::max() - 1);
            // Ends up one past the last position whose name differs from the trailing one. With
            // names a, x, b and trailing x, positions 0 and 2 differ, so fixed is 3 and the x
            // between them is kept.
            unsigned fixed = 0;
            for (unsigned i = 0; i < MAX_FIXED_POSITIONS; ++i) {
                if (own.name_for_position(i) != trailing) {
                    fixed = i + 1;
                }
            }
            for (unsigned i = 0; i < fixed; ++i) {
                merged.add(own.name_for_position(i).c_str(), 1);
            }
            merged.add(trailing.c_str(), -1);
            break;
        }
        // An argument allowed three times comes back as three positions of the same name, so
        // adding each with a count of 1 keeps its limit.
        for (unsigned i = 0; i < count; ++i) {
            merged.add(own.name_for_position(i).c_str(), 1);
        }
    }
    return merged;
}

// A key repeated under one parent of the file is a list: it replaces the store's entries of that key
// whole, since written leaf by leaf every entry would fold into the store's first one. The node is
// the file's node at path (below the root; empty for the root itself); the store's cursor is on its root.
void replaceLists(SettingsManager& store, const boost::property_tree::ptree& node, const std::string& path) {
    std::set<std::string> lists;
    for (const auto& child : node) {
        const std::string& key = child.first;
        // Counted in the file, not in the store: a key the file holds once is no list, even if the
        // store has several. With A, B and C under a key in the store and X and Y in the file, the
        // count is 2, the old entries go, and X and Y are added in file order.
        if (node.count(key) > 1) {
            if (!lists.insert(key).second) {
                continue;  // a later entry of a list already written
            }
            // The key below is relative to the cursor, which therefore has to stand on the parent;
            // for the root no move is needed.
            std::optional<utils::SettingsPathManager> section;
            if (!path.empty()) {
                section.emplace(store, path);
            }
            store.deleteChild(key);
            for (const auto& entry : node) {
                if (entry.first == key) {
                    store.add_child(key, entry.second);
                }
            }
        } else if (!child.second.empty()) {
            // Only single entries are descended into: those of a list were added with their whole
            // subtree, inner lists included.
            replaceLists(store, child.second, path.empty() ? key : path + "." + key);
        }
    }
}

}  // namespace

MainApplicationModule::MainApplicationModule() : LoggedComponent("MainApplicationModule") {}

MainApplicationModule::MainApplicationModule(const std::string& loggerName) : LoggedComponent(loggerName) {}

MainApplicationModule::~MainApplicationModule() = default;

// The order of registration is also the order of the positional arguments, the help text and
// validation. Configure dereferences the pointer, so it must not be empty.
void MainApplicationModule::registerOptions(const std::shared_ptr<OptionsParser>& parser) {
    option_parsers_.push_back(parser);
}

bool MainApplicationModule::configure(int argc, char** argv, std::shared_ptr<SettingsManager> given,
                                      const std::string& nodePath) {
    // A given store is filled in place: the caller and the subscribers share it.
    settings_manager_ = given ? given : std::make_shared<SettingsManager>();

    const auto addStandardOptions = [this](po::options_description& description) {
        description.add_options()("help,h", "Print help message")(
            "algorithm-settings,a", po::value<std::string>(&algorithm_settings_file_), "XML algorithm settings file")(
            "configuration-settings,c", po::value<std::string>(&configuration_settings_file_),
            "XML configuration settings file. Takes priority over algorithm-settings if there is overlap in "
            "settings.")("log-level", po::value<std::string>(&log_level_), "Log level for console output")(
            "log-props", po::value<std::string>(&log_props_file_), "Logging properties file");
    };
    // Both descriptions bind the same members, but only complete is parsed; visible is what gets
    // printed, which keeps hidden options out of the list.
    po::options_description visible = optionsDescription();
    po::options_description complete = optionsDescription();
    addStandardOptions(visible);
    addStandardOptions(complete);
    for (const auto& parser : option_parsers_) {
        visible.add(parser->desc());
        complete.add(parser->desc());
        complete.add(parser->hiddenDesc());
    }
    const po::positional_options_description positions = mergedPositions(option_parsers_);

    po::variables_map variables;
    try {
        po::store(po::command_line_parser(argc, argv).options(complete).positional(positions).run(), variables);
        // Checked before notify, which throws when a required option is absent, so help can be
        // asked for on its own.
        if (variables.count("help")) {
            std::cout << (argc > 0 ? argv[0] : "") << "\n" << visible << "\n";
            return false;
        }
        // The file and level members get their values here, not in store, so nothing earlier may
        // read them.
        po::notify(variables);
    } catch (const po::error& e) {
        std::cerr << "ERROR: " << optionErrorText(e) << "\n\n" << visible << "\n";
        return false;
    }

    try {
        for (const auto& parser : option_parsers_) {
            parser->validate(variables);
        }
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << "\n";
        return false;
    }

    if (configuration_settings_file_.empty()) {
        std::cerr << "ERROR: "
                  << "the option '--configuration-settings' is required but missing"
                  << "\n\n"
                  << visible << "\n";
        return false;
    }

    // Slots run with the options accepted but no settings file read. Configure can still return
    // false afterwards, for a bad log level or an unreadable file.
    validated_signal_();

    LoggingManager& logging = LoggingManager::getInstance();
    if (variables.count("log-level")) {
        const LogLevel level = Logger::getLevelFromString(log_level_);
        if (level == LogLevel::notset) {
            std::cerr << "--log-level '" << log_level_ << "' is not valid.\n";
            return false;
        }
        logging.setDefaultLogLevel(level);
        std::istringstream consoleOn("logToConsole=true");
        logging.loadProperties(consoleOn);
    }

    // Has to precede the loads: loadSettings hands this logger on to the temporary store of each
    // file.
    settings_manager_->setLogger(logging.getLogger("SettingsManager"));

    if (!algorithm_settings_file_.empty()) {
        logger.info("Using algorithm settings file: " + algorithm_settings_file_);
        if (!loadSettings(algorithm_settings_file_, false)) {
            return false;
        }
    } else {
        logger.warn("No algorithm settings file specified; using default settings");
    }

    if (!configuration_settings_file_.empty()) {
        if (!loadSettings(configuration_settings_file_, true)) {
            return false;
        }
    } else {
        logger.warn("No configuration settings file specified; using default settings");
    }

    // The command line wins over the LoggingPropsFile key, which is looked up after both loads so
    // that either file can supply it.
    if (!log_props_file_.empty()) {
        logging.loadProperties(log_props_file_);
        logger.info("Using logging properties file: " + log_props_file_);
    } else if (settings_manager_->exists("LoggingPropsFile")) {
        const std::string propsFile = settings_manager_->get<std::string>("LoggingPropsFile");
        logging.loadProperties(propsFile);
        logger.info("Using logging properties file: " + propsFile);
    }

    // Declared outside the if so that it lives until configure returns and the settings slots run
    // with the store at nodePath.
    std::optional<utils::SettingsPathManager> section;
    if (!nodePath.empty()) {
        section.emplace(*settings_manager_, nodePath);
    }
    settings(settings_manager_);
    return true;
}

// Reads the file into a temporary store first, so a file that fails to load adds nothing to the
// shared one. Exceptions are turned into the same message and false result as a failed load.
bool MainApplicationModule::loadSettings(const std::string& path, bool overwrite) {
    const auto unreadable = [&path](const std::string& reason) {
        std::cerr << "Unable to read settings file " << path << "\n" << reason << "\n";
        return false;
    };
    try {
        SettingsManager file;
        file.setLogger(settings_manager_->getLogger());
        if (overwrite) {
            // overwrite() only accepts a store with the same root.
            file.pathSetRoot(settings_manager_->pathResetToRoot());
        }
        if (!file.loadXML(path)) {
            return unreadable(file.getLastError());
        }
        if (!overwrite) {
            settings_manager_->add(file);
            return true;
        }
        if (!settings_manager_->overwrite(file)) {
            return unreadable("Can't overwrite settings manager, root paths don't match");
        }
        // Must follow overwrite, which would otherwise fold the entries of the file's lists
        // together again.
        if (const auto root = file.getChildOptional("")) {
            replaceLists(*settings_manager_, *root, "");
        }
        settings_manager_->pathResetToRoot();
    } catch (const std::exception& e) {
        return unreadable(e.what());
    }
    return true;
}

ytl::Connection MainApplicationModule::connectValidated(const std::function<void()>& slot) {
    return validated_signal_.connect(slot);
}

ytl::Connection MainApplicationModule::connectStart(const std::function<void()>& slot) {
    return start_signal_.connect(slot);
}

ytl::Connection MainApplicationModule::connectStop(const std::function<void()>& slot) {
    return stop_signal_.connect(slot);
}

ytl::Connection
MainApplicationModule::connectSettings(const std::function<void(const std::shared_ptr<SettingsManager>&)>& slot) {
    return settings_signal_.connect(slot);
}

// Empty until configure is called; after that, the store passed to it or the one it created.
std::shared_ptr<SettingsManager> MainApplicationModule::getSettingsManager() const { return settings_manager_; }

void MainApplicationModule::start() { start_signal_(); }

void MainApplicationModule::stop() { stop_signal_(); }

void MainApplicationModule::settings(std::shared_ptr<SettingsManager> settings) { settings_signal_(settings); }

}  // namespace modules
}  // namespace varnello
