/*
 * Implements the nodes of expression trees, their packed byte form and the pool that recycles
 * them. A node keeps its constant in a growable buffer, which SetDataSize keeps in step with
 * DataSize. CopyToBuffer and CopyFromBuffer write and read the same sequence of items, one block
 * per node; links travel as offsets that are stored here but not followed. GetNewExpTokenInstance
 * and ReturnExpTokenInstance use the process-wide stack when one is set and the heap otherwise. A
 * pooled node is reset when it is taken out, not when it is returned.
 */
#include "engine/expr/exp_token.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

// The stack locks its own list, but nothing locks this pointer: set or replace it only while no
// other thread takes or returns tokens.
std::unique_ptr<TExpTokenStack> processStack;

// Item lengths of the fixed-size items, in packing order after the text (item 1) and before the optional ones.
constexpr std::uint32_t kItemHeader = 4;

[[noreturn]] void RaiseMalformed(const char* what, std::uint32_t position) {
  const String text = String("Packed expression is malformed at offset ") + qv::IntToStr(static_cast<int>(position)) +
                      ": " + what;
  RaiseError(NOVRIX_REMOTEINVREQUEST, "", "", "", "", "", "", text);
}

// An item is a 4-byte length in native byte order followed by that many bytes. Three bytes written
// at position 10 put the length at 10 to 13 and the data at 14 to 16, and leave `position` at 17.
// The buffer only grows, so bytes behind the item are kept. An empty item is just its length word,
// and `data` is then not touched.
void PutItem(std::vector<std::uint8_t>& buffer, std::uint32_t& position, const void* data, std::uint32_t length) {
  const std::size_t end = std::size_t{position} + kItemHeader + length;
  if (buffer.size() < end) buffer.resize(end);
  std::memcpy(buffer.data() + position, &length, kItemHeader);
  if (length > 0) std::memcpy(buffer.data() + position + kItemHeader, data, length);
  position = static_cast<std::uint32_t>(end);
}

template <class T>
void PutValue(std::vector<std::uint8_t>& buffer, std::uint32_t& position, T value) {
  PutItem(buffer, position, &value, sizeof(T));
}

// Reads items of one token from an untrusted buffer.
class TItemReader {
public:
  TItemReader(std::span<const std::uint8_t> buffer, std::uint32_t position) : buffer_(buffer), position_(position) {}

  std::uint32_t Position() const { return position_; }

  // The next item's bytes; raises when the length word or the bytes run past the buffer.
  std::span<const std::uint8_t> Next(const char* what) {
    // The position is compared with the size first; otherwise the unsigned subtraction could wrap
    // and let a position behind the end pass.
    if (position_ > buffer_.size() || buffer_.size() - position_ < kItemHeader) RaiseMalformed(what, position_);
    std::uint32_t length = 0;
    std::memcpy(&length, buffer_.data() + position_, kItemHeader);
    const std::size_t left = buffer_.size() - position_ - kItemHeader;
    // Comparing with the remaining bytes, instead of adding the length to the position, keeps a
    // huge length from overflowing. The position has not moved yet, so the error names the start
    // of the item.
    if (length > left) RaiseMalformed(what, position_);
    const auto item = buffer_.subspan(position_ + kItemHeader, length);
    position_ += kItemHeader + length;
    return item;
  }

  // The stored length must match the type exactly. The value is copied out bytewise because items
  // follow each other without alignment.
  template <class T>
  T Fixed(const char* what) {
    const std::uint32_t start = position_;
    const auto item = Next(what);
    if (item.size() != sizeof(T)) RaiseMalformed(what, start);
    T value{};
    std::memcpy(&value, item.data(), sizeof(T));
    return value;
  }

  // A name longer than a TShortName can hold is refused here, before any assignment.
  std::span<const std::uint8_t> Name(const char* what) {
    const std::uint32_t start = position_;
    const auto item = Next(what);
    if (item.size() > TShortName::kCapacity) RaiseMalformed(what, start);
    return item;
  }

  // The min gives 0 for a position behind the end, where a plain subtraction would wrap.
  std::size_t Left() const { return buffer_.size() - std::min<std::size_t>(position_, buffer_.size()); }

private:
  std::span<const std::uint8_t> buffer_;
  std::uint32_t position_;
};

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The smallest block a token of the current layout can have: 18 length words and the fixed items.
constexpr std::size_t kMinimumBlock = 18 * kItemHeader + 1 + 1 + 1 + 2 + 4 + 1 + 4 + 1 + 1 + 1 + 1 + 4 + 4 + 4 + 4;

} // namespace

TExpToken::TExpToken() { ResizeValueBuffer(kInitialValueSize); }

TExpToken::~TExpToken() = default;

// Sizes are rounded up to whole blocks: with a block of B bytes, 1 and B both give B, and B + 1
// gives 2B. A positive size never shrinks the buffer; zero or less frees it. Old bytes are kept
// and new ones are zero.
void TExpToken::ResizeValueBuffer(std::int32_t size) {
  if (size <= 0) {
    valueBuffer_.reset();
    valueBufferSize_ = 0;
    return;
  }
  // Computed in 64 bits, since rounding up a size near the int32 limit would overflow.
  const std::int64_t rounded = (std::int64_t{size} + kValueBlockSize - 1) / kValueBlockSize * kValueBlockSize;
  if (rounded <= valueBufferSize_) return;
  if (rounded > std::numeric_limits<std::int32_t>::max()) throw std::bad_alloc();
  // The new block is allocated before the old one is given up, so a failed allocation leaves the
  // token as it was.
  auto grown = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(rounded)); // zero-filled
  if (valueBufferSize_ > 0) std::memcpy(grown.get(), valueBuffer_.get(), static_cast<std::size_t>(valueBufferSize_));
  valueBuffer_ = std::move(grown);
  valueBufferSize_ = static_cast<std::int32_t>(rounded);
}

// Brings a reused token back to the state of a new one. A field added to the token needs its reset
// here, or its last value shows up in the next tree. The links are only cleared: the tokens they
// name are not returned.
void TExpToken::Initialize() {
  TokenText.clear();
  NodeClass = TExpNodeClass::enNULL;
  Operator = TExpOperator::eoNOTDEFINED;
  OptimizeLevel = TOptimizeLevel::olNone;
  OptimizeFlag = false;
  OptimizeCount = -1;
  OptimizeCost = -1;
  FieldName = "";
  FieldNumber = 0;
  TableName = "";
  SourceTable = nullptr;
  SubSelectQuery = nullptr;
  // A reused token always gets a fresh buffer of the initial capacity, also when its buffer had been freed:
  // callers write values of up to 251 bytes without sizing the buffer first.
  if (valueBufferSize_ > kInitialValueSize || valueBufferSize_ == 0) {
    // Freed first because ResizeValueBuffer does not shrink a buffer for a positive size.
    ResizeValueBuffer(0);
    ResizeValueBuffer(kInitialValueSize);
  } else {
    std::memset(valueBuffer_.get(), 0, static_cast<std::size_t>(valueBufferSize_));
  }
  IsNull = false;
  IsParameter = false;
  CompareLength = 0;
  CaseInsensitive = false;
  OwnCollation = false;
  CollationLanguage = 0;
  CollationSort = 0;
  DataType = 0;
  SubType = 0;
  DataSize = 0;
  Decimals = 0;
  ConstantAsColumn = false;
  SavedDataType = 0;
  SavedSubType = 0;
  SavedDataSize = 0;
  SavedDecimals = 0;
  JoinType = TJoinType::jtNone;
  Parent = nullptr;
  LeftOperand = nullptr;
  RightOperand = nullptr;
  ThirdOperand = nullptr;
  Arguments.clear();
  LeftPackOffset = 0;
  RightPackOffset = 0;
  ThirdPackOffset = 0;
  ArgumentsPackOffset = 0;
}

// A copy is a refresh that also takes the texts and the arguments.
void TExpToken::Copy(const TExpToken& source) {
  if (&source == this) return;
  TokenText = source.TokenText;
  FieldName = source.FieldName;
  TableName = source.TableName;
  Refresh(source);
  // Must follow Refresh, which clears the list. Only the pointers are copied, so afterwards both
  // tokens name the same argument tokens.
  Arguments = source.Arguments;
}

static_assert(std::is_trivially_copyable_v<TExpTokenFields>, "a refresh copies the plain fields as one block");

// Takes the plain fields and the value of `source`, keeps this token's own texts and drops its
// arguments.
void TExpToken::Refresh(const TExpToken& source) {
  if (&source == this) return;
  static_cast<TExpTokenFields&>(*this) = source;
  // A buffer at least the source's size stays (the call would find it large enough); none in the source frees it.
  if (source.valueBufferSize_ <= 0 || source.valueBufferSize_ > valueBufferSize_)
    ResizeValueBuffer(source.valueBufferSize_);
  const auto copied = static_cast<std::size_t>(std::max(source.valueBufferSize_, 0));
  if (copied > 0) std::memcpy(valueBuffer_.get(), source.valueBuffer_.get(), copied);
  // A larger buffer kept from before is zeroed behind the copied part, so no bytes of the former
  // value remain.
  if (static_cast<std::size_t>(valueBufferSize_) > copied)
    std::memset(valueBuffer_.get() + copied, 0, static_cast<std::size_t>(valueBufferSize_) - copied);
  Arguments.clear();
}

// Compares this one node, not its operands or arguments; a caller that wants whole trees compared
// has to walk them. Names are compared without case, and TokenText is ignored. Only constants go
// on to the value, which must agree byte for byte.
bool TExpToken::Compare(const TExpToken& other) const {
  if (NodeClass != other.NodeClass || Operator != other.Operator) return false;
  if (!qv::AnsiSameText(FieldName.view(), other.FieldName.view())) return false;
  if (!qv::AnsiSameText(TableName.view(), other.TableName.view())) return false;
  if (IsParameter != other.IsParameter || CompareLength != other.CompareLength ||
      CaseInsensitive != other.CaseInsensitive || DataType != other.DataType || SubType != other.SubType ||
      DataSize != other.DataSize || Decimals != other.Decimals)
    return false;
  if (NodeClass != TExpNodeClass::enCONST) return true;
  if (IsNull != other.IsNull) return false;
  const auto mine = Value();
  const auto theirs = other.Value();
  if (mine.size() != DataSize || theirs.size() != DataSize) return false; // a size the buffers do not hold
  return std::equal(mine.begin(), mine.end(), theirs.begin());
}

// An unchanged size returns at once, so a new token given size 0 keeps its initial buffer, while
// going from a larger size to 0 frees it. DataSize is set last and keeps its old value when the
// resize throws.
void TExpToken::SetDataSize(std::uint32_t size) {
  if (size == DataSize) return;
  // Leaves room for rounding up to a whole block within int32.
  if (size > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max() - kValueBlockSize))
    throw std::bad_alloc();
  ResizeValueBuffer(static_cast<std::int32_t>(size));
  DataSize = size;
}

TExpToken* TExpToken::GetArgumentExpToken(std::size_t index) const {
  return index < Arguments.size() ? Arguments[index] : nullptr;
}

// Grows the list as needed: setting index 3 of an empty list makes four slots, the first three
// null. A pointer that is overwritten is not returned to the pool.
void TExpToken::SetArgumentExpToken(std::size_t index, TExpToken* token) {
  if (index >= Arguments.size()) Arguments.resize(index + 1, nullptr);
  Arguments[index] = token;
}

// Must agree with what CopyToBuffer writes. The current layout has 18 length words (72 bytes) and
// 34 bytes of fixed values, so 106 bytes plus text, field name and value; the other layout has 17
// words and 30 bytes, so 98.
std::uint32_t TExpToken::GetTotalPackSize(TPackLayout layout) const {
  const std::uint32_t items = layout == TPackLayout::Current ? 18 : 17;
  const std::uint32_t fixed = 1 + 1 + 1 + 2 + 4 + 1 + 4 + 1 + 1 + 1 + 1 + 4 + 4 + (layout == TPackLayout::Current ? 8 : 4);
  return items * kItemHeader + fixed + static_cast<std::uint32_t>(TokenText.size()) +
         static_cast<std::uint32_t>(FieldName.size()) + static_cast<std::uint32_t>(Value().size());
}

// The order of the items is the format. A change here needs the same change in CopyFromBuffer,
// GetTotalPackSize and kMinimumBlock. The pack offsets are written as they stand, so they must be
// set before the call. TableName, IsParameter and the collation fields are not packed.
std::uint32_t TExpToken::CopyToBuffer(TPackLayout layout, std::vector<std::uint8_t>& buffer, std::uint32_t position) {
  const auto value = Value();
  PutItem(buffer, position, TokenText.data(), static_cast<std::uint32_t>(TokenText.size()));
  PutValue(buffer, position, static_cast<std::uint8_t>(NodeClass));
  PutValue(buffer, position, static_cast<std::uint8_t>(Operator));
  PutValue(buffer, position, static_cast<std::uint8_t>(OptimizeLevel));
  PutItem(buffer, position, FieldName.view().data(), static_cast<std::uint32_t>(FieldName.size()));
  PutValue(buffer, position, FieldNumber);
  // Writes the length of the value actually held rather than the DataSize field; the reader
  // insists that this number and the length of the next item agree.
  PutValue(buffer, position, static_cast<std::uint32_t>(value.size()));
  PutItem(buffer, position, value.data(), static_cast<std::uint32_t>(value.size()));
  PutValue(buffer, position, static_cast<std::uint8_t>(IsNull));
  PutValue(buffer, position, CompareLength);
  PutValue(buffer, position, static_cast<std::uint8_t>(CaseInsensitive));
  PutValue(buffer, position, DataType);
  PutValue(buffer, position, SubType);
  PutValue(buffer, position, Decimals);
  PutValue(buffer, position, LeftPackOffset);
  PutValue(buffer, position, RightPackOffset);
  if (layout == TPackLayout::Current) {
    PutValue(buffer, position, static_cast<std::uint32_t>(Arguments.size()));
    PutValue(buffer, position, ArgumentsPackOffset);
  } else {
    // This layout has no argument list; it carries the offset of the third operand instead.
    PutValue(buffer, position, ThirdPackOffset);
  }
  return position;
}

// Reads one block and returns the position behind it. Links are not resolved: the offsets are
// stored, and argument slots start as null. A malformed item raises midway and leaves the token
// partly filled.
std::uint32_t TExpToken::CopyFromBuffer(TPackLayout layout, std::span<const std::uint8_t> buffer,
                                        std::uint32_t position) {
  TItemReader reader(buffer, position);
  TokenText = String(AsText(reader.Next("token text")));
  const std::uint32_t classAt = reader.Position();
  const auto nodeClass = reader.Fixed<std::uint8_t>("node class");
  // Checked before the cast, so that no value outside the enumeration gets into the token;
  // operator and optimize level follow the same pattern.
  if (nodeClass > kLastNodeClass) RaiseMalformed("node class", classAt);
  NodeClass = static_cast<TExpNodeClass>(nodeClass);
  const std::uint32_t operatorAt = reader.Position();
  const auto op = reader.Fixed<std::uint8_t>("operator");
  if (op > kLastOperator) RaiseMalformed("operator", operatorAt);
  Operator = static_cast<TExpOperator>(op);
  const std::uint32_t levelAt = reader.Position();
  const auto level = reader.Fixed<std::uint8_t>("optimize level");
  if (level > kLastOptimizeLevel) RaiseMalformed("optimize level", levelAt);
  OptimizeLevel = static_cast<TOptimizeLevel>(level);
  FieldName = AsText(reader.Name("field name"));
  FieldNumber = reader.Fixed<std::uint16_t>("field number");
  const std::uint32_t sizeAt = reader.Position();
  const auto size = reader.Fixed<std::uint32_t>("data size");
  const auto value = reader.Next("value");
  if (value.size() != size) RaiseMalformed("value length differs from the data size", sizeAt);
  SetDataSize(size);
  if (size > 0) std::memcpy(ValueBuffer(), value.data(), size);
  IsNull = reader.Fixed<std::uint8_t>("null flag") != 0;
  CompareLength = reader.Fixed<std::uint32_t>("compare length");
  CaseInsensitive = reader.Fixed<std::uint8_t>("case flag") != 0;
  DataType = reader.Fixed<std::uint8_t>("data type");
  SubType = reader.Fixed<std::uint8_t>("subtype");
  Decimals = reader.Fixed<std::uint8_t>("decimals");
  LeftPackOffset = reader.Fixed<std::uint32_t>("left offset");
  RightPackOffset = reader.Fixed<std::uint32_t>("right offset");
  if (layout == TPackLayout::Current) {
    const std::uint32_t countAt = reader.Position();
    // The count is tested before the list is sized, so a forged number cannot force a huge
    // allocation. With 300 bytes left and a minimum block of 106, at most 2 arguments are
    // accepted. Dividing avoids the overflow that count times block size could cause.
    const auto count = reader.Fixed<std::uint32_t>("argument count");
    ArgumentsPackOffset = reader.Fixed<std::uint32_t>("arguments offset");
    // Every argument needs a block of its own behind this one.
    if (count > reader.Left() / kMinimumBlock) RaiseMalformed("argument count", countAt);
    // Offset 0 stands for "no arguments", so count and offset must be both zero or both nonzero.
    if ((count == 0) != (ArgumentsPackOffset == 0)) RaiseMalformed("argument count and offset disagree", countAt);
    Arguments.assign(count, nullptr);
  } else {
    ThirdPackOffset = reader.Fixed<std::uint32_t>("third offset");
  }
  return reader.Position();
}

// Reserving the full capacity up front means that Return never has to reallocate while it holds
// the lock.
TExpTokenStack::TExpTokenStack() { freeTokens_.reserve(kCapacity); }

TExpTokenStack::~TExpTokenStack() { FreeAllExpTokens(); }

// Hands out the token returned last, or a new one when the list is empty. The reset happens here,
// so a pooled token keeps its old contents and buffer until it is reused.
std::unique_ptr<TExpToken> TExpTokenStack::Take() {
  std::lock_guard guard(lock_);
  if (freeTokens_.empty()) return std::make_unique<TExpToken>();
  std::unique_ptr<TExpToken> token = std::move(freeTokens_.back());
  freeTokens_.pop_back();
  token->Initialize();
  return token;
}

void TExpTokenStack::Return(std::unique_ptr<TExpToken> token) {
  std::lock_guard guard(lock_);
  // When the list is full, the token is not stored and is destroyed with the parameter.
  if (freeTokens_.size() != kCapacity) freeTokens_.push_back(std::move(token));
}

void TExpTokenStack::FreeAllExpTokens() {
  std::lock_guard guard(lock_);
  while (!freeTokens_.empty()) freeTokens_.pop_back();
}

std::size_t TExpTokenStack::FreeCount() const {
  std::lock_guard guard(lock_);
  return freeTokens_.size();
}

TExpTokenStack* ExpTokenStack() { return processStack.get(); }

// The previous stack is destroyed with its free tokens. Tokens in use are not on its list, so they
// live on and go to the new stack when returned.
void SetExpTokenStack(std::unique_ptr<TExpTokenStack> stack) { processStack = std::move(stack); }

TExpTree GetNewExpTokenInstance() {
  // Released and wrapped again because a TExpTree gives its token up differently from the plain
  // unique_ptr that the stack hands out.
  if (processStack) return TExpTree(processStack->Take().release());
  return TExpTree(std::make_unique<TExpToken>().release());
}

// Returns this single token and sets the caller's pointer to null. Its operands and arguments are
// not followed, so they must be dealt with before. Without a stack, `owned` deletes the token on
// leaving.
void ReturnExpTokenInstance(TExpToken*& token) {
  if (token == nullptr) return;
  std::unique_ptr<TExpToken> owned(token);
  token = nullptr;
  if (processStack) processStack->Return(std::move(owned));
}

} // namespace novrix
