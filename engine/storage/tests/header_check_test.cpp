/*
 * Damages chosen bytes of a table file's header and field definitions, then checks that
 * CheckHeader refuses the result and that RepairHeader names the faults and mends what it can.
 * CheckHeader reports by raising a single code, while RepairHeader writes lines to the cursor's
 * log and returns whether the header was clean. Patches go to the file, so a test calls ReadHeader
 * after changing header bytes, or Reopen after changing definition bytes, before it checks them.
 * Where a verify-only repair comes first, it shows the wording without the outcome, and the fixing
 * run then meets the same damage.
 */
#include <gtest/gtest.h>

#include "engine/storage/tests/data_file_fixture.h"
#include "engine/support/tests/fake_locale_provider.h"

namespace novrix {
namespace {

using testing::Field;
using testing::RaisedCode;

// Definition n of the file starts here.
std::int64_t DefinitionAt(int n) { return 127 + (n - 1) * 768; }

// A locale layer that serves no locale at all.
struct RefusingLocales final : qv::LocaleProvider {
  // Refusing each id is what makes CheckHeader and Create raise 0x3E06 for a table with a language
  // set.
  bool Serves(std::uint32_t) const override { return false; }
  int Compare(std::uint32_t, qv::TCollationStrength, std::string_view, std::string_view) const override { return 0; }
  void MapCase(std::uint32_t, bool, std::span<char>) const override {}
  std::optional<String> LocaleInfo(std::uint32_t, qv::TLocaleItem, int) const override { return std::nullopt; }
};

// Starts each test from a fresh, empty table of three fields, of which Memo is the only BLOB
// field.
class HeaderCheck : public testing::DataFileTest {
protected:
  // A field takes a flag byte plus its physical size, and a string's physical size is its size
  // plus one. Number therefore fills 22 bytes from offset 9, When starts at 31, Memo at 40, and a
  // record is 49 bytes long.
  void SetUp() override { Create({Field("Number", 1, 20), Field("When", 11), Field("Memo", 3)}); }

  // Repair in the given mode; the lines logged.
  std::vector<std::string> Repair(bool verifyOnly, bool* clean = nullptr) {
    // Without clearing, the lines of an earlier repair in the same test would be returned again.
    cursor.log.clear();
    bool result = file.RepairHeader(cursor, verifyOnly);
    if (clean != nullptr) *clean = result;
    return cursor.log;
  }

  // The stored name is a length byte followed by its characters, so " ab" is written as 3 and
  // three characters; whatever the old name left behind them lies past the length.
  void Rename(int n, const std::string& name) {
    Patch(DefinitionAt(n) + 2, std::string(1, static_cast<char>(name.size())) + name);
    Reopen();
  }

  // The code CheckHeader raises, or 0 when it raises nothing.
  std::uint16_t CheckCode() {
    return RaisedCode([&] { file.CheckHeader(); });
  }
};

TEST_F(HeaderCheck, AFreshTablePassesBothChecks) {
  EXPECT_EQ(CheckCode(), 0);
  bool clean = false;
  EXPECT_TRUE(Repair(true, &clean).empty());
  EXPECT_TRUE(clean);
}

TEST_F(HeaderCheck, RefusesOldVersionsAndUnknownLocales) {
  Patch(8, std::string(1, '\x04'));
  file.ReadHeader();
  EXPECT_EQ(CheckCode(), 0x2F03);
  Patch(8, std::string(1, '\x05'));
  Patch(103, LE<std::uint16_t>(0x0409));
  file.ReadHeader();
  // The same language id passes with a provider that serves it and fails with one that does not,
  // so the refusal comes from the locale layer and not from the id itself.
  novrix::testing::FakeLocaleProvider served;
  {
    qv::ScopedLocaleProvider scoped(served);
    EXPECT_EQ(CheckCode(), 0);
  }
  RefusingLocales refusing;
  qv::ScopedLocaleProvider scoped(refusing);
  EXPECT_EQ(CheckCode(), 0x3E06);
}

TEST_F(HeaderCheck, AStoredComputedFieldIsDamageThatRepairClears) {
  Patch(DefinitionAt(2) + 247, std::string(1, '\x01'));
  Reopen();
  EXPECT_EQ(CheckCode(), 0x2301);
  EXPECT_EQ(Repair(true), (std::vector<std::string>{"Invalid computed field flag for field When in table header"}));
  bool clean = true;
  EXPECT_EQ(Repair(false, &clean),
            (std::vector<std::string>{"Invalid computed field flag for field When in table header, error fixed"}));
  // A repair that fixed everything still returns false: the result tells what was found, not what
  // is left.
  EXPECT_FALSE(clean);
  EXPECT_FALSE(file.GetFieldDefinitionByPos(2).Computed);
  EXPECT_EQ(CheckCode(), 0);
}

TEST_F(HeaderCheck, CreateRefusesALocaleThatOpenWouldRefuse) {
  TDataFileLayout layout;
  layout.LanguageID = 0x0407;
  layout.SortID = 1;
  RefusingLocales refusing;
  qv::ScopedLocaleProvider scoped(refusing);
  EXPECT_EQ(RaisedCode([&] { Create({Field("Number", 1, 20)}, layout); }), 0x3E06);
  // The refusal has to come before the existing table is replaced.
  EXPECT_EQ(file.GetFieldCount(), 3) << "the table as it was";
  layout.LanguageID = 0;
  EXPECT_EQ(RaisedCode([&] { Create({Field("Number", 1, 20)}, layout); }), 0) << "language 0 needs no locale";
}

TEST_F(HeaderCheck, HalfARecordAtTheEndIsReportedAndCutOff) {
  TRecord* record = nullptr;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(file.GetRecord(cursor, file.GetHeader().NextPhysicalRecord(), false, false, 1, record));
    file.PutRecord(record);
  }
  file.FlushRecordBuffers();
  // Stores the count of the two new records, so that the ten stray bytes are the only fault to
  // report.
  file.WriteHeader(false);
  const std::int64_t full = file.GetFileSize();
  // Ten bytes are less than one 49-byte record, so the number of whole records stays two.
  Patch(full, std::string(10, 'x'));
  EXPECT_EQ(CheckCode(), 0x2301);
  EXPECT_EQ(Repair(true), (std::vector<std::string>{"Physical records not aligned on even record size boundaries"}))
      << "the count is judged on whole records";
  bool clean = true;
  EXPECT_EQ(Repair(false, &clean),
            (std::vector<std::string>{"Physical records not aligned on even record size boundaries, error fixed"}));
  EXPECT_FALSE(clean);
  EXPECT_EQ(file.GetSize(), full);
  EXPECT_EQ(CheckCode(), 0);
}

TEST_F(HeaderCheck, CountsAndChainPointerAreCheckedAgainstTheFile) {
  Patch(13, LE<std::uint32_t>(3));
  Patch(9, LE<std::uint32_t>(0x80000000));
  file.ReadHeader();
  EXPECT_EQ(CheckCode(), 0x2301);
  EXPECT_EQ(Repair(false), (std::vector<std::string>{"Physical record count not correct, error fixed",
                                                     "Invalid next free record pointer, error fixed"}));
  // An empty table hands out record 1 next, and a free chain pointer of 0 means no free record.
  EXPECT_EQ(file.GetHeader().NextPhysicalRecord(), 1u);
  EXPECT_EQ(file.GetHeader().NextFreeRecord(), 0u);
  EXPECT_EQ(CheckCode(), 0);

  // The cut falls before byte 127, where the first definition starts; the header in memory is not
  // read again, so the file's size alone gives the damage away.
  Truncate(100);
  EXPECT_EQ(CheckCode(), 0x2301) << "a file shorter than its definitions";
}

TEST_F(HeaderCheck, BlobSettingsAreChecked) {
  Patch(4, LE<std::uint32_t>(32));
  file.ReadHeader();
  EXPECT_EQ(CheckCode(), 0x2301);
  bool clean = true;
  EXPECT_EQ(Repair(false, &clean),
            (std::vector<std::string>{"Invalid BLOB block size in table header, error cannot be fixed"}));
  EXPECT_FALSE(clean);
  // A block size of 0 draws no complaint, which leaves the field count as the single fault.
  Patch(4, LE<std::uint32_t>(0));
  Patch(25, LE<std::uint16_t>(2));
  file.ReadHeader();
  EXPECT_EQ(CheckCode(), 0x2301);
  EXPECT_EQ(Repair(true), (std::vector<std::string>{"Invalid BLOB field count in table header"}));
  Repair(false);
  EXPECT_EQ(file.GetBlobFieldCount(), 1);
}

TEST_F(HeaderCheck, DeclaredSizesAreCheckedAndRepairedWherePossible) {
  // 251 is one more than the longest string allowed. Repair lowers it to 250, which moves the
  // later fields, so their stored offsets and the record length are reported as well.
  Patch(DefinitionAt(1) + 86, std::string(1, static_cast<char>(251)));
  Patch(DefinitionAt(2) + 86, std::string(1, '\x05'));
  Reopen();
  EXPECT_EQ(CheckCode(), 0x2301);
  EXPECT_EQ(Repair(true), (std::vector<std::string>{
                              "Invalid field length for field Number in table header (251)",
                              "Invalid field length for field When in table header",
                              "Invalid field offset for field When in table header",
                              "Invalid field offset for field Memo in table header",
                              "Invalid physical record length in table header",
                          }));
  Reopen();
  Repair(false);
  EXPECT_EQ(file.GetFieldDefinitionByPos(1).Size, 250);
  EXPECT_EQ(file.GetFieldDefinitionByPos(1).PhysicalSize, 251);
  EXPECT_EQ(file.GetFieldDefinitionByPos(2).Size, 0);
}

TEST_F(HeaderCheck, AStringOfSizeZeroPassesTheCheckButCannotBeRepaired) {
  Patch(DefinitionAt(1) + 86, std::string(1, '\0'));
  // With size 0, Number shrinks from 22 bytes to 2, so When moves to 9 + 2 = 11, Memo to 20 and
  // the record length to 29. Keeping these in step leaves the zero size as the only oddity.
  Patch(DefinitionAt(2) + 90, LE<std::uint16_t>(11));
  Patch(DefinitionAt(3) + 90, LE<std::uint16_t>(20));
  Patch(21, LE<std::uint16_t>(29));
  Reopen();
  EXPECT_EQ(CheckCode(), 0);
  bool clean = true;
  EXPECT_EQ(Repair(false, &clean),
            (std::vector<std::string>{"Invalid field length for field Number in table header (0), error cannot be fixed"}));
  EXPECT_FALSE(clean);
}

TEST_F(HeaderCheck, NamesAreTrimmedBeforeTheirRulesApply) {
  // Untrimmed, the leading blank would break the first-character rule; trimmed, the name is "ab".
  Rename(2, " ab");
  EXPECT_EQ(CheckCode(), 0);
  EXPECT_TRUE(Repair(false).empty());
  EXPECT_EQ(file.GetFieldDefinitionByPos(2).FieldName, " ab") << "left as stored";
}

TEST_F(HeaderCheck, BadNamesAreRepairedIntoNamesThatPassEveryRule) {
  struct Case {
    std::string stored; // as field 2
    std::vector<std::string> lines;
    int repairedField;
    std::string repaired;
  };
  for (const Case& c : {
           Case{"1st", {"Invalid field name (first character) for field 1st in table header"}, 2, "_1st"},
           Case{"  ", {"Invalid field name (blank) for field # 2 in table header"}, 2, "Repaired_Fld2"},
           Case{"number",
                {"Invalid field name (duplicate) for field Number in table header",
                 "Invalid field name (duplicate) for field number in table header"},
                1, "_1_Number"},
       }) {
    // Creating the table anew keeps one case's repaired names out of the next.
    Create({Field("Number", 1, 20), Field("When", 11), Field("Memo", 3)});
    Rename(2, c.stored);
    EXPECT_EQ(CheckCode(), 0x2301) << c.stored;
    EXPECT_EQ(Repair(true), c.lines);
    Repair(false);
    EXPECT_EQ(file.GetFieldDefinitionByPos(c.repairedField).FieldName, c.repaired);
    EXPECT_EQ(CheckCode(), 0) << c.stored;
  }
}

TEST_F(HeaderCheck, RepairedDuplicateNamesStayUniqueAndShort) {
  std::string longName(30, 'N');
  Rename(1, longName);
  // Field 2 already has the shape of a repaired duplicate, a position prefix before a cut name, so
  // new names must avoid it. Prefixing 30 characters with three more would give 33, so they must
  // also be shortened.
  Rename(2, "_2_" + longName.substr(0, 27));
  Rename(3, longName);
  Repair(false);
  for (int n = 1; n <= 3; ++n) EXPECT_LE(file.GetFieldDefinitionByPos(n).FieldName.size(), 30u);
  EXPECT_EQ(CheckCode(), 0);
}

TEST_F(HeaderCheck, ExpressionsDecimalsAndNumbersAreCheckedAndRepaired) {
  // Rejects just the text "bad", so the two expressions set below are the ones reported.
  table.verifier = [](std::string_view text, std::uint8_t) { return text != "bad"; };
  TFieldDefinition changed = file.GetFieldDefinitionByPos(2);
  changed.DefaultValue = "bad";
  changed.MaxValue = "bad";
  changed.FieldNumber = 7;
  file.UpdateFieldDefinitionByPos(2, changed);
  Patch(DefinitionAt(1) + 87, std::string(1, '\x02'));
  file.WriteFields();
  // Patched after WriteFields, so that the byte Reopen loads does not depend on what that call
  // wrote.
  Patch(DefinitionAt(1) + 87, std::string(1, '\x02'));
  Reopen();
  EXPECT_EQ(CheckCode(), 0x2301);
  EXPECT_EQ(Repair(false), (std::vector<std::string>{
                               "Invalid field decimals for field Number in table header, error fixed",
                               "Invalid default value for field When in table header, error fixed",
                               "Invalid maximum value for field When in table header, error fixed",
                               "Invalid field number for field When in table header, error fixed",
                           }));
  EXPECT_EQ(CheckCode(), 0);
  EXPECT_TRUE(file.WriteFields()) << "repair marks the definitions changed";
}

TEST_F(HeaderCheck, UnknownTypesCannotBeRepaired) {
  Patch(DefinitionAt(3) + 84, std::string(1, '\0'));
  // Without a known type Memo no longer counts as a BLOB field, so the stored count is lowered to
  // 0 to keep a second line out of the log.
  Patch(25, LE<std::uint16_t>(0));
  Reopen();
  EXPECT_EQ(CheckCode(), 0x2301);
  bool clean = true;
  // A field of a type the header does not know leaves the offsets unknowable: nothing is recomputed or cut.
  EXPECT_EQ(Repair(false, &clean),
            (std::vector<std::string>{"Invalid field data type (Unknown) for field Memo in table header, error cannot be fixed"}));
  EXPECT_FALSE(clean);
}

} // namespace
} // namespace novrix
