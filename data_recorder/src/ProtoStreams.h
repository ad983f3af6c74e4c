#pragma once

// Helpers over protobuf's streams shared by the recording and index files.

#include <cstdint>
#include <filesystem>
#include <string>

#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/message_lite.h>

namespace varnello {
namespace data_recorder {
namespace detail {

/// The first varint of a recording file and of an index file: what each file's reader checks.
constexpr std::uint32_t YREC_MAGIC = 265;
constexpr std::uint32_t INDEX_MAGIC = 266;

/// The file-system path of a wide (UTF-32) path text, through UTF-8.
std::filesystem::path toPath(const std::wstring& path);
/// The wide text of a file-system path.
std::wstring fromPath(const std::filesystem::path& path);

/// Parses exactly `length` bytes from the stream, through a fresh coded stream, into the message;
/// false when the bytes end early, do not form a complete message, or `length` exceeds INT_MAX.
/// Bytes read ahead are handed back to the stream, so its byte count stays exact.
bool parseExactly(google::protobuf::io::ZeroCopyInputStream& input, std::uint64_t length,
                  google::protobuf::MessageLite& message);

/// Reads a varint32; false at the end of the stream.
bool readVarint32(google::protobuf::io::ZeroCopyInputStream& input, std::uint32_t& value);

/// Reads a varint32 length and parses exactly that many bytes into the message.
bool readDelimited(google::protobuf::io::ZeroCopyInputStream& input, google::protobuf::MessageLite& message);

/// Skips `count` bytes in steps that each fit the stream's signed 32-bit skip; false at the end.
bool skipBytes(google::protobuf::io::ZeroCopyInputStream& input, std::uint64_t count);

}  // namespace detail
}  // namespace data_recorder
}  // namespace varnello
