// Feeds arbitrary bytes to the index file reader. Memory must stay bounded whatever lengths the
// bytes declare, and a refused file must leave the map as it was.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <fuzz/FuzzSupport.h>
#include <data_recorder/IndexFileReader.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file = [] {
        std::cerr.setstate(std::ios::failbit);
        return fuzz::scratchPath("index.i00");
    }();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    varnello::data_recorder::IndexFileReader reader;
    varnello::data_recorder::TimestampOffsetMap map{{1, {0, 2}}};
    const varnello::data_recorder::TimestampOffsetMap before = map;
    if (!reader.readIndices(file.wstring(), map, 3) && map != before) {
        std::abort();
    }
    return 0;
}
