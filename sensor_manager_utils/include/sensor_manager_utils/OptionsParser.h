#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include <core/OptionsParser.h>

namespace varnello {
namespace sensor_manager {

/// The record and replay options of the sensor application, filled by OptionsParser's options.
class Options {
public:
    const std::string& recordPath() const { return recordPath_; }
    bool recordManually() const { return recordManually_; }
    const std::int32_t& compressionLevel() const { return compressionLevel_; }
    const std::string& replayPath() const { return replayPath_; }
    const float& replaySpeed() const { return replaySpeed_; }
    bool paused() const { return paused_; }
    bool loop() const { return loop_; }
    float startTime() const { return startTime_; }  // seconds
    bool useIndexing() const { return useIndexing_; }

private:
    friend class OptionsParser;
    std::string recordPath_;
    bool recordManually_ = false;
    std::int32_t compressionLevel_ = 1;
    std::string replayPath_;
    float replaySpeed_ = 1.0F;
    bool paused_ = false;
    bool loop_ = false;
    float startTime_ = 0.0F;
    bool useIndexing_ = false;
};

/// Declares the record and replay options (bound to the fields of an Options record, which must
/// outlive the parser at the same address) and validates their combination.
///
/// Use: add desc() to the program's options, parse, store and notify (which fills the record),
/// then validate(vm): presence comes from vm, every value from the record. Failures: an
/// InvalidInputError with the first broken rule's text; nothing is logged or changed. A replay
/// speed or start time that is NaN or infinite is refused with the rule's text.
class OptionsParser : public modules::OptionsParser {
public:
    /// "Invalid Input : " and the text (distinct from the core base's error and its prefix).
    class InvalidInputError : public std::exception {
    public:
        explicit InvalidInputError(const char* text);
        const char* what() const noexcept override;

    private:
        std::string message_;
    };

    explicit OptionsParser(Options& options);
    ~OptionsParser() override;

    const boost::program_options::options_description& desc() const override;
    const boost::program_options::options_description& hiddenDesc() const override;
    const boost::program_options::positional_options_description& positionalDesc() const override;
    void validate(const boost::program_options::variables_map& vm) override;

private:
    std::unique_ptr<boost::program_options::options_description> desc_;
    std::unique_ptr<boost::program_options::options_description> hiddenDesc_;
    std::unique_ptr<boost::program_options::positional_options_description> positionalDesc_;
    Options& options_;
};

}  // namespace sensor_manager
}  // namespace varnello
