// The Settings call's document handling against a fixed template and store: gets in XML and
// JSON with their decoration, the failures and their prefixes as a table, and sets with the
// store's backup and the rebuild's outcome.

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <logging_manager/testing/LogCapture.h>
#include <settings_manager/SettingsManager.h>

#include "TemplateFile.h"
#include "config/SettingsDocument.h"

namespace {

using namespace varnello::pellin::grpc_server::config;
using varnello::SettingsManager;

// Checks how a settings request's text becomes an answer, with no server or pipeline involved. The
// fixture writes this template to a file and FakeAccess names that file in its store, so a request
// is checked against the template's bounds and options while the values come from the store. Each
// request goes through handle(), and the tests then compare the answer with what the fake's store
// and saved pairs hold. The fake's failure switches steer a set into a failed save or a failed
// rebuild.
const char DOCUMENT_TEMPLATE[] = "<Settings><Cluster><cellSize><min>0.1</min><max>5</max><type>double</type>"
                                 "</cellSize><mode><option>fast</option><option>slow</option></mode></Cluster>"
                                 "<Tracker><gate><min>1</min><max>9</max><type>int</type></gate>"
                                 "<absent><type>int</type></absent></Tracker></Settings>";

/// A store and a settings file of the test's own; save and rebuild as the test sets them.
class FakeAccess : public SettingsAccess {
public:
    // Tracker.absent is in the template but gets no value here, which the test of a missing leaf
    // needs. The file has to exist because a set is refused when it is read-only.
    explicit FakeAccess(const std::string& templateFile) {
        store.set<std::string>("CustomerAlgoSettings", templateFile);
        store.set<std::string>("Cluster.cellSize", "0.5");
        store.set<std::string>("Cluster.mode", "fast");
        store.set<std::string>("Tracker.gate", "3");
        std::ofstream(file) << "<Settings/>";
    }
    ~FakeAccess() override { std::filesystem::remove(file); }
    // Runs the work at once on the caller's thread and takes no lock; the count stands in for the
    // times the store was held.
    void withStore(const std::function<void(SettingsManager&)>& work) override {
        ++holds;
        work(store);
    }
    std::string currentSettingsFile() override { return file; }
    // Writes the store before it throws, so a failed save leaves the new values behind and only a
    // restore by the caller can bring the old ones back. The saved pairs change on success alone.
    void save(const Pairs& pairs) override {
        for (const auto& [key, value] : pairs) {
            store.set<std::string>(key, value);
        }
        if (!saveFailure.empty()) {
            throw std::runtime_error(saveFailure);
        }
        saved = pairs;
    }
    bool rebuild() override { return rebuildResult; }
    std::string lastError() override { return "rebuild failed"; }

    SettingsManager store;
    // The process id keeps test processes that run side by side from sharing one file.
    std::string file =
        (std::filesystem::temp_directory_path() / ("settings_document_" + std::to_string(::getpid()) + ".xml"))
            .string();
    // Empty lets save() succeed; any other text is thrown as its error.
    std::string saveFailure;
    bool rebuildResult = true;
    Pairs saved;
    int holds = 0;
};

class SettingsDocumentTest : public ::testing::Test {
protected:
    // A new SettingsDocument for each request, so whatever lasts from one request to the next is
    // in access_.
    SettingsAnswer handle(std::int64_t command, std::int64_t format, const std::string& text) {
        SettingsDocument document(access_);
        return document.handle(command, format, text);
    }
    // Gives "-" when there is no stream, which keeps that case apart from an empty stream.
    static std::string text(const SettingsAnswer& answer) {
        return answer.stream ? std::string(answer.stream->begin(), answer.stream->end()) : std::string("-");
    }

    // Must stay declared before access_, whose initializer takes its path; members are built in
    // declaration order.
    TemplateFile template_{"settings_document", DOCUMENT_TEMPLATE};
    FakeAccess access_{template_.path()};
};

TEST_F(SettingsDocumentTest, GetAnswersTheSectionDecoratedInTheRequestsFormat) {
    // An empty section element asks for everything below it: Cluster alone brings back both
    // cellSize and mode.
    const SettingsAnswer xml = handle(SettingsDocument::GET, SettingsDocument::XML, "<Settings><Cluster/></Settings>");
    ASSERT_EQ(xml.status, 0) << xml.text;
    EXPECT_TRUE(xml.echo);
    EXPECT_EQ(xml.command, SettingsDocument::GET);
    EXPECT_EQ(xml.format, SettingsDocument::XML);
    EXPECT_FALSE(xml.result);
    const std::string written = text(xml);
    EXPECT_NE(written.find("encoding=\"utf-8\""), std::string::npos) << written;
    EXPECT_NE(written.find("<cellSize>\n            <value>0.5</value>\n            <min>0.1</min>"), std::string::npos)
        << written;
    // Options as repeated leaves, the templates' form: an empty element name is no XML.
    EXPECT_NE(written.find("<value>fast</value>\n            <option>fast</option>\n            <option>slow</option>"),
              std::string::npos)
        << written;
    // gate belongs to Tracker, which the request did not name.
    EXPECT_EQ(written.find("gate"), std::string::npos) << written;

    const SettingsAnswer json =
        handle(SettingsDocument::GET, SettingsDocument::JSON, R"({"Settings":{"Tracker":{"gate":""}}})");
    ASSERT_EQ(json.status, 0) << json.text;
    EXPECT_EQ(json.format, SettingsDocument::JSON);
    EXPECT_EQ(text(json),
              R"({"Settings":{"Tracker":{"gate":{"value":"3","min":"1","max":"9","type":"int","text":""}}}})"
              "\n");
}

TEST_F(SettingsDocumentTest, GetLeavesOutALeafTheStoreLacksWithAWarning) {
    // The capture is shared by the whole process, so warnings from earlier tests would spoil the
    // count of exactly one below.
    LogCapture::instance().clear();
    const SettingsAnswer answer =
        handle(SettingsDocument::GET, SettingsDocument::JSON, R"({"Settings":{"Tracker":""}})");
    ASSERT_EQ(answer.status, 0) << answer.text;
    EXPECT_EQ(text(answer).find("absent"), std::string::npos) << text(answer);
    EXPECT_NE(text(answer).find("gate"), std::string::npos) << text(answer);
    EXPECT_EQ(LogCapture::instance().messagesOf("warn", "GrpcServer.SettingsCall").size(), 1u);
}

TEST_F(SettingsDocumentTest, FailuresCarryTheirPrefix) {
    struct Case {
        const char* name;
        std::int64_t command;
        std::int64_t format;
        const char* document;
        const char* text;  // the start of the answer's text
    };
    // The numbers are those of the request: command 1 sets and 2 gets, format 1 is XML and 2 is
    // JSON. Where the command or format is the fault, the document itself is acceptable, so
    // nothing else can cause the refusal.
    const Case cases[] = {
        {"format 0", 1, 0, "<Settings/>", "Invalid Message Schema. Unsupported Settings stream format"},
        {"command 0", 0, 1, "<Settings><Tracker><gate>4</gate></Tracker></Settings>",
         "Invalid Message Schema. Unsupported Settings Command"},
        {"set without the root", 1, 1, "<Other><gate>4</gate></Other>", "Invalid Message Schema. "},
        {"value out of bounds", 1, 1, "<Settings><Tracker><gate>40</gate></Tracker></Settings>",
         "Invalid Message Schema. "},
        {"option not offered", 1, 2, R"({"Settings":{"Cluster":{"mode":"medium"}}})", "Invalid Message Schema. "},
        {"unknown path", 1, 1, "<Settings><Nowhere><x>1</x></Nowhere></Settings>", "Invalid Message Schema. "},
        {"closing tag not matching", 2, 1, "<Settings><Cluster></Tracker></Settings>",
         "XML Parsing or Validation Failed. "},
        {"closing brace without an opening one", 2, 2, "}", "JSON Parsing or Validation Failed. "},
    };
    for (const Case& c : cases) {
        const SettingsAnswer answer = handle(c.command, c.format, c.document);
        EXPECT_EQ(answer.status, 10) << c.name;
        // rfind with position 0 can match only at the start, so this tests for a prefix and allows
        // details after it.
        EXPECT_EQ(answer.text.rfind(c.text, 0), 0u) << c.name << ": " << answer.text;
        EXPECT_FALSE(answer.stream) << c.name;
    }
    EXPECT_TRUE(access_.saved.empty());
    EXPECT_EQ(access_.store.get<std::string>("Tracker.gate"), "3");
    // The parameter is named without the Settings root, and 40 is shown against the template's
    // bounds of 1 and 9.
    EXPECT_EQ(handle(1, 1, "<Settings><Tracker><gate>40</gate></Tracker></Settings>").text,
              "Invalid Message Schema. Invalid parameter: Tracker.gate Value: 40 Range(min/max): 1/9");
    // A code without a prefix of its own falls back to the unknown error text.
    EXPECT_EQ(settingsErrorPrefix(7), "Unknown Error Occured. ");
}

TEST_F(SettingsDocumentTest, AnIncompleteOrEmptyDocumentIsAFailureThatChangesNothing) {
    struct Case {
        const char* document;
        std::int64_t format;
        const char* text;
    };
    const Case cases[] = {
        {"", SettingsDocument::XML, "XML Parsing or Validation Failed. Empty settings document"},
        {"", SettingsDocument::JSON, "JSON Parsing or Validation Failed. Empty settings document"},
        {"<Settings><Tracker><gate>4</gate>", SettingsDocument::XML,
         "XML Parsing or Validation Failed. Incomplete settings document"},
        {R"({"Settings":{"Tracker":{"gate":"4"})", SettingsDocument::JSON,
         "JSON Parsing or Validation Failed. Incomplete settings document"},
    };
    // Both commands must refuse alike. The cut documents already hold a complete and valid gate of
    // 4, so a set that applied values before reaching the end would show up as 4 in place of 3 in
    // the store.
    for (const std::int64_t command : {SettingsDocument::SET, SettingsDocument::GET}) {
        for (const Case& c : cases) {
            const SettingsAnswer answer = handle(command, c.format, c.document);
            EXPECT_EQ(answer.status, 10) << c.document;
            EXPECT_EQ(answer.text, c.text) << c.document;
            EXPECT_FALSE(answer.echo || answer.stream || answer.result) << c.document;
        }
    }
    EXPECT_TRUE(access_.saved.empty());
    EXPECT_EQ(access_.store.get<std::string>("Tracker.gate"), "3");
}

TEST_F(SettingsDocumentTest, OnlyTheFirstDocumentOfARequestIsTaken) {
    // A second document (here a broken one) neither fails the first one's answer nor runs again.
    const SettingsAnswer get =
        handle(SettingsDocument::GET, SettingsDocument::XML, "<Settings><Cluster/></Settings><A/></SetSettings>");
    EXPECT_EQ(get.status, 0) << get.text;
    EXPECT_TRUE(get.stream);
    // Both documents are valid sets, so the store tells which ran: 4 is the first, 5 would be the
    // second.
    const SettingsAnswer set = handle(SettingsDocument::SET, SettingsDocument::JSON,
                                      R"({"Settings":{"Tracker":{"gate":"4"}}}{"Settings":{"Tracker":{"gate":"5"}}})");
    EXPECT_EQ(set.status, 0) << set.text;
    EXPECT_EQ(access_.store.get<std::string>("Tracker.gate"), "4");
}

TEST_F(SettingsDocumentTest, AGetWithoutTheRootIsAnsweredWithWhatItNames) {
    // A get may leave out the Settings root, whereas the table of failures has a set without it
    // refused.
    const SettingsAnswer answer = handle(SettingsDocument::GET, SettingsDocument::JSON, R"({"Tracker":{"gate":""}})");
    EXPECT_EQ(answer.status, 0) << answer.text;
    EXPECT_TRUE(answer.echo);
}

TEST_F(SettingsDocumentTest, SetWritesRebuildsAndRestoresOnAFailedSave) {
    const char* document = "<Settings><Tracker><gate>7</gate></Tracker></Settings>";
    SettingsAnswer answer = handle(SettingsDocument::SET, SettingsDocument::XML, document);
    ASSERT_EQ(answer.status, 0) << answer.text;
    EXPECT_EQ(answer.result, true);
    EXPECT_FALSE(answer.echo);
    EXPECT_EQ(access_.saved, (SettingsAccess::Pairs{{"Tracker.gate", "7"}}));
    EXPECT_GE(access_.holds, 2);  // the template's name and the save, each under the manager's mutex

    // The fake stores 8 and then throws, so finding 7 afterwards proves that the backup was
    // written back.
    access_.saveFailure = "disk full";
    answer =
        handle(SettingsDocument::SET, SettingsDocument::XML, "<Settings><Tracker><gate>8</gate></Tracker></Settings>");
    EXPECT_EQ(answer.text, "Request Handling Failed. disk full");
    EXPECT_EQ(access_.store.get<std::string>("Tracker.gate"), "7");  // the backup put back

    access_.saveFailure.clear();
    // Now the save succeeds and only the rebuild fails; the answer carries lastError(), and 9
    // stays because a failed rebuild does not undo the save.
    access_.rebuildResult = false;
    answer =
        handle(SettingsDocument::SET, SettingsDocument::XML, "<Settings><Tracker><gate>9</gate></Tracker></Settings>");
    EXPECT_EQ(answer.text, "Request Handling Failed. rebuild failed");
    EXPECT_EQ(access_.store.get<std::string>("Tracker.gate"), "9");  // the settings stay written

    // The rebuild is still set to fail, yet the permission error is the one answered: the file is
    // checked before anything is written, and the store keeps 9.
    std::filesystem::permissions(access_.file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    answer =
        handle(SettingsDocument::SET, SettingsDocument::XML, "<Settings><Tracker><gate>2</gate></Tracker></Settings>");
    EXPECT_EQ(answer.text, "Request Handling Failed. Settings file permission error.");
    EXPECT_EQ(access_.store.get<std::string>("Tracker.gate"), "9");
}

TEST_F(SettingsDocumentTest, AStoreWithoutTheTemplatesNameIsASchemaFailure) {
    // Without this entry the template cannot be found, so even a get of values that the store does
    // hold fails.
    access_.store.deletePath("CustomerAlgoSettings");
    const SettingsAnswer answer =
        handle(SettingsDocument::GET, SettingsDocument::XML, "<Settings><Cluster/></Settings>");
    EXPECT_EQ(answer.status, 10);
    EXPECT_EQ(answer.text.rfind("Invalid Message Schema. ", 0), 0u) << answer.text;
}

}  // namespace
