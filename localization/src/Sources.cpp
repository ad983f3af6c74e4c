/*
 * Turns raw CAN and INS messages into typed records. A source reads its settings, builds the
 * parser that its type selects and connects the parser's signal to its own; slot then feeds
 * messages to that parser, and a decoded record goes out through both signals. The two kinds
 * differ in state: a CAN record is gathered over several messages, an INS record comes from one.
 * loadSettings must have succeeded before slot is called, which throws otherwise.
 */
#include <localization/CANSource.h>
#include <localization/INSSource.h>

#include <cstring>
#include <stdexcept>
#include <utility>

#include <logging_manager/LoggingManager.h>

namespace varnello::localization::redesign {

namespace {

const char* const noParser = "Parser not instantiated. Call loadSettings() before rawDataSlot().";

}  // namespace

CANParser::~CANParser() = default;

// Without a listener nothing is parsed. record_ outlives the call because parse fills it frame by
// frame, and it is reset after sending so that old values do not complete the next record.
void CANParser::slot(const RawMessage& raw) {
    if (signal.connectionCount() < 1) {
        return;
    }
    if (!parse(raw, record_)) {
        return;
    }
    signal(record_);
    record_ = CANData();
}

KorvanParser::KorvanParser(std::string frame) : frame_(std::move(frame)) {}

// Returns true only once record holds both speed and yaw rate; until then a good frame returns
// false but leaves its value in record. The stamp is that of the completing frame.
bool KorvanParser::parse(const RawMessage& raw, CANData& record) {
    if (!raw || raw->size() != rawStampSize + frameSize) {
        return false;
    }
    const std::uint8_t* bytes = raw->data();
    std::uint64_t const stamp = readLittle64(bytes);
    // After the stamp come a 4-byte identifier, the data length at offset 4 and the data at offset
    // 8.
    const std::uint8_t* frame = bytes + rawStampSize;
    std::uint32_t const canId = readLittle32(frame);
    std::uint8_t const length = frame[4];
    const std::uint8_t* data = frame + 8;
    constexpr std::uint32_t flags = 0xE0000000u;  // extended, remote, error
    if ((canId & flags) != 0 || length > 8) {
        return false;
    }
    switch (canId) {
    case speedFrameId:
        if (length < 3) {
            return false;
        }
        // Bytes D2 04 read as 1234, giving 12.34.
        record.speed.set(static_cast<float>(readLittle16(data)) * 0.01f);
        record.gear.set(static_cast<std::int8_t>(data[2]));
        break;
    case yawRateFrameId:
        if (length < 2) {
            return false;
        }
        // The cast to a signed type restores the sign: 0xFC18 is -1000, giving -0.1.
        record.yawRate.set(static_cast<float>(static_cast<std::int16_t>(readLittle16(data))) * 0.0001f);
        break;
    default:
        return false;
    }
    if (!record.speed.valid || !record.yawRate.valid) {
        return false;
    }
    record.timestamp.set(stamp);
    record.frame.set(frame_);
    return true;
}

CANSource::CANSource(const SettingsManager& settings) { loadSettings(settings); }

void CANSource::loadSettings(const SettingsManager& settings) {
    settings_ = readSourceSettings(settings);
    if (settings_.type != "korvan") {
        throw std::runtime_error("CAN type '" + settings_.type + "' is not a supported CAN device");
    }
    auto parser = std::make_unique<KorvanParser>(settings_.name);
    parserConnection_ = parser->signal.connect([this](const CANData& record) { signal(record); });
    // Moving the pointer leaves the parser, and so its connected signal, where it is.
    parser_ = std::move(parser);
}

void CANSource::slot(const RawMessage& raw) {
    if (!parser_) {
        throw std::runtime_error(noParser);
    }
    parser_->slot(raw);
}

INSParser::~INSParser() = default;

SimulatedINSParser::SimulatedINSParser(std::string frame) : frame_(std::move(frame)) {}

bool SimulatedINSParser::parse(const RawMessage& raw, INSData& record) {
    if (!raw || raw->size() != rawStampSize + payloadSize) {
        return false;
    }
    const std::uint8_t* bytes = raw->data();
    double values[8];
    for (int i = 0; i < 8; ++i) {
        std::uint64_t const word = readLittle64(bytes + rawStampSize + 8 * i);
        // memcpy reinterprets the 64 bits as a double without breaking the aliasing rules.
        std::memcpy(&values[i], &word, sizeof(double));
    }
    record.timestamp.set(readLittle64(bytes));
    record.frame.set(frame_);
    record.position.latitude.set(values[0]);
    record.position.longitude.set(values[1]);
    record.position.altitude.set(values[2]);
    // One variance serves all three axes: 4 gives diag(4, 4, 4).
    record.position.covariance.set(Eigen::Matrix3d::Identity() * values[7]);
    record.velocity.x.set(values[3]);
    record.velocity.y.set(values[4]);
    record.velocity.z.set(values[5]);
    record.velocity.covariance.set(Eigen::Matrix3d::Zero());
    record.orientation.orientation.set(Eigen::Quaterniond(Eigen::AngleAxisd(values[6], Eigen::Vector3d::UnitZ())));
    return true;
}

UndecodedINSParser::UndecodedINSParser(std::string type, Logger logger)
    : type_(std::move(type)), logger_(std::move(logger)) {}

bool UndecodedINSParser::parse(const RawMessage&, INSData&) {
    // exchange returns the old flag, so only the first message logs.
    if (!warned_.exchange(true)) {
        logger_.warnStream() << "INS type '" << type_
                             << "' is accepted, but its message format is not decoded; every message is dropped";
    }
    return false;
}

INSSource::INSSource(const SettingsManager& settings) { loadSettings(settings); }

void INSSource::loadSettings(const SettingsManager& settings) {
    settings_ = readSourceSettings(settings);
    std::unique_ptr<INSParser> parser;
    const std::string& type = settings_.type;
    if (type == "oxts3000" || type == "vn200") {
        parser = std::make_unique<UndecodedINSParser>(type, LoggingManager::getInstance().getLogger("INSSource"));
    } else if (type == "nmea") {
        parser = std::make_unique<NmeaParser>(settings_.name);
    } else if (type == "simulated") {
        parser = std::make_unique<SimulatedINSParser>(settings_.name);
    } else {
        throw std::runtime_error("INS type '" + type + "' is not a supported INS device");
    }
    parserConnection_ = parser->signal.connect([this](INSData record) { signal(std::move(record)); });
    parser_ = std::move(parser);
}

void INSSource::slot(const RawMessage& raw) {
    if (!parser_) {
        throw std::runtime_error(noParser);
    }
    // A fresh record for each message, so nothing carries over. Calling the parser's signal
    // reaches this source's listeners through the connection made in loadSettings.
    INSData record;
    if (parser_->parse(raw, record)) {
        parser_->signal(std::move(record));
    }
}

}  // namespace varnello::localization::redesign
