// One 100-trackable YTrackableArray encoded per publisher format, each beside the protobuf
// library's own encoding of the same built message: SerializeToString for protobuf, the JSON
// printer for JSON and NDJSON, and for XML the JSON printer followed by nlohmann's parse and dump
// (what a plain JSON-to-text conversion costs). The ratio is the publisher's own work.
#include <benchmark/benchmark.h>

#include <string>

#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include <HeapCounter.h>
#include <pellin/fusion_publishing/TCPPublisher.h>
#include <varnello/pellin/protobuf/ytrackable.pb.h>

namespace {

using varnello::pellin::TCPPublisher;
namespace pb = varnello::pellin::protobuf;

// The message is built on the first call and then shared, so both benchmarks encode the very same
// object. Each benchmark fetches it before reading its allocation baseline, which keeps the
// building out of the time and the counts.
const pb::YTrackableArray& hundredTrackables() {
    static const pb::YTrackableArray message = [] {
        pb::YTrackableArray built;
        built.set_timestamp(1700000000123);
        for (int i = 0; i < 100; ++i) {
            pb::YTrackable& t = *built.add_trackable();
            t.set_id(1000 + i);
            t.set_timestamp(1700000000100 + i);
            // Indices 0, 3, 6 up to 99 take the first value, 34 trackables in all; the other 66
            // take 256 + 64 + 2 = 322.
            t.mutable_trackable_class()->set_trackableclassflags(i % 3 == 0 ? 2242 : 256 + 64 + 2);
            // Over the 100 trackables x runs from 0 to 36.63 and y from -12.5 to 8.29, so the text
            // formats print numbers of varying length.
            const float x = 0.37f * i;
            const float y = -12.5f + 0.21f * i;
            for (pb::Vector3* v : {t.mutable_position(), t.mutable_centroid()}) {
                v->set_x(x);
                v->set_y(y);
                v->set_z(0.8f);
            }
            t.mutable_size()->set_x(4.2f);
            t.mutable_size()->set_y(1.8f);
            t.mutable_size()->set_z(1.5f);
            t.mutable_velocity()->set_x(1.25f);
            t.mutable_velocity()->set_y(-0.5f);
            t.mutable_acceleration()->set_x(0.1f);
            t.set_heading(0.01f * i);
            t.set_heading_rate(0.002f);
        }
        return built;
    }();
    return message;
}

std::string printed(const google::protobuf::Message& message, bool indented) {
    google::protobuf::util::JsonPrintOptions options;
    options.add_whitespace = indented;
    // The printer may otherwise leave out primitive fields that hold their default value, which
    // would make the text shorter.
    options.always_print_primitive_fields = true;
    std::string text;
    (void)google::protobuf::util::MessageToJsonString(message, &text, options);
    return text;
}

// Call it after the timed loop, when iterations() is final, with a count read just before that
// loop: 500 new allocations over 100 iterations report 5.
void reportAllocations(benchmark::State& state, std::size_t before) {
    state.counters["allocs/msg"] = benchmark::Counter(static_cast<double>(varnello::bench::heapAllocations() - before) /
                                                      static_cast<double>(state.iterations()));
}

void BM_PublisherEncode(benchmark::State& state) {
    // The argument is cast unchecked, so the registered range has to stay within the values of
    // PublishFormat.
    const auto format = static_cast<TCPPublisher::PublishFormat>(state.range(0));
    const pb::YTrackableArray& message = hundredTrackables();
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        auto buffer = TCPPublisher::encode(message, format, TCPPublisher::SIZE_BIG_ENDIAN);
        benchmark::DoNotOptimize(buffer);
    }
    reportAllocations(state, before);
}

void BM_ReferenceEncode(benchmark::State& state) {
    const auto format = static_cast<TCPPublisher::PublishFormat>(state.range(0));
    const pb::YTrackableArray& message = hundredTrackables();
    const std::size_t before = varnello::bench::heapAllocations();
    for (auto _ : state) {
        std::string text;
        if (format == TCPPublisher::PROTOBUF) {
            message.SerializeToString(&text);
        } else if (format == TCPPublisher::XML) {
            // Parsing drops the printer's whitespace; dump then indents anew with one tab per
            // level.
            text = nlohmann::json::parse(printed(message, true)).dump(1, '\t');
        } else {
            // Only JSON is indented here; the remaining format stays on one line.
            text = printed(message, format == TCPPublisher::JSON);
        }
        benchmark::DoNotOptimize(text);
    }
    reportAllocations(state, before);
}

}  // namespace

// DenseRange includes both ends, so formats 0, 1, 2 and 3 each run.
BENCHMARK(BM_ReferenceEncode)->DenseRange(0, 3)->ArgName("format");
BENCHMARK(BM_PublisherEncode)->DenseRange(0, 3)->ArgName("format");
