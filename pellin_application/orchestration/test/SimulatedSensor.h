#pragma once

// The loopback sensor simulator of the manager's live tests: one scanner on a data port of the
// system's choice.

#include <cmath>
#include <string>

#include <sim/TcpSensorSimulator.h>

namespace varnello {
namespace pipeline_manager_test {

/// A scanner of `beams` beams from `lowestDegrees` up, `stepDegrees` apart, with `columns`
/// columns a turn at 10 Hz, at `address` (its device query port is the fixed 7780).
inline sim::SimSensorSettings simulatedSensor(const std::string& address, int beams, double lowestDegrees,
                                              double stepDegrees, unsigned columns) {
    sim::SimSensorSettings settings;
    settings.address = address;
    settings.dataPort = 0;
    for (int beam = 0; beam < beams; ++beam) {
        settings.scanner.elevations.push_back(static_cast<float>((lowestDegrees + stepDegrees * beam) * M_PI / 180.0));
    }
    settings.scanner.columns = columns;
    settings.scanner.rate = 10.0;
    return settings;
}

}  // namespace pipeline_manager_test
}  // namespace varnello
