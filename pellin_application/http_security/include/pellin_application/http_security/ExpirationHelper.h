#pragma once

// Password expiry of the logged-in users: one entry per user with its client address, the start of
// its password's validity and when it was last warned. Expired users are logged out (their
// addresses lose every port) and "Expired" and "Expiring" notices are pushed.
//
// Threading: every operation takes the owner's recursive mutex, so that update may ask the owner
// (secured mode, start dates) on the same thread. Log-outs and notices are decided under it and
// made by the owner after it (ExpiryOwner), so no slot runs under the mutex. Called from request
// threads and the cache's sweep. Failure mode: a notice whose push fails is due again at the next
// check.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <logging_manager/Logger.h>

namespace varnello {
namespace http_utils {

using TimePoint = std::chrono::system_clock::time_point;

/// What the expiry table needs of its owner (the login handler).
class ExpiryOwner {
public:
    virtual ~ExpiryOwner() = default;
    virtual std::recursive_mutex& expiryMutex() = 0;
    virtual TimePoint expiryNow() = 0;
    virtual bool systemSecured() = 0;
    virtual int daysToExpiry() = 0;
    /// Shuts the address out of every port. Called under the mutex: the owner drops the address at
    /// once and tells the ports after releasing the mutex.
    virtual void revokeAddress(const std::string& address) = 0;
    /// Notice to every gRPC subscriber of JSON pushes. Called under the mutex: the owner pushes it
    /// after releasing the mutex, then calls outcome (which takes the mutex) with whether it went.
    virtual void pushNotice(const std::string& json, std::function<void(bool sent)> outcome) = 0;
    /// The logger of the check's debug lines ("Secure Storage").
    virtual const Logger& expiryLogger() = 0;
    /// The user's start from the vault, when the user has one.
    virtual std::optional<TimePoint> userStart(const std::string& userName) = 0;
};

/// "%Y-%m-%d %H:%M:%S" as local time; none for any other text.
std::optional<TimePoint> timePointFrom_YmD_HMS(const std::string& text);

/// Whole hours (toward zero) left of a password started at start, valid for days: the password is
/// valid until start + (days - 1) x 24 h. 64-bit arithmetic.
long long hoursLeft(TimePoint start, TimePoint now, int days);

class ExpirationHelper {
public:
    struct ClientEntry {
        std::string address;
        std::string userName;
        TimePoint lastNotice;
    };

    explicit ExpirationHelper(ExpiryOwner& owner) : owner_(owner) {}

    void setEnabled(bool enabled);
    bool enabled();
    /// Replaces the user's entry; fromLogin (a GetToken login) makes the first notice due two
    /// seconds later than for other callers, and other callers keep a replaced entry's notice time.
    void setClientExpiration(const std::string& address, const std::string& userName, TimePoint start,
                             const std::string& alternativeName, bool fromLogin);
    /// Every entry of the user, or all with an empty name: revoked and removed.
    void logUserOut(const std::string& userName);
    /// Renames the user's entries.
    void renameUser(const std::string& oldName, const std::string& newName);
    /// Rebuilds each entry from the vault's start dates and makes every notice due.
    void resetAllLastNotified();
    /// The expiry check: logs out expired users, warns those with 14 days or less once a day.
    void update(TimePoint now);
    std::size_t size();

private:
    /// A warning of the user, marked sent at `at`, went (logged) or did not (due again).
    void expiringOutcome(const std::string& userName, TimePoint at, TimePoint before, bool sent);

    ExpiryOwner& owner_;
    std::multimap<TimePoint, ClientEntry> entries_;
    bool enabled_ = false;
};

}  // namespace http_utils
}  // namespace varnello
