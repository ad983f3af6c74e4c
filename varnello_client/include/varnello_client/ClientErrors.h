#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace varnello {
namespace client {

// The failures that end a sensor client's run. Each class has an out-of-line key function (its
// destructor), so that one type_info exists in this library and a driver plug-in loaded with
// dlopen throws the same types that the LiDAR manager catches.

/// Name resolution or connecting to the sensor failed.
class SocketBindError : public std::runtime_error {
public:
    explicit SocketBindError(const std::string& what) : std::runtime_error(what) {}
    ~SocketBindError() override;
};

/// No complete frame arrived within the connect deadline.
class SocketConnectError : public std::runtime_error {
public:
    explicit SocketConnectError(const std::string& what) : std::runtime_error(what) {}
    ~SocketConnectError() override;
};

/// Reading a frame's header or body failed, or the stream ended inside one.
class SocketReadError : public std::runtime_error {
public:
    explicit SocketReadError(const std::string& what) : std::runtime_error(what) {}
    ~SocketReadError() override;
};

/// The sensor refused the secure connection or the device login; the manager stops trying it.
class ExceptionAuthenticationFailed : public std::exception {
public:
    explicit ExceptionAuthenticationFailed(std::string what) : what_(std::move(what)) {}
    ~ExceptionAuthenticationFailed() override;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

/// A frame header with a wrong signature, or a size no frame can have.
class InvalidHeaderError : public std::exception {
public:
    ~InvalidHeaderError() override;
    const char* what() const noexcept override { return "Invalid header"; }
};

/// A packet whose type byte names no known sensor type.
class InvalidPacketError : public std::exception {
public:
    ~InvalidPacketError() override;
    const char* what() const noexcept override { return "Invalid packet"; }
};

}  // namespace client
}  // namespace varnello
