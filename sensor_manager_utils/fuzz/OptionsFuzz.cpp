// The sensor application's options on any command line (the input split at zero bytes into
// arguments): parsing fails with a program_options error or the values validate or are refused
// with an InvalidInputError; nothing else leaves.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/filesystem/exception.hpp>
#include <boost/program_options.hpp>
#include <fuzz/FuzzSupport.h>
#include <sensor_manager_utils/OptionsParser.h>

namespace po = boost::program_options;
using varnello::sensor_manager::Options;
using varnello::sensor_manager::OptionsParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    const fuzz::CommandLine line("sensor", data, size);
    Options options;
    OptionsParser parser(options);
    po::variables_map vm;
    try {
        po::store(po::parse_command_line(line.argc(), line.argv(), parser.desc()), vm);
        po::notify(vm);
    } catch (const po::error&) {
        return 0;
    }
    try {
        parser.validate(vm);
    } catch (const OptionsParser::InvalidInputError& error) {
        fuzz::check(std::string(error.what()).rfind("Invalid Input : ", 0) == 0, "the error's prefix");
    } catch (const boost::filesystem::filesystem_error&) {
        // A path the file system cannot query (too long, say): the library's own error.
    }
    return 0;
}
