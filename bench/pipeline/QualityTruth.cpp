/*
 * Parses truth rows into samples whose times strictly rise, each with its objects sorted by id,
 * and answers position queries between them by binary search and linear interpolation. Reading
 * refuses input that would break either ordering, because the lookup in at depends on both.
 * Scoring asks for the truth at each map's stamp and feeds one scorer for the whole run, so the
 * per-class scores are taken after the last map.
 */
#include "QualityTruth.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace varnello::bench {

namespace {

constexpr const char* TRUTH_HEADER = "time_ns,object,kind,x,y,yaw";

[[noreturn]] void badLine(std::size_t number, const std::string& why) {
    throw std::runtime_error("truth line " + std::to_string(number) + ": " + why);
}

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) {
        fields.push_back(field);
    }
    // getline yields no empty last field after a closing comma: "a,b," gives two. Adding it makes
    // a row of six fields plus a trailing comma count as seven, so the caller refuses it.
    if (!line.empty() && line.back() == ',') {
        fields.emplace_back();
    }
    return fields;
}

std::uint64_t unsignedField(const std::string& text, std::size_t number) {
    // strtoull alone would accept leading spaces and a sign, and would turn "-5" into a huge
    // positive value, so anything but digits is refused first.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        badLine(number, "\"" + text + "\" is not a whole number");
    }
    // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        badLine(number, "\"" + text + "\" is too large");
    }
    return value;
}

double finiteField(const std::string& text, std::size_t number) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Parsing must consume the whole text: "1m" stops after the 1. Empty text would pass that
    // test, so it is checked separately, and isfinite refuses the "nan" and "inf" that strtod
    // accepts.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
        badLine(number, "\"" + text + "\" is not a finite number");
    }
    return value;
}

ObjectClass kindField(const std::string& text, std::size_t number) {
    if (text == "person") {
        return ObjectClass::person;
    }
    if (text == "vehicle") {
        return ObjectClass::vehicle;
    }
    badLine(number, "unknown kind \"" + text + "\"");
}

}  // namespace

GroundTruth GroundTruth::read(std::istream& in) {
    std::string line;
    if (!std::getline(in, line) || line != TRUTH_HEADER) {
        throw std::runtime_error(std::string("truth line 1: the header must be \"") + TRUTH_HEADER + "\"");
    }
    GroundTruth truth;
    for (std::size_t number = 2; std::getline(in, line); ++number) {
        if (line.empty()) {
            continue;
        }
        const std::vector<std::string> fields = splitFields(line);
        if (fields.size() != 6) {
            badLine(number, "6 fields expected, " + std::to_string(fields.size()) + " found");
        }
        const std::uint64_t time = unsignedField(fields[0], number);
        const TrackedObject object{unsignedField(fields[1], number), kindField(fields[2], number),
                                   finiteField(fields[3], number), finiteField(fields[4], number)};
        finiteField(fields[5], number);  // the heading: checked, not scored
        // A later time opens a new sample and an equal time adds to the last one, which keeps
        // sample times strictly rising.
        if (truth.samples_.empty() || truth.samples_.back().timeNs < time) {
            truth.samples_.push_back(Sample{time, {}});
        } else if (truth.samples_.back().timeNs > time) {
            badLine(number, "time " + fields[0] + " is earlier than the line before");
        }
        std::vector<TrackedObject>& objects = truth.samples_.back().objects;
        // Rows of one time may list ids in any order; the lower bound is both the sorted insertion
        // point and the place where a duplicate id would be.
        const auto place = std::lower_bound(objects.begin(), objects.end(), object.id,
                                            [](const TrackedObject& o, std::uint64_t id) { return o.id < id; });
        if (place != objects.end() && place->id == object.id) {
            badLine(number, "object " + fields[1] + " twice at time " + fields[0]);
        }
        objects.insert(place, object);
    }
    return truth;
}

GroundTruth GroundTruth::readFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open the truth file " + path);
    }
    return read(in);
}

std::optional<std::vector<TrackedObject>> GroundTruth::at(std::uint64_t stampNs) const {
    if (samples_.empty() || stampNs < samples_.front().timeNs || stampNs > samples_.back().timeNs) {
        return std::nullopt;
    }
    // The first sample after the stamp, and the one at or before it.
    const auto after = std::upper_bound(samples_.begin(), samples_.end(), stampNs,
                                        [](std::uint64_t t, const Sample& s) { return t < s.timeNs; });
    // The range check above puts the stamp at or after the first sample, so after is not begin()
    // and stepping back is valid.
    const Sample& before = *(after - 1);
    // Reached when the stamp equals the last sample's time, where there is no later sample to
    // interpolate towards.
    if (after == samples_.end()) {
        return before.objects;
    }
    // Strictly rising times keep the divisor above zero. For samples at 1 s and 2 s, a stamp of
    // 1.6 s gives a share of 0.6.
    const double share =
        static_cast<double>(stampNs - before.timeNs) / static_cast<double>(after->timeNs - before.timeNs);
    std::vector<TrackedObject> objects = before.objects;
    for (TrackedObject& object : objects) {
        const auto next = std::lower_bound(after->objects.begin(), after->objects.end(), object.id,
                                           [](const TrackedObject& o, std::uint64_t id) { return o.id < id; });
        // An object absent from the later sample keeps its earlier position; one present just in
        // the later sample does not appear until that sample's time.
        if (next != after->objects.end() && next->id == object.id) {
            // Weighted, not a difference: far apart positions of the largest finite sizes would
            // overflow their difference.
            object.x = object.x * (1.0 - share) + next->x * share;
            object.y = object.y * (1.0 - share) + next->y * share;
        }
    }
    return objects;
}

RunScore scoreRun(const GroundTruth& truth, const std::vector<StampedHypotheses>& maps) {
    TrackingScorer scorer;
    RunScore run;
    for (const StampedHypotheses& map : maps) {
        const auto objects = truth.at(map.stampNs);
        if (!objects) {
            ++run.mapsOutside;
            continue;
        }
        scorer.frame(*objects, map.trackables);
        ++run.mapsScored;
    }
    run.people = scorer.score(ObjectClass::person);
    run.vehicles = scorer.score(ObjectClass::vehicle);
    run.falseTrackables = scorer.falseTrackableIds();
    return run;
}

}  // namespace varnello::bench
