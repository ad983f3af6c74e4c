/*
 * Turns the LiDAR description in each recording's header into what live consumers expect. Before a
 * replay starts, encoder ticks, laser angles and encoder parameters are dispatched on the message
 * board under the source's name, and a source that lacks calibration it needs stops the replay. On
 * request, the same header is converted into a property tree from which a device description is
 * built. Both paths read the headers through readers_, so the recordings must be loaded first.
 */
#include <data_recorder/RawDataPlayer.h>

#include <boost/property_tree/ptree.hpp>
#include <message_board/MessageBoard.h>
#include <varnello_client/DeviceInfoLegacy.h>

#include "PropertiesText.h"

namespace varnello {
namespace data_recorder {

namespace {
// Each calibration message goes out once per suffix, so a source "A" is published as "A", "A_max",
// "A_first" and "A_last" with the same values.
const char* const ANGLE_SUFFIXES[] = {"", "_max", "_first", "_last"};

// With start position 0, rfind can match only at the beginning and does not search the rest of the
// text.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Fields the header does not set are left out of the tree rather than written as empty or zero, so
// a reader of the tree can tell absent from default.
boost::property_tree::ptree deviceTree(const varnello::io::RawDataHeader::LidarInfo& info) {
    boost::property_tree::ptree tree;
    const std::pair<const char*, bool> presence[] = {
        {"DeviceInfo.model", info.has_model()},
        {"DeviceInfo.revNumber", info.has_revision()},
        {"DeviceInfo.serialNumber", info.has_serial_number()},
        {"DeviceInfo.macAddress", info.has_hardware_id()},
        {"DeviceInfo.firmwareVersion", info.has_firmware_version()},
    };
    // Must keep the order of presence: the loop pairs the two arrays by index.
    const std::string* values[] = {&info.model(), &info.revision(), &info.serial_number(), &info.hardware_id(),
                                   &info.firmware_version()};
    for (std::size_t i = 0; i < std::size(presence); ++i) {
        if (presence[i].second) {
            tree.put(presence[i].first, *values[i]);
        }
    }
    if (info.has_encoder_ticks()) {
        tree.put("DeviceInfo.encoderTicks", info.encoder_ticks());
    }
    if (info.has_calibration()) {
        const auto& calibration = info.calibration();
        if (calibration.has_encoder()) {
            if (calibration.encoder().has_amplitude()) {
                tree.put("DeviceInfo.calibration.encoder.amplitude", calibration.encoder().amplitude());
            }
            if (calibration.encoder().has_phase()) {
                tree.put("DeviceInfo.calibration.encoder.phase", calibration.encoder().phase());
            }
        }
        if (calibration.has_lasers()) {
            auto& lasers = tree.put_child("DeviceInfo.calibration.lasers", {});
            lasers.put("<xmlattr>.number", calibration.lasers().laser_size());
            // Ids are numbered by position from 0 and the count is that of the entries; the
            // header's own laser ids and number are not used here.
            int id = 0;
            for (const auto& laser : calibration.lasers().laser()) {
                boost::property_tree::ptree child;
                child.put("<xmlattr>.id", id++);
                child.put("v", laser.value());
                // add_child appends, so the lasers stay separate siblings of the same name;
                // put_child would replace the previous one.
                lasers.add_child("laser", child);
            }
        }
    }
    return tree;
}
}  // namespace

// Called by replay before it starts any thread; false makes it give up. The first failing source
// ends the loop, and what earlier sources dispatched is not withdrawn. With no readers the result
// is true.
bool RawDataPlayer::publishCalibration() {
    logger.debugStream() << "Loading calibration from yrec header and publish it";
    for (const auto& [key, reader] : readers_) {
        if (!publishSource(toUtf8(key), reader->getHeader())) {
            return false;
        }
    }
    return true;
}

// True means that the replay may go on, not that something was published: a header without LiDAR
// info or without a model is skipped with true. False is kept for calibration that is required but
// absent or inconsistent.
bool RawDataPlayer::publishSource(const std::string& name, const varnello::io::RawDataHeader& header) {
    if (!header.has_lidarinfo()) {
        return true;
    }
    const auto& info = header.lidarinfo();
    if (!info.has_model()) {
        logger.warnStream() << "Model doesn't exist for " << name << ", skip sensor calibration loading";
        return true;
    }
    auto& board = messaging::MessageBoard::instance();
    // Sent before the calibration checks, so the ticks are out even for a source that has no
    // calibration or fails below.
    if (info.has_encoder_ticks()) {
        const std::uint64_t ticks = info.encoder_ticks();
        board.dispatch<std::uint64_t>("LidarEncoderTicks", name, [ticks] { return ticks; });
    }
    const std::string& model = info.model();
    // Only these model families must have calibration. Another model may lack it, but once it has
    // some, the checks below apply to it in full.
    const bool needsCalibration = startsWith(model, "KY-7") || startsWith(model, "K5");
    if (!info.has_calibration()) {
        if (needsCalibration) {
            logger.errorStream() << "Calibration doesn't exist for " << name;
            return false;
        }
        logger.debugStream() << "Skip sensor calibration loading for " << name;
        return true;
    }
    const auto& calibration = info.calibration();
    // K5 models skip the laser angles and need only the encoder part; the others need both.
    if (!startsWith(model, "K5")) {
        if (!calibration.has_lasers()) {
            logger.errorStream() << "Lasers doesn't exist for " << name;
            return false;
        }
        const auto& lasers = calibration.lasers();
        // The declared number sizes the angle table below, so it must agree with the entries
        // present.
        if (lasers.number() != static_cast<std::uint32_t>(lasers.laser_size())) {
            logger.errorStream() << "Sensor laser count " << lasers.laser_size()
                                 << "does not match actual laser number " << lasers.number() << "for" << name;
            return false;
        }
        // Indexed by laser id, not by order of entry: ids 1, 0 with values 5, 7 give {7, 5}. A
        // repeated id overwrites the earlier value and leaves some other slot at 0.
        std::vector<float> angles(lasers.number(), 0.0F);
        for (const auto& laser : lasers.laser()) {
            if (laser.id() >= angles.size()) {
                logger.errorStream() << "Laser id " << laser.id() << "is out of range for " << name;
                return false;
            }
            angles[laser.id()] = laser.value();
        }
        // Zero declared lasers with zero entries pass the checks; no angles are sent then, but the
        // encoder part is still required.
        if (!angles.empty()) {
            for (const char* suffix : ANGLE_SUFFIXES) {
                board.dispatch("LidarAngles", name + suffix, angles);
            }
        }
    }
    if (!calibration.has_encoder()) {
        logger.errorStream() << "Encoder doesn't exist for " << name;
        return false;
    }
    const varnello::client::DeviceInfo::CalibrationEncoderParams params{calibration.encoder().amplitude(),
                                                                        calibration.encoder().phase()};
    for (const char* suffix : ANGLE_SUFFIXES) {
        board.dispatch("LidarEncoderParams", name + suffix, params);
    }
    return true;
}

// Null stands for an unknown source or for any exception while the description is built. A known
// source without LiDAR info is not a failure by itself: its device is built from an empty tree.
std::shared_ptr<varnello::client::DeviceInfo> RawDataPlayer::getDeviceInfo(const std::wstring& source) const {
    const auto found = readers_.find(source);
    if (found == readers_.end()) {
        logger.warnStream() << "getDeviceInfo() : No key '" << toUtf8(source, InvalidCharacters::Replace)
                            << "' found in replay files. Returning a null pointer.";
        return nullptr;
    }
    try {
        const varnello::io::RawDataHeader header = found->second->getHeader();
        const auto info = header.has_lidarinfo() ? header.lidarinfo() : varnello::io::RawDataHeader::LidarInfo();
        auto device = std::make_shared<varnello::client::DeviceInfoLegacy>(deviceTree(info));
        if (info.has_properties()) {
            logger.debugStream() << info.properties();
            // parseProperties throws when the text is not a JSON object; the handler below then
            // gives up the whole device, not only its properties.
            for (auto& member : detail::parseProperties(info.properties())) {
                device->publishedProperties().insert(std::move(member));
            }
        }
        return device;
    } catch (const std::exception& error) {
        logger.warnStream() << "Exception caught when reading LidarInfo: " << error.what();
    } catch (...) {
        logger.warnStream() << "Unable to read LidarInfo due to unknown exception";
    }
    return nullptr;
}

// An unknown source gives an empty id and a warning, not an exception.
const std::wstring RawDataPlayer::getSensorHardwareID(const std::wstring& source) const {
    const auto found = readers_.find(source);
    if (found == readers_.end()) {
        logger.warnStream() << "getSensorHardwareID() : No key '" << toUtf8(source, InvalidCharacters::Replace)
                            << "' found in replay files. Returning empty sensor hardware id";
        return {};
    }
    return found->second->getSensorHardwareID();
}

}  // namespace data_recorder
}  // namespace varnello
