// SNMP answers from outside: the first byte picks the sensor type (0, 1, 2 or a driver sensor),
// then each line is "key=value", where a key of one digit or letter a-b names the n-th polled
// identifier and any other key is taken as it stands. A record comes back only of the type's
// model, and a J9 record never has a frame rate of 0.

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include <fuzz/FuzzSupport.h>
#include <logging_manager/LoggingManager.h>
#include <pellin_application/orchestration/SNMPAnswerParsing.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::quietLogging();
    static const Logger logger = LoggingManager::getInstance().getLogger("SNMPAnswerFuzz");
    if (size == 0) {
        return 0;
    }
    static const std::int32_t types[] = {0, 1, 2, 10};
    const std::int32_t type = types[data[0] % 4];
    const auto& oids = varnello::pellin::modules::snmpRequestOids();
    std::map<std::string, std::string> answer;
    std::istringstream lines(fuzz::text(data + 1, size - 1));
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, equals);
        if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') {
            key = oids[static_cast<std::size_t>(key[0] - '0')];
        } else if (key.size() == 1 && (key[0] == 'a' || key[0] == 'b')) {
            key = oids[static_cast<std::size_t>(key[0] - 'a' + 10)];
        }
        answer[key] = line.substr(equals + 1);
    }
    const auto record = varnello::pellin::modules::parseSNMPAnswer("fuzz", "127.0.0.1", type, answer, logger);
    if (!record) {
        return 0;
    }
    fuzz::check(type != 10, "a driver sensor gives no record");
    fuzz::check(record->sensorType == (type == 2 ? 2 : 1), "the record is of the type's model");
    if (type == 2) {
        const auto& j9 = dynamic_cast<const varnello::snmp::SNMPHostRawData_J9&>(*record);
        fuzz::check(j9.frameRate != 0.0, "a J9 frame rate of 0 is dropped");
    }
    return 0;
}
