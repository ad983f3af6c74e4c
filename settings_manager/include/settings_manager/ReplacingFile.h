#pragma once

// Files that are replaced only once their new content is completely written (the settings
// library's own files, and other writers of settings files).

#include <filesystem>
#include <fstream>
#include <string>

namespace varnello {
namespace settings_files {

// Writes a file beside the target and renames it over the target on commit, so that a failed
// write never leaves an empty or half-written file. Without a commit the temporary file is
// removed. The new file keeps the permissions of the file it replaces unless setPermissions says
// otherwise. Not thread-safe: one writer per object.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::string& target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool isOpen() const { return stream_.is_open(); }
    std::ofstream& stream() { return stream_; }
    // Gives the temporary file exactly these permissions (before it becomes the target, so the
    // target never has wider ones); false when that fails.
    bool setPermissions(std::filesystem::perms permissions);
    // Flushes and closes the temporary file; false when that fails.
    bool close();
    // Renames the temporary file over the target; false when that fails.
    bool replaceTarget();

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::ofstream stream_;
    bool committed_ = false;
};

// Writes through a ReplacingFile with the given writer and raises ErrorT (a file parser error of
// the property tree) with the name to report: "cannot open file" (or openFailure) when the
// temporary file cannot be created, "write error" when writing fails and "cannot replace file"
// when the target cannot be replaced.
template <typename ErrorT, typename Writer>
void writeReplacing(const std::string& target, const std::string& reportedName, const char* openFailure,
                    Writer&& writer) {
    ReplacingFile file(target);
    if (!file.isOpen()) {
        throw ErrorT(openFailure, reportedName, 0);
    }
    writer(file.stream());
    if (!file.close()) {
        throw ErrorT("write error", reportedName, 0);
    }
    if (!file.replaceTarget()) {
        throw ErrorT("cannot replace file", reportedName, 0);
    }
}

}  // namespace settings_files
}  // namespace varnello
