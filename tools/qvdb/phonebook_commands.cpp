// The phone-book commands: entries added in one transaction with their numbers, deleted with their numbers, listed,
// and the caller-ID side's lookup of a number.
#include <vector>

#include "tools/qvdb/qvdb.h"

namespace qv::qvdb {

namespace {

// Location is empty when the word had no '@' part.
struct NumberWord {
  std::string Number;
  std::string Location;
};

// The sizes are in bytes, which equal characters here because Main has already converted the words
// to a single-byte code page: an "é", two bytes in UTF-8, counts as one.
void CheckLength(const std::string& text, std::size_t least, std::size_t most, const char* what) {
  if (text.size() < least || text.size() > most) {
    throw UsageError{std::string(what) + " must have " + std::to_string(least) + " to " + std::to_string(most) +
                     " characters: " + Quote(text)};
  }
}

// Prints the row the table stands on and does not move it, so the caller positions it first.
void PrintEntry(novrix::TNOVRIXTable& names) {
  std::cout << "entry " << names.FieldByName("RECORD_NUM").AsInteger()
            << " name=" << Quote(names.FieldByName("NAME").AsString())
            << " priority=" << names.FieldByName("PRIORITY").AsString()
            << " sound=" << Quote(names.FieldByName("SOUND_FILE").AsString())
            << " launch=" << Quote(names.FieldByName("LAUNCH_FILE").AsString()) << "\n";
}

// Appends the entry and its numbers; false (nothing kept by the caller's rollback) when a number is another's.
bool AppendEntry(TQVDirectory& directory, const std::string& name, const std::vector<std::pair<std::string,
                 std::string>>& fields, const std::vector<NumberWord>& numbers, std::int32_t& record) {
  novrix::TNOVRIXTable& names = directory.QVNamesTable();
  names.Append();
  names.FieldByName("NAME").SetAsString(name);
  // The pairs are applied in the order they were typed, so of a key given twice the last value
  // stays.
  for (const auto& [field, value] : fields) names.FieldByName(field).SetAsString(value);
  names.Post();
  // The record number is read after Post, from the stored row, since the number rows below must
  // refer to it.
  record = names.FieldByName("RECORD_NUM").AsInteger();
  for (const NumberWord& number : numbers) {
    // The reason is printed here, so the caller only has to roll back, which also removes the
    // entry posted above.
    if (!directory.AddNumber(record, number.Number, number.Location)) {
      std::cout << "error " << Quote("the number " + number.Number + " belongs to another entry") << "\n";
      return false;
    }
  }
  return true;
}

} // namespace

// All words are read and checked before the transaction starts, so a usage error leaves the phone
// book untouched.
int AddEntryCommand(Context& db, Words words) {
  if (words.empty()) throw UsageError{"addentry: NAME is required"};
  const std::string& name = words[0];
  CheckLength(name, 1, 20, "NAME");
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<NumberWord> numbers;
  for (const std::string& word : words.subspan(1)) {
    const auto [key, value] = KeyValue(word);
    if (key == "priority") {
      // The length is tested first, which makes value[0] valid and refuses an empty priority.
      if (value.size() != 1 || std::string("BLNHblnh").find(value[0]) == std::string::npos) {
        throw UsageError{"priority must be B, L, N or H: " + Quote(value)};
      }
      fields.emplace_back("PRIORITY", value);
    } else if (key == "sound" || key == "launch") {
      CheckLength(value, 0, 250, key.c_str());
      fields.emplace_back(key == "sound" ? "SOUND_FILE" : "LAUNCH_FILE", value);
    } else if (key == "number") {
      const std::size_t at = value.find('@');
      // "5551234@Home" gives "5551234" and "Home". Without an '@' the first substr takes the whole
      // word, but at + 1 would wrap round to 0 and make the whole word the location as well, hence
      // the test.
      NumberWord number{value.substr(0, at), at == std::string::npos ? std::string() : value.substr(at + 1)};
      CheckLength(number.Number, 1, 15, "number");
      CheckLength(number.Location, 0, 10, "location");
      numbers.push_back(number);
    } else {
      throw UsageError{"addentry: unknown key " + Quote(key)};
    }
  }
  if (numbers.empty()) throw UsageError{"addentry: at least one number= is required"};

  novrix::TNOVRIXDatabase& database = db.Directory->QVDatabaseDB();
  std::int32_t record = 0;
  database.StartTransaction();
  try {
    if (!AppendEntry(*db.Directory, name, fields, numbers, record)) {
      database.Rollback();
      return 1;
    }
  } catch (...) {
    // An exception may leave the names table with a row appended but not posted; it is dropped
    // before the transaction is rolled back.
    db.Directory->QVNamesTable().Cancel();
    database.Rollback();
    throw;
  }
  // The commit comes before the output, so "ok" is printed only if Commit has returned without
  // raising.
  database.Commit(true);
  std::cout << "ok record=" << record << "\n";
  return 0;
}

int DeleteEntryCommand(Context& db, Words words) {
  ExpectWords(words, 1, "deleteentry");
  novrix::TNOVRIXTable& names = db.Directory->QVNamesTable();
  // Locate also moves the table to the row it finds, and that is the row Delete removes.
  if (!names.Locate("NAME", Variant(words[0]), {TLocateOption::loCaseInsensitive})) {
    std::cout << "error " << Quote("no entry is named " + words[0]) << "\n";
    return 1;
  }
  names.Delete();
  // No transaction is opened for this deletion; the flush stands before "ok" so that a failure in
  // it is reported instead.
  db.Directory->Flush();
  std::cout << "ok\n";
  return 0;
}

int PhoneBookCommand(Context& db, Words words) {
  ExpectWords(words, 0, "phonebook");
  novrix::TNOVRIXTable& names = db.Directory->QVNamesTable();
  novrix::TNOVRIXTable& numbers = db.Directory->QVNumbersTable();
  for (names.First(); !names.Eof(); names.Next()) {
    PrintEntry(names);
    // No filter is set here: the loop relies on the numbers table following the current row of the
    // names table, so it must start afresh with First for each entry.
    for (numbers.First(); !numbers.Eof(); numbers.Next()) {
      std::cout << "number " << numbers.FieldByName("PHONE_NUM").AsString()
                << " location=" << Quote(numbers.FieldByName("LOCATION").AsString()) << "\n";
    }
  }
  return 0;
}

int LookupCommand(Context& db, Words words) {
  ExpectWords(words, 1, "lookup");
  const String name = db.Directory->GetName(words[0]);
  // The name and the record are asked for separately. An unknown number is an ordinary answer, not
  // a failure, and the status is 0 either way.
  const TPhoneBookRecord record = db.Directory->GetRecord(words[0]);
  std::cout << "name=" << Quote(name) << " priority=" << record.Priority << " sound=" << Quote(record.SoundFile)
            << " launch=" << Quote(record.LaunchFile) << "\n";
  return 0;
}

} // namespace qv::qvdb
