// One open BLOB value of a cursor: the whole value of one BLOB field of one record as a contiguous buffer, filled
// from the value's chain of blocks in the table's BLOB file (blob_file.h) and written back over that chain.
//
// The cursor that opened the value owns the buffer; the buffer keeps references to that cursor (for the read lock
// that may refresh it) and to the table's BLOB file, both of which outlive it. One thread at a time, as for the
// cursor.
//
// A cursor of a remote session keeps its open values in buffers too when its server lets the client hold them: such
// a buffer reads its value from the reply to the open (`TReplySource`) and appends it to the request that posts the
// record (`TRequestSink`); its ServerHandle names the server's copy of the same open value.
//
// Invariants: Size is the length of the contents; a value read is never longer than its chain can hold (a remote
// one than the reply holds), and a chain is walked at most once through each block. A rewrite keeps the first block, reuses the old chain in order,
// takes further blocks from the free chain or the end of the file, and frees what is left of the old chain.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/cursor_link.h"
#include "engine/storage/reply_source.h"
#include "engine/storage/request_sink.h"

namespace novrix {

// The open mode of a value opened for writing (0 opens it for reading).
inline constexpr std::uint8_t kReadWrite = 2;

class TBlobBuffer {
public:
  TBlobBuffer(TCursorLink& cursor, TBlobFile& file) : cursor_(cursor), file_(file) {}
  TBlobBuffer(const TBlobBuffer&) = delete;
  TBlobBuffer& operator=(const TBlobBuffer&) = delete;

  // Makes the contents n bytes long (new bytes zero) and marks the value modified when n differs from Size.
  void SetSize(std::int32_t n);
  std::int32_t GetSize() const { return static_cast<std::int32_t>(contents_.size()); }
  std::span<std::uint8_t> GetBuffer() { return contents_; }
  std::span<const std::uint8_t> GetOldBuffer() const { return oldContents_; }
  // Keeps a copy of the contents as the old contents.
  void SaveBuffer() { oldContents_ = contents_; }

  // Fills the contents from the chain at FirstBlock. Raises 8708 when the first block (or any later one) carries
  // another signature, 8963 for a stored length that is negative or longer than the chain can hold, a link outside
  // the file or back into the chain, and 8711 when the chain ends before the value.
  void Read();
  // Stores the contents over the chain (nothing for an empty value, which is removed instead).
  void Write();
  // Frees the whole chain and clears FirstBlock.
  void Remove();

  // Remote forms. Read takes the Size (u32) and then an item of Size bytes from the reply; a Size the rest of the
  // reply cannot hold raises 15002 before anything is allocated. Write appends ServerHandle, Size and the contents,
  // Remove ServerHandle and Size 0. Both leave Modified set: the value is stored only when the server posts the
  // record.
  void Read(TReplySource& reply);
  void Write(TRequestSink& request) const;
  void Remove(TRequestSink& request) const;

  void IncUseCount() { ++UseCount; }
  void DecUseCount() {
    if (UseCount > 0) --UseCount;
  }

  bool Modified = false;
  std::uint32_t BlobSignature = 0;
  std::uint32_t RecordNumber = 0;
  std::uint16_t FieldNumber = 0;
  std::uint32_t FirstBlock = 0;
  std::uint8_t OpenMode = 0;
  std::uint16_t UseCount = 0;
  bool FreeAtPost = false;
  std::uint32_t ServerHandle = 0;

private:
  // One pass of Read or Write; false when the cursor refreshed and the pass must start again.
  bool TryRead();
  bool TryWrite();

  TCursorLink& cursor_;
  TBlobFile& file_;
  std::vector<std::uint8_t> contents_;
  std::vector<std::uint8_t> oldContents_;
};

} // namespace novrix
