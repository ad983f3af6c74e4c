/*
 * Declares the record and replay command line options and checks the parsed result for
 * combinations and values that cannot be used. The constructor ties each option to a field of the
 * caller's Options record, so the values arrive there when the caller runs po::notify on its
 * variables map. validate then asks the map which options are present and the record for their
 * values, so it has to come after notify. The first broken rule ends the check with an
 * InvalidInputError.
 */
#include <sensor_manager_utils/OptionsParser.h>

#include <cmath>
#include <sstream>

#include <boost/filesystem.hpp>
#include <boost/program_options.hpp>

namespace varnello {
namespace sensor_manager {

namespace po = boost::program_options;

namespace {

// The text may be a temporary, because the exception builds its own string from it before the
// throw leaves this function.
[[noreturn]] void refuse(const std::string& text) { throw OptionsParser::InvalidInputError(text.c_str()); }

// Stream formatting keeps numbers short in the error texts: 0.0F reads "0", where std::to_string
// would give "0.000000".
template <typename Value>
std::string printed(const Value& value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

OptionsParser::InvalidInputError::InvalidInputError(const char* text)
    : message_(std::string("Invalid Input : ") + text) {}

// The pointer refers to the exception's own string, so it is good only while that object lives.
const char* OptionsParser::InvalidInputError::what() const noexcept { return message_.c_str(); }

// The descriptions hold the addresses of the record's fields, so the record must outlive the
// parser and any notify on a map filled through it.
OptionsParser::OptionsParser(Options& options)
    : desc_(std::make_unique<po::options_description>(po::options_description::m_default_line_length,
                                                      po::options_description::m_default_line_length / 2)),
      hiddenDesc_(std::make_unique<po::options_description>(po::options_description::m_default_line_length,
                                                            po::options_description::m_default_line_length / 2)),
      positionalDesc_(std::make_unique<po::positional_options_description>()), options_(options) {
    // The order here is the order of the help text. notify writes a default_value into its field
    // even when the option is absent; replay-speed and start-time have none, so without them the
    // record keeps its initial values.
    desc_->add_options()("record-path", po::value<std::string>(&options_.recordPath_),
                         "Path to create yrec directory for recording (not compatible with --replay-path)")(
        "record-manually", po::bool_switch(&options_.recordManually_)->default_value(options_.recordManually_),
        "Recording starts/stops when spacebar is pressed (requires --record-path)")(
        "compression-level,z", po::value<std::int32_t>(&options_.compressionLevel_)->default_value(1),
        "Recording compression level (0-9, default 1),\n0 is no compression, 9 is maximum compression")(
        "replay-path", po::value<std::string>(&options_.replayPath_),
        "Path to yrec directory (not compatible with --record-path)")(
        "replay-speed,r", po::value<float>(&options_.replaySpeed_), "Relative speed to replay recording (default 1.0)")(
        "paused", po::bool_switch(&options_.paused_)->default_value(false), "Start replay in paused state")(
        "loop", po::bool_switch(&options_.loop_)->default_value(false), "Loop playback after complete")(
        "use-indexing", po::bool_switch(&options_.useIndexing_)->default_value(false),
        "Index the replay file (only required to step to different location in the file)")(
        "start-time,t", po::value<float>(&options_.startTime_), "Seconds into yrec in which replay is started");
}

OptionsParser::~OptionsParser() = default;

const po::options_description& OptionsParser::desc() const { return *desc_; }

const po::options_description& OptionsParser::hiddenDesc() const { return *hiddenDesc_; }

const po::positional_options_description& OptionsParser::positionalDesc() const { return *positionalDesc_; }

void OptionsParser::validate(const po::variables_map& vm) {
    const Options& o = options_;
    // Tested before either path is looked up, so two missing paths still report the conflict.
    if (vm.count("record-path") > 0 && vm.count("replay-path") > 0) {
        refuse("Command line options '--record-path' and '--replay-path' are mutually exclusive. Recording and "
               "replaying simultaneously is not supported. Specify one or the other, not both.");
    }
    if (vm.count("record-path") > 0 && !boost::filesystem::is_directory(boost::filesystem::path(o.recordPath()))) {
        refuse("'" + o.recordPath() + "' is not a valid --record-path.");
    }
    if (o.recordManually() && o.recordPath().empty()) {
        refuse("Must provide --record-path when --record-manually is specified");
    }
    if (vm.count("replay-path") > 0 && !boost::filesystem::exists(boost::filesystem::path(o.replayPath()))) {
        refuse("The --replay-path '" + o.replayPath() + "' could not be found.");
    }
    // Written so that NaN fails; an infinite speed is refused too.
    if (vm.count("replay-speed") > 0 && (!(o.replaySpeed() > 0.0F) || std::isinf(o.replaySpeed()))) {
        refuse("Invalid --replay-speed specified (" + printed(o.replaySpeed()) + ").  Must be greater than 0.0.");
    }
    // The cast folds both bounds into one comparison: -1 becomes 4294967295, which is above 9 just
    // as 10 is.
    if (vm.count("compression-level") > 0 && static_cast<std::uint32_t>(o.compressionLevel()) > 9) {
        refuse("Invalid --compression-level specified (" + printed(o.compressionLevel()) +
               ").  Must be integer from 0-9");
    }
    if (o.paused() && o.replayPath().empty()) {
        refuse("Cannot specify --paused when not replaying.");
    }
    // Tested even when the option is absent, so the record's initial value must pass too. The
    // negated comparison is true for NaN, while 0 is accepted.
    if (!(o.startTime() >= 0.0F) || std::isinf(o.startTime())) {
        refuse("Invalid --start-time specified. Must be positive.");
    }
}

}  // namespace sensor_manager
}  // namespace varnello
