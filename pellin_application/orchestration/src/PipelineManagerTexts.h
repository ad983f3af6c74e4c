/*
 * Message texts as named constants, so a sentence that several sources report or a test compares
 * has one definition. Being `inline constexpr` arrays, they can sit in a header included by many
 * sources without duplicate definitions.
 */
#pragma once

// The sentences the pipeline manager reports, shared by its sources and checked by its tests.

namespace varnello {
namespace pellin {
namespace modules {
namespace texts {

inline constexpr char UNINITIALIZED[] = "PipelineManager is uninitialized. Please initialize before accessing members.";
inline constexpr char RAW_DATA_UNINITIALIZED[] =
    "Raw data pipeline is uninitialized. Please initialize before accessing members.";
// Differs from the next text only by the space in "Pipeline Manager", so a comparison against one
// does not match the other.
inline constexpr char NOT_INITIALIZED[] = "Pipeline Manager hasn't initialized";
inline constexpr char START_UNINITIALIZED[] = "PipelineManager hasn't initialized";
inline constexpr char NO_SETTINGS_FILE[] = "Error: The specified settings file does not exist.";
// Ends in a space because `initialize` appends the path: with "site.xml" the error reads "Unable
// to load the settings file site.xml".
inline constexpr char UNABLE_TO_LOAD[] = "Unable to load the settings file ";
inline constexpr char MANUAL_AND_EVENT_RECORDING[] = "Cannot record manually and record events simultaneously";
inline constexpr char STEP_NOT_PLAYBACK[] =
    "Either PipelineManager not running in PLAYBACK mode or Pipeline wasn't instantiated correctly";
inline constexpr char STEP_WHILE_PLAYING[] = "Cannot step when playback is on. Please pause the playback.";
inline constexpr char SEEK_NOT_PLAYBACK[] = "Pipeline isn't in PLAYBACK mode";
inline constexpr char UNKNOWN_STOP_ERROR[] = "Unknown error while stopping Pipeline manager";
inline constexpr char PTZ_IN_PLAYBACK[] = " PTZ is not supported in playback.";
inline constexpr char SAVING_FAILED[] = "Saving settings file failed";

}  // namespace texts
}  // namespace modules
}  // namespace pellin
}  // namespace varnello
