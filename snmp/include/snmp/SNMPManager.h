#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <logging_manager/LoggedComponent.h>
#include <snmp/SNMPHost.h>

namespace varnello {

/// The process-wide SNMP poller: a dispatch thread sends a v2c GET to every host whose turn has
/// come, a poll thread reads the answers and hands each host's values to its callback.
///
/// Threads: the poll thread (library timeouts, socket wait, reading, all host callbacks) and the
/// dispatch thread (sending); the other operations are called from the application's threads.
/// The SNMP library is not thread-safe: every call into it is made under one library lock, never
/// held across the socket wait, and never held while the schedule lock is taken, so the order is
/// schedule, then library. A host stays alive while a request to it is outstanding. Both threads
/// wait at most 1 s on the socket and wake on the running flag, so shut-down joins them and only
/// then shuts the library down.
class SNMPManager : public LoggedComponent {
public:
    static SNMPManager& getInstance();
    static SNMPManager* instancePtr();
    static void shutdown();

    SNMPManager(const SNMPManager&) = delete;
    SNMPManager& operator=(const SNMPManager&) = delete;
    ~SNMPManager() override;

    /// Shuts a running poller down, then initialises the library for the application.
    void init(const char* applicationName);
    void start();
    bool isRunning() const { return running_.load(); }
    /// Adds an identifier given to every host added afterwards; false when it does not parse.
    bool addDefaultOID(const char* oidText);
    /// Polls the (normalised) address for the defaults and `oids`; once with `pollOnce`, else every
    /// poll interval. An address that cannot be normalised is refused with a log line.
    void addHost(const std::string& address, const std::string& community, const SNMPHost::Callback& callback,
                 const std::vector<std::string>& oids, bool pollOnce);
    void deleteHost(const std::string& address, bool pollOnce);
    void deleteAllHosts();

    /// The library's completion callback (poll thread, library lock held).
    static int asynch_response(int operation, snmp_session* session, int requestId, snmp_pdu* pdu, void* magic);

    /// Number of hosts in the list (for tests and diagnostics).
    std::size_t hostCount();

    /// The lock around every call into the SNMP library.
    static std::recursive_mutex& libraryMutex();

protected:
    void pollsnmp();
    void taskDispatch();

private:
    SNMPManager();
    void doShutdown();
    /// Clears the running flag and joins both threads.
    void stopThreads();
    /// Delivers and reschedules what the library completed (poll thread, no lock held).
    void handleCompleted();
    static std::int64_t nowSeconds();

    std::unique_ptr<std::thread> pollThread_;
    std::unique_ptr<std::thread> dispatchThread_;
    std::vector<std::shared_ptr<SNMPHost::myoid>> defaultOIDs_;
    std::string applicationName_;
    std::mutex hostsMutex_;
    std::list<std::shared_ptr<SNMPHost>> hosts_;
    std::mutex scheduleMutex_;
    std::condition_variable scheduleCondition_;
    std::multimap<std::int64_t, std::shared_ptr<SNMPHost>> schedule_;
    /// Hosts with a request in flight, kept alive until it is handled (under scheduleMutex_).
    std::map<SNMPHost*, std::shared_ptr<SNMPHost>> outstanding_;
    /// Completions reported by the library during the current read (poll thread only).
    std::vector<SNMPHost*> completed_;
    std::atomic<bool> running_{false};
    std::atomic<bool> dispatchStarted_{false};
    bool libraryInitialised_ = false;
};

}  // namespace varnello
