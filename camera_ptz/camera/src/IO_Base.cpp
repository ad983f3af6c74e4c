#include <camera_ptz/camera/IO_Base.h>

#include <condition_variable>
#include <exception>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/beast/http/status.hpp>

#include <logging_manager/Logger.h>
#include <simple_http/basic_client.h>
#include <sync/ThreadPool.h>

namespace ptz_camera {
namespace {

// The pool whose task this thread is running, or null: a worker runs only its own pool's tasks, so
// the mark set at a task's start still names that pool when the task's last reference goes.
thread_local const IO_Base* t_worker_of = nullptr;

// The pools not yet ended, for awaitEnd. Apart from the shared pool's mutex (a pool is made under
// that one), and never destroyed: a detached joiner may still signal it while the process exits.
struct LivePools {
    std::mutex mutex;
    std::condition_variable ended;  // signalled under mutex when a pool's workers are joined
    std::size_t live = 0;
};

LivePools& livePools() {
    static LivePools* const pools = new LivePools;
    return *pools;
}

void poolBegun() {
    const std::lock_guard<std::mutex> lock(livePools().mutex);
    ++livePools().live;
}

// Under the lock, so that awaitEnd sees everything the joined workers did.
void poolEnded() {
    LivePools& pools = livePools();
    const std::lock_guard<std::mutex> lock(pools.mutex);
    --pools.live;
    pools.ended.notify_all();
}

}  // namespace

std::mutex IO_Base::s_mutex_;
std::weak_ptr<IO_Base> IO_Base::s_io_base_;

// One admission: given back by the request's handler, or at the latest when the task ends (an
// exception, a task of enqueTask, a request that ended without a handler).
class IO_Base::Admission {
public:
    explicit Admission(IO_Base& base) : base_(base) {}
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;
    ~Admission() { release(); }

    void release() {
        if (!released_) {
            released_ = true;
            base_.release();
        }
    }

private:
    IO_Base& base_;
    bool released_ = false;
};

IO_Base::IO_Base(int timeout_ms, std::size_t max_in_flight)
    : LoggedComponent("ptz_camera::IO_BASE"), pool_(std::make_unique<ThreadPool>(NUM_THREADS)), timeout_ms_(timeout_ms),
      max_in_flight_(max_in_flight) {
    pool_->setLoggerFunc([this](const std::string& text) { logger.warnStream() << text; });
    poolBegun();
}

IO_Base::~IO_Base() {
    pool_->setLoggerFunc({});
    if (t_worker_of == this) {
        // The last holder let go inside one of our tasks: that worker cannot join itself. Another
        // thread stops and joins the workers once this task has returned to its worker's loop.
        std::thread([pool = std::move(pool_)]() mutable {
            pool.reset();
            poolEnded();
        }).detach();
        return;
    }
    pool_.reset();
    poolEnded();
}

bool IO_Base::awaitEnd(std::chrono::milliseconds limit) {
    LivePools& pools = livePools();
    std::unique_lock<std::mutex> lock(pools.mutex);
    return pools.ended.wait_for(lock, limit, [&pools] { return pools.live == 0; });
}

std::shared_ptr<IO_Base> IO_Base::instance() {
    const std::lock_guard<std::mutex> lock(s_mutex_);
    std::shared_ptr<IO_Base> live = s_io_base_.lock();
    if (!live) {
        live = std::make_shared<IO_Base>(1000, 10);
        s_io_base_ = live;
    }
    return live;
}

bool IO_Base::admit() {
    std::size_t count = in_flight_.load();
    while (count < max_in_flight_) {
        if (in_flight_.compare_exchange_weak(count, count + 1)) {
            return true;
        }
    }
    logger.warnStream() << "Camera HTTP request queue length OVERFLOW!";
    return false;
}

void IO_Base::release() {
    std::size_t count = in_flight_.load();
    while (count != 0) {
        if (in_flight_.compare_exchange_weak(count, count - 1)) {
            return;
        }
    }
    logger.warnStream() << "Camera HTTP request queue length decrement not possible!";
}

void IO_Base::queue(const std::function<void(Admission&)>& work) {
    if (!admit()) {
        return;
    }
    std::shared_ptr<IO_Base> self = shared_from_this();
    try {
        pool_->enqueue([self, work] {
            t_worker_of = self.get();
            Admission admission(*self);
            work(admission);
        });
    } catch (const std::exception& e) {
        release();
        logger.warnStream() << "HTTP GET error " << e.what();
    }
}

void IO_Base::enqueTask(const std::function<void()>& task) {
    queue([task](Admission&) { task(); });
}

void IO_Base::httpGetSimpleAuth(const std::string& url, const Callback& callback, const std::string& user,
                                const std::string& password) {
    queue([this, url, callback, user, password](Admission& admission) {
        runRequest(url, callback, user, password, admission);
    });
}

void IO_Base::runRequest(const std::string& url, const Callback& callback, const std::string& user,
                         const std::string& password, Admission& admission) {
    try {
        boost::asio::io_context io;
        auto client = std::make_shared<simple_http::basic_client>(
            io,
            [this, &callback, &admission](simple_http::request&, simple_http::response& response) {
                const int status = static_cast<int>(response.result_int());
                if (status == 200 || status == 204) {
                    callback(status, response.body());
                } else {
                    std::string reason(response.reason());
                    if (reason.empty()) {
                        reason = std::string(boost::beast::http::obsolete_reason(response.result()));
                    }
                    callback(status, reason);
                    logger.warnStream() << "Camera HTTP request failed [" << status << "]" << reason;
                }
                admission.release();
            },
            timeout_ms_);
        client->failureHandler = [this, &admission](const simple_http::request&, const simple_http::response&,
                                                    simple_http::fail_reason, std::string_view message) {
            logger.warnStream() << "Camera HTTP request failed " << std::string(message);
            admission.release();
        };
        simple_http::url target(url);
        target.setUser(user);
        target.setPasswd(password);
        client->performRequest(target, boost::beast::http::verb::get, {}, "", 0, false, 11);
        io.run();
    } catch (const std::exception& e) {
        logger.warnStream() << "HTTP GET error " << e.what();
    } catch (...) {
        logger.warnStream() << "HTTP GET error unknown";
    }
}

}  // namespace ptz_camera
