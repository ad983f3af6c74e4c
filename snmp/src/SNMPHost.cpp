/*
 * Wraps one library session and turns its last response into printed text. `start` opens the
 * session with the host itself as callback argument; later `setPDU` and `setResponse` store an
 * answer and `print_result` delivers it. Where both locks are needed, the library lock is taken
 * before `responseMutex_`, and new code must keep that order.
 */
#include <snmp/SNMPHost.h>

#include <cstring>
#include <type_traits>
#include <utility>

#include <snmp/SNMPManager.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

static_assert(std::is_same<oid, unsigned long>::value, "myoid holds the library's sub-identifiers");

namespace varnello {

namespace {

using LibraryLock = std::lock_guard<std::recursive_mutex>;

std::string printObjid(const oid* name, std::size_t length) {
    char text[1024];
    const int written = snprint_objid(text, sizeof(text), name, length);
    return written < 0 ? std::string() : std::string(text);
}

std::string printValue(const netsnmp_variable_list* variable) {
    char text[4096];
    const int written = snprint_value(text, sizeof(text), variable->name, variable->name_length, variable);
    return written < 0 ? std::string() : std::string(text);
}

}  // namespace

// These print options are global to the library, not per session. Numeric output makes identifiers
// print like .1.3.6.1.2.1.1.3.0, which is the form of the keys in `Values` and the form `getOID`
// compares with.
SNMPHost::SNMPHost(const std::string& address, const std::string& community, Callback callback)
    : address_(address), community_(community), callback_(std::move(callback)) {
    LibraryLock lock(SNMPManager::libraryMutex());
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_OID_OUTPUT_FORMAT, NETSNMP_OID_OUTPUT_NUMERIC);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PRINT_BARE_VALUE, 1);
}

// The last reference may be dropped on any thread, so the library lock is taken here as well.
// Since the session holds a raw pointer to this host, it must not outlive it.
SNMPHost::~SNMPHost() {
    LibraryLock lock(SNMPManager::libraryMutex());
    if (response_ != nullptr) {
        snmp_free_pdu(response_);
    }
    if (session_ != nullptr) {
        snmp_close(session_);
    }
}

bool SNMPHost::start(AsyncCallback callback) {
    LibraryLock lock(SNMPManager::libraryMutex());
    if (session_ != nullptr) {
        return true;
    }
    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_2c;
    // `snmp_open` copies the peer name and community, so the casts only satisfy its non-const
    // fields.
    settings.peername = const_cast<char*>(address_.c_str());
    settings.community = reinterpret_cast<u_char*>(const_cast<char*>(community_.data()));
    settings.community_len = community_.size();
    settings.callback = callback;
    settings.callback_magic = this;
    session_ = snmp_open(&settings);
    if (session_ == nullptr) {
        snmp_sess_perror("snmp_open", &settings);
        return false;
    }
    opened_ = true;
    return true;
}

bool SNMPHost::addOID(const std::string& text) {
    auto parsed = std::make_shared<myoid>();
    // The length is capacity on entry and the parsed count on return: .1.3.6.1.2.1.1.3.0 turns 128
    // into 9.
    parsed->length = myoid::MAX_LENGTH;
    LibraryLock lock(SNMPManager::libraryMutex());
    if (read_objid(text.c_str(), parsed->name, &parsed->length) == 0) {
        snmp_perror("read_objid");
        return false;
    }
    oids_.push_back(std::move(parsed));
    return true;
}

// Stops at the first text that does not parse; the identifiers added before it stay.
bool SNMPHost::addOIDs(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        if (!addOID(text)) {
            return false;
        }
    }
    return true;
}

bool SNMPHost::addOIDs(const std::vector<std::shared_ptr<myoid>>& oids) {
    oids_.insert(oids_.end(), oids.begin(), oids.end());
    return true;
}

bool SNMPHost::setOIDs(const std::vector<std::shared_ptr<myoid>>& oids) {
    oids_ = oids;
    return true;
}

// A null `pdu` just drops the previous response, as after a timeout.
void SNMPHost::setPDU(snmp_pdu* pdu) {
    LibraryLock library(SNMPManager::libraryMutex());
    std::lock_guard<std::mutex> lock(responseMutex_);
    if (response_ != nullptr) {
        snmp_free_pdu(response_);
    }
    response_ = pdu;
}

// Gives null unless the status is 0 and the response carries no error. If two variables print the
// same identifier, the later value wins.
std::shared_ptr<SNMPHost::Values> SNMPHost::collectValues() {
    std::lock_guard<std::mutex> lock(responseMutex_);
    if (status_ != 0 || response_ == nullptr || response_->errstat != SNMP_ERR_NOERROR) {
        return nullptr;
    }
    auto values = std::make_shared<Values>();
    for (netsnmp_variable_list* variable = response_->variables; variable != nullptr;
         variable = variable->next_variable) {
        (*values)[printObjid(variable->name, variable->name_length)] = printValue(variable);
    }
    return values;
}

// The values are copied out as text under the lock, so the callback runs without it and never sees
// library memory. A good response without variables still delivers an empty map.
void SNMPHost::print_result() {
    std::shared_ptr<Values> values;
    {
        LibraryLock lock(SNMPManager::libraryMutex());
        values = collectValues();
    }
    if (values && callback_) {
        callback_(values);
    }
}

// The result points into this host: the next lookup overwrites it, and it must not be deleted by
// the caller.
SNMPHost::getDataValue* SNMPHost::getOID(const std::string& oidText) {
    lookedUp_ = getDataValue();
    LibraryLock library(SNMPManager::libraryMutex());
    std::lock_guard<std::mutex> lock(responseMutex_);
    for (netsnmp_variable_list* variable = response_ == nullptr ? nullptr : response_->variables; variable != nullptr;
         variable = variable->next_variable) {
        if (printObjid(variable->name, variable->name_length) == oidText) {
            lookedUp_.type = variable->type;
            lookedUp_.value = printValue(variable);
            break;
        }
    }
    return &lookedUp_;
}

}  // namespace varnello
