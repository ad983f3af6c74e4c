/*
 * Checks the wire codec from both sides: what the encoders write must decode to the same values,
 * and damaged bytes must raise DecodeError. The cloud test also pins fixed byte positions, since a
 * round trip alone would pass if encoder and decoder shared the same layout mistake. The refusal
 * test starts from valid messages and alters them slightly, so its byte offsets depend on the
 * layout the first test pins down.
 */
#include <varnello_client/WireFormat.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace wire = varnello::client::wire;
using Bytes = std::vector<std::uint8_t>;

namespace {

wire::Cloud smallCloud() {
    wire::Cloud cloud;
    // This value and the timestamp need more than 32 bits, so a field cut to a narrower integer
    // fails the round trip.
    cloud.sequence = 0x0102030405060708ULL;
    cloud.timestamp = 1700000000123456789ULL;
    cloud.rows = 2;
    cloud.columns = 3;
    for (int i = 0; i < 6; ++i) {
        // Ranges are multiples of 1.5 and intensities whole numbers, exact in a float, so point 5
        // can be compared with == as 7.5 and 47.
        cloud.points.push_back({1.5F * static_cast<float>(i), -0.25F, 0.125F, 42.0F + static_cast<float>(i)});
    }
    cloud.points[4].range = std::numeric_limits<float>::quiet_NaN();  // no return
    return cloud;
}

}  // namespace

TEST(WireFormatTest, CloudFramesRoundTripWithTheirPacketType) {
    for (const wire::Kind kind : {wire::Kind::K7Cloud, wire::Kind::J9Cloud}) {
        const wire::Cloud cloud = smallCloud();
        const Bytes frame = wire::encodeCloudFrame(kind, cloud);
        // Frame header 20, message header 12, cloud fields 24 and six points of 16 bytes make 152.
        // It is an ASSERT because the lines below index into the frame.
        ASSERT_EQ(frame.size(), 20 + 12 + 24 + 6 * 16U);
        EXPECT_EQ(frame[19], kind == wire::Kind::J9Cloud ? 1 : 0);
        EXPECT_TRUE(std::all_of(frame.begin() + 8, frame.begin() + 19, [](std::uint8_t b) { return b == 0; }));
        // Little-endian message header right after the frame header: "VNF1", version 1.
        EXPECT_EQ((Bytes{frame.begin() + 20, frame.begin() + 26}), (Bytes{'V', 'N', 'F', '1', 1, 0}));

        // Starts as a kind that neither pass expects, so the check below fails unless the decoder
        // sets it.
        wire::Kind decodedKind = wire::Kind::DeviceQuery;
        const wire::Cloud back = wire::decodeCloudFrame(frame.data(), frame.size(), decodedKind);
        EXPECT_EQ(decodedKind, kind);
        EXPECT_EQ(back.sequence, cloud.sequence);
        EXPECT_EQ(back.timestamp, cloud.timestamp);
        EXPECT_EQ(back.rows, 2U);
        EXPECT_EQ(back.columns, 3U);
        ASSERT_EQ(back.points.size(), 6U);
        // NaN compares unequal even to itself, so equality cannot test this range.
        EXPECT_TRUE(std::isnan(back.points[4].range));
        EXPECT_EQ(back.points[5].range, 7.5F);
        EXPECT_EQ(back.points[5].intensity, 47.0F);
    }
}

TEST(WireFormatTest, ControlMessagesRoundTrip) {
    const Bytes login = wire::encodeLoginRequest({"operator", "s3cret pass"});
    const wire::LoginRequest request = wire::decodeLoginRequest(login.data(), login.size());
    EXPECT_EQ(request.user, "operator");
    EXPECT_EQ(request.password, "s3cret pass");

    const Bytes refusal = wire::encodeLoginReply({false, "unknown user"});
    const wire::LoginReply reply = wire::decodeLoginReply(refusal.data(), refusal.size());
    EXPECT_FALSE(reply.accepted);
    EXPECT_EQ(reply.reason, "unknown user");

    const Bytes query = wire::encodeDeviceQuery();
    EXPECT_EQ(query.size(), wire::kHeaderSize);
    EXPECT_NO_THROW(wire::decodeDeviceQuery(query.data(), query.size()));

    const Bytes device = wire::encodeDeviceReply({{{"model", "KY-7"}, {"serialNumber", "0042"}}});
    const wire::DeviceReply properties = wire::decodeDeviceReply(device.data(), device.size());
    EXPECT_EQ(properties.properties, (std::map<std::string, std::string>{{"model", "KY-7"}, {"serialNumber", "0042"}}));
}

TEST(WireFormatTest, MalformedMessagesAreRefused) {
    const Bytes login = wire::encodeLoginRequest({"u", "p"});
    const Bytes frame = wire::encodeCloudFrame(wire::Kind::K7Cloud, smallCloud());
    // Takes the bytes by value, so the shared login and frame stay intact for the other cases.
    auto changed = [](Bytes bytes, std::size_t at, std::uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    auto cut = [](Bytes bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    // One byte more inside the payload: its length field grows with it.
    auto withTrailingByte = [](Bytes bytes) {
        bytes.push_back(0x72);
        // Without this the length mismatch alone would be refused, and the check for leftover
        // bytes after the fields would go untested.
        ++bytes[8];
        return bytes;
    };
    auto asLogin = [](const Bytes& b) { wire::decodeLoginRequest(b.data(), b.size()); };
    auto asReply = [](const Bytes& b) { wire::decodeLoginReply(b.data(), b.size()); };
    auto asCloud = [](const Bytes& b) {
        wire::Kind kind;
        wire::decodeCloudFrame(b.data(), b.size(), kind);
    };
    // The frame's size field follows a truncation, so only the cloud's own checks remain.
    auto truncatedFrame = [&](std::size_t size) {
        Bytes bytes = cut(frame, size);
        // One byte is enough for the size: 152 whole, 136 with the last point cut off.
        bytes[7] = static_cast<std::uint8_t>(size);
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::function<void(const Bytes&)> decode;
    };
    // In a message, byte 4 is the version, 6 the kind, 8 the low byte of the payload length, and
    // 12 the first payload byte. In a frame the cloud fields start at 32, with rows at 48 to 51
    // and columns at 52 to 55, low byte first. Setting 51 and 55 to 0xFF gives 0xFF000002 rows and
    // 0xFF000003 columns: their product still fits in 64 bits, but not once multiplied by 16 bytes
    // per point.
    const std::vector<Case> cases = {
        {"empty", {}, asLogin},
        {"short header", cut(login, 11), asLogin},
        {"bad magic", changed(login, 0, 'X'), asLogin},
        {"unknown version", changed(login, 4, 2), asLogin},
        {"unknown kind", changed(login, 6, 9), asLogin},
        {"kind zero", changed(login, 6, 0), asLogin},
        {"other kind", login, asReply},
        {"payload longer than the message", changed(login, 8, 200), asLogin},
        {"payload shorter than the message", changed(login, 8, 1), asLogin},
        {"text runs past the end", changed(login, 12, 90), asLogin},
        {"trailing bytes after the fields", withTrailingByte(wire::encodeLoginReply({false, ""})), asReply},
        {"trailing bytes after a login", withTrailingByte(login), asLogin},
        {"a device query with a payload", withTrailingByte(wire::encodeDeviceQuery()),
         [](const Bytes& b) { wire::decodeDeviceQuery(b.data(), b.size()); }},
        {"accepted flag not 0 or 1", changed(wire::encodeLoginReply({true, ""}), 12, 2), asReply},
        {"frame header signature", changed(frame, 0, 0), asCloud},
        {"frame size field", changed(frame, 7, 0), asCloud},
        {"packet type does not match kind", changed(frame, 19, 1), asCloud},
        {"rows do not match points", changed(frame, 48, 3), asCloud},
        {"points truncated", truncatedFrame(frame.size() - 16), asCloud},
        {"huge rows times columns", changed(changed(frame, 51, 0xFF), 55, 0xFF), asCloud},
        {"frame shorter than its header", cut(frame, 19), asCloud},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, as the loop goes on after a failed EXPECT_THROW.
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.decode(c.bytes), wire::DecodeError);
    }
}
