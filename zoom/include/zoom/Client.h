#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>
#include <logging_manager/LoggedComponent.h>
#include <zoom/ZoomRecords.h>

namespace varnello {
namespace zoom {

/// The client side of the zoom protocol in its bare form: each request is one compact JSON
/// document on a TCP connection of its own, answered by one JSON document up to the server's close.
/// `query` keeps the sensor information and zoom data of the last successful query.
///
/// Threads: none; each call blocks the caller until its exchange ended. One client is used by one
/// thread at a time (`query` rewrites what `data` and `sensorInfo` refer to).
///
/// Failures: false with warnings for a connection that cannot be made, a request that cannot be
/// sent, a failing receive, and a status other than "Success" (one warning per message). Connect
/// and receive are bounded by kTimeout and the reply by kMaxReplySize; beyond either the call
/// returns false with a warning. A host that does not resolve, a reply that is not one JSON
/// document (nested at most kMaxReplyDepth deep) or lacks a record's key throw the Boost error;
/// the stored records change only when a query loaded both.
class Client : public LoggedComponent {
public:
    static constexpr std::chrono::seconds kTimeout{5};
    static constexpr std::size_t kMaxReplySize = 1024 * 1024;
    static constexpr int kMaxReplyDepth = 64;

    Client(const std::string& host, std::int32_t port);

    bool query();
    bool set(const ZoomData& data);
    const ZoomData& data() const { return data_; }
    const SensorInfo& sensorInfo() const { return sensorInfo_; }

private:
    /// The response of a reply, or false after the warnings (the transport's or the response's).
    bool exchange(const boost::property_tree::ptree& request, boost::property_tree::ptree& reply);
    bool send(const std::string& request, std::string& reply);

    std::string host_;
    std::int32_t port_;
    SensorInfo sensorInfo_;
    ZoomData data_;
};

/// A reply text as a property tree: one JSON document (a leading byte-order mark skipped, white
/// space after it allowed), nested at most Client::kMaxReplyDepth deep; else the property tree's
/// json_parser_error.
boost::property_tree::ptree readZoomReply(const std::string& text);

}  // namespace zoom
}  // namespace varnello
