#include "app/shell/phone_book_entry.h"

#include "engine/datasets/query.h"

namespace qv {
namespace {

// Whether a row of qvnumbers holds exactly `number`.
bool NumberHeld(TQVDirectory& directory, const String& number) {
  novrix::TNOVRIXQuery query(nullptr);
  query.SetDatabaseName(directory.DatabaseName());
  query.SQL().Add("SELECT RECORD_NUM FROM QVNumbers WHERE PHONE_NUM=:PhoneNumber");
  query.ParamByName("PhoneNumber").SetAsString(number);
  query.Open();
  const bool held = !(query.Bof() && query.Eof());
  query.Close();
  return held;
}

// The RECORD_NUM of the entry named `entry.Name`, appended when there is none.
std::int32_t EntryNamed(TQVDirectory& directory, const TPhoneBookRecord& entry) {
  novrix::TNOVRIXTable& names = directory.QVNamesTable();
  if (!names.Locate("NAME", Variant(entry.Name), {TLocateOption::loCaseInsensitive})) {
    names.Append();
    try {
      names.FieldByName("NAME").SetAsString(entry.Name);
      names.FieldByName("PRIORITY").SetAsString(entry.Priority);
      names.FieldByName("SOUND_FILE").SetAsString(entry.SoundFile);
      names.FieldByName("LAUNCH_FILE").SetAsString(entry.LaunchFile);
      names.Post();
    } catch (...) {
      names.Cancel();
      throw;
    }
  }
  return names.FieldByName("RECORD_NUM").AsInteger();
}

} // namespace

void AddPhoneBookNumber(TQVDirectory& directory, const String& number, const TPhoneBookRecord& entry) {
  if (NumberHeld(directory, number)) return;
  // The entry and its number are saved together or not at all: a number saved without its entry would be taken
  // over by the next entry drawing that record number.
  novrix::TNOVRIXDatabase& database = directory.QVDatabaseDB();
  database.StartTransaction();
  try {
    directory.AddNumber(EntryNamed(directory, entry), number, String());
    database.Commit(true);
  } catch (const novrix::ENOVRIXEngineError& error) {
    // Rolled back whole, the failure goes to the policy outside the transaction (where damage is repaired).
    database.Rollback();
    directory.HandleEngineError(error);
    return;
  } catch (...) {
    database.Rollback();
    throw;
  }
  directory.Flush();
}

} // namespace qv
