// Where a remote cursor's BLOB values go when a record is posted: the items of the request being built, appended one
// at a time in order (docs/remote-protocol.md, "Items"). The remote client implements it over its request buffer; a
// BLOB buffer only appends through it while the caller builds a request.
//
// The caller owns the sink; one thread at a time, the session's.
#pragma once

#include <cstdint>
#include <span>

#include "engine/storage/little_endian.h"

namespace novrix {

class TRequestSink {
public:
  virtual ~TRequestSink() = default;
  // Appends one item holding `bytes`.
  virtual void Pack(std::span<const std::uint8_t> bytes) = 0;

  template <class T>
  void PackValue(T value) {
    std::uint8_t raw[sizeof(T)];
    PutLE<T>(raw, 0, value);
    Pack(raw);
  }
};

} // namespace novrix
