/*
 * Tests the phone book against real table files in the fixture's folder. Most tests open the
 * directory, add entries and numbers, and then check lookups, table rows and the boxes recorded by
 * the test interface. Tests of cleanup at open destroy the directory object and open it again on
 * the same folder, since that step runs only then. Entries are tied to their numbers by record
 * number, so several tests rely on these being handed out one after another.
 */
#include <algorithm>
#include <fstream>
#include <set>

#include "app/records/tests/records_fixture.h"
#include "engine/core/testing/table_damage.h"
#include "engine/errors/error_codes.h"

namespace qv::testing {
namespace {

using novrix::TFieldCharCase;
using novrix::TIndexCompression;

// "NAME:type:size:required" of each field of a table's restructure definitions, with the default and case.
std::string FieldsOf(novrix::TNOVRIXTable& table) {
  std::string out;
  novrix::TRestructureFieldDefs& fields = table.RestructureFieldDefs();
  // Marks the definitions as outdated so that Update reads them from the table itself, not from
  // what the book last put there.
  fields.SetUpdated(false);
  fields.Update();
  for (int i = 0; i < fields.Count(); ++i) {
    const novrix::TRestructureFieldDef& field = fields.Item(i);
    out += field.Name + ":" + std::to_string(static_cast<int>(field.DataType)) + ":" + std::to_string(field.Size) +
           ":" + (field.Required ? "R" : "-") + ":" + field.DefaultValue +
           (field.CharCase == TFieldCharCase::fcUpperCase ? ":upper" : "") + " ";
  }
  return out;
}

// Gives "[name]fields:compression " for each index. The primary index has no name, so it starts
// with "[]", as in "[]RECORD_NUM:1 ".
std::string IndexesOf(novrix::TNOVRIXTable& table) {
  std::string out;
  novrix::TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
  indexes.SetUpdated(false);
  indexes.Update();
  for (int i = 0; i < indexes.Count(); ++i) {
    const novrix::TRestructureIndexDef& index = indexes.Item(i);
    out += "[" + index.Name + "]" + index.Fields + ":" + std::to_string(static_cast<int>(index.Compression)) + " ";
  }
  return out;
}

TEST_F(RecordsTest, AnEmptyFolderGetsBothPhoneBookTablesWithTheirSchemasAndNoBackupFiles) {
  TQVDirectory& book = OpenDirectory();
  EXPECT_TRUE(book.IsOpen());
  EXPECT_TRUE(ui.Boxes.empty());
  novrix::TNOVRIXTable& names = book.QVNamesTable();
  novrix::TNOVRIXTable& numbers = book.QVNumbersTable();
  EXPECT_EQ(names.GetDescription(), "QVNames");
  EXPECT_EQ(numbers.GetDescription(), "QVNumbers");
  // The type numbers come from the enum, so the expected texts hold even if its order changes.
  const std::string s = std::to_string(static_cast<int>(TFieldType::ftString));
  EXPECT_EQ(FieldsOf(names), "RECORD_NUM:" + std::to_string(static_cast<int>(TFieldType::ftAutoInc)) +
                                 ":0:R: NAME:" + s + ":20:R: PRIORITY:" + s + ":1:R:N:upper SOUND_FILE:" + s +
                                 ":250:-: LAUNCH_FILE:" + s + ":250:-: PICTURE_FILE:" + s +
                                 ":250:-: PLAYBACK_FILE:" + s + ":250:-: ");
  EXPECT_EQ(FieldsOf(numbers), "RECORD_NUM:" + std::to_string(static_cast<int>(TFieldType::ftInteger)) +
                                   ":0:R: PHONE_NUM:" + s + ":15:R: LOCATION:" + s + ":10:-: ");
  EXPECT_EQ(IndexesOf(names), "[]RECORD_NUM:1 [IDX_NAME]NAME:2 ");
  EXPECT_EQ(IndexesOf(numbers), "[]PHONE_NUM:0 [IDX_RECORDNUM]RECORD_NUM:1 ");
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files.insert(entry.path().filename().string());
  }
  // A search from the end limited to position 0 is a test for the prefix, so a file under any
  // other name, such as a backup, fails here and is printed.
  for (const std::string& file : files) {
    EXPECT_TRUE(file.rfind("qvnames.", 0) == 0 || file.rfind("qvnumbers.", 0) == 0) << file;
  }
}

TEST_F(RecordsTest, LookupsGiveTheEntryWithItsLocationAndTheNotFoundValueOtherwise) {
  TQVDirectory& book = OpenDirectory();
  const std::int32_t smith = AddEntry("Smith", "H", "ring.wav", "notes.exe");
  const std::int32_t jones = AddEntry("Jones", "L");
  ASSERT_TRUE(book.AddNumber(smith, "9055551234", "Work"));
  ASSERT_TRUE(book.AddNumber(smith, "5551234567", ""));
  ASSERT_TRUE(book.AddNumber(jones, "4165550000", "Home"));
  // A default record is what a lookup gives for a number it does not find.
  const TPhoneBookRecord none;
  struct Case {
    bool stripOne;
    const char* number;
    TPhoneBookRecord expected;
  } cases[] = {
      {false, "9055551234", {"Smith - Work", "H", "ring.wav", "notes.exe"}},
      {false, "5551234567", {"Smith", "H", "ring.wav", "notes.exe"}},
      {false, "4165550000", {"Jones - Home", "L", "", ""}},
      {false, "15551234567", none},
      {false, "0000000", none},
      {false, "", none},
      {true, "15551234567", {"Smith", "H", "ring.wav", "notes.exe"}},
      {true, "1", none},
      {true, "4165550000", {"Jones - Home", "L", "", ""}},
  };
  for (const Case& c : cases) {
    // Changed while the book is open: the next lookup must follow the new setting. With it on,
    // "15551234567" is found as "5551234567", "1" finds nothing, and "4165550000" is unchanged
    // because it does not start with 1.
    formatting.StripOne = c.stripOne;
    EXPECT_EQ(book.GetRecord(c.number), c.expected) << c.number << " strip " << c.stripOne;
    EXPECT_EQ(book.GetName(c.number), c.expected.Name) << c.number << " strip " << c.stripOne;
  }
}

// The false answer is the only sign of the refusal: no box is shown and the program is not asked
// to end.
TEST_F(RecordsTest, ANumberAnotherEntryHoldsIsRefusedAndBothTablesStayAsTheyWere) {
  TQVDirectory& book = OpenDirectory();
  const std::int32_t smith = AddEntry("Smith");
  const std::int32_t jones = AddEntry("Jones");
  ASSERT_TRUE(book.AddNumber(smith, "9055551234", "Work"));
  const std::string names = Rows(book.QVNamesTable(), "NAME;PRIORITY");
  EXPECT_FALSE(book.AddNumber(jones, "9055551234", "Home"));
  EXPECT_EQ(Rows(book.QVNamesTable(), "NAME;PRIORITY"), names);
  EXPECT_EQ(book.GetName("9055551234"), "Smith - Work");
  // Back in browse state, so the refused row is not left half inserted for the next operation to
  // trip over.
  EXPECT_EQ(book.QVNumbersTable().State(), TDataSetState::dsBrowse);
  EXPECT_TRUE(ui.Boxes.empty());
  EXPECT_EQ(ui.TerminateCount, 0);
}

// A failure of the data-set layer (here: the numbers table is closed) is shown, and the phone book goes on.
TEST_F(RecordsTest, AFrameworkErrorWhileAddingANumberIsShownAndThePhoneBookGoesOn) {
  TQVDirectory& book = OpenDirectory();
  const std::int32_t smith = AddEntry("Smith");
  book.CloseNumbersTable();
  // Answers true although nothing was stored: false is the answer for a number another entry
  // holds, and this failure is told by the box instead.
  EXPECT_TRUE(book.AddNumber(smith, "9055551234", "Work"));
  // An assertion, because the next line reads the first box and must not run when there is none.
  ASSERT_EQ(ui.Boxes.size(), 1u);
  EXPECT_NE(ui.Boxes[0].find("closed"), String::npos) << ui.Boxes[0];
  EXPECT_EQ(ui.TerminateCount, 0);
  book.OpenNumbersTable();
  // Shows that the failed attempt left no row behind; the same number can then be added normally.
  EXPECT_EQ(book.GetName("9055551234"), "");
  EXPECT_TRUE(book.AddNumber(smith, "9055551234", "Work"));
  EXPECT_EQ(book.GetName("9055551234"), "Smith - Work");
}

TEST_F(RecordsTest, DeletingAnEntryTakesItsNumbersAlongAndKeepsTheOthers) {
  TQVDirectory& book = OpenDirectory();
  const std::int32_t smith = AddEntry("Smith");
  const std::int32_t jones = AddEntry("Jones");
  ASSERT_TRUE(book.AddNumber(smith, "9055551234", "Work"));
  ASSERT_TRUE(book.AddNumber(smith, "9055559999", "Home"));
  ASSERT_TRUE(book.AddNumber(jones, "4165550000", ""));
  // Delete acts on the current row, so the entry has to be found first.
  ASSERT_TRUE(book.QVNamesTable().Locate("NAME", Variant(String("Smith")), {}));
  book.QVNamesTable().Delete();
  EXPECT_EQ(Rows(book.QVNamesTable(), "NAME"), "Jones");
  EXPECT_EQ(book.GetRecord("9055551234"), TPhoneBookRecord());
  EXPECT_EQ(book.GetRecord("9055559999"), TPhoneBookRecord());
  EXPECT_EQ(book.GetName("4165550000"), "Jones");
  // The entry's numbers are gone from the table itself, not only from the join.
  EXPECT_TRUE(book.AddNumber(jones, "9055551234", "Work"));
}

// A number whose entry never reached the disk (a save cut short) is dropped when the phone book opens and when it
// is repaired, so the next entry drawing that record number never takes it over.
TEST_F(RecordsTest, NumbersLeftWithoutTheirEntryNeverNameTheNextEntrysCaller) {
  TQVDirectory& book = OpenDirectory();
  const std::int32_t smith = AddEntry("Smith");
  ASSERT_TRUE(book.AddNumber(smith, "5551111", ""));
  // AddNumber accepts a record number without an entry. smith + 1 is the one the next entry will
  // draw, which sets up the wrong match the test looks for.
  ASSERT_TRUE(book.AddNumber(smith + 1, "5552222", ""));
  // Closes the book, so that the next OpenDirectory goes through the cleanup at open.
  directory.reset();

  OpenDirectory();
  // Jones must really draw the orphan's record number; otherwise the empty name below would prove
  // nothing.
  EXPECT_EQ(AddEntry("Jones"), smith + 1);
  EXPECT_EQ(directory->GetName("5552222"), "");
  EXPECT_EQ(directory->GetName("5551111"), "Smith");

  // The same set-up for Repair: Jones holds smith + 1, so the next entry draws smith + 2.
  ASSERT_TRUE(directory->AddNumber(smith + 2, "5553333", ""));
  directory->Repair();
  EXPECT_EQ(AddEntry("Brown"), smith + 2);
  EXPECT_EQ(directory->GetName("5553333"), "");
  EXPECT_EQ(directory->GetName("5551111"), "Smith");
  EXPECT_TRUE(ui.Boxes.empty());
}

// The numbers dropped at open are exactly those whose record number no entry holds, wherever such a number lies
// among the entries (before the first, in a gap a deleted entry left, after the last) and however many gaps without
// numbers the entries have. A dropped number's row is gone: the number can be given to another entry again.
TEST_F(RecordsTest, OpeningDropsExactlyTheNumbersWithoutAnEntry) {
  constexpr int kEntries = 16;
  struct Case {
    const char* what;
    std::vector<int> deleted;   // entries (0 to 15) deleted before the numbers are added
    std::vector<int> numbered;  // entry offsets (any) that get two numbers each; when there are any, every entry
                                // left gets one more
  };
  const std::vector<Case> cases = {
      {"every entry there", {}, {0, 3, 15}},
      {"gaps without numbers only", {1, 2, 5, 9, 10, 13}, {0, 3, 4, 15}},
      {"before the first entry", {}, {-1, -7, 0, 4}},
      {"in the gaps of deleted entries", {2, 3, 6, 8, 12}, {0, 3, 5, 6, 12}},
      {"after the last entry", {0}, {1, 15, 16, 40}},
      {"every other entry gone", {1, 3, 5, 7, 9, 11, 13, 15}, {1, 2, 7, 15}},
      {"no entry left", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {0, 4, 9}},
      {"no numbers", {3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    directory.reset();
    // Each case starts from an empty folder. The directory object is destroyed first so that its
    // files are no longer in use.
    std::filesystem::remove_all(folder);
    TQVDirectory& book = OpenDirectory();
    std::int32_t first = 0;
    for (int i = 0; i < kEntries; ++i) {
      const std::int32_t record = AddEntry("Entry" + std::to_string(i));
      // Record numbers run on from the first, so entry i has the record number first + i, and the
      // offsets in the cases can be used directly.
      if (i == 0) first = record;
    }
    // Offsets outside 0 to 15 never had an entry and count as gone, just like deleted ones: -1 and
    // 16 are gone in each case.
    const auto gone = [&](int i) {
      return i < 0 || i >= kEntries || std::count(c.deleted.begin(), c.deleted.end(), i) > 0;
    };
    for (const int i : c.deleted) {
      ASSERT_TRUE(book.QVNamesTable().FindKey({Variant(first + i)}));
      book.QVNamesTable().Delete();
    }
    // Gives a different number for each pair: i = 3 and n = 9 give "5551039", i = -7 and n = 0
    // give "555930". The last digit is 0 or 1 for the case's own numbers and 9 for the extra one.
    const auto numberOf = [](int i, int n) { return "555" + std::to_string(100 + i) + std::to_string(n); };
    // False only for the case without numbers, which must reach the open with an empty numbers
    // table.
    const bool everyEntryNumbered = !c.numbered.empty();
    for (int i = 0; i < kEntries; ++i) {
      if (everyEntryNumbered && !gone(i)) {
        ASSERT_TRUE(book.AddNumber(first + i, numberOf(i, 9), ""));
      }
    }
    for (const int i : c.numbered) {
      for (int n = 0; n < 2; ++n) ASSERT_TRUE(book.AddNumber(first + i, numberOf(i, n), ""));
    }
    directory.reset();

    OpenDirectory();
    for (const int i : c.numbered) {
      for (int n = 0; n < 2; ++n) {
        EXPECT_EQ(directory->GetName(numberOf(i, n)), gone(i) ? "" : "Entry" + std::to_string(i)) << i;
        // Adding succeeds only if the old row is gone, which a lookup alone cannot show, as it
        // also finds nothing for a row without an entry. The record number first serves even where
        // that entry was deleted, since AddNumber does not need one.
        EXPECT_EQ(directory->AddNumber(first, numberOf(i, n), ""), gone(i)) << i;
      }
    }
    // The other half of "exactly": each entry still there keeps its extra number, so the cleanup
    // took no row too many.
    for (int i = 0; i < kEntries; ++i) {
      if (everyEntryNumbered && !gone(i)) {
        EXPECT_EQ(directory->GetName(numberOf(i, 9)), "Entry" + std::to_string(i)) << i;
      }
    }
  }
  EXPECT_TRUE(ui.Boxes.empty());
}

TEST_F(RecordsTest, PriorityIsStoredUpperCaseAndDefaultsToNormal) {
  TQVDirectory& book = OpenDirectory();
  AddEntry("Lower", "b");
  AddEntry("Missing", "");
  // Rows are separated by commas and fields by bars. "b" comes back as B, and the empty priority
  // as N, the default in the field's definition.
  EXPECT_EQ(Rows(book.QVNamesTable(), "NAME;PRIORITY"), "Lower|B,Missing|N");
}

TEST_F(RecordsTest, NumberLocationsChangeAndSingleNumbersGo) {
  TQVDirectory& book = OpenDirectory();
  const std::int32_t smith = AddEntry("Smith");
  ASSERT_TRUE(book.AddNumber(smith, "9055551234", "Work"));
  ASSERT_TRUE(book.AddNumber(smith, "9055559999", "Home"));
  book.UpdateNumberLocation("9055551234", "Cottage");
  EXPECT_EQ(book.GetName("9055551234"), "Smith - Cottage");
  book.DeleteNumber("9055559999");
  EXPECT_EQ(book.GetName("9055559999"), "");
  // Removes what is left under the entry's record number: of its two numbers one is already
  // deleted, so only "9055551234" remains to go.
  book.DeleteRecordNumbers(smith);
  EXPECT_EQ(book.GetName("9055551234"), "");
}

TEST_F(RecordsTest, ADamagedNamesHeaderAtOpenIsRepairedSilentlyAndLookupsWorkAfterwards) {
  TQVDirectory& book = OpenDirectory();
  const std::int32_t smith = AddEntry("Smith");
  ASSERT_TRUE(book.AddNumber(smith, "9055551234", "Work"));
  // The tables must be let go before their file is damaged from outside, while the database handle
  // has to stay, as the damage is done through it.
  book.Release();
  ASSERT_NE(book.QVDatabaseDB().Handle(), nullptr);
  novrix::InflictTableFault(*book.QVDatabaseDB().Handle(), "qvnames", novrix::TTableFault::DataHeader, false);
  book.Open();
  EXPECT_TRUE(ui.Boxes.empty());
  EXPECT_EQ(ui.TerminateCount, 0);
  EXPECT_TRUE(book.IsOpen());
  // Name and location both come back, so the repair kept the entry's row and its link to the
  // number.
  EXPECT_EQ(book.GetName("9055551234"), "Smith - Work");
}

// A db folder that is a file: the names table cannot be made, which is told once and ends the program; the
// numbers table is not tried after it.
TEST_F(RecordsTest, ADbFolderThatIsAFileIsToldOnceAndEndsTheProgram) {
  // The temporary stream is closed at the end of this statement, so the file is in place before
  // the book tries to use its path as a folder.
  std::ofstream(folder) << "not a folder";
  TQVDirectory& book = OpenDirectory();
  ASSERT_EQ(ui.Boxes.size(), 1u);
  EXPECT_NE(ui.Boxes[0].find("qvnames"), String::npos) << ui.Boxes[0];
  EXPECT_EQ(ui.TerminateCount, 1);
  EXPECT_FALSE(book.IsOpen());
}

} // namespace
} // namespace qv::testing
