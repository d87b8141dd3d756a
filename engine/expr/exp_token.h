// Expression tree nodes (`TExpToken`), the enumerations that give their fields a meaning, the packed item form of one
// node, and the process-wide pool from which nodes are taken and to which they go back.
//
// Every expression the engine handles (filters, SQL clauses, column constraints) is a tree of tokens. The links of a
// token (`LeftOperand`, `RightOperand`, `ThirdOperand` and the `Arguments` entries) point to tokens of the same tree;
// a token never frees what it links to. The whole tree belongs to whoever holds its root, usually through a `TExpTree`,
// and is freed at once by `FreeExpressionTokens` (token_tree.h), every token going back to the pool. `Parent`,
// `SourceTable` and `SubSelectQuery` are plain references that the token does not own.
//
// A tree is used by one thread at a time and has no lock. The pool is shared by every thread: taking and returning
// tokens hold its lock. Without a pool (before `InitializeSupportFunctions` or after `ExitSupportFunctions`) tokens
// are simply created and destroyed.
//
// Invariants: `ValueBufferSize` is 0 exactly when `ValueBuffer` is null and otherwise a multiple of 256; the buffer
// only grows while a token is in use and new bytes are zero; a token taken from the pool is in its initial state with
// a value buffer of the initial capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/rtl/short_string.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;
using TShortName = qv::ShortString<255>;

class TExpressionSource;
class TExpressionSubSelect;

enum class TExpNodeClass : std::uint8_t {
  enNULL, enUNARY, enBINARY, enCOMPARE, enFIELD, enCONST, enTUPLE, enCONTINUE, enUDF, enLIST, enFUNC, enLISTELEM,
  enEXTBINARY
};
inline constexpr std::uint8_t kLastNodeClass = 12;

enum class TExpOperator : std::uint8_t {
  eoNOTDEFINED, eoISBLANK, eoNOTBLANK, eoEQ, eoNE, eoGT, eoLT, eoGE, eoLE, eoNOT, eoAND, eoOR, eoTUPLE, eoFIELD,
  eoCONST, eoMINUS, eoPLUS, eoADD, eoSUB, eoMUL, eoDIV, eoMOD, eoREM, eoSUM, eoRUNSUM, eoCOUNT, eoMIN, eoMAX, eoAVG,
  eoCONT, eoUDF, eoCONTINUE, eoLIKE, eoIN, eoSUBIN, eoLIST, eoUPPER, eoLOWER, eoFUNC, eoLISTELEM, eoASSIGN,
  eoBETWEEN, eoNOTBETWEEN, eoNOTLIKE, eoNOTIN, eoNOTSUBIN, eoSUBSTRING, eoREPLACE, eoPOS, eoOCCURS, eoTRIMLEADING,
  eoTRIMTRAILING, eoTRIMBOTH, eoLENGTH, eoCAST, eoEXTRACTYEAR, eoEXTRACTMONTH, eoEXTRACTWEEK, eoEXTRACTDAY,
  eoEXTRACTDAYOFWEEK, eoEXTRACTDAYOFYEAR, eoEXTRACTHOUR, eoEXTRACTMINUTE, eoEXTRACTSECOND, eoIF, eoCOALESCE,
  eoIFNULL, eoABS, eoROUND, eoTEXTSEARCH, eoTEXTOCCURS, eoLASTAUTOINC, eoIDENTCURRENT
};
inline constexpr std::uint8_t kLastOperator = 72;

enum class TOptimizeLevel : std::uint8_t { olNone, olPartial, olFull };
inline constexpr std::uint8_t kLastOptimizeLevel = 2;

// The outer-join mark the SQL engine keeps on comparisons.
enum class TJoinType : std::uint8_t { jtNone, jtInner, jtLeftOuter, jtRightOuter, jtFullOuter };

// The two layouts of packed tokens: the current one and the one of remote engines below version 30400.
enum class TPackLayout { Current, Old };

class TExpToken;

// The plain fields of a token that a refresh takes from its source: one block, so that a refresh copies them at
// once. The texts, the names, the third operand, the arguments, the pack offsets and the value buffer are the
// token's own (see `TExpToken::Refresh`).
struct TExpTokenFields {
  TExpNodeClass NodeClass = TExpNodeClass::enNULL;
  TExpOperator Operator = TExpOperator::eoNOTDEFINED;
  TOptimizeLevel OptimizeLevel = TOptimizeLevel::olNone;
  bool OptimizeFlag = false;
  std::int32_t OptimizeCount = -1;
  std::int32_t OptimizeCost = -1;
  std::uint16_t FieldNumber = 0;
  TExpressionSource* SourceTable = nullptr;
  TExpressionSubSelect* SubSelectQuery = nullptr;
  bool IsNull = false;
  bool IsParameter = false;
  std::uint32_t CompareLength = 0;
  bool CaseInsensitive = false;
  // A comparison of two source tables' texts compares in this collation instead of the evaluation's (set by the SQL
  // engine at each execution; see docs/sql.md); off for every other token.
  bool OwnCollation = false;
  std::uint16_t CollationLanguage = 0;
  std::uint16_t CollationSort = 0;
  std::uint8_t DataType = 0;
  std::uint8_t SubType = 0;
  std::uint32_t DataSize = 0;
  std::uint8_t Decimals = 0;
  bool ConstantAsColumn = false;
  std::uint8_t SavedDataType = 0;
  std::uint8_t SavedSubType = 0;
  std::uint32_t SavedDataSize = 0;
  std::uint8_t SavedDecimals = 0;
  TJoinType JoinType = TJoinType::jtNone;
  TExpToken* Parent = nullptr;
  TExpToken* LeftOperand = nullptr;
  TExpToken* RightOperand = nullptr;
};

class TExpToken : public TExpTokenFields {
public:
  static constexpr std::int32_t kInitialValueSize = 251;
  static constexpr std::int32_t kValueBlockSize = 256;

  TExpToken();
  ~TExpToken();
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  // Grows the value buffer to hold `size` bytes (multiples of 256, zero-filled); 0 or less frees it.
  void ResizeValueBuffer(std::int32_t size);
  // Back to the state of a token just taken from the pool.
  void Initialize();
  // Copies the node's own fields and its links (the linked tokens are shared, not copied); not the pack fields and
  // not the third operand.
  void Copy(const TExpToken& source);
  // Makes the token what Copy(source) would make of a token in its initial state, for a token that already holds
  // `source`'s token text and names (those are left as they are): the other fields and the links as the source has
  // them, no arguments, and the value bytes the source's (zero beyond them). Nothing is allocated unless the source's
  // value buffer is the larger.
  void Refresh(const TExpToken& source);
  // Node equality: class, operator, names (case ignored), flags, type, size, scale and, for constants, the value.
  bool Compare(const TExpToken& other) const;
  // Resizes the value buffer to `size` and sets `DataSize`; an equal size changes nothing.
  void SetDataSize(std::uint32_t size);
  TExpToken* GetArgumentExpToken(std::size_t index) const;
  // Extends `Arguments` with empty entries up to `index` + 1 when needed, then sets the entry.
  void SetArgumentExpToken(std::size_t index, TExpToken* token);

  // The value bytes (`DataSize` of them; none when the buffer is smaller).
  std::span<std::uint8_t> Value() {
    if (DataSize > static_cast<std::uint32_t>(valueBufferSize_)) return {};
    return {valueBuffer_.get(), DataSize};
  }
  std::span<const std::uint8_t> Value() const {
    if (DataSize > static_cast<std::uint32_t>(valueBufferSize_)) return {};
    return {valueBuffer_.get(), DataSize};
  }

  // The size of the token's packed block (docs/expression-packing.md), and writing it at `position` (the buffer
  // grows as needed). Returns the
  // position after the block. The pack offsets must be set first.
  std::uint32_t GetTotalPackSize(TPackLayout layout) const;
  std::uint32_t CopyToBuffer(TPackLayout layout, std::vector<std::uint8_t>& buffer, std::uint32_t position);
  // Reads the token's own block at `position` and returns the position after it. Every length is checked against
  // the bytes left; malformed input raises NOVRIX_REMOTEINVREQUEST. Argument entries are set to empty (current
  // layout); the caller fills them.
  std::uint32_t CopyFromBuffer(TPackLayout layout, std::span<const std::uint8_t> buffer, std::uint32_t position);

  String TokenText;
  TShortName FieldName;
  TShortName TableName;
  TExpToken* ThirdOperand = nullptr;
  std::vector<TExpToken*> Arguments;
  std::uint32_t LeftPackOffset = 0;
  std::uint32_t RightPackOffset = 0;
  std::uint32_t ThirdPackOffset = 0;
  std::uint32_t ArgumentsPackOffset = 0;

  std::int32_t ValueBufferSize() const { return valueBufferSize_; }
  std::uint8_t* ValueBuffer() { return valueBuffer_.get(); }
  const std::uint8_t* ValueBuffer() const { return valueBuffer_.get(); }

private:
  std::unique_ptr<std::uint8_t[]> valueBuffer_;
  std::int32_t valueBufferSize_ = 0;
};

// The process-wide pool of free tokens: at most 256 are kept.
class TExpTokenStack {
public:
  static constexpr std::size_t kCapacity = 256;

  TExpTokenStack();
  ~TExpTokenStack();
  TExpTokenStack(const TExpTokenStack&) = delete;
  TExpTokenStack& operator=(const TExpTokenStack&) = delete;

  // A pooled token re-initialised, or a new one.
  std::unique_ptr<TExpToken> Take();
  // Keeps the token while fewer than 256 are pooled, else frees it.
  void Return(std::unique_ptr<TExpToken> token);
  void FreeAllExpTokens();
  std::size_t FreeCount() const;

private:
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<TExpToken>> freeTokens_;
};

// Frees a whole tree (token_tree.cpp); the deleter of `TExpTree`.
struct TExpTreeDeleter {
  void operator()(TExpToken* root) const noexcept;
};
// The owner of a tree: destroying it returns every token of the tree to the pool.
using TExpTree = std::unique_ptr<TExpToken, TExpTreeDeleter>;

// The process-wide pool, or nullptr outside start-up and exit.
TExpTokenStack* ExpTokenStack();
// Installs the process-wide pool (start-up) or removes and frees it (exit, with nullptr).
void SetExpTokenStack(std::unique_ptr<TExpTokenStack> stack);

// A token in its initial state; the caller owns it (and the tree it becomes the root of).
TExpTree GetNewExpTokenInstance();
// Gives one token back to the pool (not the tokens it links to) and clears the pointer; nothing for null.
void ReturnExpTokenInstance(TExpToken*& token);

} // namespace novrix
