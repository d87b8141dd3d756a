// Implements docs/remote-protocol.md, "Statement requests", for the client.
#include "engine/sql/remote_statement.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/remote_cursor.h"
#include "engine/errors/error_codes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/parameter_set.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/little_endian.h"

namespace novrix {

namespace {

// Server versions at which the statement requests change.
constexpr std::int64_t kVersionSelectAllFlag = 30600;     // select-all flag; a live result names its database
constexpr std::int64_t kVersionParametersInExecute = 30900; // parameters in 79; the result kept from the prepare

// Callback replies of a running statement.
constexpr std::uint16_t kCallbackPassword = 11;
constexpr std::uint16_t kCallbackQueryProgress = 12;
constexpr std::uint16_t kCallbackStatementDone = 13;
constexpr std::uint16_t kCallbackSaveProgress = 14;

// The directory a result that is not live lies in, as the client names it.
constexpr std::string_view kRemoteQueryDirectory = "Remote_Query";

void Answer(TRemoteClient& client, bool flag) {
  client.SetRequestCode(REQUEST_CALLBACKRESPONSE);
  client.BeginPack();
  client.PackFlag(flag);
  client.EndPack();
}

} // namespace

// --- The statement on the server ---

TRemoteStatement::TRemoteStatement(TQueryStatement& statement) : statement_(statement) {
  Begin(REQUEST_CREATESTMT, statement_.Directory().ServerHandle());
  handle_ = Client().Stamp(Run().UnpackValue<std::uint32_t>());
}

TRemoteClient& TRemoteStatement::Client() const { return statement_.GetDataSession().Client(); }

std::int64_t TRemoteStatement::ServerVersion() const { return Client().ServerEngineVersion(); }

TRemoteClient& TRemoteStatement::Begin(std::uint16_t code, const TServerHandle& handle) {
  TRemoteClient& client = Client();
  client.CheckCurrent(handle);
  client.CheckForConnection();
  client.SetRequestCode(code);
  client.BeginPack();
  client.PackValue<std::uint32_t>(handle.Value);
  return client;
}

TRemoteReply& TRemoteStatement::Run() {
  TRemoteClient& client = Client();
  client.EndPack();
  client.SendReceive(this);
  client.CheckForDataError();
  // Opening the result's directory sends a request of its own: the reply is read from a copy.
  reply_ = client.Reply();
  return reply_;
}

void TRemoteStatement::Prepare(std::string_view text) {
  TRemoteClient& client = Begin(REQUEST_PREPARESTMT, handle_);
  client.PackValue<std::uint32_t>(static_cast<std::uint32_t>(text.size()));
  client.Pack(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  client.PackFlag(statement_.RequestLive);
  client.PackValue<std::int32_t>(statement_.MaxNumOfRows());
  statement_.prepared_ = false;
  TRemoteReply& reply = Run();
  TakeStatementFlags(reply);
  if (statement_.statementKind_ == kStatementSelect && ServerVersion() >= kVersionParametersInExecute) {
    RebuildResult(reply, false);
  }
  statement_.prepared_ = true;
}

void TRemoteStatement::TakeStatementFlags(TRemoteReply& reply) {
  const auto kind = reply.UnpackValue<std::uint8_t>();
  const bool live = reply.UnpackFlag();
  const bool onSource = reply.UnpackFlag();
  const bool selectAll = ServerVersion() >= kVersionSelectAllFlag && reply.UnpackFlag();
  statement_.statementKind_ = kind;
  statement_.resultIsLive_ = live;
  statement_.resultOnSource_ = onSource;
  statement_.selectAll_ = selectAll;
}

// Definitions first, then the values: each the slot's flag and value, a BLOB's slot (length, no reference) followed
// by an item with the BLOB's bytes.
void TRemoteStatement::PackParameters(TRemoteClient& client, std::span<const TFieldImage* const> definitions,
                                      std::span<const std::uint8_t> buffer) {
  client.PackValue<std::uint16_t>(static_cast<std::uint16_t>(definitions.size()));
  for (const TFieldImage* definition : definitions) client.Pack(*definition);
  for (const TFieldImage* definition : definitions) {
    const TFieldImage& image = *definition;
    const std::size_t offset = GetLE<std::uint16_t>(std::span<const std::uint8_t>(image), 90);
    if (image[84] != kFieldTypeBlob) {
      client.Pack(buffer.subspan(offset, 1 + std::size_t{image[88]}));
      continue;
    }
    std::uint8_t slot[1 + kBlobParameterSlotSize] = {};
    slot[0] = buffer[offset];
    std::uint32_t length = 0;
    std::uintptr_t reference = 0;
    std::memcpy(&length, buffer.data() + offset + 1, 4);
    std::memcpy(&reference, buffer.data() + offset + 5, sizeof reference);
    if (slot[0] == 0) length = 0;
    std::memcpy(slot + 1, &length, 4);
    client.Pack(slot);
    client.Pack(std::span(reinterpret_cast<const std::uint8_t*>(reference), length));
  }
}

void TRemoteStatement::Execute(TDataCursor*& cursor, std::span<const TFieldImage* const> definitions,
                               std::span<const std::uint8_t> buffer, bool reportProgress) {
  cursor = nullptr;
  const bool inExecute = ServerVersion() >= kVersionParametersInExecute;
  if (!inExecute && !definitions.empty()) {
    TRemoteClient& client = Begin(REQUEST_SETSTMTPARAMS, handle_);
    PackParameters(client, definitions, buffer);
    Run();
  }
  TRemoteClient& client = Begin(REQUEST_EXECUTESTMT, handle_);
  if (inExecute) PackParameters(client, definitions, buffer);
  client.PackFlag(reportProgress);
  TRemoteReply& reply = Run();
  const auto time = reply.UnpackValue<double>();
  const auto rows = reply.UnpackValue<std::uint32_t>();
  if (statement_.statementKind_ == kStatementSelect) {
    if (inExecute) {
      if (!result_) RaiseBadItem();
      TRemoteCursor& remote = *result_->Remote();
      // The whole reply becomes the cursor's, so that no earlier read-ahead answers its next read.
      remote.Saved() = reply;
      remote.UnpackCursorInfo(remote.Saved());
    } else {
      RebuildResult(reply, false);
    }
    cursor = result_.get();
  }
  statement_.executionTime_ = time;
  statement_.rowsAffected_ = rows;
  MirrorTransaction();
}

void TRemoteStatement::SaveResultToTable(std::string_view database, std::string_view tableName,
                                         bool reportProgress) {
  TRemoteClient& client = Begin(REQUEST_SAVERESULT, handle_);
  client.PackText(tableName);
  client.PackText(database);
  client.PackFlag(reportProgress);
  Run();
}

void TRemoteStatement::Free() noexcept {
  try {
    Begin(REQUEST_FREESTMT, handle_);
    Run();
  } catch (...) {
    // The server frees what its session held when the session ends.
  }
  FreeResult(false);
}

void TRemoteStatement::DropResult() noexcept {
  try {
    result_.reset();
  } catch (...) {
    // The cursor goes all the same.
  }
  resultDirectory_ = nullptr;
}

void TRemoteStatement::FreeResult(bool noRequest) noexcept {
  try {
    if (result_) result_->CloseCursor(false);
  } catch (...) {
    // The cursor goes all the same.
  }
  result_.reset();
  TDataDirectory* directory = std::exchange(resultDirectory_, nullptr);
  if (directory == nullptr) return;
  try {
    statement_.GetDataSession().CloseDataDirectory(directory, noRequest || resultDirectoryLocal_);
  } catch (...) {
    // The server lets go of the directory with the session.
  }
}

// The result's directory (the live result's database, else "Remote_Query"), the result-set information, what an
// open of the cursor reads, and the field mapping of a live result that is not all of its table's fields.
void TRemoteStatement::RebuildResult(TRemoteReply& reply, bool inCallback) {
  const bool live = statement_.resultIsLive_;
  const bool named = live && ServerVersion() >= kVersionSelectAllFlag;
  const String name = named ? reply.UnpackText() : String(kRemoteQueryDirectory);
  // The new directory opens before the old result lets go of its own: the same directory stays open and is not
  // asked for again.
  TDataDirectory& directory = statement_.GetDataSession().OpenDataDirectory(name, "", inCallback);
  FreeResult(inCallback);
  resultDirectory_ = &directory;
  resultDirectoryLocal_ = inCallback;
  try {
    result_ = std::make_unique<TDataCursor>(directory, true);
    TDataCursor& cursor = *result_;
    TRemoteCursor& remote = *cursor.Remote();
    remote.UnpackResultSetInfo(reply);
    remote.Saved() = reply;
    cursor.OpenCursor(true);
    const bool mapped = named ? !statement_.selectAll_ : live;
    if (mapped) remote.UnpackResultSetFields(remote.Saved());
  } catch (...) {
    // A result that cannot be read is no result; the server's cursor goes with the statement.
    FreeResult(inCallback);
    throw;
  }
}

void TRemoteStatement::MirrorTransaction() {
  TDataDirectory& directory = statement_.Directory();
  switch (statement_.statementKind_) {
  case kStatementStartTransaction:
    if (!directory.InTransaction()) directory.StartTransaction(true);
    break;
  case kStatementRollback:
    if (directory.InTransaction()) directory.RollbackTransaction(true);
    break;
  case kStatementCommit:
    if (directory.InTransaction()) directory.CommitTransaction(true, false, true);
    break;
  default:
    break;
  }
}

bool TRemoteStatement::ServeCallback(std::uint16_t type, TRemoteClient& client) {
  TRemoteReply& reply = client.Reply();
  switch (type) {
  case kCallbackPassword:
    Answer(client, statement_.AskForPassword());
    return true;
  case kCallbackQueryProgress: {
    const auto percent = reply.UnpackValue<std::uint16_t>();
    bool abort = reply.UnpackFlag();
    statement_.DoQueryProgress(percent, abort);
    Answer(client, abort);
    return true;
  }
  case kCallbackStatementDone: {
    TRemoteReply copy = reply;
    TakeStatementFlags(copy);
    if (statement_.statementKind_ == kStatementSelect && ServerVersion() >= kVersionParametersInExecute) {
      RebuildResult(copy, true);
    }
    MirrorTransaction();
    return false;
  }
  case kCallbackSaveProgress:
    statement_.DoSaveProgress(reply.UnpackValue<std::uint16_t>());
    return false;
  default:
    return false;
  }
}

} // namespace novrix
