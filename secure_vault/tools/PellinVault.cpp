// pellin-vault: keeps the sensor logins of the server's sensor vault. It never prints a password,
// and refuses vault and key files that group or others may access (the library's checks).

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <termios.h>
#include <unistd.h>

#include <boost/property_tree/ptree.hpp>
#include <openssl/crypto.h>

#include <logging_manager/LoggingManager.h>
#include <secure_vault/LidarVaultEntries.h>
#include <secure_vault/SecureVault.h>

namespace {

namespace lidar = varnello::vault::lidar;
using varnello::vault::SecureVault;
using varnello::vault::VaultAccess;

// Printed with status 2 in both places where the arguments do not fit.
const char* const kUsage =
    "usage: pellin-vault --vault FILE [--key FILE] COMMAND\n"
    "  set-login HOST USER   the password is read from the terminal without echo, or as one line\n"
    "                        of standard input\n"
    "  set-pin HOST SHA256   pin the sensor's certificate (SHA-256 of its DER form, hex)\n"
    "  clear-pin HOST\n"
    "  remove HOST\n"
    "  list                  hosts and users\n"
    "The vault and its key file (FILE.key unless --key) are created by the first set-login.\n";

// One line of standard input; from a terminal with echo off.
bool readPassword(std::string& password) {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        // Goes to standard error, so standard output carries nothing but the result of a command.
        std::cerr << "Password: " << std::flush;
        ::tcgetattr(STDIN_FILENO, &saved);
        // Changes a copy; the saved settings stay as they were for the way back.
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    // Drops the line end. A last line without one still counts, while input that is already at its
    // end gives false.
    const bool got = static_cast<bool>(std::getline(std::cin, password));
    // Runs whether or not a line was read, so the terminal does not stay without echo. The line
    // break stands in for the Enter key, which was not echoed.
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::cerr << "\n";
    }
    // A line that ends in CR LF would otherwise leave the CR as part of the password.
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return got && !password.empty();
}

struct VaultToolArgs {
    std::string vault;
    VaultAccess access;
    std::vector<std::string> command;
};

bool parseVaultToolArgs(int argc, char** argv, VaultToolArgs& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Options may stand before or after the command. One without a value falls through to the
        // command words: with "list --key" the command has two words and ends in the usage text.
        if ((arg == "--vault" || arg == "--key") && i + 1 < argc) {
            (arg == "--vault" ? args.vault : args.access.keyFile) = argv[++i];
        } else {
            args.command.push_back(arg);
        }
    }
    // Later code reads command[0] without a check and relies on this.
    return !args.vault.empty() && !args.command.empty();
}

// Returns the status, so that callers can report and leave in one statement.
int vaultToolFail(const std::string& text) {
    std::cerr << "pellin-vault: " << text << "\n";
    return 1;
}

// Runs one command on an opened vault; saves when it changed something.
int runVaultCommand(SecureVault& vault, const std::vector<std::string>& command) {
    const std::string& name = command[0];
    // A reference to the vault's own tree: edits reach the file only through save() at the end,
    // and a command that returns early leaves the file alone.
    auto& tree = vault.tree();
    if (name == "list" && command.size() == 1) {
        for (const auto& [host, user] : lidar::listLogins(tree)) {
            std::cout << host << "\t" << user << "\n";
        }
        return 0;
    }
    if (name == "set-login" && command.size() == 3) {
        std::string password;
        if (!readPassword(password)) {
            return vaultToolFail("no password given");
        }
        lidar::setLogin(tree, command[1], command[2], password);
        // Wipes this copy once setLogin has read it, before the save.
        OPENSSL_cleanse(password.data(), password.size());
    } else if ((name == "set-pin" && command.size() == 3) || (name == "clear-pin" && command.size() == 2)) {
        try {
            // Both commands share this call; clear-pin passes an empty pin.
            if (!lidar::setCertificatePin(tree, command[1], name == "set-pin" ? command[2] : std::string())) {
                return vaultToolFail("no login for host " + command[1]);
            }
        } catch (const std::invalid_argument& error) {
            // A malformed pin ends here with status 1 and nothing saved.
            return vaultToolFail(error.what());
        }
    } else if (name == "remove" && command.size() == 2) {
        if (!lidar::removeHost(tree, command[1])) {
            return vaultToolFail("no login for host " + command[1]);
        }
    } else {
        // Also reached by a known command with the wrong number of words.
        std::cerr << kUsage;
        return 2;
    }
    // Reached by the commands that edit the tree; list has returned before.
    return vault.save() ? 0 : vaultToolFail(vault.message());
}

}  // namespace

int main(int argc, char** argv) {
    VaultToolArgs args;
    if (!parseVaultToolArgs(argc, argv, args)) {
        std::cerr << kUsage;
        return 2;
    }
    // Library lines go to standard error; the tool reports failures itself.
    LoggingManager::getInstance().clearSinks();
    const Logger& logger = LoggingManager::getInstance().getLogger("pellin-vault");
    SecureVault vault(args.vault, logger, args.access);
    // Limited to set-login, so a mistyped path given to another command is reported and does not
    // become a new, empty vault.
    if (::access(args.vault.c_str(), F_OK) != 0 && args.command[0] == "set-login") {
        std::string message;
        if (!SecureVault::createVault(logger, {}, args.vault, args.access, &message)) {
            return vaultToolFail(message);
        }
    }
    // A vault created just above is read back like one that was there before, so its files pass
    // through the same checks.
    if (!vault.read()) {
        return vaultToolFail(vault.message());
    }
    return runVaultCommand(vault, args.command);
}
