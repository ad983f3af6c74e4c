// Feeds arbitrary bytes to the recording file reader as one recording file: open, read every
// packet, build the time index and seek. Memory must stay bounded whatever lengths the bytes declare.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <unistd.h>

#include <data_recorder/LogFileReader.h>

namespace {
std::filesystem::path scratchFolder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("yrec_reader_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        std::cout.setstate(std::ios::failbit);
        std::cerr.setstate(std::ios::failbit);
        return true;
    }();
    (void)quiet;
    const std::filesystem::path file = scratchFolder() / "input.y00";
    std::filesystem::remove(scratchFolder() / "input.i00");
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        varnello::data_recorder::LogFileReader reader(file.wstring(), 1);
        reader.init(true);
        std::uint64_t first = reader.peekNextTime();
        while (reader.pop()) {
        }
        if (!reader.timeIndex().empty()) {
            reader.setTime(first);
            reader.setTime(reader.getLastTimestamp());
            while (reader.pop()) {
            }
        }
        // the rebuilt index file is read back by a second reader
        varnello::data_recorder::LogFileReader again(file.wstring(), 1);
        again.init(true);
    } catch (const std::exception&) {
        // refusals of invalid files are expected
    }
    return 0;
}
