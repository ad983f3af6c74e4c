/*
 * Builds request URLs from hexadecimal fields and turns reply texts back into numbers. A command
 * method sets the header fields its message needs, payload() prints them at fixed widths, and
 * rcpUrl puts the result into the query. Replies go the other way: parseOsrStrReply cuts out the
 * value text, parseOctetStrNoThrow splits it into octets, and parseBicomPtzReply reads 16-bit
 * words at fixed octet positions. Both directions count in hundredths and measure tilt downwards
 * from 90 degrees, so positionData and parseBicomPtzReply must change together.
 */
#include <ptz_driver_zudi/BicomFormatter.h>

#include <cctype>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace ptz_camera {
namespace {

std::string rcpUrl(const std::string& ip, const std::string& command, const std::string& rest) {
    return "http://" + ip + "/rcp.xml?command=" + command + rest;
}

// printf's %X of the 32-bit pattern: a negative value prints as its two's complement.
std::string hex(int value, int width) {
    // Eight digits are the most a 32-bit value needs, so 16 characters are enough for the widths
    // used here. The width is a minimum: 65600 at width 4 prints as 10040, five digits, and shifts
    // the fields behind it.
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", width, static_cast<unsigned>(value));
    return text;
}

bool isHexOctet(const std::string& piece) {
    return piece.size() == 2 && std::isxdigit(static_cast<unsigned char>(piece[0])) != 0 &&
           std::isxdigit(static_cast<unsigned char>(piece[1])) != 0;
}

boost::optional<int> hexNumber(const std::string& text) {
    try {
        std::size_t used = 0;
        // stoi throws invalid_argument for no number and out_of_range for overflow; both derive
        // from logic_error.
        return std::stoi(text, &used, 16);
    } catch (const std::logic_error&) {
        return boost::none;
    }
}

}  // namespace

std::string BicomFormatter::payload() const {
    // The widths 2, 4, 3, 1 and 2 add up to twelve digits, six octets. A position write gives
    // 0x81000601D003, where object 29 prints as 01D.
    return "0x" + hex(flags_, 2) + hex(server_id_, 4) + hex(object_id_, 3) + hex(object_sub_id_, 1) +
           hex(operation_, 2);
}

std::string BicomFormatter::bicomUrl() const {
    return rcpUrl(ip_, command_, "&type=P_OCTET&direction=WRITE&payload=" + payload());
}

std::string BicomFormatter::cmdGetAbsPos() {
    // Server, object and sub-object keep their initial values here. After cmdGetZoomExtent on the
    // same formatter, object_id_ would still be 18, so use a new formatter for another command.
    flags_ = 0x80;
    operation_ = 1;
    return bicomUrl();
}

std::string BicomFormatter::cmdGetZoomExtent() {
    flags_ = 0x81;
    server_id_ = 6;
    object_id_ = 18;
    object_sub_id_ = 0;
    operation_ = 11;
    return bicomUrl();
}

std::string BicomFormatter::cmdSetAbsPos(const PanTilt& target) {
    flags_ = 0x81;
    operation_ = 3;
    return rcpUrl(ip_, command_, "&type=P_OCTET&direction=WRITE&num=1&payload=" + payload() + positionData(target));
}

std::string BicomFormatter::positionData(const PanTilt& target) {
    // Pan is sent as 0 to 360 degrees, tilt as degrees below 90. Pan -4 becomes 356, raw 35600 or
    // 8B10; tilt -4 becomes 94, raw 9400 or 24B8. The casts drop what lies beyond hundredths.
    const double pan = target.pan < 0.0 ? target.pan + 360.0 : target.pan;
    const int rawPan = static_cast<int>(pan * 100.0);
    const int rawTilt = static_cast<int>((90.0 - target.tilt) * 100.0);
    // The cast comes before the multiplication, so zoom moves in whole units: 2.7 gives 200, not
    // 270.
    const int rawZoom = static_cast<int>(target.zoom) * 100;
    return hex(rawPan, 4) + hex(rawTilt, 4) + hex(rawZoom, 4) + hex(0, 2) + hex(0, 2);
}

boost::optional<std::string> BicomFormatter::parseOsrStrReply(const std::string& reply) {
    if (reply.size() < 5) {
        return boost::none;
    }
    const std::size_t rcp = reply.find("<rcp>");
    // Each search starts at the previous match and npos is handed down the chain, so one check of
    // close covers a tag missing anywhere. An empty element yields an empty string, not none.
    const std::size_t result = rcp == std::string::npos ? rcp : reply.find("<result>", rcp);
    const std::size_t open = result == std::string::npos ? result : reply.find("<str>", result);
    const std::size_t close = open == std::string::npos ? open : reply.find("</str>", open);
    if (close == std::string::npos) {
        return boost::none;
    }
    const std::size_t start = open + 5;
    return reply.substr(start, close - start);
}

std::vector<std::string> BicomFormatter::parseOctetStrNoThrow(const std::string& text) {
    std::vector<std::string> octets;
    std::size_t start = 0;
    // start may equal size(), where substr still returns an empty piece; the step past the end
    // then stops the loop. Repeated blanks also give empty pieces, which isHexOctet rejects.
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        end = end == std::string::npos ? text.size() : end;
        const std::string piece = text.substr(start, end - start);
        if (isHexOctet(piece)) {
            octets.push_back(piece);
        }
        start = end + 1;
    }
    return octets;
}

boost::optional<int> BicomFormatter::twoHexToIntNoThrow(const std::string& high, const std::string& low) {
    const boost::optional<int> h = hexNumber(high);
    const boost::optional<int> l = hexNumber(low);
    if (!h || !l) {
        return boost::none;
    }
    // Computed in 64 bits because the arguments may be longer than two digits: 7FFFFFFF * 256
    // would overflow an int.
    const long long value = static_cast<long long>(*h) * 256 + *l;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) {
        return boost::none;
    }
    return static_cast<int>(value);
}

boost::optional<PanTilt> BicomFormatter::parseBicomPtzReply(const std::string& reply) {
    const boost::optional<std::string> value = parseOsrStrReply(reply);
    if (!value) {
        return boost::none;
    }
    const std::vector<std::string> octets = parseOctetStrNoThrow(*value);
    if (octets.size() < 12) {
        return boost::none;
    }
    const auto word = [&octets](std::size_t at) {
        // stoi cannot throw here, as parseOctetStrNoThrow lets through nothing but pairs of hex
        // digits.
        return std::stoi(octets[at], nullptr, 16) * 256 + std::stoi(octets[at + 1], nullptr, 16);
    };
    PanTilt position;
    // Octets 0 to 5 are the header. Octets 8B 10 at 6 and 7 give 35600, 356 degrees, and the loop
    // below turns that into -4.
    position.pan = word(6) / 100.0;
    // A raw pan above 36000 (up to 655.35 degrees) would stay above 180 after one turn: the read
    // back pan always lies in (-180, 180].
    while (position.pan > 180.0) {
        position.pan -= 360.0;
    }
    position.tilt = 90.0 - word(8) / 100.0;
    position.zoom = word(10) / 100.0;
    return position;
}

std::string rcpReadStringUrl(const std::string& ip, const std::string& command) {
    return rcpUrl(ip, command, "&type=P_STRING&direction=READ");
}

std::string rcpReadOctetUrl(const std::string& ip, const std::string& command) {
    return rcpUrl(ip, command, "&type=P_OCTET&direction=READ");
}

std::string formatFirmwareVersion(const std::string& text) {
    if (text.size() < 8) {
        return text;
    }
    const std::string a = text.substr(0, 2);
    const std::string b = text.substr(2, 2);
    std::string c = text.substr(4, 2);
    const std::string d = text.substr(6, 2);
    // Only one zero goes, so "00" leaves "0". "01000650" becomes "6.50.0001".
    if (c.front() == '0') {
        c.erase(0, 1);
    }
    return c + "." + d + "." + b + a;
}

std::string compactOctetText(const std::string& text) {
    std::string result;
    std::size_t at = 0;
    while (at < text.size()) {
        const char x = text[at];
        if (x == ' ') {
            ++at;
            continue;
        }
        // Steps through pairs: "01 0a b0" gives "1ab0", as a zero is dropped only in first place.
        if (x != '0') {
            result += x;
        }
        if (at + 1 < text.size()) {
            result += text[at + 1];
        }
        at += 2;
    }
    return result;
}

}  // namespace ptz_camera
