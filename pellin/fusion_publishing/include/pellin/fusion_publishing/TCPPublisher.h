#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <logging_manager/LoggedComponent.h>
#include <pellin/fusion_publishing/PublishRateLimiter.h>

namespace google {
namespace protobuf {
class Message;
}
}  // namespace google

namespace varnello {
namespace pellin_asio {
class SecureMessageServerAsio;
}

namespace pellin {

/// One listening TCP port that streams result messages to every client connected to it. A
/// subclass builds each message and hands it to `publishProtobuf` (serialised here in the
/// configured format) or `publishBytes` (ready bytes). One buffer per message, the length prefix
/// of the boundary followed by the payload, is queued on the secured message server, which sends
/// it to all clients from its own thread. Clients only listen.
///
/// Threads: the server thread runs the message server's accept loop; its publishing thread sends.
/// The publish calls, `setFormat` and `setFrequency` of one publisher must not overlap (nothing of
/// them is locked); they only hand a shared buffer to the server's queue. Without a client a
/// message costs one look at the client count.
class TCPPublisher {
public:
    /// 4: ready bytes of the caller; 5: no valid format, nothing is sent.
    enum PublishFormat { PROTOBUF = 0, JSON = 1, NDJSON = 2, XML = 3, BYTES = 4, INVALID = 5 };
    /// The payload's length before it: none, big-endian or little-endian unsigned 32 bits.
    enum MessageBoundaryFormat { NONE = 0, SIZE_BIG_ENDIAN = 1, SIZE_LITTLE_ENDIAN = 2 };

    static const int MILLI_TO_NANO_FACTOR = 1000000;

    /// The window of the in and out rates logged every 50 offered messages at debug level.
    class Stats : public LoggedComponent {
    public:
        explicit Stats(int port);
        /// A message offered after the client check; `sent` when it passed the limiter.
        void count(bool sent, std::chrono::steady_clock::time_point now);
        std::int64_t offered() const { return offered_; }

    private:
        std::chrono::steady_clock::time_point windowStart_;
        std::int64_t offered_ = -1;  ///< -1: no window has started
        std::int64_t sent_ = 0;
        int port_;
    };

    /// Listens on the port (0: any free port) from a thread of its own; throws std::system_error
    /// when that thread cannot be started. A port that another program holds is logged by the
    /// server as an error naming the publisher (`name`, its settings name) and tried again until
    /// it is free; another bind failure is logged, and the server then never has clients.
    TCPPublisher(int port, PublishFormat format, MessageBoundaryFormat boundary, const std::string& name = "");
    /// Drops the clients and ends the server's threads.
    virtual ~TCPPublisher();
    TCPPublisher(const TCPPublisher&) = delete;
    TCPPublisher& operator=(const TCPPublisher&) = delete;

    void setFormat(PublishFormat format, MessageBoundaryFormat boundary);
    /// A frequency not above 0 (or not finite) means no limit.
    void setFrequency(float hertz);
    /// The most clients the port keeps (each costs the server two threads); a connection past it
    /// is closed at once. DEFAULT_MAX_CLIENTS until set; 0 is taken as 1.
    static constexpr std::size_t DEFAULT_MAX_CLIENTS = 64;
    void setMaxClients(std::size_t bound);
    std::size_t maxClients() const;

    int portNumber() const { return port_; }
    PublishFormat publisherFormat() const { return format_; }
    MessageBoundaryFormat boundaryFormat() const { return boundary_; }
    float frequency() const { return frequency_; }
    bool clientConnected() const;

    /// For tests and diagnostics: the port listened on (0 before listening), waiting for clients,
    /// the clients kept, the limiter and the statistics.
    int listeningPort() const;
    bool waitForClients(std::size_t count, std::chrono::milliseconds timeout) const;
    std::size_t clientCount() const { return clients_->load(); }
    const PublishRateLimiter& limiter() const { return limiter_; }
    const Stats& stats() const { return stats_; }

    /// The frame of a payload: the boundary's 4-byte length, then the payload.
    static std::shared_ptr<std::vector<unsigned char>> frame(MessageBoundaryFormat boundary, const void* payload,
                                                             std::size_t size);
    /// The buffer of one message: the boundary's length and the payload of the format (protobuf
    /// written in place behind the length); empty for BYTES and INVALID, a payload beyond 32 bits,
    /// or XML whose JSON cannot be read back.
    static std::shared_ptr<std::vector<unsigned char>> encode(const google::protobuf::Message& message,
                                                              PublishFormat format, MessageBoundaryFormat boundary);
    /// The payload of a message in a text format (JSON, NDJSON, XML); empty for the others, and
    /// for XML when the JSON printer's text cannot be read back.
    static std::string textPayload(const google::protobuf::Message& message, PublishFormat format);

protected:
    /// With no client connected these cost one atomic load (inlined): nothing is built or counted.
    void publishProtobuf(const google::protobuf::Message& message) {
        if (clients_->load() != 0) {
            publishToClients(message);
        }
    }
    void publishBytes(const unsigned char* data, std::uint32_t size) {
        if (clients_->load() != 0) {
            publishBytesToClients(data, size);
        }
    }

private:
    PublishFormat format_;
    MessageBoundaryFormat boundary_;
    float frequency_ = 0.0f;
    PublishRateLimiter limiter_;
    Stats stats_;
    void publishToClients(const google::protobuf::Message& message);
    void publishBytesToClients(const unsigned char* data, std::uint32_t size);

    std::unique_ptr<pellin_asio::SecureMessageServerAsio> server_;
    const std::atomic<std::size_t>* clients_;  ///< the server's client count
    std::thread serverThread_;
    int port_;
};

/// The flatbuffers frames of the configuration and monitor clients, behind a big-endian length,
/// whatever the settings say; never rate-limited.
class FlatbufTCPPublisher : public TCPPublisher {
public:
    explicit FlatbufTCPPublisher(int port, const std::string& name = "");
    void slot(const unsigned char* data, std::uint64_t size);
};

}  // namespace pellin
}  // namespace varnello
