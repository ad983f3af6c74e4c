/*
 * Runs the poll cycle on two threads. `addHost` puts a host into `schedule_`; `taskDispatch` sends
 * its request and moves it to `outstanding_`; the library reports the answer or timeout to
 * `asynch_response`, which only queues it; `handleCompleted` then delivers the values and
 * schedules the host again. `hosts_` decides whether a host is still wanted, so removing it there
 * ends its polling even while a request is in flight. `init` has to come before `start`, because
 * it shuts a running poller down and leaves the running flag cleared.
 */
#include <snmp/SNMPManager.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <utility>

#include <core/ConvertIP.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/large_fd_set.h>

namespace varnello {

namespace {

using LibraryLock = std::lock_guard<std::recursive_mutex>;

// Created on first use and never destroyed, like the library state it guards.
SNMPManager* instance = nullptr;

// The pause between two passes of either thread. Only shut-down cuts it short, so a host added
// during a pause can wait up to 5 s for its first request.
constexpr std::chrono::seconds PASS_WAIT(5);

}  // namespace

std::recursive_mutex& SNMPManager::libraryMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

SNMPManager& SNMPManager::getInstance() {
    if (instance == nullptr) {
        instance = new SNMPManager();
    }
    return *instance;
}

SNMPManager* SNMPManager::instancePtr() { return instance; }

// Does nothing when no instance exists, and does not create one. The instance stays afterwards, so
// `init` and `start` can be called on it again.
void SNMPManager::shutdown() {
    if (instance != nullptr) {
        instance->doShutdown();
    }
}

SNMPManager::SNMPManager() : LoggedComponent("SNMPManager") {}

SNMPManager::~SNMPManager() { doShutdown(); }

// Whole wall-clock seconds, the unit of the keys in `schedule_`.
std::int64_t SNMPManager::nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void SNMPManager::init(const char* applicationName) {
    dispatchStarted_ = false;
    applicationName_ = applicationName == nullptr ? "" : applicationName;
    doShutdown();
    {
        LibraryLock lock(libraryMutex());
        init_snmp(applicationName_.c_str());
        libraryInitialised_ = true;
    }
    running_ = false;
}

void SNMPManager::start() {
    // The exchange lets only one caller start the thread; further calls return while the poller
    // runs.
    if (running_.exchange(true)) {
        return;
    }
    pollThread_ = std::make_unique<std::thread>([this] { pollsnmp(); });
}

bool SNMPManager::addDefaultOID(const char* oidText) {
    auto parsed = std::make_shared<SNMPHost::myoid>();
    parsed->length = SNMPHost::myoid::MAX_LENGTH;
    LibraryLock lock(libraryMutex());
    if (oidText == nullptr || read_objid(oidText, parsed->name, &parsed->length) == 0) {
        snmp_perror("read_objid");
        return false;
    }
    defaultOIDs_.push_back(std::move(parsed));
    return true;
}

// The host is due at once. It is listed in `hosts_` before it is scheduled, since
// `handleCompleted` reschedules only listed hosts and could otherwise meet it too early. The two
// locks are taken one after the other, never nested here.
void SNMPManager::addHost(const std::string& address, const std::string& community, const SNMPHost::Callback& callback,
                          const std::vector<std::string>& oids, bool pollOnce) {
    std::string normalised;
    try {
        normalised = ip_format::ConvertIP::simplifyIPAddressFormat(address);
    } catch (const std::exception& error) {
        logger.warnStream() << "addHost: cannot use the address \"" << address << "\": " << error.what();
        return;
    }
    auto host = std::make_shared<SNMPHost>(normalised, community, callback);
    host->start(&SNMPManager::asynch_response);
    host->setOIDs(defaultOIDs_);
    host->addOIDs(oids);
    if (pollOnce) {
        // Interval 0 marks a one-off host: `handleCompleted` does not schedule it again, and
        // `deleteHost` tells the two kinds apart by it.
        host->setPollInterval(0);
    }
    {
        std::lock_guard<std::mutex> lock(hostsMutex_);
        hosts_.push_back(host);
    }
    std::lock_guard<std::mutex> lock(scheduleMutex_);
    schedule_.emplace(nowSeconds(), std::move(host));
}

// `address` is compared as text with the normalised name of the host. Without `pollOnce` every
// listed host of that name goes, along with one repeating entry of the schedule. With `pollOnce`
// only one-off hosts leave the list and the schedule is untouched, so a pending one-off request is
// still sent. A host in flight is in neither search of the schedule, but being unlisted it is not
// scheduled again.
void SNMPManager::deleteHost(const std::string& address, bool pollOnce) {
    std::vector<std::shared_ptr<SNMPHost>> released;  // destroyed after both locks
    {
        std::lock_guard<std::mutex> lock(scheduleMutex_);
        if (!pollOnce) {
            for (auto it = schedule_.begin(); it != schedule_.end(); ++it) {
                if (it->second->getName() == address && it->second->getPollInterval() != 0) {
                    released.push_back(it->second);
                    schedule_.erase(it);
                    break;
                }
            }
        }
    }
    std::lock_guard<std::mutex> lock(hostsMutex_);
    for (auto it = hosts_.begin(); it != hosts_.end();) {
        if ((*it)->getName() == address && (!pollOnce || (*it)->getPollInterval() == 0)) {
            released.push_back(*it);
            it = hosts_.erase(it);
        } else {
            ++it;
        }
    }
}

// Swapping empties the containers under their locks, while the hosts themselves are released at
// the end, when both locks are free. Hosts with a request in flight live on through
// `outstanding_`.
void SNMPManager::deleteAllHosts() {
    std::multimap<std::int64_t, std::shared_ptr<SNMPHost>> schedule;
    std::list<std::shared_ptr<SNMPHost>> hosts;
    {
        std::lock_guard<std::mutex> lock(scheduleMutex_);
        schedule.swap(schedule_);
    }
    {
        std::lock_guard<std::mutex> lock(hostsMutex_);
        hosts.swap(hosts_);
    }
}

std::size_t SNMPManager::hostCount() {
    std::lock_guard<std::mutex> lock(hostsMutex_);
    return hosts_.size();
}

// Holds the schedule lock for the whole pass and gives it up only while waiting. An answer that
// arrives at once therefore cannot be handled before its host is in `outstanding_`. The keys are
// sorted, so the loop ends at the first host that is not yet due.
void SNMPManager::taskDispatch() {
    std::unique_lock<std::mutex> lock(scheduleMutex_);
    while (running_) {
        const std::int64_t now = nowSeconds();
        for (auto it = schedule_.begin(); it != schedule_.end() && it->first <= now;) {
            const std::shared_ptr<SNMPHost>& host = it->second;
            bool sent = false;
            {
                LibraryLock library(libraryMutex());
                netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
                for (const auto& identifier : host->getOIDs()) {
                    snmp_add_null_var(request, identifier->name, identifier->length);
                }
                sent = host->getSession() != nullptr && snmp_send(host->getSession(), request) != 0;
                if (!sent) {
                    if (host->getSession() != nullptr) {
                        snmp_sess_perror("snmp_send", host->getSession());
                    } else {
                        std::cerr << "snmp_send: no session for " << host->getName() << std::endl;
                    }
                    // The library takes over the request only when sending succeeds; after a
                    // failure it still belongs to this code.
                    snmp_free_pdu(request);
                }
            }
            if (sent) {
                // `host` refers to the schedule entry, so it must be copied here before that entry
                // is erased.
                outstanding_[host.get()] = host;
                it = schedule_.erase(it);
            } else {
                // An unsent host keeps its old due time and is tried again on the next pass.
                ++it;
            }
        }
        scheduleCondition_.wait_until(lock, std::chrono::steady_clock::now() + PASS_WAIT, [this] { return !running_; });
    }
    logger.debugStream() << "SNMPManager::taskDispatch() quit";
}

// Each pass first lets the library expire old requests, then waits for answers and reads them.
// Both steps can complete requests, hence the two calls of `handleCompleted`, each made after the
// library lock is released.
void SNMPManager::pollsnmp() {
    while (running_) {
        netsnmp_large_fd_set readable;
        netsnmp_large_fd_set_init(&readable, FD_SETSIZE);
        int count = 0;
        int descriptors = 0;
        timeval wait{1, 0};
        {
            LibraryLock library(libraryMutex());
            snmp_timeout();
            int block = 0;
            snmp_select_info2(&descriptors, &readable, &wait, &block);
        }
        handleCompleted();
        if (wait.tv_sec >= 1 || wait.tv_sec < 0) {
            wait = timeval{1, 0};  // never wait longer than 1 s, so that shut-down is prompt
        }
        // With no open sockets the wait is skipped and `count` stays 0.
        if (running_ && descriptors > 0) {
            count = netsnmp_large_fd_set_select(descriptors, &readable, nullptr, nullptr, &wait);
        }
        // The first pass of each run starts the dispatch thread; the exchange keeps later passes
        // from starting another.
        if (!dispatchStarted_.exchange(true)) {
            try {
                dispatchThread_ = std::make_unique<std::thread>([this] { taskDispatch(); });
            } catch (const std::exception&) {
                logger.debugStream() << "pollsnmp() exception caught";
                std::fflush(stdout);
            }
        }
        if (count < 0) {
            logger.debugStream() << "pollsnmp() select failed";
        } else if (count > 0 && running_) {
            {
                LibraryLock library(libraryMutex());
                snmp_read2(&readable);
            }
            handleCompleted();
        }
        netsnmp_large_fd_set_cleanup(&readable);
        if (count < 0) {
            continue;
        }
        std::unique_lock<std::mutex> lock(scheduleMutex_);
        scheduleCondition_.wait_for(lock, PASS_WAIT, [this] { return !running_; });
    }
    dispatchStarted_ = false;
    logger.debugStream() << "pollsnmp() quit";
}

int SNMPManager::asynch_response(int operation, snmp_session*, int, snmp_pdu* pdu, void* magic) {
    SNMPManager* manager = instancePtr();
    if (manager == nullptr || !manager->running_ || magic == nullptr) {
        return 1;
    }
    auto* host = static_cast<SNMPHost*>(magic);
    // The library frees its own response after this callback returns, so the host gets a clone
    // that it owns.
    host->setPDU(pdu == nullptr ? nullptr : snmp_clone_pdu(pdu));
    host->setResponse(operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE ? 0 : 2);
    // Delivered after the library call returns: the callback and the rescheduling take locks
    // that must not be taken under the library lock.
    manager->completed_.push_back(host);
    return 1;
}

void SNMPManager::handleCompleted() {
    std::vector<SNMPHost*> completed;
    // Only the poll thread fills and empties this list while the poller runs, so it needs no lock.
    completed.swap(completed_);
    for (SNMPHost* raw : completed) {
        std::shared_ptr<SNMPHost> host;
        {
            std::lock_guard<std::mutex> lock(scheduleMutex_);
            const auto found = outstanding_.find(raw);
            // The raw pointer is only a lookup key until this check passes; it is not dereferenced
            // for a host that is no longer outstanding.
            if (found == outstanding_.end()) {
                continue;
            }
            host = std::move(found->second);
            outstanding_.erase(found);
        }
        // No lock is held here, so a callback may add or delete hosts.
        host->print_result();
        std::lock_guard<std::mutex> lock(scheduleMutex_);
        if (host->getPollInterval() > 0 && running_) {
            bool listed = false;
            {
                std::lock_guard<std::mutex> hostsLock(hostsMutex_);
                for (const auto& entry : hosts_) {
                    listed = listed || entry == host;
                }
            }
            if (listed) {
                // The interval counts from the end of the callback: handled at second 100 with
                // interval 5, the host is due at 105 and is sent on the first pass from then on.
                schedule_.emplace(nowSeconds() + host->getPollInterval(), host);
            }
        }
    }
}

void SNMPManager::stopThreads() {
    logger.debugStream() << " shutdown started";
    {
        std::lock_guard<std::mutex> lock(scheduleMutex_);
        // Changed under the lock the waiters use, so a thread that has just tested the flag cannot
        // miss the notification and sleep on.
        running_ = false;
    }
    scheduleCondition_.notify_all();
    // Both threads wait at most 1 s on the socket and wake on the flag: joining is bounded.
    if (pollThread_ && pollThread_->joinable()) {
        pollThread_->join();
        logger.debugStream() << "shutdown: joined SNMP poll thread";
    }
    pollThread_.reset();
    // The poll thread creates this thread, so `dispatchThread_` is settled only once the poll
    // thread has been joined.
    if (dispatchThread_ && dispatchThread_->joinable()) {
        dispatchThread_->join();
        logger.debugStream() << "shutdown: joined SNMP dispatch thread";
    }
    dispatchThread_.reset();
}

void SNMPManager::doShutdown() {
    // A poller that never ran still shuts the library down: a later init then reads its
    // configuration anew (the library's own init does nothing while it is up).
    if (running_) {
        stopThreads();
    }
    deleteAllHosts();
    {
        // These hosts close their sessions at the end of this block, which has to happen before
        // `snmp_shutdown` below.
        std::map<SNMPHost*, std::shared_ptr<SNMPHost>> outstanding;
        {
            std::lock_guard<std::mutex> lock(scheduleMutex_);
            outstanding.swap(outstanding_);
        }
        completed_.clear();
    }
    LibraryLock lock(libraryMutex());
    if (libraryInitialised_) {
        snmp_shutdown(applicationName_.c_str());
        libraryInitialised_ = false;
    }
}

}  // namespace varnello
