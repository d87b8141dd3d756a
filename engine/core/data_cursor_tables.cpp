// The cursor's table-level operations: creating a table's files, deleting, renaming and backing them up, emptying
// the table or its index (a temporary table with its cursor set back as opened), and the index backup used by
// verification and restructuring.
#include <algorithm>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_cursor.h"
#include "engine/errors/error_codes.h"
#include "engine/support/path_utilities.h"

namespace novrix {

namespace {

constexpr std::string_view kDataExtension = ".DAT";

bool HasNoKeyFields(const TIndexDefinition& definition) {
  return std::all_of(definition.KeyFields.begin(), definition.KeyFields.end(),
                     [](std::uint16_t field) { return field == 0; });
}

} // namespace

void TDataCursor::CreateTable(TTableStructure& structure, const TTextIndexParams* params, bool overwrite) {
  CheckExclusive();
  CheckNotReadOnly();
  if (HasNoKeyFields(structure.Layout.Primary)) structure.NoPrimaryIndex = true;
  VerifyStructureInformation(structure, 0, false);
  if (structure.NoPrimaryIndex) {
    structure.Layout.Primary.KeyFields.fill(0);
    structure.Layout.Primary.KeyFieldCount = 0;
  }
  if (!overwrite && Directory().DataTableExists(tableName_, inMemory_)) Raise(NOVRIX_TABLEEXISTS);
  if (remote_) return remote_->CreateTable(structure, params, overwrite);
  TDataTable* table = nullptr;
  const int status = Directory().CreateDataTable(tableName_, structure.Layout, inMemory_, temporary_, table);
  if (status < 0) Raise(static_cast<std::uint16_t>(-status));
  table_ = table;
  opened_ = true;
  try {
    languageID_ = table->DataFile().GetLanguageID();
    sortID_ = table->DataFile().GetSortID();
    std::vector<String> words;
    TCharSet spaceChars;
    TCharSet includeChars;
    GetDefaultTextIndexParams(words, spaceChars, includeChars);
    if (params != nullptr) {
      if (params->StopWords) words = *params->StopWords;
      if (params->SpaceChars.any()) spaceChars = params->SpaceChars;
      if (params->IncludeChars.any()) includeChars = params->IncludeChars;
    }
    SetTextIndexParams(&words, spaceChars, includeChars);
  } catch (...) {
    try {
      CloseCursor(false);
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  CloseCursor(false);
}

void TDataCursor::DeleteTable() {
  CheckNotOpen();
  if (remote_) return remote_->DeleteTable();
  TDataHeader header;
  GetDataHeader(header);
  const int status = Directory().DeleteDataTable(tableName_, inMemory_, temporary_);
  if (status < 0) Raise(static_cast<std::uint16_t>(-status));
}

void TDataCursor::RenameTable(std::string_view newName) {
  CheckNotOpen();
  if (remote_) {
    remote_->RenameTable(newName);
  } else {
    TDataHeader header;
    GetDataHeader(header);
    const int status = Directory().RenameDataTable(tableName_, newName, false, inMemory_);
    if (status < 0) Raise(static_cast<std::uint16_t>(-status));
  }
  tableName_ = StripFilePathAndExtension(newName, kDataExtension);
}

void TDataCursor::InternalBackupTable() {
  CheckNotOpen();
  // No request backs a table up on a server, and the files of that name here are not the table's.
  if (remote_) Raise(NOVRIX_REMOTEINVREQUEST);
  const int status = Directory().RenameDataTable(tableName_, tableName_, true, inMemory_);
  if (status < 0) Raise(static_cast<std::uint16_t>(-status));
}

void TDataCursor::EmptyTable() {
  CheckExclusive();
  CheckNotReadOnly();
  if (remote_) return remote_->EmptyTable();
  // The parameters live in the index file that is emptied: they are read first and written back at close.
  GetTextIndexParams();
  OpenTable().EmptyTable();
  textParamsChanged_ = true;
  RefreshAfterChange();
  RefreshRangeAndFilters();
  SetToBegin();
}

bool TDataCursor::EmptyAsReopened() {
  if (!opened_ || remote_ || !temporary_ || !exclusive_ || readOnly_ || table_ == nullptr || table_->UseCount() != 1)
    return false;
  // What a close drops: position, filters, range, BLOB values, fields and callbacks; the parameters of the text
  // index are read anew, and emptying the index file leaves the defaults. The headers emptying wrote need no check
  // against the files.
  ClosePosition();
  textParamsChanged_ = false;
  textParamsLoaded_ = false;
  ClearFields();
  SetUpOrClose(
      [this] {
        table_->EmptyTable();
        OpenLocal(false);
      },
      false);
  return true;
}

void TDataCursor::EmptyIndex() { OpenTable().EmptyIndex(); }

void TDataCursor::InternalBackupIndex() {
  CheckExclusive();
  CheckNotReadOnly();
  BuildUnkeyedRecords();
  OpenTable().InternalBackupIndex();
}

void TDataCursor::InternalRestoreIndex(bool keepCurrent, bool deleteBackup) {
  CheckExclusive();
  OpenTable().InternalRestoreIndex(keepCurrent, deleteBackup);
}

} // namespace novrix
