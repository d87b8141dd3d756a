// The memory image of a whole table (docs/table-image-format.md): the data, index and BLOB files behind their u32
// sizes in one buffer, read from the files for a save to a stream and written back to them for a load from one.
//
// The image belongs to its shared open table (data_table.h), which outlives it. Between BeginBufferLoad and
// EndBufferLoad the table is read-locked, between BeginBufferSave and EndBufferSave write-locked, and in both the
// critical sections of its open files are held; every error path releases them and frees the image. Nothing opens
// a file while they are held (the file list's lock comes before a file's section): a save opens the table's journal
// before it takes them. One thread at a time, as for the table.
//
// Invariants: the buffer's size is a multiple of 4096 below 2^31 (0 for no image) and bytes beyond what was
// written are zero. An image is written to the files only when it is whole: every size lies inside it, the data
// part holds a valid header whose file size is the part's size, and the BLOB part is present exactly when the data
// header counts BLOB fields and the table has a BLOB file; otherwise 0x2301 is raised and the files stay as they
// were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace novrix {

class TDataTable;
class TReplySource;
class TFileHandler;

inline constexpr std::size_t kImageGranularity = 4096;
// Images reach at most 2^31 - 1 bytes.
inline constexpr std::size_t kMaxImageSize = 0x7FFFFFFF;

class TTableImage {
public:
  explicit TTableImage(TDataTable& table) : table_(table) {}
  ~TTableImage();
  TTableImage(const TTableImage&) = delete;
  TTableImage& operator=(const TTableImage&) = delete;

  // Read-locks the table, holds the files' sections and reads the three files into the image. Raises 9479 when
  // the image would reach 2^31 bytes.
  void BeginBufferLoad();
  // Copies image bytes from `offset` into the destination, as many as the image holds; returns the count (0 at or
  // past the end).
  std::size_t LoadFromBuffer(std::span<std::uint8_t> destination, std::size_t offset) const;
  void EndBufferLoad();

  // Write-locks the table and holds the files' sections until EndBufferSave.
  void BeginBufferSave();
  // Stores the bytes at `offset`, growing the image; an empty source resizes the image to `offset`. Returns the
  // count stored. Raises 9479 when the image would reach 2^31 bytes.
  std::size_t SaveToBuffer(std::span<const std::uint8_t> source, std::size_t offset);
  // Replaces the table's files by the image (an empty image empties the table), cuts each file to its size and
  // raises each header's stamp beyond the image's and the old one. Frees the image and releases the locks.
  void EndBufferSave();

  std::size_t GetBufferSize() const { return image_.size(); }

  // A remote table's image, with no lock and no file: taken whole from the server's reply (a u32 size, then an
  // item of that many bytes; 15002 for a size the reply cannot hold, before anything is allocated), or begun empty
  // for a save whose bytes go to the server. EndBufferLoad and Abandon end them.
  void TakeRemoteImage(TReplySource& reply);
  void BeginRemoteSave();
  std::span<const std::uint8_t> Bytes() const { return image_; }
  // Sizes the image to `size` rounded up to 4096 (0 frees it); it never shrinks otherwise.
  void ResizeMemoryBuffer(std::size_t size);
  // Frees the image and leaves the files' sections (the table releases its locks itself).
  void Abandon();

private:
  enum class Phase { Idle, Loading, Saving };

  void EnterSections();
  void LeaveSections();
  void ReadFiles();
  void WriteFiles();
  void EmptyFiles();

  TDataTable& table_;
  std::vector<std::uint8_t> image_;
  std::vector<TFileHandler*> sections_;
  Phase phase_ = Phase::Idle;
};

} // namespace novrix
