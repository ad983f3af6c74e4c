// The administrator reset on the vault file: prompts and policy messages on streams, the outcome in
// the vault.

#include <pellin_application/http_security/AdminReset.h>
#include <pellin_application/http_security/UserStore.h>

#include <fstream>
#include <iterator>

#include <secure_vault/SecureVault.h>

#include "HandlerFixture.h"

using namespace http_test;

class AdminResetTest : public HandlerFixture {
protected:
    // Feeds input to the reset as if typed, one line per prompt, and hands back its result: the
    // tests expect 1 for a reset that went through and 0 for a refused one. Both streams are
    // copied out afterwards, so out and err hold the text of this one call.
    int reset(const std::string& name, const std::string& password, const std::string& input, std::string& out,
              std::string& err, std::string& reason) {
        std::istringstream in(input);
        std::ostringstream output;
        std::ostringstream error;
        const int result = resetAdminFromStreams(logger(), name, password, vaultPath, reason, in, output, error, false);
        out = output.str();
        err = error.str();
        return result;
    }
};

TEST_F(AdminResetTest, PromptsUntilThePoliciesPassAndLeavesOneAdministratorBesideTheOthers) {
    // Two administrators and an editor are in the vault before the reset, so the list below can
    // show which of them it removes.
    ASSERT_EQ(
        login("admin1", "Admin#pw1", "SetCredentials:admin2:" + payload("admin1", "Admin#pw1", "Admin#pw2") + ":Admin")
            .header("Y-CredentialsSet"),
        "add");
    ASSERT_EQ(login("admin1", "Admin#pw1",
                    "SetCredentials:editor1:" + payload("admin1", "Admin#pw1", "Editor#pw1") + ":Editor")
                  .header("Y-CredentialsSet"),
              "add");
    std::string out;
    std::string err;
    std::string reason;
    // The five lines are used up in order: "abc" is too short for a name (3 of 6), "admin9"
    // passes, "short" fails as a password, "admin9#Pw1" meets the counts but contains the name,
    // and "Admin#pw9" passes, since its lowered form "admin#pw9" does not contain "admin9".
    ASSERT_EQ(reset("", "", "abc\nadmin9\nshort\nadmin9#Pw1\nAdmin#pw9\n", out, err, reason), 1) << reason;
    EXPECT_NE(out.find("\nPlease enter new Admin User Name: "), std::string::npos);
    EXPECT_NE(out.find("\nPlease enter new Admin Password: "), std::string::npos);
    // A refusal lists the whole policy rather than the rule that was broken, so both passwords get
    // the same text. The double space before "character(s)" comes from the empty label of the
    // length rule.
    EXPECT_EQ(err, "\nAdmin User Name: Username must have no spaces , at least 6  character(s)\n"
                   "\nAdmin Password: Password must have no spaces , at least 8  character(s), at least 1 uppercase "
                   "character(s), at least 1 lowercase character(s), at least 1 digit character(s), at least 1 "
                   "special character(s), must not include username.\n"
                   "\nAdmin Password: Password must have no spaces , at least 8  character(s), at least 1 uppercase "
                   "character(s), at least 1 lowercase character(s), at least 1 digit character(s), at least 1 "
                   "special character(s), must not include username.\n");
    EXPECT_EQ(out.find("Admin#pw9"), std::string::npos) << "the password is never printed";

    varnello::vault::SecureVault vault(vaultPath, logger());
    ASSERT_TRUE(vault.read());
    std::vector<std::string> users;
    // Returning false lets the walk go on to the next user.
    iterateUserNodes(vault.tree(), [&users](const Tree& node) {
        users.push_back(node.get<std::string>("name") + "/" + node.get<std::string>("userType"));
        return false;
    });
    EXPECT_EQ(users, (std::vector<std::string>{"editor1/Editor", "admin9/Admin"}));
    // The fixture's handler was made before the reset, so a new one is built on the changed file.
    makeHandler();
    EXPECT_EQ(login("admin9", "Admin#pw9", "GetToken").response.status, 200U);
    EXPECT_EQ(login("admin1", "Admin#pw1", "GetToken").response.status, 401U);
}

TEST_F(AdminResetTest, RefusalsWithoutPrompting) {
    std::string out;
    std::string err;
    std::string reason;
    EXPECT_EQ(reset("abc", "", "", out, err, reason), 0);
    EXPECT_EQ(reason, "Username must have no spaces , at least 6  character(s)");
    EXPECT_EQ(out.find("Please enter"), std::string::npos);

    // Name and password would pass the policies here; the group read bit on the vault file brings
    // the refusal.
    std::filesystem::permissions(vaultPath, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    EXPECT_EQ(reset("admin9", "Admin#pw9", "", out, err, reason), 0);
    EXPECT_NE(reason.find("open to group or others"), std::string::npos) << reason;
    EXPECT_EQ(out.find("Please enter"), std::string::npos);
}

TEST_F(AdminResetTest, ASecondValidationLeavesAnExistingVaultAlone) {
    const auto read = [this] {
        std::ifstream in(vaultPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string before = read();
    // A file that cannot be opened reads as an empty string, and two of those would compare equal;
    // this rules that out.
    ASSERT_FALSE(before.empty());
    validateVault(logger(), false, vaultPath);
    EXPECT_EQ(read(), before);
    EXPECT_EQ(std::filesystem::status(std::filesystem::path(vaultPath).parent_path()).permissions(),
              std::filesystem::perms::owner_all);
}
