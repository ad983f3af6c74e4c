/*
 * Checks the vault library on real files in a temporary folder: creating, reading, saving,
 * refusing and deriving keys, and then the sensor login manager built on it. Most tests create a
 * vault from twoLogins(), disturb one thing on disk, and look at the result, the message and the
 * tree of a new SecureVault. The small helpers read and write raw bytes, so that the tests can
 * compare or damage a file without going through the library. The manager is a single instance
 * shared by its tests, so what one leaves open the next one sees.
 */
#include <secure_vault/LidarSecureVaultManager.h>
#include <secure_vault/SecureVault.h>
#include <secure_vault/VaultFormat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <logging_manager/testing/LogCapture.h>

#include "VaultTestSupport.h"

using varnello::vault::SecureVault;
using varnello::vault::VaultAccess;
using varnello::vault::lidar::LidarSecureVaultManager;

namespace {

// Gives an empty vector for a file that cannot be opened. The stream buffer iterators take every
// byte, white space included.
std::vector<char> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<char>& bytes) {
    // Truncating an existing file keeps its mode, so a rewritten vault or key stays at 0600 and is
    // not refused for its permissions.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

mode_t modeOf(const std::string& path) {
    // Zeroed first, so a file that is not there gives mode 0 and fails a comparison with 0600.
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Drops the file type bits and keeps the permission bits with set-uid, set-gid and sticky.
    return info.st_mode & 07777;
}

bool holds(const std::vector<char>& bytes, const std::string& part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

}  // namespace

TEST(SecureVaultTest, RoundTripKeepsTheTreeAndNoSecretInTheClear) {
    VaultFolder folder;
    const std::string path = folder.file("sensor_secure.vault");
    ASSERT_TRUE(SecureVault::createVault(vaultTestLogger(), twoLogins(), path));
    EXPECT_EQ(modeOf(path), 0600U);
    EXPECT_EQ(modeOf(path + ".key"), 0600U);
    EXPECT_EQ(fileBytes(path + ".key").size(), 32U);
    // "Pa55word" begins both passwords and "operator" is a user name, so neither kind of value may
    // appear as plain text.
    EXPECT_FALSE(holds(fileBytes(path), "Pa55word"));
    EXPECT_FALSE(holds(fileBytes(path), "operator"));

    SecureVault vault(path, vaultTestLogger());
    ASSERT_TRUE(vault.read()) << vault.message();
    // Property tree equality covers keys, values and the order of children, so the two logins must
    // come back in their order.
    EXPECT_EQ(vault.tree(), twoLogins());

    // A save under a fresh nonce: other bytes, same tree, still 0600, no temporary file left.
    const std::vector<char> before = fileBytes(path);
    vault.tree().put("Security.Enabled", false);
    ASSERT_TRUE(vault.save()) << vault.message();
    EXPECT_NE(fileBytes(path), before);
    EXPECT_EQ(modeOf(path), 0600U);
    SecureVault again(path, vaultTestLogger());
    ASSERT_TRUE(again.read());
    EXPECT_FALSE(again.tree().get<bool>("Security.Enabled"));
    // The two entries are the vault and its key file; a temporary file left by the save would make
    // three.
    EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(boost::filesystem::path(path).parent_path()),
                            boost::filesystem::directory_iterator()),
              2);
}

TEST(SecureVaultTest, CreationRefusesExistingFiles) {
    VaultFolder folder;
    const std::string path = folder.file("v");
    ASSERT_TRUE(SecureVault::createVault(vaultTestLogger(), twoLogins(), path));
    // Kept to show at the end that neither refused creation rewrote the key.
    const std::vector<char> key = fileBytes(path + ".key");
    std::string message;
    EXPECT_FALSE(SecureVault::createVault(vaultTestLogger(), {}, path, {}, &message));
    EXPECT_NE(message.find("exists already"), std::string::npos);
    // A second vault that would share the first one's key file is refused too, and leaves no file.
    EXPECT_FALSE(SecureVault::createVault(vaultTestLogger(), {}, folder.file("w"), {path + ".key"}, &message));
    EXPECT_FALSE(boost::filesystem::exists(folder.file("w")));
    EXPECT_EQ(fileBytes(path + ".key"), key);
}

TEST(SecureVaultTest, FilesOpenToOthersOrLinksAreRefused) {
    struct Case {
        const char* name;
        bool keyFile;
        mode_t mode;  // 0: a symbolic link in place of the file
        const char* message;
    };
    for (const Case& c :
         {Case{"vault readable by group", false, 0640, "mode 0640"},
          Case{"vault readable by others", false, 0604, "mode 0604"},
          Case{"vault writable by group", false, 0620, "mode 0620"},
          Case{"key readable by all", true, 0644, "mode 0644"}, Case{"vault is a link", false, 0, "symbolic link"},
          Case{"key is a link", true, 0, "symbolic link"}}) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no mode or link is carried over from the one before.
        VaultFolder folder;
        const std::string path = folder.file("v");
        ASSERT_TRUE(SecureVault::createVault(vaultTestLogger(), twoLogins(), path));
        const std::string target = c.keyFile ? path + ".key" : path;
        if (c.mode == 0) {
            ::rename(target.c_str(), (target + ".real").c_str());
            // The link points at the renamed file, which still has its contents and mode 0600. The
            // link itself is then the sole reason to refuse.
            ASSERT_EQ(::symlink((target + ".real").c_str(), target.c_str()), 0);
        } else {
            ::chmod(target.c_str(), c.mode);
        }
        SecureVault vault(path, vaultTestLogger());
        EXPECT_FALSE(vault.read());
        EXPECT_NE(vault.message().find(c.message), std::string::npos) << vault.message();
        // A refused read must leave nothing behind that a caller could take for settings.
        EXPECT_TRUE(vault.tree().empty());
    }
}

TEST(SecureVaultTest, AChangedByteOrAnotherKeyIsRefused) {
    VaultFolder folder;
    const std::string path = folder.file("v");
    ASSERT_TRUE(SecureVault::createVault(vaultTestLogger(), twoLogins(), path));
    // Its key file, other.key, is a valid key that does not belong to the first vault.
    ASSERT_TRUE(SecureVault::createVault(vaultTestLogger(), twoLogins(), folder.file("other")));
    const std::vector<char> sealed = fileBytes(path);
    struct Case {
        const char* name;
        std::size_t at;  // the byte flipped; npos: the other vault's key
    };
    // The offsets follow the sealed layout: magic from 0, version from 4, nonce from 8 to 19, then
    // the contents, with the tag at the end. Flipping the low bit of byte 4 turns version 1 into
    // 0, which is unknown, while a changed nonce is found only when the tag is compared.
    for (const Case& c : {Case{"magic", 0}, Case{"version", 4}, Case{"nonce", 10}, Case{"contents", 40},
                          Case{"tag", sealed.size() - 1}, Case{"wrong key", std::string::npos}}) {
        SCOPED_TRACE(c.name);
        // Starts from the intact bytes each time, so exactly one byte differs in a case and the
        // flips do not add up.
        std::vector<char> bytes = sealed;
        VaultAccess access;
        if (c.at == std::string::npos) {
            // The vault bytes stay as sealed in this case; just the key differs.
            access.keyFile = folder.file("other.key");
        } else {
            bytes[c.at] = static_cast<char>(bytes[c.at] ^ 0x01);
        }
        writeBytes(path, bytes);
        SecureVault vault(path, vaultTestLogger(), access);
        EXPECT_FALSE(vault.read());
        EXPECT_FALSE(vault.message().empty());
        EXPECT_TRUE(vault.tree().empty());
    }
    // A truncated file and a key of the wrong length.
    writeBytes(path, std::vector<char>(sealed.begin(), sealed.begin() + 30));
    // Thirty bytes still hold the whole magic and version, so the refusal has to come from the
    // length or the tag.
    EXPECT_FALSE(SecureVault(path, vaultTestLogger()).read());
    // Puts the intact vault back, so that the short key is the one thing wrong in the next read.
    writeBytes(path, sealed);
    // One byte less than the 32 a key needs.
    writeBytes(path + ".key", std::vector<char>(31, 'k'));
    SecureVault shortKey(path, vaultTestLogger());
    EXPECT_FALSE(shortKey.read());
    EXPECT_NE(shortKey.message().find("32 bytes"), std::string::npos);
}

// No vault is a normal set-up and said once at info level; a vault that is there but cannot be
// read stays an error.
TEST(LidarSecureVaultManagerTest, AMissingVaultIsInformationAndAnUnreadableOneAnError) {
    VaultFolder folder;
    const std::string path = folder.file("sensor_secure.vault");
    LidarSecureVaultManager& manager = LidarSecureVaultManager::getInstance();
    {
        // The inner block ends this capture before the second one starts, so the counts below
        // leave out the line for the missing vault.
        ScopedLogCapture capture;
        // Widens the path one char at a time, which is right for plain ASCII paths like this one.
        EXPECT_FALSE(manager.openSecureVault(std::wstring(path.begin(), path.end())));
        // Compares the whole list, so a second line or an error line would fail the test too.
        EXPECT_EQ(capture.messages(),
                  std::vector<std::string>{"[info] LidarSecureVault: no sensor vault: sensors connect without logins"});
    }
    // The vault now exists and then loses its key file, which makes it present but unreadable.
    ASSERT_TRUE(SecureVault::createVault(vaultTestLogger(), twoLogins(), path));
    ::unlink((path + ".key").c_str());
    ScopedLogCapture capture;
    EXPECT_FALSE(manager.openSecureVault(std::wstring(path.begin(), path.end())));
    EXPECT_EQ(capture.count("[error] LidarSecureVault: Secure vault: cannot open " + path + ".key"), 1U);
    EXPECT_EQ(capture.count("[info]"), 0U);
    EXPECT_FALSE(manager.getUserAndPwd("127.0.0.2"));
}

TEST(LidarSecureVaultManagerTest, LoginsByHostWithConcurrentReadersAndNoPasswordLogged) {
    // Starts before the vault is created, so the password check at the end covers what is logged
    // from creation on.
    ScopedLogCapture capture;
    VaultFolder folder;
    const std::string path = folder.file("sensor_secure.vault");
    ASSERT_TRUE(SecureVault::createVault(vaultTestLogger(), twoLogins(), path));
    LidarSecureVaultManager& manager = LidarSecureVaultManager::getInstance();
    // The shared manager may still hold a vault from an earlier test.
    manager.closeSecureVault();
    EXPECT_FALSE(manager.getUserAndPwd("127.0.0.2"));  // no vault yet

    ASSERT_TRUE(manager.openSecureVault(std::wstring(path.begin(), path.end())));
    // The threads only count mismatches in an atomic; the check itself runs once, after all have
    // been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    // Four threads make 500 lookups each, 2000 in all, and alternate between the hosts, so an
    // answer mixed up between two readers shows as a wrong password.
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                const auto login = manager.getUserAndPwd(i % 2 == 0 ? "127.0.0.2" : "127.0.0.3");
                const std::string expected = i % 2 == 0 ? "Pa55word-alpha" : "Pa55word-beta";
                if (!login || login->second != expected) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& reader : readers) {
        // Has to come before the checks and before the locals go away, since the threads hold them
        // by reference.
        reader.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(manager.getUserAndPwd("127.0.0.3")->first, "service");
    // A host without an entry gives no login, even while a vault is open.
    EXPECT_FALSE(manager.getUserAndPwd("127.0.0.9"));

    // A refused reopen drops the vault: nothing answers from the old one.
    ::chmod(path.c_str(), 0644);
    EXPECT_FALSE(manager.openSecureVault(std::wstring(path.begin(), path.end())));
    EXPECT_FALSE(manager.getUserAndPwd("127.0.0.2"));
    EXPECT_TRUE(capture.contains("sensors connect without login"));
    // The common start of both passwords, so neither may be in a captured message.
    EXPECT_EQ(capture.count("Pa55word"), 0U);
    manager.closeSecureVault();
}

// Derived keys are HKDF-SHA256 (RFC 5869, empty salt) of the key file with the label as info:
// checked against python3's hmac, one label apart from another, and the same for a second reader.
TEST(SecureVaultTest, DerivedKeysFollowHkdfAndDifferPerLabel) {
    VaultFolder folder;
    const std::string path = folder.file("secure.vault");
    ASSERT_TRUE(SecureVault::createVault(vaultTestLogger(), twoLogins(), path));
    SecureVault vault(path, vaultTestLogger());
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> second;
    std::vector<std::uint8_t> again;
    // No read() comes first: deriving a key has to work without the tree having been loaded.
    ASSERT_TRUE(vault.deriveKey("label one", 32, first));
    ASSERT_TRUE(vault.deriveKey("label two", 16, second));
    // A separate object on the same files, so an equal result cannot come from something kept in
    // the first one.
    ASSERT_TRUE(SecureVault(path, vaultTestLogger()).deriveKey("label one", 32, again));
    EXPECT_EQ(first.size(), 32U);
    EXPECT_EQ(second.size(), 16U);
    EXPECT_EQ(first, again);
    // The length compared is that of the shorter key. Its 16 bytes must not equal the first 16 of
    // the other, as they would if the label were ignored.
    EXPECT_FALSE(std::equal(second.begin(), second.end(), first.begin()));

    // Asking for 32 bytes takes a single expand step, as SHA-256 yields 32 at a time. That is why
    // the script hashes the label with just the counter byte 1 and needs no loop.
    const std::string script = "import hmac,hashlib,sys\n"
                               "k=open(sys.argv[1],'rb').read()\n"
                               "prk=hmac.new(b'\\0'*32,k,hashlib.sha256).digest()\n"
                               "print(hmac.new(prk,b'label one\\x01',hashlib.sha256).hexdigest())\n";
    const std::string scriptPath = folder.file("hkdf.py");
    // The temporary stream is closed at the end of this statement, so the script is fully written
    // before python3 opens it.
    std::ofstream(scriptPath) << script;
    FILE* pipe = ::popen(("/usr/bin/python3 " + scriptPath + " " + path + ".key").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // Room for 64 hex digits, the line end and the closing zero.
    char line[80] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    std::string expected;
    static const char* digits = "0123456789abcdef";
    for (std::uint8_t byte : first) {
        // High half first: byte 0xa3 gives 'a' from 10 and then '3'.
        expected += digits[byte >> 4];
        expected += digits[byte & 15];
    }
    // Cuts off the line end that fgets keeps.
    EXPECT_EQ(std::string(line).substr(0, 64), expected);

    // This vault was never created, so there is no key to derive from; the output must stay empty
    // and the message say why.
    SecureVault missing(folder.file("none.vault"), vaultTestLogger());
    std::vector<std::uint8_t> none;
    EXPECT_FALSE(missing.deriveKey("label one", 32, none));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(missing.message().empty());
}
