#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The SNMP library's session and message types; its headers stay inside the poller's source.
struct snmp_session;
struct snmp_pdu;

namespace varnello {

/// One polled SNMP peer: its address, community, object identifiers, session, poll interval and
/// the callback that receives each answer. Always held by shared pointers.
///
/// Threads: the poller's threads and the callers of SNMPManager. Every call into the SNMP library
/// is made under the library lock of the poller; `setPDU` and `print_result` run on the poll thread.
class SNMPHost : public std::enable_shared_from_this<SNMPHost> {
public:
    using Values = std::map<std::string, std::string>;
    using Callback = std::function<void(std::shared_ptr<Values>)>;
    using AsyncCallback = int (*)(int, snmp_session*, int, snmp_pdu*, void*);

    /// One object identifier to request.
    struct myoid {
        static constexpr std::size_t MAX_LENGTH = 128;
        unsigned long name[MAX_LENGTH] = {};
        std::size_t length = 0;
    };

    /// The type and printed value of one variable of the last response.
    struct getDataValue {
        int type = 0;
        std::string value;
    };

    static constexpr std::int64_t POLL_INTERVAL = 5;

    SNMPHost(const std::string& address, const std::string& community, Callback callback);
    SNMPHost(const SNMPHost&) = delete;
    SNMPHost& operator=(const SNMPHost&) = delete;
    /// Frees the last response and closes the session.
    ~SNMPHost();

    /// Opens the v2c session if none is open; true when one is open afterwards.
    bool start(AsyncCallback callback);
    bool addOID(const std::string& text);
    bool addOIDs(const std::vector<std::string>& texts);
    bool addOIDs(const std::vector<std::shared_ptr<myoid>>& oids);
    bool setOIDs(const std::vector<std::shared_ptr<myoid>>& oids);
    std::vector<std::shared_ptr<myoid>> getOIDs() const { return oids_; }
    const std::string& getName() const { return address_; }
    snmp_session* getSession() const { return session_; }
    std::int64_t getPollInterval() const { return pollInterval_; }
    void setPollInterval(std::int64_t seconds) { pollInterval_ = seconds; }
    /// Keeps this response (owned from now on) and frees the previous one.
    void setPDU(snmp_pdu* pdu);
    /// 0 success, 2 timeout.
    void setResponse(int status) { status_ = status; }
    /// Hands the values of a successful, error-free response to the callback (outside the library
    /// lock); a timeout or an error status delivers nothing.
    void print_result();
    /// The variable of the last response whose identifier prints as `oidText`; empty type and
    /// value when there is none.
    getDataValue* getOID(const std::string& oidText);

private:
    /// The values of the last response, or nothing; the caller holds the library lock.
    std::shared_ptr<Values> collectValues();

    const std::string address_;
    const std::string community_;
    std::vector<std::shared_ptr<myoid>> oids_;
    snmp_session* session_ = nullptr;
    std::mutex responseMutex_;
    snmp_pdu* response_ = nullptr;
    int status_ = 2;
    bool opened_ = false;
    std::int64_t pollInterval_ = POLL_INTERVAL;
    Callback callback_;
    getDataValue lookedUp_;
};

}  // namespace varnello
