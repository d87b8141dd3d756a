#include "platform/telephony/modem_text.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/rtl/strings.h"

namespace qv {
namespace {

struct KeyEntry {
  std::string_view key;
  TModemKey kind;
};

// Keys of caller-ID lines and whole-line result codes, in upper case.
constexpr std::array<KeyEntry, 24> kKeys = {{
    {"OK", TModemKey::mkOK},
    {"VCON", TModemKey::mkConnect},
    {"CONNECT", TModemKey::mkConnect},
    {"ERROR", TModemKey::mkError},
    {"NO CARRIER", TModemKey::mkError},
    {"BUSY", TModemKey::mkError},
    {"NO DIALTONE", TModemKey::mkError},
    {"NO DIAL TONE", TModemKey::mkError},
    {"NO ANSWER", TModemKey::mkError},
    {"DATE", TModemKey::mkDateTime},
    {"TIME", TModemKey::mkDateTime},
    {"MESG", TModemKey::mkMesg},
    {"NMBR", TModemKey::mkNumber},
    {"CALLER NUMBER", TModemKey::mkNumber},
    {"CALLER'S NUMBER", TModemKey::mkNumber},
    {"DDN", TModemKey::mkNumber},
    {"DDN_NMBR", TModemKey::mkNumber},
    {"NAME", TModemKey::mkName},
    {"CALLER NAME", TModemKey::mkName},
    {"CALLER'S NAME", TModemKey::mkName},
    {"REASON FOR NO NUMBER", TModemKey::mkNoNumberReason},
    {"REASON FOR NO CALLER NUMBER", TModemKey::mkNoNumberReason},
    {"REASON FOR NO NAME", TModemKey::mkNoNameReason},
    {"REASON FOR NO CALLER NAME", TModemKey::mkNoNameReason},
}};

// Message types of the caller-ID messages and the parameter types inside them.
constexpr int kSingleDataMessage = 0x04;
constexpr int kMultipleDataMessage = 0x80;
constexpr int kParamDateTime = 0x01;
constexpr int kParamNumber = 0x02;
constexpr int kParamDialableNumber = 0x03;
constexpr int kParamNoNumberReason = 0x04;
constexpr int kParamName = 0x07;
constexpr int kParamNoNameReason = 0x08;
// The field each caller-ID key and each parameter of a multiple-data message carries.
constexpr std::array<std::pair<TModemKey, TCallerIDField>, 4> kKeyFields = {{
    {TModemKey::mkNumber, TCallerIDField::cfNumber},
    {TModemKey::mkName, TCallerIDField::cfName},
    {TModemKey::mkNoNumberReason, TCallerIDField::cfNoNumberReason},
    {TModemKey::mkNoNameReason, TCallerIDField::cfNoNameReason},
}};
constexpr std::array<std::pair<int, TCallerIDField>, 5> kParameterFields = {{
    {kParamNumber, TCallerIDField::cfNumber},
    {kParamDialableNumber, TCallerIDField::cfNumber},
    {kParamName, TCallerIDField::cfName},
    {kParamNoNumberReason, TCallerIDField::cfNoNumberReason},
    {kParamNoNameReason, TCallerIDField::cfNoNameReason},
}};
// Date and time of a message: MMDDHHMM.
constexpr std::size_t kDateTimeLength = 8;

using Bytes = std::vector<unsigned char>;

template <class Key, std::size_t N>
std::optional<TCallerIDField> FieldOf(const std::array<std::pair<Key, TCallerIDField>, N>& table, Key key) {
  for (const auto& [entry, field] : table) {
    if (entry == key) return field;
  }
  return std::nullopt;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsNoise(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte >= 0x7F;
}

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

TModemKey KindOf(const String& key) {
  const String upper = UpperCase(key);
  if (upper.starts_with("RING")) return TModemKey::mkRing;
  // "CONNECT 9600", "CONNECT VOICE": the connection is made, whatever follows.
  if (upper.starts_with("CONNECT ")) return TModemKey::mkConnect;
  for (const KeyEntry& entry : kKeys) {
    if (upper == entry.key) return entry.kind;
  }
  return TModemKey::mkOther;
}

// Hexadecimal pairs, blanks allowed between them; a last single digit is left over. None for anything else.
std::optional<Bytes> HexBytes(std::string_view text) {
  String s(text);
  Bytes bytes;
  for (;;) {
    const std::size_t start = s.find_first_not_of(" \t");
    s.erase(0, start == String::npos ? s.size() : start);
    if (s.size() < 2) break;
    const std::optional<int> byte = PopHexByte(s);
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<unsigned char>(*byte));
  }
  if (!s.empty() && HexDigit(s[0]) < 0) return std::nullopt;
  return bytes;
}

// A value with its control bytes removed and its ends trimmed.
String Clean(std::string_view value) {
  String text(value);
  std::erase_if(text, IsControl);
  return Trim(text);
}

String Clean(const Bytes& bytes, std::size_t at, std::size_t length) {
  return Clean(std::string_view(reinterpret_cast<const char*>(bytes.data()) + at, length));
}

std::optional<String> SpelledReason(std::string_view value) {
  String letters = UpperCase(value);
  std::erase_if(letters, [](char c) { return c == ' ' || c == '-' || c == '_'; });
  if (letters == "PRIVATE" || letters == "ANONYMOUS") return String("P");
  if (letters == "OUTOFAREA") return String("O");
  if (letters == "UNAVAILABLE") return String();
  return std::nullopt;
}

// A caller-ID item of `field` from a value as sent: cleaned, and a spelled-out reason as its code. A reason field
// keeps only its first character unless spelled out; an empty reason carries nothing.
std::optional<TCallerIDItem> MakeItem(TCallerIDField field, std::string_view sent) {
  const String value = Clean(sent);
  switch (field) {
  case TCallerIDField::cfNumber:
  case TCallerIDField::cfName:
    return TCallerIDItem{field, ReasonCode(value)};
  case TCallerIDField::cfNoNumberReason:
  case TCallerIDField::cfNoNameReason:
    if (value.empty()) return std::nullopt;
    return TCallerIDItem{field, SpelledReason(value).value_or(value.substr(0, 1))};
  default:
    return TCallerIDItem{field, value};
  }
}

void AddItem(std::vector<TCallerIDItem>& items, TCallerIDField field, std::string_view sent) {
  if (std::optional<TCallerIDItem> item = MakeItem(field, sent)) items.push_back(std::move(*item));
}

void AddDateTime(std::vector<TCallerIDItem>& items, const String& dateTime) {
  if (dateTime.size() < kDateTimeLength) return;
  items.push_back({TCallerIDField::cfDate, dateTime.substr(0, 4)});
  items.push_back({TCallerIDField::cfTime, dateTime.substr(4, 4)});
}

std::vector<TCallerIDItem> SingleDataItems(const Bytes& bytes, std::size_t length) {
  std::vector<TCallerIDItem> items;
  if (length < kDateTimeLength) return items;
  AddDateTime(items, Clean(bytes, 2, kDateTimeLength));
  if (length > kDateTimeLength) {
    AddItem(items, TCallerIDField::cfNumber, Clean(bytes, 2 + kDateTimeLength, length - kDateTimeLength));
  }
  return items;
}

std::vector<TCallerIDItem> MultipleDataItems(const Bytes& bytes, std::size_t length) {
  std::vector<TCallerIDItem> items;
  const std::size_t end = 2 + length;
  for (std::size_t at = 2; at + 2 <= end;) {
    const int type = bytes[at];
    const std::size_t size = bytes[at + 1];
    at += 2;
    // A parameter that runs past the message is cut off: nothing of it is believed.
    if (size > end - at) break;
    const String value = Clean(bytes, at, size);
    if (type == kParamDateTime) {
      AddDateTime(items, value);
    } else if (const std::optional<TCallerIDField> field = FieldOf(kParameterFields, type)) {
      AddItem(items, *field, value);
    }
    at += size;
  }
  return items;
}

// The items of a whole message; none when the bytes are not a complete message of a known type with a right
// checksum (when one follows).
std::optional<std::vector<TCallerIDItem>> MessageItems(const Bytes& bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const int type = bytes[0];
  const std::size_t length = bytes[1];
  if (type != kSingleDataMessage && type != kMultipleDataMessage) return std::nullopt;
  if (bytes.size() < 2 + length) return std::nullopt;
  if (bytes.size() > 2 + length) {
    unsigned sum = 0;
    for (std::size_t i = 0; i <= 2 + length; ++i) sum += bytes[i];
    if ((sum & 0xFF) != 0) return std::nullopt;
  }
  return type == kSingleDataMessage ? SingleDataItems(bytes, length) : MultipleDataItems(bytes, length);
}

std::optional<std::vector<TCallerIDItem>> MessageItems(std::string_view hex) {
  const std::optional<Bytes> bytes = HexBytes(hex);
  if (!bytes) return std::nullopt;
  return MessageItems(*bytes);
}

// A line of hexadecimal pairs alone (at least a type, a length and one byte) may be an unformatted report.
bool LooksLikeReport(std::string_view text) {
  std::size_t digits = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (HexDigit(c) < 0) return false;
    ++digits;
  }
  return digits >= 6;
}

std::vector<TCallerIDItem> LineItems(const TModemLine& line) {
  std::vector<TCallerIDItem> items;
  switch (line.Kind) {
  case TModemKey::mkDateTime:
    if (!line.Value.empty()) {
      const bool date = UpperCase(line.Key) == "DATE";
      items.push_back({date ? TCallerIDField::cfDate : TCallerIDField::cfTime, Clean(line.Value)});
    }
    break;
  case TModemKey::mkMesg:
    return DecodeMesg(line.Value);
  default:
    if (const std::optional<TCallerIDField> field = FieldOf(kKeyFields, line.Kind)) AddItem(items, *field, line.Value);
    break;
  }
  return items;
}

bool IsCode(const String& value) { return value.empty() || value == "P" || value == "O"; }

} // namespace

TModemLine ReadModemLine(std::string_view line) {
  TModemLine result;
  const std::size_t start = std::find_if_not(line.begin(), line.end(), IsNoise) - line.begin();
  line.remove_prefix(start);
  std::size_t separator = line.find('=');
  if (separator == std::string_view::npos) separator = line.find(':');
  if (separator == std::string_view::npos) {
    result.Key = String(line);
    if (LooksLikeReport(line)) {
      if (std::optional<std::vector<TCallerIDItem>> items = MessageItems(line)) {
        result.Kind = TModemKey::mkReport;
        result.Items = std::move(*items);
        return result;
      }
    }
  } else {
    result.Key = Trim(line.substr(0, separator));
    result.Value = Trim(line.substr(separator + 1));
  }
  result.Kind = KindOf(result.Key);
  result.Items = LineItems(result);
  return result;
}

std::optional<int> PopHexByte(String& s) {
  if (s.size() < 2) return std::nullopt;
  const int high = HexDigit(s[0]);
  const int low = HexDigit(s[1]);
  if (high < 0 || low < 0) return std::nullopt;
  s.erase(0, 2);
  return high * 16 + low;
}

std::vector<TCallerIDItem> DecodeMesg(std::string_view value) {
  const std::optional<Bytes> bytes = HexBytes(value);
  if (!bytes || bytes->size() < 3) return {};
  if (std::optional<std::vector<TCallerIDItem>> items = MessageItems(*bytes)) return std::move(*items);
  const std::size_t length = (*bytes)[1];
  if ((*bytes)[0] != kParamDialableNumber || bytes->size() < 2 + length) return {};
  std::vector<TCallerIDItem> items;
  AddItem(items, TCallerIDField::cfNumber, Clean(*bytes, 2, length));
  return items;
}

std::vector<TCallerIDItem> DecodeCallerIDMessage(std::string_view hex) {
  return MessageItems(hex).value_or(std::vector<TCallerIDItem>());
}

String ReasonCode(std::string_view value) { return SpelledReason(value).value_or(String(value)); }

bool TModemCallerID::Apply(const TModemLine& line) {
  bool found = false;
  for (const TCallerIDItem& item : line.Items) {
    switch (item.Field) {
    case TCallerIDField::cfDate:
      Date = item.Value;
      break;
    case TCallerIDField::cfTime:
      Time = item.Value;
      break;
    case TCallerIDField::cfNumber:
    case TCallerIDField::cfNoNumberReason:
      found = true;
      if (IsCode(Number) && !item.Value.empty()) Number = item.Value;
      break;
    case TCallerIDField::cfName:
      found = true;
      if (!item.Value.empty()) Name = item.Value;
      break;
    case TCallerIDField::cfNoNameReason:
      found = true;
      if (Name.empty()) Name = item.Value;
      break;
    }
  }
  return found;
}

std::vector<String> TModemLineSplitter::Take(std::string_view chunk) {
  std::vector<String> lines;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const char c = chunk[i];
    if (c == '\0') continue;
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(tail_));
      tail_.clear();
      // A carriage return and a line feed together end one line.
      if (c == '\r' && i + 1 < chunk.size() && chunk[i + 1] == '\n') ++i;
      continue;
    }
    tail_ += c;
    if (tail_.size() >= kMaxLineLength) {
      lines.push_back(std::move(tail_));
      tail_.clear();
    }
  }
  return lines;
}

} // namespace qv
