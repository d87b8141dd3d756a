#include "app/records/qv_directory.h"

#include <array>
#include <vector>

#include "engine/errors/error_codes.h"

namespace qv {

using novrix::TFieldCharCase;
using novrix::TIndexCompression;
using novrix::TNOVRIXQuery;
using novrix::TNOVRIXTable;

namespace {

const TIndexOptions kPrimaryUnique{TIndexOption::ixPrimary, TIndexOption::ixUnique};
const TIndexOptions kUniqueNoCase{TIndexOption::ixUnique, TIndexOption::ixCaseInsensitive};
const char* const kDatabaseName = "QVDirectoryDB";

std::unique_ptr<TNOVRIXTable> MakeTable(const String& name) {
  auto table = std::make_unique<TNOVRIXTable>(nullptr);
  table->SetDatabaseName(kDatabaseName);
  table->SetTableName(name);
  return table;
}

std::unique_ptr<TNOVRIXQuery> MakeQuery(std::initializer_list<const char*> lines) {
  auto query = std::make_unique<TNOVRIXQuery>(nullptr);
  query->SetDatabaseName(kDatabaseName);
  query->SQL().Clear();
  for (const char* line : lines) query->SQL().Add(line);
  return query;
}

// Closes the query however the block ends.
class QueryCloser {
public:
  explicit QueryCloser(TNOVRIXQuery& query) : query_(query) {}
  ~QueryCloser() { query_.Close(); }
  QueryCloser(const QueryCloser&) = delete;
  QueryCloser& operator=(const QueryCloser&) = delete;

private:
  TNOVRIXQuery& query_;
};

// Exclusive on for the block; off again however it ends (the table is closed).
class ExclusiveScope {
public:
  explicit ExclusiveScope(TNOVRIXTable& table) : table_(table) { table_.SetExclusive(true); }
  ~ExclusiveScope() { table_.SetExclusive(false); }
  ExclusiveScope(const ExclusiveScope&) = delete;
  ExclusiveScope& operator=(const ExclusiveScope&) = delete;

private:
  TNOVRIXTable& table_;
};

} // namespace

TQVDirectory::TQVDirectory(const String& folder, const formatOptionsStruct& formatting, TQVDatabaseGroup& group,
                           TRecordsUI& ui)
    : TQVDatabase(kDatabaseName, "phone book", folder, group, ui),
      formatting_(formatting),
      namesTable_(MakeTable("qvnames")),
      numbersTable_(MakeTable("qvnumbers")),
      namesDS_(std::make_unique<TDataSource>(nullptr)),
      deleteNumberQuery_(MakeQuery({"DELETE FROM QVNumbers", "WHERE PHONE_NUM=:PhoneNumber"})),
      deleteRecNumbersQuery_(MakeQuery({"DELETE FROM QVNumbers WHERE RECORD_NUM=:RecordNumber;"})),
      getNameQuery_(MakeQuery({"SELECT Name, Location FROM QVNumbers NUM, QVNames NAM",
                               "WHERE NUM.PHONE_NUM=:PhoneNumber", "AND NUM.RECORD_NUM = NAM.RECORD_NUM"})),
      getRecordQuery_(MakeQuery({"SELECT * FROM QVNumbers NUM, QVNames NAM", "WHERE NUM.PHONE_NUM=:PhoneNumber",
                                 "AND NUM.RECORD_NUM = NAM.RECORD_NUM"})),
      updateNumberQuery_(
          MakeQuery({"UPDATE QVNumbers", "SET LOCATION =:Location", "WHERE PHONE_NUM =:PhoneNumber"})) {
  namesTable_->SetIndexFieldNames("RECORD_NUM");
  namesTable_->BeforeDelete = [this](TDataSet& names) {
    DeleteRecordNumbers(names.FieldByName("RECORD_NUM").AsInteger());
  };
  namesDS_->SetDataSet(namesTable_.get());
  namesDS_->SetAutoEdit(false);
  numbersTable_->SetIndexName("IDX_RECORDNUM");
  numbersTable_->SetMasterSource(namesDS_.get());
  numbersTable_->SetMasterFields("RECORD_NUM");
}

TQVDirectory::~TQVDirectory() {
  Release();
  numbersTable_->SetMasterSource(nullptr);
}

void TQVDirectory::Open() {
  const int fatalBefore = Group().FatalCount();
  OpenNamesTable();
  // A names table the policy could not open has ended the program, and one another process holds is waited for:
  // the numbers table would only say so again.
  const bool namesHeld = WaitingForTables() && !namesTable_->Active();
  if (Group().FatalCount() == fatalBefore && !namesHeld) OpenNumbersTable();
  // A table the policy could not open has ended the program; its statements would only raise the same error.
  if (!namesTable_->Active() || !numbersTable_->Active()) return;
  NoteOpened();
  try {
    TryAgainAfterFailedIO([this] {
      DropOrphanNumbers();
      for (TNOVRIXQuery* query : {deleteNumberQuery_.get(), updateNumberQuery_.get(), deleteRecNumbersQuery_.get(),
                                  getNameQuery_.get(), getRecordQuery_.get()}) {
        if (!query->Prepared()) query->Prepare();
      }
    });
  } catch (const novrix::ENOVRIXEngineError& error) {
    // A repair reopens the module itself; a statement a failed read left unprepared is prepared at its first use.
    HandleEngineError(error);
  }
}

void TQVDirectory::Close() {
  // The numbers first: closing their master while they are open resets their range, which reads the table.
  CloseNumbersTable();
  CloseNamesTable();
}

void TQVDirectory::Release() {
  for (TNOVRIXQuery* query : {deleteNumberQuery_.get(), updateNumberQuery_.get(), deleteRecNumbersQuery_.get(),
                              getNameQuery_.get(), getRecordQuery_.get()}) {
    query->Close();
    query->UnPrepare();
  }
  CloseNumbersTable();
  CloseNamesTable();
}

bool TQVDirectory::IsOpen() const { return namesTable_->Active(); }

void TQVDirectory::RepairTables() {
  for (const TBookTable& book : BookTables()) {
    ExclusiveScope exclusive(*book.Table);
    RepairOrSetAside(*book.Table, [this, &book] { RestoreIndexes(book); });
  }
  if (namesTable_->Exists() && numbersTable_->Exists()) DropOrphanNumbers();
}

namespace {

// The rows of `table` whose key (the active index's one integer field) lies in [low, high].
std::int64_t RowsBetween(TNOVRIXTable& table, std::int64_t low, std::int64_t high) {
  table.SetRange({Variant(static_cast<std::int32_t>(low))}, {Variant(static_cast<std::int32_t>(high))});
  return table.RecordCount();
}

// An interval holding at most this many numbers has each of its numbers' entries sought instead of being split.
constexpr std::int64_t kNumbersSought = 8;

// Finds the record numbers in [low, high] that `numbers` holds and `names` lacks, by counting the keys of both
// indexes in the interval, which reads no rows: none to look at when no number lies there, or when the entries fill
// every record number of it (they are unique); all of the numbers' record numbers when no entry lies there; else
// each half in turn, down to a few numbers, whose entries are sought one by one. So a book without gaps where
// numbers stand costs a few counts, and one with many such gaps at most a seek per number besides the counts.
void FindOrphans(TNOVRIXTable& numbers, TNOVRIXTable& names, std::int64_t low, std::int64_t high,
                 std::vector<std::int32_t>& orphans) {
  const std::int64_t numbered = RowsBetween(numbers, low, high);
  if (numbered == 0) return;
  const std::int64_t entries = RowsBetween(names, low, high);
  if (entries == high - low + 1) return;
  if (entries == 0 || numbered <= kNumbersSought) {
    TField& record = numbers.FieldByName("RECORD_NUM");
    for (numbers.First(); !numbers.Eof(); numbers.Next()) {
      const std::int32_t value = record.AsInteger();
      if (!orphans.empty() && orphans.back() == value) continue;
      if (entries == 0 || !names.FindKey({Variant(value)})) orphans.push_back(value);
    }
    return;
  }
  const std::int64_t middle = low + (high - low) / 2;
  FindOrphans(numbers, names, low, middle, orphans);
  FindOrphans(numbers, names, middle + 1, high, orphans);
}

} // namespace

// The orphans are found by comparing both tables' RECORD_NUM indexes (qvnumbers' IDX_RECORDNUM, qvnames' primary
// index) on cursors of their own, so the tables the program shows keep their place; they are deleted by record
// number. There are hardly ever any.
void TQVDirectory::DropOrphanNumbers() {
  const std::unique_ptr<TNOVRIXTable> numbers = MakeTable("qvnumbers");
  numbers->SetIndexName("IDX_RECORDNUM");
  numbers->SetReadOnly(true);
  const std::unique_ptr<TNOVRIXTable> names = MakeTable("qvnames");
  names->SetIndexFieldNames("RECORD_NUM");
  names->SetReadOnly(true);
  numbers->Open();
  names->Open();
  std::vector<std::int32_t> orphans;
  if (!(numbers->Bof() && numbers->Eof())) {
    TField& record = numbers->FieldByName("RECORD_NUM");
    numbers->First();
    const std::int64_t low = record.AsInteger();
    numbers->Last();
    FindOrphans(*numbers, *names, low, record.AsInteger(), orphans);
  }
  names->Close();
  numbers->Close();
  if (orphans.empty()) return;
  const std::unique_ptr<TNOVRIXQuery> drop = MakeQuery({"DELETE FROM QVNumbers WHERE RECORD_NUM = :RecordNumber"});
  for (const std::int32_t record : orphans) {
    drop->ParamByName("RecordNumber").SetAsInteger(record);
    drop->ExecSQL();
  }
}

void TQVDirectory::OptimizeTables() {
  for (TNOVRIXTable* table : {namesTable_.get(), numbersTable_.get()}) {
    if (!table->Exists()) continue;
    ExclusiveScope exclusive(*table);
    table->OptimizeTable("", true);
  }
}

void TQVDirectory::Flush() {
  namesTable_->FlushBuffers();
  numbersTable_->FlushBuffers();
}

String TQVDirectory::LookupNumber(const String& number) const {
  if (formatting_.StripOne && !number.empty() && number.front() == '1') return number.substr(1);
  return number;
}

bool TQVDirectory::Find(TNOVRIXQuery& query, const String& number) {
  for (const String& form : PhoneNumberForms(number, CountryCode())) {
    const String lookup = LookupNumber(form);
    if (lookup.empty()) continue;
    query.Close();
    query.ParamByName("PhoneNumber").SetAsString(lookup);
    query.Open();
    if (!(query.Bof() && query.Eof())) return true;
  }
  return false;
}

String TQVDirectory::DisplayName(TNOVRIXQuery& query) {
  String name = query.FieldByName("NAME").AsString();
  const String location = query.FieldByName("LOCATION").AsString();
  if (!location.empty()) name += " - " + location;
  return name;
}

String TQVDirectory::GetName(const String& number) {
  if (number.empty() || WaitingForTables()) return String();
  String name;
  LookUp([&] {
    QueryCloser closer(*getNameQuery_);
    if (Find(*getNameQuery_, number)) name = DisplayName(*getNameQuery_);
  });
  return name;
}

TPhoneBookRecord TQVDirectory::GetRecord(const String& number) {
  TPhoneBookRecord record;
  if (number.empty() || WaitingForTables()) return record;
  LookUp([&] {
    QueryCloser closer(*getRecordQuery_);
    if (!Find(*getRecordQuery_, number)) return;
    record.Name = DisplayName(*getRecordQuery_);
    record.Priority = getRecordQuery_->FieldByName("PRIORITY").AsString();
    record.SoundFile = getRecordQuery_->FieldByName("SOUND_FILE").AsString();
    record.LaunchFile = getRecordQuery_->FieldByName("LAUNCH_FILE").AsString();
  });
  return record;
}

void TQVDirectory::LookUp(const std::function<void()>& find) {
  try {
    find();
  } catch (const novrix::ENOVRIXEngineError& error) {
    if (!IsIOFailure(error)) {
      // Damage is repaired (the look-up answers nothing this time); anything else goes to the policy's rules.
      HandleEngineError(error);
      return;
    }
    ShowFault(DescribeFailure(error) +
              "\n\nCalls are shown and logged without their phone-book names, and without what their entries ask "
              "for, until the phone book can be read again.");
  }
}

bool TQVDirectory::AddNumber(std::int32_t recordNum, const String& number, const String& location) {
  try {
    numbersTable_->Append();
    numbersTable_->FieldByName("RECORD_NUM").SetAsInteger(recordNum);
    numbersTable_->FieldByName("PHONE_NUM").SetAsString(number);
    numbersTable_->FieldByName("LOCATION").SetAsString(location);
    numbersTable_->Post();
  } catch (const novrix::ENOVRIXEngineError& error) {
    numbersTable_->Cancel();
    if (error.ErrorCode() == novrix::NOVRIX_KEYVIOL) return false;
    if (HandleEngineError(error) == TEngineErrorOutcome::InTransaction) throw;
  } catch (const EDatabaseError& error) {
    numbersTable_->Cancel();
    UI().ShowError(error.Message());
  }
  return true;
}

void TQVDirectory::UpdateNumberLocation(const String& number, const String& location) {
  updateNumberQuery_->ParamByName("Location").SetAsString(location);
  updateNumberQuery_->ParamByName("PhoneNumber").SetAsString(number);
  updateNumberQuery_->ExecSQL();
}

void TQVDirectory::DeleteNumber(const String& number) {
  deleteNumberQuery_->ParamByName("PhoneNumber").SetAsString(number);
  deleteNumberQuery_->ExecSQL();
}

void TQVDirectory::DeleteRecordNumbers(std::int32_t recordNum) {
  deleteRecNumbersQuery_->ParamByName("RecordNumber").SetAsInteger(recordNum);
  deleteRecNumbersQuery_->ExecSQL();
}

std::array<TQVDirectory::TBookTable, 2> TQVDirectory::BookTables() {
  return {TBookTable{namesTable_.get(), &TQVDirectory::CreateNamesTable, &TQVDirectory::RestructureNamesTable,
                     {"", "IDX_NAME"}},
          TBookTable{numbersTable_.get(), &TQVDirectory::CreateNumbersTable, &TQVDirectory::RestructureNumbersTable,
                     {"", "IDX_RECORDNUM"}}};
}

void TQVDirectory::RestoreIndexes(const TBookTable& book) {
  if (IndexesLost(*book.Table, {book.Indexes[0], book.Indexes[1]})) (this->*book.Restructure)();
}

void TQVDirectory::OpenTable(const TBookTable& book) {
  TNOVRIXTable& table = *book.Table;
  try {
    TryAgainAfterFailedIO([&] {
      RetryWhileHeld([&] {
        const bool whole = CreateOrRestore(table, [this, &book] { (this->*book.Create)(); },
                                           [this, &book] { (this->*book.Restructure)(); });
        if (whole) RestoreIndexes(book);
        table.Open();
      });
    });
  } catch (const novrix::ENOVRIXEngineError& error) {
    if (!WaitForTables(error)) HandleEngineError(error);
  }
}

void TQVDirectory::OpenNamesTable() { OpenTable(BookTables()[0]); }

void TQVDirectory::OpenNumbersTable() { OpenTable(BookTables()[1]); }

void TQVDirectory::CloseNamesTable() { CloseReporting(*namesTable_); }

void TQVDirectory::CloseNumbersTable() { CloseReporting(*numbersTable_); }

void TQVDirectory::CreateNamesTable() {
  ForceDirectory();
  TNOVRIXTable& table = *namesTable_;
  ExclusiveScope exclusive(table);
  table.FieldDefs().Clear();
  table.FieldDefs().Add("RECORD_NUM", TFieldType::ftAutoInc, 0, true);
  table.FieldDefs().Add("NAME", TFieldType::ftString, 20, true);
  table.FieldDefs().Add("PRIORITY", TFieldType::ftString, 1, true);
  for (const char* name : {"SOUND_FILE", "LAUNCH_FILE", "PICTURE_FILE", "PLAYBACK_FILE"}) {
    table.FieldDefs().Add(name, TFieldType::ftString, 250, false);
  }
  table.IndexDefs().Clear();
  table.IndexDefs().Add("", "RECORD_NUM", kPrimaryUnique);
  table.IndexDefs().Add("IDX_NAME", "NAME", kUniqueNoCase);
  table.CreateTable();
  RestructureNamesTable();
}

void TQVDirectory::RestructureNamesTable() {
  TNOVRIXTable& table = *namesTable_;
  ExclusiveScope exclusive(table);
  novrix::TRestructureFieldDefs& fields = table.RestructureFieldDefs();
  fields.Clear();
  fields.Add(1, "RECORD_NUM", TFieldType::ftAutoInc, 0, true);
  fields.Add(2, "NAME", TFieldType::ftString, 20, true);
  fields.Add(3, "PRIORITY", TFieldType::ftString, 1, true, "N", "", "", "", TFieldCharCase::fcUpperCase);
  std::int32_t fieldNo = 4;
  for (const char* name : {"SOUND_FILE", "LAUNCH_FILE", "PICTURE_FILE", "PLAYBACK_FILE"}) {
    fields.Add(fieldNo++, name, TFieldType::ftString, 250, false);
  }
  novrix::TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
  indexes.Clear();
  indexes.Add("", "RECORD_NUM", kPrimaryUnique, TIndexCompression::icDuplicateByte);
  indexes.Add("IDX_NAME", "NAME", kUniqueNoCase, TIndexCompression::icTrailingByte);
  table.RestructureTable(0, 0, 1, 0, false, "", "QVNames", 512, -1, "", nullptr, "", "", true);
}

void TQVDirectory::CreateNumbersTable() {
  ForceDirectory();
  TNOVRIXTable& table = *numbersTable_;
  ExclusiveScope exclusive(table);
  table.FieldDefs().Clear();
  table.FieldDefs().Add("RECORD_NUM", TFieldType::ftInteger, 0, true);
  table.FieldDefs().Add("PHONE_NUM", TFieldType::ftString, 15, true);
  table.FieldDefs().Add("LOCATION", TFieldType::ftString, 10, false);
  table.IndexDefs().Clear();
  table.IndexDefs().Add("IDX_RECORDNUM", "RECORD_NUM", {});
  table.IndexDefs().Add("", "PHONE_NUM", kPrimaryUnique);
  table.CreateTable();
  RestructureNumbersTable();
}

void TQVDirectory::RestructureNumbersTable() {
  TNOVRIXTable& table = *numbersTable_;
  ExclusiveScope exclusive(table);
  novrix::TRestructureFieldDefs& fields = table.RestructureFieldDefs();
  fields.Clear();
  fields.Add(1, "RECORD_NUM", TFieldType::ftInteger, 0, true);
  fields.Add(2, "PHONE_NUM", TFieldType::ftString, 15, true);
  fields.Add(3, "LOCATION", TFieldType::ftString, 10, false);
  novrix::TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
  indexes.Clear();
  indexes.Add("IDX_RECORDNUM", "RECORD_NUM", {}, TIndexCompression::icDuplicateByte);
  indexes.Add("", "PHONE_NUM", kPrimaryUnique, TIndexCompression::icNone);
  table.RestructureTable(0, 0, 1, 0, false, "", "QVNumbers", 512, -1, true);
}

} // namespace qv
