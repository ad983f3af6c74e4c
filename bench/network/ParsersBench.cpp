// The HTTP request parser beside http-parser driven directly on the same requests, and the JSON
// and XML cutters beside read_json / read_xml of the whole document. Both sides parse the same
// bytes; the cutters must stay linear in their input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <http_parser.h>

#include <HeapCounter.h>
#include <tcp_server/HttpHandler.h>
#include <tcp_server/JsonStreamConverters.h>
#include <tcp_server/XmlStreamConverters.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Content-Length is derived from the body, so the message completes exactly at the last byte. The
// three header fields written here are the count that BM_HttpParserDirect checks.
Bytes request(std::size_t bodySize) {
    const std::string body(bodySize, 'b');
    const std::string text =
        "POST /zoom HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    return Bytes(text.begin(), text.end());
}

/// Reports the allocations per iteration made since `before`.
void countAllocations(benchmark::State& state, std::size_t before) {
    // The lower bound of 1 avoids a division by zero when no iteration was counted.
    state.counters["allocs/iter"] = static_cast<double>(varnello::bench::heapAllocations() - before) /
                                    static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

/// Splits the bytes as the TCP server delivers them: reads of at most 32 bytes.
std::vector<Bytes> inReads(const Bytes& bytes) {
    std::vector<Bytes> reads;
    for (std::size_t offset = 0; offset < bytes.size(); offset += 32) {
        // The last read holds the remainder: 100 bytes become reads of 32, 32, 32 and 4. Empty
        // input gives no reads.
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
    // Taken after the request has been split, so the buffers of the reads are not counted.
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        // A new handler per iteration, so building it and connecting the callback belong to the
        // measured time and allocations, just as the parser and its state do in
        // BM_HttpParserDirect.
        varnello::intercoms::http::HttpHandler handler;
        std::size_t bodies = 0;
        handler.connectMessage(
            [&](std::shared_ptr<varnello::intercoms::http::HttpMessage> m) { bodies += m->body.size(); });
        for (const Bytes& read : reads) {
            handler.parse(read);
        }
        benchmark::DoNotOptimize(bodies);
    }
    countAllocations(state, before);
    state.SetBytesProcessed(state.iterations() * static_cast<long>(total));
}

/// What the handler builds, built straight from http-parser's callbacks: method, target, the
/// fields (a repeated name keeps its last value, an empty value is not stored) and the body.
struct DirectRequest {
    varnello::intercoms::http::HttpMessage message;
    std::string field;
    std::string value;
    // Tells whether the last header callback delivered a value. The next name fragment then starts
    // a new header instead of extending the current name.
    bool lastWasValue = false;
    std::size_t completed = 0;

    static DirectRequest& of(http_parser* parser) { return *static_cast<DirectRequest*>(parser->data); }
    void completeField() {
        if (!value.empty()) {
            message.headers[field] = value;
        }
        // Both are cleared even if the value was empty and not stored, otherwise the next header's
        // fragments would be appended to this one's.
        field.clear();
        value.clear();
    }
};

http_parser_settings directSettings() {
    http_parser_settings settings;
    // Sets all callbacks to null, and the parser skips those that stay null.
    http_parser_settings_init(&settings);
    // The lambdas capture nothing, so they convert to the plain function pointers of the C
    // interface; the state comes through parser->data. Returning 0 lets parsing go on. Text is
    // appended because a token split between two reads arrives in several calls.
    settings.on_url = [](http_parser* p, const char* at, std::size_t n) {
        DirectRequest::of(p).message.url.append(at, n);
        return 0;
    };
    settings.on_header_field = [](http_parser* p, const char* at, std::size_t n) {
        DirectRequest& r = DirectRequest::of(p);
        // A name after a value means the previous header is complete, so "Host" is stored when
        // "Content-Type" begins.
        if (r.lastWasValue) {
            r.completeField();
        }
        r.lastWasValue = false;
        r.field.append(at, n);
        return 0;
    };
    settings.on_header_value = [](http_parser* p, const char* at, std::size_t n) {
        DirectRequest& r = DirectRequest::of(p);
        r.lastWasValue = true;
        r.value.append(at, n);
        return 0;
    };
    settings.on_headers_complete = [](http_parser* p) {
        // No further name follows the last header, so Content-Length is stored here. Returning 1
        // from this callback would tell the parser that the message has no body.
        DirectRequest::of(p).completeField();
        return 0;
    };
    settings.on_body = [](http_parser* p, const char* at, std::size_t n) {
        DirectRequest::of(p).message.body.append(at, n);
        return 0;
    };
    settings.on_message_complete = [](http_parser* p) {
        DirectRequest& r = DirectRequest::of(p);
        // The parser keeps the method as a number; http_method_str turns it into text such as
        // "POST".
        r.message.method = http_method_str(static_cast<http_method>(p->method));
        ++r.completed;
        return 0;
    };
    return settings;
}

void BM_HttpParserDirect(benchmark::State& state) {
    const auto reads = inReads(request(static_cast<std::size_t>(state.range(0))));
    std::size_t total = 0;
    for (const Bytes& read : reads) {
        total += read.size();
    }
    const http_parser_settings settings = directSettings();
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        http_parser parser;
        http_parser_init(&parser, HTTP_REQUEST);
        DirectRequest request;
        // The callbacks reach their state through this pointer, so it must be set before the first
        // execute call, and request must outlive the last one.
        parser.data = &request;
        for (const Bytes& read : reads) {
            http_parser_execute(&parser, &settings, reinterpret_cast<const char*>(read.data()), read.size());
        }
        // Checks the result inside the loop, so a run that did not build exactly one message with
        // Host, Content-Type and Content-Length is reported as an error rather than as a fast
        // time.
        if (request.completed != 1 || request.message.headers.size() != 3) {
            state.SkipWithError("the request was not built");
            break;
        }
        benchmark::DoNotOptimize(request.message.body.data());
    }
    countAllocations(state, before);
    // total covers the request line and headers as well as the body, as in BM_HttpHandler, so the
    // two rates can be compared.
    state.SetBytesProcessed(state.iterations() * static_cast<long>(total));
}

/// A JSON object of about `size` bytes: members holding short texts.
std::string jsonDocument(std::size_t size) {
    std::string text = "{";
    // The size is checked before each member, so the result overshoots a little. For size 20 the
    // text grows from 1 to 14 to 28 characters, and the closing brace makes it 29.
    for (int i = 0; text.size() < size; ++i) {
        text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":\"value" + std::to_string(i) + "\"";
    }
    return text + "}";
}

std::string xmlDocument(std::size_t size) {
    std::string text = "<?xml version=\"1.0\"?>\n<Root>";
    // Works like jsonDocument(): whole elements are added until the size is reached, then the root
    // is closed. The numbered names keep the elements distinct.
    for (int i = 0; text.size() < size; ++i) {
        text += "<k" + std::to_string(i) + ">value" + std::to_string(i) + "</k" + std::to_string(i) + ">";
    }
    return text + "</Root>";
}

// Runs either cutter through the same loop. Cutter needs a constructor taking these two numbers,
// connect() for a callback that receives a finished tree, and slot() for the next read.
template <typename Cutter>
void cut(benchmark::State& state, const std::string& document) {
    const auto reads = inReads(Bytes(document.begin(), document.end()));
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        // The first argument grows with the document, at twice its length: 2000 for 1000 bytes. A
        // new cutter each time means no state is carried over from the previous document.
        Cutter cutter(2 * document.size(), 64);
        std::size_t trees = 0;
        cutter.connect([&](const boost::property_tree::ptree&) { ++trees; });
        for (const Bytes& read : reads) {
            cutter.slot(read);
        }
        // One document must give exactly one tree. Zero would mean its end was not recognised, and
        // more than one that it was split.
        if (trees != 1) {
            state.SkipWithError("the document was not produced");
            break;
        }
    }
    countAllocations(state, before);
    state.SetBytesProcessed(state.iterations() * static_cast<long>(document.size()));
}

void BM_JsonCutter(benchmark::State& state) {
    cut<varnello::intercoms::json::JsonStreamToPropertyTree>(state,
                                                             jsonDocument(static_cast<std::size_t>(state.range(0))));
}

void BM_ReadJsonWhole(benchmark::State& state) {
    const std::string document = jsonDocument(static_cast<std::size_t>(state.range(0)));
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        // The stream copies the document, so that copy is part of the time and allocations
        // reported for the whole-document reader.
        std::istringstream stream(document);
        boost::property_tree::ptree tree;
        boost::property_tree::read_json(stream, tree);
        benchmark::DoNotOptimize(tree);
    }
    countAllocations(state, before);
    state.SetBytesProcessed(state.iterations() * static_cast<long>(document.size()));
}

void BM_XmlCutter(benchmark::State& state) {
    cut<varnello::intercoms::xml::XmlStreamToPropertyTree>(state,
                                                           xmlDocument(static_cast<std::size_t>(state.range(0))));
}

void BM_ReadXmlWhole(benchmark::State& state) {
    const std::string document = xmlDocument(static_cast<std::size_t>(state.range(0)));
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        std::istringstream stream(document);
        boost::property_tree::ptree tree;
        // trim_whitespace strips whitespace around text data. The generated document has none
        // inside its root element, so the values come out unchanged.
        boost::property_tree::read_xml(stream, tree, boost::property_tree::xml_parser::trim_whitespace);
        benchmark::DoNotOptimize(tree);
    }
    countAllocations(state, before);
    state.SetBytesProcessed(state.iterations() * static_cast<long>(document.size()));
}

}  // namespace

// The argument is the body size, not the request size: with 2 the headers make up nearly all of
// the bytes, with 65536 the body does.
BENCHMARK(BM_HttpParserDirect)->Arg(2)->Arg(4096)->Arg(65536);
BENCHMARK(BM_HttpHandler)->Arg(2)->Arg(4096)->Arg(65536);
// Reader and cutter get the same sizes, so their rows can be compared directly. If the bytes per
// second stay about level from 1000 to 500000, the cost grows linearly with the input.
BENCHMARK(BM_ReadJsonWhole)->Arg(1000)->Arg(100000)->Arg(500000);
BENCHMARK(BM_JsonCutter)->Arg(1000)->Arg(100000)->Arg(500000);
BENCHMARK(BM_ReadXmlWhole)->Arg(1000)->Arg(100000)->Arg(500000);
BENCHMARK(BM_XmlCutter)->Arg(1000)->Arg(100000)->Arg(500000);
