// `TNOVRIXBlobStream`: one BLOB field of the record a `TNOVRIXDataSet` is working on, read and written through the
// data set's cursor like a file. The data set's `CreateBlobStream` hands it to the framework's BLOB fields.
//
// The stream borrows the field, its data set and the record buffer, all of which must outlive it. A stream that finds
// no record buffer stays unopened and is empty. Written bytes stay in the cursor's open BLOB; freeing a modified
// stream marks the field modified and fires one field-change event (what its handlers raise goes to the
// application's exception handler), and the record's post writes the BLOB (the cursor frees it then). An
// unmodified stream releases its BLOB when freed. One thread: the data set's.
#pragma once

#include <cstdint>

#include "engine/datasets/novrix_dataset.h"
#include "platform/rtl/streams.h"

namespace novrix {

class TNOVRIXBlobStream : public qv::TStream {
public:
  // Read mode opens the BLOB for reading (a record changed under the data set is refreshed once); write and
  // read-write modes need a modifiable field and the edit or insert state, and write mode empties the BLOB.
  TNOVRIXBlobStream(TField& field, qv::TBlobStreamMode mode);
  ~TNOVRIXBlobStream() override;

  // Reads stop quietly at the end of the BLOB (0 bytes beyond it); other statuses raise.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, qv::TSeekOrigin origin) override;
  // The BLOB is cut (or grown) to `size`.
  void SetSize(std::int64_t size) override;
  std::int64_t Size() override { return GetBlobSize(); }
  // The BLOB is cut at the position.
  void Truncate() { SetSize(position_); }
  std::int64_t GetBlobSize();

private:
  std::span<std::uint8_t> Record() const { return {record_, dataSet_->RecordSize()}; }
  bool Filtering() const;

  TField& field_;
  TNOVRIXDataSet* dataSet_;
  qv::TRecordBuffer record_ = nullptr;
  std::uint16_t fieldNo_ = 0;
  bool opened_ = false;
  bool modified_ = false;
  std::int64_t position_ = 0;
};

} // namespace novrix
