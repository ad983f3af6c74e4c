#include <pellin_application/grpc_server/ServiceRunner.h>

#include <cstdlib>
#include <string>

#include <pellin_application/grpc_server/ServiceLayer.h>
#include <pellin_application/grpc_server/StartUp.h>

std::uint32_t ServiceRunner(void* service) {
    varnello::pellin::StartUp startUp(*static_cast<varnello::pellin::PellinServerService*>(service));
    return startUp.run();
}

namespace varnello {
namespace pellin {

int serverMain(int argc, char* argv[]) {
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

}  // namespace pellin
}  // namespace varnello
