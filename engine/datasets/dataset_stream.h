// `TNOVRIXDataSetStream`: the memory image of the table behind a cursor as a stream, so that a data set copies a
// whole table to or from any stream. In write mode the image starts empty and replaces the table when the stream is
// freed; in read mode the table is read-locked from construction to destruction.
//
// The stream borrows the cursor, which must stay open while the stream lives. One thread.
#pragma once

#include <cstdint>

#include "engine/core/data_cursor.h"
#include "platform/rtl/streams.h"

namespace novrix {

enum class TNOVRIXDataSetStreamMode { msRead, msWrite };

class TNOVRIXDataSetStream : public qv::TStream {
public:
  TNOVRIXDataSetStream(TDataCursor& cursor, TNOVRIXDataSetStreamMode mode);
  // Ends the load or save unless Finish did; a failure here cannot be reported.
  ~TNOVRIXDataSetStream() override;
  // Ends the load or save, raising its errors. Write mode: the image replaces the table, whose cursor stands before
  // its first record afterwards; an image that is not whole (0x2301) leaves the table as it was.
  void Finish();

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, qv::TSeekOrigin origin) override;
  // The image is cut (or grown) to `size`.
  void SetSize(std::int64_t size) override;
  // The image size becomes the position.
  void Truncate() { SetSize(position_); }
  std::int64_t GetMemoryTableSize() const { return static_cast<std::int64_t>(cursor_.GetBufferSize()); }

private:
  TDataCursor& cursor_;
  std::int64_t position_ = 0;
  TNOVRIXDataSetStreamMode mode_;
  bool finished_ = false;
};

} // namespace novrix
