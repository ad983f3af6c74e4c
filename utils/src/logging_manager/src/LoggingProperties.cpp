/*
 * Turns "key = value" text into a LoggingProperties value. parseLoggingProperties strips comments
 * and blanks from each line and gives the pair to applyLine, which stores a sink setting or passes
 * an unknown key to the callback. Numbers go through readDecimal, and the two public conversions
 * add their own range checks. A bad number throws out of the whole parse: the settings read so far
 * are lost, while level lines already passed on stay in effect.
 */
#include "LoggingProperties.h"

#include <cctype>
#include <limits>
#include <stdexcept>

namespace {
// The cast is needed because std::isspace is undefined for negative char values.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Sign and decimal digits after optional leading blanks; false when no digit is found.
bool readDecimal(const std::string& text, bool& negative, std::uint64_t& magnitude, bool& overflow) {
    std::string::size_type at = 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    magnitude = 0;
    overflow = false;
    bool anyDigit = false;
    // This is 4294967296, one above the largest 32-bit value. Accumulation stops once it is
    // exceeded, so the 64-bit product cannot wrap however many digits follow.
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max() + std::uint64_t{1};
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        anyDigit = true;
        if (!overflow) {
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[at] - '0');
            overflow = magnitude > limit;
        }
    }
    return anyDigit;
}

// Any other text, including a different case such as "Rolling", selects the logger strategy.
LogStrategy strategyFromText(const std::string& value) {
    if (value == "syslog")
        return LogStrategy::syslog;
    if (value == "rolling")
        return LogStrategy::rolling;
    return LogStrategy::logger;
}

void applyLine(LoggingProperties& properties, const std::string& key, const std::string& value,
               const std::function<void(const std::string&, const std::string&)>& onLevelLine) {
    if (key == "logToFile") {
        // Once "true" has been read, a later "false" does not switch it off; useNewStreamer works
        // the same way. For the plain settings the last line wins.
        properties.fileOutput = properties.fileOutput || value == "true";
    } else if (key == "logFile") {
        properties.fileName = value;
    } else if (key == "fileLogLevel") {
        properties.fileLevel = Logger::getLevelFromString(value);
    } else if (key == "logToConsole") {
        // The mirror case: output starts on, only the exact text "false" turns it off, and no
        // later line turns it on again.
        properties.consoleOutput = properties.consoleOutput && value != "false";
    } else if (key == "consoleLogLevel") {
        properties.consoleLevel = Logger::getLevelFromString(value);
    } else if (key == "logStrategy") {
        properties.strategy = strategyFromText(value);
    } else if (key == "rotationTime") {
        properties.rotationTimeHours = parsePropertiesInt(value);
    } else if (key == "maxFileCount") {
        properties.maxFileCount = parsePropertiesInt(value);
    } else if (key == "channelName") {
        properties.channelName = value;
    } else if (key == "maxLogFileSize") {
        // A 0 here counts as not set when the rolling sink is built, whereas minFolderSize is
        // optional and can carry an explicit 0.
        properties.maxLogFileSize = parsePropertiesUnsigned32(value);
    } else if (key == "minFolderSize") {
        properties.minFolderSize = parsePropertiesUnsigned32(value);
    } else if (key == "useNewStreamer") {
        properties.newStreamer = properties.newStreamer || value == "true";
    } else {
        onLevelLine(key, value);
    }
}
}  // namespace

std::string trimBlanks(const std::string& text) {
    std::string::size_type begin = 0;
    std::string::size_type end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

int parsePropertiesInt(const std::string& text) {
    bool negative = false;
    bool overflow = false;
    std::uint64_t magnitude = 0;
    if (!readDecimal(text, negative, magnitude, overflow)) {
        throw std::invalid_argument("invalid stoi argument");
    }
    // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is out of
    // range.
    const std::uint64_t largest = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    if (overflow || magnitude > largest) {
        throw std::out_of_range("stoi argument out of range");
    }
    // Negated in 64 bits, because 2147483648 does not fit an int before the sign is applied.
    return negative ? static_cast<int>(-static_cast<std::int64_t>(magnitude)) : static_cast<int>(magnitude);
}

std::uint32_t parsePropertiesUnsigned32(const std::string& text) {
    bool negative = false;
    bool overflow = false;
    std::uint64_t magnitude = 0;
    if (!readDecimal(text, negative, magnitude, overflow)) {
        throw std::invalid_argument("invalid stoul argument");
    }
    if (overflow || magnitude > std::numeric_limits<std::uint32_t>::max()) {
        throw std::out_of_range("stoul argument out of range");
    }
    // Like the standard unsigned conversion, a minus sign negates in the unsigned range.
    const auto value = static_cast<std::uint32_t>(magnitude);
    // "-1" gives 4294967295.
    return negative ? static_cast<std::uint32_t>(0u - value) : value;
}

LoggingProperties
parseLoggingProperties(std::istream& input, LogLevel startLevel,
                       const std::function<void(const std::string&, const std::string&)>& onLevelLine) {
    LoggingProperties properties;
    // Both levels start from the level passed in; a "default" line met during the parse does not
    // change them.
    properties.fileLevel = startLevel;
    properties.consoleLevel = startLevel;
    std::string line;
    while (std::getline(input, line)) {
        properties.anyLine = true;
        // A "#" starts a comment even inside a value: "logFile=a#b.log" yields "a".
        std::string::size_type comment = line.find('#');
        if (comment != std::string::npos) {
            line.erase(comment);
        }
        // Only the first "=" separates, so "a=b=c" has the key "a" and the value "b=c". A line
        // without one is skipped.
        std::string::size_type equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = trimBlanks(line.substr(0, equals));
        if (key.empty()) {
            continue;  // a line that starts with "="
        }
        applyLine(properties, key, trimBlanks(line.substr(equals + 1)), onLevelLine);
    }
    return properties;
}
