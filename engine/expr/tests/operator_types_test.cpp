/*
 * Checks the type rules for binary operators, unary operators and casts against tables kept here
 * as readable text. ParseGrid turns each arithmetic table into a map from an operand pair to a
 * cell, and that cell tells both whether the pair is accepted and which type results.
 * ExpectedAccept and ExpectedResultType look it up, and the exhaustive test compares them with the
 * engine over ranges of operator, type and subtype numbers. Smaller tests state subtypes, sizes
 * and scales by hand.
 */
#include "engine/expr/operator_types.h"

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/support/field_types.h"

namespace novrix {
namespace {

using Op = TExpOperator;

// The rule tables, written as the grids they are specified in. Names of types: none str date blob (a memo BLOB) bool
// sml int flt bcd byt time ts word lrg; "-" is a refused pair.
const std::map<std::string, std::uint8_t> kTypeNames = {
    {"none", 0}, {"str", 1}, {"date", 2}, {"blob", 3}, {"bool", 4}, {"sml", 5},   {"int", 6}, {"flt", 7},
    {"bcd", 8},  {"byt", 9}, {"time", 10}, {"ts", 11}, {"word", 12}, {"vby", 15}, {"lrg", 18}};

// Splits at runs of white space, so the padding that lines up the grid columns does not matter. An
// empty string gives no words, which is how an empty ordering in kComparisons accepts nothing.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A grid: the header lists the right operand types, each row starts with the left operand types ("sml,int,word")
// followed by ":" and one cell per column.
using Grid = std::map<std::pair<std::uint8_t, std::uint8_t>, std::string>;

// Each row becomes one map entry per left type and column: "sml,int,word : none - date" stores
// {int, date} as "date", and the same for sml and word. A misspelled row or column name makes at()
// throw instead of passing as a refused pair.
Grid ParseGrid(const std::vector<std::string>& lines) {
  const std::vector<std::string> header = Words(lines.at(0));
  Grid grid;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> cells = Words(lines[i]);
    std::string lefts = cells.at(0);
    EXPECT_EQ(cells.at(1), ":");
    // The two extra words are the list of left types and the colon, so the cell of column c is
    // cells[c + 2].
    EXPECT_EQ(cells.size(), header.size() + 2) << lines[i];
    std::stringstream leftList(lefts);
    for (std::string left; std::getline(leftList, left, ',');) {
      for (std::size_t c = 0; c < header.size(); ++c) grid[{kTypeNames.at(left), kTypeNames.at(header[c])}] = cells[c + 2];
    }
  }
  return grid;
}

// Parsed on the first call and kept for the rest of the run. A date may stand on either side of a
// whole number, so date + int and int + date both give date, while date + date is refused. Types
// such as bool and byt have no entry at all.
const Grid& AddGrid() {
  static const Grid grid = ParseGrid({
      "                none  str   date  blob  sml   int   flt   bcd   time  ts    word  lrg",
      "str          :  none  str   -     blob  -     -     -     -     -     -     -     -",
      "blob         :  none  blob  -     blob  -     -     -     -     -     -     -     -",
      "date         :  none  -     -     -     date  date  -     -     -     -     date  date",
      "time         :  none  -     -     -     time  time  -     -     -     -     time  time",
      "ts           :  none  -     -     -     ts    ts    -     -     -     -     ts    ts",
      "sml,int,word :  none  -     date  -     int   int   flt   bcd   time  ts    int   lrg",
      "lrg          :  none  -     date  -     lrg   lrg   flt   bcd   time  ts    lrg   lrg",
      "flt          :  none  -     -     -     flt   flt   flt   flt   -     -     flt   flt",
      "bcd          :  none  -     -     -     bcd   bcd   flt   bcd   -     -     bcd   bcd",
  });
  return grid;
}

// The order of the operands matters here: date - int is a date, but int - date is refused. Two
// values of one kind give a number, int for date - date and flt for ts - ts. A ts accepts a time
// on its right, but not the reverse.
const Grid& SubGrid() {
  static const Grid grid = ParseGrid({
      "                none  date  sml   int   flt   bcd   time  ts    word  lrg",
      "date         :  none  int   date  date  -     -     -     -     date  date",
      "time         :  none  -     time  time  -     -     int   -     time  time",
      "ts           :  none  int   ts    ts    -     -     int   flt   ts    ts",
      "sml,int,word :  none  -     int   int   flt   bcd   -     -     int   lrg",
      "lrg          :  none  -     lrg   lrg   flt   bcd   -     -     lrg   lrg",
      "flt          :  none  -     flt   flt   flt   flt   -     -     flt   flt",
      "bcd          :  none  -     bcd   bcd   flt   bcd   -     -     bcd   bcd",
  });
  return grid;
}

// flt wins over bcd, bcd over lrg, and lrg over the smaller whole types, whose products widen to
// int, so sml * sml is int.
const Grid& MulGrid() {
  static const Grid grid = ParseGrid({
      "                none  sml   int   flt   bcd   word  lrg",
      "sml,int,word :  none  int   int   flt   bcd   int   lrg",
      "lrg          :  none  lrg   lrg   flt   bcd   lrg   lrg",
      "flt          :  none  flt   flt   flt   flt   flt   flt",
      "bcd          :  none  bcd   bcd   flt   bcd   bcd   bcd",
  });
  return grid;
}

// Whole numbers divide to flt, even int by int. The result is bcd only when one side is bcd and
// neither is flt.
const Grid& DivGrid() {
  static const Grid grid = ParseGrid({
      "                    none  sml   int   flt   bcd   word  lrg",
      "sml,int,word,lrg :  none  flt   flt   flt   bcd   flt   flt",
      "flt              :  none  flt   flt   flt   flt   flt   flt",
      "bcd              :  none  bcd   bcd   flt   bcd   bcd   bcd",
  });
  return grid;
}

// Comparisons: the right operand classes each left operand class accepts with = and <> and with the orderings.
// Classes: text (a string or a memo BLOB), blob (any other BLOB), dt (a date or a timestamp), time, num, bool, byt.
struct ComparisonRow {
  std::string equality;
  // Empty for bool and byt, which refuse an ordering even against NULL.
  std::string ordering;
};
// A left class without a row is refused against everything. That covers "none", so NULL = 1 is
// refused while 1 = NULL is accepted, and "other", the class of vby.
const std::map<std::string, ComparisonRow> kComparisons = {
    {"text", {"none text", "none text"}}, {"blob", {"none", "none"}}, {"dt", {"none dt", "none dt"}},
    {"time", {"none time", "none time"}}, {"num", {"none num", "none num"}}, {"bool", {"none bool", ""}},
    {"byt", {"none byt", ""}},
};

// The subtype counts for type 3 alone, where a memo compares like a string. No row accepts "blob"
// on the right, so two graphic BLOBs cannot be compared with each other.
std::string ComparisonClass(std::uint8_t type, std::uint8_t sub) {
  switch (type) {
    case 0: return "none";
    case 1: return "text";
    case 3: return sub == kSubTypeMemo ? "text" : "blob";
    case 2:
    case 11: return "dt";
    case 10: return "time";
    case 5:
    case 6:
    case 7:
    case 8:
    case 12:
    case 18: return "num";
    case 4: return "bool";
    case 9: return "byt";
    default: return "other";
  }
}

const std::uint8_t kSubTypes[] = {0, kSubTypeMoney, kSubTypeMemo, kSubTypeBinary, kSubTypeGraphic};
// Lies above 18, the highest number in kTypeNames, so the loops also reach type numbers without a
// name.
constexpr int kLastTypeTested = 25;

const Grid* ArithmeticGrid(Op op) {
  switch (op) {
    case Op::eoADD: return &AddGrid();
    case Op::eoSUB: return &SubGrid();
    case Op::eoMUL: return &MulGrid();
    case Op::eoDIV: return &DivGrid();
    default: return nullptr;
  }
}

// Tries comparisons by class, then AND and OR, then the grids; an operator outside these, such as
// eoMOD, is refused for all types. The range test needs the comparison operators to keep
// consecutive values from eoEQ to eoLE.
bool ExpectedAccept(Op op, std::uint8_t lt, std::uint8_t ls, std::uint8_t rt, std::uint8_t rs) {
  if (op >= Op::eoEQ && op <= Op::eoLE) {
    const auto row = kComparisons.find(ComparisonClass(lt, ls));
    if (row == kComparisons.end()) return false;
    const bool equality = op == Op::eoEQ || op == Op::eoNE;
    const std::vector<std::string> accepted = Words(equality ? row->second.equality : row->second.ordering);
    return std::find(accepted.begin(), accepted.end(), ComparisonClass(rt, rs)) != accepted.end();
  }
  if (op == Op::eoAND || op == Op::eoOR) return lt == kFieldBoolean && (rt == kFieldBoolean || rt == kFieldNone);
  const Grid* grid = ArithmeticGrid(op);
  if (grid == nullptr) return false;
  // A grid knows no subtypes, and its blob cells are written for memos. Without this test, string
  // + graphic BLOB would find the cell "blob" and count as accepted.
  if ((lt == kFieldBlob && ls != kSubTypeMemo) || (rt == kFieldBlob && rs != kSubTypeMemo)) return false;
  const auto cell = grid->find({lt, rt});
  // A missing entry and "-" both mean refused. "none" is an accepted cell: int + NULL is allowed
  // and has an untyped result.
  return cell != grid->end() && cell->second != "-";
}

// Ignores acceptance and subtypes: a comparison is Boolean even for a refused pair such as int =
// date, and blob + blob is blob even for subtypes that ExpectedAccept refuses.
std::uint8_t ExpectedResultType(Op op, std::uint8_t lt, std::uint8_t rt) {
  if ((op >= Op::eoEQ && op <= Op::eoLE) || op == Op::eoAND || op == Op::eoOR) return kFieldBoolean;
  const Grid* grid = ArithmeticGrid(op);
  if (grid == nullptr) return kFieldNone;
  const auto cell = grid->find({lt, rt});
  return cell == grid->end() || cell->second == "-" ? kFieldNone : kTypeNames.at(cell->second);
}

// Covers 26 * 26 type pairs with 5 * 5 subtype combinations each, 16,900 acceptance checks per
// operator. The result type is compared outside the subtype loops because GetBinaryResultDataType
// takes no subtype.
TEST(BinaryOperatorTypes, EveryOperatorAndTypePairFollowsTheTables) {
  int accepted = 0;
  for (int op = 0; op <= kLastOperator; ++op) {
    const auto o = static_cast<Op>(op);
    for (int lt = 0; lt <= kLastTypeTested; ++lt) {
      for (int rt = 0; rt <= kLastTypeTested; ++rt) {
        const auto l = static_cast<std::uint8_t>(lt), r = static_cast<std::uint8_t>(rt);
        ASSERT_EQ(GetBinaryResultDataType(o, l, r), ExpectedResultType(o, l, r)) << op << ": " << lt << ", " << rt;
        for (const std::uint8_t ls : kSubTypes) {
          for (const std::uint8_t rs : kSubTypes) {
            const bool expected = ExpectedAccept(o, l, ls, r, rs);
            ASSERT_EQ(CheckBinaryTypes(o, l, ls, r, rs), expected)
                << "operator " << op << ": " << lt << "/" << int(ls) << " with " << rt << "/" << int(rs);
            accepted += expected ? 1 : 0;
          }
        }
      }
    }
  }
  // Tables and engine would also agree if both refused everything, so at least one accepted pair
  // is required.
  EXPECT_GT(accepted, 0);
}

// Written out by hand, so a wrong table cell that the engine happened to share would still show up
// for these pairs.
TEST(BinaryOperatorTypes, SpecificCases) {
  // NULL on the right is accepted, on the left never
  EXPECT_TRUE(CheckBinaryTypes(Op::eoEQ, kFieldInteger, 0, kFieldNone, 0));
  EXPECT_FALSE(CheckBinaryTypes(Op::eoEQ, kFieldNone, 0, kFieldInteger, 0));
  EXPECT_EQ(GetBinaryResultDataType(Op::eoEQ, kFieldInteger, kFieldNone), kFieldBoolean);
  // a graphic BLOB meets only NULL
  EXPECT_FALSE(CheckBinaryTypes(Op::eoEQ, kFieldString, 0, kFieldBlob, kSubTypeGraphic));
  EXPECT_TRUE(CheckBinaryTypes(Op::eoLT, kFieldBlob, kSubTypeBinary, kFieldNone, 0));
  EXPECT_TRUE(CheckBinaryTypes(Op::eoADD, kFieldString, 0, kFieldBlob, kSubTypeMemo));
  EXPECT_FALSE(CheckBinaryTypes(Op::eoADD, kFieldString, 0, kFieldInteger, 0));
  EXPECT_FALSE(CheckBinaryTypes(Op::eoADD, kFieldDate, 0, kFieldFloat, 0));
  EXPECT_FALSE(CheckBinaryTypes(Op::eoSUB, kFieldTime, 0, kFieldTimeStamp, 0));
  EXPECT_FALSE(CheckBinaryTypes(Op::eoMOD, kFieldInteger, 0, kFieldInteger, 0));
  EXPECT_FALSE(CheckBinaryTypes(Op::eoREM, kFieldFloat, 0, kFieldFloat, 0));
  EXPECT_FALSE(CheckBinaryTypes(Op::eoLT, kFieldBoolean, 0, kFieldBoolean, 0));
  EXPECT_TRUE(CheckBinaryTypes(Op::eoNE, kFieldBytes, 0, kFieldBytes, 0));
  EXPECT_FALSE(CheckBinaryTypes(Op::eoEQ, kFieldVarBytes, 0, kFieldVarBytes, 0));
}

// Addition and multiplication give money when either number is money. Subtraction and division
// give it only when the left one is, so integer - money and word / money have subtype 0. A memo on
// either side makes a concatenation a memo.
TEST(BinaryOperatorTypes, MoneyAndMemoSubtypes) {
  struct Case {
    Op op;
    std::uint8_t lt, ls, rt, rs;
    std::uint8_t sub;
  };
  const std::uint8_t M = kSubTypeMoney;
  const Case cases[] = {
      {Op::eoSUB, kFieldFloat, M, kFieldInteger, 0, M},  // money minus integer
      {Op::eoSUB, kFieldInteger, 0, kFieldFloat, M, 0},  // integer minus money
      {Op::eoADD, kFieldFloat, M, kFieldInteger, 0, M},  // money plus integer
      {Op::eoADD, kFieldInteger, 0, kFieldFloat, M, M},  // integer plus money
      {Op::eoMUL, kFieldInteger, 0, kFieldFloat, M, M},
      {Op::eoMUL, kFieldFloat, M, kFieldFloat, M, M},
      {Op::eoDIV, kFieldFloat, M, kFieldWord, 0, M},
      {Op::eoDIV, kFieldWord, 0, kFieldFloat, M, 0},
      {Op::eoADD, kFieldFloat, M, kFieldNone, 0, 0},     // NULL is no number
      {Op::eoSUB, kFieldFloat, M, kFieldNone, 0, 0},
      {Op::eoADD, kFieldDate, 0, kFieldInteger, 0, 0},
      {Op::eoEQ, kFieldFloat, M, kFieldFloat, M, 0},
      {Op::eoADD, kFieldString, 0, kFieldBlob, kSubTypeMemo, kSubTypeMemo},
      {Op::eoADD, kFieldString, 0, kFieldString, 0, 0},
      {Op::eoADD, kFieldBlob, kSubTypeMemo, kFieldString, 0, kSubTypeMemo},
      {Op::eoADD, kFieldString, 0, kFieldFloat, M, 0},   // text rules come before money
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetBinaryResultSubType(c.op, c.lt, c.ls, c.rt, c.rs), c.sub)
        << int(c.op) << ": " << int(c.lt) << "/" << int(c.ls) << " with " << int(c.rt) << "/" << int(c.rs);
  }
}

struct Operand {
  std::uint8_t type;
  std::uint8_t sub;
  std::uint32_t size;
  std::uint8_t decimals;
};

// The operands are separate tokens that are not linked to the node. Values the caller stored in
// the node beforehand stay visible wherever UpdateBinaryToken writes nothing.
void Update(TExpToken& node, Op op, const Operand& l, const Operand& r) {
  TExpToken left, right;
  left.DataType = l.type, left.SubType = l.sub, left.DataSize = l.size, left.Decimals = l.decimals;
  right.DataType = r.type, right.SubType = r.sub, right.DataSize = r.size, right.Decimals = r.decimals;
  node.Operator = op;
  UpdateBinaryToken(node, left, right);
}

// A string size is one more than its length, so a concatenation drops one of the two extra bytes:
// 11 + 21 - 1 = 31, and with a memo 11 + 8 - 1 = 18. A bcd result keeps the larger scale, 4 for
// scales 2 and 4.
TEST(UpdateBinaryToken, SizesAndScales) {
  struct Case {
    Op op;
    Operand left, right;
    std::uint8_t type, sub;
    std::uint32_t size;
    std::uint8_t decimals;
  };
  const Case cases[] = {
      {Op::eoADD, {kFieldString, 0, 11, 0}, {kFieldString, 0, 21, 0}, kFieldString, 0, 31, 0},
      // two CHAR(250) values: no size wraps at a byte
      {Op::eoADD, {kFieldString, 0, 251, 0}, {kFieldString, 0, 251, 0}, kFieldString, 0, 501, 0},
      {Op::eoADD, {kFieldString, 0, 11, 3}, {kFieldBlob, kSubTypeMemo, 8, 0}, kFieldBlob, kSubTypeMemo, 18, 0},
      {Op::eoADD, {kFieldBCD, 0, 34, 2}, {kFieldBCD, 0, 34, 4}, kFieldBCD, 0, 34, 4},
      {Op::eoMUL, {kFieldBCD, 0, 34, 3}, {kFieldInteger, 0, 4, 0}, kFieldBCD, 0, 34, 3},
      {Op::eoADD, {kFieldSmallInt, 0, 2, 0}, {kFieldWord, 0, 2, 0}, kFieldInteger, 0, 4, 0},
      {Op::eoDIV, {kFieldInteger, 0, 4, 0}, {kFieldInteger, 0, 4, 0}, kFieldFloat, 0, 8, 0},
      {Op::eoSUB, {kFieldTimeStamp, 0, 8, 0}, {kFieldDate, 0, 4, 0}, kFieldInteger, 0, 4, 0},
      {Op::eoLT, {kFieldFloat, kSubTypeMoney, 8, 2}, {kFieldFloat, 0, 8, 0}, kFieldBoolean, 0, 2, 0},
      {Op::eoADD, {kFieldLargeInt, 0, 8, 0}, {kFieldDate, 0, 4, 0}, kFieldDate, 0, 4, 0},
  };
  for (const auto& c : cases) {
    TExpToken node;
    // No case expects 99 or 9, so a field that is left unwritten is noticed.
    node.DataSize = 99, node.Decimals = 9;
    Update(node, c.op, c.left, c.right);
    EXPECT_EQ(node.DataType, c.type) << int(c.op) << " " << int(c.left.type) << " " << int(c.right.type);
    EXPECT_EQ(node.SubType, c.sub) << int(c.op) << " " << int(c.left.type) << " " << int(c.right.type);
    EXPECT_EQ(node.DataSize, c.size) << int(c.op) << " " << int(c.left.type) << " " << int(c.right.type);
    EXPECT_EQ(node.Decimals, c.decimals) << int(c.op) << " " << int(c.left.type) << " " << int(c.right.type);
  }
}

TEST(UpdateBinaryToken, EveryArithmeticResultHasTheWidthOfItsType) {
  const std::map<std::uint8_t, std::uint32_t> widths = {{kFieldDate, 4},     {kFieldInteger, 4}, {kFieldTime, 4},
                                                        {kFieldFloat, 8},    {kFieldTimeStamp, 8}, {kFieldLargeInt, 8},
                                                        {kFieldSmallInt, 2}, {kFieldWord, 2},  {kFieldBCD, 34}};
  for (const Op op : {Op::eoADD, Op::eoSUB, Op::eoMUL, Op::eoDIV}) {
    for (const auto& [key, cell] : *ArithmeticGrid(op)) {
      // Refused pairs and NULL results have no width to check, and the size of text depends on
      // both operands.
      if (cell == "-" || cell == "none" || cell == "str" || cell == "blob") continue;
      TExpToken node;
      node.DataSize = 99, node.Decimals = 9;
      // The scales are 1 and 2, so the 2 expected for bcd is the larger one; other result types
      // must reset the scale to 0. The operand size of 4 must not carry over to wider results.
      Update(node, op, {key.first, 0, 4, 1}, {key.second, 0, 4, 2});
      EXPECT_EQ(node.DataSize, widths.at(kTypeNames.at(cell))) << int(op) << " " << cell;
      EXPECT_EQ(node.Decimals, node.DataType == kFieldBCD ? 2 : 0) << int(op) << " " << cell;
    }
  }
  // a NULL operand leaves the size and scale of the untyped result alone
  TExpToken node;
  node.DataSize = 99, node.Decimals = 9;
  Update(node, Op::eoADD, {kFieldInteger, 0, 4, 0}, {kFieldNone, 0, 0, 0});
  EXPECT_EQ(node.DataType, kFieldNone);
  EXPECT_EQ(node.DataSize, 99u);
  EXPECT_EQ(node.Decimals, 9);
}

// The two signs differ in one type: eoPLUS takes word and eoMINUS refuses it. An operator without
// a row keeps an empty set, so each type is expected to be refused.
TEST(UnaryOperatorTypes, AcceptedOperandsAndResults) {
  const std::map<Op, std::string> accepted = {
      {Op::eoNOT, "bool"},
      {Op::eoISBLANK, "bool"},
      {Op::eoNOTBLANK, "bool"},
      {Op::eoMINUS, "none date sml int flt bcd time ts lrg"},
      {Op::eoPLUS, "none date sml int flt bcd time ts lrg word"},
  };
  for (int op = 0; op <= kLastOperator; ++op) {
    const auto o = static_cast<Op>(op);
    std::set<std::uint8_t> types;
    if (const auto row = accepted.find(o); row != accepted.end()) {
      for (const auto& name : Words(row->second)) types.insert(kTypeNames.at(name));
    }
    for (int t = 0; t <= kLastTypeTested; ++t) {
      const auto type = static_cast<std::uint8_t>(t);
      ASSERT_EQ(CheckUnaryTypes(o, type), types.count(type) == 1) << op << " " << t;
    }
  }
  EXPECT_EQ(GetUnaryResultDataType(Op::eoNOT, kFieldBoolean), kFieldBoolean);
  EXPECT_EQ(GetUnaryResultSubType(Op::eoNOT, kFieldBoolean, 5), 0);
  EXPECT_EQ(GetUnaryResultDataType(Op::eoMINUS, kFieldTime), kFieldTime);
  EXPECT_EQ(GetUnaryResultSubType(Op::eoMINUS, kFieldFloat, kSubTypeMoney), kSubTypeMoney);
  EXPECT_EQ(GetUnaryResultDataType(Op::eoPLUS, kFieldWord), kFieldWord);
  // An operator outside the table yields no type and subtype 0, even though the operand has both.
  EXPECT_EQ(GetUnaryResultDataType(Op::eoUPPER, kFieldString), kFieldNone);
  EXPECT_EQ(GetUnaryResultSubType(Op::eoUPPER, kFieldString, 31), 0);
}

// The table reads from target to sources. Rules differ within a family: sml and word accept a
// bool, but int, flt, bcd and lrg do not. A date can come from a ts but not from a time.
TEST(CastTypes, EveryTargetAndSourceFollowsTheTable) {
  const std::string every = "every";
  const std::map<std::string, std::string> table = {
      {"str", every},
      {"blob", every},
      {"byt", every},
      {"vby", every},
      {"date", "none str date byt ts vby"},
      {"time", "none str byt time ts vby"},
      {"ts", "none str date byt time ts vby"},
      {"bool", "none str bool sml int bcd byt word vby lrg"},
      {"sml", "none str bool sml int flt bcd byt word vby lrg"},
      {"word", "none str bool sml int flt bcd byt word vby lrg"},
      {"int", "none str sml int flt bcd byt word vby lrg"},
      {"flt", "none str sml int flt bcd byt word vby lrg"},
      {"bcd", "none str sml int flt bcd byt word vby lrg"},
      {"lrg", "none str sml int flt bcd byt word vby lrg"},
  };
  // A target without an entry refuses each source, an empty optional accepts each one, even
  // numbers without a name such as 13, and a set accepts its members.
  std::map<std::uint8_t, std::optional<std::set<std::uint8_t>>> targets; // nullopt: every source
  for (const auto& [target, sources] : table) {
    if (sources == every) {
      targets[kTypeNames.at(target)] = std::nullopt;
      continue;
    }
    std::set<std::uint8_t> set;
    for (const auto& name : Words(sources)) set.insert(kTypeNames.at(name));
    targets[kTypeNames.at(target)] = set;
  }
  for (int t = 0; t <= kLastTypeTested; ++t) {
    for (int s = 0; s <= kLastTypeTested; ++s) {
      const auto target = static_cast<std::uint8_t>(t), source = static_cast<std::uint8_t>(s);
      const auto row = targets.find(target);
      const bool expected = row != targets.end() && (!row->second || row->second->count(source) == 1);
      ASSERT_EQ(CheckCastTypes(target, source), expected) << "cast of " << s << " to " << t;
    }
  }
}

} // namespace
} // namespace novrix
