// Sealing one publisher buffer for the secured mode (frame header, the MD5 initialisation vector
// and AES-256-CTR into a new shared buffer), beside EVP_EncryptUpdate alone over the same bytes
// with a context set up once: the ratio is the framing's cost over the bare cipher.
#include <benchmark/benchmark.h>

#include <vector>

#include <openssl/evp.h>

#include <HeapCounter.h>
#include <pellin/fusion_publishing/SecuredFrameCipher.h>

namespace {

using varnello::pellin_asio::SecuredFrameCipher;

std::vector<unsigned char> plainBuffer(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 31);
    }
    return bytes;
}

const SecuredFrameCipher::Key KEY = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void BM_SealFrame(benchmark::State& state) {
    const std::vector<unsigned char> plain = plainBuffer(static_cast<std::size_t>(state.range(0)));
    SecuredFrameCipher cipher(KEY, SecuredFrameCipher::parseSeparator("a7c19d52-0e6b-4f38-9d2a-c45b8e17f063"));
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        auto frame = cipher.seal(plain);
        benchmark::DoNotOptimize(frame);
    }
    state.counters["allocs/frame"] = benchmark::Counter(
        static_cast<double>(varnello::bench::heapAllocations() - before) / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EvpEncryptUpdateOnly(benchmark::State& state) {
    const std::vector<unsigned char> plain = plainBuffer(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned char> out(plain.size());
    const unsigned char iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, KEY.data(), iv);
    for (auto _ : state) {
        int written = 0;
        EVP_EncryptUpdate(ctx, out.data(), &written, plain.data(), static_cast<int>(plain.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_EvpEncryptUpdateOnly)->Arg(1024)->Arg(65536);
BENCHMARK(BM_SealFrame)->Arg(1024)->Arg(65536);
