// The TLS form of the client benchmark: the built-in sensor client logged in over TLS beside a bare
// Asio async_read loop over an ssl::stream, both reading the frames the benchmark thread writes
// through its own TLS server streams (a self-signed P-256 certificate made in memory). Frames of
// 1 KiB, 64 KiB and 1 MiB, 1 and 8 clients; CPU time is the whole process's, encryption included,
// so the ratio of the two lines is the client's cost per frame against the bare TLS read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <list>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sensor_manager/TCPClient.h>
#include <varnello_client/WireFormat.h>

#include "ClientBenchSupport.h"

namespace {

using namespace client_bench;
namespace ssl = boost::asio::ssl;
namespace wire = varnello::client::wire;
using SecureStream = ssl::stream<tcp::socket>;
using TlsClient = varnello::client::TCPClient<varnello::client::PacketHeader>;

// A server context with a fresh self-signed certificate.
std::unique_ptr<ssl::context> serverContext() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (key == nullptr || certificate == nullptr) {
        throw std::runtime_error("no key or certificate");
    }
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(certificate, name);
    X509_sign(certificate, key, EVP_sha256());
    auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
    context->set_options(ssl::context::no_compression);
    const bool used = SSL_CTX_use_certificate(context->native_handle(), certificate) == 1 &&
                      SSL_CTX_use_PrivateKey(context->native_handle(), key) == 1;
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!used) {
        throw std::runtime_error("certificate refused");
    }
    return context;
}

// The sensor's side of the device login: the request read whole, accepted.
void acceptLogin(SecureStream& stream) {
    std::vector<std::uint8_t> request(wire::kHeaderSize);
    boost::asio::read(stream, boost::asio::buffer(request));
    request.resize(wire::kHeaderSize + wire::decodeHeader(request.data(), wire::kHeaderSize).payloadLength);
    boost::asio::read(stream,
                      boost::asio::buffer(request.data() + wire::kHeaderSize, request.size() - wire::kHeaderSize));
    wire::decodeLoginRequest(request.data(), request.size());
    boost::asio::write(stream, boost::asio::buffer(wire::encodeLoginReply({true, ""})));
}

void BM_TcpClientTls(benchmark::State& state) {
    const auto batch = frameBatch(static_cast<std::size_t>(state.range(0)));
    const auto clients = static_cast<std::size_t>(state.range(1));
    const auto context = serverContext();
    Listener listener;
    DeliveryCounter delivered;
    std::vector<std::unique_ptr<TlsClient>> readers;
    std::vector<std::thread> runs;
    std::list<SecureStream> far;
    std::vector<varnello::ytl::Connection> connections;
    for (std::size_t i = 0; i < clients; ++i) {
        readers.push_back(std::make_unique<TlsClient>("127.0.0.1", listener.port(), 100, std::chrono::seconds(60)));
        TlsClient& client = *readers.back();
        client.setDeviceUser("operator");
        client.setDevicePwd("bench");
        connections.push_back(client.connect([&](const varnello::client::Packet&) { delivered.add(); }));
        runs.emplace_back([&client] {
            try {
                client.run();
            } catch (const std::exception&) {
            }
        });
        far.emplace_back(listener.acceptor.accept(), *context);
        far.back().handshake(ssl::stream_base::server);
        acceptLogin(far.back());
    }
    writeBatches(state, far, batch, delivered);
    for (auto& client : readers) {
        client->stop();
    }
    for (std::thread& run : runs) {
        run.join();
    }
}

void BM_BareAsyncReadLoopTls(benchmark::State& state) {
    const auto batch = frameBatch(static_cast<std::size_t>(state.range(0)));
    const auto clients = static_cast<std::size_t>(state.range(1));
    const auto context = serverContext();
    ssl::context clientContext(ssl::context::tls_client);
    clientContext.set_options(ssl::context::no_compression);
    Listener listener;
    DeliveryCounter delivered;
    std::vector<std::unique_ptr<BareReader<SecureStream>>> readers;
    std::list<SecureStream> far;
    for (std::size_t i = 0; i < clients; ++i) {
        std::thread connecting([&] {
            readers.push_back(std::make_unique<BareReader<SecureStream>>(listener.port(), delivered, clientContext));
        });
        far.emplace_back(listener.acceptor.accept(), *context);
        far.back().handshake(ssl::stream_base::server);
        connecting.join();
    }
    writeBatches(state, far, batch, delivered);
    far.clear();
    readers.clear();
}

}  // namespace

BENCHMARK(BM_BareAsyncReadLoopTls)->Apply(frameSizesAndClients);
BENCHMARK(BM_TcpClientTls)->Apply(frameSizesAndClients);
