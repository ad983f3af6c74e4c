/*
 * Works out the model-dependent settings of a camera driver, such as gains, pan direction and
 * request interval. parseCameraModelData adds the models of a property tree to a table shared by
 * the process. setCameraModelData then combines a camera's custom text with the matching table
 * entries and publishes the result for that driver, where the getters read it. A table change
 * reaches a driver only when its setCameraModelData runs again, so the table has to be filled
 * first. Table and result are replaced as whole objects through atomic shared pointers, so readers
 * take no lock.
 */
#include <camera_ptz/camera/CameraModelKeys.h>

#include <fstream>
#include <locale>
#include <sstream>

#include <camera_ptz/camera/CameraLogger.h>
#include <logging_manager/LoggingManager.h>
#include <settings_manager/DocumentReader.h>

namespace ptz_camera {

namespace pt = boost::property_tree;
using Record = ControlInterface::CameraModelData;

namespace {

// Written only under this lock, each time as a whole new table; readers take the snapshot.
std::mutex& tableWriterMutex() {
    static std::mutex mutex;
    return mutex;
}

// Starts as an empty table, so a reader gets a valid pointer even before the first models are
// parsed.
std::shared_ptr<const ControlInterface::ModelTable>& tableSnapshot() {
    static std::shared_ptr<const ControlInterface::ModelTable> table =
        std::make_shared<const ControlInterface::ModelTable>();
    return table;
}

Logger& modelLogger() { return LoggingManager::getInstance().getLogger("ptz_camera::ONVIF"); }

// The value set first wins, so callers merge from the most specific source to the least specific
// one.
template <typename T>
void fillAbsent(boost::optional<T>& into, const boost::optional<T>& from) {
    if (!into) {
        into = from;
    }
}

// Copies field by field: a setting not listed here would not be passed on from a more general
// model entry.
void mergeAbsent(Record& into, const Record& from) {
    fillAbsent(into.activation_url, from.activation_url);
    fillAbsent(into.reported_pan_range, from.reported_pan_range);
    fillAbsent(into.reported_tilt_range, from.reported_tilt_range);
    fillAbsent(into.pan_gain, from.pan_gain);
    fillAbsent(into.tilt_gain, from.tilt_gain);
    fillAbsent(into.zoom_gain, from.zoom_gain);
    fillAbsent(into.counter_clockwise, from.counter_clockwise);
    fillAbsent(into.software_home_position, from.software_home_position);
    fillAbsent(into.idle_home_pos_enabled, from.idle_home_pos_enabled);
    fillAbsent(into.request_interval, from.request_interval);
    fillAbsent(into.ignore_idle_state, from.ignore_idle_state);
    fillAbsent(into.continuous_move, from.continuous_move);
    fillAbsent(into.reverse_rel_pan, from.reverse_rel_pan);
    fillAbsent(into.reverse_rel_tilt, from.reverse_rel_tilt);
    fillAbsent(into.no_speed_vector, from.no_speed_vector);
    fillAbsent(into.profile, from.profile);
}

// One model of the file; a failing value skips its key only.
ControlInterface::ModelData parseModel(const std::string& name, const pt::ptree& model) {
    // Stays unset when no member is recognised, and parseCameraModelData then adds no entry for
    // the model.
    ControlInterface::ModelData data;
    for (const auto& member : model) {
        const auto parser = cameraModelKeys().find(member.first);
        if (parser == cameraModelKeys().end()) {
            modelLogger().debugStream() << "Camera model " << name << " data: skipping the field " << member.first;
            continue;
        }
        try {
            parser->second(member.second, data);
        } catch (const std::exception& failure) {
            modelLogger().warnStream() << "Camera model " << name << " data: skipping the field " << member.first
                                       << " due " << failure.what();
        } catch (...) {
            modelLogger().warnStream() << "Camera model " << name << " data: skipping the field " << member.first;
        }
    }
    return data;
}

// The custom text's settings; a failing value ends the whole text (the caller logs it).
ControlInterface::ModelData parseCustom(const std::string& custom) {
    // Checked before parsing, so an oversized text costs no tree.
    if (custom.size() > MAX_CUSTOM_TEXT_SIZE) {
        throw pt::json_parser::json_parser_error("custom text above 64 KiB", "", 0);
    }
    std::istringstream input(custom);
    pt::ptree tree;
    settings_manager::readJson(input, tree);
    ControlInterface::ModelData data;
    for (const auto& member : tree) {
        const auto parser = cameraModelKeys().find(member.first);
        if (parser == cameraModelKeys().end()) {
            modelLogger().warnStream() << "Camera model data: skipping the key " << member.first;
            continue;
        }
        // An exception here also discards the keys already read, since they live in the local
        // record. setCameraModelData then goes on with the table values alone.
        parser->second(member.second, data);
    }
    return data;
}

// Looks up the name, then shortens it word by word, filling only what is still unset. A key
// matches when it begins with the name. With the keys "M" and "M 10 C" and the name "M 10 B", the
// full name finds nothing, "M 10" takes the values of "M 10 C", and "M" fills the remaining gaps.
void mergeTableEntries(std::string name, const ControlInterface::ModelTable& table, ControlInterface::ModelData& data) {
    while (true) {
        // The first key not less than the name: the exact key if there is one, otherwise the first
        // longer key that begins with it, if any.
        const auto entry = table.lower_bound(name);
        if (entry != table.end() && entry->first.compare(0, name.size(), name) == 0) {
            if (!data) {
                data = entry->second;
            } else {
                mergeAbsent(*data, entry->second);
            }
        }
        const std::size_t space = name.rfind(' ');
        if (name.empty() || space == std::string::npos) {
            return;
        }
        name.resize(space);
    }
}

}  // namespace

std::shared_ptr<const ControlInterface::ModelTable> ControlInterface::modelTable() {
    return std::atomic_load(&tableSnapshot());
}

void ControlInterface::parseCameraModelData(const pt::ptree& models) {
    // Held from the copy to the store. Two writers starting from the same snapshot would otherwise
    // lose one another's models.
    const std::lock_guard<std::mutex> lock(tableWriterMutex());
    auto table = std::make_shared<ModelTable>(*modelTable());
    for (const auto& model : models) {
        try {
            const ModelData data = parseModel(model.first, model.second);
            // Replaces the whole record of a model already in the table, without merging. A model
            // that gave no data leaves its older record in place.
            if (data) {
                (*table)[model.first] = *data;
            }
        } catch (const std::exception& failure) {
            modelLogger().warnStream() << "Camera model " << model.first << "data cannot be fully processed "
                                       << failure.what();
        } catch (...) {
            modelLogger().warnStream() << "Camera model " << model.first << "data cannot be fully processed!";
        }
    }
    // Readers that already hold the previous table keep it unchanged until they let go of it.
    std::atomic_store(&tableSnapshot(), std::shared_ptr<const ModelTable>(std::move(table)));
}

void ControlInterface::setCameraModelData() {
    const CameraConfig cfg = configCopy();
    // The configured model name takes precedence over the name the driver gives.
    std::string name = cfg.camera_model.empty() ? cameraModelName() : cfg.camera_model;
    ModelData data;
    try {
        const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
        // Table keys are stored as spelled and compared character by character, so the part of a
        // key that should match has to be in capitals.
        for (char& c : name) {
            c = ctype.toupper(c);
        }
        if (!cfg.custom.empty()) {
            // Read before the table, so custom settings override the model's: the later merge only
            // fills gaps.
            data = parseCustom(cfg.custom);
        }
    } catch (const std::exception& failure) {
        modelLogger().warnStream() << cfg.ip << " " << name << "Camera model data: failed parsing custom user data "
                                   << failure.what();
    } catch (...) {
        modelLogger().warnStream() << cfg.ip << " " << name << "Camera model data: failed parsing custom user data ";
    }
    try {
        // In a try block of its own, so a bad custom text still leaves the camera with its model's
        // values.
        mergeTableEntries(name, *modelTable(), data);
    } catch (const std::exception& failure) {
        modelLogger().warnStream() << cfg.ip << " " << name << "Camera model data: failed parsing fixed model data "
                                   << failure.what();
    } catch (...) {
        modelLogger().warnStream() << cfg.ip << " " << name << "Camera model data: failed parsing fixed model data ";
    }
    // Stores a new constant record in one step, also when nothing was found. A getter running
    // meanwhile sees either the old or the new record, never a mixture.
    std::atomic_store(&model_data_, std::shared_ptr<const ModelData>(std::make_shared<const ModelData>(data)));
}

std::shared_ptr<const ControlInterface::ModelData> ControlInterface::modelData() const {
    return std::atomic_load(&model_data_);
}

double ControlInterface::panGain() const {
    return modelValue(*modelData(), &Record::pan_gain, varnello::json::pan_gain_default);
}
double ControlInterface::tiltGain() const {
    return modelValue(*modelData(), &Record::tilt_gain, varnello::json::tilt_gain_default);
}
double ControlInterface::zoomGain() const {
    return modelValue(*modelData(), &Record::zoom_gain, varnello::json::zoom_gain_default);
}
// The setting is held as a number: any value other than 0 means counter-clockwise. The default of
// true is turned into 1.0 to fit.
bool ControlInterface::counterClockWise() const {
    const double fallback = varnello::json::counter_clockwise_rotation_default ? 1.0 : 0.0;
    return modelValue(*modelData(), &Record::counter_clockwise, fallback) != 0.0;
}
bool ControlInterface::ignoreIdleState() const { return modelValue(*modelData(), &Record::ignore_idle_state, false); }
bool ControlInterface::isIdleHomePositionEnabled() const {
    return modelValue(*modelData(), &Record::idle_home_pos_enabled, true);
}
std::uint64_t ControlInterface::requestIntervalMs() const {
    return modelValue(*modelData(), &Record::request_interval, std::uint64_t{100});
}
std::string ControlInterface::cameraProfileName() const {
    return modelValue(*modelData(), &Record::profile, std::string());
}

// Returns both the parsed tree and the exact text it came from. A file that cannot be opened or is
// too large is reported as a JSON parser error carrying the path.
CameraModelsFile readCameraModelsFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw pt::json_parser::json_parser_error("cannot open file", path, 0);
    }
    CameraModelsFile models;
    // One byte more than the limit tells a file that is too large without reading all of it.
    std::string buffer(MAX_CAMERA_MODELS_FILE_SIZE + 1, '\0');
    // A read shorter than the buffer is the normal case; gcount gives the real length, and the
    // resize below cuts off the zero filling.
    file.read(&buffer[0], static_cast<std::streamsize>(buffer.size()));
    buffer.resize(static_cast<std::size_t>(file.gcount()));
    if (buffer.size() > MAX_CAMERA_MODELS_FILE_SIZE) {
        throw pt::json_parser::json_parser_error("file above 1 MiB", path, 0);
    }
    std::istringstream input(buffer);
    settings_manager::readJson(input, models.tree, path);
    // The stream parsed its own copy of the text, so the buffer can be moved out here.
    models.text = std::move(buffer);
    return models;
}

}  // namespace ptz_camera
