// GetSettingsTemplateList against a python3-grpcio client: the working folder's "settings/"
// before the program's, only regular ".xml" files, names without a folder part.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CallsServer.h"

namespace {

using Lines = std::vector<std::string>;

/// Runs the test in the server's base folder as its working folder, restored at the end.
class SettingsTemplateCallTest : public CallsServer {
protected:
    void SetUp() override {
        CallsServer::SetUp();
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(base_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        CallsServer::TearDown();
    }
    std::filesystem::path previous_;
};

TEST_F(SettingsTemplateCallTest, ProgramFolderUnlessTheWorkingFolderHasTemplates) {
    // No "settings/" here: the program folder's product templates.
    const Lines program = run({"open_until o owner", "call GetSettingsTemplateList owner {}"});
    ASSERT_EQ(program.size(), 2u);
    for (const char* name : {"\"general_tracking_settings.xml\"", "\"person_tracking_settings.xml\"",
                             "\"vehicle_tracking_settings.xml\""}) {
        EXPECT_NE(program[1].find(name), std::string::npos) << program[1];
    }
    const std::filesystem::path own = base_ / "settings";
    std::filesystem::create_directories(own / "nested.xml");
    std::ofstream(own / "mine.xml") << "<Settings/>";
    std::ofstream(own / "notes.txt") << "x";
    std::ofstream(own / "old.xml.bak") << "x";
    std::ofstream(own / "UPPER.XML") << "x";
    std::ofstream(own / "nested.xml" / "inner.xml") << "x";
    EXPECT_EQ(
        run({"call GetSettingsTemplateList owner {}", "open_until o owner", "call GetSettingsTemplateList owner {}"}),
        (Lines{"16|Client owner doesn't have enough permission for GetSettingsTemplate|", "o granted",
               "0||{\"settingsTemplate\":[\"mine.xml\"]}"}));
}

}  // namespace
