#pragma once

// The reply texts of the "PTZ" commands, as clients know them, and the failure reply that every
// command shares. Clients compare these texts as they are: the blanks, the member order and the
// spelling stay.
//
// Threading: plain functions. Failure mode: every text from a client (an address, an error that
// quotes one) is written as JSON string content, so it cannot end a string or add members; a
// position that is not finite is written as null, so the reply stays JSON.

#include <cstdint>
#include <exception>
#include <string>

#include <camera_ptz/camera/ControlInterface.h>
#include <message_board/CommandInterface.h>

namespace ptz_camera {

/// {"reply": "OK"}
std::string ptzOkReply();
/// {"reply": "FAIL", "error" : "<the text as JSON string content>"} (a blank before the colon).
std::string ptzFailReply(const std::string& error);
/// Parsing JSON parameters for "<command>" failed: '<what> (no closing quote).
std::string commandFailureText(const std::string& command, const std::exception& e);
/// Logs the failure text as an error on the processor's logger (control characters escaped) and,
/// when the record is there, writes the FAIL reply and clears its success flag.
void setJsonFailReply(const std::string& command, const std::exception& e,
                      const varnello::json::CommandInterface::Parameters& parameters);

/// {"reply": "FAIL", "result":"No PTZ camera with IP <ip> found"}
std::string cameraNotFoundReply(const std::string& ip);
/// The states' names and the last position, each number like 1.250000e+01.
std::string cameraPositionReply(MoveStatus panTilt, MoveStatus zoom, const PanTilt& position);
/// {"reply": "OK","result": {"track_id": "<id>"}}
std::string followObjectReply(std::uint64_t id);
/// {"reply": "OK","result": {"enabled":1}} or 0.
std::string controlEnabledReply(bool enabled);
/// {"reply": "OK","result":<the models text>}; an empty models text (the file could not be read)
/// gives an empty object, so the reply stays JSON.
std::string cameraModelsReply(const std::string& modelsText);

}  // namespace ptz_camera
