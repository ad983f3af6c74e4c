// World clouds from the bytes through the world transform, the weather alert and the zone
// processor: any coordinates (NaN, infinities, huge values), a few zones and any weather
// settings. Layout: 64 bytes of set-up (transform, weather settings, zones), then 12-byte points
// (x, y, z floats), cut into up to three clouds of two sensors. With the top bit of the zone flags
// the points are J9 polar triples (range, azimuth, elevation) instead, made Cartesian by the J9
// converter first, as the static cloud pipeline does with a J9 sensor's clouds.
#include <pellin/front_end/CartTransformer.h>
#include <pellin/front_end/CloudZoneProcessor.h>
#include <pellin/front_end/WeatherAlert.h>
#include <varnello_client/PolarJ9ToCartConverter.h>
#include <zone_detector/Polygon.h>
#include <zone_detector/Zone3d.h>

#include <fuzz/FuzzSupport.h>

#include <boost/uuid/uuid.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <vector>

namespace {

using namespace varnello;
using namespace varnello::pellin::modules;
using World = frames::World;
using pellin::PointClassification;
using Target = ytl::Cart<float, World>;

// A read cursor over the input, which it does not own. Reading past the end yields zero bytes
// instead of failing, so even an empty input gives a complete set-up.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    float real() {
        // The elements of a braced list are evaluated left to right, so the four bytes keep their
        // input order. Copying the bits lets every float pattern through, NaN included.
        std::uint8_t raw[4] = {byte(), byte(), byte(), byte()};
        float value;
        std::memcpy(&value, raw, sizeof value);
        return value;
    }
    // A finite coordinate for zone outlines (the API validates zones; clouds carry anything).
    double finite() {
        const float value = real();
        return std::isfinite(value) ? value : 0.0;
    }
    // Cannot wrap below zero, because byte() stops advancing at the end.
    std::size_t left() const { return size_ - at_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Takes 25 bytes: six floats for a triangle, then one byte of flags. A coordinate replaced by 0
// still uses up its four bytes, so what follows does not shift.
std::shared_ptr<filter::detection::Zone3dPellin> zoneFrom(Bytes& in, int index) {
    using filter::detection::Point;
    std::vector<Point> corners;
    for (int i = 0; i < 3; ++i) {
        corners.emplace_back(in.finite(), in.finite());
    }
    boost::uuids::uuid id{};
    // The zone maps are keyed by id, so the index gives the zones of one input different keys.
    id.data[0] = static_cast<std::uint8_t>(index);
    auto zone = std::make_shared<filter::detection::Zone3dPellin>(
        std::make_shared<filter::detection::Polygon>("fuzz", corners), -5.0, 5.0, id);
    const std::uint8_t flags = in.byte();
    zone->setEnabled((flags & 1) != 0);
    // Clouds come from A, B, A in turn, so an exclusion zone limited to A meets both a sensor it
    // applies to and one it does not.
    if ((flags & 2) != 0) {
        zone->setSpecificSensors({"A"});
    }
    return zone;
}

CloudMeta metaOf(std::size_t count, const char* sensor, std::uint64_t sequence) {
    return CloudMeta(ytl::Dim<2, 0>(count, 1), ytl::SensorID(sensor), ytl::Sequence(sequence),
                     ytl::TimeStamp(sequence));
}

// The sensor-frame points of the bytes: Cartesian as they stand, or J9 polar through the converter.
std::vector<SensorCart> sensorPoints(Bytes& in, std::size_t count, bool j9, const CloudMeta& meta) {
    std::vector<SensorCart> points;
    if (!j9) {
        for (std::size_t i = 0; i < count; ++i) {
            points.emplace_back(in.real(), in.real(), in.real());
        }
        return points;
    }
    using Converter = varnello::modules::PolarJ9ToCartConverter;
    ytl::SoA<J9Polar, PointIntensity> polar;
    for (std::size_t i = 0; i < count; ++i) {
        polar.push_back(J9Polar(in.real(), in.real(), in.real()), PointIntensity(1.0f));
    }
    Converter converter;
    std::size_t clouds = 0;
    // The callback fills locals by reference, and the check straight after slot relies on the
    // converter emitting before slot returns.
    converter.connect([&](Converter::CartCloud cloud) {
        ++clouds;
        const auto& cart = cloud.getSlice<SensorCart>();
        for (std::size_t i = 0; i < cloud.size(); ++i) {
            points.push_back(cart[i]);
        }
    });
    converter.slot(Converter::PolarCloud(meta, polar));
    fuzz::check(clouds == 1 && points.size() == count, "the J9 converter gives one cloud of every point");
    return points;
}

ClassifiedCloud cloudFrom(Bytes& in, std::size_t count, const char* sensor, std::uint64_t sequence, bool j9) {
    const CloudMeta meta = metaOf(count, sensor, sequence);
    ytl::SoA<PointClassification, SensorCart, K7Polar, PointIntensity> layout;
    for (const SensorCart& p : sensorPoints(in, count, j9, meta)) {
        // Every point enters as foreground, which the last check of the run depends on. The polar
        // column is derived from the Cartesian point for J9 input too, since the classified layout
        // holds K7 polars.
        layout.push_back(PointClassification::foreground(), p, ytl::toPolar<K7Polar>(p), PointIntensity(1.0f));
    }
    return ClassifiedCloud(meta, layout);
}

// Built anew for each input and kept across its three clouds, so state carries from cloud to cloud
// but not between inputs.
struct Chain {
    CartTransformer<World> transformer;
    WeatherAlert<World> alert;
    filter::detection::CloudZoneProcessor<World> zones;
    bool j9 = false;
};

// Reads 60 bytes, then 25 per zone, so the points begin at byte 60 without zones and at byte 135
// with three.
void configure(Chain& chain, Bytes& in) {
    Eigen::Matrix4f matrix = Eigen::Matrix4f::Identity();
    // The fourth row stays 0, 0, 0, 1; the input sets just the upper three.
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 4; ++column) {
            matrix(row, column) = in.real();
        }
    }
    chain.transformer.setTransform(matrix);
    WeatherAlertSettings weather;
    weather.enabled = true;
    weather.searchRadius = in.real();
    weather.neighboringRadius = in.real();
    // The remainder keeps the sign of the byte: 0x85 is -123 and gives -3. The window thus lies in
    // -3 to 3 and the update interval in -2 to 2, while the threshold keeps the full signed range.
    weather.movingAverageWindowSize = static_cast<std::int8_t>(in.byte()) % 4;
    weather.noiseThreshold = static_cast<std::int8_t>(in.byte());
    weather.updateInterval = static_cast<std::int8_t>(in.byte()) % 3;
    chain.alert.setSettings(weather);
    const std::uint8_t zoneFlags = in.byte();
    chain.zones.setInclusionZonesEnabled((zoneFlags & 1) != 0);
    chain.zones.setExclusionZonesEnabled((zoneFlags & 2) != 0);
    chain.j9 = (zoneFlags & 0x80) != 0;
    // Bits 2 and 3 give zero to three zones, and bits 4 to 6 pick the list of each, clear of the
    // J9 bit. For example, 0x5D enables inclusion zones alone and makes three zones: 0 and 2
    // inclusion, 1 exclusion.
    const int zoneCount = (zoneFlags >> 2) % 4;
    for (int i = 0; i < zoneCount; ++i) {
        auto zone = zoneFrom(in, i);
        if ((zoneFlags >> (4 + i)) & 1) {
            chain.zones.addInclusionZone(zone);
        } else {
            chain.zones.addExclusionZone(zone);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    Bytes in(data, size);
    Chain chain;
    configure(chain, in);
    const std::size_t points = std::min<std::size_t>(in.left() / 12, 4096);
    // The added one keeps the division's remainder from being lost: 10 points give clouds of 4, 4
    // and 2. Few points leave later clouds empty, and those run through the chain as well.
    const std::size_t perCloud = points / 3 + 1;
    for (std::uint64_t c = 0; c < 3; ++c) {
        // Counted again for each cloud, because earlier ones have used up bytes; otherwise the
        // reader's zero padding would pass for points.
        const std::size_t count = std::min(perCloud, in.left() / 12);
        WorldCloud<World> cloud =
            chain.transformer.transformCloud(cloudFrom(in, count, c == 1 ? "B" : "A", c, chain.j9));
        fuzz::check(cloud.size() == count, "the transform keeps every point");
        chain.alert.update(cloud);
        chain.zones.mark(cloud);
        const auto& classes = cloud.getSlice<PointClassification>();
        const auto& world = cloud.getSlice<Target>();
        for (std::size_t i = 0; i < count; ++i) {
            const bool excluded = classes[i].overlaps(PointClassification::excluded());
            // Holds for points outside all inclusion zones too: a NaN position must stay unmarked,
            // not count as outside.
            fuzz::check(!excluded || !world[i].isInvalid(), "a point without coordinates is never marked");
            fuzz::check(classes[i].overlaps(PointClassification::foreground()), "marks are added, not replaced");
        }
    }
    return 0;
}
