#pragma once

// A small tracking-quality scorer (CLEAR MOT) for the end-to-end runs: the output maps of a run
// scored against the scene generator's ground truth, frame by frame.
//
// Per frame:
//  1. Correspondences of the previous frame are kept when both objects are still present and
//     within the match distance of the truth object's class (0.5 m for people, 1.5 m for
//     vehicles; planar distance).
//  2. The remaining truth objects and hypotheses are paired greedily, nearest pair first (ties by
//     truth id, then hypothesis id), each pair within the truth object's match distance.
//  3. A truth object without a partner is a miss (FN); a hypothesis without one a false positive
//     (FP, counted for the hypothesis's own class). A truth object paired with another hypothesis
//     than the one it was last paired with (in any earlier frame) is an identity switch (IDSW). A
//     truth object that is paired again after one or more frames of being present but unpaired,
//     having been paired before, is one fragmentation (FRAG).
//  4. Each pair adds its distance to the position error of the truth object's class.
//  5. A hypothesis identifier that is never paired in any frame is one false trackable, counted
//     for the class it had in the first frame it appeared: however many frames it lives, it is one
//     object the tracker made up (FP counts its frames).
//
// Per class c, with GT(c) the truth objects of class c summed over frames:
//   MOTA(c) = 1 - (FN(c) + FP(c) + IDSW(c)) / GT(c)      (1 when GT(c) is 0 and nothing else counted)
//   mean position error(c) = sum of pair distances(c) / pairs(c)      (0 without pairs)
// and the same over all classes together.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace varnello::bench {

enum class ObjectClass { person = 0, vehicle = 1 };

struct TrackedObject {
    std::uint64_t id;
    ObjectClass cls;
    double x, y;
};

struct ClassScore {
    std::uint64_t truths = 0;  ///< GT: truth objects over all frames
    std::uint64_t misses = 0;  ///< FN
    std::uint64_t falsePositives = 0;
    std::uint64_t identitySwitches = 0;
    std::uint64_t fragmentations = 0;
    std::uint64_t pairs = 0;
    double distanceSum = 0.0;
    std::uint64_t falseTrackables = 0;  ///< distinct hypotheses never paired (scored at the run's end)

    double mota() const {
        const double errors = static_cast<double>(misses + falsePositives + identitySwitches);
        if (truths == 0) {
            return errors == 0 ? 1.0 : -errors;
        }
        return 1.0 - errors / static_cast<double>(truths);
    }
    double meanPositionError() const { return pairs == 0 ? 0.0 : distanceSum / static_cast<double>(pairs); }
    void add(const ClassScore& other) {
        truths += other.truths;
        misses += other.misses;
        falsePositives += other.falsePositives;
        identitySwitches += other.identitySwitches;
        fragmentations += other.fragmentations;
        pairs += other.pairs;
        distanceSum += other.distanceSum;
        falseTrackables += other.falseTrackables;
    }
};

class TrackingScorer {
public:
    static double matchDistance(ObjectClass cls) { return cls == ObjectClass::vehicle ? 1.5 : 0.5; }

    /// Scores one frame: the truth objects and the hypotheses (the output map's trackables).
    void frame(const std::vector<TrackedObject>& truths, const std::vector<TrackedObject>& hypotheses) {
        std::map<std::uint64_t, const TrackedObject*> truthById;
        std::map<std::uint64_t, const TrackedObject*> hypothesisById;
        for (const TrackedObject& t : truths) {
            truthById[t.id] = &t;
        }
        for (const TrackedObject& h : hypotheses) {
            hypothesisById[h.id] = &h;
            firstClass_.emplace(h.id, h.cls);
        }
        std::map<std::uint64_t, std::uint64_t> pairs;  // truth id -> hypothesis id
        std::set<std::uint64_t> usedHypotheses;
        // 1. kept correspondences
        for (const auto& kept : current_) {
            const auto t = truthById.find(kept.first);
            const auto h = hypothesisById.find(kept.second);
            if (t != truthById.end() && h != hypothesisById.end() &&
                distance(*t->second, *h->second) <= matchDistance(t->second->cls)) {
                pairs[kept.first] = kept.second;
                usedHypotheses.insert(kept.second);
            }
        }
        // 2. greedy nearest pairs among the rest
        std::vector<std::tuple<double, std::uint64_t, std::uint64_t>> candidates;
        for (const auto& t : truthById) {
            if (pairs.count(t.first) > 0) {
                continue;
            }
            for (const auto& h : hypothesisById) {
                if (usedHypotheses.count(h.first) > 0) {
                    continue;
                }
                const double d = distance(*t.second, *h.second);
                if (d <= matchDistance(t.second->cls)) {
                    candidates.emplace_back(d, t.first, h.first);
                }
            }
        }
        std::sort(candidates.begin(), candidates.end());
        for (const auto& [d, t, h] : candidates) {
            if (pairs.count(t) == 0 && usedHypotheses.count(h) == 0) {
                pairs[t] = h;
                usedHypotheses.insert(h);
            }
        }
        // 3. and 4. the counts
        for (const auto& t : truthById) {
            ClassScore& score = scores_[t.second->cls];
            ++score.truths;
            TruthHistory& history = history_[t.first];
            const auto pair = pairs.find(t.first);
            if (pair == pairs.end()) {
                ++score.misses;
                if (history.everPaired) {
                    history.interrupted = true;
                }
                continue;
            }
            if (history.everPaired && history.lastHypothesis != pair->second) {
                ++score.identitySwitches;
            }
            if (history.interrupted) {
                ++score.fragmentations;
                history.interrupted = false;
            }
            history.everPaired = true;
            history.lastHypothesis = pair->second;
            ++score.pairs;
            score.distanceSum += distance(*t.second, *hypothesisById.at(pair->second));
        }
        for (const auto& h : hypothesisById) {
            if (usedHypotheses.count(h.first) == 0) {
                ++scores_[h.second->cls].falsePositives;
            }
        }
        pairedHypotheses_.insert(usedHypotheses.begin(), usedHypotheses.end());
        current_ = pairs;
    }

    ClassScore score(ObjectClass cls) const {
        const auto found = scores_.find(cls);
        ClassScore result = found == scores_.end() ? ClassScore() : found->second;
        result.falseTrackables = falseTrackables(cls);
        return result;
    }
    /// The hypotheses never paired so far (the false trackables of every class), in identifier order.
    std::vector<std::uint64_t> falseTrackableIds() const {
        std::vector<std::uint64_t> ids;
        for (const auto& entry : firstClass_) {
            if (pairedHypotheses_.count(entry.first) == 0) {
                ids.push_back(entry.first);
            }
        }
        return ids;
    }
    ClassScore total() const {
        ClassScore all;
        for (const ObjectClass cls : {ObjectClass::person, ObjectClass::vehicle}) {
            all.add(score(cls));
        }
        return all;
    }

private:
    struct TruthHistory {
        bool everPaired = false;
        bool interrupted = false;
        std::uint64_t lastHypothesis = 0;
    };

    static double distance(const TrackedObject& a, const TrackedObject& b) { return std::hypot(a.x - b.x, a.y - b.y); }

    std::uint64_t falseTrackables(ObjectClass cls) const {
        std::uint64_t count = 0;
        for (const auto& [id, first] : firstClass_) {
            count += first == cls && pairedHypotheses_.count(id) == 0 ? 1 : 0;
        }
        return count;
    }

    std::map<std::uint64_t, std::uint64_t> current_;
    std::map<std::uint64_t, TruthHistory> history_;
    std::map<ObjectClass, ClassScore> scores_;
    std::map<std::uint64_t, ObjectClass> firstClass_;  // every hypothesis seen, with its first class
    std::set<std::uint64_t> pairedHypotheses_;
};

}  // namespace varnello::bench
