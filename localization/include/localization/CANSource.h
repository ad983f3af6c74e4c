#pragma once
// A named CAN device: raw messages in, decoded vehicle records out.
//
// Threading: `slot` runs on the one thread that delivers the device's raw
// messages; consumers run on it, one message at a time.
// Failure modes: an unsupported device type throws from the constructor and
// `loadSettings` (a failed reload keeps the earlier parser); a message the
// parser rejects produces nothing.

#include <memory>
#include <string>

#include <localization/CANData.h>
#include <localization/RawMessage.h>
#include <localization/SourceSettings.h>
#include <ytl/ScopedConnection.h>
#include <ytl/Signal.h>

namespace varnello {
class SettingsManager;
}

namespace varnello::localization::redesign {

/// Decodes the raw messages of one device kind; gathers one record from one or several messages.
class CANParser {
public:
    CANParser() = default;
    CANParser(const CANParser&) = delete;
    CANParser& operator=(const CANParser&) = delete;
    virtual ~CANParser();

    /// Decodes `raw` into `record`; true when the record is complete.
    virtual bool parse(const RawMessage& raw, CANData& record) = 0;

    /// Parses only while someone listens; emits a completed record and starts the next one afresh.
    void slot(const RawMessage& raw);

    ytl::Signal<const CANData&> signal;

protected:
    CANData record_;
};

/// The "korvan" device (layout in RawMessage.h).
class KorvanParser : public CANParser {
public:
    explicit KorvanParser(std::string frame);
    bool parse(const RawMessage& raw, CANData& record) override;

    static constexpr std::uint32_t speedFrameId = 0x101;
    static constexpr std::uint32_t yawRateFrameId = 0x102;
    static constexpr std::size_t frameSize = 16;

private:
    std::string frame_;
};

class CANSource {
public:
    using Settings = SourceSettings;

    explicit CANSource(const SettingsManager& settings);
    void loadSettings(const SettingsManager& settings);
    void slot(const RawMessage& raw);

    const Settings& settings() const noexcept { return settings_; }

    ytl::Signal<const CANData&> signal;

private:
    Settings settings_;
    std::unique_ptr<CANParser> parser_;
    ytl::ScopedConnection parserConnection_;  // to the parser's signal, into `signal`
};

}  // namespace varnello::localization::redesign
