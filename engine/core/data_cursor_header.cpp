// The cursor's table information, header access, index definition updates, BLOB chain pass-throughs, maintenance
// callbacks and the table's memory image.
#include <array>
#include <cstddef>

#include "engine/core/data_cursor.h"
#include "engine/core/read_scope.h"
#include "engine/core/remote_cursor.h"
#include "engine/core/data_session.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/file_handler.h"
#include "engine/support/path_utilities.h"
#include "engine/support/scrambler.h"

namespace novrix {

namespace {

constexpr std::string_view kDataExtension = ".DAT";

// Takes `raw` by value, so decryption runs in place on a copy and the header keeps its stored
// bytes. Each caller that wants clear text must therefore come through here again. Without
// encryption the text comes back unchanged.
String HeaderText(const TDataHeader& header, String raw) {
  if (header.Encrypted()) {
    DecryptBuffer(reinterpret_cast<std::uint8_t*>(raw.data()), static_cast<std::int32_t>(raw.size()),
                  kHeaderSeedLow, kHeaderSeedHigh);
  }
  return raw;
}

// A callback that is not set is skipped without error, so the Do... methods can be called
// unconditionally. Whatever a callback returns is dropped here, so it cannot stop the running
// operation through its result.
template <class Callback, class... Args>
void Dispatch(const Callback& callback, TDataCursor& cursor, Args&&... args) {
  if (callback.Call != nullptr) callback.Call(callback.UserData, cursor, std::forward<Args>(args)...);
}

} // namespace

// --- Data header ---

void TDataCursor::GetDataHeader(TDataHeader& header) {
  // An open table answers from the header it holds, with no file read here. Only a cursor with
  // neither a table nor a remote side reads the file itself, and that path may also involve the
  // password.
  if (table_ != nullptr) {
    header = table_->DataFile().GetHeader();
    return;
  }
  if (remote_) return remote_->GetDataHeader(header);
  ReadClosedDataHeader(header);
}

void TDataCursor::ReadClosedDataHeader(TDataHeader& header) {
  header.Clear();
  {
    // Only the header is read: a table of an older version or with a damaged field count still reports.
    TFileHandler file;
    file.FileName = EnsureFileExt(Directory().GetDirectoryPath() + tableName_, kDataExtension, kDataExtension);
    file.InMemory = inMemory_;
    file.OpenFile();
    auto& bytes = header.Bytes();
    // Declared after the file, so at the end of the block the lock is released before the handler
    // is destroyed. Both are gone before the password step below, which therefore never runs with
    // this lock held.
    TFileHandlerLock lock(file);
    file.ReadAt(0, std::as_writable_bytes(std::span(bytes)), true);
  }
  // The remaining bytes are only interpreted for the current version. For another version
  // everything but the version number is cleared, and the early return skips the password step, so
  // a caller should check the version before it relies on other fields.
  if (header.Version() != kDataFileVersion) {
    const std::uint8_t version = header.Version();
    header.Clear();
    header.SetVersion(version);
    return;
  }
  // The stored password is decrypted into a temporary for this call only; the header handed to the
  // caller still carries the encrypted form.
  if (header.Encrypted()) AcquirePassword(HeaderText(header, header.RawPassword()));
}

String TDataCursor::GetDescription() {
  TDataHeader header;
  GetDataHeader(header);
  return HeaderText(header, header.RawDescription());
}

// The stored date counts from a different origin than TDateTime, and the constant shifts it from
// one to the other.
qv::TDateTime TDataCursor::GetLastUpdated() {
  TDataHeader header;
  GetDataHeader(header);
  return header.StoredLastUpdated() + kStoredDateDelta;
}

bool TDataCursor::GetEncrypted() {
  TDataHeader header;
  GetDataHeader(header);
  return header.Encrypted();
}

// An unencrypted table gives an empty string without looking at the raw password bytes. For a
// closed table, AcquirePassword has already run inside GetDataHeader by the time the text is
// returned.
String TDataCursor::GetPassword() {
  TDataHeader header;
  GetDataHeader(header);
  return header.Encrypted() ? HeaderText(header, header.RawPassword()) : String();
}

// Zero also stands for "no table here", so it does not prove that the file is empty. Unlike
// GetDataHeader, this neither asks the remote side nor reads a closed file.
std::uint32_t TDataCursor::GetPhysicalRecordsUsed() const {
  return table_ != nullptr ? table_->DataFile().GetPhysicalRecordsUsed() : 0;
}

std::uint32_t TDataCursor::GetPhysicalPagesUsed() const {
  return table_ != nullptr ? table_->IndexFile().GetPhysicalPagesUsed() : 0;
}

std::uint32_t TDataCursor::GetPhysicalBlocksUsed() const {
  return table_ != nullptr ? table_->GetPhysicalBlocksUsed() : 0;
}

// Without a table the caller's header is left untouched, so it must be initialised before the
// call.
void TDataCursor::GetIndexHeader(TIndexHeader& header) const {
  if (table_ != nullptr) header = table_->IndexFile().GetHeader();
}

void TDataCursor::GetBlobHeader(TBlobHeader& header) const {
  if (table_ != nullptr) header = table_->BlobFile().GetHeader();
}

// --- Header access and index definitions ---

void TDataCursor::CheckHeaders() { OpenTable().CheckHeaders(); }

// The record ID is signed here and unsigned in the table. The cast wraps negative values: -1
// arrives as 4294967295.
void TDataCursor::UpdateDataHeader(std::string_view password, std::string_view description,
                                   std::int32_t lastRecordID, std::uint16_t userMajorVersion,
                                   std::uint16_t userMinorVersion) {
  OpenTable().UpdateDataHeader(password, description, static_cast<std::uint32_t>(lastRecordID), userMajorVersion,
                               userMinorVersion);
}

// The position is checked before the table is touched, and kTextSlot is the last one accepted.
// Redefining the active index also makes the key information held by the cursor stale, so it is
// rebuilt at once; other positions do not need this.
void TDataCursor::SetIndexDefinition(std::uint8_t position, const TIndexDefinition& definition) {
  if (position > kTextSlot) Raise(NOVRIX_OUTOFRANGE);
  OpenTable().IndexFile().SetIndexDefinition(position, definition);
  if (position == indexPos_) InternalUpdateKeyInformation();
}

void TDataCursor::UpdateIndexDefinition(std::uint8_t position, const TIndexDefinition& definition) {
  if (position > kTextSlot) Raise(NOVRIX_OUTOFRANGE);
  OpenTable().IndexFile().UpdateIndexDefinition(position, definition);
  if (position == indexPos_) InternalUpdateKeyInformation();
}

bool TDataCursor::IndexExists(std::string_view name) const { return OpenTable().IndexFile().IndexExists(name); }

bool TDataCursor::RepairBlobBlocks(bool verifyOnly, std::uint32_t& firstBlock, std::uint32_t signature,
                                   std::uint32_t recordNumber, bool fixSignatures) {
  TDataTable& table = OpenTable();
  // A table without an open BLOB file has nothing to repair, which counts as success; `firstBlock`
  // keeps its value.
  if (!table.BlobFileOpen()) return true;
  return table.BlobFile().RepairBlobBlocks(*this, verifyOnly, firstBlock, signature, recordNumber, fixSignatures);
}

bool TDataCursor::FreeBlobBlocks(std::uint32_t& firstBlock, std::uint32_t signature, bool fixSignatures) {
  return OpenTable().BlobFile().FreeBlobBlocks(*this, firstBlock, signature, fixSignatures);
}

bool TDataCursor::FreeNextBlocks(TBlock& block, std::int64_t readAheadCount, std::uint32_t signature,
                                 bool fixSignatures) {
  return OpenTable().BlobFile().FreeNextBlocks(*this, block, readAheadCount, signature, fixSignatures);
}

// --- Maintenance callbacks ---

void TDataCursor::DoRepairProgress(std::string_view step, std::uint16_t percent) {
  Dispatch(repairProgress_, *this, step, percent);
}
void TDataCursor::DoUpgradeProgress(std::string_view step, std::uint16_t percent) {
  Dispatch(upgradeProgress_, *this, step, percent);
}
void TDataCursor::DoUpgradeLog(std::string_view line) { Dispatch(upgradeLog_, *this, line); }
void TDataCursor::DoIndexProgress(std::uint16_t percent) { Dispatch(indexProgress_, *this, percent); }
void TDataCursor::DoCopyProgress(std::uint16_t percent) { Dispatch(copyProgress_, *this, percent); }
void TDataCursor::DoOptimizeProgress(std::uint16_t percent) { Dispatch(optimizeProgress_, *this, percent); }
void TDataCursor::DoRestructureProgress(std::uint16_t percent) { Dispatch(restructureProgress_, *this, percent); }
void TDataCursor::DoImportProgress(std::uint16_t percent) { Dispatch(importProgress_, *this, percent); }
void TDataCursor::DoExportProgress(std::uint16_t percent) { Dispatch(exportProgress_, *this, percent); }
void TDataCursor::DoBackupProgress(std::uint16_t percent) { Dispatch(backupProgress_, *this, percent); }
void TDataCursor::DoRestoreProgress(std::uint16_t percent) { Dispatch(restoreProgress_, *this, percent); }

// Both flags are passed by reference for the callback to answer in. With no callback they keep the
// values they came with, so the caller must set its defaults first.
void TDataCursor::DoDataLost(std::uint8_t cause, std::string_view context, bool& continueOn, bool& stopAsking) {
  if (dataLost_.Call != nullptr) dataLost_.Call(dataLost_.UserData, *this, cause, context, continueOn, stopAsking);
}

// `userData` carries the address of the cursor whose upgrade is running, which must outlive the
// repair. Repair progress is reported there as upgrade progress, not on the cursor passed in, and
// the answer is always true.
bool TDataCursor::RepairProgressBridge(std::uintptr_t userData, TDataCursor& /*cursor*/, std::string_view step,
                                       std::uint16_t percent) {
  reinterpret_cast<TDataCursor*>(userData)->DoUpgradeProgress(step, percent);
  return true;
}

bool TDataCursor::RepairLogBridge(std::uintptr_t userData, TDataCursor& /*cursor*/, std::string_view line) {
  reinterpret_cast<TDataCursor*>(userData)->DoUpgradeLog(line);
  return true;
}

// --- Memory image ---

void TDataCursor::BeginBufferLoad() {
  if (remote_) return remote_->BeginBufferLoad();
  // The image is the files' bytes: every key goes in first.
  BuildUnkeyedRecords();
  OpenTable().BeginBufferLoad();
}

// The names run opposite to the data: "Load" fills the caller's buffer from the table, while
// "Save" takes the caller's bytes into it. Either transfer belongs between its own Begin and End
// calls.
std::size_t TDataCursor::LoadFromBuffer(std::span<std::uint8_t> destination, std::size_t offset) const {
  return OpenTable().LoadFromBuffer(destination, offset);
}

void TDataCursor::EndBufferLoad() {
  if (remote_) return remote_->EndBufferLoad();
  OpenTable().EndBufferLoad();
}

// No keys are built first, as BeginBufferLoad does, because the incoming image brings its own
// index bytes.
void TDataCursor::BeginBufferSave() {
  if (remote_) return remote_->BeginBufferSave();
  OpenTable().BeginBufferSave();
}

std::size_t TDataCursor::SaveToBuffer(std::span<const std::uint8_t> source, std::size_t offset) {
  return OpenTable().SaveToBuffer(source, offset);
}

void TDataCursor::EndBufferSave() {
  if (remote_) {
    // The remote side finishes first and returns the index position to adopt. The table's fields
    // are taken before that position is applied, the same order as in the local path.
    const std::uint8_t position = remote_->EndBufferSave();
    TakeTableFields();
    TakeIndexPosition(position);
    return;
  }
  // This must come before the steps below, which all read from the table as the image left it.
  OpenTable().EndBufferSave();
  // The image may hold another structure: take the table's fields and the active index's description anew.
  TakeTableFields();
  RefreshAfterChange();
  // Setting the position it already has is deliberate: it makes the cursor load that index's
  // description again.
  InternalSetIndexPos(indexPos_);
  {
    // The range, the bitmaps and the record count are those of the records the image brought.
    TReadScope scope(*this);
    RefreshRangeAndFilters();
  }
  // Set last, overriding whatever the refreshes left: the cursor stands at its beginning and not
  // at its end, even if the image brought no records.
  bof_ = true;
  eof_ = false;
}

std::size_t TDataCursor::GetBufferSize() const { return OpenTable().GetBufferSize(); }

} // namespace novrix
