/*
 * Decides which names a file transfer may use below the server's root folder and where an upload
 * is stored, working on the text of names; just reservedEntryOf reads the disk. Names are first
 * brought to one spelling, which is then compared with the vault and key file names.
 * checkTransferName puts a client's raw name through these steps, and chooseUploadTarget builds on
 * it to give the stored name and path that PutFileCall reserves and opens. PutFileCall then asks
 * isUploadRefused about general files, as a second and wider refusal.
 */
#include "streaming/TransferNames.h"

#include <algorithm>
#include <filesystem>

#include <pellin_application/grpc_server/GRPCServerFileMonitor.h>
#include <pellin_application/grpc_server/SingleInstanceGuard.h>
#include <pellin_application/orchestration/PellinConstants.h>
#include <settings_manager/Utf8.h>

namespace varnello {
namespace pellin {
namespace grpc_server {
namespace streaming {

namespace fs = std::filesystem;
namespace constants = pellin_constants;

namespace {

bool endsWith(const std::string& text, const std::string& end) {
    // The size test must come first: with a shorter text the unsigned subtraction would wrap, and
    // compare would throw for a position past the end.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A name ending in a separator gives "", which chooseUploadTarget refuses as an empty file name.
std::string lastComponent(const std::string& name) {
    const auto separator = name.find_last_of("/\\");
    return separator == std::string::npos ? name : name.substr(separator + 1);
}

std::string extensionOf(const std::string& name) { return fs::path(name).extension().string(); }

}  // namespace

std::string normalName(const std::string& name) {
    std::string slashed = name;
    // On POSIX, fs::path takes a backslash for an ordinary character, so it is replaced before
    // normalising.
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::string normal = fs::path(slashed).lexically_normal().generic_string();
    // lexically_normal keeps a trailing slash, so "a/b/" would otherwise differ from "a/b" in the
    // comparisons.
    while (!normal.empty() && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

// Needs the name as the client sent it, since normalName folds "a/../b" to "b" and the ".." would
// be gone. For that name the parts are [0,1) and [2,4), and the second one matches; "..b" does
// not.
bool hasParentPart(const std::string& name) {
    std::size_t begin = 0;
    while (begin <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", begin), name.size());
        if (name.compare(begin, end - begin, "..") == 0 && end - begin == 2) {
            return true;
        }
        begin = end + 1;
    }
    return false;
}

bool isTransferReserved(const std::string& name) {
    const std::string normal = normalName(name);
    const std::string key = toUtf8(constants::VAULT_KEY_SUFFIX);
    for (const std::wstring& vault :
         {std::wstring(constants::USER_CREDENTIAL_VAULT_FILE), std::wstring(constants::SENSOR_VAULT_FILE)}) {
        const std::string path = toUtf8(vault);
        if (normal == path || normal == path + key) {
            return true;
        }
    }
    return normal == constants::PTZ_CAMERA_KEY_FILE;
}

bool isUploadRefused(const std::string& name) {
    const std::string normal = normalName(name);
    return isTransferReserved(normal) || normal == SINGLE_INSTANCE_LOCK_FILE || endsWith(normal, ".log");
}

std::string reservedNameText(const std::string& name) { return "Can't use system reserved file name: " + name; }

TransferName checkTransferName(const std::string& requested, const std::string& base) {
    // This check precedes normalName, which would resolve the ".." parts away.
    if (hasParentPart(requested)) {
        return {{transfer_status::INVALID_ARGUMENT, "Invalid file name"}, ""};
    }
    // An absolute name is taken below the base folder, never as a path of its own.
    std::string name = normalName(requested);
    while (!name.empty() && name.front() == '/') {
        name.erase(0, 1);
    }
    // "." stands for the base folder itself; it becomes an empty name, which is accepted without
    // the reserved-file check.
    if (name == ".") {
        name.clear();
    }
    // With base "datasets", a request for "/a/b" is checked as "datasets/a/b", while the name
    // returned stays "a/b".
    const std::string fromRoot = base.empty() ? name : base + "/" + name;
    if (!name.empty() && isTransferReserved(fromRoot)) {
        return {{transfer_status::PERMISSION_DENIED, reservedNameText(name)}, ""};
    }
    return {{}, name};
}

std::string reservedEntryOf(const std::string& folder, const std::string& relativeFolder) {
    std::error_code error;
    // The error_code overloads keep file system errors from throwing; subfolders are not descended
    // into.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (isTransferReserved(relativeFolder + "/" + name)) {
            return name;
        }
    }
    return {};
}

std::string archiveNameOf(const std::string& name) {
    std::string archive = name;
    std::replace(archive.begin(), archive.end(), '/', '_');
    std::replace(archive.begin(), archive.end(), '\\', '_');
    return archive + toUtf8(constants::ZIP_SUFFIX);
}

UploadTarget chooseUploadTarget(int fileType, const std::string& clientName, const std::string& root) {
    UploadTarget target;
    // The download's rule first, so that both directions refuse the same names with the same
    // statuses; then the name is cut to its last part (a client sends the path of its own file).
    const TransferName checked = checkTransferName(clientName, "");
    // Only the status of the check is used; the name is cut from the client's original text below.
    if (checked.status.code != 0) {
        target.status = checked.status;
        return target;
    }
    const std::string name = lastComponent(clientName);
    if (name.empty()) {
        target.status = {transfer_status::INVALID_ARGUMENT, "Empty file name"};
        return target;
    }
    // The first check saw the whole path: a vault's file name behind a foreign folder passes there
    // and matches only once cut. The other kinds are stored under a fixed name, so they don't need
    // this.
    if (fileType == GENERAL_FILE_KIND && isTransferReserved(name)) {
        target.status = {transfer_status::PERMISSION_DENIED, reservedNameText(name)};
        return target;
    }
    // The client's name contributes only its extension here, which must equal the fixed name's
    // exactly; on a mismatch the stored name and path stay empty.
    const auto temporary = [&](const wchar_t* fixed) {
        const std::string stored = toUtf8(fixed);
        if (extensionOf(name) != extensionOf(stored)) {
            target.status = {transfer_status::INVALID_ARGUMENT, "Invalid file name"};
            return;
        }
        target.storedName = stored;
        target.path = (fs::path(root) / toUtf8(constants::LOCATION_FOLDER) / stored).string();
    };
    if (fileType == CALIBRATION_FILE_KIND) {
        temporary(constants::CALIBRATION_TEMP_FILE);
    } else if (fileType == TAZMEL_SETTINGS_FILE_KIND) {
        temporary(constants::TAZMEL_SETTINGS_TEMP_FILE);
    } else if (fileType == GENERAL_FILE_KIND) {
        target.storedName = name;
        target.path = (fs::path(root) / name).string();
    } else {
        target.status = {transfer_status::INVALID_ARGUMENT, "Unsupported file type"};
    }
    return target;
}

}  // namespace streaming
}  // namespace grpc_server
}  // namespace pellin
}  // namespace varnello
