#include <pellin_application/grpc_server/ServiceRunner.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include <camera_ptz/camera/IO_Base.h>
#include <core/BrokenPipe.h>
#include <pellin_application/grpc_server/ServiceLayer.h>
#include <pellin_application/grpc_server/StartUp.h>

std::uint32_t ServiceRunner(void* service) {
    // An exception of a part the start-up calls ends the run as a failure, never the process (in
    // service mode this runs on a thread of its own, where it would call std::terminate).
    try {
        varnello::pellin::StartUp startUp(*static_cast<varnello::pellin::PellinServerService*>(service));
        return startUp.run();
    } catch (const std::exception& exception) {
        std::cerr << "Start-up failed: " << exception.what() << std::endl;
    } catch (...) {
        std::cerr << "Start-up failed" << std::endl;
    }
    return varnello::pellin::START_UP_FAILED;
}

namespace varnello {
namespace pellin {

namespace {

// A request to an HTTP camera outlives the processor that sent it up to its time-out; the process
// must not end (and run the libraries' exit cleanup) under it.
constexpr std::chrono::seconds CAMERA_REQUESTS_END{5};

int runService(int argc, char* argv[]) {
    PellinServerService service(PELLIN_SERVICE_NAME, true, true, false);
    service.argc = argc;
    service.argv = argv;
    service.setWorker([](PellinServerService& self) { ServiceRunner(&self); });
    if (argc == 2 && std::string(argv[1]) == "-e") {
        std::uint32_t error = 0;
        if (!CServiceBase::Run(service, error)) {
            service.WriteErrorLogEntry("main", error);
            return static_cast<int>(error);
        }
        return EXIT_SUCCESS;
    }
    const std::uint32_t result = ServiceRunner(&service);
    return result == START_UP_DONE || result == START_UP_ADMIN_RESET ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int serverMain(int argc, char* argv[]) {
    // Before any thread: a camera, sensor or client that closes its end while the server writes to
    // it fails that write, never the server (a console start has the default disposition).
    ignoreBrokenPipe();
    const int code = runService(argc, argv);
    ptz_camera::IO_Base::awaitEnd(CAMERA_REQUESTS_END);
    return code;
}

}  // namespace pellin
}  // namespace varnello
