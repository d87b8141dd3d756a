// The test server's own reading and writing of protocol frames and items, written apart from the client's so that
// one misreading of the frame cannot hide in both: frames on a socket (optionally zlib-compressed payloads), item
// lists to build, and a reader of a payload's items that throws `TCodecError` on anything malformed.
//
// Plain functions and values; any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace novrix::testserver {

class TCodecError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

using Bytes = std::vector<std::uint8_t>;

struct TFrame {
  std::uint16_t Code = 0;
  Bytes Payload; // the items, inflated
};

Bytes Deflate(std::span<const std::uint8_t> plain, int level = 9);
// Throws TCodecError for a broken stream or one inflating past `limit` bytes.
Bytes Inflate(std::span<const std::uint8_t> packed, std::size_t limit);

// The connection and reconnection parameters (codes 82 and 0) and their replies always travel uncompressed.
inline bool IsParameterCode(std::uint16_t code) { return code == 82 || code == 0; }
// Reads one whole frame; false when the peer closed first. On a compressing (Internet) connection the payload of
// every code but the parameter codes is inflated. Throws TCodecError for a malformed frame.
bool ReadFrame(int fd, bool compressing, TFrame& frame);
// The frame's bytes: header, then the payload, compressed when asked.
Bytes EncodeFrame(std::uint16_t code, std::span<const std::uint8_t> items, bool compress);
// Writes all bytes; false when the connection failed.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes);

// Items being built.
class TItemWriter {
public:
  TItemWriter& Add(std::span<const std::uint8_t> bytes);
  TItemWriter& Text(std::string_view text);
  template <class T>
  TItemWriter& Value(T value) {
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    return Add(bytes);
  }
  TItemWriter& Flag(bool value) { return Value<std::uint8_t>(value ? 1 : 0); }
  TItemWriter& TextList(const std::vector<std::string>& texts);
  const Bytes& Data() const { return data_; }
  void Clear() { data_.clear(); }

private:
  Bytes data_;
};

// Items being read; every read checks the item's bounds and size.
class TItemReader {
public:
  explicit TItemReader(std::span<const std::uint8_t> payload) : payload_(payload) {}
  std::span<const std::uint8_t> Next();
  std::string Text();
  template <class T>
  T Value() {
    const std::span<const std::uint8_t> item = Next();
    if (item.size() != sizeof(T)) throw TCodecError("item of the wrong size");
    T value;
    std::memcpy(&value, item.data(), sizeof(T));
    return value;
  }
  bool Flag() { return Value<std::uint8_t>() != 0; }
  std::vector<std::string> TextList();
  bool AtEnd() const { return position_ >= payload_.size(); }

private:
  std::span<const std::uint8_t> payload_;
  std::size_t position_ = 0;
};

// The items of a payload, each as its bytes.
std::vector<Bytes> SplitItems(std::span<const std::uint8_t> payload);

} // namespace novrix::testserver
