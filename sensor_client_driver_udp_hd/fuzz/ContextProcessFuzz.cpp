// Any datagram through both packet contexts of a client that does not run (no socket is opened):
// the DIFOP context with a configuration waiting, the MSOP context before and after admission.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fuzz/FuzzSupport.h>
#include <udp_hd/IO_Context.h>
#include <udp_hd/UdpHDLidarClient.h>

using namespace varnello::client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    IO_Sensor_Client_Params params;
    params.host = "127.0.0.1";
    params.name = "fuzz";
    params.queueLimit = 4;
    std::int64_t now = 0;
    UdpHDLidarClient client(params, [&now] { return now += 400'000'000; });
    const auto source = boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 40000);
    if (size > 0 && (data[0] & 1) != 0) {
        client.properties()["allow_3rd_party"] = "true";
    }
    auto difop = std::make_shared<IO_Context_DIFOP>(client, client.io());
    difop->pendingConfiguration = {{"motorSpeed", 10}, {"mask", std::string("255.255.0.0")}};
    difop->configurationCallback = [](bool, std::string) {};
    for (int pass = 0; pass < 2; ++pass) {
        difop->receiveBuffer.assign(data, data + size);
        difop->endpoint = source;
        if (!difop->process(size)) {
            break;
        }
    }
    auto msop = std::make_shared<IO_Context_MSOP>(client, client.io());
    for (int pass = 0; pass < 3; ++pass) {
        msop->receiveBuffer.assign(data, data + size);
        msop->endpoint = source;
        if (!msop->process(size)) {
            break;
        }
        client.sensorConnected = true;
    }
    return 0;
}
