/*
 * Keeps named coordinate frames as a graph and answers how to get from one frame to another. A
 * link is a pair of opposite edges, each with its own series of poses keyed by time stamp, one
 * side holding the inverses of the other. A lookup searches breadth-first from the source, picks
 * or interpolates one pose per link for the wanted time and multiplies them. A link that would
 * close a loop is refused, so two frames have at most one path between them. Methods that touch
 * graph_ or origins_ lock mutex_; the helpers take a Graph argument instead, so they also serve a
 * graph still being built aside.
 */
#include <core/TransformManager.h>

#include <settings_manager/Utf8.h>

#include <core/TransformSettings.h>
#include <logging_manager/LoggingManager.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/breadth_first_search.hpp>
#include <boost/graph/two_bit_color_map.hpp>

#include <cmath>
#include <iterator>

namespace varnello {

namespace {

// Time-stamped series keep what lies within this window of their newest entry.
constexpr double TIME_WINDOW = 1e10;

using FrameGraph =
    boost::adjacency_list<boost::setS, boost::vecS, boost::directedS, TransformManager::Vertex, TransformManager::Edge>;
using VertexIndex = FrameGraph::vertex_descriptor;

// The largest value of the index type, which no real frame reaches. It marks both an unknown name
// and a frame the search did not get to.
constexpr VertexIndex NO_VERTEX = static_cast<VertexIndex>(-1);

// A frame name as log lines show it: a refusal is still reported when the name is no valid text.
std::string shownName(const std::wstring& name) { return toUtf8(name, InvalidCharacters::Replace); }

// Linear scan by name. Names are unique within a graph, since findOrAddFrame looks before it adds
// and updateFrameName refuses a name in use, so the first match is the only one.
VertexIndex findFrame(const FrameGraph& g, const std::wstring& name) {
    for (VertexIndex v = 0; v < boost::num_vertices(g); ++v) {
        if (g[v].name == name) {
            return v;
        }
    }
    return NO_VERTEX;
}

// Adding a frame leaves the indices of the present ones unchanged, so addTransform may keep the
// first index while it adds the second frame.
VertexIndex findOrAddFrame(FrameGraph& g, const std::wstring& name) {
    const VertexIndex v = findFrame(g, name);
    return v != NO_VERTEX ? v : boost::add_vertex(TransformManager::Vertex{name}, g);
}

// Drops the oldest entries lying more than TIME_WINDOW before key, but leaves two, the number
// interpolation needs. With entries at 0, 5e9 and 2e10 and key 2e10, entry 0 goes; then two remain
// and the loop stops, though 5e9 is past the window too.
void trim(std::map<double, Pose>& series, double key) {
    while (series.size() > 2 && key > series.begin()->first + TIME_WINDOW) {
        series.erase(series.begin());
    }
}

// Predecessors on the breadth-first tree from a start frame.
std::vector<VertexIndex> searchFrom(const FrameGraph& g, VertexIndex start) {
    // An entry is written only when a tree edge reaches its frame. The start frame and the frames
    // with no path from it keep NO_VERTEX, which findTransform tests for.
    std::vector<VertexIndex> predecessor(boost::num_vertices(g), NO_VERTEX);
    boost::two_bit_color_map<> colours(boost::num_vertices(g));
    const auto recorder = boost::record_predecessors(predecessor.data(), boost::on_tree_edge());
    boost::breadth_first_search(g, start, boost::visitor(boost::make_bfs_visitor(recorder)).color_map(colours));
    return predecessor;
}

// The graph without one frame and its links, the others renumbered in order. Built anew: Boost's
// remove_vertex renumbers a set of out-edges by erasing and inserting while it walks it, and steps
// the iterator of the element it has just erased (freed memory, a crash now and then).
FrameGraph withoutFrame(const FrameGraph& g, VertexIndex removed) {
    // Indices above the gap move down by one: with frame 2 removed, 0 and 1 stay and 3 becomes 2.
    // This matches the loop below, which adds the survivors in their old order.
    const auto renumbered = [removed](VertexIndex v) { return v < removed ? v : v - 1; };
    FrameGraph kept;
    for (VertexIndex v = 0; v < boost::num_vertices(g); ++v) {
        if (v != removed) {
            boost::add_vertex(g[v], kept);
        }
    }
    // Edges need a second pass, because an edge may point to a higher-numbered frame that the
    // first pass has not added yet.
    for (VertexIndex v = 0; v < boost::num_vertices(g); ++v) {
        if (v == removed) {
            continue;
        }
        const auto edges = boost::out_edges(v, g);
        for (auto edge = edges.first; edge != edges.second; ++edge) {
            const VertexIndex target = boost::target(*edge, g);
            if (target != removed) {
                boost::add_edge(renumbered(v), renumbered(target), g[*edge], kept);
            }
        }
    }
    return kept;
}

}  // namespace

struct TransformManager::Graph {
    FrameGraph frames;
};

TransformManager::TransformManager() : LoggedComponent("TransformManager"), graph_(std::make_unique<Graph>()) {}

// Defined here, where Graph is a complete type, because the unique_ptr needs the full type to
// delete it.
TransformManager::~TransformManager() = default;

TransformManager::TransformManagerResult TransformManager::getTransform(const std::wstring& from,
                                                                        const std::wstring& to, Pose& out) const {
    // MostRecent picks poses without looking at the stamp, so the 0 only acts as a lower bound for
    // the stamp of the result.
    return getTransform(from, to, 0, MostRecent, out);
}

TransformManager::TransformManagerResult TransformManager::getTransform(const std::wstring& from,
                                                                        const std::wstring& to, int64_t stamp,
                                                                        InterpolationMethod method, Pose& out) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return findTransform(*graph_, from, to, stamp, method, out);
}

// Walks the search tree backwards from target to source. The result is reset to the identity first
// and filled only at the end, so a failing link leaves no partial product in it. When graph is the
// shared one, the caller must hold mutex_.
TransformManager::TransformManagerResult TransformManager::findTransform(const Graph& graph, const std::wstring& from,
                                                                         const std::wstring& to, int64_t stamp,
                                                                         InterpolationMethod method, Pose& out) const {
    out = Pose();
    // Equal names succeed with the identity before any lookup, even in an empty graph or for a
    // name that no frame bears.
    if (from == to) {
        return Success;
    }
    const FrameGraph& g = graph.frames;
    if (boost::num_vertices(g) == 0) {
        return NoFrames;
    }
    const VertexIndex source = findFrame(g, from);
    const VertexIndex target = findFrame(g, to);
    if (source == NO_VERTEX || target == NO_VERTEX) {
        return NotFound;
    }
    const std::vector<VertexIndex> predecessor = searchFrom(g, source);
    if (predecessor[target] == NO_VERTEX) {
        return NotFound;
    }
    Eigen::Matrix4f composed = Eigen::Matrix4f::Identity();
    // The result bears the newest stamp among the request and the links used: a request for 500
    // over links stamped 300 and 700 gives 700.
    int64_t latest = stamp;
    for (VertexIndex c = target; c != source;) {
        const VertexIndex u = predecessor[c];
        const auto edge = u != NO_VERTEX ? boost::edge(u, c, g) : std::make_pair(FrameGraph::edge_descriptor(), false);
        if (!edge.second) {
            logger.warn("No path available for " + shownName(from) + " to " + shownName(to) + "_T_");
            return NotFound;
        }
        Pose link;
        const TransformManagerResult result = getTransformFromPoseMap(g[edge.first].poses, stamp, method, link);
        if (result != Success) {
            return result;
        }
        // The walk meets the last link first, so each earlier link is multiplied on the right. For
        // A to B to C this yields T(B to C) * T(A to B), which applies the A to B step first.
        composed = composed * link.toTransform();
        latest = std::max(latest, link.stamp());
        c = u;
    }
    out = Pose(Eigen::Affine3f(composed), 0);
    out.setStamp(latest);
    return Success;
}

// Picks one link's pose for a stamp: the newest, an exact match, or a blend of two neighbouring
// entries. Past the newest entry, the last two entries continue the motion.
TransformManager::TransformManagerResult TransformManager::getTransformFromPoseMap(const std::map<double, Pose>& series,
                                                                                   int64_t stamp,
                                                                                   InterpolationMethod method,
                                                                                   Pose& out) const {
    out = Pose();
    if (series.empty()) {
        return NotFound;
    }
    // A lone entry at key 0 is a pose without a time, as loadTransforms and removeFrame store it,
    // and holds for any stamp. Once a second entry joins it, key 0 counts as an ordinary time.
    if (method == MostRecent || (series.size() == 1 && series.begin()->first == 0.0)) {
        out = series.rbegin()->second;
        return Success;
    }
    const double e = static_cast<double>(stamp);
    const auto exact = series.find(e);
    if (exact != series.end()) {
        out = exact->second;
        return Success;
    }
    if (e < series.begin()->first) {
        return TimeOutOfRange;
    }
    // The first entry later than the request. If there is none, the last entry stands in, so that
    // before and after become the last two and t comes out above 1.
    auto after = series.upper_bound(e);
    if (after == series.end()) {
        after = std::prev(series.end());
    }
    // This can hold only when after is the last entry, since otherwise its key exceeds e. The
    // newest pose is handed out together with the error, but findTransform drops it.
    if (e > after->first + TIME_WINDOW) {
        out = after->second;
        return TimeOutOfRange;
    }
    if (after == series.begin()) {
        // A single time-stamped entry before the request: nothing to continue the motion from.
        return TimeOutOfRange;
    }
    const auto before = std::prev(after);
    if (logger.isEnabled(LogLevel::trace)) {  // a lookup per packet: build the texts only when wanted
        logger.trace("Searching for pose with time " + std::to_string(stamp));
        logger.trace("Pose before                  " + std::to_string(static_cast<int64_t>(before->first)));
        logger.trace("Pose after                   " + std::to_string(static_cast<int64_t>(after->first)));
    }
    const int64_t beforeKey = static_cast<int64_t>(before->first);
    const int64_t span = static_cast<int64_t>(after->first) - beforeKey;
    // Position of the request between the two entries. With keys 100 and 200, stamp 150 gives 0.5
    // and stamp 250 gives 1.5. The subtraction is done in integers, before the conversion to
    // floating point. The span is not zero, because after->first is greater than before->first and
    // both come from whole stamps.
    const double t = static_cast<double>(stamp - beforeKey) / static_cast<double>(span);
    // Only Interpolated insists on a later entry; the remaining methods go on with t above 1 and
    // extrapolate.
    if (method == Interpolated && t > 1.0) {
        logger.warn("Transform time out of range using Interpolated.  Likely sensor data has come in before INS "
                    "data. Using extrapolated or MostRecent may be better");
        return TimeOutOfRange;
    }
    out = interpolateTransform(before->second, after->second, t);
    return Success;
}

// Blends positions linearly and orientations by slerp. A t above 1 carries the motion on past b:
// positions 0 and 10 with t = 1.5 give -0.5 * 0 + 1.5 * 10 = 15.
Pose TransformManager::interpolateTransform(const Pose& a, const Pose& b, double t) const {
    const float tf = static_cast<float>(t);
    const Eigen::Vector3f position = (1.0f - tf) * a.position() + tf * b.position();
    Eigen::Quaternionf orientation = a.orientation().slerp(tf, b.orientation());
    // Brings the quaternion back to unit length after single-precision rounding, as a rotation
    // requires.
    orientation.normalize();
    // In integer steps from a's stamp: single precision would be seconds off at nanosecond epochs.
    const double offset = t * static_cast<double>(b.stamp() - a.stamp());
    const int64_t stampOut = a.stamp() + static_cast<int64_t>(std::llround(offset));
    return Pose(position, orientation, stampOut);
}

bool TransformManager::indirectConnectionExists(const std::wstring& a, const std::wstring& b) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return connectedIndirectly(*graph_, a, b);
}

bool TransformManager::connectedIndirectly(const Graph& graph, const std::wstring& a, const std::wstring& b) const {
    const FrameGraph& g = graph.frames;
    const VertexIndex va = findFrame(g, a);
    const VertexIndex vb = findFrame(g, b);
    if (va == NO_VERTEX || vb == NO_VERTEX) {
        return false;
    }
    // A direct link does not count as indirect. This is what lets addTransform put further poses
    // on a link that already exists.
    if (boost::edge(va, vb, g).second) {
        return false;
    }
    Pose ignored;
    return findTransform(graph, a, b, 0, MostRecent, ignored) == Success;
}

void TransformManager::setTransform(const std::wstring& from, const std::wstring& to, const Pose& pose, int64_t stamp) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    addTransform(*graph_, from, to, pose, stamp);
}

// Adds a pose to a link, creating the frames and the link as needed. Refusals are only logged, so
// a caller gets no sign of them. Both checks run before any frame is added, hence a refused call
// leaves the graph as it was.
void TransformManager::addTransform(Graph& graph, const std::wstring& from, const std::wstring& to, const Pose& pose,
                                    int64_t stamp) const {
    if (from == to) {
        logger.warn("Attempting to define transform from frame " + shownName(from) +
                    " to itself. This new inputted transform will be ignored.");
        return;
    }
    // With links A-B and B-C present, A-C is refused because it would give a second path from A to
    // C, while A-B is accepted as an update.
    if (connectedIndirectly(graph, from, to)) {
        logger.warn("Attempting to define transform between frames " + shownName(from) + " and " + shownName(to) +
                    " which already have an indirect connection.This new inputted transform will be ignored.");
        return;
    }
    FrameGraph& g = graph.frames;
    const VertexIndex source = findOrAddFrame(g, from);
    const VertexIndex target = findOrAddFrame(g, to);
    auto forward = boost::edge(source, target, g);
    // Both directions are created together and withoutFrame keeps or drops them together, so
    // finding the forward edge implies the backward one.
    if (!forward.second) {
        forward = boost::add_edge(source, target, g);
        boost::add_edge(target, source, g);
    }
    const auto backward = boost::edge(target, source, g);

    const double key = static_cast<double>(stamp);
    Pose stored = pose;
    // With stamp 0 the pose keeps the stamp it came with, though its key is 0. removeFrame relies
    // on this to preserve the stamp of a composed pose.
    if (stamp != 0) {
        stored.setStamp(stamp);
    }
    auto& forwardSeries = g[forward.first].poses;
    // A pose with a key already in the series replaces the old one.
    forwardSeries[key] = stored;
    trim(forwardSeries, key);
    auto& backwardSeries = g[backward.first].poses;
    // Storing the inverse under the same key lets a search cross the link either way without
    // inverting at lookup time.
    backwardSeries[key] = stored.toInversePose();
    trim(backwardSeries, key);
}

// Removes a frame but keeps its neighbours connected: the first neighbour becomes the anchor and
// the others are linked straight to it. If X joins A, B and C, removing X leaves A-B and A-C. The
// new links hold a single pose at key 0, so the time series that ran through the removed frame are
// not carried over.
TransformManager::TransformManagerResult TransformManager::removeFrame(const std::wstring& name) {
    std::exception_ptr failure;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        try {
            // Built aside and swapped in at the end, so that a failure leaves the graph whole.
            auto working = std::make_unique<Graph>(*graph_);
            FrameGraph& g = working->frames;
            const VertexIndex removed = findFrame(g, name);
            if (removed == NO_VERTEX) {
                return NotFound;
            }
            std::wstring anchor;
            bool anchored = false;
            std::vector<std::pair<std::wstring, Pose>> relinks;
            for (VertexIndex q = 0; q < boost::num_vertices(g); ++q) {
                if (q == removed || !boost::edge(q, removed, g).second) {
                    continue;
                }
                if (!anchored) {
                    anchor = g[q].name;
                    anchored = true;
                    continue;
                }
                Pose through;
                // The poses must be composed now, while the removed frame is still in the working
                // graph, since the only path from the anchor to this neighbour runs through it.
                if (findTransform(*working, anchor, g[q].name, 0, MostRecent, through) == Success) {
                    relinks.emplace_back(g[q].name, through);
                }
            }
            // Indices found before this point no longer apply, which is why the relinks carry
            // names.
            g = withoutFrame(g, removed);
            for (const auto& relink : relinks) {
                // Not refused as an indirect connection: without the removed frame, the neighbours
                // lie in separate parts of the graph.
                addTransform(*working, anchor, relink.first, relink.second, 0);
            }
            graph_.swap(working);
            return Success;
        } catch (const std::exception& e) {
            logger.warn(std::string("Exception caught in TransformManager::removeFrame:") + e.what());
            // Kept in a variable so that the signal can be raised after the lock has gone out of
            // scope.
            failure = std::current_exception();
        }
    }
    // Outside the lock: a slot may call back into the manager from another thread.
    exceptionSignal_(failure);
    return ExceptionCaught;
}

TransformManager::TransformManagerResult TransformManager::updateFrameName(const std::wstring& oldName,
                                                                           const std::wstring& newName) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    FrameGraph& g = graph_->frames;
    if (boost::num_vertices(g) == 0) {
        return NotFound;
    }
    const VertexIndex v = findFrame(g, oldName);
    if (v == NO_VERTEX) {
        return NotFound;
    }
    if (oldName == newName) {
        return Success;
    }
    if (findFrame(g, newName) != NO_VERTEX) {
        logger.warn("Cannot rename frame " + shownName(oldName) + " to " + shownName(newName) +
                    ": a frame of that name exists already");
        return NotFound;
    }
    // Links refer to frames by index, so changing the name in place keeps them and their poses.
    g[v].name = newName;
    return Success;
}

bool TransformManager::hasFrame(const std::wstring& name) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return findFrame(graph_->frames, name) != NO_VERTEX;
}

std::vector<std::wstring> TransformManager::getFrames() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::wstring> names;
    const FrameGraph& g = graph_->frames;
    for (VertexIndex v = 0; v < boost::num_vertices(g); ++v) {
        names.push_back(g[v].name);
    }
    return names;
}

// The frame need not be in the graph. A second call for the same frame replaces the earlier label
// and pose.
void TransformManager::setOrigin(const std::wstring& frame, const std::string& label, const Pose& pose) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    origins_[frame] = TransformManagerOrigin{label, pose};
}

bool TransformManager::getOrigin(const std::wstring& frame, std::string& label, Pose& pose) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto it = origins_.find(frame);
    if (it == origins_.end()) {
        return false;
    }
    label = it->second.label;
    pose = it->second.pose;
    return true;
}

// Replaces the whole graph and forgets the origins. Settings are read before the lock is taken and
// the graph is built aside, so an exception on the way leaves the current state in place. A link
// that addTransform refuses is skipped and the result is still Success; of links that would form a
// loop, the earlier ones win.
TransformManager::TransformManagerResult TransformManager::loadTransforms(const SettingsManager& settings) {
    const std::vector<TransformLinkSettings> links = readTransformLinks(settings);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto loaded = std::make_unique<Graph>();
    for (const TransformLinkSettings& link : links) {
        addTransform(*loaded, link.from, link.to, link.pose, 0);
        logger.debug("Loaded transform from " + toUtf8(link.from) + " to " + toUtf8(link.to));
    }
    graph_.swap(loaded);
    origins_.clear();
    return Success;
}

// Saves the most recent pose of each link. An empty graph returns NotFound before the settings are
// touched, even when clear is set.
TransformManager::TransformManagerResult TransformManager::storeTransforms(SettingsManager& settings,
                                                                           bool clear) const {
    std::vector<TransformLinkSettings> links;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        const FrameGraph& g = graph_->frames;
        if (boost::num_vertices(g) == 0) {
            return NotFound;
        }
        for (VertexIndex p = 0; p < boost::num_vertices(g); ++p) {
            // Taking only q below p visits each pair once, as the opposite edge holds just the
            // inverse. A link between frames 0 and 1 is written as going from 1 to 0.
            for (VertexIndex q = 0; q < p; ++q) {
                Pose pose;
                if (boost::edge(p, q, g).second &&
                    findTransform(*graph_, g[p].name, g[q].name, 0, MostRecent, pose) == Success) {
                    links.push_back({g[p].name, g[q].name, pose});
                }
            }
        }
    }
    // Works on the copied links, so the lock is not held while settings are written.
    writeTransformLinks(settings, links, clear);
    return Success;
}

// The slot receives the exception that made removeFrame return ExceptionCaught.
ytl::Connection TransformManager::connectionException(const std::function<void(std::exception_ptr)>& slot) {
    return exceptionSignal_.connect(slot);
}

}  // namespace varnello
