/*
 * Checks that RequestReader reaches the same verdict however the bytes of a request are cut up.
 * Each table row is fed to fresh readers byte by byte, in sevens and whole, and must end in its
 * expected state. A last reader takes the plain GET in one piece to check the parsed method,
 * target and header.
 */
#include "RequestReader.h"

#include <gtest/gtest.h>

using varnello::http_utils::RequestReader;
using State = RequestReader::State;

namespace {

struct ReadCase {
    const char* name;
    std::string bytes;
    State expected;
};

// Stops at the first Done or Failed, so later pieces do not reach a finished reader; NeedMore
// comes back when the bytes run out. piece must be above 0, or the loop would not advance. 16
// bytes in sevens go in as 7, 7 and 2.
State feedInPieces(RequestReader& reader, const std::string& bytes, std::size_t piece) {
    State state = State::NeedMore;
    for (std::size_t at = 0; at < bytes.size() && state == State::NeedMore; at += piece) {
        state = reader.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    return state;
}

}  // namespace

TEST(RequestReaderTest, BoundsAndPiecesOfAnySize) {
    const std::string bigHeader = "GET /v2/login HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n";
    // A declared length of 1025 is one above 1 KiB and must fail on the header alone, as no body
    // follows.
    const ReadCase cases[] = {
        {"plain GET", "GET /v2/login HTTP/1.1\r\nY-Auth: GetToken\r\n\r\n", State::Done},
        {"body within 1 KiB", "GET /v2/login HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", State::Done},
        {"body above 1 KiB", "GET /v2/login HTTP/1.1\r\nContent-Length: 1025\r\n\r\n", State::Failed},
        {"header above 8 KiB", bigHeader, State::Failed},
        {"no request line", "\x01\x02garbage\r\n\r\n", State::Failed},
        {"half a header", "GET /v2/login HTTP/1.1\r\nY-Au", State::NeedMore},
        // Found by the fuzz target: in pieces, the parser's resumed scan missed the bare CR.
        {"a bare CR in a field", "ET /v2/login HTTP/1.1\r\nContent-Length: 5\r%\r\nhello\r\n\r\n", State::Failed},
        // Found by the fuzz target: bytes after a whole request once counted against the bounds.
        {"much after a whole request", "GET /v2/login HTTP/1.1\r\n\r\n" + std::string(10000, 'x'), State::Done},
        {"a short version before the end of the header", "ET /v2/login 5\r\n\r\nHTTP/1.1\r\nX: 5\r\n\r\n",
         State::Failed},
    };
    for (const ReadCase& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.bytes.size()}) {
            RequestReader reader;
            EXPECT_EQ(feedInPieces(reader, c.bytes, piece), c.expected) << c.name << " in pieces of " << piece;
        }
    }
    RequestReader reader;
    ASSERT_EQ(reader.feed(cases[0].bytes.data(), cases[0].bytes.size()), State::Done);
    EXPECT_EQ(reader.request().method, "GET");
    EXPECT_EQ(reader.request().target, "/v2/login");
    // The name was sent as Y-Auth: the lookup ignores case.
    EXPECT_EQ(reader.request().header("y-auth"), "GetToken");
}
