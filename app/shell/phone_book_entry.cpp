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
  directory.AddNumber(EntryNamed(directory, entry), number, String());
  directory.Flush();
}

} // namespace qv
