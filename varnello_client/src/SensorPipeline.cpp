/*
 * Turns client packets into point clouds and signals them to subscribers. slot() sends a packet
 * with the sensor signature to the decoder, which builds a K7 or J9 cloud by its kind; other
 * packets go to a converter published on the message board, if the pipeline was set up to use one.
 * The K7 path applies size limits, filters and encoder correction, while the J9 path takes points
 * as they come. Every route also emits a reduced cloud when a subscriber is connected for it.
 * Unusable packets are counted and dropped.
 */
#include <varnello_client/SensorPipeline.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include <message_board/MessageBoard.h>

#include <varnello_client/DeviceInfo.h>
#include <varnello_client/PacketConverter.h>
#include <varnello_client/PacketHeader.h>
#include <varnello_client/WireFormat.h>

namespace varnello {
namespace modules {

namespace {

constexpr const char* ENCODER_PARAMS_GROUP = "LidarEncoderParams";
constexpr double DEGREES_TO_RADIANS = 3.14159265358979323846 / 180.0;

// Builds the value from little-endian bytes whatever the host's byte order: 00 00 80 3F gives
// 0x3F800000, which is 1.0. The memcpy reinterprets the bits without breaking aliasing rules, and
// reading single bytes needs no alignment.
inline float floatAt(const std::uint8_t* bytes) {
    std::uint32_t bits = std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
                         (std::uint32_t{bytes[3]} << 24);
    float value = 0.0F;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The size test must come first, since PacketHeader::from() copies a full header without knowing
// the length. Only the signature is compared here; the rest is left to the decoder.
bool isSensorFrame(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= client::PacketHeader::kSize &&
           client::PacketHeader::from(bytes.data()).signature() == client::PacketHeader::kSignature;
}

}  // namespace

// ---- K7 ----

SensorPipelineK7::SensorPipelineK7(const std::string& sensorId)
    : LoggedComponent("SensorPipelineK7"), sensorId_(sensorId),
      calibration_(std::make_shared<EncoderAngleCalibration>()) {}

SensorPipelineK7::~SensorPipelineK7() = default;

ytl::Connection SensorPipelineK7::connectXYZK7I(const std::function<void(XYZK7ICloud)>& callback) {
    return signal_.connect(callback);
}

void SensorPipelineK7::setSensorId(const std::string& sensorId) { sensorId_ = sensorId; }

void SensorPipelineK7::setCloudSizeLimits(int minimum, int maximum) {
    minimumCloudSize_ = minimum;
    maximumCloudSize_ = maximum;
}

void SensorPipelineK7::setReturnSelection(int selection) { returnSelection_ = selection; }

bool SensorPipelineK7::build(const CloudFrameView& frame, XYZK7ICloud& cloud) {
    // Widened before multiplying: 65536 rows of 65536 columns would wrap to 0 in 32 bits and slip
    // under the maximum.
    const std::uint64_t n = std::uint64_t{frame.rows} * frame.columns;
    // Both limits are inclusive. Negative ones count as 0, because casting -1 to unsigned would
    // give an enormous limit; a maximum of 0 or less therefore rejects every cloud that has
    // points.
    if (n < static_cast<std::uint64_t>(std::max(minimumCloudSize_, 0)) ||
        n > static_cast<std::uint64_t>(std::max(maximumCloudSize_, 0))) {
        if (drops_.count()) {
            logger.warnStream() << "Dropped a cloud of " << n << " points from '" << sensorId_
                                << "' outside the size limits " << minimumCloudSize_ << " to " << maximumCloudSize_
                                << " (" << drops_.dropped() << " dropped so far)";
        }
        return false;
    }
    const std::size_t count = static_cast<std::size_t>(n);
    ytl::Slice<SensorCart> cartColumn;
    ytl::Slice<SensorPolarK7> polarColumn;
    ytl::Slice<SensorIntensity> intensityColumn;
    cartColumn.resize(count, SensorCart());
    polarColumn.resize(count, SensorPolarK7());
    intensityColumn.resize(count, SensorIntensity());
    {
        // These writers work on the columns, so the block ends their lifetime before the columns
        // are moved into the cloud.
        ytl::MutableSlice<SensorCart> cart(cartColumn);
        ytl::MutableSlice<SensorPolarK7> polar(polarColumn);
        ytl::MutableSlice<SensorIntensity> intensity(intensityColumn);
        // Read once per cloud, so an update from the message board in the meantime cannot leave
        // one cloud corrected with two sets of parameters.
        const EncoderAngleCalibration::Params params = calibration_->params();
        const bool correcting = params.amplitude != 0.0;
        const bool ringFiltering = ringFilter_.active();
        const std::uint8_t* in = frame.points;
        angles_.startCloud(frame.columns);
        for (std::size_t row = 0, i = 0; row < frame.rows; ++row) {
            angles_.startRow();
            // The index and the input pointer advance in the loop header, so the continue for a
            // rejected point still moves on to the next one.
            for (std::size_t column = 0; column < frame.columns; ++column, ++i, in += client::wire::kPointSize) {
                const float range = floatAt(in);
                float azimuth = floatAt(in + 4);
                const float elevation = floatAt(in + 8);
                const float strength = floatAt(in + 12);
                // A rejected point stays in its place as an invalid entry in all three columns,
                // which keeps the grid intact: with 3 columns, row 1 and column 2 is always index
                // 5. The row number serves as the ring.
                if (!distanceFilter_.passes(range) || (ringFiltering && !ringFilter_.passes(row, range, strength))) {
                    cart[i] = SensorCart::createInvalid();
                    polar[i] = SensorPolarK7::createInvalid();
                    intensity[i] = SensorIntensity::createInvalid();
                    continue;
                }
                // Corrected before the point is stored and converted, so the polar and Cartesian
                // columns agree on the azimuth.
                if (correcting) {
                    azimuth = EncoderAngleCalibration::correct(azimuth, params);
                }
                polar[i] = SensorPolarK7(range, azimuth, elevation);
                cart[i] = angles_.k7ToCart<SensorCart>(column, polar[i]);
                intensity[i] = SensorIntensity(strength);
            }
        }
    }
    // The dimension takes columns first, then rows, although the points were walked row by row.
    cloud = XYZK7ICloud(SensorCloudMeta(ytl::Dim<2, 0>(frame.columns, frame.rows), ytl::SensorID(sensorId_),
                                        ytl::Sequence(frame.sequence), ytl::TimeStamp(frame.timestamp)),
                        ytl::SoA<SensorCart, SensorPolarK7, SensorIntensity>(
                            std::move(cartColumn), std::move(polarColumn), std::move(intensityColumn)));
    return true;
}

// ---- J9 ----

void SensorPipelineJ9::build(const CloudFrameView& frame, XYZJ9ICloud& cloud) const {
    // Unlike the K7 build, this has no size limits, filters or encoder correction, so it has no
    // result to report and the caller always emits the cloud.
    const std::size_t count = static_cast<std::size_t>(std::uint64_t{frame.rows} * frame.columns);
    ytl::Slice<SensorCart> cartColumn;
    ytl::Slice<SensorPolarJ9> polarColumn;
    ytl::Slice<SensorIntensity> intensityColumn;
    cartColumn.resize(count, SensorCart());
    polarColumn.resize(count, SensorPolarJ9());
    intensityColumn.resize(count, SensorIntensity());
    {
        ytl::MutableSlice<SensorCart> cart(cartColumn);
        ytl::MutableSlice<SensorPolarJ9> polar(polarColumn);
        ytl::MutableSlice<SensorIntensity> intensity(intensityColumn);
        const std::uint8_t* in = frame.points;
        for (std::size_t i = 0; i < count; ++i, in += client::wire::kPointSize) {
            polar[i] = SensorPolarJ9(floatAt(in), floatAt(in + 4), floatAt(in + 8));
            cart[i] = ytl::polarJ9ToCart<SensorCart>(polar[i]);
            intensity[i] = SensorIntensity(floatAt(in + 12));
        }
    }
    cloud = XYZJ9ICloud(SensorCloudMeta(ytl::Dim<2, 0>(frame.columns, frame.rows), ytl::SensorID(sensorId_),
                                        ytl::Sequence(frame.sequence), ytl::TimeStamp(frame.timestamp)),
                        ytl::SoA<SensorCart, SensorPolarJ9, SensorIntensity>(
                            std::move(cartColumn), std::move(polarColumn), std::move(intensityColumn)));
}

// ---- the pipeline ----

struct SensorPipeline::ConverterSlot {
    // Guards the pointer only against its own replacement; it is mutable so that the const
    // current() can lock it.
    mutable std::mutex mutex;
    std::shared_ptr<const PacketConverter> converter;

    // Returns a shared copy, so the caller can run the converter outside the lock and it stays
    // alive even if it is forgotten or replaced meanwhile.
    std::shared_ptr<const PacketConverter> current() const {
        std::lock_guard<std::mutex> lock(mutex);
        return converter;
    }
    /// Takes a published converter unless the one held still lives.
    void offer(const PacketConverter& offered) {
        std::lock_guard<std::mutex> lock(mutex);
        // An empty packet serves as a probe for the alive flag, so converters must accept one. The
        // probe runs under the lock, so a converter must not reach back into this slot.
        if (converter && (*converter)(client::Packet()).alive) {
            return;
        }
        converter = std::make_shared<const PacketConverter>(offered);
    }
    void forget(const std::shared_ptr<const PacketConverter>& ended) {
        std::lock_guard<std::mutex> lock(mutex);
        // Clears only the converter the caller saw end; one offered since then is a different
        // pointer and stays.
        if (converter == ended) {
            converter.reset();
        }
    }
};

SensorPipeline::SensorPipeline(const std::string& name, bool driverConverter)
    : LoggedComponent("SensorPipeline"), name_(name), driverConverter_(driverConverter), k7_(name), j9_(name) {
    messaging::MessageBoard& board = messaging::MessageBoard::instance();
    // The callbacks hold weak pointers, so one that runs after the pipeline's parts are gone does
    // nothing, and the subscription does not keep them alive.
    const std::weak_ptr<EncoderAngleCalibration> calibration = k7_.sharedCalibration();
    board.subscribeToUpdate<client::DeviceInfo::CalibrationEncoderParams>(
        ENCODER_PARAMS_GROUP, name_, [calibration](const client::DeviceInfo::CalibrationEncoderParams& params) {
            if (const std::shared_ptr<EncoderAngleCalibration> held = calibration.lock()) {
                held->setParams(params.amplitude, params.phase);
            }
        });
    // Without the driver option converter_ stays null, which is how hasConverter() and convert()
    // know there is none.
    if (driverConverter_) {
        converter_ = std::make_shared<ConverterSlot>();
        const std::weak_ptr<ConverterSlot> slot = converter_;
        board.subscribeToUpdate<PacketConverter>(POINTCLOUD_CONVERTER_GROUP, name_,
                                                 [slot](const PacketConverter& converter) {
                                                     if (const std::shared_ptr<ConverterSlot> held = slot.lock()) {
                                                         held->offer(converter);
                                                     }
                                                 });
    }
}

SensorPipeline::~SensorPipeline() {
    messaging::MessageBoard& board = messaging::MessageBoard::instance();
    // Repeats the constructor's condition, so the converter group is left only if it was joined.
    if (driverConverter_) {
        board.unsubscribe(POINTCLOUD_CONVERTER_GROUP, name_);
    }
    board.unsubscribe(ENCODER_PARAMS_GROUP, name_);
}

bool SensorPipeline::hasConverter() const { return converter_ && converter_->current(); }

void SensorPipeline::slot(const client::Packet& packet) {
    if (!packet) {
        drop("empty");
        return;
    }
    if (isSensorFrame(*packet)) {
        decodeFrame(packet);
        return;
    }
    // Reached only without the sensor signature. A packet that has the signature but fails to
    // decode is dropped in decodeFrame() and not offered to the converter.
    if (!convert(packet)) {
        drop("no sensor frame, and no packet converter to take it");
    }
}

void SensorPipeline::decodeFrame(const client::Packet& packet) {
    client::wire::Kind kind = client::wire::Kind::K7Cloud;
    CloudFrameView frame;
    try {
        frame = client::wire::viewCloudFrame(packet->data(), packet->size(), kind);
    } catch (const client::wire::DecodeError& error) {
        drop(error.what());
        return;
    }
    if (kind == client::wire::Kind::K7Cloud) {
        XYZK7ICloud cloud;
        if (k7_.build(frame, cloud)) {
            // The reduced cloud is made before the full one is moved to its subscribers, but
            // emitted after it.
            std::optional<XYZICloud> xyzi = narrowed(cloud);
            k7_.emit(std::move(cloud));
            emitXYZI(xyzi);
        }
    } else {
        XYZJ9ICloud cloud;
        j9_.build(frame, cloud);
        std::optional<XYZICloud> xyzi = narrowed(cloud);
        j9_.emit(std::move(cloud));
        emitXYZI(xyzi);
    }
}

// True means a live converter took the packet, even if it yielded no cloud; false makes slot()
// count a drop.
bool SensorPipeline::convert(const client::Packet& packet) {
    if (!converter_) {
        return false;
    }
    const std::shared_ptr<const PacketConverter> converter = converter_->current();
    if (!converter) {
        return false;
    }
    ConvertedPacket result = (*converter)(packet);
    if (!result.alive) {
        // Forgetting an ended converter spares later packets the call and leaves the slot free for
        // the next one offered.
        converter_->forget(converter);
        return false;
    }
    if (result.cloud) {
        XYZK7ICloud& cloud = *result.cloud;
        {
            ytl::MutableSlice<SensorPolarK7> polar(cloud.getSlice<SensorPolarK7>());
            for (SensorPolarK7& point : polar) {
                // Vertical angles from a converter are scaled from degrees to radians in place, so
                // 30 becomes about 0.5236; the horizontal angle is left as it is. This has to
                // precede the emit, which moves the cloud away.
                point.verticalAngle = static_cast<float>(static_cast<double>(point.verticalAngle) * DEGREES_TO_RADIANS);
            }
        }
        std::optional<XYZICloud> xyzi = narrowed(cloud);
        converted_(std::move(cloud));
        emitXYZI(xyzi);
    }
    return true;
}

template <class Cloud>
std::optional<XYZICloud> SensorPipeline::narrowed(const Cloud& cloud) const {
    // With nobody connected, the cost of building a second cloud is saved and emitXYZI() gets an
    // empty optional.
    if (xyzi_.connectionCount() == 0) {
        return std::nullopt;
    }
    return XYZICloud(cloud);
}

void SensorPipeline::emitXYZI(std::optional<XYZICloud>& cloud) {
    if (cloud) {
        xyzi_(std::move(*cloud));
    }
}

void SensorPipeline::drop(const char* why) {
    if (drops_.count()) {
        logger.warnStream() << "Dropped a packet of '" << name_ << "': " << why << " (" << drops_.dropped()
                            << " dropped so far)";
    }
}

}  // namespace modules
}  // namespace varnello
