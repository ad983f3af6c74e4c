/*
 * Converts the links between frames to and from the settings, as numbered Transform children under
 * Transforms. Reading and writing use the same keys and step into a child before touching its
 * values, so the two functions must change together.
 */
#include <core/TransformSettings.h>

#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <settings_manager/Utf8.h>

#include <boost/property_tree/ptree.hpp>

namespace varnello {

std::vector<TransformLinkSettings> readTransformLinks(const SettingsManager& settings) {
    // Works on its own copy, so that moving through its paths leaves the caller's settings where
    // they are.
    SettingsManager store(settings);
    const utils::SettingsPathManager transforms(store, "Transforms");
    const int count = store.getChildCount("Transform");
    std::vector<TransformLinkSettings> links;
    // A negative count would turn into a huge size in the cast, so it is taken as 0.
    links.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        const utils::SettingsPathManager transform(store, "Transform", i);
        TransformLinkSettings link;
        link.pose = getPose(store);
        link.from = fromUtf8(store.get<std::string>("fromFrameName"));
        link.to = fromUtf8(store.get<std::string>("toFrameName"));
        links.push_back(std::move(link));
    }
    return links;
}

void writeTransformLinks(SettingsManager& settings, const std::vector<TransformLinkSettings>& links, bool clear) {
    if (clear) {
        settings.deletePath("Transforms");
    }
    const utils::SettingsPathManager transforms(settings, "Transforms");
    const int written = static_cast<int>(links.size());
    for (int i = 0; i < written; ++i) {
        const TransformLinkSettings& link = links[static_cast<std::size_t>(i)];
        const utils::SettingsPathManager transform(settings, "Transform", i);
        settings.set<std::string>("fromFrameName", toUtf8(link.from));
        settings.set<std::string>("toFrameName", toUtf8(link.to));
        setPose(settings, link.pose);
    }
    // Drops children left from a longer earlier list. With 5 stored and 3 written, the first 3 are
    // held in kept, the Transform children are deleted and the 3 are added back.
    if (settings.getChildCount("Transform") > written) {
        std::vector<boost::property_tree::ptree> kept(links.size());
        for (int i = 0; i < written; ++i) {
            const utils::SettingsPathManager copy(settings, "Transform", i, &kept[static_cast<std::size_t>(i)]);
        }
        settings.deleteChild("Transform");
        for (const auto& link : kept) {
            settings.add_child("Transform", link);
        }
    }
}

}  // namespace varnello
