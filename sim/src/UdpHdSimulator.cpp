/*
 * Plays a UDP sensor on a background thread: it streams the packets of UdpHdPacketMaker at the
 * pace of a turning sensor, sends a device packet about once a second, and takes configuration
 * packets and discovery requests. start opens the sockets and then the thread; stop ends the
 * thread and then closes the sockets. The thread's loop sends, and while it waits for the next
 * packet it polls and receives, so a configuration is applied between two packets. The fault mode
 * spoils the stream in one chosen way.
 */
#include <sim/UdpHdSimulator.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <udp_hd/UdpHdFormat.h>

namespace varnello {
namespace sim {

namespace {

namespace format = client::udp_hd;

// Takes dotted IPv4 text only; inet_pton does not look up host names, so a name ends in the
// exception.
sockaddr_in addressOf(const std::string& ip, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + ip);
    }
    return address;
}

int boundSocket(const std::string& ip, std::uint16_t port, bool broadcast) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (broadcast) {
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    const sockaddr_in address = addressOf(ip, port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // The reason is read before close, which may overwrite errno.
        const std::string reason = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("bind " + ip + ":" + std::to_string(port) + ": " + reason);
    }
    return fd;
}

void sendTo(int fd, const std::vector<std::uint8_t>& bytes, const sockaddr_in& to) {
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::int64_t systemNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The match is exact, including case: "Gaps" is refused with an exception rather than taken as no
// fault.
UdpHdFault udpHdFaultFromName(const std::string& name) {
    const std::pair<const char*, UdpHdFault> names[] = {{"none", UdpHdFault::None},
                                                        {"shuffle", UdpHdFault::Shuffle},
                                                        {"gaps", UdpHdFault::Gaps},
                                                        {"duplicate-times", UdpHdFault::DuplicateTimes},
                                                        {"bad-flags", UdpHdFault::BadFlags},
                                                        {"unknown-model", UdpHdFault::UnknownModel},
                                                        {"second-source", UdpHdFault::SecondSource}};
    for (const auto& [text, fault] : names) {
        if (name == text) {
            return fault;
        }
    }
    throw std::invalid_argument("unknown fault mode: " + name);
}

UdpHdSensorSimulator::UdpHdSensorSimulator(UdpHdSensorSettings settings)
    : settings_(std::move(settings)), maker_(settings_.scan), scene_(settings_.scene) {
    // The maker works from its own copy of the scan settings, so it has to be built again for the
    // changed model code to reach the packets.
    if (settings_.fault == UdpHdFault::UnknownModel) {
        settings_.scan.modelCode = 12;
        maker_ = UdpHdPacketMaker(settings_.scan);
    }
}

// Destroying a std::thread that is still joinable would terminate the program, so the thread is
// joined first.
UdpHdSensorSimulator::~UdpHdSensorSimulator() { stop(); }

void UdpHdSensorSimulator::start() {
    if (running_) {
        return;
    }
    // Port 0 lets the system choose a free port. Binding to the source address is what makes the
    // packets arrive from the sensor's own IP.
    sensorSocket_ = boundSocket(settings_.source, 0, false);
    if (settings_.fault == UdpHdFault::SecondSource) {
        secondSocket_ = boundSocket(settings_.secondSource, 0, false);
    }
    if (settings_.answerDiscovery) {
        discoverySocket_ = boundSocket("0.0.0.0", format::MSOP_PORT, true);
    }
    // Set before the thread starts; otherwise the loop could find it false and return at once.
    running_ = true;
    thread_ = std::thread([this] { loop(); });
}

// May be called before start and more than once: joinable is then false, and closed descriptors
// are marked -1 and skipped.
void UdpHdSensorSimulator::stop() {
    running_ = false;
    if (thread_.joinable()) {
        // The thread polls and sends on the sockets, so it must have ended before they are closed.
        thread_.join();
    }
    for (int* fd : {&sensorSocket_, &secondSocket_, &discoverySocket_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

// Sends one revolution's packets spread over its period and a DIFOP packet a second; between
// packets it waits on its sockets (at most a millisecond at a time) for configuration packets and
// discovery requests. Only the first revolution takes the wall clock: each later one continues the
// last one's packet times, as a turning sensor's clock does. A revolution stamped when it is built
// would step back or jump at the boundary by however late the loop built it, and the driver's reorder
// window drops the packets around such a step.
void UdpHdSensorSimulator::loop() {
    if (!settings_.stream) {
        // Only answers: building revolutions that are never sent would hold each answer back by a
        // revolution's cost (longer than a discovery's whole wait in a sanitized build).
        while (running_) {
            pollSockets();
        }
        return;
    }
    // Destinations are fixed before the first revolution. A configuration packet changes what the
    // device packets report, not where they go.
    const sockaddr_in msopTo = addressOf(settings_.target, settings_.msopPort);
    const sockaddr_in difopTo = addressOf(settings_.target, settings_.difopPort);
    // A fixed seed makes the shuffled order the same in each run.
    std::mt19937 random(7);
    // The pace follows the steady clock, so a change of the wall clock neither stalls nor rushes
    // the sending.
    const auto start = std::chrono::steady_clock::now();
    auto nextDifop = start;
    double t = 0.0;
    std::uint64_t turn = 0;
    std::int64_t turnStartNs = systemNow();
    while (running_) {
        const double period = 1.0 / settings_.scan.rate;
        std::vector<UdpHdTimedPacket> packets = maker_.revolution(scene_, t, turnStartNs);
        turnStartNs += maker_.packetSpacingNs() * static_cast<std::int64_t>(packets.size());
        if (settings_.fault == UdpHdFault::Shuffle) {
            // Shuffles whole groups of 29, so a packet moves at most 28 places. Of 150 packets,
            // five groups (0 to 144) are mixed and the last five stay in order.
            for (std::size_t at = 0; at + 29 <= packets.size(); at += 29) {
                std::shuffle(packets.begin() + static_cast<long>(at), packets.begin() + static_cast<long>(at) + 29,
                             random);
            }
        }
        const auto turnStart = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(static_cast<double>(turn) * period));
        for (std::size_t i = 0; i < packets.size() && running_; ++i) {
            // Computed from the start of the turn, not from the previous send, so delays do not
            // add up. At 150 packets and 10 turns a second the packets are 0.67 ms apart while a
            // poll may last 1 ms; a packet already due goes out without waiting.
            const auto due = turnStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(period * static_cast<double>(i) /
                                                                           static_cast<double>(packets.size())));
            while (running_ && std::chrono::steady_clock::now() < due) {
                pollSockets();
            }
            // The first device packet is due at once. Adding a second to the due time, not to the
            // current time, keeps lateness from accumulating.
            if (std::chrono::steady_clock::now() >= nextDifop) {
                const std::vector<std::uint8_t> device = UdpHdPacketMaker::difop(settings_.device);
                sendTo(sensorSocket_, device, difopTo);
                // The second source sends device packets alone, with the same content, and no data
                // packets.
                if (secondSocket_ >= 0) {
                    sendTo(secondSocket_, device, difopTo);
                }
                nextDifop += std::chrono::seconds(1);
            }
            std::vector<std::uint8_t>& bytes = packets[i].bytes;
            // Drops the last 10 of each 50 packets: 40 to 49, 90 to 99 and 140 to 149 of 150. The
            // device packet above is sent regardless.
            if (settings_.fault == UdpHdFault::Gaps && i % 50 >= 40) {
                continue;
            }
            if (settings_.fault == UdpHdFault::BadFlags && i == 7) {
                // Spoils the second flag byte of block 5 (0xEE becomes 0xEF) in one packet a
                // revolution; the other eleven blocks keep their flags.
                bytes[5 * 100 + 1] = 0xEF;
            }
            sendTo(sensorSocket_, bytes, msopTo);
            if (settings_.fault == UdpHdFault::DuplicateTimes && i % 10 == 3) {
                sendTo(sensorSocket_, bytes, msopTo);
            }
            // Counts the packets handed to sendTo, whatever became of them; dropped ones and the
            // repeats of DuplicateTimes are not counted.
            ++msopSent_;
        }
        t += period;
        ++turn;
    }
}

void UdpHdSensorSimulator::pollSockets() {
    pollfd fds[2] = {{sensorSocket_, POLLIN, 0}, {discoverySocket_, POLLIN, 0}};
    // Waits at most 1 ms. Without a discovery socket only the first entry is passed. One datagram
    // is read from a ready socket, and further ones wait for the next call.
    if (::poll(fds, discoverySocket_ >= 0 ? 2 : 1, 1) > 0) {
        if ((fds[0].revents & POLLIN) != 0) {
            receive(sensorSocket_, false);
        }
        if (discoverySocket_ >= 0 && (fds[1].revents & POLLIN) != 0) {
            receive(discoverySocket_, true);
        }
    }
}

void UdpHdSensorSimulator::receive(int socket, bool discovery) {
    std::uint8_t buffer[2048];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n =
        ::recvfrom(socket, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
    // Covers errors too: recvfrom returns -1, which stays below the size because the comparison is
    // signed. The reads below have no length check of their own.
    if (n < static_cast<ssize_t>(format::DIFOP_SIZE)) {
        return;
    }
    if (discovery) {
        if (std::equal(format::DISCOVERY_HEADER.begin(), format::DISCOVERY_HEADER.end(), buffer)) {
            sockaddr_in to = from;
            // The answer goes to the asker's address but to the fixed reply port, not the port it
            // asked from. It leaves through the sensor socket, so it carries the sensor's address.
            to.sin_port = htons(format::DISCOVERY_REPLY_PORT);
            sendTo(sensorSocket_, UdpHdPacketMaker::difop(settings_.device), to);
            ++answers_;
        }
        return;
    }
    if (!std::equal(format::CONFIGURATION_HEADER.begin(), format::CONFIGURATION_HEADER.end(), buffer)) {
        return;
    }
    UdpHdDevice& device = settings_.device;
    // These values show up in the next device packet and discovery answer; the MAC address and
    // temperature stay as they were.
    device.motorSpeed = format::u16be(buffer + format::MOTOR_SPEED_OFFSET);
    std::copy(buffer + format::OWN_ADDRESS_OFFSET, buffer + format::OWN_ADDRESS_OFFSET + 4, device.own.begin());
    std::copy(buffer + format::TARGET_ADDRESS_OFFSET, buffer + format::TARGET_ADDRESS_OFFSET + 4,
              device.target.begin());
    std::copy(buffer + format::MASK_OFFSET, buffer + format::MASK_OFFSET + 4, device.mask.begin());
    // Turns a minute into turns a second: 600 gives 10. Below 60 the old rate stays, so a speed of
    // 0 cannot reach the loop's division by the rate.
    if (device.motorSpeed >= 60) {
        settings_.scan.rate = device.motorSpeed / 60.0;
    }
    ++configurations_;
}

}  // namespace sim
}  // namespace varnello
