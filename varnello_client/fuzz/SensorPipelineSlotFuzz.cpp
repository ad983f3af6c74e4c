// Any bytes as a raw packet of a sensor pipeline with the driver flag (and a converter that
// refuses nothing): decoded into a cloud whose columns hold rows x columns points, or dropped.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <fuzz/FuzzSupport.h>
#include <varnello_client/SensorPipeline.h>

using namespace varnello::modules;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    SensorPipeline pipeline("fuzz", size > 0 && (data[0] & 1) != 0);
    pipeline.k7().setCloudSizeLimits(0, 1 << 20);
    pipeline.k7().ringIntensityFilter().setRingFilterMinimumIntensityThreshold(1, 3);
    pipeline.k7().encoderAngleCalibration().setParams(0.001, 0.2);
    auto checkCloud = [](const auto& cloud) {
        fuzz::check(cloud.size() == static_cast<const varnello::ytl::Dim<2, 0>&>(cloud).size(),
                    "a cloud holds its rows times columns points");
    };
    const varnello::ytl::Connection a = pipeline.k7().connectXYZK7I([&](XYZK7ICloud c) { checkCloud(c); });
    const varnello::ytl::Connection b = pipeline.j9().connectXYZJ9I([&](XYZJ9ICloud c) { checkCloud(c); });
    const varnello::ytl::Connection c = pipeline.connectXYZI([&](XYZICloud x) { checkCloud(x); });
    pipeline.slot(std::make_shared<const std::vector<std::uint8_t>>(data, data + size));
    return 0;
}
