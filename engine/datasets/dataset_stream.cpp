/*
 * Passes stream calls to the cursor's buffer load and save, with position_ as the offset into the
 * table's image. The constructor begins the load or save and Finish ends it, called directly or by
 * the destructor.
 */
#include "engine/datasets/dataset_stream.h"

#include <exception>

namespace novrix {

TNOVRIXDataSetStream::TNOVRIXDataSetStream(TDataCursor& cursor, TNOVRIXDataSetStreamMode mode)
    : cursor_(cursor), mode_(mode) {
  if (mode_ == TNOVRIXDataSetStreamMode::msWrite) {
    cursor_.BeginBufferSave();
    // Needs the save already begun, since it goes through SaveToBuffer; at position 0 it empties
    // the image.
    Truncate();
  } else {
    cursor_.BeginBufferLoad();
  }
}

TNOVRIXDataSetStream::~TNOVRIXDataSetStream() {
  try {
    Finish();
  } catch (const std::exception&) {
    // Nothing to report to: an image that is not whole leaves the table as it was.
  }
}

void TNOVRIXDataSetStream::Finish() {
  if (finished_) return;
  // Set before the cursor call, so if that raises, the destructor does not end the load or save a
  // second time.
  finished_ = true;
  if (mode_ == TNOVRIXDataSetStreamMode::msWrite) {
    cursor_.EndBufferSave();
  } else {
    cursor_.EndBufferLoad();
  }
}

std::int64_t TNOVRIXDataSetStream::Read(void* buffer, std::int64_t count) {
  // Seek can leave a negative position, which would turn into a huge offset when cast to size_t.
  if (count <= 0 || position_ < 0) return 0;
  const std::size_t read = cursor_.LoadFromBuffer(
      std::span(static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(count)), static_cast<std::size_t>(position_));
  position_ += static_cast<std::int64_t>(read);
  return static_cast<std::int64_t>(read);
}

std::int64_t TNOVRIXDataSetStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0 || position_ < 0) return 0;
  const std::size_t written = cursor_.SaveToBuffer(
      std::span(static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(count)),
      static_cast<std::size_t>(position_));
  position_ += static_cast<std::int64_t>(written);
  return static_cast<std::int64_t>(written);
}

std::int64_t TNOVRIXDataSetStream::Seek(std::int64_t offset, qv::TSeekOrigin origin) {
  switch (origin) {
  case qv::TSeekOrigin::soFromBeginning: position_ = offset; break;
  case qv::TSeekOrigin::soFromCurrent: position_ += offset; break;
  case qv::TSeekOrigin::soFromEnd: position_ = GetMemoryTableSize() + offset; break;
  }
  return position_;
}

void TNOVRIXDataSetStream::SetSize(std::int64_t size) {
  // An empty span at offset `size` carries no bytes and just sets where the image ends.
  if (size >= 0) cursor_.SaveToBuffer({}, static_cast<std::size_t>(size));
}

} // namespace novrix
