// Unit tables of the protocol pieces: the Y-Auth grammar, user levels, the TCP port set, the user
// store's flags, the expiry table on an injected clock, the time texts.

#include <pellin_application/http_security/CommandHeader.h>
#include <pellin_application/http_security/ExpirationHelper.h>
#include <pellin_application/http_security/SecuritySettings.h>
#include <pellin_application/http_security/UserStore.h>

#include <optional>

#include <gtest/gtest.h>

#include <logging_manager/LoggingManager.h>
#include <logging_manager/testing/LogCapture.h>
#include <secure_vault/SecureVault.h>
#include <settings_manager/SettingsManager.h>

using namespace varnello::http_utils;
using namespace std::chrono_literals;

// The rows pin how parseYAuth splits a header value: a TAB ends a command, while a colon, CR or LF
// ends a word inside one. An empty value gives no commands yet still names GetToken as the main
// one, so a request without a command asks for a token. Otherwise GetToken is the main command
// wherever it stands in the list, and without it the first word of the first command is taken.
TEST(ParseYAuthTest, Grammar) {
    struct Case {
        const char* name;
        std::string value;
        std::vector<CommandWords> commands;
        std::string main;
    };
    // Empty pieces count: "SetSecured::true" has three words with "" in the middle, so an argument
    // keeps its position. A lone TAB gives two commands of one empty word, and the main command is
    // then "" and not GetToken.
    const Case cases[] = {
        {"empty", "", {}, "GetToken"},
        {"one command", "GetToken", {{"GetToken"}}, "GetToken"},
        {"argument", "SetSecured:true", {{"SetSecured", "true"}}, "SetSecured"},
        {"empty word kept", "SetSecured::true", {{"SetSecured", "", "true"}}, "SetSecured"},
        {"later GetToken is main", "ListUsers\tGetToken", {{"ListUsers"}, {"GetToken"}}, "GetToken"},
        {"CR and LF split words", "A:b\rc\nd", {{"A", "b", "c", "d"}}, "A"},
        {"empty parts kept", "\t", {{""}, {""}}, ""},
    };
    for (const Case& c : cases) {
        const ParsedYAuth parsed = parseYAuth(c.value);
        EXPECT_EQ(parsed.commands, c.commands) << c.name;
        EXPECT_EQ(parsed.mainCommand, c.main) << c.name;
    }
}

// The types rank Viewer, Editor, Admin, and a type reaches its own level and those below. An empty
// type still reaches User, but an unknown one such as Root does not reach even that.
TEST(ParseYAuthTest, UserLevels) {
    struct Case {
        std::string type;
        AuthLevel level;
        bool reaches;
    };
    const Case cases[] = {
        {"Viewer", AuthLevel::User, true},   {"Viewer", AuthLevel::Editor, false}, {"Editor", AuthLevel::Editor, true},
        {"Editor", AuthLevel::Admin, false}, {"Admin", AuthLevel::Admin, true},    {"", AuthLevel::User, true},
        {"Root", AuthLevel::User, false},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(userTypeReaches(c.type, c.level, error), c.reaches) << c.type << static_cast<int>(c.level);
    }
    // The refusal text is compared word for word, so a change of its wording in userTypeReaches
    // has to be made here too.
    std::string error;
    userTypeReaches("Root", AuthLevel::User, error);
    EXPECT_EQ(error, "User level is no sufficient to run the command");
}

TEST(SecuritySettingsTest, TcpPortsRealmAndPort) {
    const Logger& logger = LoggingManager::getInstance().getLogger("PellinHttpServer");
    varnello::SettingsManager with;
    // set() puts in the first port and add() keeps it beside the second, which is how one key
    // comes to hold a list.
    with.set("TCPPublishers.Publisher.Port", 17161);
    with.add("TCPPublishers.Publisher.Port", 17175);
    // Port 0 must survive reading as a real value: the system then picks a free port, which the
    // tests on a live server rely on. Treating 0 as unset would turn it into the default 8080.
    with.set("HttpSecurity.Port", 0);
    with.set("HttpSecurity.Realm", "Site");
    const SecuritySettings record = readSecuritySettings(with, logger);
    ASSERT_TRUE(record.tcpPorts);
    // 17176 is not among the settings above, so readSecuritySettings adds it to the two configured
    // ports.
    EXPECT_EQ(*record.tcpPorts, (std::vector<int>{17161, 17175, 17176}));
    EXPECT_EQ(record.port, 0);
    EXPECT_EQ(record.realm, "Site");

    // With no publisher ports the optional stays empty, which differs from an empty list. The
    // realm holds a double quote, which would end the quoted realm string of a Digest challenge
    // early, so the default realm replaces it.
    varnello::SettingsManager without;
    without.set("HttpSecurity.Realm", "bad\"realm");
    const SecuritySettings defaults = readSecuritySettings(without, logger);
    EXPECT_FALSE(defaults.tcpPorts);
    EXPECT_EQ(defaults.port, 8080);
    EXPECT_EQ(defaults.realm, "Pellin");
}

// Runs setUserPwd against a real vault file and checks the flags that tell what changed. The rows
// share the one vault, so a row depends on the users and passwords that earlier rows left behind.
TEST(UserStoreTest, SetUserPwdFlags) {
    // The process id in the name keeps test processes running side by side from using the same
    // file. The vault and its key file are removed before and after, since a leftover pair would
    // bring old users into the first row.
    const std::string path = ::testing::TempDir() + "user_store_" + std::to_string(::getpid()) + ".vault";
    std::remove(path.c_str());
    std::remove((path + ".key").c_str());
    const Logger& logger = LoggingManager::getInstance().getLogger("Secure Storage");
    ASSERT_TRUE(varnello::vault::SecureVault::createVault(logger, Tree(), path));
    varnello::vault::SecureVault vault(path, logger);
    ASSERT_TRUE(vault.read());
    // Fixed key bytes are enough here: the same object seals the passwords in setUserPwd and opens
    // them again in storedPassword below.
    const varnello::crypto::KeyMaterial keys(varnello::crypto::Bytes(32, 1), varnello::crypto::Bytes(16, 2));
    const UserStoreAccess access{vault, keys, logger, std::chrono::system_clock::now()};
    struct Case {
        const char* name;
        bool rename;
        std::string first, second, password, type;
        int flags;
    };
    // An empty password or type means "leave as it is", so "type only" turns viewer1 into an
    // Editor and keeps Viewer#pw2. The last row then renames that user to editor1. In between,
    // three rows must fail: taking the Admin type from admin1, renaming to a name in use and
    // renaming an unknown user.
    const Case cases[] = {
        {"first user", false, "", "admin1", "Admin#pw1", "Admin",
         PWD_USER_ADDED | PWD_PASSWORD_STORED | PWD_TYPE_CHANGED},
        {"second user", false, "admin1", "viewer1", "Viewer#pw1", "Viewer",
         PWD_USER_ADDED | PWD_PASSWORD_STORED | PWD_TYPE_CHANGED},
        {"password only", false, "viewer1", "viewer1", "Viewer#pw2", "", PWD_PASSWORD_STORED},
        {"type only", false, "admin1", "viewer1", "", "Editor", PWD_TYPE_CHANGED},
        {"admin to viewer", false, "admin1", "admin1", "", "Viewer", PWD_FAILED},
        {"rename onto a name", true, "viewer1", "admin1", "", "", PWD_FAILED},
        {"rename unknown", true, "nobody1", "other1", "", "", PWD_FAILED},
        {"rename", true, "viewer1", "editor1", "", "", PWD_NAME_CHANGED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(setUserPwd(access, c.rename, c.first, c.second, c.password, c.type), c.flags) << c.name;
        // A failing setUserPwd reads the vault again from its file, so a success that was not
        // saved would be lost at the next failing row.
        if ((c.flags & PWD_FAILED) == 0) {
            ASSERT_TRUE(vault.save());
        }
    }
    // The password set for viewer1 in the third row must still decrypt under the new name, so a
    // rename may not disturb the stored secret.
    EXPECT_EQ(storedPassword(vault.tree(), keys, "editor1", logger), std::optional<std::string>("Viewer#pw2"));
    EXPECT_EQ(findUser(vault.tree(), "admin1")->get<std::string>("userType"), "Admin") << "reloaded after the failure";
    std::remove(path.c_str());
    std::remove((path + ".key").c_str());
}

TEST(UserStoreTest, SecuredFlagAndTimeTexts) {
    Tree tree;
    EXPECT_TRUE(systemSecureFlag(tree)) << "an absent flag counts as secured";
    // Writing the flag also stamps the tree with version 2, even when the flag is being switched
    // off.
    secureVaultTree(tree, false);
    EXPECT_FALSE(systemSecureFlag(tree));
    EXPECT_EQ(tree.get<int>("Security.Version"), 2);
    const auto start = timePointFrom_YmD_HMS("2026-03-01 00:00:00");
    ASSERT_TRUE(start);
    // Parsing and printing must use the same time zone, or the text would come back shifted.
    EXPECT_EQ(localTimeText(*start), "2026-03-01 00:00:00");
    // Five hours into 1 March the answer is the start of 2 March, not a moment 24 hours later.
    EXPECT_EQ(nextLocalMidnight(*start + 5h), "2026-03-02 00:00:00");
    // Among the refused texts are a missing time, month 13 with a trailing letter and a year of
    // three digits. Year 9999 is well formed, but a 64-bit count of nanoseconds, as libstdc++ uses
    // for system_clock, ends in 2262.
    for (const char* bad :
         {"", "2026-03-01", "2026-13-01 00:00:00x", "garbage", "206-03-01 00:00:00", "9999-01-01 00:00:00"}) {
        EXPECT_FALSE(timePointFrom_YmD_HMS(bad)) << bad;
    }
}

namespace {

// Plays the owner that ExpirationHelper calls back: it supplies a clock the test moves by hand and
// an expiry of 30 days, and records the revoked addresses and the notices. Pushes are only queued,
// and their outcome is reported when the test calls pushesWent().
class FakeOwner : public ExpiryOwner {
public:
    std::recursive_mutex mutex;
    TimePoint now = std::chrono::system_clock::now();
    std::vector<std::string> revoked;
    std::vector<std::string> notices;
    std::recursive_mutex& expiryMutex() override { return mutex; }
    TimePoint expiryNow() override { return now; }
    bool systemSecured() override { return true; }
    int daysToExpiry() override { return 30; }
    void revokeAddress(const std::string& address) override { revoked.push_back(address); }
    void pushNotice(const std::string& json, std::function<void(bool)> outcome) override {
        notices.push_back(json);
        outcomes.push_back(std::move(outcome));
    }
    const Logger& expiryLogger() override { return LoggingManager::getInstance().getLogger("Secure Storage"); }
    std::optional<TimePoint> userStart(const std::string&) override { return std::nullopt; }

    /// What the owner does after its lock: the pushes went, or did not.
    void pushesWent(bool sent) {
        // The queue is swapped out first, so an outcome that queues another push cannot disturb
        // the loop, and no outcome is reported twice.
        std::vector<std::function<void(bool)>> due;
        due.swap(outcomes);
        for (const auto& outcome : due) {
            // Calling an empty std::function would throw, so a push queued without a callback is
            // skipped.
            if (outcome) {
                outcome(sent);
            }
        }
    }
    // Callbacks still waiting for a result; unlike notices, which keeps growing, this is emptied
    // by pushesWent().
    std::vector<std::function<void(bool)>> outcomes;
};

}  // namespace

TEST(ExpirationHelperTest, ExpiredAndExpiringOnTheInjectedClock) {
    FakeOwner owner;
    ExpirationHelper table(owner);
    table.setEnabled(true);
    // The last of the 30 days does not count: 29 days and 30 minutes after its start this entry is
    // already over. The second entry is 15 days old and has (30 - 1 - 15) * 24 = 336 hours left,
    // the number expected in its notice.
    table.setClientExpiration("10.0.0.1", "old", owner.now - (29 * 24h + 30min), "", false);
    table.setClientExpiration("10.0.0.2", "half", owner.now - 15 * 24h, "", false);
    // The log level belongs to a process-wide singleton, so it is put back after the update; debug
    // is needed because both expected lines are written at that level.
    const LogLevel level = LoggingManager::getInstance().getDefaultLogLevel();
    LoggingManager::getInstance().setDefaultLogLevel(LogLevel::debug);
    LogCapture::instance().clear();
    table.update(owner.now);
    owner.pushesWent(true);
    LoggingManager::getInstance().setDefaultLogLevel(level);
    EXPECT_EQ(owner.revoked, std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(LogCapture::instance().messagesOf("debug", "Secure Storage"),
              (std::vector<std::string>{"Expired user old will be logged out", "Expiring user: half"}));
    ASSERT_EQ(owner.notices.size(), 2U);
    EXPECT_EQ(owner.notices[0],
              "{\"group\" : \"Security\",\"command\" :  {\"id\" : \"Expired\",\"params\": {\"userName\" : \"old\" }}}");
    EXPECT_EQ(owner.notices[1], "{\"group\" : \"Security\",\"command\" :  {\"id\" : \"Expiring\",\"params\": "
                                "{\"hours\" : 336,\"userName\" : \"half\" }}}");
    owner.now += 23h;
    table.update(owner.now);
    EXPECT_EQ(owner.notices.size(), 2U) << "one notice in 24 hours";
    // This makes exactly 24 hours since the confirmed notice, so one more is due. The second
    // update runs while that push is still waiting for its outcome and must not queue another.
    owner.now += 1h;
    table.update(owner.now);
    table.update(owner.now);
    EXPECT_EQ(owner.notices.size(), 3U) << "a check before the push was made sends no second one";
    owner.pushesWent(false);
    table.update(owner.now);
    EXPECT_EQ(owner.notices.size(), 4U) << "a push that failed is due again";
    owner.pushesWent(true);
    table.update(owner.now);
    EXPECT_EQ(owner.notices.size(), 4U);

    table.setClientExpiration("10.0.0.3", "x", owner.now, "", false);
    // This entry is 40 days old and has no name. Its end empties the whole table, including
    // "half", which has days left, and "x", which has just started.
    table.setClientExpiration("10.0.0.4", "", owner.now - 40 * 24h, "", false);
    table.update(owner.now);
    EXPECT_EQ(table.size(), 0U) << "an expiring entry without a name logs every client out";
    // 36499 days are 3,153,513,600 seconds, more than a signed 32-bit integer can hold.
    EXPECT_EQ(hoursLeft(owner.now, owner.now, 36500), 36499LL * 24) << "64-bit arithmetic";
}
