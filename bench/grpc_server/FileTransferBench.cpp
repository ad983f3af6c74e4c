// GetFile of a 256 MiB file through the service frame (GetFileCall, 1 MiB chunks read from the
// file) beside a plain asynchronous gRPC server writing the same 1 MiB chunks from memory on the
// same RPC; one client on loopback downloads the whole file per iteration. The frame's download
// should reach at least 0.8x the plain stream's MB/s. Two reference lines: one 1 MiB buffer sent
// again and again (it stays in the cache), and the whole file held in memory, each chunk sent from
// its own place, as a download's chunks come from memory that is not in the cache.
// PutFile of 256 MiB in 1 MiB chunks through the frame (each chunk answered before the next is
// sent, as the call answers every chunk) beside write(2) of the same chunks into a file of the
// same folder: at least 0.7x.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include <HeapCounter.h>
#include <logging_manager/LoggingManager.h>
#include <message_board/CyberSecurityContract.h>
#include <pellin_application/grpc_server/AsyncGrpcServerRequest.h>
#include <pellin_application/grpc_server/GrpcAsyncServer.h>

#include "BenchServers.h"
#include "RunFiles.h"

namespace {

namespace fs = std::filesystem;
namespace pb = varnello::pellin::protobuf;
using namespace varnello::pellin::grpc_server;

constexpr std::size_t CHUNK = 1 << 20;
constexpr std::size_t FILE_SIZE = 256u << 20;

/// The root folder of the run, with the file to download; removed when the program ends.
const fs::path& root() {
    static const varnello::bench::RemovedAtExit folder{[] {
        const fs::path base = varnello::bench::runPath("file_transfer_bench");
        const fs::path pellin = base / "varnello" / "pellin";
        fs::create_directories(pellin);
        ::setenv("VARNELLO_PROGRAM_DATA", base.c_str(), 1);
        std::ofstream out(pellin / "big.bin", std::ios::binary);
        const std::vector<char> block(CHUNK, 'x');
        for (std::size_t written = 0; written < FILE_SIZE; written += CHUNK) {
            out.write(block.data(), static_cast<std::streamsize>(CHUNK));
        }
        return base;
    }()};
    return folder.path;
}

/// Downloads the file once; the bytes received.
std::size_t download(pb::PellinService::Stub& stub) {
    grpc::ClientContext context;
    context.AddMetadata("client_id", "bench");
    auto stream = stub.GetFile(&context);
    pb::FileChunk request;
    request.mutable_file_info()->set_file_type(pb::GENERAL_FILE);
    request.mutable_file_info()->set_file_name("big.bin");
    stream->Write(request);
    stream->WritesDone();
    std::size_t bytes = 0;
    pb::FileChunk chunk;
    while (stream->Read(&chunk)) {
        bytes += chunk.raw_data().data().size();
    }
    stream->Finish();
    return bytes;
}

/// One GetFile stream at a time, answered with the file info and the chunks from memory: one
/// buffer for every chunk, or (`wholeFile`) the file's bytes, chunk i from offset i MiB.
class PlainStreamServer {
public:
    explicit PlainStreamServer(bool wholeFile) : chunk_(wholeFile ? FILE_SIZE : CHUNK, 'x'), wholeFile_(wholeFile) {
        plain_ = varnello::bench::startPlainServer(service_);
        thread_ = std::thread([this] { serve(); });
    }
    ~PlainStreamServer() {
        plain_.server->Shutdown();
        plain_.queue->Shutdown();
        thread_.join();
    }
    int port() const { return plain_.port; }

private:
    bool next() {
        void* tag = nullptr;
        bool ok = false;
        return plain_.queue->Next(&tag, &ok) && ok;
    }
    void serve() {
        for (;;) {
            grpc::ServerContext context;
            grpc::ServerAsyncReaderWriter<pb::FileChunk, pb::FileChunk> stream(&context);
            service_.RequestGetFile(&context, &stream, plain_.queue.get(), plain_.queue.get(), this);
            if (!next()) {
                return;
            }
            pb::FileChunk request;
            stream.Read(&request, this);
            next();
            pb::FileChunk message;
            message.mutable_file_info()->set_file_size(FILE_SIZE);
            stream.Write(message, this);
            next();
            for (std::uint32_t index = 0; index < FILE_SIZE / CHUNK; ++index) {
                message.mutable_raw_data()->set_chunk_index(index);
                message.mutable_raw_data()->set_data(chunk_.data() + (wholeFile_ ? index * CHUNK : 0), CHUNK);
                stream.Write(message, this);
                if (!next()) {
                    break;
                }
            }
            stream.Finish(grpc::Status::OK, this);
            next();
        }
    }

    std::string chunk_;
    bool wholeFile_;
    pb::PellinService::AsyncService service_;
    varnello::bench::PlainServer plain_;
    std::thread thread_;
};

std::unique_ptr<pb::PellinService::Stub> stubFor(int port) {
    grpc::ChannelArguments arguments;
    arguments.SetMaxReceiveMessageSize(16 << 20);
    return pb::PellinService::NewStub(
        grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), arguments));
}

void run(benchmark::State& state, int port) {
    const auto stub = stubFor(port);
    std::size_t bytes = 0;
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        bytes += download(*stub);
    }
    // Both ends are in this process: the client's share is the same beside either server.
    state.counters["allocs_per_chunk"] = static_cast<double>(varnello::bench::heapAllocations() - before) /
                                         static_cast<double>(state.iterations() * (FILE_SIZE / CHUNK));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    if (bytes != state.iterations() * FILE_SIZE) {
        state.SkipWithError("a download was short");
    }
}

/// Uploads `chunk` FILE_SIZE / CHUNK times as the general file "upload.bin"; the bytes the server
/// acknowledged.
std::size_t upload(pb::PellinService::Stub& stub, const std::string& chunk) {
    grpc::ClientContext context;
    context.AddMetadata("client_id", "bench");
    auto stream = stub.PutFile(&context);
    const auto count = static_cast<std::uint32_t>(FILE_SIZE / CHUNK);
    pb::FileChunk message;
    message.mutable_file_info()->set_file_type(pb::GENERAL_FILE);
    message.mutable_file_info()->set_file_name("upload.bin");
    message.mutable_file_info()->set_chunk_count(count);
    pb::FileChunkIndex answer;
    if (!stream->Write(message) || !stream->Read(&answer)) {
        return 0;
    }
    message.Clear();
    for (std::uint32_t index = 0; index < count; ++index) {
        message.mutable_raw_data()->set_chunk_index(index);
        message.mutable_raw_data()->set_data(chunk);
        if (!stream->Write(message) || !stream->Read(&answer)) {
            break;
        }
    }
    stream->WritesDone();
    const bool ok = stream->Finish().ok() && answer.chunk_index() == count;
    return ok ? FILE_SIZE : 0;
}

/// The physical limit of an upload: the same chunks written into a file of the same folder.
void BM_ReferenceWrite(benchmark::State& state) {
    const fs::path target = root() / "varnello" / "pellin" / "reference.bin";
    const std::string chunk(CHUNK, 'y');
    std::size_t bytes = 0;
    for (auto _ : state) {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (std::size_t written = 0; fd >= 0 && written < FILE_SIZE; written += CHUNK) {
            bytes += static_cast<std::size_t>(std::max<ssize_t>(0, ::write(fd, chunk.data(), CHUNK)));
        }
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    if (bytes != state.iterations() * FILE_SIZE) {
        state.SkipWithError("a write was short");
    }
}

void BM_PutFileCall(benchmark::State& state) {
    LoggingManager::getInstance().clearSinks();
    root();
    varnello::messaging::CyberSecurityContract::instance().updateSecureMode(0);
    GrpcAsyncServer server(nullptr, true, "127.0.0.1", 0, ServerParts());
    if (!server.run() || !server.setConfigModeClientUuid("bench")) {
        state.SkipWithError("server did not start");
        return;
    }
    const auto stub = stubFor(server.listeningPort());
    const std::string chunk(CHUNK, 'y');
    std::size_t bytes = 0;
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        bytes += upload(*stub, chunk);
    }
    state.counters["allocs_per_chunk"] = static_cast<double>(varnello::bench::heapAllocations() - before) /
                                         static_cast<double>(state.iterations() * (FILE_SIZE / CHUNK));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    if (bytes != state.iterations() * FILE_SIZE) {
        state.SkipWithError("an upload failed");
    }
    server.shutdown();
}

void BM_ReferencePlainStream(benchmark::State& state) {
    LoggingManager::getInstance().clearSinks();
    root();
    PlainStreamServer server(false);
    run(state, server.port());
}

void BM_ReferencePlainStreamWholeFile(benchmark::State& state) {
    LoggingManager::getInstance().clearSinks();
    root();
    PlainStreamServer server(true);
    run(state, server.port());
}

void BM_GetFileCall(benchmark::State& state) {
    LoggingManager::getInstance().clearSinks();
    root();
    varnello::messaging::CyberSecurityContract::instance().updateSecureMode(0);
    GrpcAsyncServer server(nullptr, true, "127.0.0.1", 0, ServerParts());
    if (!server.run()) {
        state.SkipWithError("server did not start");
        return;
    }
    run(state, server.listeningPort());
    server.shutdown();
}

}  // namespace

BENCHMARK(BM_ReferencePlainStream)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ReferencePlainStreamWholeFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_GetFileCall)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ReferenceWrite)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PutFileCall)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
