// The bodies of the "PTZ" command handlers; the processor subscribes them under "JSON:PTZ" through
// the command server's guarded subscription, so no handler runs once the processor closes.
//
// Threading: a handler runs on the thread that dispatches the command on the message board. The
// handlers keep no state; they take the processor lock only where a check and its change must be
// one step (the activation-pending check and the insertion of AddCamera) and to read a camera's
// followed trackable, which the control logic changes under that lock; never while a command
// waits for an activation run.
// Failure mode: every failure ends as a FAIL reply with the success flag cleared: a missing or
// malformed parameter and a refusal by the processor through the shared failure reply; a camera
// that is not in the set, a disabled relative move and a task the stopped worker refused with their
// own texts. A refused command changes neither the camera set nor the settings.

#include <camera_ptz/processor/Processor.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include <camera_ptz/processor/CameraTasks.h>
#include <camera_ptz/processor/CommandReaders.h>
#include <camera_ptz/processor/CommandReplies.h>
#include <camera_ptz/processor/ProcessorLogger.h>

namespace ptz_camera {

namespace {

using boost::property_tree::ptree;
using Parameters = varnello::json::CommandInterface::Parameters;

// The warning of a task the stopped worker refused, which is also the client's error text.
const char* const COMMAND_TASK_REFUSED = "Task Processor not running or shutting down [sendCameraTask]";
const char* const COMMAND_RELATIVE_MOVE_DISABLED = "RelativeMoveCamera currently disabled in manual mode";
const char* const COMMAND_ACTIVATION_PENDING = "Wait until the previous camera activation attempt finishes.";

void writeCommandReply(const Parameters& parameters, std::string reply, bool success) {
    parameters->reply = std::move(reply);
    parameters->success = success;
}

// Runs the body inside the one guard of every command: any std::exception ends as the FAIL reply.
template <typename Body>
void runCommandGuarded(const std::string& command, const Parameters& parameters, Body&& body) {
    if (!parameters) {
        return;
    }
    try {
        body();
    } catch (const std::exception& e) {
        setJsonFailReply(command, e, parameters);
    }
}

// The guard, with the parameters required first.
template <typename Body>
void runCommandWithParams(const std::string& command, const Parameters& parameters, Body&& body,
                          const std::string& logSuffix = std::string()) {
    runCommandGuarded(command, parameters, [&] { body(requireCommandParams(parameters->params, command, logSuffix)); });
}

// A refusal of the command's own: logged as an error (client text made one line), thrown for the
// failure reply.
[[noreturn]] void refuseCommand(const std::string& text) {
    processorLogger().error(loggedText(text));
    throw std::runtime_error(text);
}

PanTilt commandPanTilt(const std::vector<double>& values) { return PanTilt{values[0], values[1], values[2]}; }

}  // namespace

// ---- camera-set editing ------------------------------------------------------------------------

void Processor::commandAddCamera(const Parameters& parameters) {
    runCommandGuarded("AddCamera", parameters, [&] {
        std::string ip;
        {
            // The pending check and the insertion are one step, so two AddCamera commands cannot both
            // pass the check; the activation is waited for outside the lock.
            const Lock lock(mutex_);
            if (activationPending()) {
                throw std::runtime_error(COMMAND_ACTIVATION_PENDING);
            }
            requireCommandParams(parameters->params, "AddCamera");
            const CameraConfig config = populateCamera(parameters->params);
            validateAddCameraParameters(config);
            validateCameraAddress("AddCamera", config.type, config.ip);
            if (!insertCamera(config)) {
                clearActivationPending();
                refuseCommand("AddCamera:" + config.name +
                              " has a duplicate name or IP or wrong camera type:" + config.ip);
            }
            ip = config.ip;
        }
        saveCameraConfiguration();
        launchOneCameraActivation(ip);
        writeCommandReply(parameters, ptzOkReply(), true);
        emitCameraConfigUpdate();
    });
}

void Processor::commandEditCamera(const Parameters& parameters) {
    runCommandWithParams("EditCamera", parameters, [&](const ptree& params) {
        const varnello::json::JsonClientCameraConfig json = populateEditCamera(params);
        const auto& camera = json.config_;
        if (camera.is_ip() && !camera.ip().empty()) {
            const std::string address = camera.is_new_ip() ? camera.new_ip() : camera.ip();
            CameraType type = camera.type();
            if (!camera.is_type()) {
                const std::shared_ptr<ControlInterface> driver = getCamera(camera.ip());
                type = driver ? driver->configCopy().type : CameraType();
            }
            validateCameraAddress("EditCamera", type, address);
        }
        editCamera(params, true);
        writeCommandReply(parameters, ptzOkReply(), true);
        emitCameraConfigUpdate();
    });
}

void Processor::commandRemoveCamera(const Parameters& parameters) {
    runCommandWithParams("RemoveCamera", parameters, [&](const ptree&) {
        const std::string ip = populateRemoveCamera(parameters->params);
        if (!removeCamera(ip)) {
            refuseCommand("RemoveCamera: ip:'" + ip + "' was not defined with this ip, cannot be removed");
        }
        saveCameraConfiguration();
        writeCommandReply(parameters, ptzOkReply(), true);
        emitCameraConfigUpdate();
    });
}

void Processor::commandGetCameras(const Parameters& parameters) {
    runCommandWithParams("GetCameras", parameters,
                         [&](const ptree&) { writeCommandReply(parameters, getCamerasJson(), true); });
}

void Processor::commandAddCameraCalibration(const Parameters& parameters) {
    runCommandWithParams("AddCameraCalibration", parameters, [&](const ptree&) {
        const CameraConfig config = populateCameraCalibration(parameters->params);
        if (!modifyCameraPose(config)) {
            refuseCommand("AddCameraCalibration: ip='" + config.ip +
                          "' no camera was found with this ip, calibration cannot be updated");
        }
        saveCameraConfiguration();
        writeCommandReply(parameters, ptzOkReply(), true);
        emitCameraConfigUpdate();
    });
}

// ---- moves, point and home ---------------------------------------------------------------------

namespace {

// The address of a move's camera, its cached states made UNKNOWN until the next read; none, with
// the camera-bound FAIL reply written, when the set has no such camera.
boost::optional<std::string> moveCommandTarget(Processor& processor, const ptree& params,
                                               const Parameters& parameters) {
    const std::string ip = params.get<std::string>("ip");
    const std::shared_ptr<ControlInterface> driver = processor.getCamera(ip);
    if (!driver) {
        writeCommandReply(parameters, cameraNotFoundReply(ip), false);
        return boost::none;
    }
    driver->ptzInfoInvalidate();
    return ip;
}

// Hands the task to the worker and writes the camera-bound reply; a task the stopped worker refused
// fails with the worker's warning, so a client never reads OK for a move that is never made.
void sendCommandTask(Processor& processor, std::unique_ptr<CameraTask> task, const Processor::TimePoint& now,
                     const Parameters& parameters) {
    if (!processor.sendCameraTask(std::move(task), now)) {
        writeCommandReply(parameters, ptzFailReply(COMMAND_TASK_REFUSED), false);
        return;
    }
    parameters->success = processor.setJsonReply(parameters->params, parameters->reply);
}

// A move: the camera must be in the set; fill reads the numbers into the task, due now.
template <typename Task, typename Fill>
void runMoveCommand(Processor& processor, const std::string& command, const Parameters& parameters,
                    const Processor::Clock& clock, Fill&& fill) {
    runCommandWithParams(command, parameters, [&](const ptree& params) {
        const boost::optional<std::string> ip = moveCommandTarget(processor, params, parameters);
        if (!ip) {
            return;
        }
        auto task = make<Task>();
        task->ip = *ip;
        fill(*task, params);
        sendCommandTask(processor, std::move(task), clock(), parameters);
    });
}

// A home command: the task goes to the worker without a look at the set first (the worker drops a
// task whose camera is missing); the camera-bound reply tells the client.
template <typename Task>
void runHomeCommand(Processor& processor, const std::string& command, const Parameters& parameters,
                    const Processor::Clock& clock) {
    runCommandWithParams(
        command, parameters,
        [&](const ptree& params) {
            auto task = make<Task>();
            task->ip = params.get<std::string>("ip");
            sendCommandTask(processor, std::move(task), clock(), parameters);
        },
        " [ip]");
}

}  // namespace

void Processor::commandAbsoluteMoveCamera(const Parameters& parameters) {
    runMoveCommand<CameraAbsoluteMoveTask>(*this, "AbsoluteMoveCamera", parameters, options_.clock,
                                           [](CameraAbsoluteMoveTask& task, const ptree& params) {
                                               task.target = commandPanTilt(xyz_unpack(params.get_child("ptz")));
                                           });
}

void Processor::commandRelativeMoveCamera(const Parameters& parameters) {
    if (!parameters) {
        return;
    }
    if (!manualMode()) {
        processorLogger().warn(COMMAND_RELATIVE_MOVE_DISABLED);
        writeCommandReply(parameters, ptzFailReply(COMMAND_RELATIVE_MOVE_DISABLED), false);
        return;
    }
    runMoveCommand<CameraRelativeMoveTask>(*this, "RelativeMoveCamera", parameters, options_.clock,
                                           [](CameraRelativeMoveTask& task, const ptree& params) {
                                               task.offset = commandPanTilt(xyz_unpack(params.get_child("ptz")));
                                           });
}

void Processor::commandGeoMoveCamera(const Parameters& parameters) {
    runMoveCommand<CameraGeoMoveTask>(*this, "GeoMoveCamera", parameters, options_.clock,
                                      [](CameraGeoMoveTask& task, const ptree& params) {
                                          task.target = commandPanTilt(xyz_unpack(params.get_child("ptz")));
                                          if (const auto size = params.get_child_optional("size")) {
                                              task.area = xy_unpack(*size);
                                          }
                                      });
}

void Processor::commandPointCamera(const Parameters& parameters) {
    runCommandWithParams("PointCamera", parameters, [&](const ptree&) {
        const PointCameraStruct point = from_json_PointCamera(parameters->params);
        auto task = make<PellinPointCameraTask>(true);
        task->ip = point.ip;
        task->x = point.x;
        task->y = point.y;
        task->z = point.z;
        // A point has no size: the aim gets none, as it gets no velocity.
        task->height = 0.0;
        sendCommandTask(*this, std::move(task), options_.clock(), parameters);
    });
}

void Processor::commandSetHomePos(const Parameters& parameters) {
    runHomeCommand<CameraSetHomePosTask>(*this, "SetHomePos", parameters, options_.clock);
}

void Processor::commandGotoHomePos(const Parameters& parameters) {
    runHomeCommand<CameraGotoHomePosTask>(*this, "GotoHomePos", parameters, options_.clock);
}

// ---- position, follow and control --------------------------------------------------------------

void Processor::commandGetAbsoluteCameraPos(const Parameters& parameters) {
    runCommandWithParams("GetAbsoluteCameraPos", parameters, [&](const ptree& params) {
        const std::string ip = params.get<std::string>("ip");
        const std::shared_ptr<ControlInterface> driver = getCamera(ip);
        if (!driver) {
            writeCommandReply(parameters, cameraNotFoundReply(ip), false);
            return;
        }
        MoveStatus panTilt = UNKNOWN;
        MoveStatus zoom = UNKNOWN;
        PanTilt position;
        driver->ptzInfo(panTilt, zoom, position);
        writeCommandReply(parameters, cameraPositionReply(panTilt, zoom, position), true);
    });
}

void Processor::commandSetCameraFollowObject(const Parameters& parameters) {
    runCommandWithParams("SetCameraFollowObject", parameters, [&](const ptree&) {
        const SetCameraFollowObjectStruct request = from_json_SetCameraFollowObject(parameters->params);
        actionSetCameraFollowObject(request.ip, varnello::pellin::TrackableID(request.id), request.on);
        parameters->success = setJsonReply(parameters->params, parameters->reply);
    });
}

void Processor::commandStopFollowingAll(const Parameters& parameters) {
    runCommandWithParams("StopFollowingAll", parameters, [&](const ptree&) {
        actionStopFollowingAll();
        parameters->success = setJsonReply(parameters->params, parameters->reply);
    });
}

void Processor::commandGetCameraFollowObject(const Parameters& parameters) {
    runCommandWithParams("GetCameraFollowObject", parameters, [&](const ptree& params) {
        const std::string ip = params.get<std::string>("ip");
        const std::shared_ptr<ControlInterface> driver = getCamera(ip);
        if (!driver) {
            throw std::runtime_error("Camera " + ip + "not found");
        }
        // The control logic changes a camera's trackable under the processor lock only.
        const Lock lock(mutex_);
        const std::uint64_t id = driver->isActive() ? 0 : driver->trackableId().value();
        writeCommandReply(parameters, followObjectReply(id), true);
    });
}

void Processor::commandGetPTZControlEnabled(const Parameters& parameters) {
    runCommandWithParams("GetPTZControlEnabled", parameters, [&](const ptree&) {
        writeCommandReply(parameters, controlEnabledReply(getControlEnabled()), true);
    });
}

void Processor::commandSetPTZControlEnabled(const Parameters& parameters) {
    runCommandWithParams("SetPTZControlEnabled", parameters, [&](const ptree& params) {
        setControlEnabled(params.get<bool>("enabled"));
        parameters->success = setJsonReply(parameters->params, parameters->reply);
    });
}

void Processor::commandGetCameraModels(const Parameters& parameters) {
    runCommandWithParams("GetCameraModels", parameters,
                         [&](const ptree&) { writeCommandReply(parameters, getCameraModelsJson(), true); });
}

}  // namespace ptz_camera
