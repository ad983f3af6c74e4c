/*
 * Exercises the service layer through its public calls, first the pure text functions and then
 * whole runs of a service. RecordingService routes both sinks into vectors, so a sequence of
 * controls can be compared with the exact list of reports it caused. The Run tests use
 * PellinServerService with a worker passed in as a lambda. They steer Run through environment
 * variables, which belong to the whole process, so each test sets or clears the ones it depends on
 * before it calls Run.
 */
#include <pellin_application/grpc_server/ServiceLayer.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <syslog.h>

namespace {

using namespace varnello::pellin;

TEST(ServiceLayerTest, EventLogRecordsAreTheNonEmptyLinesWithTheEventId) {
    struct Case {
        const char* text;
        std::vector<std::string> records;
    };
    // Text is cut at newlines only and is not trimmed: the space before the second sentence
    // survives, so its record has two spaces after the bracket. "one\n\ntwo\n" gives two records,
    // as neither the empty line nor the end after the last newline counts.
    const Case cases[] = {
        {"Pellin Server Service has started.", {"[0x6000000A] Pellin Server Service has started."}},
        {"Pellin Server windows service is already running.\n Pellin Server Service has stopped.",
         {"[0x6000000A] Pellin Server windows service is already running.",
          "[0x6000000A]  Pellin Server Service has stopped."}},
        {"one\n\ntwo\n", {"[0x6000000A] one", "[0x6000000A] two"}},
        {"\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eventLogRecords(c.text, 0x6000000A), c.records) << c.text;
    }
}

TEST(ServiceLayerTest, NotifyDatagramsSayReadyAndStopping) {
    EXPECT_EQ(notifyDatagram(SERVICE_RUNNING), "READY=1\nSTATUS=running");
    EXPECT_EQ(notifyDatagram(SERVICE_STOP_PENDING), "STOPPING=1\nSTATUS=stop pending");
    EXPECT_EQ(notifyDatagram(SERVICE_STOPPED), "STOPPING=1\nSTATUS=stopped");
    // A pending start carries neither READY=1 nor STOPPING=1: in the systemd notify protocol
    // READY=1 means start-up is finished, so sending it here would release dependent units too
    // early.
    EXPECT_EQ(notifyDatagram(SERVICE_START_PENDING), "STATUS=start pending");
}

// A service whose operations do what the test says, and whose reports are recorded.
class RecordingService : public CServiceBase {
public:
    // The sinks capture this, so an instance has to stay where it was built; a copy would go on
    // recording into the original's vectors. The id 0xE000000D is the one that prefixes the
    // failure records expected below.
    explicit RecordingService(bool canPauseContinue)
        : CServiceBase("TEST_SERVICE", true, true, canPauseContinue, 0xE000000D, 1) {
        setStatusSink([this](const ServiceStatus& reported, const std::string& datagram) {
            states.push_back(reported.currentState);
            checkPoints.push_back(reported.checkPoint);
            datagrams.push_back(datagram);
        });
        setEventLogSink([this](int priority, const std::string& record) { entries.push_back({priority, record}); });
    }

    // The first three vectors grow together, one element per report, so the same index in each
    // describes the same report. Log entries are counted on their own.
    std::vector<std::uint32_t> states;
    std::vector<std::uint32_t> checkPoints;
    std::vector<std::string> datagrams;
    std::vector<std::pair<int, std::string>> entries;
    int failWith = 0;  // 0 nothing, 1 an error code, 2 another exception

protected:
    // The type thrown decides how the failure is told: the code ends up in the exit code and the
    // log text, the other exception gives a fixed message. Handlers match by type, so a plain int
    // 5 would not stand for an error code.
    void fail() {
        if (failWith == 1) {
            throw std::uint32_t{5};
        }
        if (failWith == 2) {
            throw std::runtime_error("no");
        }
    }
    void OnStart(int, char**) override { fail(); }
    void OnStop() override { fail(); }
    void OnPause() override { fail(); }
    void OnContinue() override { fail(); }
};

TEST(ServiceLayerTest, ControlSequencesReportTheirStatesWithCheckPoints) {
    RecordingService service(true);
    // 7 is stop (1), pause and continue (2) and shutdown (4) together.
    EXPECT_EQ(service.status().controlsAccepted, 7U);
    // Start by itself reports only the pending state; the running report comes from the explicit
    // SetServiceStatus call that follows.
    service.Start(0, nullptr);
    service.SetServiceStatus(SERVICE_RUNNING);
    service.control(SERVICE_CONTROL_PAUSE);
    service.control(SERVICE_CONTROL_CONTINUE);
    service.control(4);  // interrogate: ignored
    service.control(SERVICE_CONTROL_STOP);
    const std::vector<std::uint32_t> states = {SERVICE_START_PENDING, SERVICE_RUNNING,          SERVICE_PAUSE_PENDING,
                                               SERVICE_PAUSED,        SERVICE_CONTINUE_PENDING, SERVICE_RUNNING,
                                               SERVICE_STOP_PENDING,  SERVICE_STOPPED};
    EXPECT_EQ(service.states, states);
    // Running and stopped report 0, the other states take the next number of one counter. Reaching
    // running does not reset it: start pending gets 1, running 0, and pause pending goes on with
    // 2. Paused is numbered too, with 3.
    const std::vector<std::uint32_t> checkPoints = {1, 0, 2, 3, 4, 0, 5, 0};
    EXPECT_EQ(service.checkPoints, checkPoints);
    EXPECT_TRUE(service.entries.empty());
}

TEST(ServiceLayerTest, FailuresOfTheOperationsAreLoggedAndTheStateRestored) {
    RecordingService service(true);
    service.failWith = 1;
    service.Start(0, nullptr);
    EXPECT_EQ(service.states.back(), SERVICE_STOPPED);
    EXPECT_EQ(service.status().win32ExitCode, 5U);
    // The failed start left the service stopped, so running is set by hand to give the failing
    // stop a state to fall back to.
    service.SetServiceStatus(SERVICE_RUNNING);
    service.failWith = 2;
    service.Stop();
    EXPECT_EQ(service.states.back(), SERVICE_RUNNING) << "the state before the stop request";
    service.Pause();
    EXPECT_EQ(service.states.back(), SERVICE_RUNNING);
    // A failed resume ends in paused, not in the state before the call: the service was running
    // here, and paused is reported all the same.
    service.Continue();
    EXPECT_EQ(service.states.back(), SERVICE_PAUSED);
    const std::vector<std::pair<int, std::string>> entries = {
        {LOG_ERR, "[0xE000000D] Service Start failed with error: " + errorText(5)},
        {LOG_ERR, "[0xE000000D] Service failed to stop."},
        {LOG_ERR, "[0xE000000D] Service failed to pause."},
        {LOG_ERR, "[0xE000000D] Service failed to resume."},
    };
    EXPECT_EQ(service.entries, entries);
}

// Both variables are cleared first because a test process that was itself started by systemd can
// inherit them, and INVOCATION_ID is what makes Run succeed in the next test.
TEST(ServiceLayerTest, RunOutsideTheServiceManagerFailsWithItsCode) {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("INVOCATION_ID");
    PellinServerService service(PELLIN_SERVICE_NAME, true, true, false);
    // 5 is stop (1) plus shutdown (4); pause and continue (2) is missing because the last
    // constructor argument is false.
    EXPECT_EQ(service.status().controlsAccepted, 5U);
    std::uint32_t error = 0;
    EXPECT_FALSE(CServiceBase::Run(service, error));
    EXPECT_EQ(error, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    std::vector<std::pair<int, std::string>> entries;
    // Installed only after Run, so the one entry counted below is the one WriteErrorLogEntry
    // makes.
    service.setEventLogSink([&](int priority, const std::string& record) { entries.push_back({priority, record}); });
    service.WriteErrorLogEntry("main", error);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].first, LOG_ERR);
    EXPECT_EQ(entries[0].second,
              "[0xE000000D] main failed with error: The service process could not connect to the service controller.");
}

// Under the service manager the worker runs the start-up; one that ends by itself is reported
// stopped by OnStart, one that was asked to stop has said so already.
TEST(ServiceLayerTest, RunReportsRunningThenStoppedWhenTheWorkerEndsByItself) {
    ::setenv("INVOCATION_ID", "test", 1);
    for (const bool stopRequested : {false, true}) {
        PellinServerService service(PELLIN_SERVICE_NAME, true, true, false);
        // The worker's stop report and the running report can reach the sink from two threads at
        // once, so the vector needs a lock. The checks after Run read it and workerRuns without
        // one, which relies on Run returning after the last report.
        std::mutex mutex;
        std::vector<std::string> datagrams;
        service.setStatusSink([&](const ServiceStatus&, const std::string& datagram) {
            std::lock_guard<std::mutex> lock(mutex);
            datagrams.push_back(datagram);
        });
        int workerRuns = 0;
        service.setWorker([&](PellinServerService& self) {
            ++workerRuns;
            if (stopRequested) {
                self.markStopping();
            }
        });
        // Starts at 1 so that the 0 expected below proves Run wrote it.
        std::uint32_t error = 1;
        EXPECT_TRUE(CServiceBase::Run(service, error));
        EXPECT_EQ(error, 0U);
        EXPECT_EQ(workerRuns, 1);
        if (stopRequested) {
            // The worker's stop report and the running report race; no stopped report follows.
            std::sort(datagrams.begin() + 1, datagrams.end());
            // Sorting leaves the first element alone, so start pending must still come first. The
            // other two are listed in alphabetical order, READY before STOPPING, to match the
            // sorted tail whichever report won.
            const std::vector<std::string> expected = {"STATUS=start pending", "READY=1\nSTATUS=running",
                                                       "STOPPING=1\nSTATUS=stop pending"};
            EXPECT_EQ(datagrams, expected);
        } else {
            // Not sorted, since the order is part of the check: running has to be reported before
            // stopped even though this worker returns at once.
            const std::vector<std::string> expected = {"STATUS=start pending", "READY=1\nSTATUS=running",
                                                       "STOPPING=1\nSTATUS=stopped"};
            EXPECT_EQ(datagrams, expected);
        }
    }
    ::unsetenv("INVOCATION_ID");
}

TEST(ServiceLayerTest, StoppedEventHandsOverOnce) {
    PellinServerService service(PELLIN_SERVICE_NAME, true, true, false);
    EXPECT_FALSE(service.isStopping());
    service.markStopping();
    EXPECT_TRUE(service.isStopping());
    // Has to come before the wait: both calls are on this thread, so nothing else could set the
    // event and the test would hang.
    service.setStoppedEvent();
    service.waitStoppedEvent();  // returns at once: the event is set
}

}  // namespace
