#pragma once

// Test support: a folder of the test's own under the system's temporary folder.

#include <stdlib.h>  // mkdtemp

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

// A fresh folder under the system's temporary folder (made by mkdtemp, so two test programs
// running at once never share one), removed with everything in it at the end. A failure to make
// it throws std::runtime_error; a failure to remove it is ignored.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "varnello_test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder " + pattern);
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /// The path of a file in the folder.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::wstring wide(const std::string& name) const { return (path_ / name).wstring(); }

    /// Writes the text into the file and returns its path.
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream out(path_ / name);
        out << text;
        return file(name);
    }

private:
    std::filesystem::path path_;
};
