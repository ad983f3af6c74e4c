#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <logging_manager/LoggedComponent.h>
#include <sensor_manager/InsClientBase.h>
#include <ytl/ScopedConnection.h>

namespace varnello {

class SettingsManager;
namespace data_recorder {
class RawDataRecorder;
}

/// One INS sensor as the "Sensors" settings describe it.
struct InsInfo {
    std::string address = "//dev//ttyUSB0";
    std::wstring name = L"INS";
    std::int32_t baudRate = 115200;
    std::int32_t dataRate = 50;
    std::int32_t type = 0;  // the recorder's code of "ysim"
    std::string settingsPath;
};

/// Reads the "Ins" elements of "Sensors" (through path guards) and appends their descriptions;
/// std::runtime_error "Unsupported ins type: <type>" for any type but "ysim" (any case).
void readInsSettings(SettingsManager& settings, std::vector<InsInfo>& descriptions);

/// The INS half of the sensor manager: the INS descriptions of the settings, a table of INS clients
/// by name (nothing in the system enters one yet), raw-data subscriptions, start, stop, recording.
/// Driven from the facade's thread; raw messages reach subscribers on each client's publishing thread.
class InsManager : public LoggedComponent {
public:
    using Info = InsInfo;

    InsManager() = default;
    ~InsManager() override;

    void loadSettings(const std::shared_ptr<SettingsManager>& settings);
    const std::vector<Info>& getInfoVector() const { return descriptions_; }
    /// Enters a client under a sensor name (for the INS devices that an integrator adds).
    void addClient(const std::wstring& name, std::shared_ptr<sensor_manager::InsClientBase> client);
    bool connect(std::wstring name, const std::function<void(const client::Packet&)>& callback);
    bool logRawData(const std::shared_ptr<data_recorder::RawDataRecorder>& recorder);
    bool start();
    void stop();
    void reset();

private:
    std::vector<Info> descriptions_;
    std::map<std::wstring, std::shared_ptr<sensor_manager::InsClientBase>> clients_;
    bool running_ = false;
    bool settingsLoaded_ = false;
    std::shared_ptr<data_recorder::RawDataRecorder> recorder_;
    // After what their slots use.
    ytl::ScopedConnections connections_;
};

}  // namespace varnello
