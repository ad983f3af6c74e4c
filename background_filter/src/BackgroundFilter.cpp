/*
 * Passes clouds from the input through a derived filter's slot() to the three output signals. A
 * Cartesian cloud is first converted to polar; a classified cloud goes to its subscribers and,
 * through the point classification filter, becomes the filtered cloud. makeConnections joins these
 * stages, so until it has run slotCart reaches no slot().
 */
#include <background_filter/BackgroundFilter.h>

#include <utility>

namespace varnello {

BackgroundFilter::BackgroundFilter() {
    pointClassificationFilter.useOverlap(true);
    pointClassificationFilter.keepFiltered(true);
    pointClassificationFilter.setFilteredClassification(pellin::PointClassification::foreground());
}

BackgroundFilter::~BackgroundFilter() = default;

ytl::Connection BackgroundFilter::connectBackground(const std::function<void(BackgroundCloud)>& callback) {
    return backgroundSignal.connect(callback);
}

ytl::Connection BackgroundFilter::connectClassified(const std::function<void(ClassifiedCloud)>& callback) {
    return classifiedSignal.connect(callback);
}

ytl::Connection BackgroundFilter::connectFiltered(const std::function<void(PolarCloud)>& callback) {
    return filteredSignal.connect(callback);
}

void BackgroundFilter::slotCart(CartCloud cloud) { cartToPolarConverter.slot(std::move(cloud)); }

void BackgroundFilter::disconnectAll() {
    backgroundSignal.disconnectAll();
    filteredSignal.disconnectAll();
    classifiedSignal.disconnectAll();
}

// The handlers capture this, so the internal connections must not outlive the filter.
void BackgroundFilter::makeConnections() {
    internalConnections += cartToPolarConverter.connect([this](PolarCloud cloud) { slot(std::move(cloud)); });
    // Deriving the filtered cloud copies and rewrites four columns of every frame: only for a subscriber.
    internalConnections += classifiedSignal.connect([this](ClassifiedCloud cloud) {
        // Counted anew for each cloud, so a subscriber that joins later is served from the next
        // classified cloud on.
        if (filteredSignal.connectionCount() > 0) {
            pointClassificationFilter.slot(std::move(cloud));
        }
    });
    internalConnections += pointClassificationFilter.connect(
        [this](ClassifiedCloud cloud) { filteredSignal(PolarCloud(std::move(cloud))); });
}

}  // namespace varnello
