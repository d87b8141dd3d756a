// novrix-ds [--session NAME] DIRECTORY|Memory [SCRIPT]: runs data-set commands, one a line, on data sets over the
// engine and prints each data-set event and result as one line. `novrix-ds --help` prints the grammar.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/datasets/database.h"
#include "engine/datasets/novrix_dataset.h"
#include "engine/datasets/session.h"
#include "engine/datasets/type_maps.h"
#include "engine/errors/last_error.h"
#include "platform/data/db_errors.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/script_words.h"
#include "platform/rtl/strings.h"
#include "tools/novrixds/query_commands.h"
#include "tools/novrixds/table_commands.h"

namespace {

using novrix::TDataCursor;
using novrix::TNOVRIXDataSet;
using qv::String;
using qv::TField;
using qv::TFieldType;

// Printed by --help ahead of the grammars of the query and table commands. The raw literal lets
// the quotes and backslashes in the text stand as they are; output formats described here are
// produced by Value, TypeName and the Driver.
const char* const kGrammar = R"(Opens DIRECTORY (a folder, or Memory) as a database of the default session, or of a new
session NAME, and runs one command per line of SCRIPT (standard input without it). Words are separated by blanks; a
word in double quotes may hold blanks (\" and \\ inside). Empty lines and lines starting with # are skipped.

Commands:
  open TABLE [index=NAME]       open a data set on the table (in the index's order); prints cols
  close                         close it
  first | last | next | prior   move; prints the position
  moveby N                      move N records; prints "moved M" and the position
  recno [N]                     go to record N; prints "recno N"
  print                         the current record as a row line
  rows                          every record from the first, then "ok rows N"
  edit F=V...                   edit the current record and set fields (V as printed, without quotes)
  append F=V...                 append a record and set fields
  post | cancel | delete        finish or drop the change, delete the current record
  locate FIELDS VALUES [ci] [partial]
                                FIELDS and VALUES separated by ";"; prints "found" or "not found" and the position
  lookup FIELDS VALUES RESULT   prints "value V" (V of RESULT, NULL when no record matches)
  filter "EXPR" [ci] [nopartial]
                                show only the records for which EXPR holds (ci: texts compare ignoring case;
                                nopartial: a final * is a plain character); the data set moves to its first
                                record; prints the position
  unfilter                      show every record again; prints the position
  blockread N                   reads every record from the first in blocks of N records; the rows, then
                                "ok blockread ROWS BLOCKBYTES"
  blob F write TEXT | blob F read
                                a BLOB field of the current record: write it (in an edit or append, written by
                                the post), or print "blob 'TEXT'"
  begin | commit | rollback     the database's transaction; prints "ok"

Output lines:
  event NAME                    a data-set event (BeforeOpen, AfterOpen, BeforeScroll, AfterScroll, BeforeEdit, ...)
  cols NAME:TYPE ...            after open; TYPE str(n), date, time, ts, bool, i16, word, i32, autoinc, i64, f64,
                                money, bcd(s), bytes(n), varbytes(n), memo, blob, graphic, t<code>
  row V | V ...                 NULL; integers in decimal; f64 and money as %.15g; BCD with s decimals; TRUE/FALSE;
                                YYYY-MM-DD, HH:MM:SS.ZZZ, YYYY-MM-DD HH:MM:SS.ZZZ; texts in single quotes with '
                                doubled; bytes as x'..' in upper-case hex
  at RECNO bof=0|1 eof=0|1      the position after a move
  E<code> "<message>"           an engine error; error "<message>" any other database error
Everywhere \ is written \\ and a byte outside 32..126 as \xHH. Exit 0; 2 on a usage error.
)";

// Escapes a whole output line or value and adds no quotes around it; Quoted is the variant for
// messages and blob texts.
std::string Escape(std::string_view text) { return qv::EscapeToolText(text, '\\'); }

std::string Quoted(std::string_view text) { return "\"" + qv::EscapeToolText(text, '"') + "\""; }

// Splits a command line into words. Quotes count only at the start of a word: "F=a b" in quotes is
// one word, while F="a b" becomes the two words F="a and b". A carriage return counts as a blank,
// so scripts with CRLF line ends work. A pair of quotes with nothing inside gives an empty word.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        // Drops the backslash and takes the next character as it is, so \" does not end the word.
        // A backslash that ends the line is kept.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        word += line[i];
      }
      // Steps over the closing quote. Without one, i ends up past the end of the line, which the
      // outer loop also takes as the end.
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

// Cuts a text at each semicolon. "a;;b" gives three parts with an empty one in the middle, "a;"
// gives just one, and an empty text gives none.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ';');) parts.push_back(part);
  return parts;
}

// The column type as the cols line shows it. For BCD the size in brackets is the number of
// decimals, which Value uses to print the field.
String TypeName(const TField& field) {
  switch (field.DataType()) {
  case TFieldType::ftString:
  case TFieldType::ftFixedChar: return "str(" + std::to_string(field.Size()) + ")";
  case TFieldType::ftDate: return "date";
  case TFieldType::ftTime: return "time";
  case TFieldType::ftDateTime: return "ts";
  case TFieldType::ftBoolean: return "bool";
  case TFieldType::ftSmallint: return "i16";
  case TFieldType::ftWord: return "word";
  case TFieldType::ftInteger: return "i32";
  case TFieldType::ftAutoInc: return "autoinc";
  case TFieldType::ftLargeint: return "i64";
  case TFieldType::ftFloat: return "f64";
  case TFieldType::ftCurrency: return "money";
  case TFieldType::ftBCD: return "bcd(" + std::to_string(field.Size()) + ")";
  case TFieldType::ftBytes: return "bytes(" + std::to_string(field.Size()) + ")";
  case TFieldType::ftVarBytes: return "varbytes(" + std::to_string(field.Size()) + ")";
  case TFieldType::ftMemo: return "memo";
  case TFieldType::ftBlob: return "blob";
  case TFieldType::ftGraphic: return "graphic";
  // A type without a name of its own still shows up, by its numeric code.
  default: return "t" + std::to_string(static_cast<int>(field.DataType()));
  }
}

// Formats one field for a row line. The result is not yet escaped, since RowOf does that for the
// complete line.
String Value(const TField& field) {
  // Tested first, so a null text prints as NULL and an empty one as two single quotes.
  if (field.IsNull()) return "NULL";
  char text[64];
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  switch (field.DataType()) {
  case TFieldType::ftSmallint:
  case TFieldType::ftWord:
  case TFieldType::ftInteger:
  case TFieldType::ftAutoInc:
  case TFieldType::ftLargeint: return std::to_string(field.AsLargeInt());
  case TFieldType::ftFloat:
  // Up to 15 significant digits without trailing zeros: 2.50 prints as 2.5 and 2.0 as 2.
  case TFieldType::ftCurrency: std::snprintf(text, sizeof text, "%.15g", field.AsFloat()); return text;
  // Keeps trailing zeros, unlike f64 and money: with a size of 2, 1.5 prints as 1.50.
  case TFieldType::ftBCD: std::snprintf(text, sizeof text, "%.*f", field.Size(), field.AsFloat()); return text;
  case TFieldType::ftBoolean: return field.AsBoolean() ? "TRUE" : "FALSE";
  case TFieldType::ftDate:
    qv::DecodeDate(field.AsDateTime(), y, mo, d);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, mo, d);
    return text;
  case TFieldType::ftTime:
    qv::DecodeTime(field.AsDateTime(), h, mi, s, ms);
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", h, mi, s, ms);
    return text;
  case TFieldType::ftDateTime:
    qv::DecodeDateTime(field.AsDateTime(), y, mo, d, h, mi, s, ms);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
    return text;
  case TFieldType::ftString:
  case TFieldType::ftFixedChar:
  case TFieldType::ftMemo: {
    String out = "'";
    // Doubles single quotes so the end of the text can be told from a quote inside it: it's prints
    // as 'it''s'.
    for (char c : field.AsString()) out += c == '\'' ? String("''") : String(1, c);
    return out + "'";
  }
  // Everything else, such as bytes, blobs and graphics, is printed from its raw data, two hex
  // digits a byte: 10 and 255 give x'0AFF'.
  default: {
    qv::TNativeBytes bytes;
    field.GetData(bytes);
    String out = "x'";
    for (std::uint8_t b : bytes) {
      std::snprintf(text, sizeof text, "%02X", b);
      out += text;
    }
    return out + "'";
  }
  }
}

// Dates and times as printed; anything else through the field's own conversion.
void SetValue(TField& field, const String& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  switch (field.DataType()) {
  case TFieldType::ftDate:
    // A text that does not match this pattern is not an error here; it goes on to the NULL test
    // and the field's own conversion below. The same holds for times and timestamps.
    if (std::sscanf(text.c_str(), "%d-%d-%d", &y, &mo, &d) == 3) return field.SetAsDateTime(qv::EncodeDate(y, mo, d));
    break;
  case TFieldType::ftTime:
    // Three matches are enough because the milliseconds may be left out and then stay 0. They are
    // read as a whole number, so they need all three digits as printed: 10:20:30.050 is 50 ms, but
    // 10:20:30.5 is 5 ms.
    if (std::sscanf(text.c_str(), "%d:%d:%d.%d", &h, &mi, &s, &ms) >= 3)
      return field.SetAsDateTime(qv::EncodeTime(h, mi, s, ms));
    break;
  case TFieldType::ftDateTime:
    // Needs date and time down to the seconds, hence six matches; the seventh, the milliseconds,
    // is optional.
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms) >= 6)
      return field.SetAsDateTime(qv::EncodeDate(y, mo, d) + qv::EncodeTime(h, mi, s, ms));
    break;
  default: break;
  }
  // Only the exact upper-case word clears the field, so a text field cannot be given the text NULL
  // this way.
  if (text == "NULL") return field.Clear();
  field.SetAsString(text);
}

// Builds the cols line for the Driver and, passed as a callback, for the table commands, so both
// describe columns alike.
std::string ColsLine(qv::TDataSet& set) {
  std::string cols = "cols";
  for (TField* field : set.FieldList()) cols += " " + field->FieldName() + ":" + TypeName(*field);
  return Escape(cols);
}

// The data set behind the open command: it supplies its own cursor on one table and makes
// GetBlobFieldData public for the blob command. The directory is held by reference and must
// outlive it.
class TableDataSet : public TNOVRIXDataSet {
public:
  TableDataSet(novrix::TDataDirectory& directory, String table, String index, bool inMemory)
      : TNOVRIXDataSet(nullptr), directory_(directory), table_(std::move(table)), index_(std::move(index)),
        inMemory_(inMemory) {}
  // Closes while this class is still whole; in the base destructor, virtual calls would no longer
  // reach the overrides here.
  ~TableDataSet() override { Close(); }
  using TNOVRIXDataSet::GetBlobFieldData;

protected:
  // Makes and opens the cursor the data set works on. The table name and the in-memory flag are
  // set before the cursor opens, the index is chosen afterwards.
  std::shared_ptr<TDataCursor> CreateHandle() override {
    auto cursor = std::make_shared<TDataCursor>(directory_, false);
    cursor->SetTableName(table_);
    cursor->SetInMemory(inMemory_);
    cursor->OpenCursor(false);
    // Without index=NAME the cursor keeps the order it opened with.
    if (!index_.empty()) cursor->SetIndexName(index_);
    return cursor;
  }

private:
  novrix::TDataDirectory& directory_;
  String table_;
  String index_;
  bool inMemory_;
};

// Runs the commands one by one and keeps track of which data set they apply to. That can be the
// table of the open command, a table component or a query; each has its own owner, and current_
// merely points at the one in use.
class Driver {
public:
  // The query commands get the session and database by name, the table commands get the database
  // itself plus the two line formatters.
  Driver(novrix::TNOVRIXDatabase& database, const String& sessionName, bool inMemory)
      : database_(database), inMemory_(inMemory), queries_(sessionName, database.DatabaseName()),
        tables_(database, RowOf, ColsLine) {}

  // Runs one command and prints a failure as an output line, so the script goes on with the next
  // line. The words must not be empty, since Execute reads the first one unchecked.
  void Run(const std::vector<std::string>& words) {
    try {
      Execute(words);
    } catch (const novrix::ENOVRIXEngineError& e) {
      const String prefix = "NOVRIX Engine Error # " + std::to_string(e.EngineCode()) + " ";
      String message = e.Message();
      // Cuts the standard lead-in because the E<code> form already shows the number: for code 100,
      // "NOVRIX Engine Error # 100 Text" is printed as E100 "Text". A message without that lead-in
      // is left alone.
      if (message.compare(0, prefix.size(), prefix) == 0) message = message.substr(prefix.size());
      std::cout << "E" << e.EngineCode() << " " << Quoted(message) << "\n";
    } catch (const qv::Exception& e) {
      std::cout << "error " << Quoted(e.Message()) << "\n";
    }
  }

  // Lets go of all data sets while the database is still open. The pointer is cleared first, so it
  // never refers to one that is gone. Call it before closing the database.
  void Shutdown() {
    current_ = nullptr;
    tables_.Close();
    dataSet_.reset();
    queries_.Shutdown();
  }

private:
  // The table, the table component or the query the moving and printing commands work on.
  TNOVRIXDataSet& Set() {
    // Gives every command that needs a data set the same error when there is none. The dereference
    // below relies on DatabaseError throwing.
    if (current_ == nullptr) qv::DatabaseError("No table is open");
    return *current_;
  }

  void Cols() { std::cout << ColsLine(Set()) << "\n"; }

  void Position() {
    TNOVRIXDataSet& set = Set();
    std::cout << "at " << set.RecNo() << " bof=" << set.Bof() << " eof=" << set.Eof() << "\n";
  }

  // Formats the current record in field order. It is static and takes any data set, so the table
  // commands can use it as a callback too.
  static std::string RowOf(qv::TDataSet& set) {
    std::string line = "row";
    bool first = true;
    for (TField* field : set.FieldList()) {
      line += first ? " " : " | ";
      line += Value(*field);
      first = false;
    }
    // The one place where a row is escaped, so a backslash in a text is doubled once.
    return Escape(line);
  }

  void Row() { std::cout << RowOf(Set()) << "\n"; }

  // Makes an event print its name. The lambda keeps just the pointer, so the name must outlive the
  // data set; string literals do.
  void Hook(qv::TDataSetNotifyEvent& event, const char* name) {
    event = [name](qv::TDataSet&) { std::cout << "event " << name << "\n"; };
  }

  // Sets fields from the F=V words after the command. On an error the fields before it stay set
  // and the change stays open, until a post or cancel.
  void Assign(const std::vector<std::string>& words) {
    for (std::size_t i = 1; i < words.size(); ++i) {
      // Splits at the first equals sign, so a value may hold more of them: NOTE=a=b sets NOTE to
      // a=b.
      const std::size_t equals = words[i].find('=');
      if (equals == std::string::npos) qv::DatabaseError("Expected F=V: " + words[i]);
      SetValue(Set().FieldByName(words[i].substr(0, equals)), words[i].substr(equals + 1));
    }
  }

  // Turns the VALUES word into a key for Locate and Lookup: a single value as a plain string, two
  // or three as a variant array in the order of the fields. All values are passed as strings.
  static qv::Variant Values(const std::string& text) {
    const std::vector<std::string> parts = Split(text);
    if (parts.size() == 1) return qv::Variant(String(parts[0]));
    std::vector<qv::Variant> values;
    for (const std::string& part : parts) values.emplace_back(String(part));
    if (values.size() == 2) return qv::VarArrayOf({values[0], values[1]});
    if (values.size() == 3) return qv::VarArrayOf({values[0], values[1], values[2]});
    qv::DatabaseError("At most three key values");
  }

  // Offers the command to the query commands, then to the table commands, and handles it here only
  // if neither takes it. A command name known to one of them therefore hides the same name below.
  void Execute(const std::vector<std::string>& words) {
    const std::string& command = words[0];
    // Fetches a word by position, with the command itself at 0, and reports a missing one as a
    // database error.
    auto arg = [&](std::size_t i) -> const std::string& {
      if (i >= words.size()) qv::DatabaseError("Missing argument of " + command);
      return words[i];
    };
    // Lets go of the current query before a new query command runs, so that a failure in it cannot
    // leave current_ on a query that was replaced.
    if (command == "query" && current_ == queries_.Query()) current_ = nullptr;
    // The callback makes the data set it is given the current one and prints its columns.
    if (queries_.Run(words, [this](TNOVRIXDataSet& set) {
          current_ = &set;
          Cols();
        })) {
      return;
    }
    // Remembered before the command runs, to tell afterwards whether the data set in use was the
    // table component.
    TNOVRIXDataSet* const table = tables_.Current();
    if (tables_.Run(words, std::cout)) {
      // A table command may open a table component or close the one in use.
      if (command == "table" || current_ == table) current_ = tables_.Current();
      return;
    }
    if (command == "open") {
      String index;
      // The index is recognised only as the word right after the table name.
      if (words.size() > 2 && words[2].rfind("index=", 0) == 0) index = words[2].substr(6);
      // The earlier table goes first, so it is closed even if the new one fails to open. A query
      // or table component in use stays current until the open succeeds.
      if (current_ == dataSet_.get()) current_ = nullptr;
      dataSet_.reset();
      dataSet_ = std::make_unique<TableDataSet>(*database_.Handle(), arg(1), index, inMemory_);
      TableDataSet& set = *dataSet_;
      // Attached before Open, so that BeforeOpen and AfterOpen are printed as well.
      Hook(set.BeforeOpen, "BeforeOpen");
      Hook(set.AfterOpen, "AfterOpen");
      Hook(set.BeforeClose, "BeforeClose");
      Hook(set.AfterClose, "AfterClose");
      Hook(set.BeforeScroll, "BeforeScroll");
      Hook(set.AfterScroll, "AfterScroll");
      Hook(set.BeforeEdit, "BeforeEdit");
      Hook(set.AfterEdit, "AfterEdit");
      Hook(set.BeforeInsert, "BeforeInsert");
      Hook(set.AfterInsert, "AfterInsert");
      Hook(set.BeforePost, "BeforePost");
      Hook(set.AfterPost, "AfterPost");
      Hook(set.BeforeCancel, "BeforeCancel");
      Hook(set.AfterCancel, "AfterCancel");
      Hook(set.BeforeDelete, "BeforeDelete");
      Hook(set.AfterDelete, "AfterDelete");
      try {
        set.Open();
      } catch (...) {
        // A data set that failed to open is dropped before Run prints the error; current_ was not
        // yet pointing at it.
        dataSet_.reset();
        throw;
      }
      current_ = &set;
      Cols();
    } else if (command == "close") {
      Set().Close();
      // Each owner is compared before current_ is cleared. A query is just closed and stays with
      // the query commands.
      if (current_ == dataSet_.get()) dataSet_.reset();
      if (current_ == tables_.Current()) tables_.Close();
      current_ = nullptr;
    } else if (command == "first" || command == "last" || command == "next" || command == "prior") {
      if (command == "first") Set().First();
      if (command == "last") Set().Last();
      if (command == "next") Set().Next();
      if (command == "prior") Set().Prior();
      Position();
    } else if (command == "moveby") {
      std::cout << "moved " << Set().MoveBy(std::stoi(arg(1))) << "\n";
      Position();
    } else if (command == "recno") {
      // Without a number the command only reports where the data set is.
      if (words.size() > 1) Set().SetRecNo(std::stoi(words[1]));
      std::cout << "recno " << Set().RecNo() << "\n";
    } else if (command == "print") {
      // A table component may print in its own way; if it does not, or another data set is in use,
      // the plain row line is printed.
      if (current_ != tables_.Current() || !tables_.Print(std::cout)) Row();
    } else if (command == "rows") {
      int count = 0;
      // Leaves the data set at its end, not on the record it was on before.
      for (Set().First(); !Set().Eof(); Set().Next(), ++count) Row();
      std::cout << "ok rows " << count << "\n";
    } else if (command == "edit" || command == "append") {
      if (command == "edit") Set().Edit();
      if (command == "append") Set().Append();
      // The change stays open after this; a separate post or cancel ends it.
      Assign(words);
    } else if (command == "post") {
      Set().Post();
    } else if (command == "cancel") {
      Set().Cancel();
    } else if (command == "delete") {
      Set().Delete();
    } else if (command == "locate") {
      qv::TLocateOptions options;
      // Options follow the two required words in any order; a word that is neither option is
      // ignored.
      for (std::size_t i = 3; i < words.size(); ++i) {
        if (words[i] == "ci") options.Include(qv::TLocateOption::loCaseInsensitive);
        if (words[i] == "partial") options.Include(qv::TLocateOption::loPartialKey);
      }
      // The position is printed whether or not a record was found.
      std::cout << (Set().Locate(arg(1), Values(arg(2)), options) ? "found" : "not found") << "\n";
      Position();
    } else if (command == "lookup") {
      const qv::Variant value = Set().Lookup(arg(1), Values(arg(2)), arg(3));
      std::cout << "value " << Escape(value.IsNull() ? String("NULL") : value.ToString()) << "\n";
    } else if (command == "filter") {
      qv::TFilterOptions options;
      for (std::size_t i = 2; i < words.size(); ++i) {
        if (words[i] == "ci") options.Include(qv::TFilterOption::foCaseInsensitive);
        if (words[i] == "nopartial") options.Include(qv::TFilterOption::foNoPartialCompare);
      }
      const String& text = arg(1);
      TNOVRIXDataSet& set = Set();
      // Options and text are in place before filtering is switched on, so the switch applies both
      // together.
      set.SetFilterOptions(options);
      set.SetFilter(text);
      set.SetFiltered(true);
      Position();
    } else if (command == "unfilter") {
      // Only switches filtering off; the expression and options are not cleared.
      Set().SetFiltered(false);
      Position();
    } else if (command == "blockread") {
      TNOVRIXDataSet& set = Set();
      set.First();
      set.SetBlockReadSize(std::stoi(arg(1)));
      // Read while block reading is on, as the size is set back to 0 before the result line is
      // printed.
      const std::size_t bytes = set.BlockBytes();
      int count = 0;
      for (; !set.Eof(); set.Next(), ++count) Row();
      // Ends block reading, so later commands work record by record again.
      set.SetBlockReadSize(0);
      std::cout << "ok blockread " << count << " " << bytes << "\n";
    } else if (command == "blob") {
      TField& field = Set().FieldByName(arg(1));
      // Any third word other than write reads the field.
      if (arg(2) == "write") {
        field.SetAsString(arg(3));
      } else {
        std::vector<std::uint8_t> bytes;
        // Only the first bytes, as many as the call reports read, are printed.
        const std::size_t read = Set().GetBlobFieldData(field.FieldNo(), bytes);
        std::cout << "blob " << Quoted(std::string(bytes.begin(), bytes.begin() + static_cast<long>(read))) << "\n";
      }
    } else if (command == "begin" || command == "commit" || command == "rollback") {
      if (command == "begin") database_.StartTransaction();
      if (command == "commit") database_.Commit(false);
      if (command == "rollback") database_.Rollback();
      std::cout << "ok\n";
    } else {
      qv::DatabaseError("Unknown command " + command);
    }
  }

  novrix::TNOVRIXDatabase& database_;
  bool inMemory_;
  std::unique_ptr<TableDataSet> dataSet_;
  novrixds::QueryCommands queries_;
  novrixds::TableCommands tables_;
  // Owns nothing. It must be cleared or moved whenever the data set it points at is destroyed.
  TNOVRIXDataSet* current_ = nullptr;
};

// Returns the exit code for main to pass on.
int Usage() {
  std::cerr << "usage: novrix-ds [--session NAME] DIRECTORY|Memory [SCRIPT]\n";
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << "usage: novrix-ds [--session NAME] DIRECTORY|Memory [SCRIPT]\n\n" << kGrammar
              << novrixds::kQueryGrammar << novrixds::kTableGrammar;
    return 0;
  }
  String sessionName;
  // The option is accepted only in front; it is removed with its name, so the checks below see
  // just the directory and script.
  if (!args.empty() && args[0] == "--session") {
    if (args.size() < 2) return Usage();
    sessionName = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args.size() > 2 || args[0].empty() || args[0][0] == '-') return Usage();
  std::ifstream file;
  if (args.size() == 2) {
    file.open(args[1]);
    if (!file) {
      std::cerr << "novrix-ds: cannot read " << args[1] << "\n";
      return 2;
    }
  }
  std::istream& in = args.size() == 2 ? static_cast<std::istream&>(file) : std::cin;
  try {
    novrix::TNOVRIXSession* session = &novrix::Session();
    std::unique_ptr<novrix::TNOVRIXSession> own;
    // A new session is made, and owned here, only if the name is not in use; otherwise the
    // existing one is used. An empty name means the default session.
    if (!sessionName.empty() && novrix::Sessions().FindSession(sessionName) == nullptr) {
      own = std::make_unique<novrix::TNOVRIXSession>(nullptr);
      own->SetSessionName(sessionName);
      session = own.get();
    } else if (!sessionName.empty()) {
      session = novrix::Sessions().FindSession(sessionName);
    }
    // Compared without regard to case, so memory works too.
    const bool inMemory = qv::AnsiSameText(args[0], "Memory");
    novrix::TNOVRIXDatabase& database = session->OpenDatabase(args[0]);
    {
      // The inner block destroys the driver, which refers to the database, before the database is
      // closed.
      Driver driver(database, session->SessionName(), inMemory);
      for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> words = Words(line);
        // The empty test must come first, as the second one looks at the first word.
        if (words.empty() || words[0][0] == '#') continue;
        driver.Run(words);
        // Hands over the output after each command, so a program driving the tool through a pipe
        // sees the result before sending the next line.
        std::cout.flush();
      }
      driver.Shutdown();
    }
    // Goes from the inside out: the database, then the session made here, then all that remain.
    session->CloseDatabase(database);
    own.reset();
    novrix::Sessions().CloseAll();
  } catch (const novrix::ENOVRIXEngineError& e) {
    // Reached by errors outside a command, such as a database that does not open. The run ends
    // there, yet the exit code is still 0, so callers must read the output.
    std::cout << "E" << e.EngineCode() << " " << Quoted(e.Message()) << "\n";
  } catch (const qv::Exception& e) {
    std::cout << "error " << Quoted(e.Message()) << "\n";
  }
  return 0;
}
