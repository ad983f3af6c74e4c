/*
 * Turns the text of a raw message into one INSData record. parse splits the text behind the
 * leading time stamp into lines, checkedFields verifies a line and cuts it at the commas, and
 * decode picks fields by sentence type. The sentences of one message fill different parts of the
 * same record, and a later one overwrites what an earlier one set. A sentence that fails a check
 * is skipped without touching the record.
 */
#include <localization/INSSource.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace varnello::localization::redesign {

namespace {

constexpr double knotsToMetresPerSecond = 1852.0 / 3600.0;
constexpr double degreesToRadians = 3.14159265358979323846 / 180.0;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// The fields between '$' and '*' of a sentence whose checksum matches; empty otherwise.
std::vector<std::string> checkedFields(const std::string& sentence) {
    std::size_t const star = sentence.rfind('*');
    // The star must be third from the end, leaving exactly two checksum digits, so a trailing
    // character voids the sentence.
    if (sentence.size() < 4 || sentence[0] != '$' || star == std::string::npos || star + 3 != sentence.size()) {
        return {};
    }
    const int high = hexDigit(sentence[star + 1]);
    const int low = hexDigit(sentence[star + 2]);
    if (high < 0 || low < 0) {
        return {};
    }
    // The checksum is the XOR of the characters between '$' and '*': "$A*41" gives 0x41, which is
    // 4 * 16 + 1 = 65.
    unsigned sum = 0;
    for (std::size_t i = 1; i < star; ++i) {
        sum ^= static_cast<unsigned char>(sentence[i]);
    }
    if (sum != static_cast<unsigned>(high * 16 + low)) {
        return {};
    }
    // Starting with one field means an accepted sentence never yields an empty vector, which kind
    // relies on when it reads fields[0]. Adjacent commas give empty fields, so positions stay
    // fixed.
    std::vector<std::string> fields(1);
    for (std::size_t i = 1; i < star; ++i) {
        if (sentence[i] == ',') {
            fields.emplace_back();
        } else {
            fields.back().push_back(sentence[i]);
        }
    }
    return fields;
}

// A whole field as a finite number.
bool number(const std::string& text, double& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The end must be reached, so "12x" is refused; isfinite also refuses "nan" and "inf".
    return end == text.c_str() + text.size() && std::isfinite(value);
}

// "ddmm.mmmm" (or "dddmm.mmmm") with its hemisphere letter, in signed degrees.
bool angle(const std::string& text, const std::string& hemisphere, char negative, char positive, double& degrees) {
    double raw = 0.0;
    if (!number(text, raw) || raw < 0.0 || hemisphere.size() != 1 ||
        (hemisphere[0] != negative && hemisphere[0] != positive)) {
        return false;
    }
    // 4807.038 with 'N' gives whole 48 and minutes 7.038, so 48 + 7.038 / 60 = 48.1173 degrees;
    // 'S' makes it negative.
    const double whole = std::floor(raw / 100.0);
    const double minutes = raw - whole * 100.0;
    if (minutes >= 60.0) {
        return false;
    }
    degrees = (whole + minutes / 60.0) * (hemisphere[0] == negative ? -1.0 : 1.0);
    return true;
}

// The sentence type without its two-letter talker: "GGA" of "GPGGA".
std::string kind(const std::vector<std::string>& fields) {
    return fields[0].size() == 5 ? fields[0].substr(2) : std::string();
}

// Course runs clockwise from north, so east (x) takes the sine and north (y) the cosine: 5 m/s at
// 90 degrees is x = 5 and, but for rounding, y = 0. z stays as it was.
bool groundVelocity(double speed, double course, ins::VelocityENU& velocity) {
    if (speed < 0.0) {
        return false;
    }
    const double c = course * degreesToRadians;
    velocity.x.set(speed * std::sin(c));
    velocity.y.set(speed * std::cos(c));
    return true;
}

// Each branch writes to record only after its last check, so a false return leaves it unchanged.
// The size tests cover the highest index a branch reads.
bool decode(const std::vector<std::string>& f, INSData& record) {
    std::string const type = kind(f);
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    if (type == "GGA" && f.size() >= 12) {
        double separation = 0.0;
        if (f[6].empty() || f[6] == "0" || !angle(f[2], f[3], 'S', 'N', a) || !angle(f[4], f[5], 'W', 'E', b) ||
            !number(f[9], c) || !number(f[11], separation)) {
            return false;
        }
        record.position.latitude.set(a);
        record.position.longitude.set(b);
        // Height above mean sea level plus geoid separation gives height above the ellipsoid:
        // 545.4 + 46.9 = 592.3.
        record.position.altitude.set(c + separation);
        return true;
    }
    if (type == "GST" && f.size() >= 9) {
        if (!number(f[6], a) || !number(f[7], b) || !number(f[8], c)) {
            return false;
        }
        // Standard deviations of latitude (north), longitude (east) and altitude, in metres.
        record.position.covariance.set(Eigen::Vector3d(b * b, a * a, c * c).asDiagonal());
        return true;
    }
    if (type == "RMC" && f.size() >= 9) {
        // Status 'A' marks valid data. The chain stops at the first bad field, so groundVelocity
        // sees only parsed values.
        return f[2] == "A" && number(f[7], a) && number(f[8], b) &&
               groundVelocity(a * knotsToMetresPerSecond, b, record.velocity);
    }
    if (type == "VTG" && f.size() >= 8) {
        return number(f[1], b) && number(f[7], a) && groundVelocity(a / 3.6, b, record.velocity);
    }
    if (type == "HDT" && f.size() >= 2) {
        if (!number(f[1], a)) {
            return false;
        }
        // Heading is clockwise from north; the body x axis points along it, ENU yaw runs from east.
        const double yaw = (90.0 - a) * degreesToRadians;
        // Heading 90 (east) gives yaw 0; heading 0 (north) gives a yaw of 90 degrees.
        record.orientation.orientation.set(Eigen::Quaterniond(Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ())));
        return true;
    }
    return false;
}

}  // namespace

NmeaParser::NmeaParser(std::string frame) : frame_(std::move(frame)) {}

bool NmeaParser::parse(const RawMessage& raw, INSData& record) {
    if (!raw || raw->size() <= rawStampSize) {
        return false;
    }
    std::string const text(raw->begin() + rawStampSize, raw->end());
    bool decoded = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::size_t length = end - start;
        if (length > 0 && text[start + length - 1] == '\r') {
            --length;
        }
        const std::vector<std::string> fields = checkedFields(text.substr(start, length));
        if (!fields.empty() && decode(fields, record)) {
            decoded = true;
        }
        start = end + 1;
    }
    if (decoded) {
        // The time is that of the raw message, not one read from a sentence.
        record.timestamp.set(readLittle64(raw->data()));
        record.frame.set(frame_);
    }
    return decoded;
}

}  // namespace varnello::localization::redesign
