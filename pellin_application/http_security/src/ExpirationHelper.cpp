/*
 * Keeps a table of logged-in users sorted by the start of their expiry period, logs out those
 * whose time has run out and sends a notice to those whose end is near. A login enters the user
 * through setClientExpiration, and update then walks the table against a given time. The class
 * methods take the owner's recursive mutex, which lets update call logUserOut while holding it.
 * Revoking addresses, reading start dates and pushing notices are left to the owner.
 */
#include <pellin_application/http_security/ExpirationHelper.h>

#include <time.h>

#include <ctime>
#include <vector>

#include <pellin_application/http_security/CommandHeader.h>

namespace varnello {
namespace http_utils {

namespace {

constexpr std::chrono::hours DAY{24};
// Fourteen days: 14 * 24 = 336.
constexpr long long NOTICE_HOURS = 336;

}  // namespace

std::optional<TimePoint> timePointFrom_YmD_HMS(const std::string& text) {
    std::tm local{};
    // c_str() would end at an embedded zero byte and hide whatever follows it from the parser.
    if (text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const char* end = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &local);
    // The clock counts nanoseconds in 64 bits, about 292 years either side of 1970: a year outside
    // 1970 to 2200 would overflow it.
    if (end == nullptr || *end != '\0' || local.tm_year < 70 || local.tm_year > 300) {
        return std::nullopt;
    }
    // The text was written from local time, so the zone's daylight saving of that date applies.
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    // mktime reports failure as -1, so the instant one second before 1970 UTC is refused as well.
    if (seconds == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return std::chrono::system_clock::from_time_t(seconds);
}

// The last day of the period is not counted: with 90 days and a start equal to now, 89 * 24 = 2136
// hours are left. Division drops the fraction, so 1800 seconds left count as 0 hours, which update
// treats as expired.
long long hoursLeft(TimePoint start, TimePoint now, int days) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    const long long left = duration_cast<seconds>(start - now).count() + (static_cast<long long>(days) - 1) * 86400LL;
    return left / 3600;
}

void ExpirationHelper::setEnabled(bool enabled) {
    std::lock_guard<std::recursive_mutex> lock(owner_.expiryMutex());
    enabled_ = enabled;
}

bool ExpirationHelper::enabled() {
    std::lock_guard<std::recursive_mutex> lock(owner_.expiryMutex());
    return enabled_;
}

void ExpirationHelper::setClientExpiration(const std::string& address, const std::string& userName, TimePoint start,
                                           const std::string& alternativeName, bool fromLogin) {
    std::lock_guard<std::recursive_mutex> lock(owner_.expiryMutex());
    const TimePoint now = owner_.expiryNow();
    // A notice is due once lastNotice is a day old. This value makes it due at once, or two
    // seconds later after a login.
    TimePoint lastNotice = now - DAY + (fromLogin ? std::chrono::seconds(2) : std::chrono::seconds(0));
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.userName == userName) {
            if (!fromLogin) {
                // A refresh that is no login keeps the old notice time, so it does not bring the
                // next notice forward.
                lastNotice = it->second.lastNotice;
            }
            entries_.erase(it);
            // The iterator is invalid after the erase, so the loop has to end here.
            break;
        }
    }
    // The start time is the key, which keeps the earliest expiry at begin(), where update looks
    // for it.
    entries_.emplace(start, ClientEntry{address, alternativeName.empty() ? userName : alternativeName, lastNotice});
}

// An empty name logs out everybody in the table.
void ExpirationHelper::logUserOut(const std::string& userName) {
    std::lock_guard<std::recursive_mutex> lock(owner_.expiryMutex());
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (userName.empty() || it->second.userName == userName) {
            owner_.revokeAddress(it->second.address);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void ExpirationHelper::renameUser(const std::string& oldName, const std::string& newName) {
    std::lock_guard<std::recursive_mutex> lock(owner_.expiryMutex());
    for (auto& entry : entries_) {
        if (entry.second.userName == oldName) {
            entry.second.userName = newName;
        }
    }
}

// Builds a new table because the key of an entry cannot be changed in place. A user without a
// readable start date in the store keeps the old key, and the notice time goes back a day so that
// a notice is due at once.
void ExpirationHelper::resetAllLastNotified() {
    std::lock_guard<std::recursive_mutex> lock(owner_.expiryMutex());
    const TimePoint now = owner_.expiryNow();
    std::multimap<TimePoint, ClientEntry> rebuilt;
    for (const auto& [start, entry] : entries_) {
        const std::optional<TimePoint> fresh = owner_.userStart(entry.userName);
        rebuilt.emplace(fresh.value_or(start), ClientEntry{entry.address, entry.userName, now - DAY});
    }
    entries_ = std::move(rebuilt);
}

void ExpirationHelper::update(TimePoint now) {
    std::lock_guard<std::recursive_mutex> lock(owner_.expiryMutex());
    if (!enabled_ || !owner_.systemSecured()) {
        return;
    }
    const int days = owner_.daysToExpiry();
    // Expired users leave the table through logUserOut, so this ends.
    while (!entries_.empty() && hoursLeft(entries_.begin()->first, now, days) <= 0) {
        // Copied, because logUserOut erases the entry that holds the name.
        const std::string name = entries_.begin()->second.userName;
        owner_.expiryLogger().debugStream() << "Expired user " << name << " will be logged out";
        logUserOut(name);
        owner_.pushNotice(expiredNotice(name), nullptr);
    }
    for (auto& [start, entry] : entries_) {
        const long long hours = hoursLeft(start, now, days);
        if (hours >= 0 && hours <= NOTICE_HOURS && now - entry.lastNotice >= DAY) {
            // Marked now, so that a check before the push is made sends no second one.
            const TimePoint before = entry.lastNotice;
            entry.lastNotice = now;
            owner_.pushNotice(
                expiringNotice(hours, entry.userName),
                [this, name = entry.userName, now, before](bool sent) { expiringOutcome(name, now, before, sent); });
        }
    }
}

void ExpirationHelper::expiringOutcome(const std::string& userName, TimePoint at, TimePoint before, bool sent) {
    std::lock_guard<std::recursive_mutex> lock(owner_.expiryMutex());
    if (sent) {
        owner_.expiryLogger().debugStream() << "Expiring user: " << userName;
        return;
    }
    for (auto& entry : entries_) {
        // Puts the old time back only where the mark of this very push still stands; a login or
        // reset in between has set a newer time that must stay.
        if (entry.second.userName == userName && entry.second.lastNotice == at) {
            entry.second.lastNotice = before;
        }
    }
}

std::size_t ExpirationHelper::size() {
    std::lock_guard<std::recursive_mutex> lock(owner_.expiryMutex());
    return entries_.size();
}

}  // namespace http_utils
}  // namespace varnello
