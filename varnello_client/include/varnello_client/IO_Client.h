#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <logging_manager/LoggedComponent.h>
#include <ytl/Connection.h>
#include <ytl/Producer.h>
#include <ytl/Signal.h>

#include <varnello_client/SensorState.h>

namespace boost {
namespace asio {
class io_context;
}  // namespace asio
}  // namespace boost

namespace varnello {
namespace client {

class DeviceInfo;
class IO_Sensor_Client_Plugin;

/// What a sensor client is made with.
struct IO_Sensor_Client_Params {
    std::string host;
    std::string name;
    std::int32_t port = -1;
    std::int32_t queueLimit = 10;         // most raw packets held for the publishing thread
    std::int64_t connectTimeout = 10000;  // milliseconds
};

/// A shared, immutable raw packet: one whole frame as the sensor sent it.
using Packet = std::shared_ptr<const std::vector<std::uint8_t>>;

/// Base of every sensor client (the built-in TCP client and the driver plug-ins' clients). Its
/// packet output is the Producer; packet subscribers run on the client's delivery thread, the
/// raw-byte, time-out and health subscribers on the thread that runs the client's I/O. The
/// operations keep the order of the driver contract; interface classes have their key function
/// here, so dynamic_cast and catch work across dlopen.
class IO_Client : public ytl::Producer<Packet>, public LoggedComponent {
public:
    using ConfigValue = std::variant<std::string, bool, int, std::uint64_t>;
    using ConfigMap = std::map<std::string, ConfigValue>;

    /// Counters of a run; reset at each run, read from any thread.
    struct Statistics {
        std::atomic<std::uint64_t> framesReceived{0};
        std::atomic<std::uint64_t> framesDropped{0};
        std::atomic<std::uint64_t> peakQueue{0};
        void reset() {
            framesReceived = 0;
            framesDropped = 0;
            peakQueue = 0;
        }
    };

    IO_Client();
    IO_Client(const IO_Client&) = delete;
    IO_Client& operator=(const IO_Client&) = delete;
    ~IO_Client() override;

    virtual bool configureSensor(ConfigMap&& settings, std::function<void(bool, std::string)> done, bool apply);
    /// Client properties (text to text), read by the client when it runs.
    virtual std::map<std::string, std::string>& properties();
    /// True when the client takes a device user and password.
    virtual bool securable();
    virtual bool hasDeviceInfo();
    virtual bool validateDeviceInfo();
    virtual std::shared_ptr<DeviceInfo> getDeviceInfoManager();
    virtual ytl::Connection connectToTimeout(const std::function<void()>& callback);
    virtual ytl::Connection connectToRawBytes(const std::function<void(std::vector<std::uint8_t>)>& callback);
    virtual ytl::Connection connectSensorHealthUpdate(const std::function<void(SensorState)>& callback);
    /// Blocks until stop or failure; a refused login throws ExceptionAuthenticationFailed.
    virtual void run() = 0;
    /// Any thread, repeatable.
    virtual void stop() = 0;
    virtual void setDeviceUser(const std::string& user);
    virtual void setDevicePwd(const std::string& password);
    /// Hands one packet to the packet subscribers on the calling thread.
    virtual void producePacket(std::vector<std::uint8_t> packet);

    void setLogger(const Logger& logger) override;

    const Statistics& statistics() const { return statistics_; }

    /// The plug-in of that driver (libraries "lib*sensor_client_driver*" beside this library,
    /// group "LIDAR"), or null.
    static IO_Sensor_Client_Plugin* ioClientClassFactory(const std::string& driver);

protected:
    boost::asio::io_context& ioContext();
    /// Number of raw-byte subscribers: copies for them are made only when there is one.
    int rawSubscriberCount() const { return rawBytes_.connectionCount(); }

    IO_Sensor_Client_Params params_;
    Statistics statistics_;
    ytl::Signal<std::vector<std::uint8_t>> rawBytes_;
    ytl::Signal<> timeout_;
    ytl::Signal<SensorState> health_;

private:
    std::unique_ptr<boost::asio::io_context> io_;
    std::map<std::string, std::string> properties_;
};

}  // namespace client
}  // namespace varnello
