// The sensor application's whole command line on any input (split at zero bytes into arguments):
// nothing leaves it as an exception; the program either goes on with the options read, or ends
// after the help text on the output or one error text on the error stream.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <fuzz/FuzzSupport.h>
#include <sensor_manager_utils/OptionsParser.h>
#include <sensor_pipeline/ApplicationCommandLine.h>

using varnello::sensor_manager::Options;
using varnello::sensor_manager::OptionsParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    const fuzz::CommandLine line("sensor-app", data, size);
    Options options;
    OptionsParser parser(options);
    std::ostringstream out;
    std::ostringstream err;
    const auto commandLine = varnello::sensor_manager::readCommandLine(line.argc(), line.argv(), parser, out, err);
    if (commandLine) {
        fuzz::check(out.str().empty() && err.str().empty(), "silent when the program goes on");
    } else if (!out.str().empty()) {
        fuzz::check(out.str().rfind("sensor-app\nOptions:\n", 0) == 0 && err.str().empty(), "the help text alone");
    } else {
        const std::string text = err.str();
        fuzz::check(text.rfind("ERROR: ", 0) == 0 || text.rfind("loglevel '", 0) == 0, "one error text");
    }
    return 0;
}
