// The restructure field and index definition lists: their checks, reading them from a table, the index search by
// fields, and their encoding for the engine.
#include "engine/datasets/tests/table_fixture.h"
#include "engine/storage/index_header.h"

namespace novrix::testing {
namespace {

// Covers the name checks of Add and Find, both of which ignore case.
TEST(RestructureFieldDefs, NamesAreUniqueIgnoringCase) {
  TRestructureFieldDefs fields;
  fields.Add(1, "Name", TFieldType::ftString, 20);
  EXPECT_EQ(ErrorOf([&] { fields.Add(2, "NAME", TFieldType::ftString, 20); }), "Duplicate field name 'NAME'");
  EXPECT_EQ(ErrorOf([&] { fields.Add(2, "", TFieldType::ftString, 20); }), "Field name missing");
  EXPECT_EQ(ErrorOf([&] { fields.Find("other"); }), "Field 'other' not found");
  // The two refused calls to Add must have left nothing in the list.
  EXPECT_EQ(fields.Count(), 1);
  EXPECT_EQ(fields.Find("NAME").FieldNo, 1);
}

TEST(RestructureFieldDefs, SizesMustFitTheirType) {
  struct Case {
    TFieldType type;
    int size;
    bool valid;
  };
  // Variable-size types take 1 to 250, ftBCD takes 0 to 32, and fixed types such as ftInteger take
  // only 0. The last case, 65537, would become a valid 1 if it were cut to 16 bits before the
  // check.
  const Case cases[] = {
      {TFieldType::ftString, 0, false},  {TFieldType::ftString, 1, true},     {TFieldType::ftString, 250, true},
      {TFieldType::ftString, 251, false}, {TFieldType::ftFixedChar, 251, false}, {TFieldType::ftBytes, 0, false},
      {TFieldType::ftVarBytes, 250, true}, {TFieldType::ftInteger, 4, false},  {TFieldType::ftInteger, 0, true},
      {TFieldType::ftDateTime, 8, false}, {TFieldType::ftBCD, 0, true},        {TFieldType::ftBCD, 32, true},
      {TFieldType::ftBCD, 33, false},     {TFieldType::ftBCD, -1, false},      {TFieldType::ftString, 65537, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qv::FieldTypeName(c.type) + " " + std::to_string(c.size));
    // A new list for each case, so the count is 1 after an accepted Add and 0 after a refused one.
    TRestructureFieldDefs fields;
    EXPECT_EQ(ErrorOf([&] { fields.Add(1, "F", c.type, c.size); }), c.valid ? "(no error)" : "Invalid field size");
    EXPECT_EQ(fields.Count(), c.valid ? 1 : 0);
  }
}

TEST(RestructureFieldDefs, EditingKeepsOrderAndChecks) {
  TRestructureFieldDefs fields;
  fields.Add(1, "A", TFieldType::ftInteger);
  fields.Add(2, "B", TFieldType::ftInteger);
  // Inserting C at 0 gives C, A, B; moving position 0 to 2 gives A, B, C. Deleting position 1 then
  // leaves A, C.
  fields.Insert(0, 3, "C", TFieldType::ftInteger);
  fields.Move(0, 2);
  auto names = [&] {
    std::string out;
    for (int i = 0; i < fields.Count(); ++i) out += fields.Item(i).Name;
    return out;
  };
  EXPECT_EQ(names(), "ABC");
  fields.Delete(1);
  EXPECT_EQ(names(), "AC");
  TRestructureFieldDefs copy;
  // Must disappear: Assign replaces the contents and does not append to them.
  copy.Add(9, "Z", TFieldType::ftInteger);
  copy.Assign(fields);
  EXPECT_EQ(copy.Count(), 2);
  // C is now at position 1 but keeps field number 3, because editing the list does not renumber
  // the fields.
  EXPECT_EQ(copy.Item(1).FieldNo, 3);
  EXPECT_EQ(copy.IndexOf("c"), 1);
  EXPECT_EQ(copy.IndexOf("B"), -1);
}

TEST(RestructureIndexDefs, FieldSearchSkipsDescendingAndPartialNames) {
  TRestructureIndexDefs indexes;
  indexes.Add("IDX_AB_DESC", "A;B", {TIndexOption::ixDescending});
  indexes.Add("IDX_AB", "A;B", {});
  indexes.Add("IDX_A_CI", "a", {TIndexOption::ixCaseInsensitive});
  indexes.Add("IDX_LONG", "AB", {});
  // This list was filled by hand and belongs to no table, so it is marked as up to date before the
  // search.
  indexes.SetUpdated(true);
  struct Case {
    const char* fields;
    bool caseInsensitive;
    const char* found;
  };
  // "A" finds IDX_A_CI although IDX_AB comes earlier and also begins with A, so an exact match
  // wins over a leading part. "a;b" without regard to case finds nothing, as IDX_AB is
  // case-sensitive, and "B" fails because it does not lead any index.
  for (const Case& c : {Case{"A", false, "IDX_A_CI"}, Case{"A;B", false, "IDX_AB"}, Case{"a;b", true, ""},
                        Case{"AB", false, "IDX_LONG"}, Case{"B", false, ""}, Case{"A", true, "IDX_A_CI"}}) {
    SCOPED_TRACE(c.fields);
    const TRestructureIndexDef* index = indexes.GetIndexForFields(c.fields, c.caseInsensitive);
    EXPECT_EQ(index != nullptr ? index->Name : String(), c.found);
  }
  TRestructureIndexDefs ab;
  ab.Add("IDX_AB", "A;B", {});
  ab.Add("IDX_AB2", "AB", {});
  ab.Add("IDX_DESC", "A", {TIndexOption::ixDescending});
  ab.SetUpdated(true);
  // With no exact ascending index on A, the leading field of "A;B" is enough. IDX_DESC covers
  // exactly A but is descending, and the field AB only shares a first letter with A.
  ASSERT_NE(ab.GetIndexForFields("A", false), nullptr);
  EXPECT_EQ(ab.GetIndexForFields("A", false)->Name, "IDX_AB");
  // GetIndexForFields answers a failed search with null, while FindIndexForFields raises an error.
  EXPECT_EQ(ErrorOf([&] { ab.FindIndexForFields("B"); }), "No index for fields 'B'");
  EXPECT_EQ(ErrorOf([&] { ab.Add("idx_ab", "B", {}); }), "Duplicate index name 'idx_ab'");
  // Empty names are exempt from the duplicate check, so both are accepted: three named indexes and
  // two unnamed make five.
  ab.Add("", "B", {});
  ab.Add("", "A", {});
  EXPECT_EQ(ab.Count(), 5);
}

TEST_F(TableTest, UpdateRefillsTheListsFromTheTable) {
  TNOVRIXTable& table = Created("qvnames", DefineNames);
  TRestructureFieldDefs& fields = table.RestructureFieldDefs();
  fields.Update();
  ASSERT_EQ(fields.Count(), 7);
  EXPECT_EQ(fields.Item(0).DataType, TFieldType::ftAutoInc);
  EXPECT_EQ(fields.Item(2).Name, "PRIORITY");
  EXPECT_EQ(fields.Item(2).Size, 1);
  EXPECT_TRUE(fields.Item(2).Required);
  // Update numbers the fields from 1 in table order, so the item at position 6 is field 7.
  EXPECT_EQ(fields.Item(6).FieldNo, 7);
  // Edits are lost to the next Update.
  fields.Clear();
  fields.Add(1, "ONLY", TFieldType::ftInteger);
  fields.Update();
  EXPECT_EQ(fields.Count(), 7);
  EXPECT_EQ(fields.IndexOf("ONLY"), -1);

  TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
  indexes.Update();
  ASSERT_EQ(indexes.Count(), 2);
  EXPECT_EQ(indexes.Item(0).Name, "");
  EXPECT_EQ(indexes.Item(0).Fields, "RECORD_NUM");
  EXPECT_TRUE(indexes.Item(0).Options.Contains(TIndexOption::ixPrimary));
  EXPECT_TRUE(indexes.Item(1).Options.Contains(TIndexOption::ixCaseInsensitive));
  EXPECT_EQ(indexes.Item(1).Fields, "NAME");
  // A property change of the table makes them out of date.
  table.SetTableName("qvnumbers");
  EXPECT_FALSE(fields.Updated());
  EXPECT_FALSE(indexes.Updated());
  // Neither Update may still be holding the database.
  EXPECT_FALSE(table.DBFlag(kFieldDefsFlag) || table.DBFlag(kIndexDefsFlag));
  // The name goes back so that TearDown deletes the table that was really created.
  table.SetTableName("qvnames");
}

TEST(RestructureEncoding, FieldsReachTheEngineWithTheirExtras) {
  TRestructureFieldDefs fields;
  // For ftBCD the size 32 is the number of decimals: the engine gets it in Decimals, and Size
  // stays 0.
  fields.Add(1, "AMOUNT", TFieldType::ftBCD, 32, true, "0", "-5", "99", "money", TFieldCharCase::fcNoChange);
  fields.Add(2, "PRIORITY", TFieldType::ftString, 1, true, "N", "", "", "", TFieldCharCase::fcUpperCase);
  // The description has 60 characters, and the encoding must cut it to 50.
  fields.Add(5, "NOTE", TFieldType::ftMemo, 0, false, "", "", "", std::string(60, 'd'));
  fields.Add(65537, "NEW", TFieldType::ftInteger);
  TRestructureIndexDefs indexes;
  const TRestructureArrays arrays = EncodeRestructure(fields, indexes, {});
  ASSERT_EQ(arrays.Fields.size(), 4u);
  // A field number beyond the table's range takes no old field's values (65537 must not become field 1).
  EXPECT_EQ(arrays.Fields[3].FieldNumber, 0);
  EXPECT_EQ(arrays.Fields[0].Decimals, 32);
  EXPECT_EQ(arrays.Fields[0].Size, 0);
  EXPECT_EQ(arrays.Fields[0].DefaultValue, "0");
  EXPECT_EQ(arrays.Fields[0].MinValue, "-5");
  EXPECT_EQ(arrays.Fields[0].MaxValue, "99");
  EXPECT_EQ(arrays.Fields[0].Description, "money");
  EXPECT_EQ(arrays.Fields[1].Size, 1);
  EXPECT_EQ(arrays.Fields[1].CharCase, 2);
  EXPECT_TRUE(arrays.Fields[1].Required);
  EXPECT_EQ(arrays.Fields[2].FieldNumber, 5);
  EXPECT_EQ(arrays.Fields[2].Description.size(), 50u);
  // No index at all: no primary index, and "Sys Text" without fields.
  ASSERT_EQ(arrays.Indexes.size(), kTextSlot + 1u);
  EXPECT_EQ(arrays.SecondaryCount, 0);
  // Slot 0 is reserved for the primary index and stays in the array without key fields when there
  // is none. The text index always sits in kTextSlot, whatever the number of secondary indexes.
  EXPECT_EQ(arrays.Indexes[0].KeyFieldCount, 0);
  EXPECT_EQ(arrays.Indexes[kTextSlot].Name, "Sys Text");
  EXPECT_EQ(arrays.Indexes[kTextSlot].Compression, 3);
}

TEST(RestructureEncoding, IndexesTakeTheirSlots) {
  TRestructureFieldDefs fields;
  std::string all;
  // Builds 17 fields and the list "F1;F2;...;F17", one more than the 16 key fields an index can
  // hold.
  for (int i = 1; i <= 17; ++i) {
    fields.Add(i, "F" + std::to_string(i), TFieldType::ftInteger);
    all += (i > 1 ? ";F" : "F") + std::to_string(i);
  }
  TRestructureIndexDefs indexes;
  indexes.Add("IDX_ALL", all, {TIndexOption::ixDescending}, TIndexCompression::icDuplicateByte);
  indexes.Add("IDX_2", "F2", {TIndexOption::ixCaseInsensitive}, TIndexCompression::icTrailingByte);
  indexes.Add("", "F17", kPrimaryUnique, TIndexCompression::icNone);
  const TRestructureArrays arrays = EncodeRestructure(fields, indexes, {"F3", "F4"});
  // The primary index listed third moves to the front of the list and into slot 0.
  EXPECT_EQ(indexes.Item(0).Name, "");
  EXPECT_EQ(indexes.Item(1).Name, "IDX_ALL");
  // Counts only IDX_ALL and IDX_2, not the primary index or the text index.
  EXPECT_EQ(arrays.SecondaryCount, 2);
  EXPECT_EQ(arrays.Indexes[0].KeyFields[0], 17);
  EXPECT_EQ(arrays.Indexes[0].Unique, 1);
  const TIndexDefinition& wide = arrays.Indexes[1];
  EXPECT_EQ(wide.Name, "IDX_ALL");
  // The seventeenth field is dropped without an error, so the last key entry is field 16.
  EXPECT_EQ(wide.KeyFieldCount, 16);
  EXPECT_EQ(wide.KeyFields[15], 16);
  EXPECT_EQ(wide.Compression, 1);
  // The descending option is set on each key field separately; the last one is checked to show
  // that it reaches the end.
  EXPECT_EQ(wide.FieldDescending[15], 1);
  EXPECT_EQ(arrays.Indexes[2].CaseInsensitive, 1);
  EXPECT_EQ(arrays.Indexes[2].Compression, 2);
  // The text index takes its fields from the third argument, here F3 and F4, stored as field
  // numbers 3 and 4.
  EXPECT_EQ(arrays.Indexes[kTextSlot].KeyFieldCount, 2);
  EXPECT_EQ(arrays.Indexes[kTextSlot].KeyFields[1], 4);
  // Add accepts an unknown field name, because the index list does not know the fields. The error
  // comes only when both lists are encoded together.
  indexes.Add("IDX_BAD", "F1;NOPE", {});
  EXPECT_EQ(ErrorOf([&] { EncodeRestructure(fields, indexes, {}); }), "Field 'NOPE' not found");
}

} // namespace
} // namespace novrix::testing
