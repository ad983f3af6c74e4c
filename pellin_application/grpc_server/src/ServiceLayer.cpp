/*
 * Runs the server as a service under systemd through a Windows-style service interface of states,
 * controls and event log entries. Run hands control to Start, which calls the OnStart hook; later
 * controls call their own hooks, and the resulting states go through report as notify datagrams or
 * to a sink. Log entries are split into lines for syslog. In the concrete service, OnStart blocks
 * until its worker thread ends, while OnStop, on another thread, raises SIGTERM and waits for the
 * stopped event.
 */
#include <pellin_application/grpc_server/ServiceLayer.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace varnello {
namespace pellin {

namespace {

// systemd sets INVOCATION_ID for the units it starts and NOTIFY_SOCKET where notifications are
// expected, so either one is enough.
bool underServiceManager() {
    return std::getenv("NOTIFY_SOCKET") != nullptr || std::getenv("INVOCATION_ID") != nullptr;
}

const char* stateName(std::uint32_t state) {
    switch (state) {
    case SERVICE_STOPPED:
        return "stopped";
    case SERVICE_START_PENDING:
        return "start pending";
    case SERVICE_STOP_PENDING:
        return "stop pending";
    case SERVICE_RUNNING:
        return "running";
    case SERVICE_CONTINUE_PENDING:
        return "continue pending";
    case SERVICE_PAUSE_PENDING:
        return "pause pending";
    case SERVICE_PAUSED:
        return "paused";
    default:
        return "unknown";
    }
}

}  // namespace

// One record per non-empty line, each with the event id in front, so every line can be traced by
// itself. "a\n\nb" with id 1 gives "[0x00000001] a" and "[0x00000001] b"; empty text gives no
// records.
std::vector<std::string> eventLogRecords(const std::string& text, std::uint32_t eventId) {
    // The prefix takes 13 characters and a terminator, which fits in 16.
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "[0x%08X] ", eventId);
    std::vector<std::string> records;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > begin) {
            records.push_back(prefix + text.substr(begin, end - begin));
        }
        // After the last line this becomes size + 1, which ends the loop; text ending in a newline
        // gets one more pass that finds an empty line and adds nothing.
        begin = end + 1;
    }
    return records;
}

// Every state yields a STATUS line, but only running and the two stop states add a keyword:
// running gives "READY=1\nSTATUS=running", paused just "STATUS=paused".
std::string notifyDatagram(std::uint32_t state) {
    std::string datagram;
    if (state == SERVICE_RUNNING) {
        datagram = "READY=1\n";
    } else if (state == SERVICE_STOP_PENDING || state == SERVICE_STOPPED) {
        datagram = "STOPPING=1\n";
    }
    return datagram + "STATUS=" + stateName(state);
}

// Returns false when no socket is named, the name is unusable or the datagram was not sent whole.
// Nothing is retried or logged.
bool sendNotify(const std::string& datagram) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || *name == '\0') {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(name);
    // Only absolute paths and abstract names ("@" first) are accepted. The strict length limit
    // leaves a zero byte after the longest path, as the address was zeroed.
    if (length >= sizeof address.sun_path || (name[0] != '/' && name[0] != '@')) {
        return false;
    }
    std::memcpy(address.sun_path, name, length);
    if (name[0] == '@') {
        address.sun_path[0] = '\0';  // an abstract socket
    }
    const int socketFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        return false;
    }
    // The length covers exactly the name, without the trailing zeros: in an abstract name every
    // counted byte is significant, so passing the full structure size would address a different
    // socket.
    const auto addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    const ssize_t sent = ::sendto(socketFd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), addressLength);
    ::close(socketFd);
    return sent == static_cast<ssize_t>(datagram.size());
}

std::string errorText(std::uint32_t code) {
    if (code == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
        return "The service process could not connect to the service controller.";
    }
    return std::strerror(static_cast<int>(code));
}

CServiceBase::CServiceBase(const char* name, bool canStop, bool canShutdown, bool canPauseContinue,
                           std::uint32_t errorEventId, std::uint16_t errorCategory)
    : errorEventId(errorEventId), errorCategory(errorCategory), serviceName_(name != nullptr ? name : "") {
    // A bit mask: 1 for stop, 2 for pause and continue, 4 for shutdown. Stop and shutdown together
    // give 5.
    status_.controlsAccepted = (canStop ? 1U : 0U) | (canShutdown ? 4U : 0U) | (canPauseContinue ? 2U : 0U);
}

CServiceBase::~CServiceBase() = default;

// Returns only once Start has returned. True with error 0 means that a service manager was
// present, not that the service succeeded, because Start turns the hook's exceptions into log
// entries and a stopped state.
bool CServiceBase::Run(CServiceBase& service, std::uint32_t& error) {
    if (!underServiceManager()) {
        error = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
        return false;
    }
    // Must come before Start, or report would record the start-pending state without sending it.
    service.registered_ = true;
    service.Start(service.argc, service.argv);
    error = 0;
    return true;
}

// The status is always recorded, but it is sent only after Run has registered the service. The
// lock covers just the change and the copy, so neither the sink nor the socket call runs under it.
void CServiceBase::report(std::uint32_t state, std::uint32_t exitCode, std::uint32_t waitHint) {
    ServiceStatus snapshot;
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        status_.currentState = state;
        status_.win32ExitCode = exitCode;
        status_.waitHint = waitHint;
        // Running and stopped report checkpoint 0; every other state, paused included, takes the
        // next number, so successive pending reports show progress.
        status_.checkPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : checkPoint_++;
        snapshot = status_;
    }
    if (!registered_) {
        return;
    }
    const std::string datagram = notifyDatagram(state);
    if (statusSink_) {
        statusSink_(snapshot, datagram);
    } else {
        sendNotify(datagram);
    }
}

void CServiceBase::SetServiceStatus(std::uint32_t state, std::uint32_t exitCode, std::uint32_t waitHint) {
    report(state, exitCode, waitHint);
}

void CServiceBase::Start(int count, char** vector) {
    SetServiceStatus(SERVICE_START_PENDING);
    try {
        OnStart(count, vector);
    } catch (std::uint32_t code) {
        // Only a thrown std::uint32_t carries its code into the log and the status. Anything else,
        // a plain int included, falls to the catch-all and its generic message.
        WriteErrorLogEntry("Service Start", code);
        SetServiceStatus(SERVICE_STOPPED, code);
    } catch (...) {
        WriteLogEntry("Service failed to start.", EVENTLOG_ERROR_TYPE, errorEventId, errorCategory);
        SetServiceStatus(SERVICE_STOPPED);
    }
}

void CServiceBase::Stop() {
    // Remembered before the pending report overwrites it, so that a failed stop can put the former
    // state back.
    const std::uint32_t previous = status().currentState;
    SetServiceStatus(SERVICE_STOP_PENDING);
    try {
        OnStop();
        SetServiceStatus(SERVICE_STOPPED);
        return;
    } catch (std::uint32_t code) {
        WriteErrorLogEntry("Service Stop", code);
    } catch (...) {
        WriteLogEntry("Service failed to stop.", EVENTLOG_ERROR_TYPE, errorEventId, errorCategory);
    }
    SetServiceStatus(previous);
}

// On failure the service is reported as running, whatever state it was in before; Continue
// likewise falls back to paused.
void CServiceBase::Pause() {
    SetServiceStatus(SERVICE_PAUSE_PENDING);
    try {
        OnPause();
        SetServiceStatus(SERVICE_PAUSED);
        return;
    } catch (std::uint32_t code) {
        WriteErrorLogEntry("Service Pause", code);
    } catch (...) {
        WriteLogEntry("Service failed to pause.", EVENTLOG_ERROR_TYPE, errorEventId, errorCategory);
    }
    SetServiceStatus(SERVICE_RUNNING);
}

void CServiceBase::Continue() {
    SetServiceStatus(SERVICE_CONTINUE_PENDING);
    try {
        OnContinue();
        SetServiceStatus(SERVICE_RUNNING);
        return;
    } catch (std::uint32_t code) {
        WriteErrorLogEntry("Service Continue", code);
    } catch (...) {
        WriteLogEntry("Service failed to resume.", EVENTLOG_ERROR_TYPE, errorEventId, errorCategory);
    }
    SetServiceStatus(SERVICE_PAUSED);
}

// Unlike Stop, this reports no pending state, and a failure is only logged, leaving the last
// reported state in place.
void CServiceBase::Shutdown() {
    try {
        OnShutdown();
        SetServiceStatus(SERVICE_STOPPED);
    } catch (std::uint32_t code) {
        WriteErrorLogEntry("Service Shutdown", code);
    } catch (...) {
        WriteLogEntry("Service failed to shut down.", EVENTLOG_ERROR_TYPE, errorEventId, errorCategory);
    }
}

void CServiceBase::control(std::uint32_t code) {
    switch (code) {
    case SERVICE_CONTROL_STOP:
        Stop();
        break;
    case SERVICE_CONTROL_PAUSE:
        Pause();
        break;
    case SERVICE_CONTROL_CONTINUE:
        Continue();
        break;
    case SERVICE_CONTROL_SHUTDOWN:
        Shutdown();
        break;
    default:
        break;
    }
}

// The default hooks succeed without doing anything, so a control that a derived class does not
// override still moves the reported state.
void CServiceBase::OnStart(int, char**) {}
void CServiceBase::OnStop() {}
void CServiceBase::OnPause() {}
void CServiceBase::OnContinue() {}
void CServiceBase::OnShutdown() {}

// The category is ignored, and every type other than error is logged as information. The lock
// keeps the lines of one entry together; a sink runs under it and so must not write a log entry
// through the same service.
void CServiceBase::WriteLogEntry(const std::string& text, std::uint16_t type, std::uint32_t eventId, std::uint16_t) {
    const int priority = type == EVENTLOG_ERROR_TYPE ? LOG_ERR : LOG_INFO;
    const std::vector<std::string> records = eventLogRecords(text, eventId);
    std::lock_guard<std::mutex> lock(eventLogMutex_);
    if (eventLogSink_) {
        for (const std::string& record : records) {
            eventLogSink_(priority, record);
        }
        return;
    }
    if (records.empty()) {
        return;
    }
    // Outside the service manager nobody may read the system log: the records go to the
    // standard error too.
    ::openlog(serviceName_.c_str(), LOG_PID | (underServiceManager() ? 0 : LOG_PERROR), LOG_DAEMON);
    for (const std::string& record : records) {
        ::syslog(priority, "%s", record.c_str());
    }
    ::closelog();
}

void CServiceBase::WriteErrorLogEntry(const std::string& function, std::uint32_t error) {
    std::string text = function + " failed with error: " + errorText(error);
    // The limit applies before the split, so the event id prefix comes on top of the 4095 bytes.
    if (text.size() > 4095) {
        text.resize(4095);
    }
    WriteLogEntry(text, EVENTLOG_ERROR_TYPE, errorEventId, errorCategory);
}

PellinServerService::PellinServerService(const char* name, bool canStop, bool canShutdown, bool canPauseContinue)
    : CServiceBase(name, canStop, canShutdown, canPauseContinue, EVENT_SERVICE_ERROR, 1) {}

// The flag is set before the report, so that OnStart, if its worker ends now, leaves the stopped
// report to the stopping side.
void PellinServerService::markStopping() {
    stopping_.store(true);
    SetServiceStatus(SERVICE_STOP_PENDING);
}

// The flag changes under the mutex, so a waiter cannot miss the notification between its check and
// its sleep. A wait that begins after the event finds the flag set and returns at once.
void PellinServerService::setStoppedEvent() {
    {
        std::lock_guard<std::mutex> lock(stoppedMutex_);
        stopped_ = true;
    }
    stoppedCondition_.notify_all();
}

void PellinServerService::waitStoppedEvent() {
    std::unique_lock<std::mutex> lock(stoppedMutex_);
    stoppedCondition_.wait(lock, [this] { return stopped_; });
}

// Running is reported as soon as the worker thread has been launched, not when its start-up is
// complete. Without a worker the function goes straight on to the stopped report, unless a stop is
// already under way.
void PellinServerService::OnStart(int, char**) {
    std::thread worker;
    try {
        if (worker_) {
            worker = std::thread([this] { worker_(*this); });
        }
    } catch (const std::system_error&) {
        WriteLogEntry("Pellin Server Service couldn't create worker thread.", EVENTLOG_ERROR_TYPE,
                      EVENT_SERVICE_STARTED, 1);
    }
    SetServiceStatus(SERVICE_RUNNING);
    if (worker.joinable()) {
        worker.join();
    }
    // A start-up that ended by itself (a failure, a second instance, the end of a replay) has
    // not said so yet.
    if (!stopping_.load()) {
        SetServiceStatus(SERVICE_STOPPED);
    }
}

// The flag goes up before the signal, because the worker may finish at once and OnStart must then
// not report the stop itself. Stop reports it after this returns.
void PellinServerService::OnStop() {
    WriteLogEntry("Pellin Server Service is stopping", EVENTLOG_INFORMATION_TYPE, EVENT_SERVICE_STOPPED, 1);
    stopping_.store(true);
    // A SIGTERM handler must already be installed, since the default action ends the process. The
    // wait below then lasts until something calls setStoppedEvent; it has no timeout.
    std::raise(SIGTERM);
    waitStoppedEvent();
}

}  // namespace pellin
}  // namespace varnello
