#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <varnello_client/FrameReader.h>
#include <varnello_client/IO_Client.h>
#include <varnello_client/PacketHeader.h>

namespace varnello {
namespace client {

/// The built-in sensor client: one TCP connection to the sensor's data port, plain, or TLS with
/// the device login when both a device user and password are set; frames are read in bulk, kept
/// in a bounded queue (the oldest dropped beyond the bound) and handed to the packet subscribers
/// on a delivery thread of the run.
///
/// Threads: `run` blocks the calling thread, which resolves the host and then alone touches the
/// sockets and timers (the raw-byte and time-out subscribers run on it). `stop` may be called from
/// any thread, also from a subscriber: it never runs handlers, never waits and never throws; it
/// posts the closing to the run's thread (a TLS close_notify is sent, its answer awaited at most
/// 1 s) and wakes the delivery thread. The client must not be destroyed while a run goes on.
///
/// Failures end the run and leave it as exceptions of the client family (ClientErrors.h); a
/// refused login or certificate is ExceptionAuthenticationFailed. Client properties read at each
/// run: "certificatePin" (SHA-256 of the sensor's certificate, hex) and "caFile" (a PEM file of the
/// authorities to verify it against); without either the certificate is not verified (warned
/// once per client).
template <typename Header>
class TCPClient : public IO_Client {
public:
    static constexpr const char* kCertificatePinProperty = "certificatePin";
    static constexpr const char* kCaFileProperty = "caFile";

    TCPClient(std::string host, std::string port, std::uint64_t queueBound, std::chrono::milliseconds connectTimeout,
              std::size_t maxFrameSize = FrameReader::kDefaultMaxFrameSize);
    ~TCPClient() override;

    bool securable() override { return true; }
    std::shared_ptr<DeviceInfo> getDeviceInfoManager() override { return {}; }
    void run() override;
    void stop() override;
    void setDeviceUser(const std::string& user) override;
    void setDevicePwd(const std::string& password) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

extern template class TCPClient<PacketHeader>;

}  // namespace client
}  // namespace varnello
