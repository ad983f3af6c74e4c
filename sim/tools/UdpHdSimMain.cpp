// varnello-udp-hd-sim: one simulated UDP HD sensor on loopback until SIGINT or SIGTERM.

#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include <boost/program_options.hpp>

#include <core/BrokenPipe.h>
#include <sim/UdpHdSimulator.h>

namespace {

// Streams simulated sensor packets, answers discovery requests, or both, as the options choose,
// until a signal sets this flag. Options fill one settings object, the simulator is built from it
// and started, and main then only polls the flag before calling stop(). An exception on the way,
// from option parsing too, is printed and gives exit code 1.
volatile std::sig_atomic_t udpSimStopRequested = 0;

void requestUdpSimStop(int) { udpSimStopRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: a client that closes its end fails that write, never the simulator.
    varnello::ignoreBrokenPipe();
    namespace po = boost::program_options;
    varnello::sim::UdpHdSensorSettings settings;
    std::string fault = "none";
    // An int, because boost would read a std::uint8_t option as a single character and reject
    // "71"; it is narrowed after parsing, and the three listed codes fit in a byte.
    int model = 71;
    po::options_description options("varnello-udp-hd-sim options");
    options.add_options()("help", "this text")("source", po::value(&settings.source)->default_value(settings.source),
                                               "the sensor's address (packets leave from it)")(
        "target", po::value(&settings.target)->default_value(settings.target),
        "where the packets go")("model", po::value(&model)->default_value(model), "model code: 71, 90 or 93")(
        "dual", po::bool_switch(&settings.scan.dualReturn), "dual-return packets")(
        "rate", po::value(&settings.scan.rate)->default_value(settings.scan.rate), "revolutions per second")(
        "discovery", po::bool_switch(&settings.answerDiscovery),
        "answer discovery requests on port 2368")("silent", "send no packets (with --discovery: answer only)")(
        "fault", po::value(&fault)->default_value(fault),
        "none, shuffle, gaps, duplicate-times, bad-flags, unknown-model, second-source")(
        "seed", po::value(&settings.scene.seed)->default_value(settings.scene.seed), "scene seed");
    try {
        po::variables_map values;
        po::store(po::parse_command_line(argc, argv, options), values);
        po::notify(values);
        if (values.count("help") != 0) {
            std::cout << options << "\n";
            return 0;
        }
        // --silent is a plain switch without a default, so its count is 0 unless given. The same
        // test would not work for the bool_switch options, which are always present with a default
        // of false.
        settings.stream = values.count("silent") == 0;
        settings.scan.modelCode = static_cast<std::uint8_t>(model);
        settings.fault = varnello::sim::udpHdFaultFromName(fault);
        varnello::sim::UdpHdSensorSimulator simulator(settings);
        simulator.start();
        std::cout << "sending from " << settings.source << " to " << settings.target << std::endl;
        std::signal(SIGINT, requestUdpSimStop);
        std::signal(SIGTERM, requestUdpSimStop);
        // The flag is polled, so a signal takes effect after about 50 ms at most, and the loop
        // costs next to no CPU time meanwhile.
        while (udpSimStopRequested == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        simulator.stop();
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
