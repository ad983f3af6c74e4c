#pragma once

// The service wrapper: the server run as a systemd service ("-e"). The base reports its states
// to systemd's notify socket ($NOTIFY_SOCKET: "READY=1", "STOPPING=1", "STATUS=...", one datagram
// each, written by hand) and writes event-log entries through syslog(3), ident the service name,
// the event id as prefix ("[0x6000000A] "), one record per non-empty line. PellinServerService
// runs the start-up (ServiceRunner) on a worker thread; systemd's SIGTERM is the stop request,
// handled by the start-up's own termination handler, which marks the service stopping.
//
// Threading: Run, Start and OnStart run on the calling (main) thread, which waits for the worker;
// the worker runs ServiceRunner and its termination handler. `stopping` and the stopped event are
// the hand-over between them. Failure mode: Run reports a code (1063 when not started by systemd);
// event-log and notify failures are silent.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace varnello {
namespace pellin {

/// Service states, as the service manager numbers them.
enum ServiceState : std::uint32_t {
    SERVICE_STOPPED = 1,
    SERVICE_START_PENDING = 2,
    SERVICE_STOP_PENDING = 3,
    SERVICE_RUNNING = 4,
    SERVICE_CONTINUE_PENDING = 5,
    SERVICE_PAUSE_PENDING = 6,
    SERVICE_PAUSED = 7,
};

/// Control codes a service reacts to; others are ignored.
enum ServiceControl : std::uint32_t {
    SERVICE_CONTROL_STOP = 1,
    SERVICE_CONTROL_PAUSE = 2,
    SERVICE_CONTROL_CONTINUE = 3,
    SERVICE_CONTROL_SHUTDOWN = 5,
};

/// Event types of the event log.
enum EventLogType : std::uint16_t { EVENTLOG_ERROR_TYPE = 1, EVENTLOG_INFORMATION_TYPE = 4 };

/// The code of a process that was not started by the service manager.
inline constexpr std::uint32_t ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;

/// The status record of one report.
struct ServiceStatus {
    std::uint32_t serviceType = 0x10;  ///< a service in its own process
    std::uint32_t currentState = SERVICE_START_PENDING;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
};

/// Where event-log records go: syslog priority (LOG_ERR or LOG_INFO) and one record.
using EventLogSink = std::function<void(int priority, const std::string& record)>;
/// Where status reports go: the status reported and its notify datagram's text.
using StatusSink = std::function<void(const ServiceStatus& status, const std::string& datagram)>;

/// The records of one event-log entry: each non-empty line of `text`, prefixed "[0x%08X] " with
/// the event id.
std::vector<std::string> eventLogRecords(const std::string& text, std::uint32_t eventId);
/// The notify datagram of a status report: "STATUS=<state>", after "READY=1" for running and
/// "STOPPING=1" for stop pending and stopped, one assignment per line.
std::string notifyDatagram(std::uint32_t state);
/// Sends one datagram to $NOTIFY_SOCKET (a path, or an abstract name starting with '@'); false
/// when it is not set or the send fails.
bool sendNotify(const std::string& datagram);
/// The text of an error code: the service manager's own for 1063, else the system's.
std::string errorText(std::uint32_t code);

class CServiceBase {
public:
    explicit CServiceBase(const char* name, bool canStop = true, bool canShutdown = true, bool canPauseContinue = false,
                          std::uint32_t errorEventId = 0, std::uint16_t errorCategory = 0);
    virtual ~CServiceBase();
    CServiceBase(const CServiceBase&) = delete;
    CServiceBase& operator=(const CServiceBase&) = delete;

    /// Runs the service: only under systemd ($NOTIFY_SOCKET or $INVOCATION_ID set), else false with
    /// `error` 1063. Blocks until the service has stopped.
    static bool Run(CServiceBase& service, std::uint32_t& error);

    /// The control sequences: report, call the On operation, report.
    void Start(int argc, char** argv);
    void Stop();
    void Pause();
    void Continue();
    void Shutdown();
    /// A control code from the service manager.
    void control(std::uint32_t code);

    /// Reports the state; the check point is 0 for running and stopped, else the next count.
    void SetServiceStatus(std::uint32_t state, std::uint32_t exitCode = 0, std::uint32_t waitHint = 0);

    virtual void WriteLogEntry(const std::string& text, std::uint16_t type, std::uint32_t eventId,
                               std::uint16_t category);
    virtual void WriteErrorLogEntry(const std::string& function, std::uint32_t error);

    /// Tests replace where records and reports go; by default syslog and $NOTIFY_SOCKET.
    void setEventLogSink(EventLogSink sink) { eventLogSink_ = std::move(sink); }
    /// A status sink also makes the reports of a service not entered through Run go out.
    void setStatusSink(StatusSink sink) {
        statusSink_ = std::move(sink);
        registered_ = true;
    }

    const std::string& serviceName() const { return serviceName_; }
    ServiceStatus status() const {
        std::lock_guard<std::mutex> lock(statusMutex_);
        return status_;
    }

    int argc = 0;
    char** argv = nullptr;

protected:
    virtual void OnStart(int argc, char** argv);
    virtual void OnStop();
    virtual void OnPause();
    virtual void OnContinue();
    virtual void OnShutdown();

    std::uint32_t errorEventId;
    std::uint16_t errorCategory;

private:
    void report(std::uint32_t state, std::uint32_t exitCode, std::uint32_t waitHint);

    std::string serviceName_;
    // Reports come from the service's thread and from the worker (a stop request).
    mutable std::mutex statusMutex_;
    ServiceStatus status_;
    std::uint32_t checkPoint_ = 1;
    bool registered_ = false;   // entered through Run (console mode reports to nobody)
    std::mutex eventLogMutex_;  // syslog's ident is process-wide: one entry at a time
    EventLogSink eventLogSink_;
    StatusSink statusSink_;
};

class PellinServerService : public CServiceBase {
public:
    /// What the worker thread runs: the start-up with this service (ServiceRunner).
    using Worker = std::function<void(PellinServerService& service)>;

    PellinServerService(const char* name, bool canStop, bool canShutdown, bool canPauseContinue);

    /// Sets the worker that OnStart runs; without one OnStart runs nothing and reports stopped.
    void setWorker(Worker worker) { worker_ = std::move(worker); }

    /// Marks the service stopping (a stop request reached the start-up) and reports stop pending.
    void markStopping();
    bool isStopping() const { return stopping_.load(); }
    /// Sets the stopped event, which OnStop waits for.
    void setStoppedEvent();
    /// Waits until the stopped event is set.
    void waitStoppedEvent();

protected:
    void OnStart(int argc, char** argv) override;
    void OnStop() override;

private:
    Worker worker_;
    std::atomic<bool> stopping_{false};
    std::mutex stoppedMutex_;
    std::condition_variable stoppedCondition_;
    bool stopped_ = false;
};

/// The server's service name.
inline constexpr char PELLIN_SERVICE_NAME[] = "VARNELLO_PELLIN_SERVER";
/// Event ids of the server's entries.
inline constexpr std::uint32_t EVENT_SERVICE_STARTED = 0x6000000A;
inline constexpr std::uint32_t EVENT_SERVICE_STOPPED = 0x6000000C;
inline constexpr std::uint32_t EVENT_SERVICE_ERROR = 0xE000000D;

}  // namespace pellin
}  // namespace varnello
