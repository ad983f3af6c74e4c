/*
 * Turns a sensor's SNMP answer, a map from OID to text, into a typed record, and supplies the list
 * of OIDs to request. parseSNMPAnswer chooses a parser by sensor type, and that parser pulls its
 * fields one by one through an AnswerReader. A record is returned only if each value its parser
 * requires was found and converted; otherwise the result is null. Values are looked up by the same
 * OID strings that were requested, so the keys of the answer must match them exactly.
 */
#include <pellin_application/orchestration/SNMPAnswerParsing.h>

#include <stdexcept>

namespace varnello {
namespace pellin {
namespace modules {

const char* const DEFAULT_SNMP_COMMUNITY = "tumbrawl";

namespace {

// Compared with the whole unquoted text. An answer worded differently goes on to the number
// conversion and fails there without a trace line.
const char* const NO_SUCH_OBJECT = "No Such Object available on this agent at this OID";
// Both parsers divide the raw frame rate by this: a raw 10400 becomes 10.0.
constexpr double FRAME_RATE_DIVISOR = 1040.0;

namespace oid {
const char* const K7_TEMPERATURE = ".1.3.6.1.4.1.61873.1.10";
const char* const K7_NMEA_STATUS = ".1.3.6.1.4.1.61873.1.9";
const char* const K7_FRAME_RATE = ".1.3.6.1.4.1.61873.1.7";
// This OID and the next are requested with the others, but neither parser reads them.
const char* const K7_UNPARSED_25 = ".1.3.6.1.4.1.61873.1.25";
const char* const K7_UNPARSED_26 = ".1.3.6.1.4.1.61873.1.26";
const char* const K7_ERROR_CODE = ".1.3.6.1.4.1.61873.1.22";
const char* const J9_TEMPERATURE = ".1.3.6.1.4.1.61873.2.0";
const char* const J9_FRAME_RATE = ".1.3.6.1.4.1.61873.2.1";
const char* const J9_MIN_RANGE = ".1.3.6.1.4.1.61873.2.2";
const char* const J9_MAX_RANGE = ".1.3.6.1.4.1.61873.2.3";
const char* const J9_START_ANGLE = ".1.3.6.1.4.1.61873.2.4";
const char* const J9_STOP_ANGLE = ".1.3.6.1.4.1.61873.2.5";
}  // namespace oid

// Reads the values of one answer; each read leaves its field as it was when it fails.
class AnswerReader {
public:
    AnswerReader(const std::string& name, const std::string& host, const std::map<std::string, std::string>& answer,
                 const Logger& logger)
        : name_(name), host_(host), answer_(answer), logger_(logger) {}

    // std::stod takes the leading number and ignores what follows, so "45.5 C" reads as 45.5. It
    // throws before the assignment, which is why a failed read leaves the field alone.
    bool read(const char* key, double& field) const {
        return convert(key, [&field](const std::string& text) { field = std::stod(text); });
    }
    // Stops at the first character that is not part of an integer: "3.7" reads as 3.
    bool read(const char* key, std::int32_t& field) const {
        return convert(key, [&field](const std::string& text) { field = std::stoi(text); });
    }

private:
    // Common path of both read overloads: look up, unquote, test for the agent's not-found text,
    // convert. A key absent from the answer fails without a log line, while the not-found text is
    // traced with the sensor's name and host.
    template <class Convert>
    bool convert(const char* key, Convert convertText) const {
        const auto entry = answer_.find(key);
        if (entry == answer_.end()) {
            return false;
        }
        // The quotes have to go first: with them the not-found text would not compare equal, and
        // the conversion would reject "45.5" at its opening quote.
        const std::string text = unquoted(entry->second);
        if (text == NO_SUCH_OBJECT) {
            logger_.traceStream() << "SNMP OID [" << key << "] Not Found From Sensor " << name_ << "/" << host_;
            return false;
        }
        try {
            convertText(text);
            return true;
        } catch (const std::out_of_range& e) {
            logger_.traceStream() << e.what();
        } catch (const std::invalid_argument&) {
            // no leading number: fails without a word
        }
        return false;
    }

    // The poller hands octet strings over in their quotes ("45.5"): one surrounding pair is dropped.
    static std::string unquoted(const std::string& text) {
        // The size test keeps front() and back() off an empty text and stops a lone quote from
        // counting as a pair. A text of just two quotes becomes empty, which the conversion then
        // rejects.
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
            return text.substr(1, text.size() - 2);
        }
        return text;
    }

    // References, not copies: the reader must not outlive the arguments it was built from.
    // parseSNMPAnswer keeps it as a local, so they last long enough.
    const std::string& name_;
    const std::string& host_;
    const std::map<std::string, std::string>& answer_;
    const Logger& logger_;
};

std::shared_ptr<snmp::SNMPHostRawData> parseK7(const AnswerReader& reader) {
    auto record = std::make_shared<snmp::SNMPHostRawData_K7>();
    // Every value is read (and each failure logged) before the answer is judged.
    const bool temperature = reader.read(oid::K7_TEMPERATURE, record->temperature);
    const bool frameRate = reader.read(oid::K7_FRAME_RATE, record->frameRate);
    const bool nmea = reader.read(oid::K7_NMEA_STATUS, record->nmeaStatus);
    const bool error = reader.read(oid::K7_ERROR_CODE, record->errorCode);
    // One missing value discards the whole record, even if the other three were read.
    if (!(temperature && frameRate && nmea && error)) {
        return nullptr;
    }
    record->frameRate /= FRAME_RATE_DIVISOR;
    return record;
}

std::shared_ptr<snmp::SNMPHostRawData> parseJ9(const AnswerReader& reader) {
    auto record = std::make_shared<snmp::SNMPHostRawData_J9>();
    const bool temperature = reader.read(oid::J9_TEMPERATURE, record->temperature);
    bool frameRate = reader.read(oid::J9_FRAME_RATE, record->frameRate);
    // Scaled and judged at once, but the remaining reads still run. A raw rate of 0 clears the
    // flag and so drops the record at the end; parseK7 has no such test and lets a zero rate
    // through.
    if (frameRate) {
        record->frameRate /= FRAME_RATE_DIVISOR;
        frameRate = record->frameRate != 0.0;  // a sensor that has not spun up
    }
    const bool minRange = reader.read(oid::J9_MIN_RANGE, record->minRange);
    const bool maxRange = reader.read(oid::J9_MAX_RANGE, record->maxRange);
    const bool start = reader.read(oid::J9_START_ANGLE, record->startAngle);
    const bool stop = reader.read(oid::J9_STOP_ANGLE, record->stopAngle);
    if (!(temperature && frameRate && minRange && maxRange && start && stop)) {
        return nullptr;
    }
    return record;
}

}  // namespace

// Built once, on the first call, and kept for the rest of the program, so callers may hold on to
// the reference. One list covers both sensor families; the parsers look values up by key, so its
// order does not matter to them.
const std::vector<std::string>& snmpRequestOids() {
    static const std::vector<std::string> oids = {oid::K7_TEMPERATURE, oid::K7_NMEA_STATUS, oid::K7_FRAME_RATE,
                                                  oid::K7_UNPARSED_25, oid::K7_UNPARSED_26, oid::K7_ERROR_CODE,
                                                  oid::J9_TEMPERATURE, oid::J9_FRAME_RATE,  oid::J9_MIN_RANGE,
                                                  oid::J9_MAX_RANGE,   oid::J9_START_ANGLE, oid::J9_STOP_ANGLE};
    return oids;
}

std::shared_ptr<snmp::SNMPHostRawData> parseSNMPAnswer(const std::string& name, const std::string& host,
                                                       std::int32_t sensorType,
                                                       const std::map<std::string, std::string>& answer,
                                                       const Logger& logger) {
    const AnswerReader reader(name, host, answer, logger);
    std::shared_ptr<snmp::SNMPHostRawData> record;
    // Types 0 and 1 share one parser; a type other than 0, 1 or 2 is turned away before a value is
    // read.
    if (sensorType == 0 || sensorType == 1) {
        record = parseK7(reader);
    } else if (sensorType == 2) {
        record = parseJ9(reader);
    } else {
        logger.debugStream() << "Unsupported SNMP Host type";
        return nullptr;
    }
    // The caller sees null for each kind of failure; only the log text differs. A failed parse for
    // type 0 logs the same words as an unknown type.
    if (!record) {
        logger.debugStream() << (sensorType == 0
                                     ? "Unsupported SNMP Host type"
                                     : "Error occurred when parsing SNMP response or sensor has not spun up");
    }
    return record;
}

}  // namespace modules
}  // namespace pellin
}  // namespace varnello
