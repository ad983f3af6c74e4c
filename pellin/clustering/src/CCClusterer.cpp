#include <clustering/CCClusterer.h>

#include <string>
#include <utility>
#include <vector>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>

namespace varnello {
namespace pellin {
namespace modules {

template <class P, class... T>
CCClusterer<P, T...>::CCClusterer() = default;

template <class P, class... T>
CCClusterer<P, T...>::~CCClusterer() = default;

template <class P, class... T>
void CCClusterer<P, T...>::loadSettings(SettingsManager& settings) {
    Settings& s = settings_;
    const std::string mode = settings.get<std::string>("mode", s.mode == OCCUPIED ? "occupied" : "maxHeight");
    s.mode = mode == "occupied" ? OCCUPIED : MAX_HEIGHT;
    s.cellSize = settings.get<float>("cellSize", s.cellSize);
    s.diagonalsAreNeighbors = settings.get<bool>("diagonalsAreNeighbors", s.diagonalsAreNeighbors);
    if (settings.exists("MaxHeight")) {
        const utils::SettingsPathManager section(settings, "MaxHeight");
        s.heightDiff = settings.get<float>("heightDiff", s.heightDiff);
    }
}

template <class P, class... T>
void CCClusterer<P, T...>::cluster(InputCloud cloud) {
    const ytl::Slice<P>& points = cloud.template getSlice<P>();
    const std::size_t count = points.size();
    std::vector<varnello::modules::Position3> positions;
    std::vector<std::size_t> owners;
    positions.reserve(count);
    owners.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const P& p = points[i];
        if (varnello::modules::isFinitePoint(p)) {
            positions.push_back({p.x, p.y, p.z});
            owners.push_back(i);
        }
    }

    varnello::modules::LabelColumn labels(cloud.size());
    if (positions.empty()) {
        if (emptyClouds_++ % 100 == 0) {
            getLogger().debugStream()
                << "Point cloud slotted into CCCluster did not have enough valid points to create a grid";
        }
    } else {
        varnello::modules::assignClusterIds(CellComponents(settings_).label(positions), owners, labels);
    }
    this->produce(varnello::modules::attachLabels(labels, std::move(cloud)));
}

#define VARNELLO_CC_CLUSTERER(F)                                                                                       \
    template class CCClusterer<ytl::Cart<float, F>, ytl::Cart<float, F>, ytl::Cart<float, ytl::Default>,               \
                               varnello::modules::PolarPoint, ytl::Intensity<float>>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_CC_CLUSTERER)
#undef VARNELLO_CC_CLUSTERER

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
