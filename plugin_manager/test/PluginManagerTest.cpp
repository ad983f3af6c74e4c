/*
 * Exercises the plug-in manager with real plug-in libraries, copied for each fixture test into a
 * fresh temporary folder. The tests steer it through load, getPlugin, getAllPlugins and release,
 * then judge the outcome in three ways: the variant a plug-in reports, whether the dynamic loader
 * still has the file loaded, and how often a warning text was logged. Directory order is
 * unspecified, so expectations hold whichever file a walk meets first.
 */
#include <plugin_manager/PluginManager.h>

#include "plugins/TestPlugin.h"
#include "testing/TreePath.h"

#include <logging_manager/testing/LogCapture.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <vector>

namespace fs = std::filesystem;
using varnello::PluginHolder;
using varnello::PluginManager;

namespace {

const std::string SYMBOL = "PLUGIN_";
// The manager puts "lib" before this and ".so" after it. In libvarnello_test_driver_alpha.so the
// first ".*" takes "varnello_" and the last takes "_alpha".
const std::string PATTERN = ".*test_driver.*";

// A plug-in manager of the test's own, with the protected operations opened up.
class TestPluginManager : public PluginManager {
public:
    using PluginManager::deployDirectoryOf;
    using PluginManager::initialize;
    using PluginManager::instantiate;
};

// Whether the library at that path is loaded in this process at the moment.
bool isLoaded(const fs::path& path) {
    // RTLD_NOLOAD yields a handle only if the library is already loaded, but that handle counts as
    // a reference. Without the dlclose below, the check itself would keep the library loaded and
    // spoil later checks.
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

// An empty holder, or an object that is no TestPlugin, gives an empty text, so a failed load shows
// up as a failed comparison and not as a null access.
std::string variantOf(const PluginHolder& holder) {
    auto* plugin = dynamic_cast<TestPlugin*>(holder.plugin().get());
    return plugin ? plugin->variant() : "";
}

// A fresh folder of plug-in files for one test, removed afterwards.
class PluginManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "plugin_manager_test_XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs the string's writable
        // buffer, and the real folder name is in pattern only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // The capture is one shared instance, so messages of earlier tests would otherwise be
        // counted here.
        LogCapture::instance().clear();
    }

    void TearDown() override {
        // Drops the registry first, so the plug-in libraries are unloaded before their files are
        // deleted.
        manager.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Copies a built test plug-in into the folder under a name of the test's choice, writable by
    // its owner only.
    fs::path deploy(const char* built, const fs::path& relative,
                    fs::perms perms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec) {
        const fs::path target = root / relative;
        fs::create_directories(target.parent_path());
        fs::copy_file(varnello::test_support::treePath(built), target, fs::copy_options::overwrite_existing);
        // Set explicitly, since the copy takes over the permissions of the built file, which may
        // differ between build trees. The default amounts to mode 0755, which passes the manager's
        // write check.
        fs::permissions(target, perms);
        return target;
    }

    fs::path emptyFile(const fs::path& relative) {
        const fs::path target = root / relative;
        fs::create_directories(target.parent_path());
        // A single byte is no valid library, so a file that matches the pattern betrays itself
        // through a load warning, and one that does not match leaves no trace.
        std::ofstream(target.string()).put('x');
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        return target;
    }

    PluginHolder load(const std::string& name, const std::string& group = "TEST") {
        return manager->initialize(root.string(), PATTERN, group, name, SYMBOL);
    }

    static std::size_t logged(const std::string& text) { return LogCapture::instance().count(text); }

    fs::path root;
    std::unique_ptr<TestPluginManager> manager = std::make_unique<TestPluginManager>();
};

}  // namespace

TEST_F(PluginManagerTest, OnlyWholeFileNamesBetweenPrefixAndSuffixMatch) {
    // The false cases each break one rule: the suffix is case-sensitive, nothing may follow it,
    // its dot is literal ("libtest_driverso"), the prefix is required, and a matching folder name
    // does not help a file such as liba.so.
    const std::map<std::string, bool> files = {
        {"libvarnello_test_driver_vapix.so", true},
        {"libx_test_driver_y.so", true},
        {"sub/dir/libdeep_test_driver.so", true},
        {"libvarnello_test_driver_vapix.SO", false},
        {"libvarnello_test_driver_vapix.so.bak", false},
        {"libvarnello_test_driver_vapix.so.1", false},
        {"libtest_driverso", false},
        {"varnello_test_driver_vapix.so", false},
        {"test_driver/liba.so", false},
        {"libvarnello_test_driver.dll", false},
    };
    for (const auto& file : files) {
        emptyFile(file.first);
    }
    EXPECT_FALSE(load("alpha").plugin());
    for (const auto& [file, matches] : files) {
        // Ending the text with " due to " right after the path keeps the entry for a ".so" file
        // apart from one for the same name with ".bak" or ".1" added.
        EXPECT_EQ(logged(" cannot instantiate plugin at " + (root / file).string() + " due to "), matches ? 1u : 0u)
            << file;
    }
}

TEST_F(PluginManagerTest, NamedPluginIsLoadedRegisteredAndKeptLoaded) {
    const fs::path alpha = deploy(PLUGIN_FILE_ALPHA, "libvarnello_test_driver_alpha.so");
    const fs::path beta = deploy(PLUGIN_FILE_BETA, "drivers/libvarnello_test_driver_beta.so");

    TestPlugin* plugin = manager->getPlugin<TestPlugin>(root.string(), PATTERN, "TEST", "beta", SYMBOL);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->variant(), "beta-1");
    EXPECT_EQ(plugin->group(), "TEST");
    EXPECT_EQ(plugin->name(), "beta");
    // The returned holder is gone; the registry keeps the library loaded.
    EXPECT_TRUE(isLoaded(beta));

    // A second request needs no walk: the folder's contents no longer matter.
    fs::remove_all(root / "drivers");
    EXPECT_EQ(manager->getPlugin<TestPlugin>(root.string(), PATTERN, "TEST", "beta", SYMBOL), plugin);
    // The missing directory proves that the registry answers: a walk would fail on it and log the
    // warning counted next.
    EXPECT_EQ(manager->getPlugin<TestPlugin>("/does/not/exist", PATTERN, "TEST", "beta", SYMBOL), plugin);
    EXPECT_EQ(logged(" cannot instantiate plugins at "), 0u);

    // Texts are compared exactly.
    EXPECT_FALSE(load("Alpha").plugin());
    // Neither request matches, as "Alpha" differs from the name and "test" from the group, so both
    // walk the folder to its end and return an empty holder.
    EXPECT_FALSE(load("alpha", "test").plugin());
    EXPECT_EQ(variantOf(load("alpha")), "alpha-1");
    EXPECT_TRUE(isLoaded(alpha));
}

TEST_F(PluginManagerTest, CandidatesOfOtherGroupsOrWithoutTheSymbolAreSkipped) {
    const fs::path foreign = deploy(PLUGIN_FILE_FOREIGN, "libvarnello_test_driver_foreign.so");
    const fs::path noSymbol = deploy(PLUGIN_FILE_NOSYMBOL, "libvarnello_test_driver_nosymbol.so");
    deploy(PLUGIN_FILE_ALPHA, "libvarnello_test_driver_alpha.so");

    EXPECT_EQ(variantOf(load("alpha")), "alpha-1");
    // The foreign library may have been loaded during the walk, but its holder was dropped when
    // its group did not match.
    EXPECT_FALSE(isLoaded(foreign));
    EXPECT_FALSE(isLoaded(noSymbol));
    // The walk stops at alpha, so this file was met either before it, giving one warning, or not
    // at all.
    EXPECT_LE(logged("dll " + noSymbol.string() + " has no PLUGIN_"), 1u);

    // A library without the symbol gives a holder without a plug-in object.
    EXPECT_FALSE(manager->instantiate(noSymbol.string(), SYMBOL).plugin());
    EXPECT_GE(logged("dll " + noSymbol.string() + " has no PLUGIN_"), 1u);
    // The other group's object is found under its own group.
    EXPECT_EQ(variantOf(load("alpha", "OTHER")), "foreign-1");
}

TEST_F(PluginManagerTest, SamePluginInTwoLibrariesKeepsOnlyTheFirstMet) {
    const fs::path first = deploy(PLUGIN_FILE_ALPHA, "libvarnello_test_driver_a1.so");
    const fs::path second = deploy(PLUGIN_FILE_ALPHA_TWIN, "libvarnello_test_driver_a2.so");
    const std::string variant = variantOf(load("alpha"));
    ASSERT_TRUE(variant == "alpha-1" || variant == "alpha-2") << variant;
    // Exactly one of the two may remain loaded. Which one depends on the directory order, so the
    // next check ties it to the variant that was returned.
    EXPECT_NE(isLoaded(first), isLoaded(second));
    EXPECT_EQ(isLoaded(first), variant == "alpha-1");
}

TEST_F(PluginManagerTest, UnnamedWalkRecordsTheGroupForLaterLoads) {
    const fs::path alpha = deploy(PLUGIN_FILE_ALPHA, "libvarnello_test_driver_alpha.so");
    const fs::path beta = deploy(PLUGIN_FILE_BETA, "libvarnello_test_driver_beta.so");
    deploy(PLUGIN_FILE_FOREIGN, "libvarnello_test_driver_foreign.so");

    EXPECT_FALSE(load("").plugin());
    // The unnamed walk had to load each library to read its name, but kept just the paths, so both
    // are unloaded again.
    EXPECT_FALSE(isLoaded(alpha));
    EXPECT_FALSE(isLoaded(beta));

    // A named request loads from the recorded path without a walk.
    EXPECT_EQ(variantOf(manager->initialize("/does/not/exist", PATTERN, "TEST", "beta", SYMBOL)), "beta-1");
    EXPECT_EQ(logged(" cannot instantiate plugins at "), 0u);

    const auto all = manager->getAllPlugins("TEST", SYMBOL);
    // The foreign plug-in is not counted, because the walk recorded members of "TEST" only.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(variantOf(all.at("alpha")), "alpha-1");
    EXPECT_EQ(variantOf(all.at("beta")), "beta-1");
    EXPECT_TRUE(manager->getAllPlugins("NONE", SYMBOL).empty());
}

TEST_F(PluginManagerTest, ReleaseUnloadsOnePluginOrForgetsTheGroup) {
    const fs::path alpha = deploy(PLUGIN_FILE_ALPHA, "libvarnello_test_driver_alpha.so");
    // The returned holder is a temporary and gone after this line, which leaves the registry as
    // the sole owner. Otherwise the release below could not unload the library.
    ASSERT_TRUE(load("alpha").plugin());
    ASSERT_TRUE(isLoaded(alpha));

    manager->release("TEST", "alpha");
    EXPECT_FALSE(isLoaded(alpha));
    // The path stays: the next request loads again without a walk.
    EXPECT_EQ(variantOf(manager->initialize("/does/not/exist", PATTERN, "TEST", "alpha", SYMBOL)), "alpha-1");

    manager->release("TEST", "");
    EXPECT_FALSE(isLoaded(alpha));
    EXPECT_TRUE(manager->getAllPlugins("TEST", SYMBOL).empty());
    // Forgotten: the next request walks again.
    EXPECT_FALSE(manager->initialize("/does/not/exist", PATTERN, "TEST", "alpha", SYMBOL).plugin());
    EXPECT_EQ(logged(" cannot instantiate plugins at /does/not/exist due to "), 1u);
    // The failed walk left an entry without a path, so this request walks again, now in the right
    // folder.
    EXPECT_EQ(variantOf(load("alpha")), "alpha-1");
}

TEST_F(PluginManagerTest, WalkFailuresGiveOneWarningAndAnEmptyHolder) {
    deploy(PLUGIN_FILE_ALPHA, "libvarnello_test_driver_alpha.so");
    struct Case {
        std::string directory;
        std::string pattern;
    };
    // The first case fails when the directory is opened, the second when the regular expression is
    // compiled, before any directory is read.
    const Case cases[] = {
        {(root / "missing").string(), PATTERN},
        {root.string(), "(unclosed"},
    };
    for (const auto& c : cases) {
        LogCapture::instance().clear();
        EXPECT_FALSE(manager->initialize(c.directory, c.pattern, "TEST", "alpha", SYMBOL).plugin()) << c.pattern;
        EXPECT_EQ(logged(" cannot instantiate plugins at " + c.directory + " due to "), 1u) << c.pattern;
        // The shorter text also covers the per-file warnings of instantiate, so this shows that
        // the walk's warning is the only one.
        EXPECT_EQ(logged("cannot instantiate"), 1u) << c.pattern;
    }
    // A plug-in whose name cannot be read ends the walk the same way.
    fs::remove(root / "libvarnello_test_driver_alpha.so");
    deploy(PLUGIN_FILE_BROKEN, "libvarnello_test_driver_broken.so");
    LogCapture::instance().clear();
    EXPECT_FALSE(load("alpha").plugin());
    EXPECT_EQ(logged(" cannot instantiate plugins at " + root.string() + " due to name is broken"), 1u);
}

TEST_F(PluginManagerTest, LibraryWritableByOthersThanItsOwnerIsRefused) {
    // The two files have modes 0774 and 0707, so one trips the group write bit and the other the
    // write bit for others.
    const fs::path open = deploy(PLUGIN_FILE_ALPHA, "libvarnello_test_driver_group.so",
                                 fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
    const fs::path world =
        deploy(PLUGIN_FILE_ALPHA, "libvarnello_test_driver_world.so", fs::perms::owner_all | fs::perms::others_all);
    EXPECT_FALSE(load("alpha").plugin());
    for (const auto& path : {open, world}) {
        // Counted before the next load, whose walk may meet the refused files again and add
        // further warnings.
        EXPECT_EQ(logged(" cannot instantiate plugin at " + path.string() +
                         " due to the file may be written by others than its owner"),
                  1u);
        EXPECT_FALSE(isLoaded(path));
    }
    const fs::path guarded = deploy(PLUGIN_FILE_ALPHA, "libvarnello_test_driver_guarded.so");
    // Refused files do not end the walk: the properly protected copy in the same folder is still
    // found.
    EXPECT_EQ(variantOf(load("alpha")), "alpha-1");
    EXPECT_TRUE(isLoaded(guarded));
}

TEST_F(PluginManagerTest, InstantiateTakesRelativePathsFromTheCurrentDirectory) {
    const fs::path alpha = deploy(PLUGIN_FILE_ALPHA, "libvarnello_test_driver_alpha.so");
    const std::string relative = fs::relative(alpha, fs::current_path()).string();
    EXPECT_EQ(variantOf(manager->instantiate(relative, SYMBOL)), "alpha-1");
    EXPECT_FALSE(manager->instantiate("", SYMBOL).plugin());
    // The two spaces are intended, since the empty path stands between "at " and " due to ".
    EXPECT_EQ(logged(" cannot instantiate plugin at  due to "), 1u);
}

TEST_F(PluginManagerTest, ConcurrentRequestsShareOneRegisteredPlugin) {
    deploy(PLUGIN_FILE_ALPHA, "libvarnello_test_driver_alpha.so");
    deploy(PLUGIN_FILE_BETA, "libvarnello_test_driver_beta.so");
    std::vector<std::future<TestPlugin*>> requests;
    for (int i = 0; i < 16; ++i) {
        // The async policy runs each request on its own thread; odd values of i ask for alpha and
        // even ones for beta, eight times each. The manager's mutex makes the first request for a
        // name load it and lets the later ones find it registered.
        requests.push_back(std::async(std::launch::async, [this, i] {
            return manager->getPlugin<TestPlugin>(root.string(), PATTERN, "TEST", i % 2 ? "alpha" : "beta", SYMBOL);
        }));
    }
    std::set<TestPlugin*> plugins;
    for (auto& request : requests) {
        plugins.insert(request.get());
    }
    // Two distinct pointers for sixteen requests mean one shared object per name. The null check
    // below rules out that one of the two is merely a failed request.
    EXPECT_EQ(plugins.size(), 2u);
    EXPECT_EQ(plugins.count(nullptr), 0u);
}

TEST(PluginManagerDeployTest, DeployFolderIsTheManagersLibraryFolderOrItsLibParent) {
    EXPECT_EQ(fs::path(PluginManager::deployedLibDir()), varnello::test_support::treePath(PLUGIN_MANAGER_LIBRARY_DIR));
    EXPECT_EQ(&PluginManager::instance(), &PluginManager::instance());
    // The files need not exist, as the function works on the path text alone. In the first case
    // the folder is /app/lib/bin and its parent is named "lib", so the parent is returned;
    // "library" does not count as "lib", and a file in the root folder gives "/".
    const std::pair<std::string, std::string> cases[] = {
        {"/app/lib/bin/libvarnello_plugin_manager.so", "/app/lib"},
        {"/app/bin/libvarnello_plugin_manager.so", "/app/bin"},
        {"/app/lib/libvarnello_plugin_manager.so", "/app/lib"},
        {"/app/library/bin/libvarnello_plugin_manager.so", "/app/library/bin"},
        {"/libvarnello_plugin_manager.so", "/"},
    };
    for (const auto& [file, expected] : cases) {
        EXPECT_EQ(TestPluginManager::deployDirectoryOf(file), expected) << file;
    }
}
