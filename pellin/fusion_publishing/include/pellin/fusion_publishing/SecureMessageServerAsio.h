#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include <message_board/SecurityToken.h>
#include <msg_asio/MessageServerAsio.h>

namespace varnello {
namespace messaging {
class CallGuard;
class CyberSecurityContract;
}  // namespace messaging

namespace pellin_asio {

class SecuredFrameCipher;

/// The TCP server under every publisher port. It keeps the message server's accept loop, client
/// list, queue and threads and obeys the secured mode of the TCP publishers on the process-wide
/// security contract: while that mode is on, only clients from addresses the contract allows for
/// this port are accepted and every queued buffer leaves as a sealed frame (SecuredFrameCipher,
/// which documents the frame and its initialisation vector); every change of the mode sends each
/// client 4 zero bytes and a notice, and drops it. The mode is applied lazily, at the next buffer
/// or accept; a new session token re-keys at the next buffer without dropping anyone.
///
/// Threads: the I/O thread (`run`) accepts, reads the clients' input (discarded) and drops clients
/// whose stream ended; the publishing thread seals and sends; the contract calls the allow and
/// credentials callbacks on the threads that change them. The client list, the allowed-address
/// table, the secured state and the cipher are guarded by the client-list mutex. Lock order: the
/// board's dispatcher lock, then the client-list mutex (the allow callback runs inside the
/// dispatcher). The callbacks reach the server through a guard that `stop` closes, so no callback
/// runs on a stopped server; the allow keys this server subscribed are unsubscribed by `stop`.
///
/// Accepting: a transient accept error (aborted connection, no descriptors or buffers) is logged
/// and accepting resumes after ACCEPT_RETRY; only a closed acceptor ends the accept loop. Each
/// client costs two threads of its own, so at most `maxClients` are kept: a connection past the
/// bound is closed at once, before it costs a thread, so that a flood of idle connections can
/// neither exhaust the process's threads nor starve the clients already served. The first refusal
/// of a burst is logged as a warning, the others of the burst at debug level; a burst ends when a
/// client is accepted again.
class SecureMessageServerAsio : public intercoms::MessageServerAsio {
public:
    static constexpr std::chrono::milliseconds ACCEPT_RETRY{100};
    static constexpr std::size_t DEFAULT_MAX_CLIENTS = 64;

    SecureMessageServerAsio(int port, bool receiveData, bool hasTopic);
    /// Stops the server before the members its threads use go.
    ~SecureMessageServerAsio() override;

    /// Whether a client is connected, without the client-list lock (the list's mirrored count).
    bool hasClients() const { return connectionCount.load() != 0; }
    /// The count `hasClients` reads, for a check inlined where the server's header is not seen; it
    /// lives as long as the server.
    const std::atomic<std::size_t>& clientCount() const { return connectionCount; }

    /// Shuts the callbacks off, unsubscribes this server's allow keys, then stops as the base does.
    void stop() override;

    /// The bound on the clients kept (at least 1; 0 is taken as 1); any thread, applied from the
    /// next accept on: clients beyond a lowered bound stay until they leave.
    void setMaxClients(std::size_t bound) { maxClients_.store(bound == 0 ? 1 : bound); }
    std::size_t maxClients() const { return maxClients_.load(); }
    /// Connections closed at accept because the bound was reached, so far.
    std::uint64_t refusedClients() const { return refused_.load(); }

    static const char* const SECURED_ON_NOTICE;
    static const char* const SECURED_OFF_NOTICE;

protected:
    void handleAccept(intercoms::tcp_connection::pointer connection, const boost::system::error_code& error) override;
    void publishData() override;

private:
    using Connections = std::list<intercoms::tcp_connection::pointer>;

    std::unique_ptr<messaging::ReceiveHandlerBase> createHandler(std::shared_ptr<Socket> socket,
                                                                 bool hasTopic) override;

    /// The port in the contract's keys and the log lines: the one listened on.
    int portNumber() const;
    /// Applies the contract's mode and token; 1 became secured, 2 became unsecured, 0 no change.
    /// `user` is the client address for the activity log. Holds the client-list mutex.
    int checkStateLocked(const std::string& user);
    void setUpCipherLocked(const messaging::SecurityToken& token);
    /// Sends the notice of the current mode to the chosen clients (all when `address` is empty)
    /// and moves them into `dropped`. Holds the client-list mutex.
    void disconnectLocked(const std::string& address, Connections& dropped);
    /// Lets dropped clients go on the I/O thread, which owns their sockets.
    void release(Connections dropped);
    /// Takes a client out of the list after a failed send or the end of its stream.
    Connections::iterator removeLocked(Connections::iterator client, Connections& dropped);
    void onAllowed(const std::string& address, const std::weak_ptr<Socket>& socket, bool allowed);
    void onNewCredentials(bool changed);
    void onStreamEnded(const std::weak_ptr<Socket>& socket);
    void resumeAcceptingLater();
    /// Closes the connection when the bound is reached, and says so; true when it was closed.
    /// On the I/O thread.
    bool refusedAtBound(const intercoms::tcp_connection::pointer& connection, const std::string& address);

    messaging::CyberSecurityContract& contract_;
    bool secured_ = false;
    std::unique_ptr<SecuredFrameCipher> cipher_;
    std::map<std::string, std::shared_ptr<Socket>> allowed_;
    /// How often this server subscribed each address's allow key (each accept subscribes again).
    std::map<std::string, std::size_t> subscriptions_;
    std::atomic<std::size_t> maxClients_{DEFAULT_MAX_CLIENTS};
    std::atomic<std::uint64_t> refused_{0};
    bool refusing_ = false;  ///< within a burst of refusals; the I/O thread's
    boost::asio::steady_timer acceptRetryTimer_;
    std::shared_ptr<messaging::CallGuard> guard_;
};

}  // namespace pellin_asio
}  // namespace varnello
