// The keys of an automatic join index's values.
#include "engine/sql/join_key.h"

#include <cmath>
#include <cstring>

#include "engine/expr/exp_values.h"
#include "engine/support/field_types.h"
#include "platform/os/os_locale.h"

namespace novrix {

namespace {

template <class T>
std::string TaggedKey(char tag, T value) {
  std::string key(1 + sizeof value, tag);
  std::memcpy(key.data() + 1, &value, sizeof value);
  return key;
}

// A double as the engine compares it (in extended precision): a number (`number` set) that is whole and within 64
// bits shares the key of the integer it equals; zero has one key; no key for NaN, which compares equal to
// everything.
std::optional<std::string> DoubleKey(double value, bool number) {
  if (std::isnan(value)) return std::nullopt;
  constexpr double kTwo63 = 9223372036854775808.0;
  if (number && value == std::trunc(value) && value >= -kTwo63 && value < kTwo63)
    return TaggedKey('I', static_cast<std::int64_t>(value));
  return TaggedKey(number ? 'F' : 'S', value == 0.0 ? 0.0 : value);
}

} // namespace

TJoinKeyClass JoinKeyClassOf(std::uint8_t type) {
  if (IsIntegerType(type) || type == kFieldFloat) return TJoinKeyClass::kcNumber;
  switch (type) {
  case kFieldBCD: return TJoinKeyClass::kcBcd;
  case kFieldDate: return TJoinKeyClass::kcDate;
  case kFieldTime: return TJoinKeyClass::kcTime;
  case kFieldTimeStamp: return TJoinKeyClass::kcStamp;
  case kFieldBoolean: return TJoinKeyClass::kcBoolean;
  case kFieldString: return TJoinKeyClass::kcText;
  default: return TJoinKeyClass::kcNone;
  }
}

std::optional<std::string> JoinValueKey(const TExpToken& value, TJoinKeyClass keyClass, bool plainText) {
  if (value.IsNull || JoinKeyClassOf(value.DataType) != keyClass) return std::nullopt;
  switch (keyClass) {
  case TJoinKeyClass::kcNumber:
    return value.DataType == kFieldFloat ? DoubleKey(GetDoubleValue(value), true)
                                         : TaggedKey('I', GetIntegerValue(value));
  case TJoinKeyClass::kcBcd: return TaggedKey('B', GetBcdUnits(value));
  case TJoinKeyClass::kcDate:
  case TJoinKeyClass::kcTime: return TaggedKey('D', GetIntegerValue(value));
  case TJoinKeyClass::kcStamp: return DoubleKey(GetDoubleValue(value), false);
  case TJoinKeyClass::kcBoolean: return TaggedKey('b', GetBooleanWord(value) != 0);
  case TJoinKeyClass::kcText: {
    const std::string_view text = GetTextValue(value);
    if (!plainText || text.empty()) return std::nullopt;
    std::string key(text);
    for (char& c : key) c = static_cast<char>(qv::UpperCaseUS(static_cast<unsigned char>(c)));
    return key;
  }
  case TJoinKeyClass::kcNone: break;
  }
  return std::nullopt;
}

} // namespace novrix
