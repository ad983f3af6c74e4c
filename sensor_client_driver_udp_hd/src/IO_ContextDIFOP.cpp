/*
 * Handles the sensor's DIFOP packets, which admit the sensor, refresh the device properties, carry
 * a scheduled configuration back and report health. The process method checks a packet first, then
 * sends a configuration waiting in pendingConfiguration, then updates the connection state. The
 * latest packet stays in receiveBuffer, where decoding, health reports and the configuration
 * packet all take their data from. Requests are left under the mutex, and their answer goes
 * through configurationCallback, either from a failure here or from onWriteComplete.
 */
#include <udp_hd/IO_Context.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include <logging_manager/LoggingManager.h>

#include <udp_hd/UdpHDLidarClient.h>

namespace varnello {
namespace client {

namespace {

using namespace udp_hd;

constexpr std::int64_t HEALTH_INTERVAL_NS = 1'000'000'000;

std::string dotted(const std::uint8_t* bytes) {
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

/// The four dotted numbers of an IPv4 address text; nothing when it is not one.
std::optional<std::array<std::uint32_t, 4>> parseDotted(const std::string& text) {
    boost::system::error_code error;
    const boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4(text, error);
    if (error) {
        return std::nullopt;
    }
    const auto bytes = address.to_bytes();
    return std::array<std::uint32_t, 4>{bytes[0], bytes[1], bytes[2], bytes[3]};
}

// Judges the first octet alone: 0, 127 and 240 upwards are refused, while 224 to 239 pass, so
// multicast addresses can be set.
bool unapplicableHost(std::uint32_t first) { return first == 0 || first == 127 || first >= 240; }

bool contiguousMask(const std::array<std::uint32_t, 4>& n) {
    const std::uint32_t value = (n[0] << 24) | (n[1] << 16) | (n[2] << 8) | n[3];
    const std::uint32_t inverted = ~value;
    return (inverted & (inverted + 1)) == 0;  // ones, then only zeros
}

}  // namespace

IO_Context_DIFOP::IO_Context_DIFOP(UdpHDLidarClient& owner, boost::asio::io_context& io)
    : IO_Context(owner, io), LoggedComponent("UDP HD Driver DIFOP") {}

IO_Context_DIFOP::~IO_Context_DIFOP() = default;

void IO_Context_DIFOP::open(const std::string& host, std::uint32_t localPort, const std::string& groupIp) {
    std::string name = "UDP HD Driver DIFOP [" + host + "]";
    if (!groupIp.empty()) {
        name += " grp [" + groupIp + "]";
    }
    setLogger(LoggingManager::getInstance().getLogger(name));
    broadcast_ = host == "255.255.255.255";
    IO_Context::open(host, localPort, groupIp);
    // Counting from the opening puts the first health report on a packet at least one second
    // later, not on the very first one.
    lastHealthTime = client->now();
}

// A false result makes the client stop the session, so it is returned just for packets that must
// end it.
bool IO_Context_DIFOP::process(std::size_t bytes) {
    if (bytes < DIFOP_SIZE || receiveBuffer.size() < DIFOP_SIZE) {
        logger.errorStream() << "Wrong packet size";
        return false;
    }
    if (!difopSignatureValid(receiveBuffer.data())) {
        logger.errorStream() << "Packet signature mismatch";
        return false;
    }
    // The source is checked before anything of the packet is used: a foreign sender neither
    // configures, nor admits, nor reports.
    if (!sourceAdmitted()) {
        return false;
    }
    // Longer datagrams are cut here, so the configuration packet copied from this buffer is
    // exactly DIFOP_SIZE long.
    receiveBuffer.resize(DIFOP_SIZE);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!pendingConfiguration.empty()) {
            writeConfiguration();
        }
    }
    if (client->sensorConnected) {
        // Zero means no address change is under way. placeConfiguration sets 1, the packet that
        // triggers the write makes it 2 on a connected sensor, and the eighth packet after that
        // makes it 10: the properties are decoded once more and the session ends.
        if (difopsSinceConfiguration != 0 && ++difopsSinceConfiguration >= 10) {
            difopsSinceConfiguration = 0;
            decodeDifop();
            client->stop();
        }
    } else {
        // The mark is tested just while the sensor is not yet connected; the property
        // allow_3rd_party set to "true" skips the test.
        if (client->properties()["allow_3rd_party"] != "true" && receiveBuffer[MAKER_MARK_OFFSET] != MAKER_MARK) {
            logger.errorStream() << "Cannot process incorrect sensor packets";
            return false;
        }
        decodeDifop();
        client->sensorConnected = true;
    }
    const std::int64_t now = client->now();
    if (now - lastHealthTime >= HEALTH_INTERVAL_NS) {
        client->publishHealth(buildSensorState());
        lastHealthTime = now;
        updateFrameRate();
    }
    return true;
}

// The first sender must have the configured host's address, unless the host is the broadcast
// address, where whoever answers first is taken. Its endpoint is then remembered, and later
// packets must match it in address and port.
bool IO_Context_DIFOP::sourceAdmitted() {
    if (!firstSource) {
        boost::system::error_code error;
        const auto host = boost::asio::ip::make_address(client->parameters().host, error);
        if (!broadcast_ && (error || host != endpoint.address())) {
            logger.errorStream() << "Sensors MISCONFIGURED " << client->parameters().host << " and "
                                 << endpoint.address().to_string() << " act as same source!";
            return false;
        }
        firstSource = endpoint;
        return true;
    }
    if (*firstSource == endpoint) {
        return true;
    }
    logger.errorStream() << "Sensors MISCONFIGURED " << firstSource->address().to_string() << " and "
                         << endpoint.address().to_string() << " act as same source!";
    return false;
}

void IO_Context_DIFOP::decodeDifop() {
    std::map<std::string, std::string>& properties = client->properties();
    // Six pairs of hex digits and five colons make 17 characters, plus the terminating zero.
    char mac[18];
    const std::uint8_t* m = receiveBuffer.data() + MAC_OFFSET;
    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    logger.debugStream() << "MAC == " << mac;
    properties["mac"] = mac;
    const std::string own = dotted(receiveBuffer.data() + OWN_ADDRESS_OFFSET);
    logger.debugStream() << "Own host == " << own;
    properties["own_host_ip"] = own;
    const std::string target = dotted(receiveBuffer.data() + TARGET_ADDRESS_OFFSET);
    logger.debugStream() << "Target host == " << target;
    properties["target"] = target;
    const std::string mask = dotted(receiveBuffer.data() + MASK_OFFSET);
    logger.debugStream() << "IP mask == " << mask;
    properties["mask"] = mask;
    updateFrameRate();
    if (client->devicePropertiesHook) {
        client->devicePropertiesHook(properties);
    }
}

void IO_Context_DIFOP::updateFrameRate() {
    // The quotient is truncated, not rounded: a speed of 599 gives 9.98 and is stored as 9. The
    // property is rewritten just when this whole number changes.
    const double exact = u16be(receiveBuffer.data() + MOTOR_SPEED_OFFSET) / 60.0;
    const auto rate = static_cast<std::int32_t>(exact);
    if (rate != frameRate) {
        frameRate = rate;
        logger.debugStream() << "Frame rate == " << rate;
        try {
            client->properties()["frame_rate"] = std::to_string(rate);
        } catch (...) {
            logger.errorStream() << "Frame rate cannot be parsed to string " << exact;
        }
    }
}

// Under mutex. A refused value answers the waiting request at once; so does any other error that
// ends the write (a value of the wrong type, for one), so that no request is left waiting forever.
void IO_Context_DIFOP::writeConfiguration() {
    difopsSinceConfiguration = 0;
    std::string failure;
    try {
        // Starting from the received packet sends the fields that the request does not name back
        // as the sensor reported them.
        sendBuffer = receiveBuffer;
        std::copy(CONFIGURATION_HEADER.begin(), CONFIGURATION_HEADER.end(), sendBuffer.begin());
        // The callback is answered with the precise reason and cleared here, so the throw reaches
        // the common cleanup without answering a second time.
        if (const std::optional<std::string> refused = placeConfiguration()) {
            if (configurationCallback) {
                configurationCallback(false, *refused);
                configurationCallback = nullptr;
            }
            throw std::runtime_error("Incorrect input");
        }
        // Cleared before the write so that the next packet does not send it again. The callback
        // stays set until the write completes, which makes configureSensor refuse a further
        // request meanwhile.
        pendingConfiguration.clear();
        client->writeToSensor(std::static_pointer_cast<IO_Context_DIFOP>(shared_from_this()));
        return;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
    }
    pendingConfiguration.clear();
    sendBuffer.clear();
    if (failure.empty()) {
        logger.errorStream() << "Cannot write configuration due to unknown exception";
    } else {
        logger.errorStream() << "Cannot write configuration due to " << failure;
    }
    if (configurationCallback) {
        configurationCallback(false, failure.empty() ? "Cannot write configuration" : failure);
        configurationCallback = nullptr;
    }
}

// Returns the reason for the first refused value, or nothing when all fit. Values placed before a
// refusal are not sent, since writeConfiguration then clears sendBuffer.
std::optional<std::string> IO_Context_DIFOP::placeConfiguration() {
    const auto found = [this](const char* key) { return pendingConfiguration.find(key); };
    if (const auto speed = found("motorSpeed"); speed != pendingConfiguration.end()) {
        const int hz = std::get<int>(speed->second);
        // The speed is 60 times the rate: 10 gives 600, stored high byte first as 0x02, 0x58.
        // Rates other than 5, 10 and 20 become 0, the mark of a refusal.
        const std::uint16_t rpm = hz == 5 ? 300 : hz == 10 ? 600 : hz == 20 ? 1200 : 0;
        if (rpm == 0) {
            return std::string("motorSpeed: incorrect input");
        }
        sendBuffer[MOTOR_SPEED_OFFSET] = static_cast<std::uint8_t>(rpm >> 8);
        sendBuffer[MOTOR_SPEED_OFFSET + 1] = static_cast<std::uint8_t>(rpm & 0xFF);
        logger.debugStream() << "setting motorSpeed == " << hz;
    }
    struct AddressKey {
        const char* key;
        std::size_t offset;
    };
    for (const AddressKey& field : {AddressKey{"new_host", OWN_ADDRESS_OFFSET},
                                    AddressKey{"target", TARGET_ADDRESS_OFFSET}, AddressKey{"mask", MASK_OFFSET}}) {
        const auto entry = found(field.key);
        if (entry == pendingConfiguration.end()) {
            continue;
        }
        const std::string& value = std::get<std::string>(entry->second);
        const std::string key = field.key;
        const std::optional<std::array<std::uint32_t, 4>> numbers = parseDotted(value);
        if (!numbers) {
            return key + ": " + value + " is invalid but expected IP.v4 format";
        }
        if (key == "target" && value == client->parameters().host) {
            return key + ": " + value + " equals own IP " + value;
        }
        const bool refused = key == "mask" ? !contiguousMask(*numbers) : unapplicableHost((*numbers)[0]);
        if (refused) {
            return key + ": " + value + " is unapplicable";
        }
        for (std::size_t i = 0; i < 4; ++i) {
            sendBuffer[field.offset + i] = static_cast<std::uint8_t>((*numbers)[i]);
        }
        logger.debugStream() << "setting " << key << " == " << value;
        // Starts the count in process that ends the session. A request for motorSpeed alone leaves
        // it at 0, so the session goes on.
        difopsSinceConfiguration = 1;
    }
    return std::nullopt;
}

void IO_Context_DIFOP::onWriteComplete(bool success, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!configurationCallback) {
        return;
    }
    // The member is emptied before the call, so the request already counts as answered. The mutex
    // is still held, so the callback must not call configureSensor, which locks it too.
    Callback callback = std::move(configurationCallback);
    configurationCallback = nullptr;
    callback(success, message);
    if (success) {
        decodeDifop();
    }
}

std::string IO_Context_DIFOP::sensorModel() {
    return client->hasDeviceInfo() ? client->properties()["model"] : std::string("UNKNOWN");
}

SensorState IO_Context_DIFOP::buildSensorState() {
    SensorState state;
    const IO_Sensor_Client_Params& params = client->parameters();
    state.set_sensor_name(params.name);
    state.set_sensor_ip(params.host);
    state.set_sensor_host(params.host);
    const std::string mac = client->properties()["mac"];
    state.set_sensor_mac(mac.empty() ? "UNKNOWN" : mac);
    state.set_model(sensorModel());
    state.connection = client->sensorConnected ? 0 : 1;
    // Without a complete packet the temperature and fault checks are left out, as there is nothing
    // to read them from.
    const bool stored = receiveBuffer.size() >= DIFOP_SIZE;
    if (stored) {
        // A raw value of 1229 gives 1229 * 0.061035 - 50.0, about 25.0.
        state.temperature = u16be(receiveBuffer.data() + TEMPERATURE_OFFSET) * 0.061035 - 50.0;
        state.frame_rate = u16be(receiveBuffer.data() + MOTOR_SPEED_OFFSET) / 60.0;
    }
    const double rate = state.frame_rate;
    // A speed of 603 is 10.05 and passes; 612 is 10.2 and sets the flag. The flags are single bits
    // joined by OR, so a wrong speed together with a bad temperature gives 8 + 16 = 24.
    if (std::fabs(rate - 5.0) > 0.1 && std::fabs(rate - 10.0) > 0.1 && std::fabs(rate - 20.0) > 0.1) {
        state.error_code |= 8;
    }
    if (stored) {
        if (state.temperature > 85.0 || state.temperature < -20.0) {
            state.error_code |= 16;
        }
        if (receiveBuffer[FAULT_OFFSET] != 0) {
            state.error_code |= 64;
        }
    }
    return state;
}

}  // namespace client
}  // namespace varnello
