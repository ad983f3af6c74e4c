#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <varnello/io/raw_data_index.pb.h>

#include <data_recorder/RecordingTypes.h>

namespace varnello {
namespace data_recorder {

/// Writes the array part of an index file into the stream it shares.
class IndexComposerBase {
public:
    explicit IndexComposerBase(std::shared_ptr<std::ofstream> stream) : stream_(std::move(stream)) {}
    virtual ~IndexComposerBase() = default;
    /// Returns the array's uncompressed byte size; throws std::runtime_error on a write error.
    virtual std::uint64_t writeIndices(const varnello::io::RawDataIndexArray& array) = 0;

protected:
    std::shared_ptr<std::ofstream> stream_;
};

class UncompressedIndexComposer : public IndexComposerBase {
public:
    using IndexComposerBase::IndexComposerBase;
    std::uint64_t writeIndices(const varnello::io::RawDataIndexArray& array) override;
};

class GzipIndexComposer : public IndexComposerBase {
public:
    using IndexComposerBase::IndexComposerBase;
    std::uint64_t writeIndices(const varnello::io::RawDataIndexArray& array) override;

private:
    std::int32_t level_ = 1;
};

/// Writes the index file beside each recording file of one stream from a time-stamp offset map.
/// Used by one thread at a time; locks nothing. Messages go to standard error.
class IndexFileWriter {
public:
    /// Throws std::out_of_range for a recording path whose extension is shorter than two characters.
    IndexFileWriter(const std::vector<std::wstring>& yrecPaths, const TimestampOffsetMap& map,
                    ECompressionType compression);

    /// "dir/name.y07" gives "dir/name.i07", "dir/name.yrec" gives "dir/name.index".
    static std::wstring yrecPathToIndexPath(const std::wstring& yrecPath);

    /// One index file per file index with entries; returns the header and array bytes written.
    /// Throws std::runtime_error when a file cannot be opened or written.
    std::uint64_t writeIndices();

private:
    void copyTimestampOffsetMapContentsToBuffer(const TimestampOffsetMap& map);
    std::uint64_t writeHeader(const varnello::io::RawDataIndexArray& array);

    std::vector<std::wstring> indexPaths_;
    std::map<std::uint32_t, varnello::io::RawDataIndexArray> arrays_;
    std::unique_ptr<IndexComposerBase> composer_;
    std::shared_ptr<std::ofstream> stream_;
    ECompressionType compression_;
};

}  // namespace data_recorder
}  // namespace varnello
