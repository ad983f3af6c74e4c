/*
 * Pins the byte layout of the frames that Serialize_Flatbuf emits: 16 separator bytes, a four-byte
 * little-endian length of the plain message, and from byte 20 a zlib stream. The tests connect a
 * slot through collect(), serialise clouds or trackable maps, and compare the copied frames with a
 * message built separately and with zlib's own output. The last test writes frames to files and
 * has a Python script decode them with readers that flatc generates, so the layout is also checked
 * from outside C++.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <flatbuffers/flatbuffers.h>
#include <zlib.h>

#include <message_board/CyberSecurityContract.h>
#include <pellin_application/orchestration/Serialize_Flatbuf.h>
#include <pellin_application/orchestration/TrackableValuesConversion.h>

#include "OrchestrationTestSupport.h"
#include "testing/TreePath.h"

namespace varnello {
namespace orchestration_test {
namespace {

using CloudSerializer = modules::Serialize_Flatbuf<flatbuf::CloudXYZI<frames::World>>;
using MapSerializer = modules::Serialize_Flatbuf<pellin::TrackableValuesMap>;
using CameraMapSerializer = modules::Serialize_Flatbuf<pellin::CameraTrackableValuesMap>;
using WorldCloud = flatbuf::CloudXYZI<frames::World>;
using Bytes = std::vector<std::uint8_t>;

// One row of points with x = 0, 1, 2 and so on, and y, z and intensity constant. The width is the
// number of points and the height 1, which the Python reader asserts; 0 points give a valid empty
// cloud. The stamp is 1000 plus the sequence.
WorldCloud rowCloud(std::size_t points, std::uint64_t sequence) {
    ytl::SoA<ytl::Cart<float, frames::World>, ytl::Intensity<float>> layout;
    for (std::size_t i = 0; i < points; ++i) {
        layout.push_back(ytl::Cart<float, frames::World>(static_cast<float>(i), 1, 2), ytl::Intensity<float>(3));
    }
    return WorldCloud(ytl::OrganizedHeader(ytl::Dim<2, 0>(points, 1), ytl::SensorID("lidarA"), ytl::Sequence(sequence),
                                           ytl::TimeStamp(1000 + sequence)),
                      layout);
}

// Every frame a serialiser emits, copied, with the length the slot was given.
template <class Serializer>
std::vector<Bytes>& collect(Serializer& serializer, std::vector<Bytes>& frames) {
    // The slot keeps a reference to the vector, which must therefore exist as long as the
    // serialiser emits. Several serialisers may share one vector; it then holds their frames in
    // the order of the calls.
    serializer.connect([&frames](const void* data, std::uint64_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        frames.emplace_back(bytes, bytes + size);
    });
    return frames;
}

// The message the frame carries, inflated by zlib itself.
Bytes inflateFrame(const Bytes& frame) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        // Byte 16 is the lowest: 10 02 00 00 in hexadecimal gives 0x210, that is 528. at() throws
        // if the frame is too short to hold the length.
        length |= static_cast<std::uint32_t>(frame.at(16 + i)) << (8 * i);
    }
    Bytes message(length + 1);  // room for one byte too many, which must stay unused
    // uncompress() reads this as the capacity and overwrites it with the size produced. A message
    // one byte longer than declared fits, comes back as length + 1 and fails the comparison below;
    // a still longer one fails with Z_BUF_ERROR.
    uLongf size = message.size();
    EXPECT_EQ(uncompress(message.data(), &size, frame.data() + 20, frame.size() - 20), Z_OK);
    EXPECT_EQ(size, length);
    message.resize(size);
    return message;
}

// Turns the separator's UUID text into bytes, two hexadecimal digits at a time. The inner
// increment and the loop's own step over a pair: for "3f-a0", i = 0 gives 0x3f, i = 2 is the dash,
// and i = 3 gives 0xa0. This needs an even number of digits between dashes.
Bytes separatorBytes() {
    const std::string text = messaging::CyberSecurityContract::uuidStrCloudBufSeparator();
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '-') {
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
            ++i;
        }
    }
    return bytes;
}

TEST(SerializeFlatbufTest, AFrameIsTheSeparatorTheLengthAndTheMessageAsAStoredZlibStream) {
    CloudSerializer serializer;
    std::vector<Bytes> frames;
    collect(serializer, frames);
    const WorldCloud cloud = rowCloud(80, 4);
    serializer.serializeAndCompress<flatbuf::Cloud_XYZI>(cloud);
    ASSERT_EQ(frames.size(), 1U);
    const Bytes& frame = frames[0];
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 16), separatorBytes());
    // The header of a zlib stream: 0x78 stands for deflate with a 32 KiB window and 0x01 for the
    // lowest compression level. Together they make 30721 = 31 * 991, and zlib requires a multiple
    // of 31.
    EXPECT_EQ(frame[20], 0x78);
    EXPECT_EQ(frame[21], 0x01);

    flatbuffers::FlatBufferBuilder builder;
    // Built by the same toMsg() but outside the serialiser, so equality shows that the framing
    // neither adds to the message nor loses part of it.
    flatbuf::toMsg(builder, cloud);
    const Bytes message(builder.GetBufferPointer(), builder.GetBufferPointer() + builder.GetSize());
    EXPECT_EQ(inflateFrame(frame), message);
    // Level 0 as compress2 makes it, and the slot got the frame's length (not the buffer's).
    Bytes reference(compressBound(message.size()));
    uLongf referenceSize = reference.size();
    ASSERT_EQ(compress2(reference.data(), &referenceSize, message.data(), message.size(), 0), Z_OK);
    reference.resize(referenceSize);
    EXPECT_EQ(Bytes(frame.begin() + 20, frame.end()), reference);
}

TEST(SerializeFlatbufTest, AReusedCompressorFramesASmallMessageAfterALargeOneExactly) {
    CloudSerializer serializer;
    std::vector<Bytes> frames;
    collect(serializer, frames);
    // The order matters: 20000 points stretch the reused buffers, 3 and 0 would then expose stale
    // bytes left behind them, and 7000 makes the message grow again.
    for (std::size_t points : {20000U, 3U, 0U, 7000U}) {
        serializer.serializeAndCompress<flatbuf::Cloud_XYZI>(rowCloud(points, points));
    }
    ASSERT_EQ(frames.size(), 4U);
    for (const Bytes& frame : frames) {
        const Bytes message = inflateFrame(frame);
        // Verified before fromMsg() reads it below, because reading follows offsets stored in the
        // buffer.
        ASSERT_TRUE(flatbuf::verifyMsg<WorldCloud>(message.data(), message.size()));
    }
    const Bytes last = inflateFrame(frames[3]);
    EXPECT_EQ(flatbuf::fromMsg<WorldCloud>(last.data()).size(), 7000U);
    const Bytes empty = inflateFrame(frames[2]);
    EXPECT_EQ(flatbuf::fromMsg<WorldCloud>(empty.data()).size(), 0U);
}

TEST(SerializeFlatbufTest, EveryInstanceStartsItsFramesWithTheSameSeparator) {
    MapSerializer plain;
    CameraMapSerializer camera;
    std::vector<Bytes> frames;
    collect(plain, frames);
    collect(camera, frames);
    plain.serializeAndCompress<flatbuf::TrackableValuesArray>(
        pellin::TrackableValuesMap(pellin::TrackableValuesHeader(ytl::TimeStamp(1), ytl::SensorID("a"))));
    // A different instantiation of the template, so the separator cannot depend on the message
    // type or on the instance.
    camera.serializeAndCompress<flatbuf::TrackableValuesArray>(
        pellin::CameraTrackableValuesMap(pellin::TrackableValuesHeader(ytl::TimeStamp(2), ytl::SensorID("b"))));
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_TRUE(std::equal(frames[0].begin(), frames[0].begin() + 16, frames[1].begin()));
}

// ---- a Python client reads the frames with code generated from the schema ----

std::string run(const std::string& command) {
    // Returns what the command printed, with its error output merged in, followed by "exit" and
    // the status. Callers search for "exit 0"; the text returned when popen() fails does not
    // contain it, so that case fails their check too.
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    std::array<char, 512> chunk{};
    // fgets() takes at most 511 characters at a time; a longer line arrives in pieces that are
    // joined again here.
    while (fgets(chunk.data(), chunk.size(), pipe) != nullptr) {
        output += chunk.data();
    }
    const int status = pclose(pipe);
    return output + "exit " + std::to_string(WEXITSTATUS(status));
}

// Takes the folder of the generated readers, the separator in hexadecimal and then the frame
// files. The message type selects the reader, 5 for a cloud and 18 for trackables, which is then
// initialised on the bytes and position of the generic table. A failed assert ends Python with a
// non-zero status. The test x == x is false for NaN alone.
const char* const PYTHON_READER = R"(
import sys, zlib
sys.path.insert(0, sys.argv[1])
from varnello.flatbuf.AnyMessage import AnyMessage
from varnello.flatbuf.Cloud_XYZI import Cloud_XYZI
from varnello.flatbuf.TrackableValuesArray import TrackableValuesArray
separator = bytes.fromhex(sys.argv[2])
for path in sys.argv[3:]:
    frame = open(path, 'rb').read()
    assert frame[:16] == separator, 'separator'
    length = int.from_bytes(frame[16:20], 'little')
    assert frame[20:22] == b'\x78\x01', 'zlib header'
    message = zlib.decompress(frame[20:])
    assert len(message) == length, 'length'
    root = AnyMessage.GetRootAsAnyMessage(message, 0)
    code = root.MessageType()
    if code == 5:
        cloud = Cloud_XYZI()
        cloud.Init(root.Message().Bytes, root.Message().Pos)
        points = cloud.Points()
        xs = [points.Xyz(i).X() for i in range(points.XyzLength())]
        assert cloud.Height() == 1 and cloud.Width() == len(xs), 'sizes'
        assert all(x == x for x in xs), 'no NaN'
        print('cloud', len(xs), cloud.Stamp().FrameId().decode())
    elif code == 18:
        array = TrackableValuesArray()
        array.Init(root.Message().Bytes, root.Message().Pos)
        ids = [array.Trackables(i).Id() for i in range(array.TrackablesLength())]
        assert ids == sorted(ids), 'ascending ids'
        print('trackables', ids)
    else:
        raise SystemExit('code %d' % code)
)";

TEST(SerializeFlatbufTest, APythonClientReadsCloudAndTrackableFramesWithTheGeneratedReaders) {
    const auto folder = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("frames-%%%%-%%%%");
    boost::filesystem::create_directories(folder);
    const std::string generated = (folder / "py").string();
    ASSERT_NE(run(std::string(VARNELLO_FLATC) + " --python -o " + generated + " " +
                  varnello::test_support::treePath(VARNELLO_FLATBUF_SCHEMA_FILE))
                  .find("exit 0"),
              std::string::npos);

    std::vector<Bytes> frames;
    CloudSerializer clouds;
    collect(clouds, frames);
    clouds.serializeAndCompress<flatbuf::Cloud_XYZI>(rowCloud(64, 1));
    MapSerializer maps;
    collect(maps, frames);
    TrackMap map = trackMap(5'000'000'000ULL);
    // Inserted out of order, so that the ascending ids expected from the reader, 3, 12 and 40, are
    // not just the order of insertion.
    for (std::uint64_t id : {12U, 3U, 40U}) {
        map.insert(id, trackRow(4'900'000'000ULL, fullStateAt(1, 2)));
    }
    maps.serializeAndCompress<flatbuf::TrackableValuesArray>(pellin::convertTo(map));
    ASSERT_EQ(frames.size(), 2U);

    std::string arguments;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string path = (folder / ("frame" + std::to_string(i))).string();
        // Binary mode keeps the bytes unchanged, and the temporary stream is closed by the end of
        // the statement, before Python opens the file.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(frames[i].data()), static_cast<std::streamsize>(frames[i].size()));
        arguments += " " + path;
    }
    const std::string script = (folder / "reader.py").string();
    std::ofstream(script) << PYTHON_READER;
    std::string separator;
    for (std::uint8_t b : separatorBytes()) {
        // Room for two digits and the terminating null. The format keeps a leading zero, without
        // which bytes.fromhex() would pair the digits wrongly.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        separator += hex;
    }
    // The time limit ends a reader that hangs; timeout then exits with 124, so the check for "exit
    // 0" fails. No space is needed before the arguments, as each path was added with one in front.
    const std::string output =
        run("timeout 60 /usr/bin/python3 " + script + " " + generated + " " + separator + arguments);
    EXPECT_NE(output.find("cloud 64 lidarA"), std::string::npos) << output;
    EXPECT_NE(output.find("trackables [3, 12, 40]"), std::string::npos) << output;
    EXPECT_NE(output.find("exit 0"), std::string::npos) << output;
    // The overload with an error code does not throw, so a failed clean-up cannot fail the test.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace orchestration_test
}  // namespace varnello
