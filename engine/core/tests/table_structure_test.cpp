// Structure verification's error contexts, the change tests of a restructure, field renumbering and the progress
// rule of the maintenance operations.
#include "engine/core/table_structure.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/progress_steps.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/testing/table_factory.h"

namespace novrix {
namespace {

using testing::MakeField;

// Passed to each verification and index comparison below. The error cases expect these two strings
// back as DatabaseContext and TableContext, so changing them here means changing the literals
// there too.
const TStructureContext kContext{"db/", "CALLS"};

TFieldDefinition Field(std::uint16_t number, std::string name, std::uint8_t type, std::uint8_t size = 0) {
  TFieldDefinition field = MakeField(std::move(name), type, size);
  field.FieldNumber = number;
  return field;
}

// Copies the given numbers into KeyFields from slot 0 and leaves the other slots as the definition
// initialises them. The list must not be longer than KeyFields, since the loop checks no bound.
TIndexDefinition Index(std::string name, std::vector<std::uint16_t> fields) {
  TIndexDefinition definition;
  definition.Name = std::move(name);
  for (std::size_t k = 0; k < fields.size(); ++k) definition.KeyFields[k] = fields[k];
  return definition;
}

// The starting point that each case damages in one place. Its field numbers are 1 to 3, so a key
// on 3 reaches the BLOB field and a key on 4 reaches no field.
TTableStructure Calls() {
  TTableStructure structure;
  structure.Layout.Data.Fields = {Field(1, "Number", kFieldTypeInteger), Field(2, "Name", kFieldTypeString, 20),
                                  Field(3, "Note", kFieldTypeBlob)};
  structure.Layout.Primary = Index("", {1});
  return structure;
}

// Each case damages a fresh structure, so the error raised can come from that one change. The test
// compares the code together with all four contexts, because a right code with the wrong field or
// index name would mislead whoever reads the error.
TEST(StructureVerification, ErrorsCarryTheFieldAndIndexContexts) {
  struct Case {
    const char* What;
    void (*Damage)(TTableStructure&);
    std::uint16_t Code;
    const char* Field;
    const char* Index;
  };
  // The field context is the field's name when the key number resolves, as with 3 giving "Note",
  // and the number as text when it does not, as with "0" for the gap in {1, 0, 2} and "4" for the
  // text index. An error in the primary index reports "Primary" although that index has an empty
  // name, while one in the text index leaves the index context empty.
  const std::vector<Case> cases = {
      // The first of the two fields that share a number is the one reported.
      {"duplicate number", [](TTableStructure& s) { s.Layout.Data.Fields[1].FieldNumber = 1; },
       NOVRIX_INVALIDFLDTYPE, "Number", ""},
      {"bad default", [](TTableStructure& s) { s.Layout.Data.Fields[0].DefaultValue = "abc"; },
       NOVRIX_INVALIDVCHKSTRUCT, "Number", ""},
      {"computed field", [](TTableStructure& s) { s.Layout.Data.Fields[0].Computed = true; }, NOVRIX_INVALIDFLDTYPE,
       "Number", ""},
      {"primary gap", [](TTableStructure& s) { s.Layout.Primary = Index("", {1, 0, 2}); }, NOVRIX_INVALIDIDXDESC,
       "0", "Primary"},
      {"BLOB key", [](TTableStructure& s) { s.Layout.Secondary = {Index("ByNote", {3})}; }, NOVRIX_SEARCHCOLREQD,
       "Note", "ByNote"},
      {"index name", [](TTableStructure& s) { s.Layout.Secondary = {Index("9th", {2})}; }, NOVRIX_INVALIDINDEXNAME,
       "", "9th"},
      {"text index field", [](TTableStructure& s) { s.Layout.TextIndex = Index("", {4}); }, NOVRIX_INVALIDIDXDESC,
       "4", ""},
      {"small blocks", [](TTableStructure& s) { s.Layout.Data.BlobBlockSize = 63; }, NOVRIX_BLOBLIMIT, "", ""},
      {"unknown locale", [](TTableStructure& s) { s.Layout.Data.LanguageID = 0x7777; }, NOVRIX_CANNOTLOADLDDRV, "",
       ""},
  };
  for (const Case& c : cases) {
    TTableStructure structure = Calls();
    c.Damage(structure);
    try {
      VerifyStructureInformation(kContext, structure, 0, false);
      // Reached when the verification raises nothing. Without this line such a case would count as
      // a success, as the checks sit in the catch block.
      ADD_FAILURE() << c.What << " passed";
    } catch (const ENOVRIXEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), c.Code) << c.What;
      EXPECT_EQ(error.DatabaseContext(), "db/") << c.What;
      EXPECT_EQ(error.TableContext(), "CALLS") << c.What;
      EXPECT_EQ(error.FieldContext(), c.Field) << c.What;
      EXPECT_EQ(error.IndexContext(), c.Index) << c.What;
    }
  }
  // The structure is undamaged here, so the error can only come from the third argument, -2, where
  // the cases above pass 0.
  TTableStructure structure = Calls();
  EXPECT_THROW(VerifyStructureInformation(kContext, structure, -2, false), ENOVRIXEngineError);
}

// Verification writes into the structure it is given and goes through the fields in order. The
// third field's name raises the error, but by then the first has been trimmed and the second has
// its offset, so a caller that catches the error holds a partly normalised structure.
TEST(StructureVerification, FieldsVerifiedBeforeAnErrorKeepTheirNormalisedValues) {
  TTableStructure structure = Calls();
  structure.Layout.Data.Fields[0].FieldName = "  Number  ";
  // An integer field takes no declared size, so the 9 has to be back at 0 after verification.
  structure.Layout.Data.Fields[0].Size = 9;
  structure.Layout.Data.Fields[2].FieldName = "2nd";
  EXPECT_THROW(VerifyStructureInformation(kContext, structure, 0, false), ENOVRIXEngineError);
  EXPECT_EQ(structure.Layout.Data.Fields[0].FieldName, "Number");
  EXPECT_EQ(structure.Layout.Data.Fields[0].Size, 0);
  EXPECT_EQ(structure.Layout.Data.Fields[1].Offset, 14);
}

TEST(StructureChanges, OnlyWhatStoredValuesDependOnCounts) {
  const TFieldDefinition base = Field(2, "Name", kFieldTypeString, 20);
  struct Case {
    const char* What;
    void (*Change)(TFieldDefinition&);
    bool Changed;
  };
  const std::vector<Case> cases = {
      {"name", [](TFieldDefinition& f) { f.FieldName = "Caller"; }, false},
      {"description", [](TFieldDefinition& f) { f.Description = "who"; }, false},
      {"default in other case", [](TFieldDefinition& f) { f.DefaultValue = "x"; }, true},
      {"required", [](TFieldDefinition& f) { f.Required = true; }, true},
      {"physical size", [](TFieldDefinition& f) { f.PhysicalSize = 30; }, true},
      {"character case", [](TFieldDefinition& f) { f.CharCase = 2; }, true},
      {"number", [](TFieldDefinition& f) { f.FieldNumber = 5; }, true},
  };
  for (const Case& c : cases) {
    // A new copy of the base for each case keeps one change from carrying over into the next.
    TFieldDefinition changed = base;
    c.Change(changed);
    EXPECT_EQ(FieldDefinitionHasChanged(base, changed), c.Changed) << c.What;
  }
  // Both copies differ from the base but are compared with each other, so the letter case of
  // MinValue is the one difference between them.
  TFieldDefinition upper = base;
  TFieldDefinition lower = base;
  upper.MinValue = "ABC";
  lower.MinValue = "abc";
  EXPECT_FALSE(FieldDefinitionHasChanged(upper, lower)) << "expressions compare ignoring case";
}

// The same index can count as changed although its own definition is equal on both sides, because
// the comparison also looks up its key fields in the old and new field lists.
TEST(StructureChanges, AnIndexChangesWithItsFlagsItsFieldsOrTheirDefinitions) {
  const std::vector<TFieldDefinition> before = {Field(1, "Number", kFieldTypeInteger),
                                                Field(2, "Name", kFieldTypeString, 20)};
  std::vector<TFieldDefinition> after = before;
  const TIndexDefinition index = Index("ByName", {2});
  EXPECT_FALSE(IndexDefinitionHasChanged(kContext, index, index, before, after));
  TIndexDefinition unique = index;
  unique.Unique = 1;
  EXPECT_TRUE(IndexDefinitionHasChanged(kContext, index, unique, before, after));
  // The key refers to field number 2, which the rename leaves alone, so the field is still found
  // and its new name is ignored.
  after[1].FieldName = "Caller";
  EXPECT_FALSE(IndexDefinitionHasChanged(kContext, index, index, before, after)) << "a rename is no change";
  // The index is again compared with itself. The new physical size of its key field alone turns
  // the answer to true.
  after[1].PhysicalSize = 41;
  EXPECT_TRUE(IndexDefinitionHasChanged(kContext, index, index, before, after));
  // No field carries number 7, so the lookup raises an error instead of answering true or false,
  // and the number itself becomes the field context.
  const TIndexDefinition missing = Index("ByName", {7});
  try {
    IndexDefinitionHasChanged(kContext, index, missing, before, after);
    ADD_FAILURE() << "a key field the new fields lack passed";
  } catch (const ENOVRIXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), NOVRIX_OUTOFRANGE);
    EXPECT_EQ(error.FieldContext(), "7");
  }
}

// Fields get their position, counted from 1, as their number: 7 becomes 1, 3 becomes 2 and 5
// becomes 3. The keys must be mapped while the fields still carry the old numbers. Were the fields
// renumbered first, the primary key's 3 would match B, which is then number 3, and the key would
// stay on 3 instead of moving to 2 with A.
TEST(StructureChanges, RenumberingMapsKeyFieldsBeforeTheFields) {
  TTableStructure structure;
  structure.Layout.Data.Fields = {Field(7, "C", kFieldTypeInteger), Field(3, "A", kFieldTypeInteger),
                                  Field(5, "B", kFieldTypeString, 10)};
  structure.Layout.Primary = Index("", {3});
  structure.Layout.Secondary = {Index("ByBC", {5, 7}), Index("Stale", {9})};
  structure.Layout.TextIndex = Index("", {5});
  ResetFieldNumbers(structure);
  EXPECT_EQ(structure.Layout.Primary.KeyFields[0], 2);
  EXPECT_EQ(structure.Layout.Secondary[0].KeyFields[0], 3);
  EXPECT_EQ(structure.Layout.Secondary[0].KeyFields[1], 1);
  EXPECT_EQ(structure.Layout.Secondary[1].KeyFields[0], 9) << "a number no field carries stays";
  EXPECT_EQ(structure.Layout.TextIndex.KeyFields[0], 3);
  for (std::uint16_t p = 1; p <= 3; ++p) EXPECT_EQ(structure.Layout.Data.Fields[p - 1].FieldNumber, p);
}

TEST(ProgressSteps, ReportsWhenGrownByTheStepAndOneHundredAtTheEnd) {
  struct Case {
    std::uint16_t Steps;
    TPercentRounding Rounding;
    std::vector<std::uint16_t> Reported;
  };
  // Three units of work give 33.3, 66.7 and 100 percent. With 20 steps the step is 5, so all three
  // are reported, and the rounding decides between 67 and 66. With 0 or 1 steps the step is 100
  // and nothing is reported before the end.
  const std::vector<Case> cases = {
      {20, TPercentRounding::HalfEven, {33, 67, 100}},
      {20, TPercentRounding::Truncate, {33, 66, 100}},
      {0, TPercentRounding::HalfEven, {100}},
      {1, TPercentRounding::HalfEven, {100}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint16_t> reported;
    // Zero steps is handled apart because 100 / 0 must not be evaluated.
    const std::uint16_t step = c.Steps == 0 ? 100 : static_cast<std::uint16_t>(100 / c.Steps);
    TProgressSteps progress(step, c.Rounding, [&](std::uint16_t percent) { reported.push_back(percent); });
    // The last call already stands at 3 of 3 and Finish follows it, yet the expected lists hold
    // 100 once, so the end must not be reported twice.
    for (std::uint64_t done = 1; done <= 3; ++done) progress.Progress(done, 3);
    progress.Finish();
    EXPECT_EQ(reported, c.Reported) << c.Steps;
  }
  TProgressSteps halves(5, TPercentRounding::HalfEven, [](std::uint16_t) {});
  EXPECT_EQ(halves.Percent(1, 8), 12) << "12.5 goes to the even neighbour";
  EXPECT_EQ(halves.Percent(3, 8), 38) << "37.5 goes to the even neighbour";
  // A total of zero counts as finished, so an operation on an empty table needs no division by its
  // total.
  EXPECT_EQ(halves.Percent(0, 0), 100);
}

} // namespace
} // namespace novrix
