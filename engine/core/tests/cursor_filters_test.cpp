/*
 * Checks that filters on a table cursor show the right records, and that the index work behind
 * them costs what is expected. The main method is comparison: a filtered cursor is walked in both
 * directions and must match Expected, which reads an unfiltered cursor and evaluates the same
 * expressions on each record. TextMaker supplies random records and filter texts for this, while
 * the fixed tests pin optimisation levels, key counts, errors, handles, callbacks, clones and
 * updates. The usual order is to create the table, load records, refresh the cursor, then add and
 * activate a filter; one that is merely added hides nothing.
 */
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/tests/cursor_fixture.h"
#include "engine/storage/tests/record_writer.h"
#include "engine/errors/error_codes.h"
#include "engine/expr/exp_eval.h"
#include "engine/expr/exp_values.h"

namespace novrix {
namespace {

using testing::CursorFixture;
using testing::MakeField;
using testing::TableSpec;

// The type code of the Flag column, whose value Add passes as a 16-bit word.
constexpr std::uint8_t kBoolean = 4;

// Calls: Id (primary where there is one), Amount, Name, State, Flag.
struct Call {
  std::int32_t id;
  // An empty optional becomes a NULL column; Add passes a null pointer for it.
  std::optional<std::int32_t> amount;
  std::optional<std::string> name, state;
  std::optional<std::uint16_t> flag;
};

class Filters : public CursorFixture {
protected:
  // The numbers in braces are 1-based field positions: {3} is Name, {2} is Amount, {4} is State.
  // The descending switch turns ByName and ByAmount around, while ByNameNoCase and ByState stay
  // ascending, so one table can hold both directions.
  static TableSpec CallSpec(bool primary, bool secondaries, bool descending, std::uint16_t language) {
    TableSpec spec;
    spec.Fields = {MakeField("Id", kFieldTypeInteger), MakeField("Amount", kFieldTypeInteger),
                   MakeField("Name", kFieldTypeString, 8), MakeField("State", kFieldTypeString, 2),
                   MakeField("Flag", kBoolean)};
    if (primary) spec.PrimaryKey = {1};
    if (secondaries) {
      TableSpec::Secondary byName("ByName", {3});
      byName.Descending = descending;
      TableSpec::Secondary byNameNoCase("ByNameNoCase", {3});
      byNameNoCase.CaseInsensitive = true;
      TableSpec::Secondary byAmount("ByAmount", {2});
      byAmount.Descending = descending;
      spec.Indexes = {byName, byNameNoCase, byAmount, TableSpec::Secondary("ByState", {4})};
    }
    spec.LanguageID = language;
    return spec;
  }

  // Loads one call and returns its physical record number, the value Walk and Expected collect.
  // Record takes addresses, so the numbers are first copied into locals; the 0 that value_or
  // supplies is not stored, because a missing value is passed as a null pointer.
  std::uint32_t Add(TDataCursor& cursor, const Call& call) {
    const std::int32_t id = call.id;
    const std::int32_t amount = call.amount.value_or(0);
    const std::uint16_t flag = call.flag.value_or(0);
    const auto record = Record(cursor, {&id, call.amount ? &amount : nullptr, call.name ? call.name->c_str() : nullptr,
                                        call.state ? call.state->c_str() : nullptr, call.flag ? &flag : nullptr});
    return TRecordLoader(cursor).Load(record).RecordNumber;
  }

  // The records the cursor shows, walking forward, and walking backward (reversed back).
  static std::vector<std::uint32_t> Walk(TDataCursor& cursor, bool backward) {
    std::vector<std::uint32_t> seen;
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    if (backward) {
      cursor.SetToEnd();
      // A return of 0 means a record was read. The size limit ends the loop if a faulty cursor
      // does not reach its end; the tables here hold at most 240 records.
      while (cursor.GetPriorRecord(buffer) == 0 && seen.size() < 100000) {
        // Inserting at the front turns the backward walk into forward order, so both directions
        // can be compared with the same list.
        seen.insert(seen.begin(), static_cast<std::uint32_t>(cursor.GetPhysicalRecordNumber()));
      }
    } else {
      cursor.SetToBegin();
      while (cursor.GetNextRecord(buffer) == 0 && seen.size() < 100000) {
        seen.push_back(static_cast<std::uint32_t>(cursor.GetPhysicalRecordNumber()));
      }
    }
    return seen;
  }

  // Evaluates the expression directly on the record's bytes, without a filter or an index. The
  // language and sort order come from the cursor, so that texts compare by the table's own rules.
  static bool Passes(TDataCursor& cursor, const TExpToken& expression, std::span<const std::uint8_t> record) {
    TEvaluateContext context;
    context.RecordBuffer = record;
    context.FieldCallback = &cursor;
    context.LanguageID = cursor.GetLanguageID();
    context.SortID = cursor.GetSortID();
    const TExpResult result = EvaluateExpressionToken(expression, context);
    // A NULL outcome does not pass, so a bare Flag drops a call whose Flag is NULL.
    return !result->IsNull && GetBooleanWord(*result) != 0;
  }

  // The brute force: every record the unfiltered cursor shows, in its order, kept when every expression holds.
  static std::vector<std::uint32_t> Expected(TDataCursor& plain, const std::vector<const TExpToken*>& expressions) {
    std::vector<std::uint32_t> kept;
    std::vector<std::uint8_t> buffer(plain.RecordSize());
    // The result follows this cursor's order and range, so a caller must set both here exactly as
    // on the filtered cursor.
    plain.SetToBegin();
    while (plain.GetNextRecord(buffer) == 0) {
      bool passes = true;
      // Once one expression fails, the rest are skipped for that record. With no expressions every
      // record is kept.
      for (const TExpToken* expression : expressions) passes = passes && Passes(plain, *expression, buffer);
      if (passes) kept.push_back(static_cast<std::uint32_t>(plain.GetPhysicalRecordNumber()));
    }
    return kept;
  }
};

// --- Random tables and filter texts ---

class TextMaker {
public:
  // One generator feeds everything, so adding or removing a single draw changes all records and
  // texts after it. The distribution and the order in which operands are evaluated belong to the
  // library and compiler, so another toolchain may produce a different sequence from the same
  // seed.
  explicit TextMaker(std::uint32_t seed) : random_(seed) {}

  // Each column but Id is sometimes left NULL: about one call in ten for Amount and Name, two in
  // ten for State and Flag.
  Call MakeCall(std::int32_t id) {
    Call call{id, {}, {}, {}, {}};
    if (Chance(9)) call.amount = Pick(-12, 12);
    if (Chance(9)) call.name = Word();
    if (Chance(8)) call.state = Pick(kStates);
    if (Chance(8)) call.flag = static_cast<std::uint16_t>(Pick(0, 1));
    return call;
  }

  // Builds a random tree of at most the given depth. Even with depth left, four draws in ten stop
  // at an atom, so shapes vary; depth 3 gives at most eight atoms. The parentheses make the text
  // parse back into the tree that was drawn.
  std::string Expression(int depth) {
    if (depth == 0 || Chance(4)) return Atom();
    switch (Pick(0, 2)) {
    case 0: return "(" + Expression(depth - 1) + " AND " + Expression(depth - 1) + ")";
    case 1: return "(" + Expression(depth - 1) + " OR " + Expression(depth - 1) + ")";
    default: return "NOT (" + Expression(depth - 1) + ")";
    }
  }

  // Pick includes both ends, so Chance(9) is true for 0 to 8, nine draws in ten.
  bool Chance(int outOfTen) { return Pick(0, 9) < outOfTen; }
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  template <class T, std::size_t N>
  T Pick(const T (&items)[N]) {
    // The last index is N - 1 because Pick can return its upper end.
    return items[static_cast<std::size_t>(Pick(0, static_cast<int>(N) - 1))];
  }

private:
  // The repeated entries are weights: half of the states drawn are "CA", which gives comparisons
  // that hold many records. The single "ca" tells case-sensitive and case-insensitive comparisons
  // apart.
  static constexpr const char* kStates[] = {"CA", "CA", "CA", "NY", "TX", "ca"};
  // Words that share beginnings or differ in case alone, so that prefix tests, case rules and
  // range bounds fall close to stored values.
  static constexpr const char* kWords[] = {"Smith", "smith", "Sm", "SMALL", "Jones", "ab", "Abc", "zz", "_x", "m"};
  static constexpr const char* kOperators[] = {"=", "<>", "<", ">", "<=", ">="};

  std::string Word() { return Pick(kWords); }
  // Reaches two past the stored amounts of -12 to 12 on either side, so some constants lie beyond
  // every key.
  std::string Number() { return std::to_string(Pick(-14, 14)); }
  std::string Quoted(const std::string& text) { return "'" + text + "'"; }

  // Mixes comparisons an index can answer, such as a column against a constant, IN or a LIKE with
  // a fixed beginning, with others it cannot, such as '%m%', Amount + 1 or a bare Flag. Combined
  // by Expression, they make trees that are indexed in part.
  std::string Atom() {
    const std::string op = Pick(kOperators);
    switch (Pick(0, 21)) {
    case 0: return "Amount " + op + " " + Number();
    case 1: return Number() + " " + op + " Amount";
    case 2: return "Name " + op + " " + Quoted(Word());
    case 3: return "State " + op + " 'CA'";
    case 4: return Pick(0, 1) ? "Amount <> NULL" : "Name = NULL";
    case 5: return Pick(0, 1) ? "Name IS NULL" : "State IS NOT NULL";
    case 6: return "Amount IN (" + Number() + ", " + Number() + ", " + Number() + ")";
    case 7: return "State NOT IN ('CA', 'TX')";
    case 8: return "Name IN (" + Quoted(Word()) + ", " + Quoted(Word()) + ")";
    // The bounds are drawn independently, so the lower one may exceed the upper; BETWEEN 3 AND 1
    // has to hold for no record.
    case 9: return "Amount BETWEEN " + Number() + " AND " + Number();
    case 10: return "Amount NOT BETWEEN " + Number() + " AND " + Number();
    // Takes at most two letters: "Smith" gives 'Sm%', and "m" gives 'm%'.
    case 11: return "Name LIKE " + Quoted(Word().substr(0, 2) + "%");
    case 12: return "Name LIKE '%m%'";
    case 13: return "Name " + std::string(Pick(0, 1) ? "=" : "<>") + " " + Quoted(Word().substr(0, 2) + "*");
    case 14: return "UPPER(Name) " + op + " UPPER(" + Quoted(Word()) + ")";
    case 15: return "LOWER(Name) " + op + " LOWER(" + Quoted(Word()) + ")";
    case 16: return "Flag";
    case 17: return "Flag = TRUE";
    case 18: return "Amount + 1 > " + Number();
    // Two bounds on one column. In byte order 'Smith' and 'Sm' lie inside, but 'SMALL' does not,
    // because 'M' sorts before 'm'.
    case 19: return "Name >= 'Sm' AND Name < 'Sn'";
    // No integer equals 2.5, so equality holds for no call, and an order comparison falls between
    // the keys for 2 and 3.
    case 20: return "Amount " + op + " 2.5";
    // The constant has 16 characters and Name holds 8, so no stored key can equal it.
    default: return "Name " + op + " 'a very long name'";
    }
  }

  std::mt19937 random_;
};

// One row of the parameter table. The name both labels the test and seeds its random data, so
// renaming a row also changes the records and filters it tries.
struct TableCase {
  const char* name;
  bool primary, secondaries, descending;
  std::uint16_t language;
  bool deletes;
};

class FilterOracle : public Filters, public ::testing::WithParamInterface<TableCase> {};

// Rounds per index order: 5 when the variable is unset, otherwise its number but at least 1. Text
// that is not a number counts as 0 and so gives 1.
int Rounds() {
  const char* rounds = std::getenv("QV_FILTER_ROUNDS");
  return rounds != nullptr ? std::max(1, std::atoi(rounds)) : 5;
}

TEST_P(FilterOracle, VisibleRecordsEqualTheBruteForceInEveryOrder) {
  const TableCase& c = GetParam();
  Create("CALLS", CallSpec(c.primary, c.secondaries, c.descending, c.language));
  TDataCursor& filtered = Open("CALLS");
  // A second cursor on the same table that gets no filters; it supplies the expected list. Both
  // are opened before the records are loaded, which is why both are refreshed afterwards.
  TDataCursor& plain = Open("CALLS");
  TextMaker maker(static_cast<std::uint32_t>(std::hash<std::string>()(c.name)));
  std::vector<std::uint32_t> records;
  for (std::int32_t id = 1; id <= 240; ++id) records.push_back(Add(filtered, maker.MakeCall(id)));
  if (c.deletes) {
    // Removes the 1st, 4th, 7th and so on, 80 of the 240, which leaves gaps throughout the record
    // numbers.
    for (std::size_t i = 0; i < records.size(); i += 3) TRecordLoader(filtered).Unload(records[i]);
  }
  filtered.Refresh();
  plain.Refresh();
  // "#" stands for physical order.
  std::vector<std::string> orders = {"", "#"};
  // The named orders need the secondary indexes, so a table without them is walked in two orders
  // only.
  if (c.secondaries) orders = {"", "#", "ByName", "ByNameNoCase", "ByAmount", "ByState"};

  for (int round = 0; round < Rounds(); ++round) {
    for (const std::string& order : orders) {
      // Both cursors take the same order, because the lists are compared position by position and
      // not as sets.
      for (TDataCursor* cursor : {&filtered, &plain}) {
        if (order == "#") {
          cursor->SetIndexPos(kNoIndexPos);
        } else {
          cursor->SetIndexName(order);
        }
      }
      // A range on the name order: names from "S" up.
      if (order == "ByName" && maker.Chance(5)) {
        const auto low = Record(filtered, {nullptr, nullptr, "S"});
        const auto high = Record(filtered, {nullptr, nullptr, "zzzzzzzz"});
        const bool down = c.descending;
        for (TDataCursor* cursor : {&filtered, &plain}) {
          // A descending index meets the greater value first, so the bounds change places: the
          // range then starts at "zzzzzzzz" and ends at "S". The plain cursor gets the same range,
          // or Expected would list too much.
          cursor->SetRange(false, down ? high : low, 1, down ? low : high, 1);
        }
      }
      std::vector<TExpTree> expressions;
      std::vector<const TExpToken*> active;
      std::string texts;
      const int count = maker.Pick(1, 3);
      for (int k = 0; k < count; ++k) {
        TDataCursor::TFilterOptions options;
        options.CaseInsensitive = maker.Chance(2);
        options.NoPartialCompare = maker.Chance(2);
        // Complement, CostCheck and EvaluateAfter may change how or when a filter is worked out,
        // but not which records it shows. Drawing them at random puts that to the test. The case
        // and partial-compare options do change the outcome, so PrepareFilter below receives the
        // same options.
        options.Settings.Complement = maker.Chance(6);
        options.Settings.CostCheck = maker.Chance(5);
        options.Settings.EvaluateAfter = maker.Chance(3);
        const std::string text = maker.Expression(3);
        const TFilterHandle handle = filtered.AddFilter(text, options);
        // The first filter is always activated, so every round tests something. An inactive one
        // stays attached to the cursor and must have no effect on the records shown.
        const bool activate = k == 0 || maker.Chance(7);
        texts += " [" + text + (options.CaseInsensitive ? " nocase" : "") + (options.NoPartialCompare ? " nopartial" : "") +
                 (activate ? "" : " inactive") + "]";
        if (activate) {
          filtered.ActivateFilter(handle);
          expressions.push_back(plain.PrepareFilter(text, options));
          // The raw pointer refers to the tree held in expressions. When that vector grows, its
          // elements move but the tokens they point to stay where they are, so earlier pointers
          // remain valid.
          active.push_back(expressions.back().get());
        }
      }
      const std::vector<std::uint32_t> expected = Expected(plain, active);
      SCOPED_TRACE("order '" + order + "' round " + std::to_string(round) + texts);
      EXPECT_EQ(Walk(filtered, false), expected);
      EXPECT_EQ(Walk(filtered, true), expected);
      EXPECT_EQ(filtered.GetRecordCount(), static_cast<std::int32_t>(expected.size()));
      // Stops at the first mismatch, so the trace names one order, one round and one set of filter
      // texts.
      if (::testing::Test::HasFailure()) return;
      // Handle 0 stands for all filters. The ranges are reset as well, so that the next order
      // starts from the full table on both cursors.
      filtered.DropFilter(0);
      filtered.ResetRange();
      plain.ResetRange();
    }
  }
}

// NoIndexes leaves no key to narrow a filter with, and LocaleDescending has secondary indexes but
// no primary one. GoogleTest builds the test names from the strings the lambda returns, so these
// must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tables, FilterOracle,
                         ::testing::Values(TableCase{"NoIndexes", false, false, false, 0, false},
                                           TableCase{"Indexed", true, true, false, 0, false},
                                           TableCase{"IndexedWithDeletes", true, true, false, 0, true},
                                           TableCase{"Descending", true, true, true, 0, true},
                                           TableCase{"Locale", true, true, false, 0x409, false},
                                           TableCase{"LocaleDescending", false, true, true, 0x409, true}),
                         [](const auto& info) { return std::string(info.param.name); });


// --- Levels, complements, operations ---

struct Failure {
  std::uint16_t code = 0;
  std::string text;
};

// Runs the body and returns the engine error it raised, or code 0 and an empty text when it raised
// none. An exception of another type passes through and fails the test.
template <class Body>
Failure FailureOf(Body body) {
  try {
    body();
  } catch (const ENOVRIXEngineError& error) {
    return {error.ErrorCode(), error.TextContext()};
  }
  return {};
}

class FilterOperations : public Filters {
protected:
  // Calls 1 .. n: Amount = id mod 10, Name "Smith" or "Jones", State CA for all but every `other`-th, which is NY.
  TDataCursor& Calls(std::int32_t n, std::int32_t other, bool sourceTable = false) {
    Create("CALLS", CallSpec(true, true, false, 0));
    // The cursor is built by hand because the source-table flag is set between construction and
    // OpenCursor. Moving it into cursors_ keeps the returned reference valid after this method
    // ends.
    auto cursor = std::make_unique<TDataCursor>(*directory, false);
    cursor->SetTableName("CALLS");
    cursor->SetIsSourceTable(sourceTable);
    cursor->OpenCursor(false);
    cursors_.push_back(std::move(cursor));
    TDataCursor& calls = *cursors_.back();
    for (std::int32_t id = 1; id <= n; ++id) {
      // Of 200 calls, 66 are "Jones" and 134 are "Smith", and each Amount from 0 to 9 occurs 20
      // times. No call gets a Flag. Loaded in order, each call's record number equals its id.
      // `other` is a divisor and must not be 0.
      Add(calls, {id, id % 10, id % 3 == 0 ? "Jones" : "Smith", id % other == 0 ? "NY" : "CA", std::nullopt});
    }
    calls.Refresh();
    return calls;
  }
};

// The level says how much of an expression the indexes can answer. Under AND one indexed side is
// enough for partial, since it narrows the records the other side is tested on. Under OR it is
// not: a call outside the indexed side may still pass the other, so nothing can be ruled out.
TEST_F(FilterOperations, OptimisationLevelsFollowTheShapeOfTheExpression) {
  TDataCursor& cursor = Calls(20, 10);
  using enum TOptimizeLevel;
  const struct {
    const char* text;
    TOptimizeLevel level;
  } cases[] = {
      {"Amount = 5", olFull},
      {"Name LIKE '%m%'", olNone},
      {"Name LIKE 'Sm%'", olFull},
      {"Amount = 5 AND Name LIKE '%m%'", olPartial},
      {"Name LIKE '%m%' AND Amount = 5", olPartial},
      {"Amount = 5 OR Name LIKE '%m%'", olNone},
      {"Amount = 5 OR State = 'CA'", olFull},
      {"NOT (Amount = 5)", olFull},
      {"NOT (Name LIKE '%m%')", olNone},
      {"10 < Amount", olFull},
      {"Amount IN (1, 2)", olFull},
      {"Amount BETWEEN 3 AND 1", olFull},
      {"Name IS NULL", olFull},
      {"Amount > 2.5", olFull},
      {"Flag", olNone},
      {"Amount + 1 = 5", olNone},
      {"UPPER(Name) = UPPER('smith')", olFull},
      {"UPPER(Name) = 'SMITH'", olNone},
      {"LOWER(Name) > LOWER('m')", olNone},
      // Keys cannot stand for these constants: a text longer than the field, an order against NULL.
      {"Name = 'a very long name'", olNone},
      {"Amount > NULL", olNone},
  };
  for (const auto& c : cases) {
    const TFilterHandle handle = cursor.AddFilter(c.text, {});
    // The level is set by AddFilter already; the filter is not activated here.
    EXPECT_EQ(cursor.FindFilter(handle)->OptimizeLevel(), c.level) << c.text;
    cursor.DropFilter(handle);
  }

  const TFilterHandle swapped = cursor.AddFilter("Name LIKE '%m%' AND Amount = 5", {});
  EXPECT_EQ(cursor.FindFilter(swapped)->Expression()->LeftOperand->Operator, TExpOperator::eoEQ)
      << "the indexed operand goes first";
  // The constant stands first in the text, yet the stored tree reads Amount > 10: the field moves
  // to the left and the operator is mirrored, not negated.
  const TFilterHandle mirrored = cursor.AddFilter("10 < Amount", {});
  const TExpToken& root = *cursor.FindFilter(mirrored)->Expression();
  EXPECT_EQ(root.Operator, TExpOperator::eoGT);
  EXPECT_EQ(root.LeftOperand->NodeClass, TExpNodeClass::enFIELD);
  // Only the mirrored filter remains, so the cursor's own level is full. That level takes in every
  // attached filter, active or not; none is activated in this test.
  cursor.DropFilter(swapped);
  EXPECT_EQ(cursor.GetFilterOptimizeLevel(), olFull);
  cursor.AddFilter("Name LIKE '%m%'", {});
  EXPECT_EQ(cursor.GetFilterOptimizeLevel(), olPartial) << "levels 2 and 0";
  cursor.DropFilter(0);
  EXPECT_EQ(cursor.GetFilterOptimizeLevel(), olNone);
  cursor.AddFilter("Amount = 1", {});
  // The engine cannot see into a callback, so it counts like an expression without an index and
  // pulls the full level down to partial.
  cursor.AddFilter(0, [](std::uintptr_t, TDataCursor&, std::span<const std::uint8_t>, std::uint32_t) { return true; },
                   {});
  EXPECT_EQ(cursor.GetFilterOptimizeLevel(), olPartial) << "a level 2 and a callback filter";
}

TEST_F(FilterOperations, AnExpressionNoIndexCanNarrowIsTestedRecordByRecord) {
  TDataCursor& cursor = Calls(20, 10);
  // Every Flag is NULL, yet NOT Flag shows all 20 calls: negating a NULL counts as true here,
  // where standard SQL would leave it NULL. The last row finds ids 3, 6, 9, 12, 15 and 18.
  const struct {
    const char* text;
    std::int32_t count;
  } cases[] = {
      {"FALSE", 0},
      {"Amount = 2.5", 0}, // folded to the constant FALSE
      {"Amount <> 2.5", 20},
      {"Flag", 0},         // every Flag is NULL
      {"NOT Flag", 20},
      {"Flag AND Amount = 1", 0},
      {"LOWER(Name) = 'jones'", 6},
  };
  for (const auto& c : cases) {
    const TFilterHandle handle = cursor.AddFilter(c.text, {});
    cursor.ActivateFilter(handle);
    EXPECT_EQ(cursor.GetRecordCount(), c.count) << c.text;
    // The reported count and the number of records actually walked are checked separately, as they
    // must agree.
    EXPECT_EQ(static_cast<std::int32_t>(Walk(cursor, false).size()), c.count) << c.text;
    cursor.DropFilter(handle);
  }
}

TEST_F(FilterOperations, MemoValuesAreReadWholeForTheRecordTests) {
  TableSpec spec;
  spec.Fields = {MakeField("Id", kFieldTypeInteger), MakeField("Note", kFieldTypeBlob, 0, 22)};
  spec.PrimaryKey = {1};
  // With blocks of 64 bytes, the first note fills several, and its "needle" comes after 300 other
  // characters. A test that read just the beginning would miss it.
  spec.BlobBlockSize = 64;
  Create("NOTES", spec);
  TDataCursor& cursor = Open("NOTES");
  testing::FakeCursor link;
  // The writer goes straight to the table and not through the cursor. The test therefore has to
  // take the write lock, append, flush, unlock and then refresh the cursor, in that order.
  testing::RecordWriter writer(*cursor.Table(), link);
  const auto row = [](std::int32_t id, std::string note) {
    testing::Row r;
    r.fields[1] = std::string(reinterpret_cast<const char*>(&id), 4);
    // An empty note gets no blob entry, so row 3 checks that a record without a memo does not
    // match.
    if (!note.empty()) r.blobs[2] = std::move(note);
    return r;
  };
  cursor.Table()->WriteLockTable();
  writer.Append(row(1, std::string(300, 'x') + " call back about the needle"));
  writer.Append(row(2, "no"));
  writer.Append(row(3, ""));
  const std::uint32_t last = writer.Append(row(4, "needle at the start, then " + std::string(200, 'y')));
  cursor.Table()->FlushBuffers(false, true, true, true, false);
  cursor.Table()->WriteUnlockTable();
  cursor.Refresh();

  const TFilterHandle handle = cursor.AddFilter("Note LIKE '%needle%'", {});
  cursor.ActivateFilter(handle);
  // The walk follows the primary index, so Id 1 comes before Id 4, whose record number is in last.
  EXPECT_EQ(Walk(cursor, false), (std::vector<std::uint32_t>{1, last}));
  cursor.DropFilter(handle);

  // A reference to a block the BLOB file does not have fails the test with the BLOB error.
  cursor.Table()->WriteLockTable();
  testing::Row damaged;
  // The length is given because the bytes include zeros; without it the string would end at the
  // first one.
  damaged.fields[2] = std::string("\xF0\xFF\x00\x00\x01\x00\x00\x00", 8);
  writer.Modify(last, damaged);
  cursor.Table()->FlushBuffers(false, true, true, true, false);
  cursor.Table()->WriteUnlockTable();
  cursor.Refresh();
  const TFilterHandle again = cursor.AddFilter("Note LIKE '%needle%'", {});
  // LIKE '%needle%' has no index to use, so ActivateFilter itself reads the records, and the error
  // appears there and not in a later walk.
  EXPECT_NE(FailureOf([&] { cursor.ActivateFilter(again); }).code, 0);
}

TEST_F(FilterOperations, AComparisonHoldingMostRecordsIsReadFromTheKeysOutsideIt) {
  TDataCursor& cursor = Calls(200, 20);
  for (const bool complement : {false, true}) {
    TDataCursor::TFilterOptions options;
    options.Settings.Complement = complement;
    const TFilterHandle handle = cursor.AddFilter("State = 'CA'", options);
    // KeysRead is a running total, so the reading before activation is subtracted.
    const std::uint64_t before = cursor.KeysRead();
    cursor.ActivateFilter(handle);
    // Ids 20, 40 and so on to 200 are the 10 NY calls; the other 190 are CA. With Complement the
    // 10 keys outside the comparison are read and the result is turned around; without it, all 190
    // matching keys are read. The records shown are the same.
    EXPECT_EQ(cursor.KeysRead() - before, complement ? 10u : 190u) << complement;
    EXPECT_EQ(cursor.GetRecordCount(), 190);
    const std::vector<std::uint32_t> shown = Walk(cursor, false);
    EXPECT_TRUE(std::none_of(shown.begin(), shown.end(), [](std::uint32_t n) { return n % 20 == 0; }));
    cursor.DropFilter(handle);
  }
  // <> NULL is IS NOT NULL; = NULL is IS NULL.
  for (const char* text : {"Name <> NULL", "Name IS NOT NULL", "Name = NULL"}) {
    const TFilterHandle handle = cursor.AddFilter(text, {});
    cursor.ActivateFilter(handle);
    // Every call has a Name, so the two forms of "not null" show all 200 and the other shows none.
    EXPECT_EQ(cursor.GetRecordCount(), std::string(text) == "Name = NULL" ? 0 : 200) << text;
    cursor.DropFilter(handle);
  }
}

// An index's keys compare as their bytes do (or the reverse of that, descending) exactly where the cursor says so,
// over every pair of keys of the table's records: a plain, a descending, a case-insensitive and a non-unique index
// of a text, and the primary index of an integer, without and with a locale (which orders these texts unlike their
// bytes: no index of it says so). And an equality on a one-field unique key bounds exactly that key: both bounds
// are the record's own key, and the read by them finds the record (through the case-insensitive key from the value
// in the other case), and nothing for a value between keys; a non-unique key lies within its equality's bounds.
TEST_F(Filters, KeysCompareAsBytesWhereTheCursorSaysAndAnEqualityBoundsItsOneKey) {
  // A fixed seed gives the same names on every run.
  std::mt19937 random(5);
  // Letters from both ends of the alphabet in both cases, and one byte outside ASCII. The letter q
  // is left out on purpose: it makes the absent values below.
  const std::string letters = "abyzABYZ\xE9";
  std::vector<std::string> names;
  // Holds the upper-cased form of each accepted name. Two names that differ only in case would
  // collide in the unique case-insensitive index, so the second is rejected.
  std::set<std::string> folded;
  while (names.size() < 40) {
    // One to eight characters, so each name fits the column uncut and its key can be compared in
    // full.
    std::string name(1 + random() % 8, ' ');
    for (char& c : name) c = letters[random() % letters.size()];
    std::string fold = name;
    for (char& c : fold) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (folded.insert(fold).second) names.push_back(name);
  }
  const auto otherCase = [](std::string text) {
    for (char& c : text) {
      const auto u = static_cast<unsigned char>(c);
      c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
    }
    return text;
  };
  // Both comparisons promise no more than a sign, so their results are reduced to -1, 0 or 1
  // before being compared.
  const auto sign = [](int value) { return (value > 0) - (value < 0); };
  for (const std::uint16_t language : {std::uint16_t{0}, std::uint16_t{0x409}}) {
    TableSpec spec = CallSpec(true, false, false, language);
    TableSpec::Secondary byNameDown("ByNameDown", {3}, true);
    byNameDown.Descending = true;
    TableSpec::Secondary byNameNoCase("ByNameNoCase", {3}, true);
    byNameNoCase.CaseInsensitive = true;
    spec.Indexes = {TableSpec::Secondary("ByName", {3}, true), byNameDown, byNameNoCase,
                    TableSpec::Secondary("ByNameDup", {3})};
    const std::string table = language == 0 ? "NAMES" : "NAMESLOC";
    Create(table, spec);
    TDataCursor& cursor = Open(table);
    // The ids run 1, 4, 7 and so on, leaving two unused numbers after each for the lookups that
    // must find nothing.
    for (std::size_t i = 0; i < names.size(); ++i)
      Add(cursor, {static_cast<std::int32_t>(3 * i + 1), std::nullopt, names[i], std::nullopt, std::nullopt});
    cursor.Refresh();
    // Without an index the records come in the order they were loaded, so records[i] is the call
    // made from names[i]. The lookups below depend on that pairing.
    cursor.SetIndexPos(kNoIndexPos);
    std::vector<std::vector<std::uint8_t>> records;
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer) == 0) records.push_back(buffer);
    ASSERT_EQ(records.size(), names.size());
    for (const std::string index : {"", "ByName", "ByNameDown", "ByNameNoCase", "ByNameDup"}) {
      SCOPED_TRACE(table + " " + index);
      if (index.empty()) cursor.SetIndexPos(0);
      else cursor.SetIndexName(index);
      const std::uint16_t size = cursor.KeySize();
      std::vector<std::vector<std::uint8_t>> keys;
      for (const auto& record : records) {
        keys.emplace_back(size);
        cursor.GetKeyValues(record, keys.back());
      }
      // 1 means that keys sort as their bytes do, -1 the exact reverse, and 0 that bytes say
      // nothing about the order.
      const int order = cursor.KeyByteOrder();
      EXPECT_EQ(order, language != 0 ? 0 : index == "ByNameDown" ? -1 : 1);
      bool unlikeBytes = false;
      for (const auto& a : keys) {
        for (const auto& b : keys) {
          const int compared = sign(cursor.CompareKeys(a.data(), b.data(), size));
          const int bytes = sign(std::memcmp(a.data(), b.data(), size));
          if (order != 0) {
            EXPECT_EQ(compared, order * bytes);
          }
          unlikeBytes = unlikeBytes || compared != bytes;
        }
      }
      // Makes sure that the 0 is deserved: under the locale, at least one pair of text keys must
      // sort differently from its bytes. The integer key is not held to this.
      if (language != 0 && !index.empty()) {
        EXPECT_TRUE(unlikeBytes);
      }
      for (std::size_t i = 0; i < records.size(); ++i) {
        for (const bool present : {true, false}) {
          TExpToken constant;
          constant.NodeClass = TExpNodeClass::enCONST;
          if (index.empty()) {
            constant.DataType = kFieldTypeInteger;
            // For i = 0 the present value is 1 and the absent one 2, which lies between the keys 1
            // and 4.
            SetIntegerValue(constant, static_cast<std::int64_t>(3 * i + (present ? 1 : 2)));
          } else {
            // The case-insensitive index is asked in the opposite case: a name stored as "aB" is
            // looked up as "Ab" and must still be found.
            std::string text = index == "ByNameNoCase" ? otherCase(names[i]) : names[i];
            // No name contains a q in either case, so the changed text matches no record in any of
            // the indexes.
            if (!present) text.back() = 'q';
            constant.DataType = kFieldTypeString;
            SetTextValue(constant, text);
          }
          // The bounds get buffers of kRangeKeySize, not of this index's key size; the comparisons
          // below therefore cover the first `size` bytes only.
          std::vector<std::uint8_t> low(kRangeKeySize), high(kRangeKeySize), found(cursor.RecordSize());
          ASSERT_TRUE(cursor.ConstantRange(TExpOperator::eoEQ, 0, &constant, low, high)) << i;
          EXPECT_EQ(cursor.ReadKeyRecord(low.data(), high.data(), found), present) << i;
          if (!present) continue;
          EXPECT_EQ(found, records[i]) << i;
          // The bounds of a non-unique index may enclose the key without being equal to it, so the
          // order alone is checked. For a unique index both bounds must match the record's key
          // byte for byte.
          if (index == "ByNameDup") {
            EXPECT_LE(cursor.CompareKeys(low.data(), keys[i].data(), size), 0) << i;
            EXPECT_GE(cursor.CompareKeys(high.data(), keys[i].data(), size), 0) << i;
          } else {
            EXPECT_TRUE(std::equal(keys[i].begin(), keys[i].end(), low.begin())) << i;
            EXPECT_TRUE(std::equal(keys[i].begin(), keys[i].end(), high.begin())) << i;
          }
        }
      }
    }
  }
}

// Two bounds of one indexed column are one range of its index: the keys walked are the records found, not the two
// ranges' keys (one of them up to the index's end) intersected afterwards; bounds of two columns, one that no key can
// stand for, or one written constant first, are still answered, each on its own.
TEST_F(FilterOperations, TwoBoundsOfOneColumnAreReadAsOneRangeOfItsIndex) {
  // Each Amount occurs 20 times, so 3 to 5 gives 60 calls. For Amount >= 3 AND Name <= 'K', the 66
  // "Jones" calls lose the 19 whose id ends in 0, 1 or 2, which leaves 47. The last column marks
  // pairs written column first on the same column, the form that is merged into one range.
  const struct {
    const char* text;
    std::int32_t records;
    bool oneRange;
  } cases[] = {
      {"Amount >= 3 AND Amount <= 5", 60, true},
      {"Amount <= 5 AND Amount >= 3", 60, true},
      {"3 <= Amount AND Amount <= 5", 60, false},
      {"Amount > 3 AND Amount < 5", 20, true},
      {"Amount >= 7 AND Amount <= 2", 0, true},
      {"Amount = 4 AND Amount >= 4", 20, true},
      {"Amount = 4 AND Amount = 6", 0, true},
      {"Amount >= 9 AND Amount > 8", 20, true},
      {"Name >= 'Jones' AND Name < 'Smith'", 66, true},
      {"Name > 'Jones' AND Name <= 'Smith'", 134, true},
      {"Amount >= 3 AND Name <= 'K'", 47, false},
      {"Amount > NULL AND Amount < 5", 0, false},
      {"Amount >= 3 AND Amount <= 5 AND State = 'CA'", 60, false},
  };
  // Runs every case on a descending index too, where the upper bound of the text is the start of
  // the range. Each direction has its own table name, as both tables exist within one test.
  for (const bool descending : {false, true}) {
    const std::string table = descending ? "CALLSDOWN" : "CALLSUP";
    Create(table, CallSpec(true, true, descending, 0));
    TDataCursor& calls = Open(table);
    TDataCursor& plain = Open(table);
    for (std::int32_t id = 1; id <= 200; ++id) {
      Add(calls, {id, id % 10, id % 3 == 0 ? "Jones" : "Smith", id % 10 == 0 ? "NY" : "CA", std::nullopt});
    }
    calls.Refresh();
    plain.Refresh();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.text) + (descending ? " descending" : ""));
      const TFilterHandle handle = calls.AddFilter(c.text, {});
      const std::uint64_t before = calls.KeysRead();
      calls.ActivateFilter(handle);
      // Measured before the walks, so that only the keys read by the activation are counted.
      const std::uint64_t keys = calls.KeysRead() - before;
      const TExpTree expression = plain.PrepareFilter(c.text, {});
      const std::vector<std::uint32_t> expected = Expected(plain, {expression.get()});
      EXPECT_EQ(static_cast<std::int32_t>(expected.size()), c.records);
      EXPECT_EQ(Walk(calls, false), expected);
      EXPECT_EQ(Walk(calls, true), expected);
      EXPECT_EQ(calls.GetRecordCount(), c.records);
      if (c.oneRange) {
        // With one range, each key read is a record found. Kept apart, Amount >= 3 and Amount <= 5
        // would read 140 and 120 keys to arrive at the same 60. For contradictory bounds such as
        // >= 7 and <= 2, no key is read at all.
        EXPECT_EQ(keys, static_cast<std::uint64_t>(c.records));
      }
      calls.DropFilter(handle);
    }
  }
}

// A comparison that holds most of the table gains little from its index, so the cost check takes
// the index away from it. State = 'CA' holds 190 of 200 calls and is demoted; State = 'NY' holds
// 10 and is not.
TEST_F(FilterOperations, TheCostRuleDemotesAComparisonHoldingMostRecords) {
  TDataCursor& cursor = Calls(200, 20, true);
  TDataCursor::TFilterOptions options;
  options.Settings.Complement = true;
  options.Settings.CostCheck = true;
  const struct {
    const char* text;
    TOptimizeLevel level;
    std::int32_t count;
    bool demoted;
  } cases[] = {
      {"State = 'CA'", TOptimizeLevel::olNone, 190, true},
      {"State = 'NY'", TOptimizeLevel::olFull, 10, false},
      // Beside a fully indexed operand the demoted one takes its index again.
      {"State = 'CA' AND Amount = 1", TOptimizeLevel::olFull, 20, false},
  };
  for (const auto& c : cases) {
    const TFilterHandle handle = cursor.AddFilter(c.text, options);
    const TFilter& filter = *cursor.FindFilter(handle);
    EXPECT_EQ(filter.OptimizeLevel(), c.level) << c.text;
    EXPECT_EQ(filter.Expression()->OptimizeCount, c.count) << c.text;
    // In the AND row the State comparison is the left operand; in the other rows it is the root
    // itself.
    const TExpToken& state = *(filter.Expression()->NodeClass == TExpNodeClass::enBINARY &&
                                       filter.Expression()->Operator == TExpOperator::eoAND
                                   ? filter.Expression()->LeftOperand
                                   : filter.Expression());
    EXPECT_EQ(state.OptimizeFlag, c.demoted) << c.text;
    cursor.ActivateFilter(handle);
    // Demotion changes how the records are found, not which: a demoted filter still shows its 190
    // calls.
    EXPECT_EQ(cursor.GetRecordCount(), c.count) << c.text;
    cursor.DropFilter(handle);
  }
  // The same comparison keeps its index once the check is switched off, so the demotion came from
  // that setting alone.
  options.Settings.CostCheck = false;
  EXPECT_EQ(cursor.FindFilter(cursor.AddFilter("State = 'CA'", options))->OptimizeLevel(), TOptimizeLevel::olFull);
}

// With Complement the result is everything outside the keys read, and on an empty table that must
// still be nothing. The activation may read neither a page nor a key to find this out.
TEST_F(FilterOperations, AnEmptyTableReadsNothing) {
  TDataCursor& cursor = Calls(0, 1);
  TDataCursor::TFilterOptions options;
  options.Settings.Complement = true;
  const TFilterHandle handle = cursor.AddFilter("State = 'CA'", options);
  const std::uint64_t pages = cursor.PagesRead();
  cursor.ActivateFilter(handle);
  EXPECT_EQ(cursor.PagesRead(), pages);
  EXPECT_EQ(cursor.KeysRead(), 0u);
  EXPECT_EQ(cursor.GetRecordCount(), 0);
  EXPECT_TRUE(Walk(cursor, false).empty());
}

TEST_F(FilterOperations, FilterTextAndHandlesAreChecked) {
  TDataCursor& cursor = Calls(20, 10);
  const struct {
    const char* text;
    const char* message; // nullptr: the verifier's own
  } wrong[] = {
      {"1 + 1", "filter expression must be a boolean expression"},
      {"", "filter expression is empty"},
      {"   ", "filter expression is empty"},
      {"Amount = 1 Name", "filter expression is invalid"},
      {"Nosuch = 1", nullptr},
      {"Amount = ", nullptr},
  };
  // Every wrong text gives the same error code, so the message alone tells the causes apart.
  // Blanks count as empty, and a word left over after a complete expression makes the text
  // invalid.
  for (const auto& c : wrong) {
    const Failure failure = FailureOf([&] { cursor.AddFilter(c.text, {}); });
    EXPECT_EQ(failure.code, NOVRIX_INVALIDFILTER) << c.text;
    if (c.message != nullptr) {
      EXPECT_EQ(failure.text, c.message) << c.text;
    }
  }
  // An empty tree and a null callback are refused like a bad text, each by its own AddFilter
  // overload.
  EXPECT_EQ(FailureOf([&] { cursor.AddFilter(TExpTree{}, {}); }).text, "filter expression is invalid");
  EXPECT_EQ(FailureOf([&] { cursor.AddFilter(0, nullptr, {}); }).text, "filter expression is invalid");
  EXPECT_EQ(cursor.FilterCount(), 0u) << "a failed AddFilter adds nothing";

  // A WHERE-style filter goes before the first filter that is evaluated after the others.
  TFilterSettings after;
  after.EvaluateAfter = true;
  const TFilterHandle join = cursor.AddFilter("Amount > 1", {after});
  // Both later filters go in front of the join filter, yet keep the order in which they were
  // added.
  const TFilterHandle where = cursor.AddFilter("Amount < 8", {});
  const TFilterHandle where2 = cursor.AddFilter("Name = 'Smith'", {});
  ASSERT_EQ(cursor.FilterCount(), 3u);
  EXPECT_EQ(cursor.FilterAt(0).Handle(), where);
  EXPECT_EQ(cursor.FilterAt(1).Handle(), where2);
  EXPECT_EQ(cursor.FilterAt(2).Handle(), join);

  // A replaced expression needs an active filter.
  EXPECT_EQ(FailureOf([&] { cursor.ResetFilter(cursor.PrepareFilter("Amount = 3", {}), join); }).code,
            NOVRIX_NOSUCHFILTER);
  EXPECT_FALSE(cursor.Table()->ReadLocked()) << "the read lock is released when ResetFilter fails";
  cursor.ActivateFilter(join);
  cursor.ResetFilter(cursor.PrepareFilter("Amount = 3", {}), join);
  // Ids 3 and 13 have Amount 3. The other two filters were not activated; with Name = 'Smith' in
  // force, call 3, a "Jones", would be missing.
  EXPECT_EQ(cursor.GetRecordCount(), 2);
  // Without an expression ResetFilter must raise nothing, although AddFilter did not return this
  // handle.
  cursor.ResetFilter(TExpTree{}, 12345);

  // A dropped handle is unknown, also once its slot holds a new filter.
  cursor.DropFilter(where);
  const TFilterHandle reused = cursor.AddFilter("Amount = 4", {});
  EXPECT_NE(reused, where);
  // 0 stands for all filters in the calls that take a handle, so it must not be given out as the
  // handle of one.
  EXPECT_NE(reused, 0u);
  for (const auto& operation : std::vector<std::function<void()>>{[&] { cursor.DropFilter(where); },
                                                                  [&] { cursor.ActivateFilter(where); },
                                                                  [&] { cursor.DeactivateFilter(where); }}) {
    EXPECT_EQ(FailureOf(operation).code, NOVRIX_NOSUCHFILTER);
    // A call that fails on an unknown handle must still give back its read lock.
    EXPECT_FALSE(cursor.Table()->ReadLocked());
  }

  cursor.DropFilter(0);
  EXPECT_EQ(cursor.FilterCount(), 0u);
  EXPECT_FALSE(cursor.BitmapsInUse()) << "index order without filters navigates without bitmaps";
  EXPECT_EQ(cursor.GetRecordCount(), 20);

  // Fills the cursor to its limit of 64 filters; the next one is refused and the count stays the
  // same.
  for (int n = 1; n <= 64; ++n) cursor.AddFilter("Amount <> " + std::to_string(n), {});
  EXPECT_EQ(FailureOf([&] { cursor.AddFilter("Amount = 1", {}); }).code, NOVRIX_INTERNALLIMIT);
  EXPECT_EQ(cursor.FilterCount(), 64u);
  cursor.ActivateFilter(0);
  // The filters exclude amounts 1 to 64, which leaves ids 10 and 20.
  EXPECT_EQ(cursor.GetRecordCount(), 2) << "only Amount 0 passes all 64";
}

TEST_F(FilterOperations, CallbackFiltersJudgeEachRecordWithTheirUserData) {
  TDataCursor& cursor = Calls(30, 10);
  // The user data is the divisor, so it must not be 0. The filter keeps every call whose record ID
  // is a multiple of it.
  const auto multiple = [](std::uintptr_t userData, TDataCursor&, std::span<const std::uint8_t> record,
                           std::uint32_t) { return TDataCursor::GetRecordID(record) % userData == 0; };
  const TFilterHandle handle = cursor.AddFilter(4, multiple, {});
  cursor.ActivateFilter(handle);
  // The multiples of 4 up to 30 are 4, 8, 12, 16, 20, 24 and 28.
  EXPECT_EQ(cursor.GetRecordCount(), 7);
  // Gives the callback 10 in place of 4. The filter is activated again before the count is taken,
  // so that the records are judged with the new value.
  cursor.CheckCallbacks(10);
  cursor.ActivateFilter(handle);
  EXPECT_EQ(cursor.GetRecordCount(), 3) << "the new user data";
  // Amount 0 belongs to ids 10, 20 and 30, the same three the callback keeps. The count therefore
  // stays at 3 with both filters and after the callback is switched off.
  const TFilterHandle amount = cursor.AddFilter("Amount = 0", {});
  cursor.ActivateFilter(amount);
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  cursor.DeactivateFilter(handle);
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  cursor.ResetFilter(cursor.PrepareFilter("Amount = 1", {}), amount);
  // Amount 1 belongs to ids 1, 11 and 21. None is a multiple of 10, so the result also shows that
  // the callback no longer takes part.
  EXPECT_EQ(Walk(cursor, false), (std::vector<std::uint32_t>{1, 11, 21}));
}

TEST_F(FilterOperations, ACloneKeepsIndexRangeFiltersAndPlace) {
  TDataCursor& cursor = Calls(40, 4);
  cursor.SetIndexName("ByAmount");
  const std::int32_t low = 2, high = 7;
  cursor.SetRange(false, Record(cursor, {nullptr, &low}), 1, Record(cursor, {nullptr, &high}), 1);
  const TFilterHandle smith = cursor.AddFilter("Name = 'Smith'", {});
  TFilterSettings after;
  after.EvaluateAfter = true;
  cursor.AddFilter("State = 'NY'", {after});
  // The second filter is left inactive, so the clone has to copy each filter's state and not just
  // the filters.
  cursor.ActivateFilter(smith);
  std::vector<std::uint8_t> buffer(cursor.RecordSize());
  cursor.SetToBegin();
  // Moves off the start, so that a clone that failed to copy the position would be noticed.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(cursor.GetNextRecord(buffer), 0);

  const std::unique_ptr<TDataCursor> clone = cursor.CloneCursor();
  EXPECT_EQ(clone->ActiveIndexName(), "ByAmount");
  ASSERT_EQ(clone->FilterCount(), 2u);
  EXPECT_TRUE(clone->FilterAt(0).Active());
  EXPECT_FALSE(clone->FilterAt(1).Active());
  EXPECT_TRUE(clone->FilterAt(1).Settings().EvaluateAfter);
  EXPECT_EQ(clone->GetPhysicalRecordNumber(), cursor.GetPhysicalRecordNumber());
  EXPECT_EQ(clone->GetRecordNumber(), cursor.GetRecordNumber());
  EXPECT_EQ(clone->GetRecordCount(), cursor.GetRecordCount());
  // Walking moves both cursors, so this comes after the checks of their positions.
  EXPECT_EQ(Walk(*clone, false), Walk(cursor, false));

  // A clone of an exclusive cursor shares its table.
  auto exclusive = std::make_unique<TDataCursor>(*directory, false);
  // Both cursors on the table are closed before it is opened exclusively.
  cursor.CloseCursor(false);
  clone->CloseCursor(false);
  exclusive->SetTableName("CALLS");
  exclusive->SetExclusive(true);
  exclusive->OpenCursor(false);
  const std::unique_ptr<TDataCursor> shared = exclusive->CloneCursor();
  EXPECT_EQ(shared->Table(), exclusive->Table());
  EXPECT_EQ(shared->GetRecordCount(), 40);
}

TEST_F(FilterOperations, FiltersFollowRecordsWrittenWithoutARebuild) {
  TDataCursor& cursor = Calls(30, 10);
  TDataCursor& writer = Open("CALLS");
  cursor.SetIndexName("ByAmount");
  const TFilterHandle handle = cursor.AddFilter("Amount >= 8", {});
  cursor.ActivateFilter(handle);
  // Ids 8, 18 and 28 have Amount 8, and 9, 19 and 29 have Amount 9.
  ASSERT_EQ(cursor.GetRecordCount(), 6);

  // Told of each change as the record-change code tells it, the cursor follows without reading an index page.
  const std::uint64_t pages = cursor.PagesRead();
  const auto call = [&](std::int32_t id, std::int32_t amount) {
    return Record(writer, {&id, &amount, "Smith", "CA", nullptr});
  };
  auto high = call(31, 9);
  const std::uint32_t n = TRecordLoader(writer).Load(high).RecordNumber;
  cursor.RefreshRangeAndFilterUpdate(n, high, false);
  EXPECT_EQ(cursor.GetRecordCount(), 7);
  // This image is reported to the cursor but not stored: in the table, the new call keeps Amount
  // 9.
  auto low = call(31, 2);
  cursor.RefreshRangeAndFilterUpdate(n, low, false);
  EXPECT_EQ(cursor.GetRecordCount(), 6) << "changed to fail the filter";
  cursor.RefreshRangeAndFilterUpdate(n, high, false);
  // Record 8 is only reported as deleted. It remains in the table, which is why the walk at the
  // end lists it first again.
  cursor.RefreshRangeAndFilterDelete(8);
  EXPECT_EQ(cursor.GetRecordCount(), 6) << "record 8 (Amount 8) deleted";
  cursor.RefreshRangeAndFilterDelete(1);
  EXPECT_EQ(cursor.GetRecordCount(), 6) << "record 1 was not visible";
  // All the counts above came from the reports alone, without a page read by this cursor.
  EXPECT_EQ(cursor.PagesRead(), pages);

  // The next read sees the other cursor's change and rebuilds from the table.
  EXPECT_EQ(Walk(cursor, false), (std::vector<std::uint32_t>{8, 18, 28, 9, 19, 29, n}));
}

TEST_F(FilterOperations, ARecordChangedThroughItsFilteredCursorIsJudgedAgainOnlyByWhatItsFilterReads) {
  Calls(30, 10);
  // Each step changes the call with the given id through a cursor in Amount order, filtered by `filter` and, when
  // `ranged`, limited to Amounts 8 to 9: its records and count then match those of a cursor set up afresh.
  const struct {
    const char* filter;
    bool ranged;
    std::int32_t id;
    std::int32_t amount;
    const char* name;
    std::int32_t count;
  } steps[] = {
      {"Amount >= 8", false, 8, 8, "Brown", 6}, // a column the filter does not read
      {"Amount >= 8", false, 8, 2, "Brown", 5}, // the filter's column: the call leaves
      {"Amount >= 8 AND Name <> 'Brown'", false, 18, 8, "Brown", 4},
      {"Amount >= 8", true, 28, 8, "Green", 5}, // neither the range's key nor the filter's column
      {"Name <> 'Brown'", true, 29, 3, "Smith", 3}, // the range's key alone: the call leaves
      {"UPPER(Name) = 'JONES'", false, 3, 5, "Jones", 9}, // a function's column unchanged (call 18 left above)
      {"UPPER(Name) = 'JONES'", false, 3, 5, "jones", 9}, // changed, its value the same
      {"UPPER(Name) = 'JONES'", false, 6, 6, "Smith", 8},
  };
  // The changes are stored, so each count builds on the steps before it. For Name <> 'Brown'
  // within 8 to 9, call 18 is already "Brown", call 8 has Amount 2, and call 29 now leaves for
  // Amount 3; calls 28, 9 and 19 remain.
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.filter) + ", id " + std::to_string(step.id));
    // Returns a pointer to a cursor the fixture owns. The lambda is called before the change for
    // the cursor under test and after it for the reference, so both have the same index, range and
    // filter.
    const auto open = [&] {
      TDataCursor& cursor = Open("CALLS");
      cursor.SetIndexName("ByAmount");
      const std::int32_t low = 8, high = 9;
      if (step.ranged) cursor.SetRange(false, Record(cursor, {nullptr, &low}), 1, Record(cursor, {nullptr, &high}), 1);
      cursor.ActivateFilter(cursor.AddFilter(step.filter, {}));
      return &cursor;
    };
    TDataCursor& cursor = *open();
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    // The walk stops on the wanted call, which makes it the current record for ModifyRecord. The
    // check after the loop also proves that the filter showed the call before the change.
    cursor.SetToBegin();
    // The calls were loaded in order: each one's record number is its id.
    while (cursor.GetNextRecord(buffer) == 0 && cursor.GetPhysicalRecordNumber() != step.id) {
    }
    ASSERT_EQ(cursor.GetPhysicalRecordNumber(), step.id);
    // Repeats the state Calls gave this id, so that a step changes nothing beyond the amount and
    // name it lists.
    const std::string state = step.id % 10 == 0 ? "NY" : "CA";
    auto changed = Record(cursor, {&step.id, &step.amount, step.name, state.c_str(), nullptr});
    cursor.ModifyRecord(changed, true, false);
    // Asked directly after the change, before any walk, so it tests the cursor's own updating of
    // its count.
    EXPECT_EQ(cursor.GetRecordCount(), step.count);
    // Set up after the change and so worked out from the stored records; it is the reference for
    // the changed cursor.
    TDataCursor& fresh = *open();
    EXPECT_EQ(Walk(cursor, false), Walk(fresh, false));
    EXPECT_EQ(fresh.GetRecordCount(), step.count);
  }
}

// A filter given a new expression judges a changed record by the columns the new one reads, not the old one's.
TEST_F(FilterOperations, AFilterGivenANewExpressionJudgesChangesByTheColumnsItNowReads) {
  Calls(30, 10);
  TDataCursor& cursor = Open("CALLS");
  const TFilterHandle handle = cursor.AddFilter("Amount >= 8", {});
  cursor.ActivateFilter(handle);
  cursor.ResetFilter(cursor.PrepareFilter("Name <> 'Brown'", {}), handle);
  // No call is named "Brown" yet, so the new expression shows all 30, where the old one showed 6.
  ASSERT_EQ(cursor.GetRecordCount(), 30);
  const struct {
    std::int32_t id;
    std::int32_t amount;
    const char* name;
    std::int32_t count;
  } steps[] = {
      {4, 4, "Brown", 29}, // the new expression's column: the call leaves
      {5, 9, "Smith", 29}, // the old expression's column alone
  };
  std::vector<std::uint8_t> buffer(cursor.RecordSize());
  // The second step keeps the first one's result: call 4 stays hidden, and call 5 stays visible
  // although its Amount now satisfies the old expression too.
  for (const auto& step : steps) {
    SCOPED_TRACE("id " + std::to_string(step.id) + ", " + step.name);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer) == 0 && cursor.GetPhysicalRecordNumber() != step.id) {
    }
    ASSERT_EQ(cursor.GetPhysicalRecordNumber(), step.id);
    // Neither 4 nor 5 is a multiple of 10, so "CA" is the state both calls already have.
    auto changed = Record(cursor, {&step.id, &step.amount, step.name, "CA", nullptr});
    cursor.ModifyRecord(changed, true, false);
    EXPECT_EQ(cursor.GetRecordCount(), step.count);
    TDataCursor& fresh = Open("CALLS");
    fresh.ActivateFilter(fresh.AddFilter("Name <> 'Brown'", {}));
    EXPECT_EQ(Walk(cursor, false), Walk(fresh, false));
  }
}

} // namespace
} // namespace novrix
