// Feeds arbitrary bytes to the recording file reader as one recording file: open, read every
// packet, build the time index and seek; in a gzip file, also probe for the members of indexed
// records. Memory must stay bounded whatever lengths the bytes declare.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include <google/protobuf/io/coded_stream.h>
#include <varnello/io/header.pb.h>
#include <varnello/io/raw_data_packet.pb.h>

#include <fuzz/FuzzSupport.h>
#include <data_recorder/LogFileReader.h>

#include "../src/GzipMemberLocator.h"

namespace {
std::filesystem::path scratchFolder() {
    static const std::filesystem::path folder = [] {
        auto path = fuzz::scratchPath("recordings");
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}
// Where the records begin (after the magic, the header length and the header), when the bytes
// hold that much.
std::optional<std::uint64_t> recordsStart(const std::uint8_t* data, std::size_t size) {
    google::protobuf::io::CodedInputStream in(data, static_cast<int>(size));
    std::uint32_t magic = 0;
    std::uint32_t length = 0;
    if (!in.ReadVarint32(&magic) || !in.ReadVarint32(&length) ||
        static_cast<std::uint64_t>(in.CurrentPosition()) + length > size) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(in.CurrentPosition()) + length;
}

// Probes the file for the members of the first indexed records, bisecting down to single members.
void probeMembers(const std::filesystem::path& file, const varnello::data_recorder::LogFileReader& reader,
                  std::uint64_t start) {
    varnello::data_recorder::detail::GzipMemberLocator locator(file, start, 0);
    unsigned asked = 0;
    for (const auto& entry : reader.timeIndex()) {
        if (entry.second.offset > 0 && ++asked <= 64) {
            locator.find(entry.second.offset, reader.timeIndex(), 0);
        }
    }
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
            const std::optional<std::uint64_t> start = recordsStart(data, size);
            if (start && reader.getHeader().compression() == varnello::io::RawDataHeader::GZIP) {
                probeMembers(file, reader, *start);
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
