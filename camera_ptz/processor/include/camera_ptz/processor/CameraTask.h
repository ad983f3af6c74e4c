#pragma once

// The base of every camera task: one operation on the camera of an address, run by the task worker.
//
// Threading: a task is made on one thread, queued, and run and destroyed on the worker's thread;
// it is never shared. Failure mode: a task whose camera is gone does nothing (the kinds log it).

#include <string>

namespace ptz_camera {

class Processor;

struct CameraTask {
    virtual ~CameraTask();
    /// Runs the operation on the camera of ip; the processor is the one that queued the task.
    virtual void execute(Processor* processor) = 0;

    std::string ip;
};

}  // namespace ptz_camera
