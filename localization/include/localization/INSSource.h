#pragma once
// A named INS device: raw messages in, INS records out.
//
// Threading: `slot` runs on the one thread that delivers the device's raw
// messages; consumers run on it, one message at a time.
// Failure modes: an unsupported device type throws from the constructor and
// `loadSettings` (a failed reload keeps the earlier parser); a message the
// parser rejects is dropped.

#include <atomic>
#include <memory>
#include <string>

#include <localization/CANSource.h>
#include <localization/INSData.h>
#include <localization/RawMessage.h>
#include <logging_manager/Logger.h>
#include <ytl/ScopedConnection.h>
#include <ytl/Signal.h>

namespace varnello::localization::redesign {

/// Decodes one raw message into a fresh record.
class INSParser {
public:
    INSParser() = default;
    INSParser(const INSParser&) = delete;
    INSParser& operator=(const INSParser&) = delete;
    virtual ~INSParser();

    /// Fills `record` from `raw`; true when the message yielded a record.
    virtual bool parse(const RawMessage& raw, INSData& record) = 0;

    ytl::Signal<INSData> signal;
};

/// NMEA sentences (layout in RawMessage.h).
class NmeaParser : public INSParser {
public:
    explicit NmeaParser(std::string frame);
    bool parse(const RawMessage& raw, INSData& record) override;

private:
    std::string frame_;
};

/// The fixed record of the simulated INS (layout in RawMessage.h).
class SimulatedINSParser : public INSParser {
public:
    explicit SimulatedINSParser(std::string frame);
    bool parse(const RawMessage& raw, INSData& record) override;

    static constexpr std::size_t payloadSize = 8 * sizeof(double);

private:
    std::string frame_;
};

/// A device whose binary format is not decoded: every message is rejected, with one warning.
class UndecodedINSParser : public INSParser {
public:
    UndecodedINSParser(std::string type, Logger logger);
    bool parse(const RawMessage& raw, INSData& record) override;

private:
    std::string type_;
    Logger logger_;
    std::atomic<bool> warned_{false};
};

class INSSource {
public:
    using Settings = SourceSettings;

    explicit INSSource(const SettingsManager& settings);
    void loadSettings(const SettingsManager& settings);
    void slot(const RawMessage& raw);

    const Settings& settings() const noexcept { return settings_; }

    ytl::Signal<INSData> signal;

private:
    Settings settings_;
    std::unique_ptr<INSParser> parser_;
    ytl::ScopedConnection parserConnection_;  // to the parser's signal, into `signal`
};

}  // namespace varnello::localization::redesign
