#pragma once

// The work of the Settings call on one request, free of gRPC: the document bytes are parsed as
// XML or JSON, checked against the validation map of the store's algorithm settings template,
// and either answered with the store's values (get, decorated with each leaf's constraints) or
// written into the store and the current settings file, after which the pipeline is rebuilt
// (set). The store is reached only through SettingsAccess, which runs the reads, the backup and
// its restore under the pipeline manager's mutex, so no rebuild by another family interleaves.
// Threading: one handler serves one request on one thread; the converters deliver their outputs
// synchronously inside `handle`.
// Failure mode: every failure is an answer of status 10 with its prefix and detail, among them
// a stream without a complete document (empty or cut short), which changes nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <logging_manager/LoggedComponent.h>
#include <pellin_application/grpc_calls/settings_validation/SettingsValidator.h>
#include <tcp_server/JsonStreamConverters.h>
#include <tcp_server/XmlStreamConverters.h>
#include <ytl/ScopedConnection.h>

namespace varnello {
class SettingsManager;

namespace pellin {
namespace grpc_server {
namespace config {

/// What the handler needs of the pipeline manager.
class SettingsAccess {
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    virtual ~SettingsAccess() = default;
    /// Runs `work` on the settings store under the manager's mutex.
    virtual void withStore(const std::function<void(SettingsManager&)>& work) = 0;
    virtual std::string currentSettingsFile() = 0;
    /// Sets the pairs in the store and saves the current settings file; throws on failure.
    virtual void save(const Pairs& pairs) = 0;
    /// Rebuilds the pipeline from the store; false with lastError on failure.
    virtual bool rebuild() = 0;
    virtual std::string lastError() = 0;
};

/// The prefixes of the failure texts, by error kind.
enum class SettingsError : int {
    XML_PARSE_FAILED = 0,
    XML_WRITE_FAILED = 1,
    JSON_PARSE_FAILED = 2,
    JSON_WRITE_FAILED = 3,
    INVALID_MESSAGE_SCHEMA = 4,
    REQUEST_HANDLING_FAILED = 5,
};
std::string settingsErrorPrefix(int error);

/// The answer to one request: the status, and for status 0 the response's fields.
struct SettingsAnswer {
    int status = 0;
    std::string text;
    bool echo = false;  ///< command and format are echoed (a get)
    std::int64_t command = 0;
    std::int64_t format = 0;
    std::optional<std::vector<unsigned char>> stream;
    std::optional<bool> result;
};

class SettingsDocument : public LoggedComponent {
public:
    static constexpr std::int64_t SET = 1;
    static constexpr std::int64_t GET = 2;
    static constexpr std::int64_t XML = 1;
    static constexpr std::int64_t JSON = 2;

    explicit SettingsDocument(SettingsAccess& access);

    SettingsAnswer handle(std::int64_t command, std::int64_t format, const std::string& bytes);

private:
    void handleMessage(const boost::property_tree::ptree& tree);
    void handleValidatedGetMessage(const modules::RequestMessage& request, modules::ResponseMessage& response);
    void handleValidatedSetMessage(const modules::RequestMessage& request);
    void handleError(SettingsError error, const std::string& detail);
    void setStream(const std::vector<unsigned char>& bytes) { answer_.stream = bytes; }

    SettingsAccess& access_;
    std::int64_t command_ = 0;
    std::int64_t format_ = 0;
    SettingsAnswer answer_;
    bool documentTaken_ = false;  ///< the request's document (or its reader's failure) has come
    modules::SettingsValidator validator_;
    intercoms::xml::XmlStreamToPropertyTree xmlReader_;
    intercoms::xml::PropertyTreeToXmlStream xmlWriter_;
    intercoms::json::JsonStreamToPropertyTree jsonReader_;
    intercoms::json::PropertyTreeToJsonStream jsonWriter_;
    // After the converters and the answer their slots use.
    ytl::ScopedConnections connections_;
};

}  // namespace config
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
