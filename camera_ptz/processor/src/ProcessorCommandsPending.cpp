// Placeholder bodies of the "PTZ" command handlers, built only while their own source
// (ProcessorCommands.cpp) is not in the tree: every command answers FAIL, so a client learns that
// the command is not there rather than getting a reply that claims success.

#include <camera_ptz/processor/Processor.h>

#include <camera_ptz/processor/CommandReplies.h>

namespace ptz_camera {

namespace {

// Answers for each handler below, which passes its own command name. Null parameters are left
// alone, as there is nowhere to write a reply. For "AddCamera" the text given to ptzFailReply is
// "The command AddCamera is not available".
void notBuilt(const char* command, const Processor::Parameters& parameters) {
    if (parameters) {
        // The first literal is wrapped in std::string because two character pointers cannot be
        // joined with +.
        parameters->reply = ptzFailReply(std::string("The command ") + command + " is not available");
        // The flag is written along with the text, so a success value set earlier cannot survive
        // beside a FAIL reply.
        parameters->success = false;
    }
}

}  // namespace

// These define the same members as ProcessorCommands.cpp, so linking both sources gives duplicate
// definitions. A handler that is called or subscribed but has no body in the source being built
// fails at link time.
void Processor::commandAddCamera(const Parameters& parameters) { notBuilt("AddCamera", parameters); }
void Processor::commandEditCamera(const Parameters& parameters) { notBuilt("EditCamera", parameters); }
void Processor::commandRemoveCamera(const Parameters& parameters) { notBuilt("RemoveCamera", parameters); }
void Processor::commandGetCameras(const Parameters& parameters) { notBuilt("GetCameras", parameters); }
void Processor::commandAddCameraCalibration(const Parameters& parameters) {
    notBuilt("AddCameraCalibration", parameters);
}
void Processor::commandAbsoluteMoveCamera(const Parameters& parameters) { notBuilt("AbsoluteMoveCamera", parameters); }
void Processor::commandRelativeMoveCamera(const Parameters& parameters) { notBuilt("RelativeMoveCamera", parameters); }
void Processor::commandGeoMoveCamera(const Parameters& parameters) { notBuilt("GeoMoveCamera", parameters); }
// No field of the request is read, so a missing "ip" gets the same reply as a valid one.
void Processor::commandGetAbsoluteCameraPos(const Parameters& parameters) {
    notBuilt("GetAbsoluteCameraPos", parameters);
}
void Processor::commandSetCameraFollowObject(const Parameters& parameters) {
    notBuilt("SetCameraFollowObject", parameters);
}
void Processor::commandStopFollowingAll(const Parameters& parameters) { notBuilt("StopFollowingAll", parameters); }
void Processor::commandGetCameraFollowObject(const Parameters& parameters) {
    notBuilt("GetCameraFollowObject", parameters);
}
void Processor::commandPointCamera(const Parameters& parameters) { notBuilt("PointCamera", parameters); }
void Processor::commandGetPTZControlEnabled(const Parameters& parameters) {
    notBuilt("GetPTZControlEnabled", parameters);
}
// The requested "enabled" value is not applied; the control setting stays as it was.
void Processor::commandSetPTZControlEnabled(const Parameters& parameters) {
    notBuilt("SetPTZControlEnabled", parameters);
}
void Processor::commandGetCameraModels(const Parameters& parameters) { notBuilt("GetCameraModels", parameters); }
void Processor::commandSetHomePos(const Parameters& parameters) { notBuilt("SetHomePos", parameters); }
void Processor::commandGotoHomePos(const Parameters& parameters) { notBuilt("GotoHomePos", parameters); }

}  // namespace ptz_camera
