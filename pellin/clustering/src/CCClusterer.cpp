/*
 * Labels a cloud by the connected grid cells its points fall in and emits it with a cluster
 * column. The valid positions of column P go to CellComponents under the current settings, and
 * assignClusterIds carries the local labels back through the owners into a column as long as the
 * cloud. A cloud without valid positions is emitted as well.
 */
#include <pellin/clustering/CCClusterer.h>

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
    // Any text other than "occupied", a misspelling included, selects MAX_HEIGHT.
    s.mode = mode == "occupied" ? OCCUPIED : MAX_HEIGHT;
    s.cellSize = settings.get<float>("cellSize", s.cellSize);
    s.diagonalsAreNeighbors = settings.get<bool>("diagonalsAreNeighbors", s.diagonalsAreNeighbors);
    // Without a MaxHeight section the height threshold keeps its present value.
    if (settings.exists("MaxHeight")) {
        const utils::SettingsPathManager section(settings, "MaxHeight");
        s.heightDiff = settings.get<float>("heightDiff", s.heightDiff);
    }
}

template <class P, class... T>
void CCClusterer<P, T...>::cluster(InputCloud cloud) {
    varnello::modules::ValidPositions valid = varnello::modules::validPositions(cloud.template getSlice<P>());
    varnello::modules::LabelColumn labels(cloud.size());
    if (valid.positions.empty()) {
        // Reports one empty cloud in every 100, so a run of them does not flood the log.
        if (emptyClouds_++ % 100 == 0) {
            getLogger().debugStream()
                << "Point cloud slotted into CCCluster did not have enough valid points to create a grid";
        }
    } else {
        // An exception from label, as for a cell size that is not positive, leaves before produce,
        // so that cloud is not emitted.
        varnello::modules::assignClusterIds(CellComponents(settings_).label(std::move(valid.positions)), valid.owners,
                                            labels);
    }
    this->produce(varnello::modules::attachLabels(labels, std::move(cloud)));
}

// The members are defined in this source file, so each frame's clusterer has to be instantiated
// here to link.
#define VARNELLO_CC_CLUSTERER(F)                                                                                       \
    template class CCClusterer<ytl::Cart<float, F>, ytl::Cart<float, F>, ytl::Cart<float, ytl::Default>,               \
                               varnello::modules::PolarPoint, ytl::Intensity<float>>;
VARNELLO_FOR_EACH_ROAD_FRAME(VARNELLO_CC_CLUSTERER)
#undef VARNELLO_CC_CLUSTERER

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
