#pragma once

// The plain base of the executors: the control logic an executor works on (not owned; the logic
// owns its executor and outlives it).

namespace ptz_camera {

class ProcessorControl;

class ControlExecution {
public:
    explicit ControlExecution(ProcessorControl* control) : control_(control) {}

protected:
    ProcessorControl* control_;
};

}  // namespace ptz_camera
