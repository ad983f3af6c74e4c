#pragma once

#include <cstddef>
#include <utility>

#include <logging_manager/LoggedComponent.h>
#include <ytl/Cloud.h>
#include <ytl/PointTypes.h>
#include <ytl/Producer.h>
#include <ytl/SoA.h>

namespace varnello {
namespace modules {

// Selects the points of an organised cloud by their classification without changing its shape:
// a point that is not selected is invalidated in place (classification invalid, every element
// NaN), so every point keeps its row and column.
//
// A point matches when its classification overlaps filteredClassification (useOverlap) or equals
// it. keepFiltered: matching points survive and the others are invalidated; otherwise the
// matching points are invalidated. A surviving point is never changed.
//
// The output never shares a written column with anybody else's copy of the input: a column the
// filter does not hold alone is copied before it is written (copy on write), so other holders of
// the input see no change. A cloud moved in and held by nobody else is rewritten in place; a cloud
// with no point to invalidate passes on unchanged, its columns not copied.
//
// Threading: slot runs on the caller's thread and emits without holding any lock, so a subscriber may
// connect to the filter or feed it again. The
// setters are plain stores: call them before clouds flow. Failures: a cloud whose columns differ
// in length or do not match its dimensions throws (ytl::MismatchedSlices, ytl::InvalidOrganized)
// before anything is produced; exceptions of subscribers leave slot.
template <class Meta, class Classification, class... Elements>
class PointClassificationFilter : public ytl::Producer<ytl::Cloud<Meta, ytl::SoA, Classification, Elements...>>,
                                  public LoggedComponent {
public:
    using CloudType = ytl::Cloud<Meta, ytl::SoA, Classification, Elements...>;

    PointClassificationFilter() = default;
    ~PointClassificationFilter() override = default;

    void setFilteredClassification(Classification classification) { filteredClassification = classification; }
    void useOverlap(bool flag) { useOverlapFlag = flag; }
    void keepFiltered(bool flag) { keepFilteredFlag = flag; }

    void slot(CloudType cloud) {
        cloud.check();
        const std::size_t n = cloud.size();
        // The columns are opened for writing (copied when shared) only from the first point that
        // changes: a cloud with none passes on as it came.
        const std::size_t first = firstInvalidated(cloud.template getSlice<Classification>());
        if (first < n) {
            ytl::MutableSlice<Classification>& classes = cloud.template getMutableSlice<Classification>();
            invalidate(first, n, classes, cloud.template getMutableSlice<Elements>()...);
        }
        this->produce(std::move(cloud));
    }

    using ytl::Producer<CloudType>::connectionCount;

private:
    bool invalidates(const Classification& c) const {
        const bool matches = useOverlapFlag ? c.overlaps(filteredClassification) : c == filteredClassification;
        return matches != keepFilteredFlag;
    }

    std::size_t firstInvalidated(const ytl::Slice<Classification>& classes) const {
        const std::size_t n = classes.size();
        std::size_t i = 0;
        while (i < n && !invalidates(classes[i])) {
            ++i;
        }
        return i;
    }

    template <class... Columns>
    void invalidate(std::size_t first, std::size_t n, ytl::MutableSlice<Classification>& classes,
                    Columns&... columns) const {
        const Classification invalid = Classification::createInvalid();
        for (std::size_t i = first; i < n; ++i) {
            if (invalidates(classes[i])) {
                classes[i] = invalid;
                ((columns[i] = ytl::InvalidValue<typename Columns::value_type>::get()), ...);
            }
        }
    }

    Classification filteredClassification = Classification::invalid();
    bool useOverlapFlag = false;
    bool keepFilteredFlag = false;
};

}  // namespace modules
}  // namespace varnello
