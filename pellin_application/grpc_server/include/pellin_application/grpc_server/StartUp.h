#pragma once

// One run of the server's start-up, as named phases over the objects it creates. ServiceRunner
// drives it; the objects are members in creation order, so they go in reverse order whatever
// phase ends the run.
//
// Threading: every phase runs on the start-up thread; the termination handler runs there too
// (in io_context::run), and the end of a replay is posted there.
// Failure mode: each phase returns whether the run goes on; the result says how it ended.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/system/error_code.hpp>

#include <logging_manager/Logger.h>
#include <pellin_application/grpc_server/SingleInstanceGuard.h>
#include <pellin_application/grpc_server/StartUpOptions.h>

namespace boost {
namespace asio {
class io_context;
}  // namespace asio
}  // namespace boost

namespace varnello {
class SettingsManager;
namespace http_utils {
class PellinHttpServer;
}  // namespace http_utils
namespace pellin {
namespace modules {
class PellinServer;
class PipelineManager;
}  // namespace modules

class PellinServerService;

class StartUp {
public:
    explicit StartUp(PellinServerService& service);
    ~StartUp();
    StartUp(const StartUp&) = delete;
    StartUp& operator=(const StartUp&) = delete;

    /// The whole run; the ServiceRunner result.
    std::uint32_t run();

private:
    bool parse();
    bool guardAndLog();
    bool adminReset();
    void publishThirdParty();
    bool build();
    bool configure();
    bool loadSettingsFile();
    bool serve();
    void onTermination(const boost::system::error_code& error, int signal);
    void onReplayComplete();
    void tearDown();

    PellinServerService& service_;
    bool serviceMode_ = false;
    int effectiveArgc_ = 1;
    StartUpOptions options_;
    std::uint32_t result_ = 0;
    bool removeStateFile_ = false;
    grpc_server::SingleInstanceGuard guard_;
    grpc_server::GuardResult guardResult_ = grpc_server::GUARD_UNAVAILABLE;
    Logger logger_;

    // Created in this order, destroyed in the reverse one.
    std::unique_ptr<boost::asio::io_context> io_;
    std::shared_ptr<SettingsManager> settings_;
    std::shared_ptr<modules::PipelineManager> pipeline_;
    std::unique_ptr<modules::PellinServer> server_;
    // The wait for SIGINT and SIGTERM (a Boost.Asio signal set, kept out of this header).
    struct TerminationSignals;
    std::unique_ptr<TerminationSignals> signals_;
    // The HTTP security API (port 8080 unless the settings say otherwise).
    std::shared_ptr<http_utils::PellinHttpServer> httpServer_;
};

}  // namespace pellin
}  // namespace varnello
