#pragma once

// The sensor logins inside a vault tree. Layout (one "Lidar" child of "Lidars" per host):
//
//   Lidars.Lidar.host            the sensor's host text, as in the "Sensors" settings
//   Lidars.Lidar.user            the device user
//   Lidars.Lidar.pwd             the device password
//   Lidars.Lidar.certificatePin  optional: SHA-256 of the sensor's certificate (DER), 64 hex digits
//   Lidars.Lidar.caFile          optional: a PEM file of the authorities that sign sensor certificates
//
// Plain functions over a tree that the caller guards.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

namespace varnello {
namespace vault {
namespace lidar {

struct LidarLogin {
    std::string host;
    std::string user;
    std::string password;
    std::string certificatePin;  // lower-case hex; empty: none
    std::string caFile;          // empty: none
};

std::optional<LidarLogin> findLogin(const boost::property_tree::ptree& tree, const std::string& host);
/// Adds the host or replaces its user and password (its pin and CA file stay).
void setLogin(boost::property_tree::ptree& tree, const std::string& host, const std::string& user,
              const std::string& password);
/// Sets (a non-empty pin: 64 hex digits, any case, else std::invalid_argument) or clears the pin;
/// false when the host has no entry.
bool setCertificatePin(boost::property_tree::ptree& tree, const std::string& host, const std::string& pin);
/// False when the host has no entry.
bool removeHost(boost::property_tree::ptree& tree, const std::string& host);
/// Every host with its user, in entry order.
std::vector<std::pair<std::string, std::string>> listLogins(const boost::property_tree::ptree& tree);

}  // namespace lidar
}  // namespace vault
}  // namespace varnello
