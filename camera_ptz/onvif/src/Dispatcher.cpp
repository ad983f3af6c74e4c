#include <camera_ptz/onvif/Dispatcher.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <logging_manager/LoggingManager.h>

namespace ptz_camera {

namespace {

using boost::asio::ip::tcp;

// The protocol of a connected descriptor, for adopting it into an asio socket.
tcp protocolOf(int descriptor) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.ss_family == AF_INET6) {
        return tcp::v6();
    }
    return tcp::v4();
}

}  // namespace

AsyncRequest::~AsyncRequest() = default;

bool isSocketUp(int descriptor) {
    int error = 0;
    socklen_t length = sizeof(error);
    return ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) == 0;
}

// Everything the worker thread touches, shared with it so that a dispatcher destroyed on its own
// worker leaves the loop's objects alive until the loop has returned.
struct Dispatcher::State {
    // One armed wait: the borrowed descriptor and the answer deadline. Worker thread only.
    struct Entry {
        std::weak_ptr<AsyncRequest> request;
        std::uint64_t serial = 0;
        std::unique_ptr<tcp::socket> socket;
        std::unique_ptr<boost::asio::steady_timer> deadline;
    };

    explicit State(const Logger& logger) : log(logger), work(boost::asio::make_work_guard(io)) {}

    ~State() { releaseAll(); }

    void run();
    void registerRequest(const std::weak_ptr<AsyncRequest>& weak, int descriptor, int watched);
    void finish(int descriptor, std::uint64_t serial, const boost::system::error_code& error, bool timedOut);
    bool arm(Entry& entry, int descriptor, int watched);

    // Closes the watching duplicate (the request's own descriptor stays as it is); pending waits
    // end aborted.
    static void release(Entry& entry) {
        if (entry.deadline) {
            entry.deadline->cancel();
        }
        if (entry.socket && entry.socket->is_open()) {
            boost::system::error_code ignored;
            entry.socket->close(ignored);
        }
    }

    void releaseAll() {
        for (auto& item : requests) {
            release(item.second);
        }
        requests.clear();
    }

    Logger log;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::mutex mutex;  // guards thread, stopped
    std::unique_ptr<std::thread> thread;
    bool stopped = false;
    std::condition_variable running_cv;
    std::atomic<bool> running{false};
    std::unordered_map<int, Entry> requests;  // worker thread only
    std::uint64_t next_serial = 0;            // worker thread only
};

void Dispatcher::State::run() {
    log.debugStream() << "ONVIF Start Dispatcher Thread [" << std::this_thread::get_id() << "]";
    {
        std::lock_guard<std::mutex> lock(mutex);
        running = !stopped;
    }
    running_cv.notify_all();
    while (running) {
        try {
            io.run();
            break;
        } catch (const std::exception& e) {
            log.warnStream() << "Dispatcher completion failed: " << e.what();
        } catch (...) {
            log.warnStream() << "Dispatcher completion failed with an unknown exception";
        }
    }
    running = false;
    log.debugStream() << "ONVIF Stop Dispatcher Thread [" << std::this_thread::get_id() << "]";
}

bool Dispatcher::State::arm(Entry& entry, int descriptor, int watched) {
    boost::system::error_code error;
    entry.socket = std::make_unique<tcp::socket>(io);
    entry.socket->assign(protocolOf(watched), watched, error);
    if (error) {
        log.debugStream() << "activateSocketHolder caught assign: " << error.message();
        entry.socket.reset();
        ::close(watched);
        return false;
    }
    const std::uint64_t serial = entry.serial;
    entry.socket->async_wait(tcp::socket::wait_read, [this, descriptor, serial](const boost::system::error_code& e) {
        finish(descriptor, serial, e, false);
    });
    entry.deadline = std::make_unique<boost::asio::steady_timer>(io);
    auto request = entry.request.lock();
    entry.deadline->expires_after(request ? request->answerDeadline() : std::chrono::seconds(3));
    entry.deadline->async_wait([this, descriptor, serial](const boost::system::error_code& e) {
        if (!e) {
            finish(descriptor, serial, e, true);
        }
    });
    return true;
}

void Dispatcher::State::registerRequest(const std::weak_ptr<AsyncRequest>& weak, int descriptor, int watched) {
    auto request = weak.lock();
    if (!request) {
        ::close(watched);
        return;
    }
    std::shared_ptr<AsyncRequest> older;
    auto found = requests.find(descriptor);
    if (found != requests.end()) {
        older = found->second.request.lock();
        release(found->second);
        requests.erase(found);
    }
    // The older request's connection was closed when the newer one connected: its answer is gone.
    if (older && older != request) {
        older->abandon("replaced by a newer request", -1);
    }
    // Registered after a newer request of its context went out (the newer one may even have taken
    // the same descriptor number): nothing of it is left to wait for.
    if (request->superseded()) {
        ::close(watched);
        request->abandon("replaced by a newer request", -1);
        return;
    }
    Entry entry;
    entry.request = weak;
    entry.serial = ++next_serial;
    if (!arm(entry, descriptor, watched)) {
        log.warnStream() << "Failed to launch request for " << descriptor;
        request->response(std::runtime_error("SOAP request failed: the connection cannot be watched"));
        return;
    }
    requests.emplace(descriptor, std::move(entry));
}

void Dispatcher::State::finish(int descriptor, std::uint64_t serial, const boost::system::error_code& error,
                               bool timedOut) {
    auto found = requests.find(descriptor);
    if (found == requests.end() || found->second.serial != serial) {
        return;  // replaced, released or stopped meanwhile
    }
    auto request = found->second.request.lock();
    release(found->second);
    requests.erase(found);
    if (!request) {
        return;
    }
    if (timedOut) {
        log.warnStream() << "readFinish: no answer within the receive time-out";
        request->abandon("timed out waiting for the answer", -1);
    } else if (error) {
        log.warnStream() << "readFinish: " << error.message();
        request->response(std::runtime_error(error.message()));
    } else if (request->superseded()) {
        request->abandon("replaced by a newer request", -1);
    } else {
        request->response(std::runtime_error(""));
    }
}

Dispatcher::Dispatcher() {
    setLogger(LoggingManager::getInstance().getLogger("PTZ Camera Dispatcher"));
    state_ = std::make_shared<State>(getLogger());
}

Dispatcher::~Dispatcher() { stop(); }

void Dispatcher::startRequest(std::shared_ptr<AsyncRequest> request) {
    try {
        startRequestPrivate(request);
    } catch (const std::exception& e) {
        getLogger().warnStream() << "startRequest caught " << e.what();
    } catch (...) {
        getLogger().warnStream() << "startRequest caught unknown exception";
    }
}

void Dispatcher::startRequestPrivate(const std::shared_ptr<AsyncRequest>& request) {
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (!state_->thread && !state_->stopped) {
            auto state = state_;
            state_->thread = std::make_unique<std::thread>([state] { state->run(); });
        }
        if (!state_->running) {
            state_->running_cv.wait_for(lock, std::chrono::milliseconds(200),
                                        [this] { return state_->running.load(); });
        }
        if (!state_->running) {
            getLogger().errorStream() << "cannot start request as worker thread is not running";
            return;
        }
    }
    // Sent without the dispatcher's lock: a camera that does not answer holds up only its own caller.
    if (!doStartRequest(request)) {
        return;
    }
    // The worker watches a duplicate made here, on the thread that sent: the request's context may
    // close or reuse its own descriptor with its next send, and the watch is never confused by it.
    const int descriptor = request->socket_fd();
    const int watched = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    if (watched < 0) {
        getLogger().warnStream() << "Failed to launch request for " << descriptor;
        request->response(std::runtime_error(std::string("SOAP request failed: ") + std::strerror(errno)));
        return;
    }
    std::weak_ptr<AsyncRequest> weak = request;
    // Closed with the posted registration when a stopped loop drops it unrun; weak, so that such a
    // registration does not keep the loop's state alive.
    std::shared_ptr<int> held(new int(watched), [](int* fd) {
        if (*fd >= 0) {
            ::close(*fd);
        }
        delete fd;
    });
    std::weak_ptr<State> owner = state_;
    boost::asio::post(state_->io, [owner, weak, descriptor, held] {
        const auto state = owner.lock();
        if (!state) {
            return;
        }
        const int taken = *held;
        *held = -1;
        state->registerRequest(weak, descriptor, taken);
    });
}

bool Dispatcher::doStartRequest(const std::shared_ptr<AsyncRequest>& request) {
    if (request->request()) {
        getLogger().debugStream() << "STARTED " << request->socket_fd();
        return true;
    }
    const int error = errno;
    std::ostringstream text;
    text << "SOAP request failed sys.error: " << std::strerror(error) << " errno:" << std::hex << error;
    request->response(std::runtime_error(text.str()));
    return false;
}

void Dispatcher::stop() {
    std::unique_ptr<std::thread> worker;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->stopped) {
            return;
        }
        state_->stopped = true;
        worker = std::move(state_->thread);
    }
    state_->running = false;
    state_->work.reset();
    state_->io.stop();
    if (!worker) {
        return;
    }
    if (worker->get_id() == std::this_thread::get_id()) {
        // Inside a completion: the loop returns after it, and the worker ends with the last
        // reference to the state.
        state_->releaseAll();
        worker->detach();
        return;
    }
    worker->join();
    state_->releaseAll();
}

}  // namespace ptz_camera
