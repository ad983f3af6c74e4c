// The tracking-quality table: each scripted scene recorded for 1, 2 and 4 LiDARs, replayed
// through the whole chain by the end-to-end harness, and its output maps scored against the
// scene's truth (QualityTruth.h, TrackingScore.h: matched at 0.5 m for people, 1.5 m for vehicles).
// Prints one table row per scene, LiDAR count and class, with the seconds the run took. FP counts
// the frames of unpaired output trackables, FT the distinct output trackables never paired with any
// truth object (false trackables, by the class each first had):
//
//     tracking_quality [--seconds 60] [--scenes a,b] [--lidars 1,2,4] [--stepped] [--log]
//                      [--switches] [--frames] [--false]
//
// In real time (the default) the replay runs at factor 1 and the merge loop's timing makes the
// fused scores differ from run to run. --stepped steps the replay one frame period at a time and
// ticks the paced loops from the stepped clock (RunOptions::stepped): the same table every run, in
// a few seconds per scene. --switches prints, above each row, where a truth object's nearest output
// trackable changed; --frames what each LiDAR's tracker did to each truth object per frame;
// --false each false trackable in every output map it is in.
//
// The pipeline's log lines are dropped unless --log is given (they would split the table).
// Exits 1 when a run could not be made (the row says why), 2 for a bad option.

#include <boost/program_options.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <logging_manager/LoggingManager.h>
#include <sim/ScriptedScenes.h>

#include "QualityRun.h"

namespace {

namespace po = boost::program_options;
using varnello::bench::ClassScore;

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) {
            items.push_back(item);
        }
    }
    return items;
}

// MOTA is n/a for a class with no truth in the scene (its false positives are in FP).
void printRow(const std::string& scene, int lidars, const char* cls, const ClassScore& score, std::size_t maps,
              double seconds) {
    char mota[16] = "    n/a";
    if (score.truths > 0) {
        std::snprintf(mota, sizeof mota, "%7.3f", score.mota());
    }
    std::printf("| %-15s | %6d | %-7s | %6llu | %s | %4llu | %4llu | %7.3f | %6llu | %6llu | %4llu | %5zu | %5.1f |\n",
                scene.c_str(), lidars, cls, static_cast<unsigned long long>(score.truths), mota,
                static_cast<unsigned long long>(score.identitySwitches),
                static_cast<unsigned long long>(score.fragmentations), score.meanPositionError(),
                static_cast<unsigned long long>(score.misses), static_cast<unsigned long long>(score.falsePositives),
                static_cast<unsigned long long>(score.falseTrackables), maps, seconds);
    std::fflush(stdout);
}

// Per truth object and output map, the nearest trackable within 2 m; a line for each change of
// that trackable (an identity switch or a loss), with the positions on both sides of it. Distances
// and positions are those of the box centres, which the scorer matches.
void printSwitches(const varnello::bench::SceneRun& run) {
    struct Seen {
        std::uint64_t id = 0;
        double x = 0, y = 0;
        std::uint64_t stamp = 0;
    };
    std::map<std::uint64_t, Seen> last;
    for (const auto& output : run.outputs) {
        const auto truths = run.truth.at(output.stamp);
        if (!truths) {
            continue;
        }
        for (const auto& t : *truths) {
            const varnello::bench::e2e::OutputTrackable* nearest = nullptr;
            double best = 2.0;
            int near = 0;
            for (const auto& h : output.trackables) {
                const double d = std::hypot(h.centreX - t.x, h.centreY - t.y);
                near += d < 2.0 ? 1 : 0;
                if (d < best) {
                    best = d;
                    nearest = &h;
                }
            }
            Seen& seen = last[t.id];
            const std::uint64_t id = nearest ? nearest->id : 0;
            if (seen.stamp != 0 && id != seen.id) {
                std::printf("switch t=%.1f truth %llu at (%.2f, %.2f): %llu at (%.2f, %.2f) -> %llu at (%.2f, %.2f), "
                            "%.2f m, %d near\n",
                            static_cast<double>(output.stamp - run.firstStamp) * 1e-9,
                            static_cast<unsigned long long>(t.id), t.x, t.y, static_cast<unsigned long long>(seen.id),
                            seen.x, seen.y, static_cast<unsigned long long>(id), nearest ? nearest->centreX : 0.0,
                            nearest ? nearest->centreY : 0.0, best, near);
            }
            seen = Seen{id, nearest ? nearest->centreX : 0.0, nearest ? nearest->centreY : 0.0, output.stamp};
        }
    }
}

// Per LiDAR frame and truth object, what that LiDAR's tracker did: how many of its trackables lie
// within 1 m (one object seen as several clusters, or several objects as one), its nearest
// trackable within 2 m (new: not in that LiDAR's map before; none: missed), the identifiers its
// filter dropped in that cycle, and the identifier of the output trackable nearest to the object.
void printFrames(const varnello::bench::SceneRun& run) {
    namespace e2e = varnello::bench::e2e;
    std::map<std::string, std::set<std::uint64_t>> seen;  // per LiDAR, the identifiers so far
    std::size_t output = 0;
    for (const e2e::TrackerMap& map : run.trackerMaps) {
        const auto truths = run.truth.at(map.stamp);
        while (output + 1 < run.outputs.size() && run.outputs[output + 1].stamp <= map.stamp) {
            ++output;
        }
        std::set<std::uint64_t>& known = seen[map.lidar];
        for (const auto& t : truths ? *truths : std::vector<varnello::bench::TrackedObject>{}) {
            const auto nearest = [&t](const std::vector<e2e::OutputTrackable>& trackables, int& within) {
                const e2e::OutputTrackable* best = nullptr;
                double distance = 2.0;
                within = 0;
                for (const auto& h : trackables) {
                    const double d = std::hypot(h.centreX - t.x, h.centreY - t.y);
                    within += d < 1.0 ? 1 : 0;
                    if (d < distance) {
                        distance = d;
                        best = &h;
                    }
                }
                return best;
            };
            int within = 0;
            const e2e::OutputTrackable* own = nearest(map.trackables, within);
            int outWithin = 0;
            const e2e::OutputTrackable* out =
                run.outputs.empty() ? nullptr : nearest(run.outputs[output].trackables, outWithin);
            std::printf("frame t=%.1f %s truth %llu (%.2f, %.2f): %d within 1 m, ",
                        static_cast<double>(map.stamp - run.firstStamp) * 1e-9, map.lidar.c_str(),
                        static_cast<unsigned long long>(t.id), t.x, t.y, within);
            if (own) {
                std::printf("nearest %llu%s at %.2f m", static_cast<unsigned long long>(own->id),
                            known.count(own->id) > 0 ? "" : " (new)",
                            std::hypot(own->centreX - t.x, own->centreY - t.y));
            } else {
                std::printf("none");
            }
            std::printf(", dropped %zu, output %llu\n", map.dropped.size(),
                        static_cast<unsigned long long>(out ? out->id : 0));
        }
        for (const auto& h : map.trackables) {
            known.insert(h.id);
        }
    }
}

// Where a false trackable was born: every other trackable of that output map, and the truth.
void printBirthplace(const varnello::bench::e2e::OutputMap& output, std::uint64_t id,
                     const std::vector<varnello::bench::TrackedObject>& truths) {
    for (const auto& o : output.trackables) {
        if (o.id != id) {
            std::printf("    beside: id %llu at (%.2f, %.2f) %.2f x %.2f m heading %.2f, class 0x%lx, %zu points\n",
                        static_cast<unsigned long long>(o.id), o.centreX, o.centreY, o.length, o.width, o.heading,
                        o.classFlags, o.points);
        }
    }
    for (const auto& t : truths) {
        std::printf("    truth %llu: (%.2f, %.2f)\n", static_cast<unsigned long long>(t.id), t.x, t.y);
    }
}

// Each false trackable of the output (never paired with a truth object), a line per output map it
// is in: its box centre and size, its class bits, how often it was measured and missed, the points
// of its last measurement, and the distance to the nearest truth object; below its first
// measurement, what stood around it (printBirthplace).
void printFalseTrackables(const varnello::bench::SceneRun& run) {
    const std::set<std::uint64_t> falseIds(run.score.falseTrackables.begin(), run.score.falseTrackables.end());
    for (const auto& output : run.outputs) {
        const auto found = run.truth.at(output.stamp);
        const std::vector<varnello::bench::TrackedObject> truths = found ? *found : decltype(truths){};
        for (const auto& h : output.trackables) {
            if (falseIds.count(h.id) == 0) {
                continue;
            }
            double nearest = std::numeric_limits<double>::infinity();
            for (const auto& t : truths) {
                nearest = std::min(nearest, std::hypot(h.centreX - t.x, h.centreY - t.y));
            }
            std::printf("false t=%.1f id %llu at (%.2f, %.2f) %.2f x %.2f m, class 0x%lx, measured %llu, missed "
                        "%llu, %zu points, %.2f m from the nearest truth\n",
                        static_cast<double>(output.stamp - run.firstStamp) * 1e-9,
                        static_cast<unsigned long long>(h.id), h.centreX, h.centreY, h.length, h.width, h.classFlags,
                        static_cast<unsigned long long>(h.measured), static_cast<unsigned long long>(h.missed),
                        h.points, nearest);
            if (h.measured == 1 && h.missed == 0) {
                printBirthplace(output, h.id, truths);
            }
        }
    }
}

// One scene seen by a number of LiDARs: false (with a row saying why) when the run failed.
struct Dumps {
    bool switches = false;
    bool frames = false;
    bool falseTrackables = false;
};

bool scoreScene(const std::string& scene, int lidars, double seconds, bool stepped, const Dumps& dumps) {
    const auto start = std::chrono::steady_clock::now();
    try {
        const auto run = varnello::bench::runScene(scene, lidars, seconds, {stepped, dumps.frames});
        if (dumps.switches) {
            printSwitches(run);
        }
        if (dumps.frames) {
            printFrames(run);
        }
        if (dumps.falseTrackables) {
            printFalseTrackables(run);
        }
        const auto& score = run.score;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (score.people.truths > 0 || score.people.falsePositives > 0) {
            printRow(scene, lidars, "person", score.people, score.mapsScored, took);
        }
        if (score.vehicles.truths > 0 || score.vehicles.falsePositives > 0) {
            printRow(scene, lidars, "vehicle", score.vehicles, score.mapsScored, took);
        }
        return true;
    } catch (const std::exception& e) {
        std::printf("| %-15s | %6d | failed: %s\n", scene.c_str(), lidars, e.what());
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    po::options_description options("Options");
    options.add_options()("help,h", "this text")("seconds", po::value<double>()->default_value(60.0),
                                                 "length of each recording")(
        "scenes", po::value<std::string>()->default_value(""),
        "comma-separated scene names (default: the scripted ones; \"seeded\" is the server's sample)")(
        "lidars", po::value<std::string>()->default_value("1,2,4"), "comma-separated LiDAR counts, 1 to 8")(
        "stepped", "step the replay a frame period at a time")("log", "keep the pipeline's log lines")(
        "switches", "print where each truth object's nearest trackable changes")(
        "frames", "print per LiDAR frame and truth object what the LiDAR's tracker did")(
        "false", "print each output map's false trackables (never paired with a truth object)");
    po::variables_map values;
    std::vector<std::string> scenes;
    std::vector<int> lidarCounts;
    try {
        po::store(po::parse_command_line(argc, argv, options), values);
        if (values.count("help") != 0) {
            std::cout << options << "\n";
            return 0;
        }
        po::notify(values);
        scenes = splitList(values["scenes"].as<std::string>());
        if (scenes.empty()) {
            scenes = varnello::sim::scriptedSceneNames();
        }
        for (const std::string& scene : scenes) {
            if (scene != "seeded") {                  // the server's sample, drawn from a fixed seed
                varnello::sim::scriptedScene(scene);  // throws for an unknown name
            }
        }
        for (const std::string& count : splitList(values["lidars"].as<std::string>())) {
            lidarCounts.push_back(std::stoi(count));
            if (lidarCounts.back() < 1 || lidarCounts.back() > 8) {
                throw std::invalid_argument("LiDAR counts are 1 to 8");
            }
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n" << options << "\n";
        return 2;
    }
    const double seconds = values["seconds"].as<double>();
    const bool stepped = values.count("stepped") != 0;
    if (values.count("log") == 0) {
        LoggingManager::getInstance().clearSinks();
    }
    std::printf(
        "| scene           | LiDARs | class   |     GT |    MOTA | IDSW | FRAG | MPE (m) |     FN |     FP |   FT |  "
        "maps |     s |\n"
        "|-----------------|--------|---------|--------|---------|------|------|---------|--------|--------|------|---"
        "----|-------|"
        "\n");
    bool allRan = true;
    for (const std::string& scene : scenes) {
        for (const int lidars : lidarCounts) {
            allRan =
                scoreScene(scene, lidars, seconds, stepped,
                           {values.count("switches") != 0, values.count("frames") != 0, values.count("false") != 0}) &&
                allRan;
        }
    }
    return allRan ? 0 : 1;
}
