#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/core/tests/cursor_fixture.h"
#include "engine/errors/error_codes.h"
#include "engine/expr/exp_eval.h"
#include "engine/expr/exp_values.h"

namespace novrix {
namespace {

using testing::CursorFixture;
using testing::MakeField;
using testing::TableSpec;

constexpr std::uint8_t kBoolean = 4;

// Calls: Id (primary where there is one), Amount, Name, State, Flag.
struct Call {
  std::int32_t id;
  std::optional<std::int32_t> amount;
  std::optional<std::string> name, state;
  std::optional<std::uint16_t> flag;
};

class Filters : public CursorFixture {
protected:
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
      while (cursor.GetPriorRecord(buffer) == 0 && seen.size() < 100000) {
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

  static bool Passes(TDataCursor& cursor, const TExpToken& expression, std::span<const std::uint8_t> record) {
    TEvaluateContext context;
    context.RecordBuffer = record;
    context.FieldCallback = &cursor;
    context.LanguageID = cursor.GetLanguageID();
    context.SortID = cursor.GetSortID();
    const TExpResult result = EvaluateExpressionToken(expression, context);
    return !result->IsNull && GetBooleanWord(*result) != 0;
  }

  // The brute force: every record the unfiltered cursor shows, in its order, kept when every expression holds.
  static std::vector<std::uint32_t> Expected(TDataCursor& plain, const std::vector<const TExpToken*>& expressions) {
    std::vector<std::uint32_t> kept;
    std::vector<std::uint8_t> buffer(plain.RecordSize());
    plain.SetToBegin();
    while (plain.GetNextRecord(buffer) == 0) {
      bool passes = true;
      for (const TExpToken* expression : expressions) passes = passes && Passes(plain, *expression, buffer);
      if (passes) kept.push_back(static_cast<std::uint32_t>(plain.GetPhysicalRecordNumber()));
    }
    return kept;
  }
};

// --- Random tables and filter texts ---

class TextMaker {
public:
  explicit TextMaker(std::uint32_t seed) : random_(seed) {}

  Call MakeCall(std::int32_t id) {
    Call call{id, {}, {}, {}, {}};
    if (Chance(9)) call.amount = Pick(-12, 12);
    if (Chance(9)) call.name = Word();
    if (Chance(8)) call.state = Pick(kStates);
    if (Chance(8)) call.flag = static_cast<std::uint16_t>(Pick(0, 1));
    return call;
  }

  std::string Expression(int depth) {
    if (depth == 0 || Chance(4)) return Atom();
    switch (Pick(0, 2)) {
    case 0: return "(" + Expression(depth - 1) + " AND " + Expression(depth - 1) + ")";
    case 1: return "(" + Expression(depth - 1) + " OR " + Expression(depth - 1) + ")";
    default: return "NOT (" + Expression(depth - 1) + ")";
    }
  }

  bool Chance(int outOfTen) { return Pick(0, 9) < outOfTen; }
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  template <class T, std::size_t N>
  T Pick(const T (&items)[N]) {
    return items[static_cast<std::size_t>(Pick(0, static_cast<int>(N) - 1))];
  }

private:
  static constexpr const char* kStates[] = {"CA", "CA", "CA", "NY", "TX", "ca"};
  static constexpr const char* kWords[] = {"Smith", "smith", "Sm", "SMALL", "Jones", "ab", "Abc", "zz", "_x", "m"};
  static constexpr const char* kOperators[] = {"=", "<>", "<", ">", "<=", ">="};

  std::string Word() { return Pick(kWords); }
  std::string Number() { return std::to_string(Pick(-14, 14)); }
  std::string Quoted(const std::string& text) { return "'" + text + "'"; }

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
    case 9: return "Amount BETWEEN " + Number() + " AND " + Number();
    case 10: return "Amount NOT BETWEEN " + Number() + " AND " + Number();
    case 11: return "Name LIKE " + Quoted(Word().substr(0, 2) + "%");
    case 12: return "Name LIKE '%m%'";
    case 13: return "Name " + std::string(Pick(0, 1) ? "=" : "<>") + " " + Quoted(Word().substr(0, 2) + "*");
    case 14: return "UPPER(Name) " + op + " UPPER(" + Quoted(Word()) + ")";
    case 15: return "LOWER(Name) " + op + " LOWER(" + Quoted(Word()) + ")";
    case 16: return "Flag";
    case 17: return "Flag = TRUE";
    case 18: return "Amount + 1 > " + Number();
    case 19: return "Name >= 'Sm' AND Name < 'Sn'";
    case 20: return "Amount " + op + " 2.5";
    default: return "Name " + op + " 'a very long name'";
    }
  }

  std::mt19937 random_;
};

struct TableCase {
  const char* name;
  bool primary, secondaries, descending;
  std::uint16_t language;
  bool deletes;
};

class FilterOracle : public Filters, public ::testing::WithParamInterface<TableCase> {};

int Rounds() {
  const char* rounds = std::getenv("QV_FILTER_ROUNDS");
  return rounds != nullptr ? std::max(1, std::atoi(rounds)) : 5;
}

TEST_P(FilterOracle, VisibleRecordsEqualTheBruteForceInEveryOrder) {
  const TableCase& c = GetParam();
  Create("CALLS", CallSpec(c.primary, c.secondaries, c.descending, c.language));
  TDataCursor& filtered = Open("CALLS");
  TDataCursor& plain = Open("CALLS");
  TextMaker maker(static_cast<std::uint32_t>(std::hash<std::string>()(c.name)));
  std::vector<std::uint32_t> records;
  for (std::int32_t id = 1; id <= 240; ++id) records.push_back(Add(filtered, maker.MakeCall(id)));
  if (c.deletes) {
    for (std::size_t i = 0; i < records.size(); i += 3) TRecordLoader(filtered).Unload(records[i]);
  }
  filtered.Refresh();
  plain.Refresh();
  // "#" stands for physical order.
  std::vector<std::string> orders = {"", "#"};
  if (c.secondaries) orders = {"", "#", "ByName", "ByNameNoCase", "ByAmount", "ByState"};

  for (int round = 0; round < Rounds(); ++round) {
    for (const std::string& order : orders) {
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
        options.Settings.Complement = maker.Chance(6);
        options.Settings.CostCheck = maker.Chance(5);
        options.Settings.EvaluateAfter = maker.Chance(3);
        const std::string text = maker.Expression(3);
        const TFilterHandle handle = filtered.AddFilter(text, options);
        const bool activate = k == 0 || maker.Chance(7);
        texts += " [" + text + (options.CaseInsensitive ? " nocase" : "") + (options.NoPartialCompare ? " nopartial" : "") +
                 (activate ? "" : " inactive") + "]";
        if (activate) {
          filtered.ActivateFilter(handle);
          expressions.push_back(plain.PrepareFilter(text, options));
          active.push_back(expressions.back().get());
        }
      }
      const std::vector<std::uint32_t> expected = Expected(plain, active);
      SCOPED_TRACE("order '" + order + "' round " + std::to_string(round) + texts);
      EXPECT_EQ(Walk(filtered, false), expected);
      EXPECT_EQ(Walk(filtered, true), expected);
      EXPECT_EQ(filtered.GetRecordCount(), static_cast<std::int32_t>(expected.size()));
      if (::testing::Test::HasFailure()) return;
      filtered.DropFilter(0);
      filtered.ResetRange();
      plain.ResetRange();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, FilterOracle,
                         ::testing::Values(TableCase{"NoIndexes", false, false, false, 0, false},
                                           TableCase{"Indexed", true, true, false, 0, false},
                                           TableCase{"IndexedWithDeletes", true, true, false, 0, true},
                                           TableCase{"Descending", true, true, true, 0, true},
                                           TableCase{"Locale", true, true, false, 0x409, false},
                                           TableCase{"LocaleDescending", false, true, true, 0x409, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace novrix
