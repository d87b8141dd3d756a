// Restructuring tables through the table component: the program's creation sequences (field and index definitions,
// CreateTable, then the restructure definitions and RestructureTable without backup), and what a restructure keeps.
#include <filesystem>

#include "engine/core/data_cursor.h"
#include "engine/datasets/tests/table_fixture.h"

namespace novrix::testing {
namespace {

// The program's sequence: create, then restructure for compression, defaults, case and description.
void CreateLikeTheProgram(TNOVRIXTable& table, void (*define)(TNOVRIXTable&), void (*restructure)(TNOVRIXTable&),
                          const String& description) {
  // Exclusive use is taken before the definitions and given up only after the restructure, so
  // CreateTable and RestructureTable both run under it.
  table.SetExclusive(true);
  define(table);
  table.CreateTable();
  restructure(table);
  // The 1 in third place reads back as the user major version in the first test, and the
  // description through GetDescription. The closing true leaves no backup files; the second test
  // passes false instead and finds a .DBK file.
  table.RestructureTable(0, 0, 1, 0, false, "", description, 512, -1, "", nullptr, "", "", true);
  table.SetExclusive(false);
}

// One field as the engine's cursor reports it, cut down to the attributes under test. The
// defaulted equality goes member by member, so two vectors match only if the fields also come in
// the same order.
struct EngineField {
  std::string name;
  std::uint8_t size;
  bool required;
  std::string defaultValue;
  std::uint8_t charCase;
  bool operator==(const EngineField&) const = default;
};

// The key is held as 1-based field numbers, not names: {3} for IDX_NUMBER is NUMBER, the third
// field of qvlog.
struct EngineIndex {
  std::string name;
  std::vector<std::uint16_t> fields;
  std::uint8_t compression;
  bool unique;
  bool operator==(const EngineIndex&) const = default;
};

TEST_F(TableTest, TheProgramsTablesGetTheirWholeDefinition) {
  struct Case {
    const char* table;
    void (*define)(TNOVRIXTable&);
    void (*restructure)(TNOVRIXTable&);
    const char* description;
    std::vector<EngineField> fields;
    std::vector<EngineIndex> indexes;
  };
  const std::vector<Case> cases = {
      {"qvlog", DefineLog, DefineLogRestructure, "QVLOG",
       {{"DATE", 0, true, "", 0}, {"NAME", 20, false, "", 0}, {"NUMBER", 15, false, "", 0},
        {"RINGS", 0, false, "", 0}, {"CALL_PARAMS", 0, false, "0", 0}},
       {{"", {1}, 0, true}, {"IDX_NUMBER", {3}, 1, false}}},
      {"qvnames", DefineNames, DefineNamesRestructure, "QVNames",
       {{"RECORD_NUM", 0, true, "", 0}, {"NAME", 20, true, "", 0}, {"PRIORITY", 1, true, "N", 2},
        {"SOUND_FILE", 250, false, "", 0}, {"LAUNCH_FILE", 250, false, "", 0}, {"PICTURE_FILE", 250, false, "", 0},
        {"PLAYBACK_FILE", 250, false, "", 0}},
       {{"", {1}, 1, true}, {"IDX_NAME", {2}, 2, true}}},
      {"qvnumbers", DefineNumbers, DefineNumbersRestructure, "QVNumbers",
       {{"RECORD_NUM", 0, true, "", 0}, {"PHONE_NUM", 15, true, "", 0}, {"LOCATION", 10, false, "", 0}},
       {{"", {2}, 0, true}, {"IDX_RECORDNUM", {1}, 1, false}}},
  };
  // Each definition is built once in the memory database and once on disk, and both must read back
  // the same.
  for (const std::string& database : {std::string("Memory"), folder}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(database + " " + c.table);
      TNOVRIXTable& table = Table(c.table, database);
      CreateLikeTheProgram(table, c.define, c.restructure, c.description);
      EXPECT_FALSE(table.DBFlag(kTableWorkFlag));
      EXPECT_EQ(table.GetDescription(), c.description);
      EXPECT_EQ(table.GetUserMajorVersion(), 1);
      TNOVRIXDatabase& db = Session().OpenDatabase(database);
      {
        // A cursor on the engine's handle reads the definitions the engine holds, without going
        // through the component's own lists. The inner block destroys the cursor before
        // CloseDatabase is called.
        TDataCursor cursor(*db.Handle(), false);
        cursor.SetTableName(c.table);
        cursor.SetInMemory(table.InMemory());
        cursor.OpenCursor(false);
        std::vector<EngineField> fields;
        // Field numbers start at 1, so the count itself is the last valid number.
        for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
          const TFieldDefinition& f = cursor.FieldDefinition(n);
          fields.push_back({f.FieldName, f.Size, f.Required, f.DefaultValue, f.CharCase});
        }
        EXPECT_EQ(fields, c.fields);
        std::vector<EngineIndex> indexes;
        for (std::uint8_t slot : cursor.IndexSlots()) {
          const TIndexDefinition d = cursor.GetIndexDefinition(slot);
          // Only the first KeyFieldCount entries of KeyFields belong to the key, so the copy stops
          // there.
          indexes.push_back({d.Name, std::vector<std::uint16_t>(d.KeyFields.begin(), d.KeyFields.begin() + d.KeyFieldCount),
                             d.Compression, d.Unique != 0});
        }
        EXPECT_EQ(indexes, c.indexes);
      }
      Session().CloseDatabase(db);
      // No backup files are kept.
      if (database == folder) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
          const std::string extension = entry.path().extension().string();
          EXPECT_TRUE(extension != ".DBK" && extension != ".IBK" && extension != ".BBK") << entry.path();
        }
      }
    }
  }
  // The upper case forced on PRIORITY, and its default.
  TNOVRIXTable& names = Table("qvnames");
  names.Open();
  names.Append();
  names.FieldByName("NAME").SetAsString("Smith");
  names.FieldByName("PRIORITY").SetAsString("b");
  names.Post();
  // Jones leaves PRIORITY unset although the field is required. The post succeeds because the
  // default N fills it, and the row reads back as Jones|N.
  names.Append();
  names.FieldByName("NAME").SetAsString("Jones");
  names.Post();
  EXPECT_EQ(Rows(names, "NAME;PRIORITY"), "Smith|B,Jones|N");
}

TEST_F(TableTest, RestructureKeepsTheDataAndNumbering) {
  TNOVRIXTable& table = Table("qvnames", folder);
  CreateLikeTheProgram(table, DefineNames, DefineNamesRestructure, "QVNames");
  table.Open();
  for (const char* name : {"Smith", "Jones"}) {
    table.Append();
    table.FieldByName("NAME").SetAsString(name);
    table.Post();
  }
  table.Close();
  // A field dropped: the data-loss event decides; the old files stay as backups.
  table.RestructureFieldDefs().Update();
  table.RestructureFieldDefs().Delete(table.RestructureFieldDefs().IndexOf("SOUND_FILE"));
  // A restructure takes the index list as the whole set wanted: the last test loses its primary
  // index by leaving it out.
  table.RestructureIndexDefs().Update();
  std::vector<TDataLossCause> causes;
  // Setting go to true lets the restructure carry on past the loss. The handlers capture causes
  // and progress by reference, so both must still exist while RestructureTable runs.
  table.OnDataLost = [&](TNOVRIXTable&, TDataLossCause cause, std::string_view, bool& go, bool&) {
    causes.push_back(cause);
    go = true;
  };
  int progress = 0;
  table.OnRestructureProgress = [&](TNOVRIXTable&, std::uint16_t) { ++progress; };
  table.SetExclusive(true);
  // The 100 sets where numbering resumes: the row added afterwards gets 101, while the existing
  // rows keep 1 and 2. The final false asks for backups.
  table.RestructureTable(0, 0, 1, 0, false, "", "QVNames", 512, 100, false);
  EXPECT_FALSE(causes.empty());
  EXPECT_GT(progress, 0);
  bool backup = false;
  // One .DBK file anywhere in the folder is enough, since |= keeps an earlier hit.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) backup |= entry.path().extension() == ".DBK";
  EXPECT_TRUE(backup);
  table.SetExclusive(false);
  table.Open();
  EXPECT_EQ(table.FindField("SOUND_FILE"), nullptr);
  table.Append();
  table.FieldByName("NAME").SetAsString("Brown");
  table.Post();
  EXPECT_EQ(Rows(table, "RECORD_NUM;NAME"), "1|Smith,2|Jones,101|Brown");
}

TEST_F(TableTest, ARestructureWithoutAPrimaryIndexDropsIt) {
  TNOVRIXTable& table = Table("qvnumbers");
  CreateLikeTheProgram(table, DefineNumbers, DefineNumbersRestructure, "QVNumbers");
  table.RestructureFieldDefs().Update();
  table.RestructureIndexDefs().Clear();
  // The new list holds this secondary index alone, so after the restructure one index must remain
  // and it must not be primary.
  table.RestructureIndexDefs().Add("IDX_RECORDNUM", "RECORD_NUM", {}, TIndexCompression::icDuplicateByte);
  table.SetExclusive(true);
  table.RestructureTable(0, 0, 1, 0, false, "", "QVNumbers", 512, -1, true);
  qv::TStringList names;
  table.GetIndexNames(names);
  EXPECT_EQ(names.Count(), 1);
  table.IndexDefs().Update();
  ASSERT_EQ(table.IndexDefs().Count(), 1);
  EXPECT_FALSE(table.IndexDefs().Item(0).Options().Contains(TIndexOption::ixPrimary));
  // This is added to a list that still holds IDX_RECORDNUM, so the second restructure fails on the
  // unknown field name and not on an empty list.
  table.RestructureIndexDefs().Add("IDX_BAD", "NOPE", {});
  EXPECT_EQ(ErrorOf([&] { table.RestructureTable(0, 0, 1, 0, false, "", "", 512, -1, true); }),
            "Field 'NOPE' not found");
  // The work flag has to be cleared on the failing path too, not just after a restructure that
  // succeeds.
  EXPECT_FALSE(table.DBFlag(kTableWorkFlag));
}

} // namespace
} // namespace novrix::testing
