// The HTTP request parser beside http-parser driven directly on the same requests, and the JSON
// and XML cutters beside read_json / read_xml of the whole document. Both sides parse the same
// bytes; the cutters must stay linear in their input.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <http_parser.h>

#include <tcp_server/HttpHandler.h>
#include <tcp_server/JsonStreamConverters.h>
#include <tcp_server/XmlStreamConverters.h>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes request(std::size_t bodySize) {
    const std::string body(bodySize, 'b');
    const std::string text =
        "POST /zoom HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    return Bytes(text.begin(), text.end());
}

/// Splits the bytes as the TCP server delivers them: reads of at most 32 bytes.
std::vector<Bytes> inReads(const Bytes& bytes) {
    std::vector<Bytes> reads;
    for (std::size_t offset = 0; offset < bytes.size(); offset += 32) {
        reads.emplace_back(bytes.begin() + offset, bytes.begin() + std::min(bytes.size(), offset + 32));
    }
    return reads;
}

void BM_HttpHandler(benchmark::State& state) {
    const auto reads = inReads(request(static_cast<std::size_t>(state.range(0))));
    std::size_t total = 0;
    for (const Bytes& read : reads) {
        total += read.size();
    }
    for (auto _ : state) {
        varnello::intercoms::http::HttpHandler handler;
        std::size_t bodies = 0;
        handler.connectMessage(
            [&](std::shared_ptr<varnello::intercoms::http::HttpMessage> m) { bodies += m->body.size(); });
        for (const Bytes& read : reads) {
            handler.parse(read);
        }
        benchmark::DoNotOptimize(bodies);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(total));
}

int countBody(http_parser* parser, const char*, std::size_t length) {
    *static_cast<std::size_t*>(parser->data) += length;
    return 0;
}

void BM_HttpParserDirect(benchmark::State& state) {
    const auto reads = inReads(request(static_cast<std::size_t>(state.range(0))));
    std::size_t total = 0;
    for (const Bytes& read : reads) {
        total += read.size();
    }
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_body = &countBody;
    for (auto _ : state) {
        http_parser parser;
        http_parser_init(&parser, HTTP_REQUEST);
        std::size_t bodies = 0;
        parser.data = &bodies;
        for (const Bytes& read : reads) {
            http_parser_execute(&parser, &settings, reinterpret_cast<const char*>(read.data()), read.size());
        }
        benchmark::DoNotOptimize(bodies);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(total));
}

/// A JSON object of about `size` bytes: members holding short texts.
std::string jsonDocument(std::size_t size) {
    std::string text = "{";
    for (int i = 0; text.size() < size; ++i) {
        text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":\"value" + std::to_string(i) + "\"";
    }
    return text + "}";
}

std::string xmlDocument(std::size_t size) {
    std::string text = "<?xml version=\"1.0\"?>\n<Root>";
    for (int i = 0; text.size() < size; ++i) {
        text += "<k" + std::to_string(i) + ">value" + std::to_string(i) + "</k" + std::to_string(i) + ">";
    }
    return text + "</Root>";
}

template <typename Cutter>
void cut(benchmark::State& state, const std::string& document) {
    const auto reads = inReads(Bytes(document.begin(), document.end()));
    for (auto _ : state) {
        Cutter cutter(2 * document.size(), 64);
        std::size_t trees = 0;
        cutter.connect([&](boost::property_tree::ptree) { ++trees; });
        for (const Bytes& read : reads) {
            cutter.slot(read);
        }
        if (trees != 1) {
            state.SkipWithError("the document was not produced");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(document.size()));
}

void BM_JsonCutter(benchmark::State& state) {
    cut<varnello::intercoms::json::JsonStreamToPropertyTree>(state,
                                                             jsonDocument(static_cast<std::size_t>(state.range(0))));
}

void BM_ReadJsonWhole(benchmark::State& state) {
    const std::string document = jsonDocument(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::istringstream stream(document);
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(stream, tree);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(document.size()));
}

void BM_XmlCutter(benchmark::State& state) {
    cut<varnello::intercoms::xml::XmlStreamToPropertyTree>(state,
                                                           xmlDocument(static_cast<std::size_t>(state.range(0))));
}

void BM_ReadXmlWhole(benchmark::State& state) {
    const std::string document = xmlDocument(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::istringstream stream(document);
        boost::property_tree::ptree tree;
        boost::property_tree::read_xml(stream, tree, boost::property_tree::xml_parser::trim_whitespace);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(document.size()));
}

}  // namespace

BENCHMARK(BM_HttpParserDirect)->Arg(2)->Arg(4096)->Arg(65536);
BENCHMARK(BM_HttpHandler)->Arg(2)->Arg(4096)->Arg(65536);
BENCHMARK(BM_ReadJsonWhole)->Arg(1000)->Arg(100000)->Arg(500000);
BENCHMARK(BM_JsonCutter)->Arg(1000)->Arg(100000)->Arg(500000);
BENCHMARK(BM_ReadXmlWhole)->Arg(1000)->Arg(100000)->Arg(500000);
BENCHMARK(BM_XmlCutter)->Arg(1000)->Arg(100000)->Arg(500000);
