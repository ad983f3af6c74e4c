#pragma once
// The object splitter: picks the objects of a frame whose points spread too
// widely, cuts each of them into pieces by a k-means split search and puts the
// pieces in the object's place.
//
// The cluster pipeline reaches this header by include path only, so it holds
// nothing beyond what clustering itself reaches; the segmentation engine and
// the task group stay in the sources, where the four instances are compiled.
//
// Threading: `slot` runs on the owner's thread, one frame at a time; the jobs
// of a frame run as TBB tasks and only read the settings, the engine and the
// classifiers. `loadSettings` runs before the first frame. Emissions run the
// connected callbacks on the calling thread, with no lock held.
// Failure modes: a job that throws leaves its object unsplit (logged with the
// object's identifier); the frame is still emitted.

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include <pellin/clustering/Classifier.h>
#include <pellin/clustering/ClusterMap.h>
#include <logging_manager/LoggedComponent.h>
#include <ytl/Compound.h>
#include <ytl/CompoundMap.h>
#include <ytl/Signal.h>

namespace varnello {
class SettingsManager;

namespace pellin {
namespace modules {

template <class ID>
class CloudSegmentation;

namespace detail {
template <class Map>
struct MapRow;
template <class Key, class... C>
struct MapRow<ytl::CompoundMap<Key, C...>> {
    using type = ytl::Compound<C...>;
    using ref = ytl::CompoundConstRef<C...>;
    static ref view(const type& row) { return ref(static_cast<const C&>(row)...); }
};
}  // namespace detail

/// The splitter's own section; standard deviations in the points' unit.
struct ObjectSplitterSettings {
    bool enable = false;  // read for the owner, which routes its map through the splitter
    bool useInertia = false;
    float xInertiaRatio = 0.5f;
    float yInertiaRatio = 0.5f;
    float minStandardDeviation = 0.15f;
    float threshStandardDeviation = 0.45f;  // the split search splits above its square
    float maxStandardDeviation = 1.0f;
    std::uint64_t minNumPoints = 5;  // fewest valid points of a splittable object
    bool onlySplitPersonClass = false;
    bool onlySplitMultLidar = true;  // split only frames of the sensor "multi"
};

/// Variances given to a trackable piece whose new state has none (m², rad²).
struct SplitterAssociationSettings {
    float defaultMeasurementVariancePosX = 0.04f;
    float defaultMeasurementVariancePosY = 0.04f;
    float defaultMeasurementVariancePosZ = 0.04f;
    float defaultMeasurementVarianceHeading = 0.0685f;
};

/// The splitter's keys at the cursor, each with `current`'s value as default ("enable" with false).
/// "minNumPoints" is read as int and widened with its sign, as stored files expect.
ObjectSplitterSettings readObjectSplitterSettings(const SettingsManager& settings,
                                                  const ObjectSplitterSettings& current);
/// The default measurement variances at the cursor, each with `current`'s value as default.
SplitterAssociationSettings readSplitterAssociationSettings(const SettingsManager& settings,
                                                            const SplitterAssociationSettings& current);

template <class MetaMap, class Object, class Point>
class ObjectSplitter : public LoggedComponent {
public:
    using FrameMap = MetaMap;
    using Map = typename MetaMap::value_type;
    using ID = typename Map::key_type;
    using Row = typename detail::MapRow<Map>::type;
    using RowRef = typename detail::MapRow<Map>::ref;
    using Piece = std::pair<ID, Row>;
    using Pieces = std::vector<Piece>;
    /// The identifier of the object worked on and its pieces.
    using SliceResult = std::pair<ID, Pieces>;
    using IndexSet = std::unordered_set<std::uint64_t>;
    using MapHeader = varnello::modules::MapHeader;
    using Frame = typename Point::frame_type;
    static constexpr bool isCluster = std::is_same<ID, ytl::ClusterID>::value;

    using Settings = ObjectSplitterSettings;
    using AssociationSettings = SplitterAssociationSettings;

    ObjectSplitter();
    ~ObjectSplitter() override;
    ObjectSplitter(const ObjectSplitter&) = delete;
    ObjectSplitter& operator=(const ObjectSplitter&) = delete;

    /// Reads the splitter's section at the cursor, the engine's "KMeans" below it, and the classifiers
    /// from "TrackerPipeline" two levels up; `sensor` is the owning pipeline's sensor.
    void loadSettings(SettingsManager& settings, const ytl::SensorID& sensor);
    /// Reads the default measurement variances at the cursor.
    void loadAssociationSettings(SettingsManager& settings);

    /// One frame: splits the candidates and emits the new rows (when any) and the map.
    void slot(MetaMap map);

    ytl::Connection connectObjects(const std::function<void(MetaMap)>& callback);
    ytl::Connection connectSplitAndMergedClusters(const std::function<void(Pieces)>& callback);

    const Settings& settings() const noexcept { return settings_; }
    const AssociationSettings& associationSettings() const noexcept { return association_; }
    /// False once a frame was refused by the gate: the engine is gone for good.
    bool canSplit() const noexcept { return static_cast<bool>(segmentation_); }

    /// The job of one candidate: its pieces, each with its own identifier, points, state and class.
    SliceResult sliceSegments(std::pair<ID, Row> object, const MapHeader& meta) const;
    /// The indices of the object's points with no NaN coordinate.
    std::shared_ptr<IndexSet> validPointIndices(const std::pair<ID, RowRef>& object) const;
    bool isSplittable(const std::pair<ID, RowRef>& object) const;
    bool isInertiaCandidate(const RowRef& row) const;
    bool isPersonOrUnknown(const RowRef& row) const;

private:
    bool isCandidate(const std::pair<ID, RowRef>& object) const;
    void loadClassifiers(SettingsManager& settings, const ytl::SensorID& sensor);

    ytl::Signal<Pieces> splitSignal_;
    ytl::Signal<MetaMap> mapSignal_;
    Settings settings_;
    AssociationSettings association_;
    std::shared_ptr<CloudSegmentation<ID>> segmentation_;
    ClusterClassifier<Frame> clusterClassifier_;
    TrackableClassifier<Frame> trackableClassifier_;
};

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
