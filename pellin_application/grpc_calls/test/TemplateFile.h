#pragma once

// A template file of the test's own in the temporary folder, removed at the end of the test.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

class TemplateFile {
public:
    TemplateFile(const std::string& prefix, const std::string& content)
        : path_(std::filesystem::temp_directory_path() /
                (prefix + "_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".xml")) {
        std::ofstream(path_) << content;
    }
    ~TemplateFile() { std::filesystem::remove(path_); }
    TemplateFile(const TemplateFile&) = delete;
    TemplateFile& operator=(const TemplateFile&) = delete;

    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};
