/*
 * Drives table components from one-line text commands. Run picks a handler by the first word: Open
 * builds the component that the searches, ranges and index list then work on, while Define and
 * Maintain each use a temporary component of their own. The word parsers turn field and index
 * definitions into small structs before any table is touched. A table may be linked to a master
 * through a data source held by pointer, so the three objects are built master first and released
 * in the opposite order.
 */
#include "tools/novrixds/table_commands.h"

#include <cstdlib>
#include <map>
#include <ostream>

#include "engine/datasets/database.h"
#include "platform/data/db_errors.h"
#include "platform/rtl/strings.h"

namespace novrixds {

using novrix::TIndexCompression;
using novrix::TNOVRIXTable;
using qv::String;
using qv::TFieldType;
using qv::TIndexOption;

const char* const kTableGrammar = R"(Table components:
  table NAME [index=NAME|fields=A;B] [master=TABLE:FIELDS]
                                open a table component on NAME (in the order of the index named, or of the index
                                for the fields); with a master, NAME follows TABLE (opened in its primary order):
                                its FIELDS are the range of NAME's leading key fields. Prints cols (the master's
                                first). The moves then move the master and print shows its row and then NAME's rows
  findkey V... | findnearest V...
                                search the key fields; prints "found" or "not found" and the position
  range LOW... : HIGH...        show the records whose leading key fields lie from LOW to HIGH; prints the position
  cancelrange                   show every record again
  indexes                       one line per index: index "NAME" FIELDS OPTIONS
  create TABLE FIELD... [/ INDEX...]
  restructure TABLE FIELD... [/ INDEX...] [desc=TEXT]
                                create TABLE, or give it a new structure keeping its data (no backup files).
                                FIELD is NAME:TYPE with TYPE as in cols, then any of: ! (required), =DEFAULT,
                                ^ (upper case forced), #N (takes the values of old field N; restructure only,
                                default its position). INDEX is NAME:FIELDS[:OPTIONS[:COMPRESSION]] with an empty
                                NAME for the primary index, OPTIONS a comma list of primary, unique, descending,
                                ci, COMPRESSION none, dup, trail or full. Prints "ok create" or "ok restructure"
  verify TABLE | repair TABLE | optimize TABLE [INDEX]
                                prints "ok verify true|false", "ok repair true|false" (indexes rebuilt), "ok
                                optimize" (rewritten in the index's order, without backup files)
)";

namespace {

// For "str(20)" the name ends at the bracket and atoi reads 20, stopping at the closing bracket.
// Without a bracket the whole text is the name, since substr accepts npos as a length, and the
// size stays 0.
TFieldType ParseType(const std::string& text, int& size) {
  static const std::map<std::string, TFieldType> kTypes = {
      {"str", TFieldType::ftString},     {"date", TFieldType::ftDate},       {"time", TFieldType::ftTime},
      {"ts", TFieldType::ftDateTime},    {"bool", TFieldType::ftBoolean},    {"i16", TFieldType::ftSmallint},
      {"word", TFieldType::ftWord},      {"i32", TFieldType::ftInteger},     {"autoinc", TFieldType::ftAutoInc},
      {"i64", TFieldType::ftLargeint},   {"f64", TFieldType::ftFloat},       {"money", TFieldType::ftCurrency},
      {"bcd", TFieldType::ftBCD},        {"bytes", TFieldType::ftBytes},     {"varbytes", TFieldType::ftVarBytes},
      {"memo", TFieldType::ftMemo},      {"blob", TFieldType::ftBlob},       {"graphic", TFieldType::ftGraphic},
  };
  const std::size_t open = text.find('(');
  size = 0;
  if (open != std::string::npos) size = std::atoi(text.c_str() + open + 1);
  const auto found = kTypes.find(text.substr(0, open));
  if (found == kTypes.end()) qv::DatabaseError("Unknown field type " + text);
  return found->second;
}

// One parsed field word. The number starts as the field's own position in the command and is
// replaced only by a #N mark.
struct FieldSpec {
  std::string name;
  TFieldType type = TFieldType::ftUnknown;
  int size = 0;
  bool required = false;
  std::string defaultValue;
  bool upper = false;
  int number = 0;
};

// NAME:TYPE then the marks !, ^, #N and =DEFAULT (the rest of the word).
FieldSpec ParseField(const std::string& word, int position) {
  FieldSpec spec;
  spec.number = position;
  const std::size_t colon = word.find(':');
  if (colon == std::string::npos) qv::DatabaseError("Expected NAME:TYPE: " + word);
  spec.name = word.substr(0, colon);
  // The type runs up to the first mark. In CODE:str(10)!#3=A^B it is "str(10)", and the marks then
  // give required, number 3 and the default "A^B".
  std::size_t i = colon + 1;
  std::size_t end = i;
  while (end < word.size() && std::string("!^#=").find(word[end]) == std::string::npos) ++end;
  spec.type = ParseType(word.substr(i, end - i), spec.size);
  for (i = end; i < word.size(); ++i) {
    if (word[i] == '!') spec.required = true;
    if (word[i] == '^') spec.upper = true;
    // The digits need no skipping: atoi reads them here, and the loop passes over them because
    // they match no mark.
    if (word[i] == '#') spec.number = std::atoi(word.c_str() + i + 1);
    if (word[i] == '=') {
      spec.defaultValue = word.substr(i + 1);
      // A default takes the rest of the word, marks included, so it has to be written last.
      break;
    }
  }
  return spec;
}

// One parsed index word; the options stay empty and the compression icNone unless the word gives
// them.
struct IndexSpec {
  std::string name;
  std::string fields;
  qv::TIndexOptions options;
  TIndexCompression compression = TIndexCompression::icNone;
};

// Splits at every colon and keeps empty parts, so :ID:primary,unique:full yields "", "ID",
// "primary,unique" and "full". The leading empty part is what names the primary index.
IndexSpec ParseIndex(const std::string& word) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t colon; (colon = word.find(':', start)) != std::string::npos; start = colon + 1) {
    parts.push_back(word.substr(start, colon - start));
  }
  parts.push_back(word.substr(start));
  if (parts.size() < 2) qv::DatabaseError("Expected NAME:FIELDS: " + word);
  IndexSpec spec{parts[0], parts[1], {}, TIndexCompression::icNone};
  if (parts.size() > 2) {
    std::size_t from = 0;
    const std::string& list = parts[2];
    // The last option has no comma after it, so the end of the list stands in for one. For
    // "primary,unique" the commas fall at 7 and 14, from becomes 8 and then 15, and 15 ends the
    // loop. An empty list takes one pass that matches nothing.
    while (from <= list.size()) {
      std::size_t comma = list.find(',', from);
      if (comma == std::string::npos) comma = list.size();
      const std::string option = list.substr(from, comma - from);
      if (option == "primary") spec.options.Include(TIndexOption::ixPrimary);
      if (option == "unique") spec.options.Include(TIndexOption::ixUnique);
      if (option == "descending") spec.options.Include(TIndexOption::ixDescending);
      if (option == "ci") spec.options.Include(TIndexOption::ixCaseInsensitive);
      from = comma + 1;
    }
  }
  if (parts.size() > 3) {
    const std::map<std::string, TIndexCompression> kinds = {{"none", TIndexCompression::icNone},
                                                            {"dup", TIndexCompression::icDuplicateByte},
                                                            {"trail", TIndexCompression::icTrailingByte},
                                                            {"full", TIndexCompression::icFull}};
    const auto kind = kinds.find(parts[3]);
    if (kind == kinds.end()) qv::DatabaseError("Unknown compression " + parts[3]);
    spec.compression = kind->second;
  }
  return spec;
}

// Takes the words from `from` up to but not including `to`. Each becomes a string variant whatever
// the type of the key field, and an empty span gives an empty list.
std::vector<qv::Variant> Values(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
  std::vector<qv::Variant> values;
  for (std::size_t i = from; i < to && i < words.size(); ++i) values.emplace_back(String(words[i]));
  return values;
}

// Joins the names in a fixed order, using the same words ParseIndex reads. A dash stands for no
// options, so the last column of an index line is never blank.
std::string OptionsText(qv::TIndexOptions options) {
  std::string text;
  auto add = [&](TIndexOption option, const char* name) {
    if (options.Contains(option)) text += (text.empty() ? "" : ",") + std::string(name);
  };
  add(TIndexOption::ixPrimary, "primary");
  add(TIndexOption::ixUnique, "unique");
  add(TIndexOption::ixDescending, "descending");
  add(TIndexOption::ixCaseInsensitive, "ci");
  return text.empty() ? "-" : text;
}

} // namespace

// The database is kept by reference and must outlive this object; NewTable reads its name each
// time.
TableCommands::TableCommands(novrix::TNOVRIXDatabase& database, Format row, Format cols)
    : database_(database), row_(std::move(row)), cols_(std::move(cols)) {}

TableCommands::~TableCommands() { Close(); }

// The order matters: the table points at the data source and the data source at the master, so
// each is released before the object it refers to. Calling this with nothing open does no harm, as
// resetting an empty pointer has no effect.
void TableCommands::Close() {
  table_.reset();
  masterSource_.reset();
  master_.reset();
}

novrix::TNOVRIXDataSet* TableCommands::Current() const {
  if (master_ != nullptr) return master_.get();
  return table_.get();
}

// Gives the table named in the command, never its master, and raises an error when none is open.
// Searches, ranges and the index list go through here.
TNOVRIXTable& TableCommands::Table() const {
  if (table_ == nullptr) qv::DatabaseError("No table component is open");
  return *table_;
}

// Only names the table; opening it or taking it exclusively is left to the caller, who owns the
// result.
std::unique_ptr<TNOVRIXTable> TableCommands::NewTable(const std::string& name) const {
  auto table = std::make_unique<TNOVRIXTable>(nullptr);
  table->SetDatabaseName(database_.DatabaseName());
  table->SetTableName(name);
  return table;
}

// Current is used without a null check, so callers must have gone through Table first, which
// guarantees that a component exists.
void TableCommands::Position(std::ostream& out) const {
  novrix::TNOVRIXDataSet& set = *Current();
  out << "at " << set.RecNo() << " bof=" << set.Bof() << " eof=" << set.Eof() << "\n";
}

// Walks the detail table from its first record to the end and leaves it there, while the master
// stays on its row. False tells the caller that nothing was printed.
bool TableCommands::Print(std::ostream& out) {
  if (master_ == nullptr || table_ == nullptr) return false;
  out << "master " << row_(*master_) << "\n";
  int count = 0;
  for (table_->First(); !table_->Eof(); table_->Next(), ++count) out << "detail " << row_(*table_) << "\n";
  out << "ok details " << count << "\n";
  return true;
}

// Expects at least one word. Errors in a known command are raised, so false means only that the
// first word is not one of these commands.
bool TableCommands::Run(const std::vector<std::string>& words, std::ostream& out) {
  const std::string& command = words[0];
  if (command == "table") {
    Open(words, out);
  } else if (command == "findkey" || command == "findnearest") {
    if (command == "findkey") {
      out << (Table().FindKey(Values(words, 1, words.size())) ? "found" : "not found") << "\n";
    } else {
      Table().FindNearest(Values(words, 1, words.size()));
    }
    Position(out);
  } else if (command == "range") {
    // The separator must be a word of its own. For "range 10 : 20" it is word 2, so the low values
    // are word 1 and the high values word 3; either side may be empty.
    std::size_t colon = 1;
    while (colon < words.size() && words[colon] != ":") ++colon;
    if (colon == words.size()) qv::DatabaseError("Expected range LOW... : HIGH...");
    Table().SetRange(Values(words, 1, colon), Values(words, colon + 1, words.size()));
    Position(out);
  } else if (command == "cancelrange") {
    Table().CancelRange();
    Position(out);
  } else if (command == "indexes") {
    TNOVRIXTable& table = Table();
    // Refreshes the definitions before they are counted and listed.
    table.UpdateIndexDefs();
    for (int i = 0; i < table.IndexDefs().Count(); ++i) {
      const qv::TIndexDef& index = table.IndexDefs().Item(i);
      out << "index \"" << index.Name() << "\" " << index.Fields() << " " << OptionsText(index.Options()) << "\n";
    }
  } else if (command == "create" || command == "restructure") {
    Define(words, command == "restructure", out);
  } else if (command == "verify" || command == "repair" || command == "optimize") {
    Maintain(words, out);
  } else {
    return false;
  }
  return true;
}

void TableCommands::Open(const std::vector<std::string>& words, std::ostream& out) {
  if (words.size() < 2) qv::DatabaseError("Missing argument of table");
  // The previous components go before the new options are read, so a failed command does not bring
  // them back.
  Close();
  std::unique_ptr<TNOVRIXTable> table = NewTable(words[1]);
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string& word = words[i];
    // rfind with position 0 can match only at the start of the word, which makes it a prefix test.
    if (word.rfind("index=", 0) == 0) table->SetIndexName(word.substr(6));
    if (word.rfind("fields=", 0) == 0) table->SetIndexFieldNames(word.substr(7));
    if (word.rfind("master=", 0) == 0) {
      const std::size_t colon = word.find(':');
      if (colon == std::string::npos) qv::DatabaseError("Expected master=TABLE:FIELDS");
      // For master=ORDERS:ID the prefix is 7 characters long and the colon is at 13, so 6
      // characters give "ORDERS" and the rest after the colon gives "ID".
      master_ = NewTable(word.substr(7, colon - 7));
      // The master is opened before the detail table, which is linked to it and opens last.
      master_->Open();
      masterSource_ = std::make_unique<qv::TDataSource>(nullptr);
      masterSource_->SetDataSet(master_.get());
      table->SetMasterSource(masterSource_.get());
      table->SetMasterFields(word.substr(colon + 1));
    }
  }
  try {
    table->Open();
  } catch (...) {
    // The new table refers to the data source that Close is about to release, so it has to go
    // first; left to stack unwinding, it would outlive the source.
    table.reset();
    Close();
    throw;
  }
  // Stored only after a successful open, so a failure leaves Table reporting that no table is
  // open.
  table_ = std::move(table);
  if (master_ != nullptr) out << cols_(*master_) << "\n";
  out << cols_(*table_) << "\n";
}

void TableCommands::Define(const std::vector<std::string>& words, bool restructure, std::ostream& out) {
  if (words.size() < 3) qv::DatabaseError("Missing fields of " + words[0]);
  // A component already open on this table, its name compared without regard to case, is closed
  // first, together with any master, so that it does not stand in the way of the work below.
  if (table_ != nullptr && qv::AnsiSameText(table_->TableName(), words[1])) Close();
  std::unique_ptr<TNOVRIXTable> table = NewTable(words[1]);
  std::vector<FieldSpec> fields;
  std::vector<IndexSpec> indexes;
  std::string description;
  bool inIndexes = false;
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (words[i] == "/") {
      inIndexes = true;
    } else if (words[i].rfind("desc=", 0) == 0) {
      description = words[i].substr(5);
    } else if (inIndexes) {
      indexes.push_back(ParseIndex(words[i]));
    } else {
      // The position counts only fields, from 1, so a description placed between two of them does
      // not shift the numbering.
      fields.push_back(ParseField(words[i], static_cast<int>(fields.size()) + 1));
    }
  }
  if (!restructure) {
    for (const FieldSpec& f : fields) table->FieldDefs().Add(f.name, f.type, f.size, f.required);
    for (const IndexSpec& x : indexes) table->IndexDefs().Add(x.name, x.fields, x.options);
    table->CreateTable();
    out << "ok create\n";
    return;
  }
  table->RestructureFieldDefs().Clear();
  for (const FieldSpec& f : fields) {
    // The fields are added in the order of the words, while the number says which old field
    // supplies the values: A:i32#2 B:i32#1 puts the old second field first.
    table->RestructureFieldDefs().Add(f.number, f.name, f.type, f.size, f.required, f.defaultValue, "", "", "",
                                      f.upper ? novrix::TFieldCharCase::fcUpperCase
                                              : novrix::TFieldCharCase::fcNoChange);
  }
  table->RestructureIndexDefs().Clear();
  // Without index words the list stays empty after the Clear, so the new structure is defined with
  // no indexes.
  for (const IndexSpec& x : indexes) table->RestructureIndexDefs().Add(x.name, x.fields, x.options, x.compression);
  // Exclusive use is requested before the restructure, on a component that has not been opened
  // here.
  table->SetExclusive(true);
  table->RestructureTable(0, 0, 1, 0, false, "", description, 512, -1, true);
  out << "ok restructure\n";
}

// Like Define, works on a fresh component and first closes an open one on the same table, because
// exclusive use is requested for all three commands.
void TableCommands::Maintain(const std::vector<std::string>& words, std::ostream& out) {
  if (words.size() < 2) qv::DatabaseError("Missing argument of " + words[0]);
  if (table_ != nullptr && qv::AnsiSameText(table_->TableName(), words[1])) Close();
  std::unique_ptr<TNOVRIXTable> table = NewTable(words[1]);
  table->SetExclusive(true);
  if (words[0] == "verify") {
    // A false result is printed as an answer and not raised as an error.
    out << "ok verify " << (table->VerifyTable() ? "true" : "false") << "\n";
  } else if (words[0] == "repair") {
    out << "ok repair " << (table->RepairTable(true) ? "true" : "false") << "\n";
  } else {
    // Run passes only three command words, so this branch is optimize. The index is optional, and
    // an empty name is passed when it is left out.
    table->OptimizeTable(words.size() > 2 ? words[2] : std::string(), true);
    out << "ok optimize\n";
  }
}

} // namespace novrixds
