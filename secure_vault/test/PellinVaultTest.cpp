// Drives the pellin-vault program as a process, as an operator would.

#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <secure_vault/LidarVaultEntries.h>
#include <secure_vault/SecureVault.h>

#include "VaultTestSupport.h"
#include "testing/TreePath.h"

#ifndef PELLIN_VAULT_PROGRAM
#error "PELLIN_VAULT_PROGRAM must name the program under test"
#endif

namespace {

struct ToolRun {
    std::string output;  // standard output and error
    // Stays -1 until the status line has been parsed.
    int status = -1;
};

// Runs the program with the arguments, the input on its standard input; at most 20 s.
ToolRun runPellinVault(const std::string& arguments, const std::string& input = "") {
    // The input is printf's format string, so a backslash and n in it become a line end, and it
    // must hold no single quote or stray percent sign. The status echoed is that of the pipeline's
    // last command: timeout hands on the program's own status, or gives 124 when the time runs
    // out.
    const std::string command = "printf '" + input + "' | timeout 20 " +
                                varnello::test_support::treePath(PELLIN_VAULT_PROGRAM) + " " + arguments +
                                " 2>&1; echo \"status=$?\"";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    char chunk[512];
    std::size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        run.output.append(chunk, got);
    }
    pclose(pipe);
    const std::size_t at = run.output.rfind("status=");
    run.status = std::stoi(run.output.substr(at + 7));
    run.output.erase(at);
    return run;
}

}  // namespace

TEST(PellinVaultTest, LoginsPinsAndRemovalNeverShowAPassword) {
    VaultFolder folder;
    const std::string vault = "--vault " + folder.file("sensor_secure.vault");
    // Upper case on purpose: the pin is expected back in lower case below.
    const std::string pin(64, 'A');
    struct Step {
        const char* name;
        std::string arguments;
        std::string input;
        int status;
        std::string output;  // expected standard output and error
    };
    // The steps share one vault and build on each other, so their order matters. The third
    // replaces the first password, "remove again" fails because the step before it succeeded, and
    // the last list shows that the refused steps added no host.
    const std::vector<Step> steps = {
        {"first login creates the vault", vault + " set-login 127.0.0.2 operator", "Secret-one\\n", 0, ""},
        {"second host", vault + " set-login 127.0.0.3 service", "Secret-two\\n", 0, ""},
        {"new password for a host", vault + " set-login 127.0.0.2 operator", "Secret-three\\n", 0, ""},
        {"list", vault + " list", "", 0, "127.0.0.2\toperator\n127.0.0.3\tservice\n"},
        {"pin", vault + " set-pin 127.0.0.2 " + pin, "", 0, ""},
        {"bad pin", vault + " set-pin 127.0.0.2 abc", "", 1,
         "pellin-vault: a certificate pin is the SHA-256 of the certificate: 64 hex digits\n"},
        {"pin of an unknown host", vault + " set-pin 127.0.0.7 " + pin, "", 1,
         "pellin-vault: no login for host 127.0.0.7\n"},
        {"no password", vault + " set-login 127.0.0.4 x", "", 1, "pellin-vault: no password given\n"},
        {"remove", vault + " remove 127.0.0.3", "", 0, ""},
        {"remove again", vault + " remove 127.0.0.3", "", 1, "pellin-vault: no login for host 127.0.0.3\n"},
        {"list after removal", vault + " list", "", 0, "127.0.0.2\toperator\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const ToolRun run = runPellinVault(step.arguments, step.input);
        EXPECT_EQ(run.status, step.status);
        EXPECT_EQ(run.output, step.output);
        // All three passwords begin with "Secret", so this one search covers them in every step,
        // failing ones included.
        EXPECT_EQ(run.output.find("Secret"), std::string::npos);
    }
    // Reads the file through the library, since the tool has no command that shows a password or a
    // pin.
    varnello::vault::SecureVault opened(folder.file("sensor_secure.vault"), vaultTestLogger());
    ASSERT_TRUE(opened.read());
    const auto login = varnello::vault::lidar::findLogin(opened.tree(), "127.0.0.2");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->password, "Secret-three");
    EXPECT_EQ(login->certificatePin, std::string(64, 'a'));

    // clear-pin keeps the login.
    EXPECT_EQ(runPellinVault(vault + " clear-pin 127.0.0.2").status, 0);
    // The tool changed the file in another process, so the tree read earlier is out of date until
    // this second read.
    ASSERT_TRUE(opened.read());
    EXPECT_EQ(varnello::vault::lidar::findLogin(opened.tree(), "127.0.0.2")->certificatePin, "");
}

TEST(PellinVaultTest, RefusesFilesOpenToOthersAndBadUsage) {
    VaultFolder folder;
    const std::string path = folder.file("v");
    ASSERT_EQ(runPellinVault("--vault " + path + " set-login h u", "pw\\n").status, 0);
    struct Case {
        const char* name;
        std::string file;
    };
    // One file at a time is loosened and then set back to 0600, so each refusal is due to the file
    // named in the case.
    for (const Case& c : {Case{"vault", path}, Case{"key file", path + ".key"}}) {
        SCOPED_TRACE(c.name);
        ::chmod(c.file.c_str(), 0644);
        const ToolRun run = runPellinVault("--vault " + path + " list");
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find("open to group or others; refused"), std::string::npos) << run.output;
        ::chmod(c.file.c_str(), 0600);
    }
    // Status 2 stands for wrong usage, 1 for a command that failed.
    EXPECT_EQ(runPellinVault("list").status, 2);  // no --vault
    // The command name is looked at only after the vault has been read, so this needs both files
    // back at 0600; otherwise the status would be 1.
    EXPECT_EQ(runPellinVault("--vault " + path + " frobnicate").status, 2);
    // A missing vault is created by set-login alone; list reports a failure.
    EXPECT_EQ(runPellinVault("--vault " + folder.file("missing") + " list").status, 1);
}
