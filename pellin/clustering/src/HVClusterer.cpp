#include <clustering/HVClusterer.h>

#include <cmath>
#include <limits>
#include <string>

#include <settings_manager/SettingsManager.h>

namespace varnello {
namespace pellin {
namespace modules {

template <class... T>
HVClusterer<T...>::HVClusterer() = default;

template <class... T>
HVClusterer<T...>::~HVClusterer() = default;

template <class... T>
void HVClusterer<T...>::loadSettings(SettingsManager& settings) {
    const char* current = mode_ == RADIUS ? "radius" : mode_ == ANGLE ? "angle" : "both";
    const std::string mode = settings.get<std::string>("mode", current);
    mode_ = mode == "radius" ? RADIUS : mode == "angle" ? ANGLE : RADIUS | ANGLE;
    // Read as a decimal number: 0 to 255, anything else keeps the present value.
    const int saturated = settings.get<int>("saturatedIntensity", saturatedIntensity_);
    if (saturated >= 0 && saturated <= 255) {
        saturatedIntensity_ = static_cast<std::uint8_t>(saturated);
    }
    if (settings.exists("Radius")) {
        settings.pathPush("Radius");
        radiusScaleHorizontal_ = settings.get<float>("boundaryRadiusScaleHorizontal", radiusScaleHorizontal_);
        radiusScaleVertical_ = settings.get<float>("boundaryRadiusScaleVertical", radiusScaleVertical_);
        radiusOffsetHorizontal_ = settings.get<float>("boundaryRadiusOffsetHorizontal", radiusOffsetHorizontal_);
        radiusOffsetVertical_ = settings.get<float>("boundaryRadiusOffsetVertical", radiusOffsetVertical_);
        settings.pathPop();
    }
    if (settings.exists("Angle")) {
        settings.pathPush("Angle");
        beta_ = settings.get<float>("beta", beta_);
        settings.pathPop();
    }
}

template <class... T>
bool HVClusterer<T...>::isValid(const Sample& s) const {
    return std::isfinite(s.range);
}

template <class... T>
bool HVClusterer<T...>::isSaturated(const Sample& s) const {
    return std::isnan(s.range) && s.intensity == static_cast<float>(saturatedIntensity_);
}

template <class... T>
bool HVClusterer<T...>::isBoundary(float r1, float a1, float intensity, float r2, float a2, float scale,
                                   float offset) const {
    if (!std::isfinite(r1)) {
        return !(std::isnan(r1) && intensity == static_cast<float>(saturatedIntensity_));
    }
    bool result = true;
    if (mode_ & RADIUS) {
        result = std::fabs(r1 - r2) > r1 * scale + offset;
    }
    if (!(mode_ & ANGLE) || !result) {
        return result;
    }
    const float alpha = std::fabs(a1 - a2);
    const float d1 = std::max(r1, r2);
    const float d2 = std::min(r1, r2);
    const float gamma = std::atan(std::sin(alpha) * d2 / (d1 - std::cos(alpha) * d2));
    return beta_ > gamma;
}

template <class... T>
std::vector<std::uint32_t> HVClusterer<T...>::labelRows(const Image& image) const {
    std::vector<std::uint32_t> labels(image.samples.size(), 0);
    const std::size_t columns = image.columns;
    if (columns < 2) {
        return labels;
    }
    for (std::size_t row = 0; row < image.rows; ++row) {
        const Sample* ring = &image.samples[row * columns];
        std::uint32_t* out = &labels[row * columns];
        // The reference of the first points: the last valid point before column 1, cyclically.
        std::size_t reference = columns;
        for (std::size_t k = 0; k < columns; ++k) {
            const std::size_t c = (columns + 1 - 1 - k) % columns;  // 0, columns - 1, ..., 1
            if (isValid(ring[c])) {
                reference = c;
                break;
            }
        }
        if (reference == columns) {
            continue;  // no valid point on this ring
        }
        std::uint32_t label = ytl::ClusterID::next().value;
        std::size_t firstBreak = columns;
        for (std::size_t step = 0; step < columns; ++step) {
            const std::size_t c = (1 + step) % columns;
            const Sample& p = ring[c];
            const Sample& r = ring[reference];
            if (isBoundary(p.range, p.horizontal, p.intensity, r.range, r.horizontal, radiusScaleHorizontal_,
                           radiusOffsetHorizontal_)) {
                label = ytl::ClusterID::next().value;
                if (firstBreak == columns) {
                    firstBreak = c;
                }
            }
            if (isValid(p)) {
                out[c] = label;
                reference = c;
            }
        }
        // The run across the seam continues up to the first break.
        if (firstBreak != columns) {
            for (std::size_t c = 1; c != firstBreak; c = (c + 1) % columns) {
                if (isValid(ring[c])) {
                    out[c] = label;
                }
            }
        }
    }
    return labels;
}

template <class... T>
std::vector<std::uint32_t> HVClusterer<T...>::labelColumns(const Image& image) const {
    std::vector<std::uint32_t> labels(image.samples.size(), 0);
    if (image.rows < 2) {
        return labels;
    }
    const std::size_t columns = image.columns;
    std::uint32_t label = ytl::ClusterID::next().value;
    for (std::size_t column = 0; column < columns; ++column) {
        const Sample* reference = nullptr;
        for (std::size_t row = 0; row < image.rows; ++row) {
            const std::size_t index = row * columns + column;
            const Sample& p = image.samples[index];
            if (reference != nullptr && isBoundary(p.range, p.vertical, p.intensity, reference->range,
                                                   reference->vertical, radiusScaleVertical_, radiusOffsetVertical_)) {
                label = ytl::ClusterID::next().value;
            }
            if (isValid(p)) {
                labels[index] = label;
                reference = &p;
            }
        }
    }
    return labels;
}

template <class... T>
void HVClusterer<T...>::neighbours(std::size_t p, const Image& image, const std::vector<std::uint32_t>& rowLabels,
                                   const std::vector<std::uint32_t>& columnLabels,
                                   std::vector<std::size_t>& out) const {
    out.clear();
    const std::size_t columns = image.columns;
    const std::size_t rows = image.rows;
    const std::size_t row = p / columns;
    const std::size_t column = p % columns;
    for (const std::size_t step : {std::size_t(1), columns - 1}) {  // right, then left (wrapping)
        std::size_t c = (column + step) % columns;
        while (c != column && isSaturated(image.samples[row * columns + c])) {
            c = (c + step) % columns;
        }
        const std::size_t q = row * columns + c;
        if (c != column && rowLabels[q] == rowLabels[p]) {
            out.push_back(q);
        }
    }
    for (const int direction : {1, -1}) {  // below, then above (no wrapping)
        std::ptrdiff_t r = static_cast<std::ptrdiff_t>(row) + direction;
        while (r >= 0 && r < static_cast<std::ptrdiff_t>(rows) &&
               isSaturated(image.samples[static_cast<std::size_t>(r) * columns + column])) {
            r += direction;
        }
        if (r >= 0 && r < static_cast<std::ptrdiff_t>(rows)) {
            const std::size_t q = static_cast<std::size_t>(r) * columns + column;
            if (columnLabels[q] == columnLabels[p]) {
                out.push_back(q);
            }
        }
    }
}

template <class... T>
void HVClusterer<T...>::mergeLabels(const Image& image, const std::vector<std::uint32_t>& rowLabels,
                                    const std::vector<std::uint32_t>& columnLabels,
                                    varnello::modules::LabelColumn& labels) const {
    // Components are numbered locally first; their identifiers are then reserved in one block
    // of the shared counter, so that no later draw hands any of them out again.
    const std::size_t count = image.samples.size();
    std::vector<std::uint32_t> component(count, 0);
    std::uint32_t components = 0;
    std::vector<std::size_t> pending;
    std::vector<std::size_t> around;
    for (std::size_t s = 0; s < count; ++s) {
        if (component[s] != 0 || rowLabels[s] == 0) {
            continue;
        }
        component[s] = ++components;
        pending.assign(1, s);
        while (!pending.empty()) {
            const std::size_t p = pending.back();
            pending.pop_back();
            neighbours(p, image, rowLabels, columnLabels, around);
            for (std::size_t q : around) {
                if (component[q] == 0) {
                    component[q] = components;
                    pending.push_back(q);
                }
            }
        }
    }
    const ytl::ClusterID base = varnello::modules::reserveClusterIds(components);
    for (std::size_t s = 0; s < count; ++s) {
        if (component[s] != 0) {
            labels[s] = varnello::modules::clusterIdAfter(base, component[s] - 1);
        }
    }
}

template <class... T>
void HVClusterer<T...>::cluster(InputCloud cloud) {
    const auto& dim = static_cast<const ytl::Dim<2, 0>&>(cloud);
    Image image;
    image.columns = static_cast<std::size_t>(dim.size(0));
    image.rows = static_cast<std::size_t>(dim.size(1));
    const std::size_t count = cloud.size();
    if (image.rows * image.columns != count) {
        throw ytl::InvalidOrganized();
    }
    const auto& polar = cloud.template getSlice<varnello::modules::PolarPoint>();
    const auto& intensity = cloud.template getSlice<ytl::Intensity<float>>();
    image.samples.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        image.samples.push_back(
            Sample{polar[i].range, polar[i].horizontalAngle, polar[i].verticalAngle, intensity[i].intensity});
    }
    varnello::modules::LabelColumn labels(count);
    if (count > 0) {
        const std::vector<std::uint32_t> rowLabels = labelRows(image);
        const std::vector<std::uint32_t> columnLabels = labelColumns(image);
        mergeLabels(image, rowLabels, columnLabels, labels);
    }
    this->produce(varnello::modules::attachLabels(labels, std::move(cloud)));
}

template class HVClusterer<ytl::Cart<float, frames::World>, ytl::Cart<float, ytl::Default>,
                           varnello::modules::PolarPoint, ytl::Intensity<float>>;
template class HVClusterer<ytl::Cart<float, frames::Vehicle>, ytl::Cart<float, ytl::Default>,
                           varnello::modules::PolarPoint, ytl::Intensity<float>>;

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
