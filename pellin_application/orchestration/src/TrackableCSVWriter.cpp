/*
 * Writes trackable maps to a CSV file, one line per trackable, or a single filler line for an
 * empty map. slot drops a map that is not later than the last one accepted, then builds each line
 * in the reused buffer line_ and lets writeLine put it out. All lines of one map carry the same
 * sequence number, which advances once per accepted map. slotResetTracker and slot share
 * lastTimestamp_ and take no lock here, so their calls must not overlap.
 */
#include <pellin_application/orchestration/TrackableCSVWriter.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <core/State.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

// The column order is fixed by the append calls in slot and appendState; a column added here needs
// its value there and in EMPTY_MAP_TAIL.
const char* const CSV_HEADER =
    "sequence,timestamp,id,classification,pos_x,pos_y,pos_z,vel_x,vel_y,vel_z,acc_x,acc_y,acc_z,heading,"
    "heading_rate,sizeInX,sizeInY,sizeInZ\n";
// Completes a line that already holds sequence and timestamp. Its zeros set an empty map apart
// from a trackable with missing members, which shows nan.
const char* const EMPTY_MAP_TAIL = ",-1,unknown,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n";
constexpr float NO_VALUE = std::numeric_limits<float>::quiet_NaN();

void appendInteger(std::string& line, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its
    // error code needs no check.
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    line.append(text, end);
}

// A number as a stream in fixed notation with 6 decimals writes it (nan and inf included); a float
// is written as the double it widens to would be, from its own (shorter) conversion.
template <class Number>
void appendField(std::string& line, Number value) {
    // Room for the widest double in fixed notation: comma, sign, 309 digits, point and 6 decimals
    // make 318 characters.
    char text[400];
    text[0] = ',';
    const auto result = std::to_chars(text + 1, text + sizeof text, value, std::chars_format::fixed, 6);
    line.append(text, result.ptr);
}

// 1500000000 ns gives 1.5, which appendField writes as 1.500000, so the column resolves
// microseconds.
double seconds(std::uint64_t nanoseconds) { return static_cast<double>(nanoseconds) * 1e-9; }

// The state's members as the columns show them; a member the state lacks shows as nan.
void appendState(std::string& line, const core::State& state) {
    const Eigen::Vector3f position = state.centroid();
    const Eigen::Vector3f none(NO_VALUE, NO_VALUE, NO_VALUE);
    const Eigen::Vector3f velocity = state.velocity ? state.velocity->mean : none;
    const Eigen::Vector3f acceleration = state.acceleration ? state.acceleration->mean : none;
    for (const Eigen::Vector3f* v : {&position, &velocity, &acceleration}) {
        appendField(line, v->x());
        appendField(line, v->y());
        appendField(line, v->z());
    }
    appendField(line, state.heading ? state.heading->mean : NO_VALUE);
    appendField(line, state.headingRate ? state.headingRate->mean : NO_VALUE);
    appendField(line, state.dimensions ? state.dimensions->length : NO_VALUE);
    appendField(line, state.dimensions ? state.dimensions->width : NO_VALUE);
    appendField(line, state.dimensions ? state.dimensions->height : NO_VALUE);
}

// Replaces an existing file of the same name; if the file cannot be opened, the points are skipped
// without a message and the main CSV goes on.
template <class Points>
void writePointFile(const std::string& name, std::uint64_t time, const Points& points) {
    std::ofstream file(name, std::ios::out | std::ios::trunc);
    if (!file) {
        return;
    }
    const auto& sensor = points.template getSlice<ytl::Cart<float, ytl::Default>>();
    for (std::size_t i = 0; i < sensor.size(); ++i) {
        // The z coordinate changes sign: at time 42 the point (1, 2, 3) is written as
        // 42,0,0,1,2,-3,0,0,0.
        file << time << ",0,0," << sensor[i].x << "," << sensor[i].y << "," << -sensor[i].z << ",0,0,0\n";
        file.flush();
    }
}

}  // namespace

TrackableCSVWriter::TrackableCSVWriter(const std::string& path)
    : LoggedComponent("TrackableCSVWriter"), file_(path, std::ios::out | std::ios::trunc) {
    // Throwing here means that a constructed writer has had its file opened, with earlier content
    // cut off.
    if (!file_) {
        throw std::runtime_error("Cannot open CSV file " + path);
    }
    file_ << CSV_HEADER;
    file_.flush();
}

TrackableCSVWriter::~TrackableCSVWriter() = default;

// Setting the time to 0 lets maps with earlier stamps in again, as after a jump back. The sequence
// number is not reset and keeps counting; with restart false nothing changes.
void TrackableCSVWriter::slotResetTracker(bool restart) {
    if (restart) {
        lastTimestamp_ = 0;
    }
}

void TrackableCSVWriter::writeLine() {
    file_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    // Flushed line by line, so a reader of the file can follow it during the run.
    file_.flush();
}

template <class P>
void TrackableCSVWriter::slot(const varnello::modules::TrackableMap<ytl::FrameOf_t<P>>& map) {
    const std::uint64_t mapTime = static_cast<const ytl::TimeStamp&>(map).value;
    // An equal time is dropped too, so a map delivered twice is written once. After a restart the
    // limit is 0, which still drops a map stamped 0.
    if (mapTime <= lastTimestamp_) {
        logger.debugStream() << "Dropped a trackable map of time " << mapTime << " ns: not after the last one written ("
                             << lastTimestamp_ << " ns)";
        return;
    }
    lastTimestamp_ = mapTime;
    for (const auto& [id, row] : map) {
        // The row's own time goes into its line; the map's time serves the check above and the
        // line of an empty map.
        const std::uint64_t time = static_cast<const ytl::TimeStamp&>(row).value;
        const Classification& classes = row;
        const std::string className = classes.name();
        line_.clear();
        appendInteger(line_, sequence_);
        appendField(line_, seconds(time));
        line_.push_back(',');
        appendInteger(line_, id.value());
        line_.push_back(',');
        line_ += className;
        appendState(line_, static_cast<const varnello::modules::MeasuredState&>(row));
        line_.push_back('\n');
        writeLine();
        // Class "car", id 7 and time 42 give car_7_42.csv, a relative name that lands in the
        // working directory.
        if (writeTrackablePoints_) {
            writePointFile(className + "_" + std::to_string(id.value()) + "_" + std::to_string(time) + ".csv", time,
                           static_cast<const varnello::modules::TrackablePoints<ytl::FrameOf_t<P>>&>(row));
        }
    }
    // An empty map still leaves a line and uses up a sequence number, so the file shows that it
    // arrived.
    if (map.empty()) {
        line_.clear();
        appendInteger(line_, sequence_);
        appendField(line_, seconds(mapTime));
        line_ += EMPTY_MAP_TAIL;
        writeLine();
    }
    ++sequence_;
}

// The template's body is visible only in this file, so another frame type needs its own
// instantiation here to link.
template void
TrackableCSVWriter::slot<ytl::Cart<float, frames::World>>(const varnello::modules::TrackableMap<frames::World>& map);

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
