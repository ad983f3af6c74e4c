/*
 * Clusters a range image by two labelling passes and a merge. labelRows numbers runs along each
 * ring, treated as a closed circle, and labelColumns numbers runs down each column; both ask
 * isBoundary where a run breaks. mergeLabels then flood fills from point to neighbour wherever the
 * two share a run label. One counter numbers the runs of both passes and is returned with the
 * clusters. In the labels, 0 stands for a point without a run or cluster.
 */
#include <pellin/clustering/RangeImageClustering.h>

#include <algorithm>
#include <cmath>

namespace varnello {
namespace pellin {
namespace modules {

// Temporary run labels are numbered locally (1, 2, ... over both passes) and are only ever
// compared between neighbouring points; they never leave the algorithm.

bool RangeImageClustering::isValid(const Sample& s) const { return std::isfinite(s.range); }

// A saturated return has a NaN range and exactly the configured intensity. An infinite range does
// not count as saturated.
bool RangeImageClustering::isSaturated(const Sample& s) const {
    return std::isnan(s.range) && s.intensity == static_cast<float>(settings_.saturatedIntensity);
}

// Tells whether a run breaks between the current point (r1, a1) and the reference (r2, a2), which
// the callers choose among valid points. With both modes set, the radius and the angle test must
// both ask for a break. In angle mode alone, result stays true and the angle decides.
bool RangeImageClustering::isBoundary(float r1, float a1, float intensity, float r2, float a2, float scale,
                                      float offset) const {
    if (!std::isfinite(r1)) {
        // A saturated point does not break the run, so it can bridge two valid points; another
        // point without a finite range does.
        return !(std::isnan(r1) && intensity == static_cast<float>(settings_.saturatedIntensity));
    }
    bool result = true;
    if (settings_.mode & Settings::RADIUS) {
        // The limit grows with the range of the current point. With scale 0.05 and offset 0.1, a
        // point at 10 allows 0.6: a reference at 10.5 joins, one at 10.7 breaks.
        result = std::fabs(r1 - r2) > r1 * scale + offset;
    }
    if (!(settings_.mode & Settings::ANGLE) || !result) {
        return result;
    }
    const float alpha = std::fabs(a1 - a2);
    const float d1 = std::max(r1, r2);
    const float d2 = std::min(r1, r2);
    // A small gamma means a step in depth. For alpha 0.01, ranges 20 and 10 give about 0.01, while
    // 10 and 10 give about 1.57. Equal ranges at equal angles give 0/0, and the comparison with
    // NaN is false, so they join.
    const float gamma = std::atan(std::sin(alpha) * d2 / (d1 - std::cos(alpha) * d2));
    return settings_.beta > gamma;
}

RangeImageClustering::RunLabels RangeImageClustering::labelRows(const Image& image, std::uint64_t& runLabels) const {
    RunLabels labels(image.samples.size(), 0);
    const std::size_t columns = image.columns;
    // A ring of one point has no horizontal neighbour. Its labels stay 0, so mergeLabels starts no
    // cluster from it.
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
        // Each ring with a valid point begins with a fresh number, so no run is shared between
        // rings.
        std::uint32_t label = static_cast<std::uint32_t>(++runLabels);
        std::size_t firstBreak = columns;
        for (std::size_t step = 0; step < columns; ++step) {
            // The scan starts at column 1 and ends at column 0, which makes the last valid point
            // before column 1 the first reference.
            const std::size_t c = (1 + step) % columns;
            const Sample& p = ring[c];
            const Sample& r = ring[reference];
            if (isBoundary(p.range, p.horizontal, p.intensity, r.range, r.horizontal, settings_.radiusScaleHorizontal,
                           settings_.radiusOffsetHorizontal)) {
                // Points without a finite range that are not saturated draw a number too, so the
                // counter can exceed the number of runs present in the labels.
                label = static_cast<std::uint32_t>(++runLabels);
                if (firstBreak == columns) {
                    firstBreak = c;
                }
            }
            // The reference moves to valid points only. After a saturated gap, the next point is
            // compared with the last valid one before the gap.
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

RangeImageClustering::RunLabels RangeImageClustering::labelColumns(const Image& image, std::uint64_t& runLabels) const {
    RunLabels labels(image.samples.size(), 0);
    if (image.rows < 2) {
        return labels;
    }
    const std::size_t columns = image.columns;
    // A column does not draw a number of its own at its start, so a run number can continue into
    // the next column. That is harmless because neighbours compares column labels within one
    // column.
    std::uint32_t label = static_cast<std::uint32_t>(++runLabels);
    for (std::size_t column = 0; column < columns; ++column) {
        const Sample* reference = nullptr;
        for (std::size_t row = 0; row < image.rows; ++row) {
            const std::size_t index = row * columns + column;
            const Sample& p = image.samples[index];
            // Without a reference there is nothing to break from, so invalid points at the top of
            // a column draw no number.
            if (reference != nullptr &&
                isBoundary(p.range, p.vertical, p.intensity, reference->range, reference->vertical,
                           settings_.radiusScaleVertical, settings_.radiusOffsetVertical)) {
                label = static_cast<std::uint32_t>(++runLabels);
            }
            if (isValid(p)) {
                labels[index] = label;
                reference = &p;
            }
        }
    }
    return labels;
}

void RangeImageClustering::neighbours(std::size_t p, const Image& image, const RunLabels& rowLabels,
                                      const RunLabels& columnLabels, std::vector<std::size_t>& out) const {
    out.clear();
    const std::size_t columns = image.columns;
    const std::size_t rows = image.rows;
    const std::size_t row = p / columns;
    const std::size_t column = p % columns;
    // A step of columns - 1 modulo columns is one step to the left without going below zero. With
    // two columns both steps reach the same point, which may then be listed twice; mergeLabels
    // ignores the second entry.
    for (const std::size_t step : {std::size_t(1), columns - 1}) {  // right, then left (wrapping)
        std::size_t c = (column + step) % columns;
        // Saturated points are skipped so that the valid points on either side can meet. Coming
        // back to the starting column ends the search on a ring with no other candidate.
        while (c != column && isSaturated(image.samples[row * columns + c])) {
            c = (c + step) % columns;
        }
        const std::size_t q = row * columns + c;
        // p has a run label other than 0, so an invalid point, labelled 0, cannot match.
        if (c != column && rowLabels[q] == rowLabels[p]) {
            out.push_back(q);
        }
    }
    for (const int direction : {1, -1}) {  // below, then above (no wrapping)
        // The row is signed so that a step above row 0 gives -1 and ends the search instead of
        // wrapping to a huge index.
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

varnello::modules::LocalLabels RangeImageClustering::mergeLabels(const Image& image, const RunLabels& rowLabels,
                                                                 const RunLabels& columnLabels) const {
    const std::size_t count = image.samples.size();
    varnello::modules::LocalLabels result;
    std::vector<std::uint32_t>& component = result.labels;
    component.assign(count, 0);
    std::vector<std::size_t> pending;
    std::vector<std::size_t> around;
    for (std::size_t s = 0; s < count; ++s) {
        // Starts are taken in index order, so clusters are numbered by their first point. Points
        // without a row label start none.
        if (component[s] != 0 || rowLabels[s] == 0) {
            continue;
        }
        component[s] = ++result.count;
        pending.assign(1, s);
        while (!pending.empty()) {
            const std::size_t p = pending.back();
            pending.pop_back();
            neighbours(p, image, rowLabels, columnLabels, around);
            for (std::size_t q : around) {
                if (component[q] == 0) {
                    // Points are marked when pushed, not when popped, so each enters the stack at
                    // most once. The explicit stack keeps large clusters from recursing deeply.
                    component[q] = result.count;
                    pending.push_back(q);
                }
            }
        }
    }
    return result;
}

RangeImageClustering::Result RangeImageClustering::cluster(const std::vector<Sample>& samples, std::size_t rows,
                                                           std::size_t columns) const {
    Result result;
    // Returning here also keeps the passes away from an image of zero columns. Otherwise rows *
    // columns must equal the number of samples.
    if (samples.empty()) {
        return result;
    }
    const Image image{rows, columns, samples};
    const RunLabels rowLabels = labelRows(image, result.runLabels);
    const RunLabels columnLabels = labelColumns(image, result.runLabels);
    result.clusters = mergeLabels(image, rowLabels, columnLabels);
    return result;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
