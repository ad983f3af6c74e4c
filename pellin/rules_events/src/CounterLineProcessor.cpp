/*
 * Counts trackables that cross configured lines, frame by frame, and passes crossings on through a
 * signal. Each process call first drops stale state in cleanup, then runs evaluate for every pair
 * of trackable and enabled line. Registrations and positions are kept between frames in
 * counterLineDirections_, under the line's name. A trackable whose footprint touches a line is
 * registered and judged once it is clear again; one that jumps over between two frames is found
 * from its stored centroid. processMutex_ guards this memory, namesMutex_ only the reset requests;
 * where both are held, processMutex_ is taken first.
 */
#include <pellin/rules_events/CounterLineProcessor.h>

#include <utility>

#include <boost/geometry/io/dsv/write.hpp>

#include <core/State.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace {

using filter::detection::UserDirectionType;

template <typename Items>
std::string listed(const Items& items) {
    std::ostringstream text;
    for (const auto& item : items) {
        text << item << ' ';
    }
    return text.str();
}

}  // namespace

CounterLineProcessor::CounterLineProcessor() : LoggedComponent("CounterLineProcessor") {}

CounterLineProcessor::~CounterLineProcessor() = default;

// Only notes the name; the line's memory is dropped by the next cleanup, at the start of process.
// cleanup holds namesMutex_ just for a swap, so a caller here does not wait for a whole frame to
// be evaluated.
void CounterLineProcessor::insert(const std::string& name) {
    std::lock_guard<std::mutex> lock(namesMutex_);
    namesToReset_.insert(name);
}

ytl::Connection CounterLineProcessor::connectCounterLineCrossing(const std::function<void(CounterLineCrossing)>& slot) {
    return crossingSignal_.connect(slot);
}

void CounterLineProcessor::slotDeletions(const std::vector<TrackableID>& ids) {
    const std::set<TrackableID> deleted(ids.begin(), ids.end());
    logger.traceStream() << "CounterLineProcessor::slotDeletions:" << listed(deleted);
    std::lock_guard<std::mutex> lock(processMutex_);
    erase({}, deleted);
}

// The caller must hold processMutex_. Dropping a name loses all registrations and positions of
// that line, so a trackable standing on it is registered afresh in the next frame that finds it
// touching.
void CounterLineProcessor::erase(const std::set<std::string>& names, const std::set<TrackableID>& ids) {
    for (const std::string& name : names) {
        counterLineDirections_.erase(name);
        logger.traceStream() << "CounterLineProcessor::erase:" << name;
    }
    for (auto& entry : counterLineDirections_) {
        for (const TrackableID& id : ids) {
            entry.second.trackables.erase(id);
            entry.second.positions.erase(id);
            lastDirections_.erase(id);
            logger.traceStream() << "CounterLineProcessor::erase:" << entry.first << ":" << id;
        }
    }
}

void CounterLineProcessor::cleanup(const TrackableStates& trackables, const Lines& lines) {
    std::set<std::string> reset;
    {
        std::lock_guard<std::mutex> lock(namesMutex_);
        reset.swap(namesToReset_);
    }
    erase(reset, {});
    std::set<std::string> names;
    std::set<TrackableID> ids;
    // Names and ids are gathered first and erased after the loop, since erase removes entries from
    // the very maps being walked here.
    for (const auto& entry : counterLineDirections_) {
        if (lines.count(entry.first) == 0) {
            names.insert(entry.first);
        }
        for (const auto& registered : entry.second.trackables) {
            if (trackables.count(registered.first) == 0) {
                ids.insert(registered.first);
            }
        }
    }
    if (logger.isEnabled(LogLevel::trace)) {
        logger.traceStream() << "CounterLineProcessor::fetch:names:" << listed(names);
        logger.traceStream() << "CounterLineProcessor::fetch:ids:" << listed(ids);
    }
    if (!names.empty() || !ids.empty()) {
        logger.traceStream() << "CounterLineProcessor::cleanup:NOTE, THIS IS NOT SUPPOSED TO HAPPEN:" << names.size()
                             << ":" << ids.size();
        erase(names, ids);
    }
}

CounterLineProcessor::Result CounterLineProcessor::process(const TrackableStates& trackables, const Lines& lines,
                                                           std::uint64_t timestamp) {
    Result result;
    std::vector<CounterLineCrossing> records;
    {
        std::lock_guard<std::mutex> lock(processMutex_);
        // Must run before the references to Memory are taken below: erase may remove map entries,
        // and a reference to a removed entry would dangle.
        cleanup(trackables, lines);
        // One working copy of each enabled line for the frame (evaluate moves its segment index),
        // beside the memory it updates.
        struct Working {
            const std::string& name;
            CounterLine line;
            Memory& memory;
        };
        std::vector<Working> enabled;
        enabled.reserve(lines.size());
        for (const auto& line : lines) {
            // Creates an empty memory the first time a line is seen, even a disabled one.
            // Disabling a line does not clear what it already holds.
            Memory& memory = counterLineDirections_[line.first];
            if (line.second.enabled()) {
                enabled.push_back(Working{line.first, line.second, memory});
            }
        }
        std::vector<Side> sides;  // scratch of evaluate, kept across pairs
        for (const auto& trackable : trackables) {
            const core::State& state = trackable.second.first;
            const Eigen::Vector2f centroid = state.centroid2D();
            const CounterLine::Polygon footprint = state.getBoostPolygon();
            if (logger.isEnabled(LogLevel::trace)) {
                logger.traceStream() << "CounterLineProcessor:centroid:" << timestamp << ":" << trackable.first << ":"
                                     << centroid.x() << ":" << centroid.y();
                logger.traceStream() << "CounterLineProcessor:polygon:" << timestamp << ":" << trackable.first << ":"
                                     << boost::geometry::dsv(footprint);
            }
            for (auto& line : enabled) {
                evaluate(trackable.first, trackable.second.second, centroid, footprint, line.name, line.line,
                         line.memory, timestamp, result, records, sides);
            }
        }
        if (logger.isEnabled(LogLevel::trace)) {
            logger.traceStream() << "CounterLineProcessor:ts:" << timestamp << ":lines:" << lines;
            logger.traceStream() << "CounterLineProcessor:ts:" << timestamp
                                 << ":counter_line_directions_map_:" << counterLineDirections_;
            logger.traceStream() << "CounterLineProcessor:ts:" << timestamp << ":counts:" << result;
        }
    }
    // Raised after processMutex_ is released, so that a slot calling slotDeletions does not lock a
    // mutex its own thread already holds.
    for (CounterLineCrossing& record : records) {
        crossingSignal_(std::move(record));
    }
    return result;
}

// Judges one pair for one frame; the caller holds processMutex_. Example with a single line: a
// trackable clear of it on side A leaves its position and A; when the footprint touches, it is
// registered with A; further touching frames change nothing; in the first frame clear of all
// segments, now on side B, createDirectionType(A, B, rule) decides the kind of crossing. That
// verdict needs every segment, so it falls in the last pass of the loop, and a line without
// segments changes nothing.
void CounterLineProcessor::evaluate(TrackableID id, const Classification& classification,
                                    const Eigen::Vector2f& centroid, const CounterLine::Polygon& footprint,
                                    const std::string& name, CounterLine& line, Memory& memory, std::uint64_t timestamp,
                                    Result& result, std::vector<CounterLineCrossing>& records,
                                    std::vector<Side>& sides) {
    const int segments = line.getNumSegments();
    sides.clear();
    bool touched = false;
    const bool tracing = logger.isEnabled(LogLevel::trace);
    // Nothing below changes the registration before the loop returns.
    const auto registration = memory.trackables.find(id);
    const bool registered = registration != memory.trackables.end();
    for (int k = 0; k < segments; ++k) {
        if (tracing) {
            logger.traceStream() << "Setting segment index: " << k;
        }
        line.setSegmentIndex(static_cast<std::uint32_t>(k));
        sides.push_back(line.direction(centroid));
        const bool touching = line.intersects(footprint) || line.within(footprint);
        const bool last = k == segments - 1;
        Side current = Side::ON;
        Side previous = Side::ON;
        if (last) {
            // Only in the last pass does sides hold an entry for each segment, so the nearest
            // index can be looked up here and not earlier. Without a remembered side, previous
            // falls back to current: a trackable first seen on the line is registered with the
            // side it is on.
            current = sides[line.getNearestSegmentIndex(centroid)];
            const auto remembered = lastDirections_.find(id);
            previous = remembered != lastDirections_.end() ? remembered->second : current;
        }
        if (registered && touching) {
            if (tracing) {
                logger.traceStream() << "Ignoring trackable id: " << id << " when still intersected and registered";
            }
            return;
        }
        if (registered) {
            if (!last) {
                continue;
            }
            const UserDirectionType type =
                CounterLine::createDirectionType(registration->second.direction, current, line.getDirectionRule());
            // SIDEWARD is not counted, yet the registration still ends below, so the next touch
            // begins a new one.
            if (type != UserDirectionType::SIDEWARD) {
                result[name].emplace_back(id, type);
                records.push_back(CounterLineCrossing{name, id, type, classification});
            }
            memory.trackables.erase(registration);
            if (tracing) {
                logger.traceStream() << "Removing trackable id: " << id
                                     << " from the map since no longer intersected after having been registered";
            }
            return;
        }
        touched = touched || touching;
        if (!last) {
            continue;
        }
        if (touched) {
            // From here the registration decides; a position left over from before the touch would
            // otherwise enter the step test once the trackable is clear again.
            memory.positions.erase(id);
            memory.trackables[id] = filter::detection::CounterLineTrackable{timestamp, previous};
            if (tracing) {
                logger.traceStream() << "Registering trackable id: " << id
                                     << " when intersected and not yet registered";
            }
        } else {
            const auto watched = memory.positions.find(id);
            if (watched == memory.positions.end()) {
                memory.positions[id] = filter::detection::CounterLineTrackablePos{timestamp, centroid, current};
            } else if (line.intersectsWithAnySegment(watched->second.position, centroid)) {
                const UserDirectionType type =
                    CounterLine::createDirectionType(watched->second.direction, current, line.getDirectionRule());
                if (type != UserDirectionType::SIDEWARD) {
                    result[name].emplace_back(id, type);
                }
                memory.positions.erase(watched);
            } else {
                watched->second = filter::detection::CounterLineTrackablePos{timestamp, centroid, current};
            }
        }
        lastDirections_[id] = current;
    }
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
