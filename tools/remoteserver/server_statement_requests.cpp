// The server's statement requests (docs/remote-protocol.md, "Statement requests"): each runs the local
// `TQueryStatement` call on the session's server-side directory. Statements are kept under the handles the server
// gives (`TServerSession::Statements`); a statement's result cursor is reachable by the cursor requests under one
// handle per statement that stays the same across executions (`TServerSession::Objects`, holding the statement).
//
// While a request runs, the statement's callbacks become callback replies: 11 for a table password (answered), 12
// for query progress when the client asked for it (answered with the abort flag), 13 after each later statement
// of a script is about to run (the first one when the execution starts), 14 for the progress of saving a result when the client asked for it.
//
// What this server does its own way: a SELECT prepared for a client of version 3.09 or later is described at once;
// when its result is not live the server runs it with a row limit of 0 to create the (empty) result table, which
// each execution then replaces under the same handle. A script whose first statement is such a SELECT, and a later
// SELECT of a script whose result is not live, cannot be described before they run: both are answered with 0x2C23.
// A result travels as a result set that is no source table, so that the client expects the table's static
// information with it (the two sides' use counts of a source table need not agree).
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_protocol.h"
#include "engine/errors/error_codes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/parameter_set.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/field_definition.h"
#include "platform/rtl/strings.h"
#include "tools/remoteserver/server_requests.h"

namespace novrix::testserver {

namespace {

constexpr std::int64_t kVersionSelectAllFlag = 30600;
constexpr std::int64_t kVersionComputedFields = 30800;
constexpr std::int64_t kVersionParametersInExecute = 30900;

struct TServerStatement {
  explicit TServerStatement(TDataDirectory& directory) : Statement(directory) {}
  TQueryStatement Statement;
  // Parameters of request 78, bound by the next execution.
  std::vector<TFieldImage> Definitions;
  Bytes Buffer;
  std::vector<Bytes> Blobs;
  std::uint32_t ResultHandle = 0;
  // The request being served, for the callbacks.
  TServerCall* Call = nullptr;
  // The prepared text, and whether it holds more than one statement; a script that has run is prepared again
  // before it runs again, so that each execution announces its first statement the same way.
  std::string Text;
  bool IsScript = false;
  bool Executed = false;
  bool Running = false;
};

std::int64_t ServerVersion(const TServerCall& call) {
  return call.Server.Options().Version.value_or(kDefaultServerVersion);
}

std::shared_ptr<TServerStatement> StatementOf(TServerCall& call) {
  TServerSession& session = call.NeedSession();
  const auto found = session.Statements.find(call.Items.Value<std::uint32_t>());
  if (found == session.Statements.end()) throw TServerError(NOVRIX_REMOTEINVREQUEST, "no such statement");
  return std::static_pointer_cast<TServerStatement>(found->second);
}

// The statement's callbacks reach the client of the request being served.
class TServing {
public:
  TServing(TServerStatement& statement, TServerCall& call) : statement_(statement) { statement_.Call = &call; }
  ~TServing() { statement_.Call = nullptr; }
  TServing(const TServing&) = delete;
  TServing& operator=(const TServing&) = delete;

private:
  TServerStatement& statement_;
};

TServerStatement& Of(std::uintptr_t userData) { return *reinterpret_cast<TServerStatement*>(userData); }

bool AnswerFlag(const std::optional<Bytes>& answer) {
  TItemReader items(answer.value());
  return items.Flag();
}

bool AskPassword(std::uintptr_t userData, TQueryStatement&) {
  TServerStatement& statement = Of(userData);
  if (statement.Call == nullptr) return false;
  return AnswerFlag(statement.Call->Callback(11, TItemWriter(), true));
}

bool ReportProgress(std::uintptr_t userData, TQueryStatement&, std::uint16_t percent, bool& abort) {
  TServerStatement& statement = Of(userData);
  if (statement.Call == nullptr) return true;
  TItemWriter items;
  items.Value<std::uint16_t>(percent).Flag(abort);
  abort = AnswerFlag(statement.Call->Callback(12, items, true));
  return !abort;
}

bool ReportSaveProgress(std::uintptr_t userData, TDataCursor&, std::uint16_t percent) {
  TServerStatement& statement = Of(userData);
  if (statement.Call == nullptr) return true;
  TItemWriter items;
  items.Value<std::uint16_t>(percent);
  statement.Call->Callback(14, items, false);
  return true;
}

// Temporary results lie in the session's private directory, which a statement on a database makes that database;
// a statement on "Memory" keeps the server's start-up folder, which has no database name.
void ResultPath(std::uintptr_t server, std::string_view name, String& path) {
  if (!name.empty()) ServedDatabasePath(server, name, path);
}

void PackFlags(TServerCall& call, const TQueryStatement& statement) {
  call.Reply.Value<std::uint8_t>(statement.StatementKind());
  call.Reply.Flag(statement.ResultIsLive());
  call.Reply.Flag(statement.ResultOnSource());
  if (ServerVersion(call) >= kVersionSelectAllFlag) call.Reply.Flag(statement.SelectAll());
}

// Gives the statement's current result cursor the statement's result handle.
TDataCursor& KeepResult(TServerCall& call, const std::shared_ptr<TServerStatement>& statement) {
  TDataCursor* cursor = statement->Statement.GetResultTable();
  if (cursor == nullptr) throw TServerError(NOVRIX_REMOTEINVREQUEST, "the statement has no result");
  TServerSession& session = call.NeedSession();
  if (statement->ResultHandle == 0) statement->ResultHandle = session.NextHandle++;
  session.Objects[statement->ResultHandle] = std::shared_ptr<TDataCursor>(statement, cursor);
  return *cursor;
}

void ForgetResult(TServerCall& call, const TServerStatement& statement) {
  if (statement.ResultHandle != 0) call.NeedSession().Objects.erase(statement.ResultHandle);
}

// The result as the client rebuilds it: the live result's database, the result-set information, what an open
// answers, and the field mapping of a live result that is not all of its table's fields.
void PackResult(TServerCall& call, const std::shared_ptr<TServerStatement>& statement) {
  TDataCursor& cursor = KeepResult(call, statement);
  const TQueryStatement& query = statement->Statement;
  const std::int64_t version = ServerVersion(call);
  const bool named = query.ResultIsLive() && version >= kVersionSelectAllFlag;
  if (named) call.Reply.Text(cursor.Directory().Name());
  call.Reply.Value<std::uint32_t>(statement->ResultHandle);
  call.Reply.Text(cursor.TableName());
  call.Reply.Flag(cursor.Exclusive());
  call.Reply.Flag(cursor.InMemory());
  call.Reply.Flag(cursor.IsTemporary());
  call.Reply.Flag(true);
  call.Reply.Flag(false);
  const bool staticInfo = version >= kVersionSelectAllFlag || version < kVersionStaticInfo ||
                          cursor.Table()->UseCount() == 1;
  if (staticInfo) PackResultStaticInfo(call, cursor);
  PackResultCursorInfo(call, cursor);
  call.Reply.Value<std::uint8_t>(cursor.IndexPos());
  if (!(named ? !query.SelectAll() : query.ResultIsLive())) return;
  call.Reply.Value<std::uint32_t>(cursor.FieldCount());
  TFieldImage image{};
  for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
    const TFieldDefinition& field = cursor.FieldDefinition(n);
    EncodeFieldDefinition(field, image);
    call.Reply.Add(image);
    // A live result maps plain columns; a computed one travels without an expression of its own.
    if (field.Computed && version >= kVersionComputedFields) call.Reply.Value<std::uint32_t>(0).Add({});
  }
}

// Callback 13: the kind and flags of the statement that runs next, with its result when a client of version 3.09
// or later must rebuild it.
void AnnounceStatement(TServerCall& call, const std::shared_ptr<TServerStatement>& statement) {
  const TQueryStatement& query = statement->Statement;
  // The callback's items are built where the reply's are, which are kept aside meanwhile.
  const TItemWriter saved = call.Reply;
  call.Reply.Clear();
  PackFlags(call, query);
  if (query.StatementKind() == kStatementSelect && ServerVersion(call) >= kVersionParametersInExecute) {
    if (!query.ResultIsLive()) throw TServerError(NOVRIX_REMOTEINVREQUEST, "a SELECT of a script needs a live result");
    PackResult(call, statement);
  }
  const TItemWriter items = call.Reply;
  call.Reply = saved;
  call.Callback(13, items, false);
}

bool StatementDone(std::uintptr_t userData, TQueryStatement& query, std::uint8_t, bool, bool, bool) {
  TServerStatement& statement = Of(userData);
  if (statement.Call == nullptr || !statement.Running || !query.InScript()) return true;
  TServerCall& call = *statement.Call;
  for (const auto& [handle, object] : call.NeedSession().Statements) {
    if (object.get() == &statement) AnnounceStatement(call, std::static_pointer_cast<TServerStatement>(object));
  }
  return true;
}

// Request 78's or 79's parameters: the count, the definitions, then each value (a BLOB's slot followed by its
// bytes), laid into a parameter buffer at each definition's offset.
void ReadParameters(TServerCall& call, TServerStatement& statement) {
  const auto count = call.Items.Value<std::uint16_t>();
  if (count > kMaxStatementParameters) throw TCodecError("too many parameters");
  statement.Definitions.assign(count, TFieldImage{});
  statement.Blobs.clear();
  statement.Buffer.clear();
  for (TFieldImage& image : statement.Definitions) {
    const auto item = call.Items.Next();
    if (item.size() != image.size()) throw TCodecError("definition of the wrong size");
    std::copy(item.begin(), item.end(), image.begin());
  }
  statement.Blobs.reserve(count);
  for (const TFieldImage& image : statement.Definitions) {
    const bool blob = image[84] == kFieldTypeBlob;
    const std::size_t offset = image[90] | (std::size_t{image[91]} << 8);
    const std::size_t size = 1 + (blob ? kBlobParameterSlotSize : image[88]);
    const auto value = call.Items.Next();
    if (value.size() != size) throw TCodecError("value of the wrong size");
    if (statement.Buffer.size() < offset + size) statement.Buffer.resize(offset + size);
    std::copy(value.begin(), value.end(), statement.Buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    if (!blob) continue;
    const auto bytes = call.Items.Next();
    std::uint32_t length = 0;
    std::memcpy(&length, value.data() + 1, 4);
    if (bytes.size() != length) throw TCodecError("BLOB of the wrong size");
    statement.Blobs.emplace_back(bytes.begin(), bytes.end());
    const auto reference = reinterpret_cast<std::uintptr_t>(statement.Blobs.back().data());
    std::memcpy(statement.Buffer.data() + offset + 5, &reference, sizeof reference);
  }
}

// --- Handlers ---

void CreateStatement(TServerCall& call) {
  TDataDirectory& directory = call.Directory(call.Items.Value<std::uint32_t>());
  TServerSession& session = call.NeedSession();
  session.Engine->SetGetPathCallback(reinterpret_cast<std::uintptr_t>(&call.Server), ResultPath);
  if (!qv::AnsiSameText(directory.Name(), "Memory")) session.Engine->SetPrivateDirectory(directory.Name());
  auto statement = std::make_shared<TServerStatement>(directory);
  const auto userData = reinterpret_cast<std::uintptr_t>(statement.get());
  statement->Statement.SetPasswordCallback(userData, AskPassword);
  statement->Statement.SetQueryStatementCallback(userData, StatementDone);
  const std::uint32_t handle = session.NextHandle++;
  session.Statements[handle] = statement;
  call.Reply.Value<std::uint32_t>(handle);
}

void PrepareStatement(TServerCall& call) {
  const auto statement = StatementOf(call);
  const auto length = call.Items.Value<std::uint32_t>();
  const auto text = call.Items.Next();
  if (text.size() != length) throw TCodecError("text of the wrong length");
  TQueryStatement& query = statement->Statement;
  query.RequestLive = call.Items.Flag();
  const auto rows = call.Items.Value<std::int32_t>();
  TServing serving(*statement, call);
  ForgetResult(call, *statement);
  query.SetMaxNumOfRows(rows);
  statement->Text.assign(text.begin(), text.end());
  statement->Executed = false;
  query.PrepareStatement(statement->Text);
  statement->IsScript = query.Parser().TokenKind() != 0;
  PackFlags(call, query);
  if (query.StatementKind() != kStatementSelect || ServerVersion(call) < kVersionParametersInExecute) return;
  if (!query.ResultIsLive()) {
    if (statement->IsScript) {
      throw TServerError(NOVRIX_REMOTEINVREQUEST, "a script that begins with a SELECT needs a live result");
    }
    TDataCursor* cursor = nullptr;
    query.SetMaxNumOfRows(0);
    query.ExecuteStatement(cursor, 0, {}, {}, false);
    query.SetMaxNumOfRows(rows);
  }
  PackResult(call, statement);
}

void SetParameters(TServerCall& call) {
  const auto statement = StatementOf(call);
  ReadParameters(call, *statement);
}

void ExecuteStatement(TServerCall& call) {
  const auto statement = StatementOf(call);
  const bool inExecute = ServerVersion(call) >= kVersionParametersInExecute;
  if (inExecute) ReadParameters(call, *statement);
  const bool progress = call.Items.Flag();
  TQueryStatement& query = statement->Statement;
  TServing serving(*statement, call);
  query.SetQueryProgressCallback(progress ? reinterpret_cast<std::uintptr_t>(statement.get()) : 0,
                                 progress ? ReportProgress : nullptr);
  std::vector<const TFieldImage*> definitions;
  for (const TFieldImage& image : statement->Definitions) definitions.push_back(&image);
  const Bytes buffer = std::move(statement->Buffer);
  const std::vector<Bytes> blobs = std::move(statement->Blobs);
  statement->Definitions.clear();
  statement->Buffer.clear();
  statement->Blobs.clear();
  ForgetResult(call, *statement);
  if (statement->IsScript) {
    if (statement->Executed) query.PrepareStatement(statement->Text);
    AnnounceStatement(call, statement);
  }
  TDataCursor* cursor = nullptr;
  statement->Running = true;
  statement->Executed = true;
  try {
    query.ExecuteStatement(cursor, static_cast<std::uint16_t>(definitions.size()), definitions, buffer, progress);
  } catch (...) {
    statement->Running = false;
    throw;
  }
  statement->Running = false;
  call.Reply.Value<double>(query.ExecutionTime());
  call.Reply.Value<std::uint32_t>(query.RowsAffected());
  if (query.StatementKind() != kStatementSelect) return;
  if (inExecute) {
    PackResultCursorInfo(call, KeepResult(call, statement));
  } else {
    PackResult(call, statement);
  }
}

void FreeStatement(TServerCall& call) {
  const auto statement = StatementOf(call);
  ForgetResult(call, *statement);
  TServerSession& session = call.NeedSession();
  for (auto it = session.Statements.begin(); it != session.Statements.end(); ++it) {
    if (it->second == statement) {
      session.Statements.erase(it);
      break;
    }
  }
}

void SaveResult(TServerCall& call) {
  const auto statement = StatementOf(call);
  const std::string table = call.Items.Text();
  const std::string database = call.Items.Text();
  const bool progress = call.Items.Flag();
  TQueryStatement& query = statement->Statement;
  TServing serving(*statement, call);
  TDataCursor* result = query.GetResultTable();
  if (result != nullptr && progress) {
    result->SetCopyProgressCallback(reinterpret_cast<std::uintptr_t>(statement.get()), ReportSaveProgress);
  }
  try {
    query.SaveResultToTable(database, table, progress);
  } catch (...) {
    if (result != nullptr) result->SetCopyProgressCallback(0, nullptr);
    throw;
  }
  if (result != nullptr) result->SetCopyProgressCallback(0, nullptr);
}

constexpr TRequestEntry kStatementRequests[] = {
    {REQUEST_CREATESTMT, CreateStatement},   {REQUEST_PREPARESTMT, PrepareStatement},
    {REQUEST_SETSTMTPARAMS, SetParameters},  {REQUEST_EXECUTESTMT, ExecuteStatement},
    {REQUEST_FREESTMT, FreeStatement},       {REQUEST_SAVERESULT, SaveResult},
};

} // namespace

std::span<const TRequestEntry> StatementRequests() { return kStatementRequests; }

} // namespace novrix::testserver
