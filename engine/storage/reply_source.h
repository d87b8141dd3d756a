// Where a table of a remote session takes its information from: the items of a server's reply, read one at a time
// in order (docs/remote-protocol.md, "Items"). The remote client implements it over its reply buffers; a table
// only reads through it while the caller unpacks a reply.
//
// The caller owns the source; one thread at a time, the session's. Every read is bounded by the reply: an item that
// runs past its end, or that does not fill a fixed-size destination exactly, raises 15002 `NOVRIX_UNCOMPRESS` and
// the destination is left as it was.
#pragma once

#include <cstdint>
#include <span>

#include "engine/storage/little_endian.h"

namespace novrix {

// Servers from this engine version on send a table's read-only flag with its static information.
inline constexpr std::int64_t kRemoteReadOnlyVersion = 30800;

// Raises 15002 with empty contexts: a reply item that breaks the bounds.
[[noreturn]] void RaiseBadItem();

class TReplySource {
public:
  virtual ~TReplySource() = default;
  // The next item, which must hold exactly `destination.size()` bytes.
  virtual void UnpackExact(std::span<std::uint8_t> destination) = 0;
  // The bytes left in the reply: no item can be longer.
  virtual std::uint32_t RemainingReplySize() const = 0;

  template <class T>
  T UnpackValue() {
    std::uint8_t raw[sizeof(T)];
    UnpackExact(raw);
    return GetLE<T>(raw, 0);
  }
  bool UnpackFlag() { return UnpackValue<std::uint8_t>() != 0; }
};

} // namespace novrix
