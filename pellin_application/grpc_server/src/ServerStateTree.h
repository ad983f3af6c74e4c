#pragma once

// The state file's document as a property tree: shared by the file's readers and writers (the
// parsing source) and the file itself.

#include <ostream>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include <pellin_application/grpc_server/ServerState.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace detail {

/// The `state` element of a record, its fifteen children in the writer's order.
boost::property_tree::ptree stateTree(const ServerStateRecord& record);
/// The document of a text with the parser flags given; refuses a text over the size limit
/// (std::runtime_error) and raises the property tree's parse errors.
boost::property_tree::ptree parseStateDocument(const std::string& text, int flags);
/// Writes the document: UTF-8 declaration, two-space indent.
void writeStateDocument(std::ostream& out, const boost::property_tree::ptree& document);

}  // namespace detail
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
