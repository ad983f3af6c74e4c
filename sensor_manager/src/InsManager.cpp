/*
 * Turns the INS settings into descriptions and drives the clients that addClient entered. Loading
 * fills only descriptions_, whereas connect and start work on clients_, so a described INS without
 * a client of the same name delivers nothing. settingsLoaded_ gates start and recording; reset
 * clears it with the clients, subscriptions and recorder, after which settings must be loaded and
 * clients entered again.
 */
#include <sensor_manager/InsManager.h>

#include "RecorderGate.h"

#include <stdexcept>

#include <data_recorder/RawDataRecorder.h>
#include <settings_manager/AsciiCase.h>
#include <settings_manager/SettingsManager.h>
#include <settings_manager/SettingsPathManager.h>
#include <settings_manager/Utf8.h>

namespace varnello {

namespace {

std::string insText(const std::wstring& name) { return toUtf8(name, InvalidCharacters::Replace); }

}  // namespace

void readInsSettings(SettingsManager& settings, std::vector<InsInfo>& descriptions) {
    const utils::SettingsPathManager sensors(settings, "Sensors");
    const int count = settings.getChildCount("Ins");
    for (int i = 0; i < count; ++i) {
        const utils::SettingsPathManager element(settings, "Ins", i);
        // A missing type reads as "unspecified" and is refused like other unknown types, while
        // "YSIM" passes because the text is lowered first.
        const std::string type = asciiLowerCase(settings.get<std::string>("type", "unspecified"));
        if (type != "ysim") {
            throw std::runtime_error("Unsupported ins type: " + type);
        }
        InsInfo info;
        info.settingsPath = "Sensors.Ins" + std::to_string(i);
        info.address = settings.get<std::string>("address", info.address);
        info.dataRate = settings.get<std::int32_t>("dataRate", info.dataRate);
        info.baudRate = settings.get<std::int32_t>("baudRate", info.baudRate);
        info.name = fromUtf8(settings.get<std::string>("name", "INS"));
        // Elements before an unsupported one stay appended when the throw leaves.
        descriptions.push_back(info);
    }
}

InsManager::~InsManager() {
    stop();
    // Released after the clients are stopped, because the recording slots read recorder_ on their
    // publishing threads.
    recorder_.reset();
}

void InsManager::loadSettings(const std::shared_ptr<SettingsManager>& settings) {
    descriptions_.clear();
    readInsSettings(*settings, descriptions_);
    settingsLoaded_ = true;
}

void InsManager::addClient(const std::wstring& name, std::shared_ptr<sensor_manager::InsClientBase> client) {
    clients_[name] = std::move(client);
}

bool InsManager::connect(std::wstring name, const std::function<void(const client::Packet&)>& callback) {
    const std::string text = insText(name);
    getLogger().infoStream() << "Trying to connect to " << text << " as an INS client.";
    const auto it = clients_.find(name);
    if (it == clients_.end()) {
        getLogger().warnStream() << "Could not connect to " << text << " as an INS client.";
        return false;
    }
    connections_.push_back(it->second->connectRawData(callback));
    getLogger().infoStream() << "Connected to " << text << " as an INS client.";
    return true;
}

bool InsManager::logRawData(const std::shared_ptr<data_recorder::RawDataRecorder>& recorder) {
    if (!sensor_manager::recorderAccepted(getLogger(), settingsLoaded_, recorder_ != nullptr)) {
        return false;
    }
    recorder_ = recorder;
    for (const Info& info : descriptions_) {
        const std::wstring name = info.name;
        // The result is not needed: without a client connect only warns, and the recorder still
        // learns the type below.
        connect(name, [this, name](const client::Packet& message) {
            if (recorder_ && message) {
                recorder_->log(name, std::vector<char>(message->begin(), message->end()),
                               data_recorder::RawDataRecorder::getTimestamp());
            }
        });
        recorder_->setType(name, static_cast<data_recorder::ESensorType>(info.type));
    }
    return true;
}

bool InsManager::start() {
    if (!settingsLoaded_ || clients_.empty()) {
        // running_ stays false here, so a following stop does nothing.
        return false;
    }
    for (auto& [name, client] : clients_) {
        try {
            client->start();
        } catch (const std::exception& error) {
            // One client's failure neither keeps the others from starting nor changes the result.
            getLogger().errorStream() << error.what();
        }
    }
    running_ = true;
    return true;
}

void InsManager::stop() {
    if (!running_) {
        return;
    }
    running_ = false;
    for (auto& [name, client] : clients_) {
        client->stop();
    }
}

void InsManager::reset() {
    if (running_) {
        stop();
    }
    // Subscriptions end before the clients and the recorder that their slots use.
    connections_.disconnectAll();
    clients_.clear();
    recorder_.reset();
    settingsLoaded_ = false;
}

}  // namespace varnello
