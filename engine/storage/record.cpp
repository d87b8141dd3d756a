// Implements the record layout of docs/data-file-format.md.
#include "engine/storage/record.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/data_file.h"
#include "engine/storage/little_endian.h"
#include "engine/support/scrambler.h"

namespace novrix {

namespace {

constexpr std::int32_t kRecordGranularity = 64;
constexpr std::uint16_t kRecordPrefix = 9;

} // namespace

TRecord::TRecord(TDataFile& owner) : owner_(&owner) { SetRecordSize(owner.GetRecordSize()); }

void TRecord::SetRecordSize(std::uint16_t size) {
  if (size == recordSize_ && buffer_) return;
  ResizeBuffer(std::max(size, kRecordPrefix), kRecordGranularity, buffer_, capacity_);
  recordSize_ = size;
}

void TRecord::SetSortKeySize(std::uint16_t size) {
  if (size <= sortKeySize_) return;
  ResizeBuffer(size, kRecordGranularity, sortKey_, sortKeyCapacity_);
  sortKeySize_ = size;
}

void TRecord::Initialize(bool withID) {
  std::memset(buffer_.get(), 0, static_cast<std::size_t>(capacity_));
  std::span<std::uint8_t> bytes(buffer_.get(), kRecordPrefix);
  if (withID) PutLE<std::uint32_t>(bytes, 5, owner_->GetNextFreeRecordID());
  PutLE<std::uint32_t>(bytes, 1, recordNumber_);
  modified_ = false;
}

void TRecord::Read(std::span<const std::uint8_t> source) {
  std::size_t count = std::min<std::size_t>(source.size(), recordSize_);
  std::memcpy(buffer_.get(), source.data(), count);
  if (owner_->GetEncrypted()) DecryptBuffer(buffer_.get(), static_cast<std::int32_t>(count), kRecordSeedLow, kRecordSeedHigh);
  if (buffer_[0] == 0) PutLE<std::uint32_t>(std::span<std::uint8_t>(buffer_.get(), kRecordPrefix), 1, recordNumber_);
  modified_ = false;
}

void TRecord::ReadAs(TDataFile& owner, std::uint32_t number, std::span<const std::uint8_t> source) {
  owner_ = &owner;
  recordNumber_ = number;
  Read(source);
}

void TRecord::Write(std::span<std::uint8_t> destination) {
  std::size_t count = std::min<std::size_t>(destination.size(), recordSize_);
  std::memcpy(destination.data(), buffer_.get(), count);
  if (owner_->GetEncrypted()) {
    EncryptBuffer(destination.data(), static_cast<std::int32_t>(count), kRecordSeedLow, kRecordSeedHigh);
  }
  modified_ = false;
}

void TRecord::SetIsDeleted(bool deleted) {
  buffer_[0] = deleted ? 1 : 0;
  MarkModified();
}

std::uint32_t TRecord::GetNextFreeRecord() const {
  return GetIsDeleted() ? GetLE<std::uint32_t>(std::span<const std::uint8_t>(buffer_.get(), kRecordPrefix), 1) : 0;
}

void TRecord::SetNextFreeRecord(std::uint32_t next) {
  PutLE<std::uint32_t>(std::span<std::uint8_t>(buffer_.get(), kRecordPrefix), 1, next);
  MarkModified();
}

std::uint32_t TRecord::GetRecordID() const {
  return GetLE<std::uint32_t>(std::span<const std::uint8_t>(buffer_.get(), kRecordPrefix), 5);
}

void TRecord::SetRecordID(std::uint32_t id) {
  PutLE<std::uint32_t>(std::span<std::uint8_t>(buffer_.get(), kRecordPrefix), 5, id);
  MarkModified();
}

void TRecord::SetRecordNumber(std::uint32_t number) {
  if (number == recordNumber_) return;
  recordNumber_ = number;
  if (buffer_[0] == 0) PutLE<std::uint32_t>(std::span<std::uint8_t>(buffer_.get(), kRecordPrefix), 1, number);
  if (modified_) owner_->NoteModifiedRecord(number);
}

void TRecord::Copy(const TRecord& other) {
  owner_ = other.owner_;
  recordNumber_ = other.recordNumber_;
  std::memcpy(buffer_.get(), other.buffer_.get(), std::min(recordSize_, other.recordSize_));
  modified_ = false;
  if (other.modified_) MarkModified();
}

void TRecord::MarkModified() {
  if (modified_) return;
  modified_ = true;
  owner_->NoteModifiedRecord(recordNumber_);
}

void TRecord::CopyRecordBuffer(std::span<const std::uint8_t> bytes) {
  if (recordSize_ > kRecordPrefix && bytes.size() > kRecordPrefix) {
    std::size_t count = std::min<std::size_t>(recordSize_, bytes.size()) - kRecordPrefix;
    std::memcpy(buffer_.get() + kRecordPrefix, bytes.data() + kRecordPrefix, count);
  }
  MarkModified();
}

bool TRecord::IsEqualTo(const TRecord& other) const {
  if (buffer_[0] != other.buffer_[0]) return false;
  return recordSize_ == other.recordSize_ && std::memcmp(buffer_.get(), other.buffer_.get(), recordSize_) == 0;
}

bool TRecord::IsEqualToRecordBuffer(std::span<const std::uint8_t> bytes) const {
  return bytes.size() >= recordSize_ && std::memcmp(buffer_.get(), bytes.data(), recordSize_) == 0;
}

std::unique_ptr<TRecord> TRecordStack::GetNewRecordInstance() {
  if (idle_.empty()) return std::make_unique<TRecord>(owner_);
  std::unique_ptr<TRecord> record = std::move(idle_.back());
  idle_.pop_back();
  record->SetRecordSize(owner_.GetRecordSize());
  record->Initialize(false);
  record->ClearUseCount();
  record->Next = record->Prev = nullptr;
  return record;
}

void TRecordStack::ReturnRecordInstance(std::unique_ptr<TRecord>& record) {
  if (record && idle_.size() < kCapacity) idle_.push_back(std::move(record));
  record.reset();
}

} // namespace novrix
