// varnello-tcp-sensor-sim: one simulated sensor on a loopback address until SIGINT or SIGTERM.

#include <csignal>
#include <iostream>
#include <string>

#include <boost/program_options.hpp>

#include <core/BrokenPipe.h>
#include <sim/TcpSensorSimulator.h>

namespace {

// Turns command-line options into one settings object, starts a simulator from it and keeps the
// main thread waiting until a signal arrives. The handler does nothing but set this flag, since
// little else is allowed inside a signal handler; main sees the flag and stops the simulator
// itself. Exit code is 0 after a signal or --help, and 1 when an exception ends the run, a bad
// option included.
volatile std::sig_atomic_t simStopRequested = 0;

void requestSimStop(int) { simStopRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: a client that closes its end fails that write, never the simulator.
    varnello::ignoreBrokenPipe();
    namespace po = boost::program_options;
    varnello::sim::SimSensorSettings settings;
    std::string kind = "k7";
    std::string fault = "none";
    int port = 4141;
    int columns = 1800;
    po::options_description options("varnello-tcp-sensor-sim options");
    // Options bound with a pointer write straight into settings or the locals above, but not
    // before po::notify runs. Defaults are read from the settings object itself, so the help text
    // shows the values really used.
    options.add_options()("help", "this text")("address", po::value(&settings.address)->default_value(settings.address),
                                               "loopback address, 127.0.0.N")(
        "port", po::value(&port)->default_value(port), "data port (0: any)")(
        "query-port", po::value(&settings.queryPort)->default_value(settings.queryPort),
        "device query port (-1: none)")("cert", po::value(&settings.certificateFile), "PEM certificate: TLS")(
        "key", po::value(&settings.keyFile), "PEM private key: TLS")("user", po::value(&settings.user),
                                                                     "the device login's user")(
        "password-env", po::value<std::string>(),
        "environment variable holding the login's password")("kind", po::value(&kind)->default_value(kind), "k7 or j9")(
        "fault", po::value(&fault)->default_value(fault),
        "none, silence, bad-signature, size-small, size-huge, login-refused, reset, falls-silent")(
        "seed", po::value(&settings.scene.seed)->default_value(settings.scene.seed),
        "scene seed")("columns", po::value(&columns)->default_value(columns), "columns per scan");
    try {
        po::variables_map values;
        po::store(po::parse_command_line(argc, argv, options), values);
        po::notify(values);
        if (values.count("help") != 0) {
            std::cout << options << "\n";
            return 0;
        }
        if (values.count("password-env") != 0) {
            // getenv gives null for an unset variable; that case becomes an empty password, so a
            // null pointer is never assigned.
            const char* password = std::getenv(values["password-env"].as<std::string>().c_str());
            settings.password = password == nullptr ? "" : password;
        }
        settings.dataPort = static_cast<unsigned short>(port);
        settings.kind = kind == "j9" ? varnello::client::wire::Kind::J9Cloud : varnello::client::wire::Kind::K7Cloud;
        settings.fault = varnello::sim::simFaultFromName(fault);
        // Clamped before the cast: -5 becomes 1, where a bare cast to 32 unsigned bits would give
        // 4294967291.
        settings.scanner.columns = static_cast<std::uint32_t>(std::max(columns, 1));
        varnello::sim::TcpSensorSimulator simulator(settings);
        simulator.start();
        // Printed after start() and with the simulator's own port numbers, because --port 0 does
        // not say which port was taken. endl flushes, so a script reading through a pipe gets the
        // line at once.
        std::cout << "listening " << settings.address << ":" << simulator.dataPort() << " query "
                  << simulator.queryPort() << std::endl;
        std::signal(SIGINT, requestSimStop);
        std::signal(SIGTERM, requestSimStop);
        while (simStopRequested == 0) {
            pause();
        }
        simulator.stop();
    } catch (const std::exception& error) {
        std::cerr << "varnello-tcp-sensor-sim: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
