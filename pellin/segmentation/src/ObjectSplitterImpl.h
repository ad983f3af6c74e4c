/*
 * Splits objects that spread too widely into pieces and publishes the edited map. The slot tests
 * each row on the calling thread, hands each candidate to a task that cuts, measures and
 * classifies its pieces, and waits for the tasks before it changes the map. An object is replaced
 * only when its task gives more than one piece. The tasks share the settings, the engine and the
 * classifiers without a lock, so nothing may be loaded while a map is being processed.
 */
#pragma once
// Member definitions of the object splitter, compiled for its four instances in
// ClusterSplitter.cpp and TrackableSplitter.cpp.

#include <pellin/segmentation/ObjectSplitter.h>

#include <unistd.h>

#include <cmath>
#include <exception>
#include <future>
#include <map>
#include <stdexcept>
#include <string>

#include <pellin/clustering/ClusterDecorations.h>
#include <pellin/segmentation/CloudSegmentation.h>
#include <pellin/segmentation/PieceIdentifiers.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <thread_pool/TaskGroupTBB.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace splitter_detail {

// The thread that runs the call, as the trace lines print it.
inline unsigned long threadId() { return static_cast<unsigned long>(gettid()); }

// A NaN in any one coordinate drops the point; a single one would turn the sums of its axis in
// isSplittable into NaN.
template <class P>
bool usable(const P& p) {
    return !std::isnan(p.x) && !std::isnan(p.y) && !std::isnan(p.z);
}

// The same cluster with another identifier and member list; the cloud's columns stay shared.
template <class ID, class... T>
ytl::Cluster<ID, T...> withMembers(const ytl::Cluster<ID, T...>& cluster, ID id,
                                   std::shared_ptr<typename ytl::Cluster<ID, T...>::Members> members) {
    return ytl::Cluster<ID, T...>(id, cluster.getHeader(), cluster.template getSlice<ID>(),
                                  cluster.template getSlice<T>()..., std::move(members));
}

// The box state of a point set, through a transient cluster over the set's own columns.
template <class Frame, class... T>
core::State stateOfPoints(const ytl::SoA<T...>& points) {
    using Cluster = typename varnello::modules::ClusterTypes<Frame>::Cluster;
    // A bare point set has neither identifiers nor a header, so the cluster gets identifier 0 and
    // a default header; only the computed state leaves this function.
    auto members = std::make_shared<typename Cluster::Members>();
    ytl::Slice<ytl::ClusterID> ids;
    ids.resize(points.size(), ytl::ClusterID(0));
    // The columns are looked up by type, so the point types of the set must all differ or this
    // does not compile.
    std::tuple<const ytl::Slice<T>&...> columns(points.template getSlice<T>()...);
    members->reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        members->emplace_back(i, std::get<const ytl::Slice<T>&>(columns)[i]...);
    }
    Cluster cluster(ytl::ClusterID(0), typename Cluster::Header(), ids, points.template getSlice<T>()...,
                    std::move(members));
    return varnello::modules::ClusterDecorations::state<Frame>(cluster);
}

}  // namespace splitter_detail

// The null pool makes the segmentation create a pool of its own.
template <class MetaMap, class Object, class Point>
ObjectSplitter<MetaMap, Object, Point>::ObjectSplitter()
    : LoggedComponent("ObjectSplitter"), segmentation_(std::make_shared<CloudSegmentation<ID>>(nullptr)) {}

template <class MetaMap, class Object, class Point>
ObjectSplitter<MetaMap, Object, Point>::~ObjectSplitter() = default;

template <class MetaMap, class Object, class Point>
void ObjectSplitter<MetaMap, Object, Point>::loadSettings(SettingsManager& settings, const ytl::SensorID& sensor) {
    settings_ = readObjectSplitterSettings(settings, settings_);
    // A splitter whose engine was released splits nothing more; its settings are kept all the same.
    if (segmentation_) {
        // The cursor must stand on the splitter's own section here: the engine enters "KMeans"
        // below it, and loadClassifiers climbs two levels up from it.
        segmentation_->loadSettings(settings);
    }
    loadClassifiers(settings, sensor);
}

template <class MetaMap, class Object, class Point>
void ObjectSplitter<MetaMap, Object, Point>::loadClassifiers(SettingsManager& settings, const ytl::SensorID& sensor) {
    // The classifiers live in the tracker pipeline's section, a sibling of the splitter's owner.
    SettingsManager pipelines(settings);
    // The two steps lead past the splitter's section and its owner's to the level that holds the
    // pipelines. They move the local manager, not the caller's.
    pipelines.pathPop();
    pipelines.pathPop();
    // This flag only decides whether the deprecation warning is logged; which classifiers are
    // loaded does not depend on it.
    bool multi = false;
    if (pipelines.exists("MultiLidarPipeline")) {
        utils::SettingsPathManager section(pipelines, "MultiLidarPipeline", -1);
        multi = pipelines.get<std::string>("name", "multi") == static_cast<const std::string&>(sensor);
    }
    utils::SettingsPathManager tracker(pipelines, "TrackerPipeline", -1);
    // The old section counts only while "TrackableClassifier" is absent, so the trackable
    // classifier is loaded from one of the two and never from both. Each section guard below ends
    // with its block, which brings the next check back to the tracker pipeline's level.
    if (pipelines.exists("Classifier") && !pipelines.exists("TrackableClassifier")) {
        if (multi) {
            logger.warnStream() << "Classifier section in settings file is deprecated and may stop working in the "
                                   "future; please replace it with 'TrackableClassifier'";
        }
        utils::SettingsPathManager section(pipelines, "Classifier", -1);
        trackableClassifier_.loadSettings(pipelines, false);
    }
    if (pipelines.exists("ClusterClassifier")) {
        utils::SettingsPathManager section(pipelines, "ClusterClassifier", -1);
        clusterClassifier_.loadSettings(pipelines, false);
    }
    if (pipelines.exists("TrackableClassifier")) {
        utils::SettingsPathManager section(pipelines, "TrackableClassifier", -1);
        trackableClassifier_.loadSettings(pipelines, false);
    }
}

template <class MetaMap, class Object, class Point>
void ObjectSplitter<MetaMap, Object, Point>::loadAssociationSettings(SettingsManager& settings) {
    // These variances are used by the trackable branch of sliceSegments, for pieces whose state
    // comes out with zero covariance.
    association_ = readSplitterAssociationSettings(settings, association_);
}

template <class MetaMap, class Object, class Point>
ytl::Connection ObjectSplitter<MetaMap, Object, Point>::connectObjects(const std::function<void(MetaMap)>& callback) {
    // The slot raises this signal once for every map it takes in, including maps that pass through
    // unchanged.
    return mapSignal_.connect(callback);
}

template <class MetaMap, class Object, class Point>
ytl::Connection
ObjectSplitter<MetaMap, Object, Point>::connectSplitAndMergedClusters(const std::function<void(Pieces)>& callback) {
    // Raised only when at least one object was split, and before the map signal of the same call.
    return splitSignal_.connect(callback);
}

// The accepted classes depend on the kind of object: a cluster classed as person is refused here,
// while a trackable of that class is accepted.
template <class MetaMap, class Object, class Point>
bool ObjectSplitter<MetaMap, Object, Point>::isPersonOrUnknown(const RowRef& row) const {
    const Classification& classification = static_cast<const Classification&>(row);
    if constexpr (isCluster) {
        return classification == Classification::unknown;
    } else {
        return classification == Classification::person || classification == Classification::unknown;
    }
}

template <class MetaMap, class Object, class Point>
std::shared_ptr<typename ObjectSplitter<MetaMap, Object, Point>::IndexSet>
ObjectSplitter<MetaMap, Object, Point>::validPointIndices(const std::pair<ID, RowRef>& object) const {
    auto indices = std::make_shared<IndexSet>();
    const Object& points = static_cast<const Object&>(object.second);
    const ytl::Slice<Point>& frame = points.template getSlice<Point>();
    // The indices address the point column. A cluster shares its cloud's column with other points,
    // so only the positions its members name are taken; a trackable owns its columns, so every
    // position is tried.
    if constexpr (isCluster) {
        for (const auto& member : points) {
            if (splitter_detail::usable(frame[member.getIndex()])) {
                indices->insert(member.getIndex());
            }
        }
    } else {
        for (std::size_t i = 0; i < frame.size(); ++i) {
            if (splitter_detail::usable(frame[i])) {
                indices->insert(i);
            }
        }
    }
    return indices;
}

// Tells whether the spread on the ground plane lies between the two configured limits, using the
// population variance of the usable points.
template <class MetaMap, class Object, class Point>
bool ObjectSplitter<MetaMap, Object, Point>::isSplittable(const std::pair<ID, RowRef>& object) const {
    const std::shared_ptr<IndexSet> indices = validPointIndices(object);
    // The separate test for emptiness matters when minNumPoints is 0: the code below dereferences
    // the first index and divides by the count.
    if (indices->size() < settings_.minNumPoints || indices->empty()) {
        return false;
    }
    const ytl::Slice<Point>& frame = static_cast<const Object&>(object.second).template getSlice<Point>();
    // Offsets from one of the object's own points keep the sums small, since squares of large
    // coordinates would lose float precision. The choice of point does not alter the variance
    // beyond rounding: x values 100, 102 and 104 taken from 100 give sum 6 and squares 20, so (20
    // - 36 / 3) / 3 is about 2.67.
    const Point& origin = frame[*indices->begin()];
    Eigen::Vector3f sum = Eigen::Vector3f::Zero();
    Eigen::Vector3f squares = Eigen::Vector3f::Zero();
    for (std::uint64_t i : *indices) {
        Eigen::Vector3f const d(frame[i].x - origin.x, frame[i].y - origin.y, frame[i].z - origin.z);
        sum += d;
        squares += d.cwiseProduct(d);
    }
    const float n = static_cast<float>(indices->size());
    Eigen::Vector3f const variance = (squares - sum.cwiseProduct(sum) / n) / n;
    // Height is logged but plays no part, so a tall, narrow object does not count as spread out.
    const float v = std::max(variance.x(), variance.y());
    logger.traceStream() << "For ID: " << object.first << ", isPerson: " << isPersonOrUnknown(object.second)
                         << ", Variance: " << variance.x() << ", " << variance.y() << ", " << variance.z();
    // The limits are standard deviations and are squared to compare with a variance: limits of 0.5
    // and 2 let through values strictly between 0.25 and 4.
    const float low = settings_.minStandardDeviation * settings_.minStandardDeviation;
    const float high = settings_.maxStandardDeviation * settings_.maxStandardDeviation;
    return low < v && v < high;
}

// Judges how far the points lie from the box centre along the box's own axes, relative to a
// shifted sum of the same offsets.
template <class MetaMap, class Object, class Point>
bool ObjectSplitter<MetaMap, Object, Point>::isInertiaCandidate(const RowRef& row) const {
    const core::State& state = static_cast<const varnello::modules::MeasuredState&>(row);
    // A state without a box or heading cannot be judged by its inertia: it is no candidate.
    if (!state.dimensions || !state.heading || !state.position) {
        return false;
    }
    // A box longer than it is wide is ruled out; equal sides go on to the test.
    if (state.dimensions->length > state.dimensions->width) {
        return false;
    }
    const float h = state.heading->mean;
    Eigen::Vector2f const c = state.centroid2D();
    // Turning by the negative heading brings offsets into box axes. With a heading of 90 degrees,
    // an offset of (0, 2) becomes (2, 0), which is along the heading.
    const float cosH = std::cos(-h);
    const float sinH = std::sin(-h);
    const Object& points = static_cast<const Object&>(row);
    const ytl::Slice<Point>& frame = points.template getSlice<Point>();
    float ax = 0.0f;
    float ay = 0.0f;
    float sx = 0.0f;
    float sy = 0.0f;
    std::size_t n = 0;
    const auto add = [&](const Point& p) {
        float const dx = p.x - c.x();
        float const dy = p.y - c.y();
        float const x = cosH * dx - sinH * dy;
        float const y = sinH * dx + cosH * dy;
        ax += std::fabs(x);
        ay += std::fabs(y);
        sx += x;
        sy += y;
        ++n;
    };
    if constexpr (isCluster) {
        for (const auto& member : points) {
            add(frame[member.getIndex()]);
        }
    } else {
        for (std::size_t i = 0; i < frame.size(); ++i) {
            add(frame[i]);
        }
    }
    // Offsets on both sides of the centre cancel, so the plain sum can be close to zero; adding 1
    // per point moves it away. Four points at -2, -2, 2 and 2 give 8 / (0 + 4) = 2, and at half
    // those offsets the ratio is 1.
    sx += static_cast<float>(n);
    sy += static_cast<float>(n);
    // Keeps the division defined when the shifted sum still lands near zero, and also when the
    // object has no points.
    if (std::fabs(static_cast<double>(sx)) < 0.001) {
        sx = 0.001f;
    }
    if (std::fabs(static_cast<double>(sy)) < 0.001) {
        sy = 0.001f;
    }
    return ax / std::fabs(sx) > settings_.xInertiaRatio || ay / std::fabs(sy) > settings_.yInertiaRatio;
}

// The tests run from cheap to costly and stop at the first that fails, so points are walked only
// for objects that pass the identifier and class tests. Identifier 0 is refused because label 0
// means "no group" in the segments.
template <class MetaMap, class Object, class Point>
bool ObjectSplitter<MetaMap, Object, Point>::isCandidate(const std::pair<ID, RowRef>& object) const {
    return object.first != ID(0) && (!settings_.onlySplitPersonClass || isPersonOrUnknown(object.second)) &&
           (!settings_.useInertia || isInertiaCandidate(object.second)) && isSplittable(object);
}

// Runs inside a task and returns the object's identifier with its pieces as complete rows. An
// object that stays whole comes back as a single piece, which the slot discards. An exception
// travels through the task's future to the slot.
template <class MetaMap, class Object, class Point>
typename ObjectSplitter<MetaMap, Object, Point>::SliceResult
ObjectSplitter<MetaMap, Object, Point>::sliceSegments(std::pair<ID, Row> object, const MapHeader& meta) const {
    using Segmentation = CloudSegmentation<ID>;
    SliceResult result(ID(0), {});
    const std::pair<ID, RowRef> view(object.first, detail::MapRow<Map>::view(object.second));
    const Object& points = static_cast<const Object&>(object.second);
    const ytl::SensorID& sensor = static_cast<const ytl::SensorID&>(meta);
    // The engine compares variances, so the configured standard deviation is squared.
    const float split = settings_.threshStandardDeviation * settings_.threshStandardDeviation;
    if constexpr (isCluster) {
        const std::shared_ptr<IndexSet> indices = validPointIndices(view);
        logger.traceStream() << " \n\n Going to slot into cluster segment slicer";
        typename Segmentation::Segments const segments =
            segmentation_->segment(points.template getSlice<Point>(), 1, object.first, split, indices);
        using Members = typename Object::Members;
        // The ordered table makes the pieces come out by ascending identifier.
        std::map<ID, std::shared_ptr<Members>> table;
        for (const auto& segment : segments) {
            // A segment's labels span the whole cloud, so they are looked up by the member's cloud
            // index and not by its position in the member list. The members keep their order
            // within a piece.
            for (const auto& member : points) {
                if ((*segment.second)[member.getIndex()] != ID(0)) {
                    auto& members = table[segment.first];
                    if (!members) {
                        members = std::make_shared<Members>();
                    }
                    members->push_back(member);
                }
            }
        }
        // Has to run before the rows are built, because they take their identifiers from the
        // table's keys. If object 5 falls into piece 8 with 40 points and piece 9 with 60, piece 9
        // becomes 5.
        keepObjectIdentifier(table, object.first, [](const std::shared_ptr<Members>& m) { return m->size(); });
        for (auto& entry : table) {
            if (entry.second->empty()) {
                continue;
            }
            const Object cluster = splitter_detail::withMembers(points, entry.first, entry.second);
            core::State state = varnello::modules::ClusterDecorations::state<Frame>(cluster);
            varnello::modules::MeasuredState measured(ytl::Compound<ytl::SensorID>(sensor),
                                                      TrackableState(std::move(state)));
            // The classifier takes a complete row, so the row starts as unknown and the verdict is
            // written over that.
            Row row(std::move(measured), cluster, Classification::unknown);
            static_cast<Classification&>(row) =
                clusterClassifier_.classifyByLogic(detail::MapRow<Map>::view(row), sensor);
            result.second.emplace_back(entry.first, std::move(row));
        }
    } else {
        logger.traceStream() << " \n\n Going to slot into trackable segment slicer";
        const std::shared_ptr<IndexSet> indices = validPointIndices(view);
        using SensorPoint = ytl::Cart<float, ytl::Default>;
        using Intensity = ytl::Intensity<float>;
        const ytl::Slice<Point>& frame = points.template getSlice<Point>();
        const ytl::Slice<SensorPoint>& relative = points.template getSlice<SensorPoint>();
        const ytl::Slice<Intensity>& intensity = points.template getSlice<Intensity>();
        // One index reads all three columns below, so a shorter one would be read past its end.
        // The slot catches this, logs it and leaves the object unsplit.
        if (relative.size() != frame.size() || intensity.size() != frame.size()) {
            throw std::invalid_argument("trackable point columns differ in length");
        }
        typename Segmentation::Segments const segments = segmentation_->segment(frame, 1, object.first, split, indices);
        std::map<ID, Object> table;
        for (const auto& segment : segments) {
            const std::vector<ID>& labels = *segment.second;
            for (std::size_t i = 0; i < labels.size(); ++i) {
                if (labels[i] != ID(0)) {
                    table[segment.first].push_back(frame[i], relative[i], intensity[i]);
                }
            }
        }
        keepObjectIdentifier(table, object.first, [](const Object& p) { return p.size(); });
        const ytl::TimeStamp& stamp = static_cast<const ytl::TimeStamp&>(meta);
        // Every piece carries on the counts of the object it came from, and takes its time stamp
        // from the map's header.
        const MeasCount& counts = static_cast<const MeasCount&>(object.second);
        for (auto& entry : table) {
            if (entry.second.size() == 0) {
                continue;
            }
            core::State state = splitter_detail::stateOfPoints<Frame>(entry.second);
            // The defaults go in only when all three position variances are exactly zero; a state
            // with even one other value keeps its own. The heading is judged separately below.
            if (state.position && state.position->covariance(0, 0) == 0.0f &&
                state.position->covariance(1, 1) == 0.0f && state.position->covariance(2, 2) == 0.0f) {
                state.position->covariance(0, 0) = association_.defaultMeasurementVariancePosX;
                state.position->covariance(1, 1) = association_.defaultMeasurementVariancePosY;
                state.position->covariance(2, 2) = association_.defaultMeasurementVariancePosZ;
            }
            if (state.heading && state.heading->covariance == 0.0f) {
                state.heading->covariance = association_.defaultMeasurementVarianceHeading;
            }
            varnello::modules::MeasuredState measured(ytl::Compound<ytl::SensorID>(sensor),
                                                      TrackableState(std::move(state)));
            Row row(stamp, entry.second, counts, std::move(measured), Classification::unknown);
            static_cast<Classification&>(row) =
                trackableClassifier_.classifyByLogic(detail::MapRow<Map>::view(row), sensor);
            result.second.emplace_back(entry.first, std::move(row));
        }
    }
    result.first = object.first;
    return result;
}

template <class MetaMap, class Object, class Point>
void ObjectSplitter<MetaMap, Object, Point>::slot(MetaMap map) {
    const ytl::SensorID& sensor = static_cast<const ytl::SensorID&>(map);
    const bool allowed = segmentation_ && (!settings_.onlySplitMultLidar || sensor == "multi");
    // Under onlySplitMultLidar, the first map from any sensor other than "multi" releases the
    // engine for good. None of these functions makes a new one, so later maps pass straight
    // through even if the setting changes.
    if (!allowed && segmentation_) {
        segmentation_.reset();
    }
    // The map is still published, so listeners get one for each input.
    if (map.empty() || !allowed) {
        mapSignal_(std::move(map));
        return;
    }
    const char* const kind = isCluster ? "Cluster" : "Trackable";
    logger.traceStream() << " \n\n Inside splitter for " << kind << "s, num of objects: " << map.size()
                         << " and thread id: " << splitter_detail::threadId();
    const MapHeader header(static_cast<const MapHeader&>(map));
    // Declared outside the block so that the futures outlive the task group and can be read after
    // it.
    std::vector<std::pair<ID, std::future<SliceResult>>> jobs;
    {
        TaskGroupTBB group;
        const Map& rows = map;
        for (const auto& entry : rows) {
            // The tests run here, one object after another; only the cutting is spread over tasks.
            if (!isCandidate(entry)) {
                continue;
            }
            logger.traceStream() << "\n\n Splittable objects found for sensor: " << sensor
                                 << " and thread id: " << splitter_detail::threadId();
            jobs.emplace_back(entry.first,
                              group.run(
                                  [this](const std::pair<ID, RowRef>& object, const MapHeader& meta) {
                                      return sliceSegments(std::pair<ID, Row>(object.first, Row(object.second)), meta);
                                  },
                                  entry, header));
        }
        // The tasks read rows that belong to the map, so all of them must have finished before the
        // first erase below.
        group.wait();
    }
    std::vector<SliceResult> kept;
    for (auto& job : jobs) {
        // Fetching a result rethrows what its task threw. Catching it per job lets the other
        // objects still be split, and the failed one keeps its row because only kept results are
        // erased from the map.
        try {
            SliceResult result = job.second.get();
            // A single piece means the search found nothing to split; the original row then stays,
            // with its own state and class.
            if (result.second.size() > 1) {
                kept.push_back(std::move(result));
            }
        } catch (const std::exception& e) {
            logger.error(std::string("Splitting ") + kind + " " +
                         std::to_string(static_cast<std::uint64_t>(job.first)) + " failed, left unsplit: " + e.what());
        } catch (...) {
            logger.error(std::string("Splitting ") + kind + " " +
                         std::to_string(static_cast<std::uint64_t>(job.first)) + " failed, left unsplit");
        }
    }
    logger.traceStream() << " \n\n Inside splitter for " << kind << "s, num of split jobs: " << kept.size()
                         << " and thread id: " << splitter_detail::threadId();
    Pieces created;
    for (SliceResult& result : kept) {
        // The old row must go first, because one of the pieces carries the same identifier:
        // keepObjectIdentifier sees to that whenever there are two or more.
        map.erase(result.first);
        logger.traceStream() << " \n\n Inside splitter for " << kind << "s , num of splits for " << kind << ": "
                             << result.second.size() << ", id: " << result.first
                             << " and thread id: " << splitter_detail::threadId();
        for (Piece& piece : result.second) {
            // The map receives the piece before it is moved into the list for the split signal;
            // the other order would insert an emptied row.
            map.insert(piece.first, piece.second);
            created.push_back(std::move(piece));
        }
    }
    logger.traceStream() << " \n\n Inside splitter for " << kind << "s , num of objects emitted: " << map.size()
                         << " and thread id: " << splitter_detail::threadId();
    if (!created.empty()) {
        splitSignal_(std::move(created));
    }
    // Goes last because the map is given away here.
    mapSignal_(std::move(map));
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
