/*
 * Turns clouds, trackable maps, states, poses and numbers into finished FlatBuffers messages and
 * back, and tells which kind a buffer holds. The codecs at the end mainly forward to write and
 * read helpers in the unnamed namespace. A writer clears the builder, builds strings, vectors and
 * inner tables, then the value's own table, and ends in finish, which wraps it in the AnyMessage
 * root. A reader starts at rootMessage, which takes the table type on the caller's word, and puts
 * defaults in place of absent parts. Bytes from outside therefore go through verifiedMessageCode
 * before a reader gets them.
 */
#include <pellin_application/flatbuf/Messages.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <flatbuf/Messages_generated.h>

namespace varnello {
namespace flatbuf {

// Whole-block copies skip the byte swapping that FlatBuffers does per element on a big-endian
// machine, so a build for one has to stop here.
static_assert(FLATBUFFERS_LITTLEENDIAN, "columns are copied as the little-endian bytes of the messages");
// The template library's point elements are the schema's structs bit for bit: columns are copied
// into and out of the messages as whole blocks.
static_assert(sizeof(ytl::Cart<float, ytl::Default>) == sizeof(Cart) && sizeof(Cart) == 12, "Cart layout");
// PolarJ9 is the same template with another axis tag, so it is held to the same schema struct. The
// check sees only the size; the order of distance, horizontal and vertical angle is pinned by the
// tests, which read the fields by name.
static_assert(sizeof(PolarK7) == sizeof(Polar) && sizeof(Polar) == 12, "Polar layout");
static_assert(sizeof(ytl::Intensity<float>) == sizeof(Intensity) && sizeof(Intensity) == 4, "Intensity layout");
static_assert(std::is_trivially_copyable<ytl::Cart<float, ytl::Default>>::value &&
                  std::is_trivially_copyable<PolarK7>::value &&
                  std::is_trivially_copyable<ytl::Intensity<float>>::value,
              "point elements are copied bitwise");

namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;
// FlatBuffers spells a vector of inline structs as Vector<const S*>, although the elements lie
// back to back in the buffer and no pointers are stored.
template <class S>
using StructVector = flatbuffers::Vector<const S*>;

// The schema struct of a point element.
template <class E>
struct SchemaStruct;
// The frame F is dropped here: clouds of any frame map to the same Cart struct, so the bytes
// cannot tell which frame was written.
template <class F>
struct SchemaStruct<ytl::Cart<float, F>> {
    using type = Cart;
};
// PolarK7 and PolarJ9 both land on Polar. Their axis tags do not reach the column, and only the
// kind of the table around it, such as Cloud_K7I against Cloud_J9I, keeps the two apart.
template <class A, class B>
struct SchemaStruct<ytl::Polar<float, A, B, ytl::Default, 3>> {
    using type = Polar;
};
template <>
struct SchemaStruct<ytl::Intensity<float>> {
    using type = Intensity;
};

// Copies one column of the layout into the builder as a single block and returns its offset, which
// the caller then puts into a table. FlatBuffers forbids building a vector while a table is open,
// so this has to run before the enclosing table is started.
template <class E, class L>
Offset<StructVector<typename SchemaStruct<E>::type>> writeColumn(FlatBufferBuilder& builder, const L& layout) {
    using S = typename SchemaStruct<E>::type;
    const ytl::Slice<E>& column = layout.template getSlice<E>();
    // An empty column has no storage: hand the builder a valid pointer all the same.
    static const S none{};
    // The cast rests on the layout assertions at the top: a column of E is read as an array of S
    // without conversion. Nothing is copied from none, since the count passed with it is 0.
    const S* first = column.size() == 0 ? &none : reinterpret_cast<const S*>(column.cbegin());
    return builder.CreateVectorOfStructs(first, column.size());
}

// A column read back; an absent vector is an empty column.
template <class E>
ytl::Slice<E> readColumn(const StructVector<typename SchemaStruct<E>::type>* vector) {
    ytl::Slice<E> column;
    // A vector that is present but empty takes the same way out as an absent one, so the copy
    // below runs only when there is at least one element.
    if (vector == nullptr || vector->size() == 0) {
        return column;
    }
    // The column is resized before the writable view is taken, so that the view covers the full
    // length; the E{} fill is then overwritten. Three Cart elements make a copy of 3 * 12 = 36
    // bytes.
    column.resize(vector->size(), E{});
    ytl::MutableSlice<E> target(column);
    std::memcpy(static_cast<void*>(target.begin()), vector->Data(), vector->size() * sizeof(E));
    return column;
}

// Last step of every writer: puts the value's table under its union code into the AnyMessage root
// and closes the buffer. Nothing here checks that type names the table behind message, and the
// verifier interprets that table by type, so the two must be passed as a pair.
void finish(FlatBufferBuilder& builder, Message type, Offset<void> message) {
    builder.Finish(CreateAnyMessage(builder, type, message));
}

// Gives null when the root holds no message, which a reader must test first. The cast does not
// consult the type code, so Table has to be the kind that the caller has established with
// verifyMsg.
template <class Table>
const Table* rootMessage(const void* data) {
    return static_cast<const Table*>(GetAnyMessage(data)->message());
}

std::string text(const flatbuffers::String* string) { return string == nullptr ? std::string() : string->str(); }

// ---- clouds ----

template <class F>
Offset<SoA_XYZI> writePoints(FlatBufferBuilder& builder, const CloudXYZI<F>& cloud) {
    // The columns are built one after the other before CreateSoA_XYZI opens its table. An empty
    // cloud still gets both vectors, with length 0.
    const auto xyz = writeColumn<ytl::Cart<float, F>>(builder, cloud.getLayout());
    const auto intensity = writeColumn<ytl::Intensity<float>>(builder, cloud.getLayout());
    return CreateSoA_XYZI(builder, xyz, intensity);
}

// Shared by the two sensor clouds, whose points tables differ in type but have the same three
// fields. The table is filled through the field ids of SoATable, because the generated Create
// functions have a different name for each table.
template <class SoATable, class PolarT, class CloudT>
Offset<SoATable> writeSensorPoints(FlatBufferBuilder& builder, const CloudT& cloud) {
    const auto xyz = writeColumn<ytl::Cart<float, ytl::Default>>(builder, cloud.getLayout());
    const auto polar = writeColumn<PolarT>(builder, cloud.getLayout());
    const auto intensity = writeColumn<ytl::Intensity<float>>(builder, cloud.getLayout());
    flatbuffers::uoffset_t start = builder.StartTable();
    builder.AddOffset(SoATable::VT_XYZ, xyz);
    builder.AddOffset(SoATable::VT_POLAR, polar);
    builder.AddOffset(SoATable::VT_INTENSITY, intensity);
    return Offset<SoATable>(builder.EndTable(start));
}
// Overloads of writePoints let writeCloud choose the points table from the cloud type alone; a
// further cloud kind needs an overload of its own.
Offset<SoA_XYZK7I> writePoints(FlatBufferBuilder& builder, const CloudXYZK7I& cloud) {
    return writeSensorPoints<SoA_XYZK7I, PolarK7>(builder, cloud);
}
Offset<SoA_XYZJ9I> writePoints(FlatBufferBuilder& builder, const CloudXYZJ9I& cloud) {
    return writeSensorPoints<SoA_XYZJ9I, PolarJ9>(builder, cloud);
}
Offset<SoA_K7I> writePoints(FlatBufferBuilder& builder, const CloudK7I& cloud) {
    const auto polar = writeColumn<PolarK7>(builder, cloud.getLayout());
    const auto intensity = writeColumn<ytl::Intensity<float>>(builder, cloud.getLayout());
    return CreateSoA_K7I(builder, polar, intensity);
}
Offset<SoA_J9I> writePoints(FlatBufferBuilder& builder, const CloudJ9I& cloud) {
    const auto polar = writeColumn<PolarJ9>(builder, cloud.getLayout());
    const auto intensity = writeColumn<ytl::Intensity<float>>(builder, cloud.getLayout());
    return CreateSoA_J9I(builder, polar, intensity);
}

// Every cloud table has the same first four fields; the writers never write the note.
template <class Table, class Points>
Offset<Table> createCloudTable(FlatBufferBuilder& builder, Offset<Points> points, Offset<Stamp> stamp,
                               std::uint64_t width, std::uint64_t height) {
    // The table is assembled by field id so that one template serves every cloud kind. A width or
    // height equal to the default 0 is not stored, and the reader gets 0 back for it. The 8-byte
    // sizes go in before the 4-byte offsets, which keeps padding small.
    flatbuffers::uoffset_t start = builder.StartTable();
    builder.AddElement<std::uint64_t>(Table::VT_HEIGHT, height, 0);
    builder.AddElement<std::uint64_t>(Table::VT_WIDTH, width, 0);
    builder.AddOffset(Table::VT_STAMP, stamp);
    builder.AddOffset(Table::VT_POINTS, points);
    return Offset<Table>(builder.EndTable(start));
}

// Builds from the inside out: points, frame text and stamp are finished before the cloud table
// that refers to them. Table fixes both the table type and, through MessageTraits, the union code,
// so the two cannot drift apart. Clearing drops whatever the builder held, so an earlier message
// must be copied out before this call.
template <class Table, class CloudT>
void writeCloud(FlatBufferBuilder& builder, const CloudT& cloud) {
    builder.Clear();
    const auto points = writePoints(builder, cloud);
    const ytl::SensorID& sensor = cloud;
    // Pointer and length are passed, so a sensor name with a NUL inside travels whole. The
    // trackable writers pass c_str instead and stop at the NUL.
    const auto frameId = builder.CreateString(sensor.data(), sensor.size());
    const auto stamp = CreateStamp(builder, frameId, static_cast<const ytl::Sequence&>(cloud).value,
                                   static_cast<const ytl::TimeStamp&>(cloud).value);
    // Dimension 0 is the width and dimension 1 the height, the order in which readCloud rebuilds
    // the Dim. Swapped on one side only, a 3 x 2 cloud would come back as 2 x 3, and its point
    // count would still fit.
    const ytl::Dim<2, 0>& dim = cloud;
    const auto body = createCloudTable<Table>(builder, points, stamp, dim.size(0), dim.size(1));
    finish(builder, MessageTraits<Table>::enum_value, body.Union());
}

// An absent points table yields null for each column, and readColumn turns that into an empty
// slice, so the result is an empty layout rather than a failure.
template <class F>
ytl::SoA<ytl::Cart<float, F>, ytl::Intensity<float>> readPoints(const SoA_XYZI* points) {
    return ytl::SoA<ytl::Cart<float, F>, ytl::Intensity<float>>(
        readColumn<ytl::Cart<float, F>>(points == nullptr ? nullptr : points->xyz()),
        readColumn<ytl::Intensity<float>>(points == nullptr ? nullptr : points->intensity()));
}
// PolarT is named by the caller while SoATable is deduced from the argument. PolarT cannot be
// deduced, since the message's Polar struct is the same for both axis tags.
template <class PolarT, class SoATable>
ytl::SoA<ytl::Cart<float, ytl::Default>, PolarT, ytl::Intensity<float>> readSensorPoints(const SoATable* points) {
    return ytl::SoA<ytl::Cart<float, ytl::Default>, PolarT, ytl::Intensity<float>>(
        readColumn<ytl::Cart<float, ytl::Default>>(points == nullptr ? nullptr : points->xyz()),
        readColumn<PolarT>(points == nullptr ? nullptr : points->polar()),
        readColumn<ytl::Intensity<float>>(points == nullptr ? nullptr : points->intensity()));
}
template <class PolarT, class SoATable>
ytl::SoA<PolarT, ytl::Intensity<float>> readPolarPoints(const SoATable* points) {
    return ytl::SoA<PolarT, ytl::Intensity<float>>(
        readColumn<PolarT>(points == nullptr ? nullptr : points->polar()),
        readColumn<ytl::Intensity<float>>(points == nullptr ? nullptr : points->intensity()));
}

// Rebuilds the header and the layout separately and joins them in the CloudT constructor. The
// sizes are taken from the message as they stand; it is left to the template library to refuse,
// say, a 2 x 2 header with 3 points.
template <class CloudT, class Table, class ReadPoints>
CloudT readCloud(const void* data, ReadPoints readPointsOf) {
    const Table* table = rootMessage<Table>(data);
    if (table == nullptr) {
        return CloudT();
    }
    // A message may lack its stamp: the sensor name is then empty, and sequence and time are 0.
    const Stamp* stamp = table->stamp();
    ytl::OrganizedHeader meta(ytl::Dim<2, 0>(table->width(), table->height()),
                              ytl::SensorID(stamp == nullptr ? std::string() : text(stamp->frame_id())),
                              ytl::Sequence(stamp == nullptr ? 0 : stamp->sequence()),
                              ytl::TimeStamp(stamp == nullptr ? 0 : stamp->timestamp()));
    return CloudT(std::move(meta), readPointsOf(table->points()));
}

// ---- trackable maps ----

Vector3f vector3(const core::StateValues::Vector& v) { return Vector3f(v.x, v.y, v.z); }
// FlatBuffers returns null for a struct field that is not stored, since structs have no default
// value; it is read as three zeros.
core::StateValues::Vector values3(const Vector3f* v) {
    return v == nullptr ? core::StateValues::Vector{0, 0, 0} : core::StateValues::Vector{v->x(), v->y(), v->z()};
}

// Writes one row. The sensor text is created here and the camera text by the caller, both before
// CreateTrackableValues opens the row's table. The Vector3f values can be locals, because structs
// are copied into the table during the call.
template <class Row>
Offset<TrackableValues> writeTrackable(FlatBufferBuilder& builder, pellin::TrackableID id, const Row& row,
                                       Offset<flatbuffers::String> cameraId) {
    const pellin::StateValuesRecord& record = row;
    const core::StateValues& values = record;
    const auto sensorId = builder.CreateString(static_cast<const ytl::SensorID&>(record).c_str());
    const Vector3f position = vector3(values.position);
    const Vector3f velocity = vector3(values.velocity);
    const Vector3f acceleration = vector3(values.acceleration);
    const Vector3f centroid = vector3(values.centroid);
    // Length comes first, then width: readTrackables hands x, y, z on as length, width, height.
    // writeState has the first two the other way round, so the two box layouts are not
    // interchangeable.
    const Vector3f size(values.dimensions.length, values.dimensions.width, values.dimensions.height);
    const Vector3f anchor = vector3(values.dimensions.anchor);
    return CreateTrackableValues(
        builder, static_cast<CartFrame>(static_cast<const pellin::CoordinateFrame&>(row)), id.value(), sensorId,
        static_cast<const ytl::TimeStamp&>(row).value, &position, &velocity, &acceleration, &centroid, &size, &anchor,
        values.heading, values.headingRate,
        static_cast<std::uint64_t>(static_cast<const pellin::Classification&>(row).to_ulong()), cameraId);
}

// Serves both map variants, which differ only in the camera text. Each row's table is finished
// before the array refers to it, and the array lists the rows in the map's iteration order.
template <class Map>
void writeTrackables(FlatBufferBuilder& builder, const Map& map) {
    constexpr bool withCamera = std::is_same<Map, pellin::CameraTrackableValuesMap>::value;
    builder.Clear();
    std::vector<Offset<TrackableValues>> rows;
    rows.reserve(map.size());
    for (const auto& [id, row] : map) {
        // A null offset makes the builder leave the field out, which is how the rows of a plain
        // map end up without camera_id.
        Offset<flatbuffers::String> cameraId = 0;
        if constexpr (withCamera) {
            // Written for an empty camera text too: the field tells the camera variant apart.
            cameraId = builder.CreateString(static_cast<const ytl::CameraID&>(row).c_str());
        }
        rows.push_back(writeTrackable(builder, id, row, cameraId));
    }
    const ytl::TimeStamp& time = map;
    const ytl::SensorID& sensor = map;
    // The Direct form builds the sensor text and the vector of row offsets itself. The address of
    // rows is passed even when it is empty, so an empty map gets a vector of length 0 instead of
    // an absent one.
    const auto body = CreateTrackableValuesArrayDirect(builder, time.value, sensor.c_str(), &rows);
    finish(builder, Message::TrackableValuesArray, body.Union());
}

// Both variants share one table and one union code, so either map type can be read from either
// message. A camera map read from plain rows gets empty camera texts, and a plain map ignores
// camera_id.
template <class Map>
Map readTrackables(const void* data) {
    constexpr bool withCamera = std::is_same<Map, pellin::CameraTrackableValuesMap>::value;
    const TrackableValuesArray* table = rootMessage<TrackableValuesArray>(data);
    if (table == nullptr) {
        return Map();
    }
    Map map(pellin::TrackableValuesHeader(ytl::TimeStamp(table->timestamp()), ytl::SensorID(text(table->sensor_id()))));
    const auto* trackables = table->trackables();
    if (trackables == nullptr) {
        return map;
    }
    for (const TrackableValues* t : *trackables) {
        const auto p = values3(t->position());
        const auto v = values3(t->velocity());
        const auto a = values3(t->acceleration());
        const auto c = values3(t->centroid());
        const auto s = values3(t->size());
        const auto n = values3(t->anchor());
        // The constructor takes twenty floats in sequence, so the order here is the whole mapping:
        // position, velocity, acceleration, centroid, then length, width, height, anchor, heading
        // and heading rate. A swap would still compile.
        const core::StateValues values(p.x, p.y, p.z, v.x, v.y, v.z, a.x, a.y, a.z, c.x, c.y, c.z, s.x, s.y, s.z, n.x,
                                       n.y, n.z, t->heading(), t->heading_rate());
        const pellin::StateValuesRecord record(ytl::Compound<ytl::SensorID>(ytl::SensorID(text(t->sensor_id()))),
                                               values);
        // The number is carried over without a range check, so a frame code of 7 comes back as 7
        // whatever the enum calls it.
        const auto frame = static_cast<pellin::CoordinateFrame>(static_cast<std::int32_t>(t->frame()));
        const pellin::Classification classes(t->classification());
        if constexpr (withCamera) {
            map.insert(t->id(), ytl::Compound<pellin::CoordinateFrame, ytl::TimeStamp, pellin::StateValuesRecord,
                                              pellin::Classification, ytl::CameraID>(
                                    frame, ytl::TimeStamp(t->timestamp()), record, classes,
                                    ytl::CameraID(text(t->camera_id()))));
        } else {
            map.insert(t->id(),
                       ytl::Compound<pellin::CoordinateFrame, ytl::TimeStamp, pellin::StateValuesRecord,
                                     pellin::Classification>(frame, ytl::TimeStamp(t->timestamp()), record, classes));
        }
    }
    return map;
}

// ---- states ----

Offset<flatbuffers::Vector<float>> writeCovariance(FlatBufferBuilder& builder, const Eigen::Matrix3f& covariance) {
    return builder.CreateVector(covariance.data(), 9);  // column after column, as Eigen stores it
}

// Takes at most nine entries, so a longer vector cannot write past the matrix, and starts from
// zero so that a shorter one leaves no entry unset. Four entries, for instance, fill column 0 and
// the top of column 1.
Eigen::Matrix3f readCovariance(const flatbuffers::Vector<float>* entries) {
    Eigen::Matrix3f covariance = Eigen::Matrix3f::Zero();
    if (entries != nullptr) {
        const flatbuffers::uoffset_t count = entries->size() < 9 ? entries->size() : 9;
        for (flatbuffers::uoffset_t i = 0; i < count; ++i) {
            covariance.data()[i] = entries->Get(i);
        }
    }
    return covariance;
}

Eigen::Vector3f readVector(const Vector3f* v) {
    return v == nullptr ? Eigen::Vector3f::Zero() : Eigen::Vector3f(v->x(), v->y(), v->z());
}

Gaussian<float, 3> readGaussian(const Vector3f* mean, const flatbuffers::Vector<float>* covariance) {
    return Gaussian<float, 3>{readVector(mean), readCovariance(covariance)};
}

// Writes every member whether the state has it or not: an unset one goes out as zeros with its has
// flag false. Only the flag tells a real zero from a missing value.
void writeState(FlatBufferBuilder& builder, const core::State& state) {
    builder.Clear();
    const Gaussian<float, 3> zero3{Eigen::Vector3f::Zero(), Eigen::Matrix3f::Zero()};
    const Gaussian<float, 1> zero1{0.0F, 0.0F};
    const Gaussian<float, 3>& position = state.position ? *state.position : zero3;
    const Gaussian<float, 3>& velocity = state.velocity ? *state.velocity : zero3;
    const Gaussian<float, 3>& acceleration = state.acceleration ? *state.acceleration : zero3;
    const Gaussian<float, 1>& heading = state.heading ? *state.heading : zero1;
    const Gaussian<float, 1>& headingRate = state.headingRate ? *state.headingRate : zero1;
    const core::Dimensions<float, frames::Trackable> none(0, 0, 0);
    const core::Dimensions<float, frames::Trackable>& dimensions = state.dimensions ? *state.dimensions : none;

    // The covariance vectors and the box are built first, because neither a vector nor another
    // table can be started while the State table is open.
    const auto positionCovariance = writeCovariance(builder, position.covariance);
    const auto velocityCovariance = writeCovariance(builder, velocity.covariance);
    const auto accelerationCovariance = writeCovariance(builder, acceleration.covariance);
    // Width goes into x and length into y, so a box 4 long, 2 wide and 1.5 high is stored as 2, 4,
    // 1.5. readState takes them back out in that order.
    const Vector3f scale(dimensions.width, dimensions.length, dimensions.height);
    const Vector3f anchor(dimensions.anchor.x, dimensions.anchor.y, dimensions.anchor.z);
    const auto box = CreateDimensions(builder, &scale, &anchor);
    const Vector3f positionMean(position.mean.x(), position.mean.y(), position.mean.z());
    const Vector3f velocityMean(velocity.mean.x(), velocity.mean.y(), velocity.mean.z());
    const Vector3f accelerationMean(acceleration.mean.x(), acceleration.mean.y(), acceleration.mean.z());
    const auto body = CreateState(
        builder, state.position.has_value(), &positionMean, positionCovariance, state.velocity.has_value(),
        &velocityMean, velocityCovariance, state.acceleration.has_value(), &accelerationMean, accelerationCovariance,
        state.heading.has_value(), heading.mean, heading.covariance, state.headingRate.has_value(), headingRate.mean,
        headingRate.covariance, state.dimensions.has_value(), box);
    finish(builder, Message::State, body.Union());
}

// The has flags alone decide which members are set. A raised flag whose vectors or box are absent
// gives a member full of zeros, and values stored without their flag are ignored.
core::State readState(const void* data) {
    core::State state;
    const State* table = rootMessage<State>(data);
    if (table == nullptr) {
        return state;
    }
    if (table->has_position()) {
        state.position = readGaussian(table->position(), table->position_covariance());
    }
    if (table->has_velocity()) {
        state.velocity = readGaussian(table->velocity(), table->velocity_covariance());
    }
    if (table->has_acceleration()) {
        state.acceleration = readGaussian(table->acceleration(), table->acceleration_covariance());
    }
    if (table->has_heading()) {
        state.heading =
            Gaussian<float, 1>{static_cast<float>(table->heading()), static_cast<float>(table->heading_variance())};
    }
    if (table->has_heading_rate()) {
        state.headingRate = Gaussian<float, 1>{static_cast<float>(table->heading_rate()),
                                               static_cast<float>(table->heading_rate_variance())};
    }
    if (table->has_dimensions()) {
        const Dimensions* box = table->dimensions();
        const Eigen::Vector3f scale = readVector(box == nullptr ? nullptr : box->scale());
        const Eigen::Vector3f anchor = readVector(box == nullptr ? nullptr : box->anchor());
        state.dimensions = core::Dimensions<float, frames::Trackable>(
            scale.y(), scale.x(), scale.z(), ytl::Cart<float, frames::Trackable>(anchor.x(), anchor.y(), anchor.z()));
    }
    return state;
}

// ---- poses and numbers ----

void writePose(FlatBufferBuilder& builder, const varnello::Pose& pose) {
    builder.Clear();
    // The frame name is fixed and the sequence is 0; readPose looks at neither. A negative time
    // wraps to unsigned below and back again in readPose: -12345 travels as 18446744073709539271.
    const auto frameId = builder.CreateString("Global");
    const auto stamp = CreateStamp(builder, frameId, 0, static_cast<std::uint64_t>(pose.stamp()));
    const Vector3f position(pose.position().x(), pose.position().y(), pose.position().z());
    const Eigen::Quaternionf& q = pose.orientation();
    // The scalar part w leads here and in Eigen's four-number constructor, while Eigen's coeffs()
    // lists it last, so copying the coefficients as a block would shift every component.
    const Quaternion4f orientation(q.w(), q.x(), q.y(), q.z());
    finish(builder, Message::Pose, CreatePose(builder, stamp, &position, &orientation).Union());
}

varnello::Pose readPose(const void* data) {
    const flatbuf::Pose* table = rootMessage<flatbuf::Pose>(data);
    if (table == nullptr) {
        return varnello::Pose();
    }
    const Quaternion4f* q = table->orientation();
    // A missing orientation becomes the identity, since a quaternion of zeros is no rotation; a
    // missing position becomes the origin.
    const Eigen::Quaternionf orientation =
        q == nullptr ? Eigen::Quaternionf::Identity() : Eigen::Quaternionf(q->w(), q->x(), q->y(), q->z());
    const Stamp* stamp = table->stamp();
    return varnello::Pose(readVector(table->position()), orientation,
                          static_cast<std::int64_t>(stamp == nullptr ? 0 : stamp->timestamp()));
}

}  // namespace

// ---- the codecs ----

#define VARNELLO_FLATBUF_CLOUD_CODEC(VALUE, TABLE, READ_POINTS)                                                        \
    void MessageCodec<VALUE>::write(FlatBufferBuilder& builder, const VALUE& value) {                                  \
        writeCloud<TABLE>(builder, value);                                                                             \
    }                                                                                                                  \
    VALUE MessageCodec<VALUE>::read(const void* data) {                                                                \
        return readCloud<VALUE, TABLE>(data, [](const auto* points) { return READ_POINTS(points); });                  \
    }

// Each line defines write and read of one cloud codec declared in the header. The generic lambda
// lets readCloud receive a function template whose table argument is deduced only at the call. A
// VALUE with a bare comma would be split by the preprocessor, so such cloud types go in by alias.
VARNELLO_FLATBUF_CLOUD_CODEC(CloudXYZI<frames::World>, Cloud_XYZI, readPoints<frames::World>)
VARNELLO_FLATBUF_CLOUD_CODEC(CloudXYZI<ytl::Default>, Cloud_XYZI, readPoints<ytl::Default>)
VARNELLO_FLATBUF_CLOUD_CODEC(CloudXYZK7I, Cloud_XYZK7I, readSensorPoints<PolarK7>)
VARNELLO_FLATBUF_CLOUD_CODEC(CloudXYZJ9I, Cloud_XYZJ9I, readSensorPoints<PolarJ9>)
VARNELLO_FLATBUF_CLOUD_CODEC(CloudK7I, Cloud_K7I, readPolarPoints<PolarK7>)
VARNELLO_FLATBUF_CLOUD_CODEC(CloudJ9I, Cloud_J9I, readPolarPoints<PolarJ9>)

#undef VARNELLO_FLATBUF_CLOUD_CODEC

void MessageCodec<pellin::TrackableValuesMap>::write(FlatBufferBuilder& builder,
                                                     const pellin::TrackableValuesMap& value) {
    // The map type selects the variant inside the shared template; both map codecs produce the
    // same table under the same code.
    writeTrackables(builder, value);
}
pellin::TrackableValuesMap MessageCodec<pellin::TrackableValuesMap>::read(const void* data) {
    return readTrackables<pellin::TrackableValuesMap>(data);
}
void MessageCodec<pellin::CameraTrackableValuesMap>::write(FlatBufferBuilder& builder,
                                                           const pellin::CameraTrackableValuesMap& value) {
    writeTrackables(builder, value);
}
pellin::CameraTrackableValuesMap MessageCodec<pellin::CameraTrackableValuesMap>::read(const void* data) {
    return readTrackables<pellin::CameraTrackableValuesMap>(data);
}

void MessageCodec<core::State>::write(FlatBufferBuilder& builder, const core::State& value) {
    writeState(builder, value);
}
core::State MessageCodec<core::State>::read(const void* data) { return readState(data); }

void MessageCodec<varnello::Pose>::write(FlatBufferBuilder& builder, const varnello::Pose& value) {
    writePose(builder, value);
}
varnello::Pose MessageCodec<varnello::Pose>::read(const void* data) { return readPose(data); }

void MessageCodec<std::uint64_t>::write(FlatBufferBuilder& builder, const std::uint64_t& value) {
    builder.Clear();
    // The inner table is complete before finish starts the root, because arguments are evaluated
    // before the call. A value of 0 equals the field's default and is not stored.
    finish(builder, Message::UInt64Value, CreateUInt64Value(builder, value).Union());
}
std::uint64_t MessageCodec<std::uint64_t>::read(const void* data) {
    // The result does not tell a written 0 from an absent field or an absent table.
    const UInt64Value* table = rootMessage<UInt64Value>(data);
    return table == nullptr ? 0 : table->value();
}

// ---- type tests ----

std::uint8_t messageCode(const void* data) { return static_cast<std::uint8_t>(GetAnyMessage(data)->message_type()); }

// The verifier goes first, because messageCode follows the root offset without any bounds check. A
// refusal and an accepted root without a type both give NONE; no codec uses that code, so
// verifyMsg is false in either case.
std::uint8_t verifiedMessageCode(const void* data, std::size_t size) {
    flatbuffers::Verifier verifier(static_cast<const std::uint8_t*>(data), size);
    if (!VerifyAnyMessageBuffer(verifier)) {
        return code::NONE;
    }
    return messageCode(data);
}

}  // namespace flatbuf
}  // namespace varnello
