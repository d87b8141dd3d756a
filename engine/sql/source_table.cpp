// The source table: the written name taken apart, the cursor opened on it, and its record buffer.
#include "engine/sql/source_table.h"

#include "engine/core/data_session.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/path_utilities.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

constexpr std::string_view kMemoryDirectory = "Memory";

bool IsMemoryDirectory(const TDataDirectory& directory) {
  return qv::AnsiSameText(qv::Trim(directory.Name()), kMemoryDirectory);
}

} // namespace

TSourceTable::TSourceTable(TDataQuery& query) : query_(query) {}

TSourceTable::~TSourceTable() {
  if (cursor_ != nullptr) {
    try {
      cursor_->CloseCursor(false);
    } catch (...) {
      // A cursor that cannot close cleanly still lets go of its table in its destructor.
    }
    cursor_.reset();
  }
  if (directory_ != nullptr) query_.Statement().GetDataSession().CloseDataDirectory(directory_, false);
}

void TSourceTable::SetInMemory(bool value) {
  if (cursor_ == nullptr || !cursor_->Opened()) InMemory = value;
}

void TSourceTable::SetTableName(std::string_view name) {
  if (cursor_ != nullptr && cursor_->Opened()) return;
  // Written names may use "\" or "/"; the OS layer reads "/".
  String path = qv::Trim(name);
  ConvertSlashes(path);
  const String table = StripFilePathAndExtension(path, ".DAT");
  TDataDirectory& statementDirectory = query_.Statement().Directory();
  if (!InMemory && IsMemoryDirectory(statementDirectory) && !ContainsDirectory(path)) InMemory = true;
  TableName = table;
  if (InMemory) {
    DirectoryName = kMemoryDirectory;
  } else if (path.find('/') == String::npos) {
    const bool serverSide = statementDirectory.Session().ServerSide();
    DirectoryName = serverSide ? statementDirectory.Name() : statementDirectory.GetDirectoryPath();
  } else {
    const String folder = RemoveLastDir(path);
    const bool serverSide = statementDirectory.Session().ServerSide();
    DirectoryName = serverSide ? RemoveAllBS(folder) : RemoveAllTrailingBS(folder);
  }
  if (CorrelationName.empty()) CorrelationName = TableName;
}

void TSourceTable::SetAliasName(std::string_view name) {
  if (cursor_ != nullptr && cursor_->Opened()) return;
  CorrelationName = name;
}

void TSourceTable::Open(std::uintptr_t userData, TPasswordCallback password, bool writable) {
  TDataSession& session = query_.Statement().GetDataSession();
  if (directory_ == nullptr) {
    if (InMemory) {
      String processID;
      session.DoGetProcessID(processID);
      directory_ = &session.OpenDataDirectory(kMemoryDirectory, processID, false);
    } else if (session.ServerSide()) {
      String path;
      session.DoGetPath(DirectoryName.str(), path);
      directory_ = &session.OpenDataDirectory(DirectoryName.str(), path, false);
    } else {
      directory_ = &session.OpenDataDirectory("", DirectoryName.str(), false);
    }
  }
  cursor_ = std::make_unique<TDataCursor>(*directory_, false);
  cursor_->SetTableName(TableName.str());
  cursor_->SetReadOnly(!writable);
  cursor_->SetExclusive(false);
  cursor_->SetInMemory(InMemory);
  cursor_->SetIsSourceTable(true);
  cursor_->SetPasswordCallback(userData, password);
  try {
    cursor_->OpenCursor(false);
  } catch (...) {
    cursor_->SetPasswordCallback(0, nullptr);
    throw;
  }
  cursor_->SetPasswordCallback(0, nullptr);
  record_.clear();
}

void TSourceTable::InitializeRecordBuffer() {
  record_.assign(cursor_ != nullptr ? cursor_->RecordSize() : 0, 0);
}

std::uint16_t TSourceTable::FindField(std::string_view name) const {
  if (cursor_ == nullptr || !cursor_->Opened()) return 0;
  const std::uint16_t count = cursor_->GetPhysicalFieldCount();
  for (std::uint16_t number = 1; number <= count; ++number)
    if (qv::AnsiSameText(cursor_->GetPhysicalFieldDefinition(number).FieldName, name)) return number;
  return 0;
}

// The word searches run by the table's cursor, with its text-index parameters and locale.
bool TSourceTable::TextSearch(std::uint16_t fieldNumber, std::string_view words, std::string_view text) {
  return OpenCursor().TextSearch(fieldNumber, words, text);
}

std::int32_t TSourceTable::TextOccurs(std::uint16_t fieldNumber, std::string_view words, std::string_view text) {
  return OpenCursor().TextOccurs(fieldNumber, words, text);
}

TDataCursor& TSourceTable::OpenCursor() const {
  if (cursor_ == nullptr || !cursor_->Opened()) {
    RaiseError(NOVRIX_NOCURRREC, "", "", "", TableName.str(), "", "", "");
  }
  return *cursor_;
}

std::int32_t TSourceTable::GetLastRecordID() {
  if (cursor_ == nullptr) return 0;
  return static_cast<std::int32_t>(cursor_->GetLastRecordID());
}

} // namespace novrix
