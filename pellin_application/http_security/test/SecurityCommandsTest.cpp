// The security commands as a table of (user, command, expected answer), on one vault that the rows
// change in order, and the mends of the command rules.

#include <algorithm>

#include <boost/property_tree/json_parser.hpp>

#include <logging_manager/testing/LogCapture.h>
#include <message_board/JsonText.h>
#include <secure_vault/SecureVault.h>

#include "HandlerFixture.h"

using namespace http_test;

namespace {

// One login with its command and what must come back. A header paired with "" is expected to read
// as empty.
struct Row {
    const char* name;
    std::string user;
    std::string password;
    std::string yAuth;
    unsigned status;
    std::vector<std::pair<std::string, std::string>> headers;
    /// How the line of the user-activity log the row writes ends, when it writes one.
    std::string activity = {};
};

// read_json throws on malformed text, which fails the calling test.
boost::property_tree::ptree jsonOf(const std::string& text) {
    boost::property_tree::ptree tree;
    std::istringstream in(text);
    boost::property_tree::read_json(in, tree);
    return tree;
}

}  // namespace

class SecurityCommandsTest : public HandlerFixture {
protected:
    // Sends the rows one after another to the same handler. The checks do not stop at a failure,
    // so one broken row can make later rows fail that build on it.
    void run(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            // Cleared for each row, so a matching activity line can come only from that row's
            // command.
            LogCapture::instance().clear();
            const Answer answer = login(row.user, row.password, row.yAuth);
            if (!row.activity.empty()) {
                const auto lines = LogCapture::instance().messagesOf("info", "UserActivity");
                // Only the end of the line is compared, so whatever the log puts before it does
                // not matter. The length check comes first because the unsigned subtraction would
                // wrap on a shorter line.
                EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&row](const std::string& line) {
                    return line.size() >= row.activity.size() &&
                           line.compare(line.size() - row.activity.size(), row.activity.size(), row.activity) == 0;
                })) << row.name;
            }
            EXPECT_EQ(answer.response.status, row.status) << row.name;
            for (const auto& [name, value] : row.headers) {
                EXPECT_EQ(answer.header(name), value) << row.name << ": " << name;
            }
        }
    }
    // Encrypts a text under admin1's login. A payload is tied to the sender's name and password,
    // so rows sent by viewer1 build theirs with payload() and the password valid at that point.
    std::string sealed(const std::string& text) { return payload("admin1", "Admin#pw1", text); }
};

// The order of the rows matters: viewer1 moves from Viewer#pw1 to Viewer#pw2 in the fourth, and
// editor1 is editor2 after the rename. A refusal takes one of two forms, status 200 with
// Y-CredentialsSet "false" or status 401, and the rows fix which one applies. The whole table is
// built before the first login, so no payload in it can depend on an earlier answer.
TEST_F(SecurityCommandsTest, CommandTable) {
    run({
        {"admin adds an editor",
         "admin1",
         "Admin#pw1",
         "SetCredentials:editor1:" + sealed("Editor#pw1") + ":Editor",
         200,
         {{"Y-CredentialsSet", "add"}},
         "127.0.0.1 added user editor1 and password new user type Editor"},
        {"admin adds a viewer",
         "admin1",
         "Admin#pw1",
         "SetCredentials:viewer1:" + sealed("Viewer#pw1") + ":Viewer",
         200,
         {{"Y-CredentialsSet", "add"}}},
        {"a viewer cannot make himself admin",
         "viewer1",
         "Viewer#pw1",
         "SetCredentials:viewer1:" + payload("viewer1", "Viewer#pw1", "Viewer#pw2") + ":Admin",
         200,
         {{"Y-CredentialsSet", "false"}}},
        {"a viewer changes his own password",
         "viewer1",
         "Viewer#pw1",
         "SetCredentials:viewer1:" + payload("viewer1", "Viewer#pw1", "Viewer#pw2") + ":",
         200,
         {{"Y-CredentialsSet", "update"}},
         "127.0.0.1 updated user viewer1 password"},
        {"the old password is gone", "viewer1", "Viewer#pw1", "GetToken", 401, {}},
        {"a viewer cannot set another user",
         "viewer1",
         "Viewer#pw2",
         "SetCredentials:editor1:" + payload("viewer1", "Viewer#pw2", "Editor#pw9") + ":Editor",
         401,
         {{"Y-CredentialsSet", ""}}},
        {"an unknown type is refused",
         "admin1",
         "Admin#pw1",
         "SetCredentials:other1:" + sealed("Other#pw1") + ":Root",
         200,
         {{"Y-CredentialsSet", "false"}}},
        {"a policy refusal says why",
         "admin1",
         "Admin#pw1",
         "SetCredentials:other1:" + sealed("short") + ":Viewer",
         200,
         {{"Y-CredentialsSet", "false"},
          {"Y-ErrInfo", "User name: other1, Password must have no spaces , at least 8  character(s), at least 1 "
                        "uppercase character(s), at least 1 lowercase character(s), at least 1 digit character(s), "
                        "at least 1 special character(s)"}}},
        {"a viewer may not rename", "viewer1", "Viewer#pw2", "RenameUser:editor1:editor2", 401, {}},
        {"a new name with a separator is refused",
         "admin1",
         "Admin#pw1",
         "RenameUser:editor1:ed itor3",
         200,
         {{"Y-CredentialsSet", "false"}}},
        {"rename to an existing name fails",
         "admin1",
         "Admin#pw1",
         "RenameUser:editor1:viewer1",
         401,
         {{"Y-CredentialsSet", "false"}}},
        {"admin renames the editor",
         "admin1",
         "Admin#pw1",
         "RenameUser:editor1:editor2",
         200,
         {{"Y-CredentialsSet", "rename"}},
         "127.0.0.1 renamed user editor1 to editor2"},
        {"the renamed editor logs in", "editor2", "Editor#pw1", "GetToken", 200, {{"Y-UserType", "Editor"}}},
        {"SetSecured without an argument", "admin1", "Admin#pw1", "SetSecured", 401, {}},
        {"deleting oneself is refused", "admin1", "Admin#pw1", "DeleteCredentials:admin1", 401, {}},
        {"admin deletes the viewer",
         "admin1",
         "Admin#pw1",
         "DeleteCredentials:viewer1",
         200,
         {},
         "127.0.0.1 deleted user viewer1"},
        {"the deleted viewer is unknown", "viewer1", "Viewer#pw2", "GetToken", 401, {{"Y-UserName", ""}}},
        {"an admin keeps his type",
         "admin1",
         "Admin#pw1",
         "SetCredentials::" + sealed("Admin#pw2") + ":Viewer",
         200,
         {{"Y-CredentialsSet", "false"}}},
    });
}

TEST_F(SecurityCommandsTest, ListUsersAndGlobalSettingsTravelEncryptedWithoutPasswords) {
    login("admin1", "Admin#pw1", "SetCredentials:editor1:" + sealed("Editor#pw1") + ":Editor");
    const Answer list = login("admin1", "Admin#pw1", "ListUsers");
    ASSERT_EQ(list.response.status, 200U);
    // The list is sealed under the asking admin's own name and password, so the same pair opens
    // it.
    const auto users = jsonOf(crypto::decodePayload("admin1", "Admin#pw1", list.header("Y-UserList")));
    EXPECT_EQ(users.get<std::string>("users.editor1.userType"), "Editor");
    EXPECT_EQ(users.get<std::string>("users.admin1.enabled"), "true");
    EXPECT_FALSE(users.get_child_optional("users.admin1.pwd")) << "no stored password leaves the vault";

    // Both members travel as JSON strings, the number and the flag included, and read back as the
    // same texts.
    const Answer edit =
        login("admin1", "Admin#pw1", "EditGlobalSettings:" + sealed(R"({"expiryEnabled":"true","expiry":"30"})"));
    EXPECT_EQ(edit.response.status, 200U);
    const Answer read = login("admin1", "Admin#pw1", "GetGlobalSettings");
    const auto settings = jsonOf(crypto::decodePayload("admin1", "Admin#pw1", read.header("Y-GlobalSettings")));
    EXPECT_EQ(settings.get<std::string>("settings.expiry"), "30");
    EXPECT_EQ(settings.get<std::string>("settings.expiryEnabled"), "true");
}

// A vault from before the name policy may hold a Latin-1 name: the list is still valid UTF-8 (the
// name's bytes read as Latin-1), and a UTF-8 name arrives as it was typed.
TEST_F(SecurityCommandsTest, ListUsersIsValidUtf8WhateverTheStoredNames) {
    // The letter é is the two bytes C3 A9 in UTF-8. The t and x after them are no hex digits, so
    // they end the escapes.
    const std::string utf8Name = "acc-\xc3\xa9t\xc3\xa9x";
    ASSERT_EQ(login("admin1", "Admin#pw1", "SetCredentials:" + utf8Name + ":" + sealed("Viewer#pw1") + ":Viewer")
                  .header("Y-CredentialsSet"),
              "add");
    // The handler is released before the vault file is changed behind its back; the one made
    // afterwards starts from the new content.
    handler.reset();
    {
        varnello::vault::SecureVault vault(vaultPath, logger());
        ASSERT_TRUE(vault.read());
        // The name policy refuses a Latin-1 name, so SetCredentials cannot create this user and
        // the entry is written straight into the tree. The byte E9 alone, followed by a t, is not
        // valid UTF-8.
        Tree user;
        user.put("name", "old-\xe9t\xe9");
        user.put("userType", "Viewer");
        vault.tree().get_child("Security.Credentials").push_back({"User", user});
        ASSERT_TRUE(vault.save());
    }
    makeHandler();
    const std::string text =
        crypto::decodePayload("admin1", "Admin#pw1", login("admin1", "Admin#pw1", "ListUsers").header("Y-UserList"));
    EXPECT_TRUE(varnello::json::isUtf8(text)) << text;
    const auto users = jsonOf(text);
    // The stored byte E9 must come out as U+00E9, which is C3 A9 in UTF-8. The slash replaces the
    // default dot as path separator, so a dot in a user name would not split the path.
    EXPECT_TRUE(users.get_child_optional(Tree::path_type("users/old-\xc3\xa9t\xc3\xa9", '/'))) << text;
    EXPECT_TRUE(users.get_child_optional(Tree::path_type("users/" + utf8Name, '/'))) << text;
}

// A refused edit changes nothing, in the vault or in memory.
TEST_F(SecurityCommandsTest, EditGlobalSettingsChecksEveryMemberFirst) {
    // The first three rows put a valid expiryEnabled ahead of a bad expiry: code that stored
    // members as it read them would leave the switch behind. The upper limit is 36500 days, 100
    // times 365, so 36501 is the first number refused. The last row is sealed correctly, so what
    // fails there is the JSON itself.
    const struct {
        const char* name;
        std::string json;
    } refused[] = {
        {"expiry 0", R"({"expiryEnabled":"true","expiry":"0"})"},
        {"expiry above 100 years", R"({"expiryEnabled":"true","expiry":"36501"})"},
        {"expiry no number", R"({"expiryEnabled":"true","expiry":"soon"})"},
        {"flag no bool", R"({"expiryEnabled":"yes"})"},
        {"no JSON", "{{{"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(login("admin1", "Admin#pw1", "EditGlobalSettings:" + sealed(c.json)).response.status, 401U) << c.name;
        const Answer read = login("admin1", "Admin#pw1", "GetGlobalSettings");
        const auto settings = jsonOf(crypto::decodePayload("admin1", "Admin#pw1", read.header("Y-GlobalSettings")));
        // The member must be absent, not merely false, since no earlier edit has set it.
        EXPECT_FALSE(settings.get_child_optional("settings.expiryEnabled")) << c.name;
    }
    // The vault file holds the same: a new handler reads no expiry switch either.
    makeHandler();
    const Answer read = login("admin1", "Admin#pw1", "GetGlobalSettings");
    const auto settings = jsonOf(crypto::decodePayload("admin1", "Admin#pw1", read.header("Y-GlobalSettings")));
    EXPECT_FALSE(settings.get_child_optional("settings.expiryEnabled"));
}

TEST_F(SecurityCommandsTest, NoticesNameTheCommandAndEscapeNames) {
    login("admin1", "Admin#pw1", "SetCredentials:viewer1:" + sealed("Viewer#pw1") + ":Viewer");
    // Stops the test here, because back() on an empty container is undefined.
    ASSERT_FALSE(pushes.empty());
    // Clients receive this text as it stands, so the comparison is exact, down to the spaces
    // before the commas.
    EXPECT_EQ(pushes.back(),
              "{\"group\" : \"Security\",\"command\" :  {\"id\" : \"State\",\"params\": {\"srvrCmd\" : "
              "\"SetCredentials\" ,\"clientIP\" : \"127.0.0.1\" ,\"clientUUID\" : \"uuid-1\" ,\"userName\" : "
              "\"viewer1\" ,\"credsChange\" : \"true\" }}}");
    login("admin1", "Admin#pw1", "EnableUser:viewer1:true");
    // For EnableUser the notice carries the argument in parentheses, so switching a user on and
    // off can be told apart.
    EXPECT_NE(pushes.back().find("\"srvrCmd\" : \"EnableUser(true)\""), std::string::npos);
    // The name really contains a double quote. In the notice a backslash must precede it, or it
    // would end the JSON string early.
    login("admin1", "Admin#pw1", "SetCredentials:vie\"wer2:" + sealed("Viewer#pw1") + ":Viewer");
    EXPECT_NE(pushes.back().find("\"userName\" : \"vie\\\"wer2\""), std::string::npos) << pushes.back();
}

// No password, digest, token or payload reaches the log.
TEST_F(SecurityCommandsTest, SecretsStayOutOfTheLog) {
    LogCapture& capture = LogCapture::instance();
    capture.clear();
    const std::string secret = sealed("Viewer#pw1");
    // Two commands in one request put a password payload and a fresh token through the handler
    // together, so one pass over the log covers both.
    const Answer answer = login("admin1", "Admin#pw1", "SetCredentials:viewer1:" + secret + ":Viewer\tGetToken");
    ASSERT_EQ(answer.response.status, 200U);
    const std::string token = answer.header("Y-Token");
    // An empty token would be found in every line, so its length is settled before the search.
    ASSERT_EQ(token.size(), 64U);
    for (const std::string& line : capture.messages()) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(line.find("Admin#pw1"), std::string::npos) << line;
        // The digest a client sends travels in the "response" field of its Authorization header,
        // so a line with that word would point to a logged header.
        EXPECT_EQ(line.find("response"), std::string::npos) << line;
    }
}
