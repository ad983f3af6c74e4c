#include <core/LaunchPipeline.h>

#include <settings_manager/SettingsManager.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using varnello::SettingsManager;
using varnello::modules::LaunchPipeline;
namespace ytl = varnello::ytl;

namespace {

// A pipeline of two stages: "source" feeds "sink" over a data signal.
class TwoStagePipeline : public LaunchPipeline {
public:
    explicit TwoStagePipeline(std::vector<std::string>& events, bool stopInDestructor = true)
        : events_(events), stopInDestructor_(stopInDestructor) {
        data_connections_.push_back(
            data_.connect([this](int value) { events_.push_back("data " + std::to_string(value)); }));
        control_connections_.push_back(connectStart([this] { events_.push_back("start"); }));
        control_connections_.push_back(connectStop([this] {
            data_(1);  // a stage flushing on stop must no longer reach the next stage
            events_.push_back("stop");
        }));
    }
    ~TwoStagePipeline() override {
        if (stopInDestructor_) {
            stop();
        }
    }

    void send(int value) { data_(value); }

private:
    std::vector<std::string>& events_;
    bool stopInDestructor_;
    ytl::Signal<int> data_;
};

}  // namespace

TEST(LaunchPipeline, StopCutsDataBeforeStoppingAndControlAfter) {
    std::vector<std::string> events;
    TwoStagePipeline pipeline(events);
    int unrecordedStops = 0;
    pipeline.connectStop([&unrecordedStops] { ++unrecordedStops; });

    pipeline.start();
    pipeline.send(7);
    pipeline.stop();
    EXPECT_EQ(events, (std::vector<std::string>{"start", "data 7", "stop"}));
    EXPECT_EQ(unrecordedStops, 1);

    events.clear();
    pipeline.start();
    pipeline.send(8);
    pipeline.stop();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(unrecordedStops, 2);  // only slots never recorded hear a second stop
}

TEST(LaunchPipeline, DerivedPipelineStopsInItsOwnDestructor) {
    std::vector<std::string> events;
    {
        TwoStagePipeline pipeline(events);
        pipeline.start();
    }
    EXPECT_EQ(events, (std::vector<std::string>{"start", "stop"}));
}

TEST(LaunchPipeline, BaseDestructorOnlyDisconnects) {
    std::vector<std::string> events;
    ytl::Signal<> external;
    {
        auto pipeline = std::make_unique<TwoStagePipeline>(events, false);
        // A throwing stop slot would end the program if the destructor emitted stop.
        pipeline->connectStop([] { throw std::runtime_error("stage already gone"); });
    }
    EXPECT_TRUE(events.empty());

    // Connections recorded by a pipeline are cut when it goes, also those into signals it does not own.
    bool called = false;
    {
        struct Recorder : LaunchPipeline {
            explicit Recorder(ytl::Signal<>& signal, bool& flag) {
                data_connections_.push_back(signal.connect([&flag] { flag = true; }));
            }
        } recorder(external, called);
    }
    external();
    EXPECT_FALSE(called);
}

TEST(LaunchPipeline, SettingsAreHandedOnUnchecked) {
    LaunchPipeline pipeline("Pipeline.Test");
    std::vector<std::shared_ptr<SettingsManager>> received;
    pipeline.connectSettings([&received](const std::shared_ptr<SettingsManager>& s) { received.push_back(s); });
    auto store = std::make_shared<SettingsManager>();
    pipeline.settings(store);
    pipeline.settings(nullptr);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], store);
    EXPECT_EQ(received[1], nullptr);
    EXPECT_EQ(pipeline.getLogger().getName(), "Pipeline.Test");
}
