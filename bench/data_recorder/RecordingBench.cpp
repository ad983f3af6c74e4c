#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <HeapCounter.h>
#include <benchmark/benchmark.h>
#include <google/protobuf/io/coded_stream.h>
#include <unistd.h>
#include <varnello/io/raw_data_packet.pb.h>
#include <zlib.h>

#include <data_recorder/LogFileReader.h>
#include <data_recorder/LogFileWriter.h>

using namespace varnello::data_recorder;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t T0 = 1'700'000'000'000'000'000ULL;

fs::path scratch() {
    static const fs::path folder = [] {
        const fs::path path = fs::temp_directory_path() / ("varnello_recording_bench_" + std::to_string(getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// Sensor-like contents: a compressible header and noisy samples.
std::vector<char> packetBytes(std::size_t size) {
    std::mt19937 random(42);
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = i % 16 < 4 ? static_cast<char>(i) : static_cast<char>(random() & 0x0F);
    }
    return bytes;
}

std::size_t packetCount(std::size_t size) { return size < 4096 ? 4000 : 200; }

// Args: packet size, compression (0 none, 1 gzip), gzip level.
void BM_Record(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto compression = static_cast<ECompressionType>(state.range(1));
    const int level = static_cast<int>(state.range(2));
    const std::vector<char> bytes = packetBytes(size);
    const std::size_t count = packetCount(size);
    // Every malloc of the process counts, zlib's too: the deflate state a gzip packet sets up is part of its cost.
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        const std::uint64_t before = varnello::bench::heapAllocations();
        {
            LogFileWriter writer(scratch().wstring(), L"bench", compression, level, UNSPECIFIED_SENSOR, true);
            writer.setMaxQueueSize(static_cast<unsigned>(count + 1));
            for (std::size_t i = 0; i < count; ++i) {
                writer.log({T0 + i * 1000, bytes});
            }
        }  // joins once everything is on disk
        allocated += varnello::bench::heapAllocations() - before;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * size));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    state.counters["allocs/packet"] = static_cast<double>(allocated) / static_cast<double>(state.iterations() * count);
}

// The record bytes the writer hands to its compressor: varint32 size and the packet message.
std::string recordBytes(std::uint64_t time, const std::vector<char>& bytes) {
    varnello::io::RawDataPacket packet;
    packet.set_timestamp(time / 1000);
    packet.set_length(static_cast<std::uint32_t>(bytes.size()));
    packet.set_data(bytes.data(), bytes.size());
    std::string record;
    const std::size_t size = packet.ByteSizeLong();
    record.resize(google::protobuf::io::CodedOutputStream::VarintSize32(static_cast<std::uint32_t>(size)) + size);
    auto* end = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(
        static_cast<std::uint32_t>(size), reinterpret_cast<std::uint8_t*>(record.data()));
    packet.SerializeWithCachedSizesToArray(end);
    return record;
}

// Reference line for a gzip recording: the same record bytes, each made a gzip member at the same
// level through one reused deflate stream, written through one buffered file stream.
// Args: packet size, gzip level.
void BM_ZlibMembersWrite(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const int level = static_cast<int>(state.range(1));
    const std::vector<char> bytes = packetBytes(size);
    const std::size_t count = packetCount(size);
    std::vector<std::string> records;
    for (std::size_t i = 0; i < count; ++i) {
        records.push_back(recordBytes(T0 + i * 1000, bytes));
    }
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(deflateBound(&z, static_cast<uLong>(records.front().size())) + 64);
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        const std::uint64_t before = varnello::bench::heapAllocations();
        std::ofstream file(scratch() / "zlib.bin", std::ios::binary | std::ios::trunc);
        for (const std::string& record : records) {
            deflateReset(&z);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(record.data()));
            z.avail_in = static_cast<uInt>(record.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_FINISH);
            file.write(reinterpret_cast<const char*>(out.data()),
                       static_cast<std::streamsize>(out.size() - z.avail_out));
        }
        allocated += varnello::bench::heapAllocations() - before;
    }
    deflateEnd(&z);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * size));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    state.counters["allocs/packet"] = static_cast<double>(allocated) / static_cast<double>(state.iterations() * count);
}

// Reference line: the same bytes written through one buffered file stream.
void BM_PlainBufferedWrite(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::vector<char> bytes = packetBytes(size);
    const std::size_t count = packetCount(size);
    for (auto _ : state) {
        std::ofstream out(scratch() / "plain.bin", std::ios::binary | std::ios::trunc);
        for (std::size_t i = 0; i < count; ++i) {
            out.write(bytes.data(), static_cast<std::streamsize>(size));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * size));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

constexpr std::size_t PACKETS_PER_20_MB = 16'000;
constexpr std::uint64_t PACKET_STEP = 100'000;  // ns

// A recording of about `megabytes` (20 or 200) MB of packets of `size` bytes (1,248: a UDP HD
// packet; 1 MiB: a full-size LiDAR's frame), made once per compression, length and size.
const std::wstring& recording(ECompressionType compression, int megabytes = 20, std::size_t size = 1248) {
    static std::map<std::tuple<int, int, std::size_t>, std::wstring> paths;
    std::wstring& path = paths[{compression, megabytes, size}];
    if (path.empty()) {
        const fs::path folder = scratch() / ((compression == GZIP ? "gzip" : "plain") + std::string("_") +
                                             std::to_string(megabytes) + "_" + std::to_string(size));
        fs::create_directories(folder);
        {
            LogFileWriter writer(folder.wstring(), L"replay", compression, -1, UNSPECIFIED_SENSOR, true);
            const std::size_t count = PACKETS_PER_20_MB * 1248 / size * static_cast<std::size_t>(megabytes) / 20;
            writer.setMaxQueueSize(static_cast<unsigned>(count + 1));
            const std::vector<char> bytes = packetBytes(size);
            for (std::size_t i = 0; i < count; ++i) {
                writer.log({T0 + i * PACKET_STEP, bytes});
            }
        }
        path = (folder / "replay.y00").wstring();
    }
    return path;
}

std::uint64_t timeAt(int megabytes, std::int64_t percent) {
    const std::uint64_t count = PACKETS_PER_20_MB * static_cast<std::uint64_t>(megabytes) / 20;
    return T0 + static_cast<std::uint64_t>(percent) * count * PACKET_STEP / 100;
}

// Args: compression, packet size.
void BM_ReplayRead(benchmark::State& state) {
    const auto compression = static_cast<ECompressionType>(state.range(0));
    const std::wstring& path = recording(compression, 20, static_cast<std::size_t>(state.range(1)));
    std::size_t bytes = 0;
    std::size_t packets = 0;
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        const std::uint64_t before = varnello::bench::heapAllocations();
        LogFileReader reader(path, 1);
        reader.init(false);
        while (auto packet = reader.pop()) {
            bytes += packet->data().size();
            ++packets;
        }
        allocated += varnello::bench::heapAllocations() - before;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(packets));
    state.counters["allocs/packet"] =
        static_cast<double>(allocated) / static_cast<double>(std::max<std::size_t>(packets, 1));
}

// Reference line: one pass over the recording file's bytes (the bound of a first gzip seek, which
// looks at every byte once for the member headers). Args: compression, recording size in MB.
void BM_FilePass(benchmark::State& state) {
    const std::wstring& path = recording(static_cast<ECompressionType>(state.range(0)),
                                         static_cast<int>(state.range(1)), static_cast<std::size_t>(state.range(2)));
    std::vector<char> buffer(1 << 16);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::ifstream in(fs::path(path), std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            bytes += static_cast<std::size_t>(in.gcount());
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Reference line for the gzip replay: the file's members inflated with one reused inflate stream.
// Arg: packet size.
void BM_ZlibMembersRead(benchmark::State& state) {
    const std::wstring& path = recording(GZIP, 20, static_cast<std::size_t>(state.range(0)));
    std::vector<char> file;
    {
        std::ifstream in(fs::path(path), std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The records start after the magic, the header length and the header.
    google::protobuf::io::CodedInputStream header(reinterpret_cast<const std::uint8_t*>(file.data()),
                                                  static_cast<int>(file.size()));
    std::uint32_t magic = 0;
    std::uint32_t length = 0;
    header.ReadVarint32(&magic);
    header.ReadVarint32(&length);
    const std::size_t start = static_cast<std::size_t>(header.CurrentPosition()) + length;
    std::vector<unsigned char> out(1 << 16);
    z_stream z{};
    inflateInit2(&z, 15 + 32);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::ifstream in(fs::path(path), std::ios::binary);
        in.read(file.data(), static_cast<std::streamsize>(file.size()));  // the file is read, as the replay reads it
        inflateReset(&z);
        z.next_in = reinterpret_cast<Bytef*>(file.data() + start);
        z.avail_in = static_cast<uInt>(file.size() - start);
        while (z.avail_in > 0) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int result = inflate(&z, Z_NO_FLUSH);
            bytes += out.size() - z.avail_out;
            if (result == Z_STREAM_END) {
                inflateReset(&z);
            } else if (result != Z_OK) {
                break;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    inflateEnd(&z);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Args: recording size in MB, compression, position in per cent of the recording. Seeks after the
// first of the reader (a gzip file's member starts are found at its first seek).
void BM_Seek(benchmark::State& state) {
    const int megabytes = static_cast<int>(state.range(0));
    LogFileReader reader(recording(static_cast<ECompressionType>(state.range(1)), megabytes), 1);
    reader.init(true);
    const std::uint64_t target = timeAt(megabytes, state.range(2));
    reader.setTime(target);
    for (auto _ : state) {
        reader.setTime(target);
        benchmark::DoNotOptimize(reader.peekNextTime());
    }
}

// A timed seek of a fresh gzip reader, which finds the record's member; with `afterAnother`, the
// reader has sought once before, to the middle. The reader is made, indexed and destroyed outside
// the timed part (dropping a large time index takes milliseconds of its own). Args: recording size
// in MB, position in per cent of the recording.
void timeGzipSeek(benchmark::State& state, bool afterAnother) {
    const int megabytes = static_cast<int>(state.range(0));
    const std::uint64_t target = timeAt(megabytes, state.range(1));
    std::unique_ptr<LogFileReader> reader;
    for (auto _ : state) {
        state.PauseTiming();
        reader.reset();
        reader = std::make_unique<LogFileReader>(recording(GZIP, megabytes), 1);
        reader->init(true);
        if (afterAnother) {
            reader->setTime(timeAt(megabytes, 50) + PACKET_STEP / 2);
        }
        state.ResumeTiming();
        reader->setTime(target);
        benchmark::DoNotOptimize(reader->peekNextTime());
    }
}
void BM_FirstGzipSeek(benchmark::State& state) { timeGzipSeek(state, false); }
void BM_GzipSeekAfterAnother(benchmark::State& state) { timeGzipSeek(state, true); }

// Reference line for a gzip seek: the least a seek must do with the record's member offset at
// hand (as if it were stored): open the file, read the member there and inflate it into the
// record, and parse the packet. Args: recording size in MB, position in per cent.
void BM_InflateOneMember(benchmark::State& state) {
    const int megabytes = static_cast<int>(state.range(0));
    const std::wstring& path = recording(GZIP, megabytes);
    std::vector<char> file;
    {
        std::ifstream in(fs::path(path), std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The member offset: the n-th writer member header from the end of the file header.
    const std::size_t wanted =
        static_cast<std::size_t>(PACKETS_PER_20_MB * static_cast<std::uint64_t>(megabytes) / 20 * state.range(1) / 100);
    std::size_t offset = 0;
    for (std::size_t found = 0, i = 0; i + 4 < file.size(); ++i) {
        if (static_cast<unsigned char>(file[i]) == 0x1f && static_cast<unsigned char>(file[i + 1]) == 0x8b &&
            file[i + 2] == 8 && file[i + 3] == 0 && found++ == wanted) {
            offset = i;
            break;
        }
    }
    std::vector<unsigned char> input(64 * 1024);
    std::vector<unsigned char> output(64 * 1024);
    z_stream z{};
    inflateInit2(&z, 15 + 32);
    varnello::io::RawDataPacket packet;
    for (auto _ : state) {
        std::ifstream in(fs::path(path), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
        inflateReset(&z);
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(in.gcount());
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(output.size());
        inflate(&z, Z_FINISH);
        google::protobuf::io::CodedInputStream coded(output.data(), static_cast<int>(z.total_out));
        std::uint32_t length = 0;
        coded.ReadVarint32(&length);
        packet.ParseFromArray(output.data() + coded.CurrentPosition(), static_cast<int>(length));
        benchmark::DoNotOptimize(packet.timestamp());
    }
    inflateEnd(&z);
}

// Reference line for the uncompressed seek: open the file and read the bytes up to the position.
void BM_ReadUpTo(benchmark::State& state) {
    const std::wstring& path = recording(UNCOMPRESSED);
    const auto upTo = static_cast<std::size_t>(fs::file_size(fs::path(path)) * state.range(0) / 100);
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        std::ifstream in(fs::path(path), std::ios::binary);
        std::size_t left = upTo;
        while (left > 0 && in.read(buffer.data(), static_cast<std::streamsize>(std::min(left, buffer.size())))) {
            left -= static_cast<std::size_t>(in.gcount());
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}

}  // namespace

BENCHMARK(BM_Record)
    ->ArgNames({"size", "gzip", "level"})
    ->Args({1248, 0, -1})
    ->Args({1248, 1, 1})
    ->Args({1248, 1, -1})
    ->Args({65536, 0, -1})
    ->Args({65536, 1, 1})
    ->Args({65536, 1, -1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ZlibMembersWrite)
    ->ArgNames({"size", "level"})
    ->Args({1248, 1})
    ->Args({1248, -1})
    ->Args({65536, 1})
    ->Args({65536, -1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlainBufferedWrite)->ArgName("size")->Arg(1248)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplayRead)
    ->ArgNames({"gzip", "size"})
    ->ArgsProduct({{0, 1}, {1248, 1 << 20}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilePass)
    ->ArgNames({"gzip", "MB", "size"})
    ->Args({0, 20, 1248})
    ->Args({1, 20, 1248})
    ->Args({1, 200, 1248})
    ->Args({1, 20, 1 << 20})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibMembersRead)->ArgName("size")->Arg(1248)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Seek)
    ->ArgNames({"MB", "gzip", "percent"})
    ->ArgsProduct({{20, 200}, {0, 1}, {1, 10, 50, 90, 99}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstGzipSeek)
    ->ArgNames({"MB", "percent"})
    ->ArgsProduct({{20, 200}, {10, 50, 90}})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(5);
BENCHMARK(BM_GzipSeekAfterAnother)
    ->ArgNames({"MB", "percent"})
    ->ArgsProduct({{20, 200}, {10, 90}})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(5);
BENCHMARK(BM_InflateOneMember)
    ->ArgNames({"MB", "percent"})
    ->ArgsProduct({{20, 200}, {10, 50, 90}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadUpTo)->ArgName("percent")->Arg(10)->Arg(50)->Arg(90)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(scratch(), ignored);
    return 0;
}
