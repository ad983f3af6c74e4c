/*
 * Checks how HttpHandler turns a byte stream into messages on one signal and unrecognized bytes on
 * the other, wherever the chunks are cut. Recorded connects both signals and stores what comes
 * out; its feed cuts a text into pieces for parse, and the tests read the records straight
 * afterwards, so they count on the signals firing during parse. The handler keeps its state from
 * one parse call to the next, which the tests of split requests, bare JSON and upgrades depend on.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <tcp_server/HttpHandler.h>

using namespace varnello::intercoms::http;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

/// A handler with recorders on both signals.
struct Recorded {
    Recorded(std::size_t maxRequest = HttpHandler::DEFAULT_MAX_REQUEST_SIZE,
             std::size_t maxBody = HttpHandler::DEFAULT_MAX_BODY_SIZE)
        : handler(maxRequest, maxBody) {
        // Both slots capture `this`, so a Recorded must stay where it was built: a copy's handler
        // would still write into the original. The message is stored by value, so later parsing
        // cannot change a record.
        handler.connectMessage([this](std::shared_ptr<HttpMessage> message) { messages.push_back(*message); });
        handler.connectUnrecognized([this](Bytes chunk) { unrecognized += std::string(chunk.begin(), chunk.end()); });
    }
    /// Feeds the text in chunks of `step` bytes.
    void feed(const std::string& text, std::size_t step) {
        // substr shortens the last piece by itself. `step` must be above 0, or the loop would not
        // advance.
        for (std::size_t offset = 0; offset < text.size(); offset += step) {
            handler.parse(bytes(text.substr(offset, step)));
        }
    }
    HttpHandler handler;
    std::vector<HttpMessage> messages;
    std::string unrecognized;
};

// Content-Length 2 covers exactly "{}", so whatever a test appends lies outside this request.
const std::string POST_JSON = "POST /x HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";

struct SplitCase {
    const char* name;
    std::size_t step;
};

class HttpHandlerSplits : public ::testing::TestWithParam<SplitCase> {};

}  // namespace

TEST_P(HttpHandlerSplits, GathersARequestWhereverTheChunksSplitIt) {
    Recorded recorded;
    // The steps cut at awkward places: the first 32-byte chunk ends right after "Content-Type: ",
    // between name and value, and the first 7-byte chunk right after "/x". "Empty" has no value
    // and is missing from the expected headers; of the two "Twice" lines the later one wins.
    recorded.feed("POST /x HTTP/1.1\r\nContent-Type: application/json\r\nX-Long-Header-Name: some value\r\n"
                  "Empty:\r\nAfter-Empty: kept\r\nTwice: first\r\nTwice: second\r\nContent-Length: 2\r\n\r\n{}",
                  GetParam().step);
    ASSERT_EQ(recorded.messages.size(), 1u);
    const HttpMessage& message = recorded.messages.front();
    EXPECT_EQ(message.method, "POST");
    EXPECT_EQ(message.url, "/x");
    EXPECT_EQ(message.body, "{}");
    EXPECT_EQ(message.status, "");
    const std::map<std::string, std::string> expected{{"Content-Type", "application/json"},
                                                      {"X-Long-Header-Name", "some value"},
                                                      {"After-Empty", "kept"},
                                                      {"Twice", "second"},
                                                      {"Content-Length", "2"}};
    EXPECT_EQ(message.headers, expected);
    EXPECT_EQ(recorded.unrecognized, "");
    EXPECT_EQ(recorded.handler.retained(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpHandlerSplits,
                         ::testing::Values(SplitCase{"one_chunk", 1000}, SplitCase{"server_reads", 32},
                                           SplitCase{"byte_by_byte", 1}, SplitCase{"seven", 7}),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

TEST(HttpHandler, ChunkedBodyArrivesAsItsData) {
    Recorded recorded;
    // Steps of 5 bytes do not line up with the chunk framing, so sizes, data and line ends are all
    // cut. Only "abc" and "de" may reach the body; the zero-size chunk ends the message.
    recorded.feed("POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 5);
    ASSERT_EQ(recorded.messages.size(), 1u);
    EXPECT_EQ(recorded.messages.front().body, "abcde");
}

TEST(HttpHandler, TwoRequestsInOneChunkInOrder) {
    Recorded recorded;
    recorded.feed("GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n", 1000);
    ASSERT_EQ(recorded.messages.size(), 2u);
    EXPECT_EQ(recorded.messages[0].url, "/a");
    EXPECT_EQ(recorded.messages[1].url, "/b");
}

TEST(HttpHandler, ABareJsonStreamGoesOutWholeAndSoDoesEveryLaterChunk) {
    Recorded recorded;
    // No HTTP method starts with a brace, so this chunk goes out whole. The second call checks
    // that the handler remembers the verdict instead of trying HTTP again.
    recorded.feed("{\"zoom\":", 1000);
    recorded.feed("\"in\"}", 1000);
    EXPECT_TRUE(recorded.messages.empty());
    EXPECT_EQ(recorded.unrecognized, "{\"zoom\":\"in\"}");
}

TEST(HttpHandler, AfterAParseErrorOnlyUndeliveredBytesGoOut) {
    Recorded recorded;
    // Both parts arrive in one chunk: the request has already gone out as a message, so repeating
    // its bytes as unrecognized would process them twice.
    recorded.feed(POST_JSON + "NOT HTTP AT ALL", 1000);
    ASSERT_EQ(recorded.messages.size(), 1u);
    EXPECT_EQ(recorded.unrecognized, "NOT HTTP AT ALL");
}

TEST(HttpHandler, BytesAfterAnUpgradeRequestGoOutUnrecognized) {
    Recorded recorded;
    recorded.feed("GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n{\"after\":1}", 1000);
    ASSERT_EQ(recorded.messages.size(), 1u);
    EXPECT_EQ(recorded.unrecognized, "{\"after\":1}");
    // The switch away from HTTP must outlast the chunk that held the upgrade request.
    recorded.feed("more", 1000);
    EXPECT_EQ(recorded.unrecognized, "{\"after\":1}more");
}

struct CapCase {
    const char* name;
    std::string request;
};

class HttpHandlerCaps : public ::testing::TestWithParam<CapCase> {};

TEST_P(HttpHandlerCaps, ARequestBeyondACapIsUnrecognized) {
    // The caps are 4096 bytes per request and 1024 per body. The declared length 4294967296 is
    // 2^32, which would become 0 if cut to 32 bits. The chunk size 800 is hexadecimal for 2048,
    // over the body cap while the whole request stays under 4096. The long header has no body and
    // passes 4096 in the ninth 512-byte piece.
    Recorded recorded(4096, 1024);
    recorded.feed(GetParam().request, 512);
    EXPECT_TRUE(recorded.messages.empty());
    EXPECT_FALSE(recorded.unrecognized.empty());
    EXPECT_EQ(recorded.handler.retained(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpHandlerCaps,
                         ::testing::Values(CapCase{"declared_length_over_the_body_cap",
                                                   "POST /x HTTP/1.1\r\nContent-Length: 4294967296\r\n\r\nabc"},
                                           CapCase{"chunked_body_over_the_cap",
                                                   "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
                                                       std::string(2048, 'b')},
                                           CapCase{"request_over_the_size_cap",
                                                   "POST /x HTTP/1.1\r\nX: " + std::string(5000, 'h') + "\r\n\r\n"}),
                         [](const ::testing::TestParamInfo<CapCase>& info) { return info.param.name; });
