// Any request texts through the checks of configureSensor and then the configuration write of a
// DIFOP context: refused with a reason, or a configuration packet that changes only the DIFOP
// fields the request names. The input is "key=value" lines.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>

#include <fuzz/FuzzSupport.h>
#include <udp_hd/IO_Context.h>
#include <udp_hd/UdpHDLidarClient.h>
#include <udp_hd/UdpHdFormat.h>

using namespace varnello::client;

// The input becomes a request that first has to pass checkRequest, and only an accepted one is put
// into a DIFOP context as pending. One well-formed DIFOP packet then makes process place it, and
// the bytes of sendBuffer are compared with those received. No socket is opened and the I/O
// context is not run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    IO_Client::ConfigMap request;
    std::istringstream lines(fuzz::text(data, size));
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        // A line without an equals sign becomes a key with an empty value, "a=b=c" gives key "a"
        // with value "b=c", and a repeated key keeps its last value.
        request[line.substr(0, equals)] = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    }
    IO_Client::ConfigMap scheduled;
    try {
        if (!UdpHDLidarClient::checkRequest(request, true, scheduled)) {
            return 0;
        }
    } catch (const std::invalid_argument&) {
        return 0;
    } catch (const std::out_of_range&) {
        return 0;
    }
    IO_Sensor_Client_Params params;
    params.host = "127.0.0.1";
    params.name = "fuzz";
    UdpHDLidarClient client(params);
    // The packet below is zero at the maker's mark, so the sensor is admitted only through this
    // property.
    client.properties()["allow_3rd_party"] = "true";
    auto difop = std::make_shared<IO_Context_DIFOP>(client, client.io());
    int answers = 0;
    difop->pendingConfiguration = scheduled;
    difop->configurationCallback = [&answers](bool, std::string) { ++answers; };
    difop->receiveBuffer.assign(varnello::client::udp_hd::DIFOP_SIZE, 0);
    std::copy(udp_hd::DIFOP_SIGNATURE.begin(), udp_hd::DIFOP_SIGNATURE.end(), difop->receiveBuffer.begin());
    // The source has to be the configured host, because outside broadcast mode another first
    // source is refused.
    difop->endpoint = boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 40000);
    fuzz::check(difop->process(difop->receiveBuffer.size()), "a well-formed DIFOP packet is accepted");
    fuzz::check(difop->pendingConfiguration.empty(), "a written or refused configuration is no longer pending");
    // A refused value is reported through the callback and leaves no packet to compare.
    if (answers == 0) {
        fuzz::check(difop->sendBuffer.size() == udp_hd::DIFOP_SIZE, "a configuration packet is whole");
        for (std::size_t i = 0; i < udp_hd::DIFOP_SIZE; ++i) {
            // Bytes 0 to 7 are the configuration header and may differ in every case. With "mask"
            // alone, bytes 36 to 39 may change too, while byte 8 must still equal the received
            // one.
            const bool named = (i < 8) || (i >= 8 && i < 10 && scheduled.count("motorSpeed")) ||
                               (i >= 10 && i < 14 && scheduled.count("new_host")) ||
                               (i >= 14 && i < 18 && scheduled.count("target")) ||
                               (i >= 36 && i < 40 && scheduled.count("mask"));
            fuzz::check(named || difop->sendBuffer[i] == difop->receiveBuffer[i],
                        "a configuration changes only the fields it names");
        }
    }
    return 0;
}
