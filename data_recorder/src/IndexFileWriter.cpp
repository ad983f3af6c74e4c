/*
 * Writes one index file beside each recording that has entries in the given time map. The
 * constructor derives the index paths and splits the map into one array per file number;
 * writeIndices then writes a plain header and lets a composer write the array, plain or gzip
 * compressed. Header and array go through the same file stream one after the other, so the
 * buffering streams on top of it must be gone before the next part is written.
 */
#include <data_recorder/IndexFileWriter.h>

#include <iostream>
#include <stdexcept>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <settings_manager/Utf8.h>
#include <varnello/io/raw_data_index_header.pb.h>

#include "ProtoStreams.h"

namespace varnello {
namespace data_recorder {

using google::protobuf::io::CodedOutputStream;
using google::protobuf::io::GzipOutputStream;
using google::protobuf::io::OstreamOutputStream;

std::uint64_t UncompressedIndexComposer::writeIndices(const varnello::io::RawDataIndexArray& array) {
    bool failed = false;
    {
        OstreamOutputStream output(stream_.get());
        CodedOutputStream coded(&output);
        array.SerializeToCodedStream(&coded);
        failed = coded.HadError();
    }
    if (failed || !stream_->good()) {
        throw std::runtime_error("Failed writing packet to disk");
    }
    return array.ByteSizeLong();
}

std::uint64_t GzipIndexComposer::writeIndices(const varnello::io::RawDataIndexArray& array) {
    OstreamOutputStream output(stream_.get());
    GzipOutputStream::Options options;
    options.format = GzipOutputStream::GZIP;
    options.compression_level = level_;
    GzipOutputStream gzip(&output, options);
    // Counted at the stream in front of the compressor, so this is the size before compression,
    // not the bytes that reach the file.
    std::uint64_t written = 0;
    {
        CodedOutputStream coded(&gzip);
        array.SerializeToCodedStream(&coded);
        written = static_cast<std::uint64_t>(coded.ByteCount());
    }
    if (!gzip.Close() || !stream_->good()) {
        throw std::runtime_error(gzip.ZlibErrorMessage() ? gzip.ZlibErrorMessage() : "Failed writing packet to disk");
    }
    return written;
}

// The order of the paths matters: an entry's fileIndex is the position of its recording in this
// list.
IndexFileWriter::IndexFileWriter(const std::vector<std::wstring>& yrecPaths, const TimestampOffsetMap& map,
                                 ECompressionType compression)
    : stream_(std::make_shared<std::ofstream>()), compression_(compression) {
    for (const std::wstring& path : yrecPaths) {
        indexPaths_.push_back(yrecPathToIndexPath(path));
    }
    copyTimestampOffsetMapContentsToBuffer(map);
}

// "run.yrec" gives "run.index" and "run.y07" gives "run.i07": past the dot and its letter the
// extension is kept. The dot is searched in the file name alone, so dots in folder names do not
// count.
std::wstring IndexFileWriter::yrecPathToIndexPath(const std::wstring& yrecPath) {
    const std::filesystem::path path = detail::toPath(yrecPath);
    const std::wstring name = detail::fromPath(path.filename());
    const std::size_t dot = name.rfind(L'.');
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
    const std::wstring stem = name.substr(0, name.size() - extension.size());
    // substr throws std::out_of_range for an extension shorter than two characters
    const std::wstring newExtension = extension == L".yrec" ? L".index" : L".i" + extension.substr(2);
    return detail::fromPath(path.parent_path() / detail::toPath(stem + newExtension));
}

void IndexFileWriter::copyTimestampOffsetMapContentsToBuffer(const TimestampOffsetMap& map) {
    // The map is walked by ascending time stamp, so each array is ascending too. A file without
    // entries gets no array, and writeIndices leaves its index file alone.
    for (const auto& [timestamp, offset] : map) {
        varnello::io::RawDataIndexArray::RawDataIndex* index = arrays_[offset.fileIndex].add_indices();
        index->set_timestamp(timestamp);
        index->set_offset(offset.offset);
    }
}

std::uint64_t IndexFileWriter::writeHeader(const varnello::io::RawDataIndexArray& array) {
    varnello::io::RawDataIndexHeader header;
    header.set_compression(compression_ == GZIP ? varnello::io::RawDataIndexHeader::GZIP
                                                : varnello::io::RawDataIndexHeader::UNCOMPRESSED);
    // The size before compression, also for gzip; the reader uses it to know how much to parse
    // from the inflated stream.
    header.set_length(array.ByteSizeLong());
    std::uint64_t written = 0;
    bool failed = false;
    {
        OstreamOutputStream output(stream_.get());
        CodedOutputStream coded(&output);
        coded.WriteVarint32(detail::INDEX_MAGIC);
        coded.WriteVarint32(static_cast<std::uint32_t>(header.ByteSizeLong()));
        header.SerializeToCodedStream(&coded);
        failed = coded.HadError();
        written = static_cast<std::uint64_t>(coded.ByteCount());
    }
    if (failed || !stream_->good()) {
        throw std::runtime_error("Could not write index file header");
    }
    return written;
}

std::uint64_t IndexFileWriter::writeIndices() {
    std::uint64_t total = 0;
    for (const auto& [fileIndex, array] : arrays_) {
        const std::wstring& path = indexPaths_.at(fileIndex);
        // A recording named just ".y" without a folder gives this path, and no index is written
        // for it.
        if (path == L".i") {
            continue;
        }
        // One stream object serves all the files and the composers share it. It has to be closed
        // first, since opening an open stream fails, and cleared of earlier error flags.
        if (stream_->is_open()) {
            stream_->close();
        }
        stream_->clear();
        stream_->open(detail::toPath(path), std::ios::binary | std::ios::out | std::ios::trunc);
        if (!stream_->is_open()) {
            throw std::runtime_error("writeIndices: Failed to open file '" + toUtf8(path, InvalidCharacters::Replace) +
                                     "' for writing");
        }
        if (compression_ == GZIP) {
            composer_ = std::make_unique<GzipIndexComposer>(stream_);
        } else {
            composer_ = std::make_unique<UncompressedIndexComposer>(stream_);
        }
        const std::uint64_t headerBytes = writeHeader(array);
        if (headerBytes == 0) {
            std::cerr << "Wrote empty header. Skipping index file" << std::endl;
            continue;
        }
        // With gzip the array's part of the sum is its size before compression.
        total += headerBytes + composer_->writeIndices(array);
    }
    if (stream_->is_open()) {
        stream_->flush();
    }
    return total;
}

}  // namespace data_recorder
}  // namespace varnello
