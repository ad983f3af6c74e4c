/*
 * Replaces the "Admin" users of the vault with a single new one, whose name and password come from
 * the caller or are asked for on the streams. The vault is read and its keys derived first, then
 * the name is settled, then the password, because the password policy compares against the name.
 * The user nodes are changed in the vault's tree in memory, and one save at the end writes them
 * out. The result is 1 after that save and 0 otherwise.
 */
#include <pellin_application/http_security/AdminReset.h>

#include <chrono>
#include <exception>
#include <iostream>

#include <termios.h>
#include <unistd.h>

#include <pellin_application/http_security/PellinHttpHandlerV2.h>
#include <pellin_application/http_security/UserStore.h>
#include <pellin_application/http_security/Validator.h>
#include <secure_vault/SecureVault.h>

namespace varnello {
namespace http_utils {

namespace {

// While it lives, a terminal on standard input does not echo; its mode is restored at the end.
class HiddenInput {
public:
    explicit HiddenInput(bool wanted) {
        // With piped input or an unreadable terminal mode, changed_ stays false, so the destructor
        // leaves the terminal alone.
        if (!wanted || ::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &saved_) != 0) {
            return;
        }
        struct termios quiet = saved_;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        changed_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    ~HiddenInput() {
        if (changed_) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        }
    }
    // A copy would switch echo back on when it is destroyed, while the original is still hiding
    // input.
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;
    bool hiding() const { return changed_; }

private:
    struct termios saved_ {};
    bool changed_ = false;
};

struct Prompt {
    const char* question;
    const char* label;
};

// Asks until the answer passes the check; false at the end of the input.
template <typename Check>
bool ask(const Prompt& prompt, std::string& answer, Check check, std::istream& in, std::ostream& out, std::ostream& err,
         bool hidden) {
    credentials::Validator validator;
    while (true) {
        // Declared outside the block so that echo is already restored when the answer is checked
        // and an error is printed.
        bool got = false;
        {
            // Echo goes off before the prompt shows, and nothing typed ahead is dropped.
            const HiddenInput input(hidden);
            out << prompt.question << std::flush;
            // An empty line counts as an answer and goes to the check; so does a last line without
            // a newline. Only end of input with nothing read, or a stream error, gives false.
            got = static_cast<bool>(std::getline(in, answer));
            // The Enter key was not echoed either, so the line break is written here.
            if (input.hiding()) {
                out << "\n";
            }
        }
        if (!got) {
            return false;
        }
        if (check(validator, answer)) {
            return true;
        }
        err << prompt.label << validator.errorMessage() << std::endl;
    }
}

}  // namespace

// An empty name or password is prompted for until valid; a given one is checked once and ends the
// call when refused. Pass terminal as true only when in reads standard input, since echo is
// switched on that descriptor.
int resetAdminFromStreams(const Logger& logger, std::string name, std::string password, const std::string& vaultPath,
                          std::string& reason, std::istream& in, std::ostream& out, std::ostream& err, bool terminal) {
    try {
        out << "All administrator passwords will be reset. Use the client application with the new administrator "
               "credentials afterwards."
            << std::endl;
        vault::SecureVault vault(vaultPath, logger);
        if (!vault.read()) {
            reason = vault.message().empty() ? "Cannot read secure data." : vault.message();
            return 0;
        }
        // Throws when the key cannot be read, which ends the call before anything is asked.
        const SecurityKeys keys = deriveSecurityKeys(vault);
        const auto nameCheck = [](credentials::Validator& v, const std::string& text) {
            return v.validateUserName(text);
        };
        const Prompt namePrompt{"\nPlease enter new Admin User Name: ", "\nAdmin User Name: "};
        const Prompt passwordPrompt{"\nPlease enter new Admin Password: ", "\nAdmin Password: "};
        if (name.empty()) {
            if (!ask(namePrompt, name, nameCheck, in, out, err, false)) {
                reason = "no user name given";
                return 0;
            }
        } else if (credentials::Validator v; !v.validateUserName(name)) {
            err << namePrompt.label << v.errorMessage() << std::endl;
            reason = v.errorMessage();
            return 0;
        }
        // Holds name by reference, so name must be final here. For the name "operator",
        // "Operator#2024" is refused although it has every character class, because it contains
        // the name in another letter case.
        const auto passwordCheck = [&name](credentials::Validator& v, const std::string& text) {
            return v.validatePassword(text, name);
        };
        if (password.empty()) {
            if (!ask(passwordPrompt, password, passwordCheck, in, out, err, terminal)) {
                reason = "no password given";
                return 0;
            }
        } else if (credentials::Validator v; !v.validatePassword(password, name)) {
            err << passwordPrompt.label << v.errorMessage() << std::endl;
            reason = v.errorMessage();
            return 0;
        }
        deleteUserNodes(vault.tree(), [](const Tree& node) { return node.get("userType", std::string()) == "Admin"; });
        // The one user of that name, whatever its type, makes way too: names stay unique.
        deleteUserNodes(vault.tree(), [&name](const Tree& node) { return node.get("name", std::string()) == name; });
        // Rename is false, so the empty text stands for the caller and name is the user to add.
        const int flags = setUserPwd(UserStoreAccess{vault, keys.store, logger, std::chrono::system_clock::now()},
                                     false, "", name, password, "Admin");
        // Other bits report what was done: 10 (user added 2, password stored 8) passes, as 10 & 1
        // is 0.
        if ((flags & PWD_FAILED) != 0) {
            reason = "Cannot store the new administrator.";
            return 0;
        }
        if (!vault.save()) {
            reason = vault.message();
            return 0;
        }
        return 1;
    } catch (const std::exception& error) {
        logger.warnStream() << "Cannot update secure storage [" << error.what() << "]";
        reason = error.what();
    } catch (...) {
        logger.warnStream() << "Cannot update secure storage [Unknown exception]";
    }
    return 0;
}

int resetAdminFromCommandLine(const Logger& logger, std::string name, std::string password,
                              const std::string& vaultPath, std::string& reason) {
    return resetAdminFromStreams(logger, std::move(name), std::move(password), vaultPath, reason, std::cin, std::cout,
                                 std::cerr, true);
}

}  // namespace http_utils
}  // namespace varnello
