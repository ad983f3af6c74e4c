#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <background_filter/BackgroundFilter.h>

#include "TestClouds.h"

namespace varnello {
namespace testing {
namespace {

// Labels every point of a cloud with one fixed classification and emits it.
class LabellingFilter : public BackgroundFilter {
public:
    explicit LabellingFilter(PC label) : label_(label) { makeConnections(); }

    void slot(PolarCloud cloud) override {
        slots.push_back(cloud);
        ytl::Slice<PC> classes;
        classes.resize(cloud.size(), label_);
        classifiedSignal(ClassifiedCloud(std::move(classes), cloud));
    }
    void loadSettings(std::shared_ptr<SettingsManager>) override {}

    // What the internal point classification filter derives, filtered subscribers or not.
    ytl::Connection connectDerived(const std::function<void(ClassifiedCloud)>& callback) {
        return pointClassificationFilter.connect(callback);
    }

    std::vector<PolarCloud> slots;

private:
    PC label_;
};

PolarCloud sixPoints() {
    return polarCloud(2, 3, [](std::size_t r, std::size_t c) { return Polar(1.0f + r * 3 + c, 0.1f, 0.2f); });
}

TEST(BackgroundFilterTest, FilteredSubscribersRunBeforeClassifiedSubscribers) {
    LabellingFilter filter(PC::foreground());
    std::vector<std::string> order;
    filter.connectClassified([&order](ClassifiedCloud) { order.push_back("classified"); });
    filter.connectFiltered([&order](PolarCloud) { order.push_back("filtered"); });
    filter.slot(sixPoints());
    EXPECT_EQ(order, (std::vector<std::string>{"filtered", "classified"}));
}

TEST(BackgroundFilterTest, FilteredCloudInvalidatesPointsWithoutForeground) {
    struct Case {
        const char* name;
        PC label;
        bool kept;
    };
    PC both = PC::foreground();
    both.add(PC::ground());
    for (const Case& c : {Case{"background", PC::background(), false}, Case{"foreground", PC::foreground(), true},
                          Case{"foreground and ground", both, true}}) {
        LabellingFilter filter(c.label);
        std::vector<PolarCloud> filtered;
        filter.connectFiltered([&filtered](PolarCloud cloud) { filtered.push_back(cloud); });
        const PolarCloud input = sixPoints();
        filter.slot(input);
        ASSERT_EQ(filtered.size(), 1u) << c.name;
        const PolarCloud& out = filtered.front();
        EXPECT_TRUE((static_cast<const ytl::Dim<2, 0>&>(out) == ytl::Dim<2, 0>(3, 2))) << c.name;
        for (std::size_t i = 0; i < 6; ++i) {
            const float range = out.getSlice<Polar>()[i].range;
            if (c.kept) {
                EXPECT_EQ(range, input.getSlice<Polar>()[i].range) << c.name;
            } else {
                EXPECT_TRUE(std::isnan(range) && std::isnan(out.getSlice<Cart>()[i].x) &&
                            std::isnan(out.getSlice<Intensity>()[i].intensity))
                    << c.name;
            }
        }
    }
}

// The filtered cloud is derived for the frames that find a filtered subscriber, one connected
// after frames went by without one included, and for no other frame.
TEST(BackgroundFilterTest, TheFilteredCloudIsDerivedOnlyWhileItHasASubscriber) {
    LabellingFilter filter(PC::background());
    int derived = 0;
    int classified = 0;
    filter.connectDerived([&derived](ClassifiedCloud) { ++derived; });
    filter.connectClassified([&classified](ClassifiedCloud) { ++classified; });
    filter.slot(sixPoints());
    EXPECT_EQ(derived, 0);
    std::vector<PolarCloud> filtered;
    ytl::Connection subscriber = filter.connectFiltered([&filtered](PolarCloud cloud) { filtered.push_back(cloud); });
    filter.slot(sixPoints());
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_TRUE(std::isnan(filtered.front().getSlice<Polar>()[0].range));
    // Once the subscriber is gone the frames stop deriving it (the first frame after the
    // disconnection may still find its entry, which the signal drops on that frame's walk).
    subscriber.disconnect();
    filter.slot(sixPoints());
    const int afterDisconnection = derived;
    filter.slot(sixPoints());
    filter.slot(sixPoints());
    EXPECT_EQ(derived, afterDisconnection);
    EXPECT_EQ(filtered.size(), 1u);
    EXPECT_EQ(classified, 5);
}

TEST(BackgroundFilterTest, DisconnectAllRemovesTheInternalLinkToo) {
    LabellingFilter filter(PC::foreground());
    int classified = 0;
    filter.connectClassified([&classified](ClassifiedCloud) { ++classified; });
    filter.disconnectAll();
    int filtered = 0;
    filter.connectFiltered([&filtered](PolarCloud) { ++filtered; });
    filter.connectClassified([&classified](ClassifiedCloud) { ++classified; });
    filter.slot(sixPoints());
    EXPECT_EQ(filtered, 0);
    EXPECT_EQ(classified, 1);  // only the subscriber connected after disconnectAll
}

TEST(BackgroundFilterTest, SlotCartCallsSlotOnceWithThePolarForm) {
    LabellingFilter filter(PC::foreground());
    ytl::SoA<Cart, Intensity> layout;
    for (int i = 0; i < 6; ++i) {
        layout.push_back(Cart(0, static_cast<float>(i + 1), 0), Intensity(static_cast<float>(i)));
    }
    const BackgroundFilter::CartCloud cart(meta(3, 2, 4242, 11), layout);
    filter.slotCart(cart);
    ASSERT_EQ(filter.slots.size(), 1u);
    const PolarCloud& polar = filter.slots.front();
    EXPECT_TRUE((static_cast<const ytl::Dim<2, 0>&>(polar) == ytl::Dim<2, 0>(3, 2)));
    EXPECT_EQ(static_cast<const ytl::SensorID&>(polar), "lidar-1");
    EXPECT_EQ(static_cast<const ytl::Sequence&>(polar).value, 11u);
    EXPECT_EQ(static_cast<const ytl::TimeStamp&>(polar).value, 4242u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(polar.getSlice<Cart>()[i].y, static_cast<float>(i + 1));
        EXPECT_EQ(polar.getSlice<Intensity>()[i].intensity, static_cast<float>(i));
        EXPECT_EQ(polar.getSlice<Polar>()[i].range, static_cast<float>(i + 1));
        EXPECT_FLOAT_EQ(polar.getSlice<Polar>()[i].horizontalAngle, FloatPi / 2);
    }
}

// No lock is held while subscribers run: a filtered subscriber may subscribe to the classified output
// and drop its own connection, and a classified subscriber may count on the next cloud.
TEST(BackgroundFilterTest, SubscribersMayConnectAndDisconnectFromInsideTheirSlots) {
    LabellingFilter filter(PC::foreground());
    int classifiedLater = 0;
    int filteredCalls = 0;
    ytl::ScopedConnection late;
    ytl::ScopedConnection self;
    self = filter.connectFiltered([&](PolarCloud) {
        ++filteredCalls;
        late = filter.connectClassified([&classifiedLater](ClassifiedCloud) { ++classifiedLater; });
        self.disconnect();
    });
    filter.slot(sixPoints());
    filter.slot(sixPoints());
    EXPECT_EQ(filteredCalls, 1);
    EXPECT_EQ(classifiedLater, 1);  // connected during the first cloud, called for the second only
}

TEST(BackgroundFilterTest, ConnectionsOutliveTheFilterSafely) {
    ytl::Connection classified;
    ytl::Connection filtered;
    int calls = 0;
    {
        LabellingFilter filter(PC::foreground());
        classified = filter.connectClassified([&calls](ClassifiedCloud) { ++calls; });
        filtered = filter.connectFiltered([&calls](PolarCloud) { ++calls; });
        filter.slot(sixPoints());
    }
    classified.disconnect();
    filtered.disconnect();
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace testing
}  // namespace varnello
