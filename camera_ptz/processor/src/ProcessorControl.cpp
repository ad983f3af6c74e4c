/*
 * Keeps the links between trackables and the cameras that follow them, and turns trackable states
 * into point tasks for the host. A state update refreshes the stored states, runs the executor's
 * pass, and is then republished with the address of each assigned camera. The executor is chosen
 * from the camera timing and built with a pointer to this object, whose assignment and driving
 * methods work on the shared maps. The assignment map and each camera's own trackable id describe
 * the same link, so they have to change together. States must be stored before a trackable can be
 * assigned by id alone.
 */
#include <camera_ptz/processor/ProcessorControl.h>

#include <camera_ptz/processor/ProcessorLogger.h>

#include <set>
#include <utility>

#include <camera_ptz/camera/ControlInterface.h>
#include <camera_ptz/processor/CameraTasks.h>
#include <camera_ptz/processor/CameraTimingControl.h>
#include <camera_ptz/processor/DefaultControl.h>

namespace ptz_camera {

using varnello::core::StateValues;
using varnello::pellin::CameraTiming;
using varnello::pellin::CameraTrackableValuesMap;
using varnello::pellin::StateValuesRecord;
using varnello::pellin::TrackableValuesMap;

namespace {

const char* const LOGGER_NAME = "PTZ Logic";
// A delayed task runs only when its camera received no request for this long.
constexpr std::chrono::seconds IDLE_BEFORE_DELAYED{3};

// The result is a reference, so it is for use while the update map lives: refreshStates copies it
// into states_, and driveTestTarget uses it at once.
const StateValues& stateOf(const TrackableValuesMap::const_iterator::value_type& row) {
    return static_cast<const StateValuesRecord&>(row.second);
}

}  // namespace

ProcessorControl::ProcessorControl(ControlHost& host, Options options)
    : LoggedComponent(LOGGER_NAME), host_(host), options_(std::move(options)), executor_(create()) {}

// create(timing) reads options_ during initialisation. Members initialise in declaration order, so
// options_ has to be declared before executor_.
ProcessorControl::ProcessorControl(ControlHost& host, const CameraTiming& timing, Options options)
    : LoggedComponent(LOGGER_NAME), host_(host), options_(std::move(options)), executor_(create(timing)) {}

// The executor holds a pointer to this object, so it is destroyed explicitly while the other
// members still exist. The cameras are released first, so none keeps a trackable id from this
// object.
ProcessorControl::~ProcessorControl() {
    executor_->reset();
    releaseAll();
    executor_.reset();
}

// Only PTZTimeSwitching decides the kind of executor; when it is false the rest of the timing is
// ignored.
std::unique_ptr<ExecuteInterface> ProcessorControl::create(const CameraTiming& timing) {
    if (timing.PTZTimeSwitching) {
        return std::make_unique<CameraTimingControl>(this, timing, options_.timingPeriod);
    }
    return create();
}

std::unique_ptr<ExecuteInterface> ProcessorControl::create() { return std::make_unique<DefaultControl>(this); }

// Takes ownership of a delayed task and either sends it or lets it be destroyed on return; nothing
// is queued again. A task whose camera is not among the active ones is dropped without a log line.
void ProcessorControl::pulse(std::unique_ptr<CameraTask> task) {
    if (!task) {
        return;
    }
    const ControlHost::Cameras cameras = host_.activeCameras();
    const auto camera = cameras.find(task->ip);
    if (camera == cameras.end()) {
        return;
    }
    const auto now = options_.clock();
    // With a last request at second 10, a pulse at second 12 drops the task, while one at second
    // 13 sends it, since the limit itself counts as idle.
    if (now - camera->second->lastRequestTime() >= IDLE_BEFORE_DELAYED) {
        logger.debug("IDLE Command process: will run the delayed command");
        host_.sendCameraTask(std::move(task), now);
    } else {
        logger.debug("IDLE Command process: was interrupted by running another command");
    }
}

// The record stays in violations_ until endPass or releaseAll clears it.
void ProcessorControl::zoneViolation(const varnello::pellin::EventZoneViolation& violation,
                                     const varnello::pellin::CameraFollow& follow) {
    violations_.push_back({violation.getViolatedZoneId(), violation.getViolatingTrackId(), follow});
}

// Replaces the whole content of each zone in the update and leaves other zones alone. With zones 1
// and 2 stored, an update for zone 2 alone keeps zone 1 as it was.
void ProcessorControl::containedTrackablesUpdate(const ContainedTrackablesMap& contained) {
    for (const auto& zone : contained) {
        contained_[zone.first] = zone.second;
    }
}

// While control is disabled the stored states are not refreshed and no camera is driven, but the
// update is still republished with the current assignments. In test mode the executor's pass is
// bypassed.
CameraTrackableValuesMap ProcessorControl::trackableStateUpdate(const TrackableValuesMap& update) {
    if (host_.getControlEnabled()) {
        refreshStates(update);
        if (testFlag_) {
            driveTestTarget(update);
        } else {
            process();
        }
    }
    return republish(update);
}

// Makes states_ hold exactly the update's keys by walking both maps in step, which needs both in
// ascending id order. With stored ids 1, 3, 5 and an update of 3, 4: id 1 is erased, 3
// overwritten, 4 inserted before 5, and 5 erased as the tail.
void ProcessorControl::refreshStates(const TrackableValuesMap& update) {
    auto position = states_.begin();
    for (const auto& row : update) {
        while (position != states_.end() && position->first < row.first) {
            position = states_.erase(position);
        }
        if (position == states_.end() || row.first < position->first) {
            position = states_.emplace_hint(position, row.first, stateOf(row));
        } else {
            position->second = stateOf(row);
        }
        ++position;
    }
    states_.erase(position, states_.end());
}

// Aims the camera of the first assignment with the state of the update's first row, whatever that
// row's id. driveCamera still requires an assignment under TEST_TRACKABLE.
void ProcessorControl::driveTestTarget(const TrackableValuesMap& update) {
    const auto first = update.begin();
    if (first == update.end() || assignments_.empty()) {
        return;
    }
    driveCamera(TrackableID(TEST_TRACKABLE), stateOf(*first), assignments_.begin()->second);
}

CameraTrackableValuesMap ProcessorControl::republish(const TrackableValuesMap& update) {
    keys_.clear();
    for (const auto& row : update) {
        keys_.push_back(row.first);
    }
    CameraTrackableValuesMap published(update.getMeta(), CameraTrackableValuesMap::value_type(update.getValue()));
    // The keys are matched to the update before any camera is assigned, so trackables without a
    // camera are published too.
    published.matchKeys(keys_.begin(), keys_.end());
    for (const auto& entry : assignments_) {
        if (entry.second) {
            published.assign(entry.first, varnello::ytl::CameraID(entry.second->config().ip));
        }
    }
    return published;
}

void ProcessorControl::process() { executor_->process(); }

void ProcessorControl::rulesUpdate(const varnello::pellin::RuleTable& rules) {
    // An empty result keeps the previous zone rules in force.
    if (auto table = zoneRuleTable(rules)) {
        zoneRules_ = std::move(*table);
    }
}

void ProcessorControl::deletions(const std::vector<TrackableID>& ids) { executor_->deletions(ids); }

// unassignCameras drops only automatic links, so releaseAll follows to free cameras whose active
// flag is off. The zone rules survive a reset.
void ProcessorControl::reset() {
    executor_->reset();
    host_.stopFollowingAll();
    unassignCameras();
    releaseAll();
}

// The cameras are updated before the map is cleared, because the map holds the pointers needed to
// reach them.
void ProcessorControl::releaseAll() {
    for (const auto& entry : assignments_) {
        if (entry.second) {
            entry.second->unsetTrackableId();
            entry.second->setActive(true);
        }
    }
    assignments_.clear();
    contained_.clear();
    states_.clear();
    violations_.clear();
}

void ProcessorControl::start() { executor_->start(); }

varnello::ytl::Connection ProcessorControl::connectTrackackableCamera(const TrackableCameraSlot& slot) {
    return trackableCamera_.connect(slot);
}

void ProcessorControl::publishTrackableCamera(const CameraTrackableValuesMap& published) {
    trackableCamera_(published);
}

// The reset comes first, so the existing assignments are gone even when create throws. The new
// executor is not started here.
void ProcessorControl::createExecutor(const CameraTiming& timing) {
    reset();
    // Built before the old one goes: a timing that does not validate leaves the old one in place.
    std::unique_ptr<ExecuteInterface> next = create(timing);
    executor_ = std::move(next);
}

void ProcessorControl::test(const std::vector<TrackableID>& ids, bool insert) { executor_->test(ids, insert); }

void ProcessorControl::assignCameras() { executor_->assignCameras(); }

std::size_t ProcessorControl::activeCamerasSize() const { return host_.activeCameras().size(); }

// Returns true once the link is recorded, even if the camera was not driven. testFlag_ follows the
// id of the latest call, including one that then returns false.
bool ProcessorControl::assignCamera(TrackableID id, ControlInterface* camera) {
    testFlag_ = id == TrackableID(TEST_TRACKABLE);
    const auto state = states_.find(id);
    if (state == states_.end()) {
        logger.warnStream() << "Trackable " << id.value() << " not found in trackable map";
        return false;
    }
    if (!camera) {
        logger.warnStream() << "No camera given to follow trackable " << id.value();
        return false;
    }
    const auto current = assignments_.find(id);
    if (current != assignments_.end() && !testFlag_) {
        // Only a camera already following this id with its active flag off is refused; an
        // automatic link to the same camera is released and made again.
        if (current->second == camera && !camera->isActive() && camera->trackableId() == id) {
            logger.warnStream() << "Assign camera " << loggedText(camera->config().ip) << " to the same trackable "
                                << id.value();
            return false;
        }
        unassignCamera(id);
    }
    // Both sides are freed to keep links one to one. If A has camera 1 and B has camera 2, giving
    // A camera 2 first drops A's link, then B's.
    if (camera->trackableId() != TrackableID(0)) {
        unassignCamera(camera->trackableId());
    }
    camera->setTrackableId(id);
    assignments_[id] = camera;
    // A trackable out of view keeps its new link but causes no move; driveFollowing checks it
    // again later.
    if (!outsideFOV(state->second, camera)) {
        driveCamera(id, state->second, camera);
    }
    return true;
}

bool ProcessorControl::unassignCamera(TrackableID id) {
    const auto entry = assignments_.find(id);
    if (entry == assignments_.end()) {
        return false;
    }
    if (entry->second) {
        entry->second->unsetTrackableId();
        entry->second->setActive(true);
    }
    assignments_.erase(entry);
    return true;
}

// Unlike the overload without a state, this checks neither view nor null and releases no earlier
// link of either side. The map entry must precede driveCamera, which refuses an unassigned id.
void ProcessorControl::assignCamera(TrackableID id, const StateValues& state, ControlInterface* camera) {
    camera->setTrackableId(id);
    assignments_[id] = camera;
    driveCamera(id, state, camera);
}

void ProcessorControl::assignCamerasOptimal() {
    std::set<TrackableID> assigned;
    for (const auto& entry : assignments_) {
        assigned.insert(assigned.end(), entry.first);
    }
    const OptimalCandidates inputs = optimalCandidates(zoneRules_, contained_, assigned, states_);
    assignCamerasOptimal(inputs.candidates, inputs.maxOrder);
}

// The result runs parallel to candidates. With three candidates and one free camera, the pair (2,
// 0) links the third candidate to that camera and returns false, false, true.
std::vector<bool> ProcessorControl::assignCamerasOptimal(const std::vector<AssignmentCandidate>& candidates,
                                                         int maxOrder) {
    std::vector<bool> assigned(candidates.size(), false);
    const ControlHost::Cameras cameras = host_.activeCameras();
    std::vector<ControlInterface*> free;
    free.reserve(cameras.size());
    for (const auto& camera : cameras) {
        // Trackable id 0 means the camera follows nothing.
        if (camera.second->trackableId() == TrackableID(0)) {
            free.push_back(camera.second.get());
        }
    }
    if (free.empty() || candidates.empty()) {
        logger.debugStream() << (free.empty() ? "Camera is not avialable, " : "")
                             << (candidates.empty() ? "trackable not exisiting in PTZ zone, " : "")
                             << "optimal assignment is skipped";
        return assigned;
    }
    // Must keep the order of free, because the returned pairs index into both lists.
    const std::vector<const ControlInterface*> seen(free.begin(), free.end());
    for (const auto& pair : assignOptimal(candidates, seen, maxOrder)) {
        const AssignmentCandidate& candidate = candidates[pair.first];
        assignCamera(candidate.id, candidate.state, free[pair.second]);
        assigned[pair.first] = true;
    }
    logger.debugStream() << "ProcessorControl::assignCamerasOptimal() done from " << free.size()
                         << " available cameras to " << candidates.size() << " contained trackables.";
    return assigned;
}

// Does nothing for a trackable that already has a camera or has no stored state.
void ProcessorControl::assignClosestCamera(TrackableID id) {
    const auto state = states_.find(id);
    if (assignments_.count(id) != 0 || state == states_.end()) {
        return;
    }
    const ControlHost::Cameras cameras = host_.activeCameras();
    if (cameras.empty()) {
        logger.warn("No active camera available for assignment");
        return;
    }
    std::vector<ControlInterface*> ordered;
    ordered.reserve(cameras.size());
    for (const auto& camera : cameras) {
        ordered.push_back(camera.second.get());
    }
    const std::vector<const ControlInterface*> seen(ordered.begin(), ordered.end());
    // The condition tests whether a choice exists, so index 0 is a valid camera.
    if (const auto chosen = closestCamera(state->second, seen)) {
        assignCamera(id, state->second, ordered[*chosen]);
    } else {
        logger.warnStream() << "Unable to assign the closest camera for trackable id = " << id.value();
    }
}

void ProcessorControl::driveCamera(TrackableID id, const StateValues& state, ControlInterface* camera) {
    if (assignments_.count(id) == 0) {
        logger.warnStream() << "No camera assigned for trackable id = " << id.value();
        return;
    }
    if (!camera) {
        return;
    }
    // The assignment stays in place, so a later state with a finite centroid drives the camera
    // again.
    if (!hasFiniteCentroid(state)) {
        logger.debugStream() << "Trackable " << id.value() << " has no finite centroid: camera "
                             << loggedText(camera->config().ip) << " not driven";
        return;
    }
    auto task = make<PellinPointCameraTask>(false);
    task->ip = camera->config().ip;
    task->x = state.centroid.x;
    task->y = state.centroid.y;
    task->z = state.centroid.z;
    task->vx = state.velocity.x;
    task->vy = state.velocity.y;
    task->vz = state.velocity.z;
    task->width = state.dimensions.width;
    task->height = state.dimensions.height;
    host_.sendCameraTask(std::move(task), options_.clock());
}

// A null camera counts as not outside, so a true result guarantees a camera; driveFollowing relies
// on this before it unsets the trackable.
bool ProcessorControl::outsideFOV(const StateValues& state, const ControlInterface* camera) const {
    return camera && outsideFov(state, *camera);
}

// Removes automatic and null entries; cameras with the active flag off keep their trackables.
void ProcessorControl::unassignCameras() {
    for (auto entry = assignments_.begin(); entry != assignments_.end();) {
        if (entry->second && !entry->second->isActive()) {
            ++entry;
            continue;
        }
        if (entry->second) {
            entry->second->unsetTrackableId();
        }
        entry = assignments_.erase(entry);
    }
}

// Drives every considered camera whose trackable is in view and returns true if at least one
// automatic camera was released. With skipAutomatic set, only cameras whose active flag is off are
// considered, so the result is false.
bool ProcessorControl::driveFollowing(bool skipAutomatic) {
    bool released = false;
    for (auto entry = assignments_.begin(); entry != assignments_.end();) {
        ControlInterface* camera = entry->second;
        const bool automatic = !camera || camera->isActive();
        if (skipAutomatic && automatic) {
            ++entry;
            continue;
        }
        const auto state = states_.find(entry->first);
        if (state == states_.end()) {
            logger.warnStream() << "Trackable " << entry->first.value()
                                << " not found in trackable map and its state is not updated";
            ++entry;
            continue;
        }
        if (outsideFOV(state->second, camera)) {
            // An automatic camera is freed when its trackable leaves the view. One with the active
            // flag off keeps its link, is not driven, and resumes once the trackable is back in
            // view.
            if (automatic) {
                camera->unsetTrackableId();
                entry = assignments_.erase(entry);
                released = true;
                continue;
            }
        } else {
            driveCamera(entry->first, state->second, camera);
        }
        ++entry;
    }
    return released;
}

// Violations and zone contents serve one pass only, so zones must be reported again before the
// next optimal assignment can use them. States and assignments carry over.
void ProcessorControl::endPass() {
    violations_.clear();
    contained_.clear();
}

}  // namespace ptz_camera
