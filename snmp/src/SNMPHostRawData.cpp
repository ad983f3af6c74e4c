/*
 * Formats sensor records as multi-line text for people to read, with one variant per sensor kind
 * and an empty text for the base record.
 */
#include <snmp/SNMPHostRawData.h>

#include <sstream>

namespace varnello {
namespace snmp {

std::string SNMPHostRawData::debugInfo() { return std::string(); }

// Numbers use the default stream format, so 10.0 prints as 10 and a 270 degree field from -135 to
// 135 prints as HFOV:270(-135/135).
std::string SNMPHostRawData_K7::debugInfo() {
    std::ostringstream text;
    text << "\n============\n"
         << "Got SNMP response from K Series sensor " << sensorName << ":" << sensorIp << "\n"
         << "temperature:" << temperature << "\n"
         << "frame rate:" << frameRate << "\n"
         << "NMEA status:" << nmeaStatus << "\n"
         << "HFOV:" << horizontalFieldOfView << "(" << hfovStartAngle << "/" << hfovStopAngle << ")\n"
         << "error code:" << errorCode << "\n============\n";
    return text.str();
}

// The angle line and the closing rule both add a newline, which leaves a blank line between them.
std::string SNMPHostRawData_J9::debugInfo() {
    std::ostringstream text;
    text << "\n============\n"
         << "Got SNMP response from J9 sensor " << sensorName << ":" << sensorIp << "\n"
         << "temperature:" << temperature << "\n"
         << "frame rate:" << frameRate << "\n"
         << "range:" << minRange << "/" << maxRange << "\n"
         << "angle:" << startAngle << "/" << stopAngle << "\n"
         << "\n============\n";
    return text.str();
}

}  // namespace snmp
}  // namespace varnello
