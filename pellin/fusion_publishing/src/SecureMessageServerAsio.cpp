/*
 * Sends queued buffers to TCP clients and, while the contract reports secured mode, seals them and
 * admits only allowed addresses. A new client passes handleAccept: client bound, subscription to
 * its address, state check, then the client list. publishData checks the state again before each
 * buffer. Accepting, contract callbacks and publishing share connections, allowed_, secured_ and
 * cipher_ under connectionsMutex, which methods ending in Locked expect to be held. Clients taken
 * off the list go to release. stop closes the guard first and then returns the subscriptions.
 */
#include <pellin/fusion_publishing/SecureMessageServerAsio.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <core/ConvertIP.h>
#include <message_board/CallGuard.h>
#include <message_board/CyberSecurityContract.h>
#include <pellin/fusion_publishing/ReceiveHandlerAsioSecure.h>
#include <pellin/fusion_publishing/SecuredFrameCipher.h>

namespace varnello {
namespace pellin_asio {

namespace {

// Puts four zero bytes before the text and no terminator after it: "ab" gives six bytes.
std::vector<unsigned char> notice(const char* text) {
    std::vector<unsigned char> bytes(4, 0);
    for (const char* c = text; *c != '\0'; ++c) {
        bytes.push_back(static_cast<unsigned char>(*c));
    }
    return bytes;
}

/// The client's address as the contract keys it: dotted IPv4 also under the IPv6 flag.
std::string clientAddress(const intercoms::tcp_connection& connection) {
    return ip_format::ConvertIP::simplifyIPv4Address(connection.ip());
}

}  // namespace

const char* const SecureMessageServerAsio::SECURED_ON_NOTICE =
    " Connection was interrupted due to security state set ON. Start TCP Listener with credentials provided. [Ctrl-C]";
const char* const SecureMessageServerAsio::SECURED_OFF_NOTICE =
    " Connection was interrupted due to security state set OFF. Start either nc or TCP Listener unsecure mode. "
    "[Ctrl-C]";

SecureMessageServerAsio::SecureMessageServerAsio(int port, bool receiveData, bool hasTopic)
    : MessageServerAsio(port, receiveData, hasTopic), contract_(messaging::CyberSecurityContract::instance()),
      acceptRetryTimer_(ioContext), guard_(messaging::CallGuard::create()) {
    // The signal keeps its slots for the contract's life: the slot holds the guard weakly, so a
    // server that is gone costs one dead slot and is never called.
    std::weak_ptr<messaging::CallGuard> guard = guard_;
    contract_.connectNewCredentialsSignal([guard, this](bool changed) {
        const std::shared_ptr<messaging::CallGuard> held = guard.lock();
        if (!held) {
            return;
        }
        const messaging::CallGuard::Pass pass = held->enter();
        if (pass) {
            onNewCredentials(changed);
        }
    });
}

// The qualified name states what happens in a destructor anyway: this class's stop runs, not an
// override further down.
SecureMessageServerAsio::~SecureMessageServerAsio() { SecureMessageServerAsio::stop(); }

void SecureMessageServerAsio::stop() {
    // Closed before anything is taken apart, since the contract's and the handlers' callbacks go
    // on only with a pass from this guard.
    guard_->close();
    std::map<std::string, std::size_t> subscribed;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        // Taking the map out under the lock lets the contract be called without it; the contract's
        // callbacks take the same mutex in onAllowed. A second stop finds the map empty and
        // unsubscribes nothing twice.
        subscribed.swap(subscriptions_);
    }
    const int listened = portNumber();
    for (const auto& entry : subscribed) {
        // One call for each subscription: an address that connected three times was counted to
        // three in handleAccept and is unsubscribed three times.
        for (std::size_t i = 0; i < entry.second; ++i) {
            contract_.unsubscribeFromIpPortAllowed(entry.first, listened);
        }
    }
    // Posted so that the timer is touched from the context that also runs its handler, and before
    // the base class stops.
    boost::asio::post(ioContext, [this] { acceptRetryTimer_.cancel(); });
    MessageServerAsio::stop();
    std::lock_guard<std::mutex> lock(connectionsMutex);
    allowed_.clear();
}

// While listeningPort gives 0, the configured port stands in. Subscriptions and registrations are
// keyed by this number, so both sides have to use the same one.
int SecureMessageServerAsio::portNumber() const {
    const int listened = listeningPort();
    return listened != 0 ? listened : port;
}

std::unique_ptr<messaging::ReceiveHandlerBase> SecureMessageServerAsio::createHandler(std::shared_ptr<Socket> socket,
                                                                                      bool hasTopic) {
    auto handler = std::make_unique<ReceiveHandlerAsioSecure>(socket, hasTopic);
    // The handler and its signal live inside the client's connection, so the slot needs no handle
    // of its own; it reaches the server through the guard.
    std::weak_ptr<messaging::CallGuard> guard = guard_;
    std::weak_ptr<Socket> weakSocket = socket;
    handler->connectConnectionStateChanged([guard, weakSocket, this](bool) {
        const std::shared_ptr<messaging::CallGuard> held = guard.lock();
        if (!held) {
            return;
        }
        const messaging::CallGuard::Pass pass = held->enter();
        if (pass) {
            // Posted rather than called: removing the client right here could destroy the handler
            // while its own signal is still running.
            boost::asio::post(ioContext, [this, weakSocket] { onStreamEnded(weakSocket); });
        }
    });
    return handler;
}

// Finds the client by socket identity, as several clients can share an address. If the socket is
// gone, or another path has already removed the client, nothing happens.
void SecureMessageServerAsio::onStreamEnded(const std::weak_ptr<Socket>& socket) {
    const std::shared_ptr<Socket> ended = socket.lock();
    if (!ended) {
        return;
    }
    Connections dropped;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            if ((*it)->socket() == ended) {
                removeLocked(it, dropped);
                break;
            }
        }
    }
    release(std::move(dropped));
}

// Moves one client from the list into dropped and returns the iterator after it, so that a caller
// can remove while iterating. The client is copied to dropped before the erase, which keeps the
// connection alive until release.
SecureMessageServerAsio::Connections::iterator SecureMessageServerAsio::removeLocked(Connections::iterator client,
                                                                                     Connections& dropped) {
    const std::shared_ptr<Socket> socket = (*client)->socket();
    for (auto entry = allowed_.begin(); entry != allowed_.end(); ++entry) {
        // allowed_ holds one socket for each address. Only the client that owns this socket takes
        // the permission with it; when another client from the same address goes, the entry stays.
        if (entry->second == socket) {
            contract_.registerConnection(entry->first, portNumber(), false);
            allowed_.erase(entry);
            break;
        }
    }
    std::string address;
    // The endpoints of a broken connection may no longer be readable. That costs only the log
    // text; the removal goes on below.
    try {
        if (socket && socket->is_open()) {
            address = (*client)->ip() + " disconnecting from port " + std::to_string(socket->local_endpoint().port());
        }
    } catch (const std::exception& error) {
        logger.warnStream() << "~tcp_connection: " << error.what();
    }
    dropped.push_back(*client);
    const auto next = connections.erase(client);
    connectionCount = connections.size();
    logger.debugStream() << address << " connections size:erase:" << connections.size();
    return next;
}

// Gives the references to a handler on ioContext. Posting never runs the handler inside the call,
// so the connections are not torn down here, even when checkStateLocked calls this with
// connectionsMutex held.
void SecureMessageServerAsio::release(Connections dropped) {
    if (!dropped.empty()) {
        // A pending write holds its connection, so a notice still goes out before the close.
        boost::asio::post(ioContext, [dropped = std::move(dropped)] {});
    }
}

// Takes over the contract's current mode and returns 0 for no change, 1 for switched on, 2 for
// switched off. Either switch drops every client, as those connected under the old mode have to
// connect again. The user is only the name under which the contract's log gets the entry.
int SecureMessageServerAsio::checkStateLocked(const std::string& user) {
    const bool now = contract_.isTcpSecured();
    int change = 0;
    if (now != secured_) {
        // Set before disconnectLocked runs, which picks its notice by this flag.
        secured_ = now;
        const int listened = portNumber();
        if (now) {
            change = 1;
            logger.debugStream() << "Port: " << listened << " state = Secured";
            if (contract_.isLoggerSetup()) {
                contract_.infoStream(user) << "TCP " << listened << " set secured: must reconnect all";
            }
        } else {
            change = 2;
            logger.debugStream() << "Port: " << listened << " state = Unsecured";
            if (cipher_) {
                cipher_.reset();
                logger.infoStream() << "TCP port " << listened << " secured traffic key withdrawn";
            }
            if (contract_.isLoggerSetup()) {
                contract_.infoStream(user) << "TCP port " << listened << " set unsecured";
            }
        }
        Connections dropped;
        // The empty address selects every client.
        disconnectLocked(std::string(), dropped);
        release(std::move(dropped));
    }
    if (secured_) {
        const messaging::OptionalSecurityToken token = contract_.getSecurityToken();
        // Checked on each call, not just on a switch: the token may arrive after the mode was set,
        // or be replaced later, and the cipher then follows at the next call.
        if (token && (!cipher_ || cipher_->key() != *token)) {
            setUpCipherLocked(*token);
        }
    }
    return change;
}

// The assignment comes last, so a failure leaves cipher_ as it was. It is logged, and because the
// key still differs from the token, the next checkStateLocked tries again.
void SecureMessageServerAsio::setUpCipherLocked(const messaging::SecurityToken& token) {
    try {
        SecuredFrameCipher::Key key;
        std::copy(token.begin(), token.end(), key.begin());
        cipher_ = std::make_unique<SecuredFrameCipher>(
            key, SecuredFrameCipher::parseSeparator(messaging::CyberSecurityContract::uuidStrEncryptedBufSeparator()));
        logger.infoStream() << "TCP port " << portNumber() << " traffic is now secured";
    } catch (const std::exception& error) {
        logger.errorStream() << "TCP Possible socket operation or encryption error: " << error.what();
    } catch (...) {
        logger.errorStream() << "TCP Possible socket operation or encryption error.";
    }
}

// Sends the notice to the clients at the address, or to all for an empty one, and takes them off
// the list. Unlike removeLocked it leaves allowed_ and the contract's registrations alone, so a
// caller that ends a permission has to do that itself.
void SecureMessageServerAsio::disconnectLocked(const std::string& address, Connections& dropped) {
    const std::vector<unsigned char> text = notice(secured_ ? SECURED_ON_NOTICE : SECURED_OFF_NOTICE);
    for (auto it = connections.begin(); it != connections.end();) {
        try {
            if (!address.empty() && clientAddress(**it) != address) {
                ++it;
                continue;
            }
            (*it)->publishData(text);
        } catch (const std::exception& error) {
            logger.debugStream() << "publishData failed due to " << error.what();
        } catch (...) {
            logger.debugStream() << "publishData failed due to unknown exception";
        }
        // Reached after an exception too: a client whose address cannot be read or whose notice
        // fails is dropped like the others. Only a client at a different address skips this, by
        // the continue above.
        dropped.push_back(*it);
        it = connections.erase(it);
    }
    connectionCount = connections.size();
}

// New credentials cut off every client so that each has to connect again. The cipher is not
// replaced here but by the next checkStateLocked.
void SecureMessageServerAsio::onNewCredentials(bool changed) {
    if (!changed) {
        return;
    }
    Connections dropped;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        disconnectLocked(std::string(), dropped);
    }
    release(std::move(dropped));
}

void SecureMessageServerAsio::onAllowed(const std::string& address, const std::weak_ptr<Socket>& socket, bool allowed) {
    Connections dropped;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        if (allowed) {
            // The socket is held weakly until now, so a permission that arrives after its client
            // has gone is not recorded.
            if (const std::shared_ptr<Socket> client = socket.lock()) {
                allowed_[address] = client;
            }
        } else {
            // The security API switches the mode off first and then logs every address out: the
            // switch is taken (and its clients dropped with the notice of unsecured mode) before the
            // log-out is judged, or they would be dropped with the notice of secured mode.
            checkStateLocked(address);
            const auto entry = allowed_.find(address);
            if (entry != allowed_.end()) {
                contract_.registerConnection(address, portNumber(), false);
                allowed_.erase(entry);
            }
            // Looked up before the disconnect, which would empty the list of just the clients this
            // log entry is about.
            bool connected = false;
            for (const auto& connection : connections) {
                try {
                    connected = connected || clientAddress(*connection) == address;
                } catch (const std::exception&) {
                    // a client whose address cannot be read any more is not this one
                }
            }
            if (connected && contract_.isLoggerSetup()) {
                contract_.infoStream(address) << "port " << portNumber() << " secured";
            }
            if (secured_ && connected) {
                disconnectLocked(address, dropped);
            }
        }
    }
    release(std::move(dropped));
}

// Waits before accepting again, because an accept error that persists would otherwise come back at
// once and keep the loop spinning. A cancelled timer reports an error, and then no accept is
// started.
void SecureMessageServerAsio::resumeAcceptingLater() {
    acceptRetryTimer_.expires_after(ACCEPT_RETRY);
    acceptRetryTimer_.async_wait([this](const boost::system::error_code& error) {
        if (!error && acceptor.is_open()) {
            startAccept();
        }
    });
}

// Closes the connection and returns true when the list is full. With a bound of 2, counts 0 and 1
// pass and the third client is refused. It runs before the subscription, so a refused client
// leaves nothing to unsubscribe.
bool SecureMessageServerAsio::refusedAtBound(const intercoms::tcp_connection::pointer& connection,
                                             const std::string& address) {
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        count = connections.size();
    }
    const std::size_t bound = maxClients_.load();
    if (count < bound) {
        return false;
    }
    // Said before the close, so that whoever sees the close finds the refusal logged.
    refused_.fetch_add(1);
    // One warning for each run of refusals; accepting a client in handleAccept resets the flag.
    if (!refusing_) {
        refusing_ = true;
        logger.warnStream() << "Port " << portNumber() << " refused a connection from " << address << ": it serves "
                            << count << " clients, its bound (MaxClients " << bound
                            << "); further refusals until a client is accepted are logged at debug level";
    } else {
        logger.debugStream() << "Port " << portNumber() << " refused a connection from " << address
                             << " at its bound of " << bound << " clients";
    }
    connection->close();
    return true;
}

// Every path except the stopping one starts the next accept, at once or through the retry timer. A
// new return without it would leave the port deaf, and a second start would run two accepts side
// by side.
void SecureMessageServerAsio::handleAccept(intercoms::tcp_connection::pointer connection,
                                           const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted || !acceptor.is_open()) {
        if (!error) {
            connection->close();  // accepted just before the stop closed the acceptor
        }
        return;  // stopping: the accept loop ends here
    }
    if (error) {
        logger.warnStream() << "Connection accept error: " << error.message();
        boost::system::error_code ignored;
        connection->socket()->close(ignored);
        resumeAcceptingLater();
        return;
    }
    std::string address;
    try {
        // Reading the address throws when the peer has already gone; that costs this client only.
        address = clientAddress(*connection);
    } catch (const std::exception& gone) {
        logger.debugStream() << "Connection accept error: " << gone.what();
        connection->close();
        startAccept();
        return;
    }
    if (refusedAtBound(connection, address)) {
        startAccept();
        return;
    }
    const int listened = portNumber();
    std::weak_ptr<messaging::CallGuard> guard = guard_;
    std::weak_ptr<Socket> socket = connection->socket();
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        // Counted for each connection, not for each address, to match the subscription made below.
        ++subscriptions_[address];
    }
    // Outside the client-list mutex: the contract calls back at once, under its dispatcher lock.
    contract_.subscribeToIpPortAllowed(address, listened, [guard, this, address, socket](bool allowed) {
        const std::shared_ptr<messaging::CallGuard> held = guard.lock();
        if (!held) {
            return;
        }
        const messaging::CallGuard::Pass pass = held->enter();
        if (pass) {
            onAllowed(address, socket, allowed);
        }
    });
    bool accepted = false;
    int change = 0;
    bool secured = false;
    {
        // The subscription's immediate callback may already have filled allowed_, so the
        // permission is judged only now. Checking the state first also drops clients of the old
        // mode before this one joins the list.
        std::lock_guard<std::mutex> lock(connectionsMutex);
        change = checkStateLocked(address);
        secured = secured_;
        accepted = !secured || allowed_.count(address) != 0;
        if (secured) {
            contract_.registerConnection(address, listened, accepted);
        }
    }
    const char* mode = secured ? " secure" : " unsecure";
    if (accepted && contract_.isLoggerSetup()) {
        contract_.infoStream(address) << address << " connected to port " << listened << mode << " mode";
    }
    if (!accepted) {
        // Here the mode is secured, so a change can only be 1: this attempt was the first to
        // notice the switch. It is then logged as rejected and goes on to announce the new client
        // count. With no change the attempt ends quietly.
        if (change == 0) {
            logger.debugStream() << "connection attempt by " << address << " to port " << listened
                                 << " in between auth change";
            startAccept();
            return;
        }
        if (contract_.isLoggerSetup()) {
            contract_.infoStream(address)
                << "connection attempt by " << address << " to port " << listened << " rejected" << mode << " mode";
        }
    }
    logger.debugStream() << "TCP Incoming connection " << (secured ? "SECURED" : "UNSECURED") << ' '
                         << (accepted ? "ACCEPTED" : "REJECTED") << " remote IP: " << address
                         << " local port: " << listened;
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        if (accepted) {
            refusing_ = false;
            connections.push_back(connection);
            connectionCount = connections.size();
            logger.debugStream() << "Remote IP " << address << " now on " << listened
                                 << " connections size:push_back:" << connections.size();
        }
        count = connections.size();
    }
    if (accepted) {
        // The handler never yields data (clients only listen), so nothing is forwarded from it.
        if (receiveData) {
            connection->startReceiving();
            logger.infoStream() << "Connection established on " << listened;
        } else {
            logger.infoStream() << "Output data connection established";
        }
    }
    // Emitted with the count taken under the lock, but after leaving it, so that a slot may call
    // back into the server without blocking on the mutex.
    newConnectionsSignal(count);
    clientsCondition.notify_all();
    startAccept();
}

// Runs until pop returns false. A buffer that fails is given up, but the loop goes on with the
// next.
void SecureMessageServerAsio::publishData() {
    std::shared_ptr<std::vector<unsigned char>> buffer;
    while (publishQueue.pop(buffer)) {
        // Declared outside the try block, so clients removed before an exception still reach
        // release.
        Connections dropped;
        try {
            std::lock_guard<std::mutex> lock(connectionsMutex);
            // Checked for each buffer, so a switch of mode takes effect before the next one goes
            // out, even when no client connects in between.
            checkStateLocked(std::string());
            std::shared_ptr<std::vector<unsigned char>> frame = buffer;
            if (secured_) {
                // Without a token yet, or when sealing fails, nothing of the buffer goes out.
                frame = cipher_ ? cipher_->seal(*buffer) : nullptr;
                if (!frame) {
                    logger.debugStream() << "Port: " << portNumber() << " secured without a key: " << buffer->size()
                                         << " bytes not sent";
                }
            }
            if (frame) {
                for (auto it = connections.begin(); it != connections.end();) {
                    // A false result means the client is finished: removeLocked erases it and
                    // supplies the next iterator, as the old one is no longer valid.
                    it = (*it)->publishData(*frame) ? std::next(it) : removeLocked(it, dropped);
                }
            }
        } catch (const std::exception& error) {
            logger.warnStream() << "Possible socket operation or encryption error: " << error.what();
        } catch (...) {
            logger.warnStream() << "Possible socket operation or encryption error.";
        }
        release(std::move(dropped));
        buffer.reset();
    }
    logger.debugStream() << "TCP publishData() thread exit";
}

}  // namespace pellin_asio
}  // namespace varnello
