/*
 * Runs the zoom client against a scripted peer that reads one request line and answers with
 * prepared bytes. Good replies are built with the records' own save methods, so they have the form
 * the client loads. Together the tests fix three outcomes: true for a "Success" status, false with
 * logged warnings for another status or a transport failure, and an exception for a reply that
 * cannot be parsed or loaded. They also fix that a query replaces both stored records or neither,
 * and that a set changes none.
 */
#include <zoom/Client.h>

#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>
#include <logging_manager/testing/LogCapture.h>

#include "SensorPeer.h"
#include "TlsPeer.h"

namespace pt = boost::property_tree;
using varnello::zoom::Client;
using varnello::zoom::SensorInfo;
using varnello::zoom::ZoomData;
using varnello::zoom::ZoomResponse;

namespace {

// The peer's script is made of text actions, so the bytes to send are spelled in hex, and what it
// received is compared in the same form.
std::string hexText(const std::string& bytes) { return ::hexOf(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); }

std::string json(const pt::ptree& tree) {
    std::ostringstream out;
    // The false turns off pretty printing: the document takes one line and ends in a line feed.
    pt::write_json(out, tree, false);
    return out.str();
}

// A null pointer leaves that section out, which is how the tests build replies that lack a record.
std::string reply(const ZoomResponse& response, const SensorInfo* info = nullptr, const ZoomData* data = nullptr) {
    pt::ptree tree;
    response.save(tree);
    if (info != nullptr) {
        info->save(tree);
    }
    if (data != nullptr) {
        data->save(tree);
    }
    return json(tree);
}

ZoomResponse responseOf(const std::string& status, std::vector<std::string> messages) {
    ZoomResponse response;
    response.status = status;
    response.messages = std::move(messages);
    return response;
}

// A zoom server stand-in: reads the request line, answers with these bytes, then ends as told.
SensorPeer answering(const std::string& bytes, const std::string& end = "close") {
    return SensorPeer({"readline", "send:" + hexText(bytes), end});
}

}  // namespace

TEST(ZoomClientTest, AQueryIsTheCompactDocumentAndItsSuccessReplacesBothRecords) {
    // Nothing is asked of port 1; this client just shows the values that stand before any query.
    Client client("127.0.0.1", 1);
    EXPECT_EQ(client.sensorInfo().fieldOfView, 50.0F);
    EXPECT_EQ(client.data(), ZoomData());
    SensorInfo info;
    info.fieldOfView = 26.5F;
    ZoomData data;
    data.enabled = true;
    data.areaOfInterest = {-0.25F, 0.5F};
    data.frameRate = 20;
    SensorPeer peer = answering(reply(ZoomResponse(), &info, &data));
    client = Client("127.0.0.1", std::stoi(peer.port()));
    ASSERT_TRUE(client.query());
    EXPECT_EQ(client.sensorInfo().fieldOfView, 26.5F);
    EXPECT_EQ(client.data(), data);
    const std::string request = "{\"Zoom\":{\"Command\":\"Query\"}}\n";
    // The document has 28 characters and the line feed that ends the request makes 29.
    EXPECT_EQ(request.size(), 29U);
    EXPECT_EQ(peer.finish(), hexText(request));
}

TEST(ZoomClientTest, ASetSendsTheDataAndNeverTouchesTheRecords) {
    ZoomData data;
    data.coarseStep = 7;
    // The reply holds a response and no records; a set needs no more than that to succeed.
    SensorPeer peer = answering(reply(ZoomResponse()));
    Client client("127.0.0.1", std::stoi(peer.port()));
    EXPECT_TRUE(client.set(data));
    EXPECT_EQ(client.data(), ZoomData());
    // Numbers and booleans appear in quotes because a property tree keeps its values as text and
    // the JSON writer emits them as strings.
    EXPECT_EQ(peer.finish(),
              hexText("{\"Zoom\":{\"Command\":\"Set\",\"Data\":{\"Enabled\":\"false\",\"AreaOfInterest\":"
                      "{\"min\":\"0\",\"max\":\"0\"},\"CoarseStep\":\"7\",\"FineStep\":\"1\","
                      "\"FrameRate\":\"10\"}}}\n"));
}

TEST(ZoomClientTest, AnyOtherStatusFailsWithOneWarningPerMessage) {
    struct Case {
        const char* name;
        ZoomResponse response;
        std::vector<std::string> warnings;
    };
    // The status is compared exactly, so "success" counts as a failure and its message is logged
    // as a warning. Without messages the query still fails, but silently.
    const std::vector<Case> cases = {
        {"failure with two messages", responseOf("Failure", {"first", "second"}), {"first", "second"}},
        {"success in lower case", responseOf("success", {"almost"}), {"almost"}},
        {"error without messages", responseOf("Error", {}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        SensorInfo info;
        // A value unlike the default of 50 travels in the refused reply, so storing it by mistake
        // would show below.
        info.fieldOfView = 1.0F;
        SensorPeer peer = answering(reply(c.response, &info, nullptr));
        Client client("127.0.0.1", std::stoi(peer.port()));
        EXPECT_FALSE(client.query());
        EXPECT_EQ(client.sensorInfo().fieldOfView, 50.0F);
        std::vector<std::string> warnings;
        for (const std::string& line : capture.messages()) {
            if (line.rfind("[warn] ", 0) == 0) {
                // Seven is the length of the "[warn] " prefix.
                warnings.push_back(line.substr(7));
            }
        }
        std::vector<std::string> expected;
        for (const std::string& warning : c.warnings) {
            expected.push_back("Log: " + warning);
        }
        EXPECT_EQ(warnings, expected);  // in the order of the reply
    }
}

TEST(ZoomClientTest, TransportFailuresReturnFalseWithTheirWarnings) {
    struct Case {
        const char* name;
        std::vector<std::string> peerActions;  // empty: a port nobody listens on
        std::vector<std::string> lines;
    };
    const std::string good = reply(ZoomResponse());
    // A whole reply does not count if the connection then ends in a reset. The oversized one has
    // 70 times 16384 = 1146880 bytes, past the limit of 1048576, and the sleep of 8000 ms outlasts
    // the 5 seconds allowed.
    const std::vector<Case> cases = {
        {"closed port", {}, {"Failed to connect", "Unable to send message"}},
        {"reset after a whole reply",
         {"readline", "send:" + hexText(good), "reset"},
         {"Socket error", "Unable to send message"}},
        {"a reply beyond 1 MiB",
         {"readline", "frames:70:16384"},
         {"Reply larger than 1048576 bytes", "Unable to send message"}},
        {"no end of the reply within 5 s",
         {"readline", "sleep:8000"},
         {"No complete reply within 5 seconds", "Unable to send message"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLogCapture capture;
        std::unique_ptr<SensorPeer> peer;
        // Stays in use just for the case without a peer, where the connection must be refused;
        // otherwise the peer's own port replaces it.
        std::string port = freeLoopbackPort();
        if (!c.peerActions.empty()) {
            peer = std::make_unique<SensorPeer>(c.peerActions);
            port = peer->port();
        }
        Client client("127.0.0.1", std::stoi(port));
        EXPECT_FALSE(client.query());
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(capture.contains(line)) << line;
        }
    }
}

TEST(ZoomClientTest, RepliesThatAreNotOneDocumentThrowTheParserErrorAndKeepTheRecords) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    SensorInfo info;
    info.fieldOfView = 3.0F;
    const std::string full = reply(ZoomResponse(), &info, nullptr);  // no zoom data: loading it fails
    // An empty reply is no document, and "{}" after a complete one is unexpected extra data. The
    // 100 nested arrays are well-formed JSON, so it is their depth that is refused.
    const std::vector<Case> cases = {
        {"nothing before the close", ""},
        {"a second document", reply(ZoomResponse()) + "{}"},
        {"nested too deep", std::string(100, '[') + std::string(100, ']')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SensorPeer peer = answering(c.bytes);
        Client client("127.0.0.1", std::stoi(peer.port()));
        // Unlike a transport failure, a parse failure is not turned into false; callers of query
        // must be ready for the exception.
        EXPECT_THROW(client.query(), pt::json_parser_error);
    }
    SensorPeer peer = answering(full);
    Client client("127.0.0.1", std::stoi(peer.port()));
    // The response and the field of view of 3 are valid; the missing zoom data throws, and the 3
    // must not be kept.
    EXPECT_THROW(client.query(), pt::ptree_bad_path);
    EXPECT_EQ(client.sensorInfo().fieldOfView, 50.0F);  // both records or none
}
