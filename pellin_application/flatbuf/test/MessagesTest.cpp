/*
 * Checks the codecs against the message tables as well as against their own readers. encode runs
 * toMsg and copies the finished buffer into aligned storage; body and hasField then look at the
 * generated tables directly, and fromMsg brings the value back for comparison. A round trip alone
 * would miss an error made alike by writer and reader, so field order, omitted defaults and zero
 * placeholders are read from the tables too. Messages with missing fields or sizes that do not fit
 * are built by hand, and damaged ones start from a good copy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <flatbuf/Messages_generated.h>
#include <pellin_application/flatbuf/Messages.h>

namespace varnello {
namespace flatbuf {
namespace {

using flatbuffers::FlatBufferBuilder;
using pellin::CameraTrackableValuesMap;
using pellin::Classification;
using pellin::CoordinateFrame;
using pellin::StateValuesRecord;
using pellin::TrackableValuesMap;

// The finished message of a builder, copied into storage of its own (8-byte aligned).
struct Buffer {
    // 64-bit words give the first byte the 8-byte alignment that reading in place expects.
    std::vector<std::uint64_t> words;
    // The message length in bytes, which can be up to 7 less than the storage. The verifier must
    // be given this size and not the rounded one.
    std::size_t size = 0;

    const void* data() const { return words.data(); }
};

// The copy is needed because the builder owns its memory and releases it when encode returns.
template <class T>
Buffer encode(const T& value) {
    FlatBufferBuilder builder;
    toMsg(builder, value);
    Buffer buffer;
    buffer.size = builder.GetSize();
    // Rounds up to whole words: 61 bytes take (61 + 7) / 8 = 8 words, which is 64 bytes.
    buffer.words.resize((buffer.size + 7) / 8);
    std::memcpy(buffer.words.data(), builder.GetBufferPointer(), buffer.size);
    return buffer;
}

// Makes the same copy as encode for a builder that the test has filled by hand; Finish must have
// been called on it before.
Buffer finished(FlatBufferBuilder& builder) {
    Buffer buffer;
    buffer.size = builder.GetSize();
    buffer.words.resize((buffer.size + 7) / 8);
    std::memcpy(buffer.words.data(), builder.GetBufferPointer(), buffer.size);
    return buffer;
}

// Gives the generated table behind the root without going through the readers. The type code is
// not checked, so Table must match what was encoded.
template <class Table>
const Table* body(const Buffer& buffer) {
    return static_cast<const Table*>(GetAnyMessage(buffer.data())->message());
}

// Whether a table stores the field (a scalar equal to its default is not stored).
template <class Table>
bool hasField(const Table* table, flatbuffers::voffset_t field) {
    // Generated tables derive privately from flatbuffers::Table, hence the cast. CheckField is
    // asked because the accessor returns the default for a field that is not stored and so cannot
    // show the difference.
    return reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(field);
}

using Dim2 = ytl::Dim<2, 0>;

// Compares representations, so a NaN equals the same NaN, and 0 differs from -0.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- clouds of every kind ----

// A point value from a running number, so that every element of every column differs.
template <class E>
E element(float n);
// The specialisations give each component its own factor or offset, so that exchanged components
// or columns show up in a comparison. For the small n used here the results are exact in float,
// which lets the tests compare with ==.
template <>
ytl::Cart<float, frames::World> element(float n) {
    return {n, n + 0.25F, -n};
}
template <>
ytl::Cart<float, ytl::Default> element(float n) {
    return {n + 0.5F, n, n * 2};
}
template <>
PolarK7 element(float n) {
    return {n * 3, n / 4, -n / 8};
}
template <>
PolarJ9 element(float n) {
    return {n * 5, -n / 4, n / 16};
}
template <>
ytl::Intensity<float> element(float n) {
    return ytl::Intensity<float>(n * 7);
}

// Declared only, so a type that is not an organised SoA cloud does not compile. The specialisation
// below takes the cloud type apart and recovers its point elements as the pack E.
template <class CloudT>
struct CloudMaker;
template <class... E>
struct CloudMaker<ytl::Cloud<ytl::OrganizedHeader, ytl::SoA, E...>> {
    using CloudT = ytl::Cloud<ytl::OrganizedHeader, ytl::SoA, E...>;
    // width x height points; point 1 has NaN coordinates (they travel unchanged).
    static CloudT make(std::uint64_t width, std::uint64_t height, std::uint64_t sequence) {
        ytl::SoA<E...> layout;
        for (std::uint64_t i = 0; i < width * height; ++i) {
            // Index 1 exists only from two points up, so a 1 x 1 cloud holds no NaN. The others
            // count 1.5, 3.5, 4.5 and so on, which leaves no point at zero.
            const float n = i == 1 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(i) + 1.5F;
            // The pack expands to one element for each column, so the columns grow together and
            // stay equally long.
            layout.push_back(element<E>(n)...);
        }
        // The sensor name is seven bytes with a NUL inside, which a writer going by c_str would
        // cut to five. The time is odd and above 2^53, so a detour through a double would change
        // it.
        return CloudT(ytl::OrganizedHeader(ytl::Dim<2, 0>(width, height), ytl::SensorID(std::string("lidar\0B", 7)),
                                           ytl::Sequence(sequence), ytl::TimeStamp(1'700'000'000'123'456'789ULL)),
                      layout);
    }
    // Compares the meta data through the header's base types, then each column in turn. The size
    // assertion comes first; when it fails it leaves this function only, and the test body goes
    // on.
    static void expectSame(const CloudT& a, const CloudT& b) {
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(static_cast<const Dim2&>(a), static_cast<const Dim2&>(b));
        EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(a)),
                  static_cast<const std::string&>(static_cast<const ytl::SensorID&>(b)));
        EXPECT_EQ(static_cast<const ytl::Sequence&>(a).value, static_cast<const ytl::Sequence&>(b).value);
        EXPECT_EQ(static_cast<const ytl::TimeStamp&>(a).value, static_cast<const ytl::TimeStamp&>(b).value);
        (expectColumn<E>(a, b), ...);
    }
    // The bytes are compared because the NaN of point 1 would be unequal to itself under ==. The
    // size assertion before it keeps memcmp from reading past the shorter column.
    template <class U>
    static void expectColumn(const CloudT& a, const CloudT& b) {
        const ytl::Slice<U>& x = a.template getSlice<U>();
        const ytl::Slice<U>& y = b.template getSlice<U>();
        ASSERT_EQ(x.size(), y.size());
        EXPECT_EQ(std::memcmp(x.cbegin(), y.cbegin(), x.size() * sizeof(U)), 0) << "column differs";
    }
};

template <class CloudT>
class CloudMessageTest : public ::testing::Test {};
using CloudTypes =
    ::testing::Types<CloudXYZI<frames::World>, CloudXYZI<ytl::Default>, CloudXYZK7I, CloudXYZJ9I, CloudK7I, CloudJ9I>;
TYPED_TEST_SUITE(CloudMessageTest, CloudTypes);

// The cloud is 3 x 2 and not square, so that exchanged width and height are noticed; its six
// points include the NaN at index 1.
TYPED_TEST(CloudMessageTest, AnOrganisedCloudComesBackBitForBitWithItsMeta) {
    const TypeParam cloud = CloudMaker<TypeParam>::make(3, 2, 42);
    const Buffer buffer = encode(cloud);
    EXPECT_TRUE(verifyMsg<TypeParam>(buffer.data()));
    EXPECT_TRUE(verifyMsg<TypeParam>(buffer.data(), buffer.size));
    CloudMaker<TypeParam>::expectSame(fromMsg<TypeParam>(buffer.data()), cloud);
}

// Separates two kinds of nothing: scalars equal to 0 are left out of the table, while empty
// columns are still written as vectors of length 0. The reader has to bring both back.
TYPED_TEST(CloudMessageTest, AnEmptyCloudHasEmptyVectorsAndNoSizesOrSequence) {
    const TypeParam cloud = CloudMaker<TypeParam>::make(0, 0, 0);
    const Buffer buffer = encode(cloud);
    using Table = typename MessageCodec<TypeParam>::table;
    const Table* table = body<Table>(buffer);
    EXPECT_FALSE(hasField(table, Table::VT_WIDTH));
    EXPECT_FALSE(hasField(table, Table::VT_HEIGHT));
    ASSERT_NE(table->points(), nullptr);
    ASSERT_NE(table->points()->intensity(), nullptr);  // present, empty
    EXPECT_EQ(table->points()->intensity()->size(), 0U);
    EXPECT_FALSE(hasField(table->stamp(), Stamp::VT_SEQUENCE));
    const TypeParam back = fromMsg<TypeParam>(buffer.data());
    EXPECT_EQ(back.size(), 0U);
    EXPECT_EQ(static_cast<const Dim2&>(back), Dim2(0, 0));
    EXPECT_EQ(static_cast<const ytl::Sequence&>(back).value, 0U);
}

// Ties the bytes to the schema's field names, which a round trip cannot do. Point 0 has n = 1.5,
// which gives y = 1.5 + 0.25 = 1.75 and an intensity of 1.5 * 7 = 10.5.
TEST(CloudMessageTest, TheFirstColumnOfEachKindIsItsSchemaStructAndTheFrameIsNotRecorded) {
    const auto world = CloudMaker<CloudXYZI<frames::World>>::make(2, 1, 7);
    const Buffer buffer = encode(world);
    EXPECT_EQ(messageCode(buffer.data()), 5);
    const auto* points = body<Cloud_XYZI>(buffer)->points();
    EXPECT_EQ(points->xyz()->Get(0)->y(), 1.75F);
    EXPECT_EQ(points->intensity()->Get(0)->value(), 1.5F * 7);
    // The same bytes read as a sensor-frame cloud.
    EXPECT_TRUE(verifyMsg<CloudXYZI<ytl::Default>>(buffer.data(), buffer.size));
    const auto sensorFrame = fromMsg<CloudXYZI<ytl::Default>>(buffer.data());
    EXPECT_EQ((sensorFrame.getSlice<ytl::Cart<float, ytl::Default>>()[0].y), 1.75F);

    // With n = 1.5 the three components are 4.5, 0.375 and -0.1875. They all differ, so the order
    // of distance, horizontal and vertical angle is pinned.
    const Buffer polar = encode(CloudMaker<CloudK7I>::make(1, 1, 7));
    const auto* first = body<Cloud_K7I>(polar)->points()->polar()->Get(0);
    EXPECT_EQ(first->distance(), 1.5F * 3);
    EXPECT_EQ(first->horizontal_angle(), 1.5F / 4);
    EXPECT_EQ(first->vertical_angle(), -1.5F / 8);
}

// A message can be well formed and still not describe a cloud: here 3 points meet a 2 x 2 header,
// which asks for 4. The verifier accepts it, and the refusal comes only from fromMsg.
TEST(CloudMessageTest, AReaderRefusesSizesThatDoNotFitThePoints) {
    FlatBufferBuilder builder;
    const std::vector<Cart> xyz(3);
    const std::vector<Intensity> intensity(3);
    const auto points = CreateSoA_XYZIDirect(builder, &xyz, &intensity);
    const auto stamp = CreateStampDirect(builder, "s", 1, 2);
    builder.Finish(
        CreateAnyMessage(builder, Message::Cloud_XYZI, CreateCloud_XYZI(builder, points, stamp, 2, 2).Union()));
    const Buffer buffer = finished(builder);
    ASSERT_TRUE(verifyMsg<CloudXYZI<frames::World>>(buffer.data(), buffer.size));
    EXPECT_THROW(fromMsg<CloudXYZI<frames::World>>(buffer.data()), ytl::InvalidOrganized);

    // Now the 3 x 1 header fits the 3 points of xyz, but the intensity column has 2, so it is the
    // disagreement between columns that is refused. The stamp offset 0 leaves the stamp out.
    FlatBufferBuilder uneven;
    const std::vector<Intensity> two(2);
    const auto unevenPoints = CreateSoA_XYZIDirect(uneven, &xyz, &two);
    uneven.Finish(
        CreateAnyMessage(uneven, Message::Cloud_XYZI, CreateCloud_XYZI(uneven, unevenPoints, 0, 3, 1).Union()));
    const Buffer unevenBuffer = finished(uneven);
    EXPECT_THROW(fromMsg<CloudXYZI<frames::World>>(unevenBuffer.data()), ytl::MismatchedSlices);
}

// ---- trackable maps ----

core::StateValues sampleValues(float base) {
    // The arguments are position, velocity, acceleration, centroid, then length, width, height,
    // anchor, heading and heading rate. Only the position depends on base, which is enough to tell
    // one row from another.
    return core::StateValues(base, base + 1, base + 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 4, 2, 1.5F, 0.1F, 0.2F, 0.3F,
                             1.25F, -0.5F);
}

StateValuesRecord record(const char* sensor, float base) {
    return StateValuesRecord(ytl::Compound<ytl::SensorID>(ytl::SensorID(sensor)), sampleValues(base));
}

// The two rows differ in identifier, frame, time, sensor, position and class, so values that end
// up in the wrong row are seen.
TrackableValuesMap plainMap() {
    TrackableValuesMap map(pellin::TrackableValuesHeader(ytl::TimeStamp(5'000'000'000ULL), ytl::SensorID("multi")));
    using Row = ytl::Compound<CoordinateFrame, ytl::TimeStamp, StateValuesRecord, Classification>;
    // Inserted out of order: the message lists them by ascending identifier.
    map.insert(9, Row(CoordinateFrame::World, ytl::TimeStamp(4'900'000'000ULL), record("lidarB", 20),
                      Classification::vehicle));
    // The frame is given by its number, to show that the codec carries the number through
    // unchecked.
    map.insert(3, Row(static_cast<CoordinateFrame>(7), ytl::TimeStamp(4'800'000'000ULL), record("lidarA", 10),
                      Classification::person));
    return map;
}

// Walks the struct as a plain array starting at position.x; the size assertion holds it to exactly
// twenty floats, so a member added later stops the build instead of going uncompared. The trace
// names the index that differs.
void expectSameRow(const core::StateValues& a, const core::StateValues& b) {
    const float* x = &a.position.x;
    const float* y = &b.position.x;
    static_assert(sizeof(core::StateValues) == 20 * sizeof(float), "twenty floats");
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(sameBits(x[i], y[i])) << "value " << i;
    }
}

TEST(TrackableMessageTest, APlainMapComesBackWithEveryColumnInAscendingIdentifier) {
    const TrackableValuesMap map = plainMap();
    const Buffer buffer = encode(map);
    ASSERT_TRUE(verifyMsg<TrackableValuesMap>(buffer.data(), buffer.size));
    const auto* array = body<TrackableValuesArray>(buffer);
    ASSERT_EQ(array->trackables()->size(), 2U);
    EXPECT_EQ(array->trackables()->Get(0)->id(), 3U);
    EXPECT_EQ(array->trackables()->Get(1)->id(), 9U);
    EXPECT_FALSE(hasField(array->trackables()->Get(0), TrackableValues::VT_CAMERA_ID));
    EXPECT_EQ(array->trackables()->Get(0)->classification(), Classification::person.to_ulong());

    const TrackableValuesMap back = fromMsg<TrackableValuesMap>(buffer.data());
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(back).value, 5'000'000'000ULL);
    EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(back)), "multi");
    ASSERT_EQ(back.size(), map.size());
    // The original is walked alongside the map that was read. Both iterate by ascending
    // identifier, so no lookup is needed, and a changed order fails on the identifier itself.
    auto expected = map.begin();
    for (const auto& [id, row] : back) {
        SCOPED_TRACE(id.value());
        EXPECT_EQ(id, expected->first);
        const auto& want = expected->second;
        EXPECT_EQ(static_cast<const CoordinateFrame&>(row), static_cast<const CoordinateFrame&>(want));
        EXPECT_EQ(static_cast<const ytl::TimeStamp&>(row).value, static_cast<const ytl::TimeStamp&>(want).value);
        EXPECT_EQ(static_cast<const Classification&>(row), static_cast<const Classification&>(want));
        const StateValuesRecord& got = row;
        const StateValuesRecord& wanted = want;
        EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(got)),
                  static_cast<const std::string&>(static_cast<const ytl::SensorID&>(wanted)));
        expectSameRow(got, wanted);
        ++expected;
    }
}

// Covers a camera text, an empty one that is stored all the same, and rows written by a plain map,
// which have no such field. Absent and empty differ only in the bytes: once read, both are an
// empty text.
TEST(TrackableMessageTest, TheCameraVariantWritesItsCameraAlsoWhenEmptyAndThePlainOneReadsAsNoCamera) {
    CameraTrackableValuesMap map(pellin::TrackableValuesHeader(ytl::TimeStamp(1), ytl::SensorID("s")));
    using Row = ytl::Compound<CoordinateFrame, ytl::TimeStamp, StateValuesRecord, Classification, ytl::CameraID>;
    map.insert(1, Row(CoordinateFrame::World, ytl::TimeStamp(1), record("a", 1), Classification::person,
                      ytl::CameraID("10.0.0.9")));
    map.insert(
        2, Row(CoordinateFrame::World, ytl::TimeStamp(1), record("a", 2), Classification::person, ytl::CameraID("")));
    const Buffer buffer = encode(map);
    const auto* rows = body<TrackableValuesArray>(buffer)->trackables();
    EXPECT_EQ(rows->Get(0)->camera_id()->str(), "10.0.0.9");
    ASSERT_NE(rows->Get(1)->camera_id(), nullptr);
    EXPECT_EQ(rows->Get(1)->camera_id()->str(), "");
    const CameraTrackableValuesMap back = fromMsg<CameraTrackableValuesMap>(buffer.data());
    EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::CameraID&>(back.at(1))), "10.0.0.9");

    const Buffer plain = encode(plainMap());
    const CameraTrackableValuesMap fromPlain = fromMsg<CameraTrackableValuesMap>(plain.data());
    ASSERT_EQ(fromPlain.size(), 2U);
    EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::CameraID&>(fromPlain.at(3))), "");
}

TEST(TrackableMessageTest, TextsEndAtTheirFirstNulAndZeroScalarsAreLeftOut) {
    // The explicit length 5 keeps the NUL and the letters behind it in the SensorID, so the cut to
    // ab happens in the writer. Clouds, in contrast, keep the NUL.
    TrackableValuesMap map(pellin::TrackableValuesHeader(ytl::TimeStamp(0), ytl::SensorID(std::string("ab\0cd", 5))));
    using Row = ytl::Compound<CoordinateFrame, ytl::TimeStamp, StateValuesRecord, Classification>;
    map.insert(4, Row(CoordinateFrame::World, ytl::TimeStamp(0), record("x\0y", 0), Classification::none));
    const Buffer buffer = encode(map);
    const auto* array = body<TrackableValuesArray>(buffer);
    EXPECT_EQ(array->sensor_id()->str(), "ab");
    const auto* row = array->trackables()->Get(0);
    EXPECT_EQ(row->sensor_id()->str(), "x");
    // The World frame, time 0 and the class none equal the defaults of their fields, so the
    // builder stores none of the three, and the reader has to supply them again.
    EXPECT_FALSE(hasField(row, TrackableValues::VT_FRAME));
    EXPECT_FALSE(hasField(row, TrackableValues::VT_TIMESTAMP));
    EXPECT_FALSE(hasField(row, TrackableValues::VT_CLASSIFICATION));
    const TrackableValuesMap back = fromMsg<TrackableValuesMap>(buffer.data());
    EXPECT_EQ(static_cast<const Classification&>(back.at(4)), Classification::none);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(back.at(4)).value, 0U);
}

// Time and sensor belong to the header and do not depend on rows. The vector is present with
// length 0 because the writer passes its row list even when it is empty.
TEST(TrackableMessageTest, AnEmptyMapKeepsItsTimeAndSensorAndAnEmptyVector) {
    const TrackableValuesMap empty(pellin::TrackableValuesHeader(ytl::TimeStamp(77), ytl::SensorID("front")));
    const Buffer buffer = encode(empty);
    ASSERT_NE(body<TrackableValuesArray>(buffer)->trackables(), nullptr);
    EXPECT_EQ(body<TrackableValuesArray>(buffer)->trackables()->size(), 0U);
    const TrackableValuesMap back = fromMsg<TrackableValuesMap>(buffer.data());
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(back).value, 77U);
    EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(back)), "front");
}

// ---- states ----

core::State fullState() {
    core::State state;
    Eigen::Matrix3f covariance;
    // Eigen's comma initialiser fills row by row while the matrix is stored by column, so the
    // second stored entry is 4 and not 2. The matrix is not symmetric, which makes a transposed
    // covariance visible.
    covariance << 1, 2, 3, 4, 5, 6, 7, 8, 9;
    state.position = Gaussian<float, 3>{Eigen::Vector3f(1, 2, 3), covariance};
    state.velocity = Gaussian<float, 3>{Eigen::Vector3f(4, 5, 6), covariance * 2};
    state.acceleration = Gaussian<float, 3>{Eigen::Vector3f(7, 8, 9), covariance * 3};
    state.heading = Gaussian<float, 1>{0.75F, 0.01F};
    state.headingRate = Gaussian<float, 1>{-0.25F, 0.02F};
    // Length 4 and width 2 differ, so that a reader and a writer that disagree on their order are
    // caught.
    state.dimensions =
        core::Dimensions<float, frames::Trackable>(4, 2, 1.5F, ytl::Cart<float, frames::Trackable>(0.1F, 0.2F, 0.3F));
    return state;
}

// Compares presence first and contents after it. The generic lambda serves the Gaussians of three
// values and of one; a failed assertion inside it ends only that member's check.
void expectSameState(const core::State& a, const core::State& b) {
    auto sameGaussian = [](const auto& x, const auto& y) {
        ASSERT_EQ(x.has_value(), y.has_value());
        if (x) {
            EXPECT_EQ(x->mean, y->mean);
            EXPECT_EQ(x->covariance, y->covariance);
        }
    };
    sameGaussian(a.position, b.position);
    sameGaussian(a.velocity, b.velocity);
    sameGaussian(a.acceleration, b.acceleration);
    sameGaussian(a.heading, b.heading);
    sameGaussian(a.headingRate, b.headingRate);
    ASSERT_EQ(a.dimensions.has_value(), b.dimensions.has_value());
    if (a.dimensions) {
        EXPECT_EQ(a.dimensions->length, b.dimensions->length);
        EXPECT_EQ(a.dimensions->width, b.dimensions->width);
        EXPECT_EQ(a.dimensions->height, b.dimensions->height);
        EXPECT_EQ(a.dimensions->anchor.x, b.dimensions->anchor.x);
        EXPECT_EQ(a.dimensions->anchor.z, b.dimensions->anchor.z);
    }
}

// One case of the parameterised test: drop takes out of a full state what the case is about. A
// plain function pointer is enough because the lambdas capture nothing.
struct StateCase {
    const char* name;
    void (*drop)(core::State&);
};

class StateMessageTest : public ::testing::TestWithParam<StateCase> {};

// Starting from a full state and dropping one member at a time shows that no member's presence
// hangs on another's. The cases all and none mark the two ends.
TEST_P(StateMessageTest, AStateComesBackWithExactlyTheMembersItHad) {
    core::State state = fullState();
    GetParam().drop(state);
    const Buffer buffer = encode(state);
    ASSERT_TRUE(verifyMsg<core::State>(buffer.data(), buffer.size));
    expectSameState(fromMsg<core::State>(buffer.data()), state);
}

// The last argument names each instance after its case. GoogleTest takes only letters, digits and
// underscores there and wants the names unique, so new cases must keep to that.
INSTANTIATE_TEST_SUITE_P(Members, StateMessageTest,
                         ::testing::Values(StateCase{"all", [](core::State&) {}},
                                           StateCase{"none", [](core::State& s) { s = core::State(); }},
                                           StateCase{"noPosition", [](core::State& s) { s.position.reset(); }},
                                           StateCase{"noVelocity", [](core::State& s) { s.velocity.reset(); }},
                                           StateCase{"noAcceleration", [](core::State& s) { s.acceleration.reset(); }},
                                           StateCase{"noHeading", [](core::State& s) { s.heading.reset(); }},
                                           StateCase{"noHeadingRate", [](core::State& s) { s.headingRate.reset(); }},
                                           StateCase{"noDimensions", [](core::State& s) { s.dimensions.reset(); }}),
                         [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

// Looks at the bytes, since a round trip could not show the placeholders: the reader skips them
// when the flag is missing. A flag that is false equals its default and so is not stored at all.
TEST(StateMessageTest, AMissingMemberIsWrittenAsZerosWithoutItsFlag) {
    core::State state = fullState();
    state.velocity.reset();
    state.dimensions.reset();
    const Buffer buffer = encode(state);
    const auto* table = body<State>(buffer);
    EXPECT_FALSE(hasField(table, State::VT_HAS_VELOCITY));
    EXPECT_TRUE(table->has_position());
    ASSERT_NE(table->velocity(), nullptr);
    EXPECT_EQ(table->velocity()->x(), 0.0F);
    ASSERT_EQ(table->velocity_covariance()->size(), 9U);
    for (float entry : *table->velocity_covariance()) {
        EXPECT_EQ(entry, 0.0F);
    }
    EXPECT_FALSE(hasField(table, State::VT_HAS_DIMENSIONS));
    ASSERT_NE(table->dimensions(), nullptr);
    EXPECT_EQ(table->dimensions()->scale()->y(), 0.0F);
    // Column after column: entry 1 is row 1 of column 0.
    EXPECT_EQ(table->position_covariance()->Get(1), 4.0F);
}

// The two messages order a box differently, and both orders are fixed here: from one state the
// scale is 2, 4, 1.5 and the size 4, 2, 1.5. A round trip would not notice a change made to writer
// and reader together.
TEST(StateMessageTest, AStateScalesItsBoxWidthFirstWhileATrackableSizesItLengthFirst) {
    const Buffer state = encode(fullState());  // length 4, width 2, height 1.5
    const Vector3f* scale = body<State>(state)->dimensions()->scale();
    EXPECT_EQ(std::vector<float>({scale->x(), scale->y(), scale->z()}), std::vector<float>({2, 4, 1.5F}));

    TrackableValuesMap map(pellin::TrackableValuesHeader(ytl::TimeStamp(1), ytl::SensorID("s")));
    map.insert(1,
               ytl::Compound<CoordinateFrame, ytl::TimeStamp, StateValuesRecord, Classification>(
                   CoordinateFrame::World, ytl::TimeStamp(1),
                   StateValuesRecord(ytl::Compound<ytl::SensorID>(ytl::SensorID("s")), core::StateValues(fullState())),
                   Classification::person));
    const Buffer trackables = encode(map);
    const Vector3f* size = body<TrackableValuesArray>(trackables)->trackables()->Get(0)->size();
    EXPECT_EQ(std::vector<float>({size->x(), size->y(), size->z()}), std::vector<float>({4, 2, 1.5F}));
}

// ---- poses and numbers ----

TEST(PoseMessageTest, APoseIsStampedGlobalWithoutSequenceAndComesBack) {
    // The squares of the four components add up to 4 * 0.25 = 1, so the quaternion has unit
    // length, and the one negative component shows a shifted order. The negative time has to
    // survive the stamp's unsigned field.
    const varnello::Pose pose(Eigen::Vector3f(1, -2, 3), Eigen::Quaternionf(0.5F, 0.5F, -0.5F, 0.5F), -12345);
    const Buffer buffer = encode(pose);
    ASSERT_TRUE(verifyMsg<varnello::Pose>(buffer.data(), buffer.size));
    const auto* table = body<flatbuf::Pose>(buffer);
    EXPECT_EQ(table->stamp()->frame_id()->str(), "Global");
    EXPECT_FALSE(hasField(table->stamp(), Stamp::VT_SEQUENCE));
    EXPECT_EQ(table->orientation()->w(), 0.5F);
    EXPECT_EQ(table->orientation()->y(), -0.5F);
    const varnello::Pose back = fromMsg<varnello::Pose>(buffer.data());
    EXPECT_EQ(back.position(), pose.position());
    EXPECT_EQ(back.orientation().coeffs(), pose.orientation().coeffs());
    EXPECT_EQ(back.stamp(), -12345);
}

TEST(NumberMessageTest, ANumberComesBackAndZeroIsNotStored) {
    // The top bit is set and the hex digits all differ, so a path through 32 bits or through a
    // double would change the number.
    const Buffer big = encode(std::uint64_t{0xFEDCBA9876543210ULL});
    EXPECT_EQ(fromMsg<std::uint64_t>(big.data()), 0xFEDCBA9876543210ULL);
    const Buffer zero = encode(std::uint64_t{0});
    EXPECT_FALSE(hasField(body<UInt64Value>(zero), UInt64Value::VT_VALUE));
    EXPECT_EQ(fromMsg<std::uint64_t>(zero.data()), 0U);
}

// ---- type tests ----

TEST(VerifyMessageTest, TheCodeTestAnswersOnlyForItsOwnKind) {
    // The K7I and J9I sensor clouds have the same fields in their tables, so it is the union code
    // that must tell them apart, in the plain and in the sized form of the test.
    const Buffer k7 = encode(CloudMaker<CloudXYZK7I>::make(1, 1, 1));
    EXPECT_TRUE(verifyMsg<CloudXYZK7I>(k7.data()));
    EXPECT_FALSE(verifyMsg<CloudXYZJ9I>(k7.data()));
    EXPECT_FALSE(verifyMsg<CloudXYZJ9I>(k7.data(), k7.size));
    EXPECT_FALSE(verifyMsg<CloudK7I>(k7.data(), k7.size));
    const Buffer map = encode(plainMap());
    EXPECT_TRUE(verifyMsg<CameraTrackableValuesMap>(map.data(), map.size));  // both variants are code 18

    // A root without message_type (an empty AnyMessage).
    FlatBufferBuilder builder;
    // Neither the type nor the member is stored, so the root's code reads as 0, which belongs to
    // no codec. The sized form has to answer false as well.
    builder.Finish(CreateAnyMessage(builder));
    const Buffer none = finished(builder);
    EXPECT_FALSE(verifyMsg<CloudXYZI<frames::World>>(none.data()));
    EXPECT_FALSE(verifyMsg<TrackableValuesMap>(none.data()));
    EXPECT_FALSE(verifyMsg<core::State>(none.data()));
    EXPECT_FALSE(verifyMsg<varnello::Pose>(none.data()));
    EXPECT_FALSE(verifyMsg<std::uint64_t>(none.data()));
    EXPECT_FALSE(verifyMsg<std::uint64_t>(none.data(), none.size));
}

// Shows why bytes from outside need the sized test: the code test looks at the root alone, so
// damage elsewhere does not change its answer.
TEST(VerifyMessageTest, TheVerifierRefusesBytesThatTheCodeTestAccepts) {
    const Buffer good = encode(plainMap());
    ASSERT_TRUE(verifyMsg<TrackableValuesMap>(good.data(), good.size));

    struct Case {
        const char* name;
        // The size handed to the verifier. Truncation is played through this number alone: the
        // bytes behind it stay in the storage, so the code test can still be asked.
        std::size_t size;
        bool rootIntact;  // the code test alone may only be asked while the root is in place
        void (*damage)(std::uint8_t* bytes, std::size_t size);
    };
    // The root offset is the first four bytes, lowest byte first. With byte 2 set to 0x7F it is at
    // least 0x7F0000 = 8323072, far past the end, and the code test would follow it out of the
    // buffer.
    const Case cases[] = {
        {"truncated to half", good.size / 2, true, [](std::uint8_t*, std::size_t) {}},
        {"root offset beyond the end", good.size, false, [](std::uint8_t* b, std::size_t) { b[2] = 0x7F; }},
        {"a vector length past the end", good.size, true,
         [](std::uint8_t* b, std::size_t size) {
             // The trackables vector: the largest 32-bit value in the buffer that is a small count
             // (2) becomes huge.
             for (std::size_t i = size - 4; i-- > 0;) {
                 // The scan runs from the end towards the front and changes only the first aligned
                 // word equal to 2. Taken as a count, 0x00FFFFFF means 16777215 elements, more
                 // than the buffer can hold.
                 std::uint32_t v;
                 std::memcpy(&v, b + i, 4);
                 if (v == 2 && i % 4 == 0) {
                     v = 0x00FFFFFF;
                     std::memcpy(b + i, &v, 4);
                     return;
                 }
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy, so the cases do not add up.
        Buffer bad = good;
        auto* bytes = reinterpret_cast<std::uint8_t*>(bad.words.data());
        c.damage(bytes, bad.size);
        if (c.rootIntact) {
            EXPECT_TRUE(verifyMsg<TrackableValuesMap>(bad.data()));
        }
        EXPECT_FALSE(verifyMsg<TrackableValuesMap>(bad.data(), c.size));
    }
}

// ---- absent fields ----

TEST(AbsentFieldsTest, ReadersTakeAnAbsentTableVectorOrStringAsEmpty) {
    {
        FlatBufferBuilder builder;  // a cloud without points or stamp
        builder.Finish(CreateAnyMessage(builder, Message::Cloud_XYZK7I, CreateCloud_XYZK7I(builder).Union()));
        const Buffer buffer = finished(builder);
        ASSERT_TRUE(verifyMsg<CloudXYZK7I>(buffer.data(), buffer.size));
        // Width and height read as 0 and every column as empty. These agree with each other, so no
        // size error is thrown.
        const CloudXYZK7I cloud = fromMsg<CloudXYZK7I>(buffer.data());
        EXPECT_EQ(cloud.size(), 0U);
        EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(cloud)), "");
    }
    {
        FlatBufferBuilder builder;  // points without their vectors
        // The points table exists this time but its vectors do not, so the null check on the
        // points passes and the one in readColumn has to catch it.
        const auto points = CreateSoA_J9I(builder);
        builder.Finish(
            CreateAnyMessage(builder, Message::Cloud_J9I, CreateCloud_J9I(builder, points, 0, 0, 0).Union()));
        const Buffer buffer = finished(builder);
        EXPECT_EQ(fromMsg<CloudJ9I>(buffer.data()).size(), 0U);
    }
    {
        FlatBufferBuilder builder;  // a map without trackables or texts, and a row without anything
        // The row stores no identifier either, so it is read as 0 and found under 0 below; its
        // missing vectors become zeros.
        const std::vector<flatbuffers::Offset<TrackableValues>> rows = {CreateTrackableValues(builder)};
        builder.Finish(CreateAnyMessage(builder, Message::TrackableValuesArray,
                                        CreateTrackableValuesArrayDirect(builder, 3, nullptr, &rows).Union()));
        const Buffer buffer = finished(builder);
        ASSERT_TRUE(verifyMsg<TrackableValuesMap>(buffer.data(), buffer.size));
        const TrackableValuesMap map = fromMsg<TrackableValuesMap>(buffer.data());
        ASSERT_EQ(map.size(), 1U);
        const StateValuesRecord& values = map.at(0);
        EXPECT_EQ(static_cast<const core::StateValues&>(values).position.x, 0.0F);
        EXPECT_EQ(static_cast<const std::string&>(static_cast<const ytl::SensorID&>(values)), "");
    }
    {
        FlatBufferBuilder builder;  // a state that has members but no vectors or box
        // StateBuilder sets single fields, so the flags can be raised without the data that
        // writeState would put beside them.
        StateBuilder state(builder);
        state.add_has_position(true);
        state.add_has_dimensions(true);
        const auto body = state.Finish();
        builder.Finish(CreateAnyMessage(builder, Message::State, body.Union()));
        const Buffer buffer = finished(builder);
        const core::State back = fromMsg<core::State>(buffer.data());
        // The flag alone makes the member present. Its covariance is the zero matrix from which
        // readCovariance starts.
        ASSERT_TRUE(back.position.has_value());
        EXPECT_EQ(back.position->covariance, Eigen::Matrix3f::Zero());
        ASSERT_TRUE(back.dimensions.has_value());
        EXPECT_EQ(back.dimensions->length, 0.0F);
    }
    {
        FlatBufferBuilder builder;  // a message whose root holds no member at all
        // The type says Pose but the member is absent, so rootMessage gives null. The readers do
        // not look at the type, so the same buffer serves for three value types, and each reader
        // returns its default.
        builder.Finish(CreateAnyMessage(builder, Message::Pose));
        const Buffer buffer = finished(builder);
        EXPECT_EQ(fromMsg<varnello::Pose>(buffer.data()).stamp(), 0);
        EXPECT_EQ(fromMsg<std::uint64_t>(buffer.data()), 0U);
        EXPECT_TRUE(fromMsg<TrackableValuesMap>(buffer.data()).empty());
    }
}

}  // namespace
}  // namespace flatbuf
}  // namespace varnello
