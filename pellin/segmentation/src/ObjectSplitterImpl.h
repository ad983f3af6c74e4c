#pragma once
// Member definitions of the object splitter, compiled for its four instances in
// ClusterSplitter.cpp and TrackableSplitter.cpp.

#include <segmentation/ObjectSplitter.h>

#include <unistd.h>

#include <cmath>
#include <exception>
#include <future>
#include <map>
#include <stdexcept>
#include <string>

#include <clustering/ClusterDecorations.h>
#include <segmentation/CloudSegmentation.h>
#include <segmentation/PieceIdentifiers.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <thread_pool/TaskGroupTBB.h>

namespace varnello {
namespace pellin {
namespace modules {

namespace splitter_detail {

// The thread that runs the call, as the trace lines print it.
inline unsigned long threadId() { return static_cast<unsigned long>(gettid()); }

template <class P>
bool usable(P const& p) {
    return !std::isnan(p.x) && !std::isnan(p.y) && !std::isnan(p.z);
}

// The same cluster with another identifier and member list; the cloud's columns stay shared.
template <class ID, class... T>
ytl::Cluster<ID, T...> withMembers(ytl::Cluster<ID, T...> const& cluster, ID id,
                                   std::shared_ptr<typename ytl::Cluster<ID, T...>::Members> members) {
    return ytl::Cluster<ID, T...>(id, cluster.getHeader(), cluster.template getSlice<ID>(),
                                  cluster.template getSlice<T>()..., std::move(members));
}

// The box state of a point set, through a transient cluster over the set's own columns.
template <class Frame, class... T>
core::State stateOfPoints(ytl::SoA<T...> const& points) {
    using Cluster = typename varnello::modules::ClusterTypes<Frame>::Cluster;
    auto members = std::make_shared<typename Cluster::Members>();
    ytl::Slice<ytl::ClusterID> ids;
    ids.resize(points.size(), ytl::ClusterID(0));
    std::tuple<ytl::Slice<T> const&...> columns(points.template getSlice<T>()...);
    members->reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        members->emplace_back(i, std::get<ytl::Slice<T> const&>(columns)[i]...);
    }
    Cluster cluster(ytl::ClusterID(0), typename Cluster::Header(), ids, points.template getSlice<T>()...,
                    std::move(members));
    return varnello::modules::ClusterDecorations::state<Frame>(cluster);
}

}  // namespace splitter_detail

template <class MetaMap, class Object, class Point>
ObjectSplitter<MetaMap, Object, Point>::ObjectSplitter()
    : LoggedComponent("ObjectSplitter"), segmentation_(std::make_shared<CloudSegmentation<ID>>(nullptr)) {}

template <class MetaMap, class Object, class Point>
ObjectSplitter<MetaMap, Object, Point>::~ObjectSplitter() = default;

template <class MetaMap, class Object, class Point>
void ObjectSplitter<MetaMap, Object, Point>::loadSettings(SettingsManager& settings, ytl::SensorID const& sensor) {
    Settings s = settings_;
    s.enable = settings.get<bool>("enable", false);
    s.useInertia = settings.get<bool>("useInertia", s.useInertia);
    s.xInertiaRatio = settings.get<float>("xInertiaRatio", s.xInertiaRatio);
    s.yInertiaRatio = settings.get<float>("yInertiaRatio", s.yInertiaRatio);
    s.minStandardDeviation = settings.get<float>("minStandardDeviation", s.minStandardDeviation);
    s.threshStandardDeviation = settings.get<float>("threshStandardDeviation", s.threshStandardDeviation);
    s.maxStandardDeviation = settings.get<float>("maxStandardDeviation", s.maxStandardDeviation);
    int const minPoints = settings.get<int>("minNumPoints", static_cast<int>(s.minNumPoints));
    s.minNumPoints = static_cast<std::uint64_t>(static_cast<std::int64_t>(minPoints));
    s.onlySplitPersonClass = settings.get<bool>("onlySplitPersonClass", s.onlySplitPersonClass);
    s.onlySplitMultLidar = settings.get<bool>("onlySplitMultLidar", s.onlySplitMultLidar);
    settings_ = s;
    // A splitter whose engine was released splits nothing more; its settings are kept all the same.
    if (segmentation_) {
        segmentation_->loadSettings(settings);
    }
    loadClassifiers(settings, sensor);
}

template <class MetaMap, class Object, class Point>
void ObjectSplitter<MetaMap, Object, Point>::loadClassifiers(SettingsManager& settings, ytl::SensorID const& sensor) {
    // The classifiers live in the tracker pipeline's section, a sibling of the splitter's owner.
    SettingsManager pipelines(settings);
    pipelines.pathPop();
    pipelines.pathPop();
    bool multi = false;
    if (pipelines.exists("MultiLidarPipeline")) {
        utils::SettingsPathManager section(pipelines, "MultiLidarPipeline", -1);
        multi = pipelines.get<std::string>("name", "multi") == static_cast<std::string const&>(sensor);
    }
    utils::SettingsPathManager tracker(pipelines, "TrackerPipeline", -1);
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
    AssociationSettings& a = association_;
    a.defaultMeasurementVarianceHeading =
        settings.get<float>("defaultMeasurementVarianceHeading", a.defaultMeasurementVarianceHeading);
    a.defaultMeasurementVariancePosX =
        settings.get<float>("defaultMeasurementVariancePosX", a.defaultMeasurementVariancePosX);
    a.defaultMeasurementVariancePosY =
        settings.get<float>("defaultMeasurementVariancePosY", a.defaultMeasurementVariancePosY);
    a.defaultMeasurementVariancePosZ =
        settings.get<float>("defaultMeasurementVariancePosZ", a.defaultMeasurementVariancePosZ);
}

template <class MetaMap, class Object, class Point>
ytl::Connection ObjectSplitter<MetaMap, Object, Point>::connectObjects(std::function<void(MetaMap)> const& callback) {
    return mapSignal_.connect(callback);
}

template <class MetaMap, class Object, class Point>
ytl::Connection
ObjectSplitter<MetaMap, Object, Point>::connectSplitAndMergedClusters(std::function<void(Pieces)> const& callback) {
    return splitSignal_.connect(callback);
}

template <class MetaMap, class Object, class Point>
bool ObjectSplitter<MetaMap, Object, Point>::isPersonOrUnknown(RowRef const& row) const {
    Classification const& classification = static_cast<Classification const&>(row);
    if constexpr (isCluster) {
        return classification == Classification::unknown;
    } else {
        return classification == Classification::person || classification == Classification::unknown;
    }
}

template <class MetaMap, class Object, class Point>
std::shared_ptr<typename ObjectSplitter<MetaMap, Object, Point>::IndexSet>
ObjectSplitter<MetaMap, Object, Point>::validPointIndices(std::pair<ID, RowRef> const& object) const {
    auto indices = std::make_shared<IndexSet>();
    Object const& points = static_cast<Object const&>(object.second);
    ytl::Slice<Point> const& frame = points.template getSlice<Point>();
    if constexpr (isCluster) {
        for (auto const& member : points) {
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

template <class MetaMap, class Object, class Point>
bool ObjectSplitter<MetaMap, Object, Point>::isSplittable(std::pair<ID, RowRef> const& object) const {
    std::shared_ptr<IndexSet> const indices = validPointIndices(object);
    if (indices->size() < settings_.minNumPoints || indices->empty()) {
        return false;
    }
    ytl::Slice<Point> const& frame = static_cast<Object const&>(object.second).template getSlice<Point>();
    Point const& origin = frame[*indices->begin()];
    Eigen::Vector3f sum = Eigen::Vector3f::Zero();
    Eigen::Vector3f squares = Eigen::Vector3f::Zero();
    for (std::uint64_t i : *indices) {
        Eigen::Vector3f const d(frame[i].x - origin.x, frame[i].y - origin.y, frame[i].z - origin.z);
        sum += d;
        squares += d.cwiseProduct(d);
    }
    float const n = static_cast<float>(indices->size());
    Eigen::Vector3f const variance = (squares - sum.cwiseProduct(sum) / n) / n;
    float const v = std::max(variance.x(), variance.y());
    logger.traceStream() << "For ID: " << object.first << ", isPerson: " << isPersonOrUnknown(object.second)
                         << ", Variance: " << variance.x() << ", " << variance.y() << ", " << variance.z();
    float const low = settings_.minStandardDeviation * settings_.minStandardDeviation;
    float const high = settings_.maxStandardDeviation * settings_.maxStandardDeviation;
    return low < v && v < high;
}

template <class MetaMap, class Object, class Point>
bool ObjectSplitter<MetaMap, Object, Point>::isInertiaCandidate(RowRef const& row) const {
    core::State const& state = static_cast<varnello::modules::MeasuredState const&>(row);
    // A state without a box or heading cannot be judged by its inertia: it is no candidate.
    if (!state.dimensions || !state.heading || !state.position) {
        return false;
    }
    if (state.dimensions->length > state.dimensions->width) {
        return false;
    }
    float const h = state.heading->mean;
    Eigen::Vector2f const c = state.centroid2D();
    float const cosH = std::cos(-h);
    float const sinH = std::sin(-h);
    Object const& points = static_cast<Object const&>(row);
    ytl::Slice<Point> const& frame = points.template getSlice<Point>();
    float ax = 0.0f;
    float ay = 0.0f;
    float sx = 0.0f;
    float sy = 0.0f;
    std::size_t n = 0;
    auto const add = [&](Point const& p) {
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
        for (auto const& member : points) {
            add(frame[member.getIndex()]);
        }
    } else {
        for (std::size_t i = 0; i < frame.size(); ++i) {
            add(frame[i]);
        }
    }
    sx += static_cast<float>(n);
    sy += static_cast<float>(n);
    if (std::fabs(static_cast<double>(sx)) < 0.001) {
        sx = 0.001f;
    }
    if (std::fabs(static_cast<double>(sy)) < 0.001) {
        sy = 0.001f;
    }
    return ax / std::fabs(sx) > settings_.xInertiaRatio || ay / std::fabs(sy) > settings_.yInertiaRatio;
}

template <class MetaMap, class Object, class Point>
bool ObjectSplitter<MetaMap, Object, Point>::isCandidate(std::pair<ID, RowRef> const& object) const {
    return object.first != ID(0) && (!settings_.onlySplitPersonClass || isPersonOrUnknown(object.second)) &&
           (!settings_.useInertia || isInertiaCandidate(object.second)) && isSplittable(object);
}

template <class MetaMap, class Object, class Point>
typename ObjectSplitter<MetaMap, Object, Point>::SliceResult
ObjectSplitter<MetaMap, Object, Point>::sliceSegments(std::pair<ID, Row> object, MapHeader const& meta) const {
    using Segmentation = CloudSegmentation<ID>;
    SliceResult result(ID(0), {});
    std::pair<ID, RowRef> const view(object.first, detail::MapRow<Map>::view(object.second));
    Object const& points = static_cast<Object const&>(object.second);
    ytl::SensorID const& sensor = static_cast<ytl::SensorID const&>(meta);
    float const split = settings_.threshStandardDeviation * settings_.threshStandardDeviation;
    if constexpr (isCluster) {
        std::shared_ptr<IndexSet> const indices = validPointIndices(view);
        logger.traceStream() << " \n\n Going to slot into cluster segment slicer";
        typename Segmentation::Segments const segments =
            segmentation_->segment(points.template getSlice<Point>(), 1, object.first, split, indices);
        using Members = typename Object::Members;
        std::map<ID, std::shared_ptr<Members>> table;
        for (auto const& segment : segments) {
            for (auto const& member : points) {
                if ((*segment.second)[member.getIndex()] != ID(0)) {
                    auto& members = table[segment.first];
                    if (!members) {
                        members = std::make_shared<Members>();
                    }
                    members->push_back(member);
                }
            }
        }
        keepObjectIdentifier(table, object.first, [](std::shared_ptr<Members> const& m) { return m->size(); });
        for (auto& entry : table) {
            if (entry.second->empty()) {
                continue;
            }
            Object const cluster = splitter_detail::withMembers(points, entry.first, entry.second);
            core::State state = varnello::modules::ClusterDecorations::state<Frame>(cluster);
            varnello::modules::MeasuredState measured(ytl::Compound<ytl::SensorID>(sensor),
                                                      TrackableState(std::move(state)));
            Row row(std::move(measured), cluster, Classification::unknown);
            static_cast<Classification&>(row) =
                clusterClassifier_.classifyByLogic(detail::MapRow<Map>::view(row), sensor);
            result.second.emplace_back(entry.first, std::move(row));
        }
    } else {
        logger.traceStream() << " \n\n Going to slot into trackable segment slicer";
        std::shared_ptr<IndexSet> const indices = validPointIndices(view);
        using SensorPoint = ytl::Cart<float, ytl::Default>;
        using Intensity = ytl::Intensity<float>;
        ytl::Slice<Point> const& frame = points.template getSlice<Point>();
        ytl::Slice<SensorPoint> const& relative = points.template getSlice<SensorPoint>();
        ytl::Slice<Intensity> const& intensity = points.template getSlice<Intensity>();
        if (relative.size() != frame.size() || intensity.size() != frame.size()) {
            throw std::invalid_argument("trackable point columns differ in length");
        }
        typename Segmentation::Segments const segments = segmentation_->segment(frame, 1, object.first, split, indices);
        std::map<ID, Object> table;
        for (auto const& segment : segments) {
            std::vector<ID> const& labels = *segment.second;
            for (std::size_t i = 0; i < labels.size(); ++i) {
                if (labels[i] != ID(0)) {
                    table[segment.first].push_back(frame[i], relative[i], intensity[i]);
                }
            }
        }
        keepObjectIdentifier(table, object.first, [](Object const& p) { return p.size(); });
        ytl::TimeStamp const& stamp = static_cast<ytl::TimeStamp const&>(meta);
        MeasCount const& counts = static_cast<MeasCount const&>(object.second);
        for (auto& entry : table) {
            if (entry.second.size() == 0) {
                continue;
            }
            core::State state = splitter_detail::stateOfPoints<Frame>(entry.second);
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
    ytl::SensorID const& sensor = static_cast<ytl::SensorID const&>(map);
    bool const allowed = segmentation_ && (!settings_.onlySplitMultLidar || sensor == "multi");
    if (!allowed && segmentation_) {
        segmentation_.reset();
    }
    if (map.empty() || !allowed) {
        mapSignal_(std::move(map));
        return;
    }
    char const* const kind = isCluster ? "Cluster" : "Trackable";
    logger.traceStream() << " \n\n Inside splitter for " << kind << "s, num of objects: " << map.size()
                         << " and thread id: " << splitter_detail::threadId();
    MapHeader const header(static_cast<MapHeader const&>(map));
    std::vector<std::pair<ID, std::future<SliceResult>>> jobs;
    {
        TaskGroupTBB group;
        Map const& rows = map;
        for (auto const& entry : rows) {
            if (!isCandidate(entry)) {
                continue;
            }
            logger.traceStream() << "\n\n Splittable objects found for sensor: " << sensor
                                 << " and thread id: " << splitter_detail::threadId();
            jobs.emplace_back(entry.first,
                              group.run(
                                  [this](std::pair<ID, RowRef> const& object, MapHeader const& meta) {
                                      return sliceSegments(std::pair<ID, Row>(object.first, Row(object.second)), meta);
                                  },
                                  entry, header));
        }
        group.wait();
    }
    std::vector<SliceResult> kept;
    for (auto& job : jobs) {
        try {
            SliceResult result = job.second.get();
            if (result.second.size() > 1) {
                kept.push_back(std::move(result));
            }
        } catch (std::exception const& e) {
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
        map.erase(result.first);
        logger.traceStream() << " \n\n Inside splitter for " << kind << "s , num of splits for " << kind << ": "
                             << result.second.size() << ", id: " << result.first
                             << " and thread id: " << splitter_detail::threadId();
        for (Piece& piece : result.second) {
            map.insert(piece.first, piece.second);
            created.push_back(std::move(piece));
        }
    }
    logger.traceStream() << " \n\n Inside splitter for " << kind << "s , num of objects emitted: " << map.size()
                         << " and thread id: " << splitter_detail::threadId();
    if (!created.empty()) {
        splitSignal_(std::move(created));
    }
    mapSignal_(std::move(map));
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
