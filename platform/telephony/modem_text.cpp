#include "platform/telephony/modem_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "platform/rtl/cp1252.h"
#include "platform/rtl/strings.h"

namespace qv {
namespace {

struct KeyEntry {
  std::string_view key;
  TModemKey kind;
};

// Keys of caller-ID lines and whole-line result codes, in upper case.
constexpr std::array<KeyEntry, 33> kKeys = {{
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
    // U.S. Robotics Courier: "CallerID: 4951234567".
    {"CALLERID", TModemKey::mkNumber},
    {"NAME", TModemKey::mkName},
    {"CALLER NAME", TModemKey::mkName},
    {"CALLER'S NAME", TModemKey::mkName},
    {"REASON FOR NO NUMBER", TModemKey::mkNoNumberReason},
    {"REASON FOR NO CALLER NUMBER", TModemKey::mkNoNumberReason},
    {"REASON FOR NO NAME", TModemKey::mkNoNameReason},
    {"REASON FOR NO CALLER NAME", TModemKey::mkNoNameReason},
    // European modems: "CID RING", "CALLING MSG" ... "END MSG" around "DATE TIME=MM/DD hh:mm" and "NBR=".
    {"CID RING", TModemKey::mkRing},
    {"NBR", TModemKey::mkNumber},
    {"DATE TIME", TModemKey::mkDateTime},
    // ISDN adapters: "FM:caller TO:called".
    {"FM", TModemKey::mkNumber},
    {"TO", TModemKey::mkCalled},
    // GSM and 3G sticks: +CLIP: "number",type,subaddress,satype,"alpha",validity.
    {"+CLIP", TModemKey::mkClip},
    {"+CRING", TModemKey::mkRing},
    // Modems set for distinctive ring (AT+VDR=1,0) report each ring's timing instead of RING: "DRON=5" as the
    // ring starts, "DROF=40" for the silence before it.
    {"DRON", TModemKey::mkRing},
}};

// A bare line of digits (ISDN adapters that send only the number): an optional "+", then this many digits. Fewer
// are a numeric result code; more are no telephone number (an unformatted report is made of 20 digits or more).
constexpr std::size_t kMinBareDigits = 4;
constexpr std::size_t kMaxBareDigits = 15;

// The keys a line may hold after its first one, each starting a field of its own ("NAME=ARCHER L   NMBR=507..."):
// those with a value, longest first so that "DDN_NMBR" is not read as "DDN".
constexpr std::array<std::string_view, 19> kFieldKeys = {
    "REASON FOR NO CALLER NUMBER", "REASON FOR NO CALLER NAME", "REASON FOR NO NUMBER", "REASON FOR NO NAME",
    "CALLER'S NUMBER", "CALLER'S NAME", "CALLER NUMBER", "CALLER NAME", "DATE TIME", "DDN_NMBR", "NMBR", "NAME",
    "DATE", "TIME", "MESG", "DDN", "NBR", "FM", "TO",
};

// Fields of a +CLIP report.
constexpr std::size_t kClipNumberField = 0;
constexpr std::size_t kClipAlphaField = 4;
constexpr std::size_t kClipValidityField = 5;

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

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Printable noise some modems put before a key (DLE codes shown as "^PR^PX", "^P.^PX"): it holds a mark that is
// neither a letter, a digit nor a blank, so that a longer word ending in a key ("NICKNAME") is not taken for one.
bool IsPrintableNoise(std::string_view prefix) {
  return std::any_of(prefix.begin(), prefix.end(), [](char c) {
    return !IsBlank(c) && std::isalnum(static_cast<unsigned char>(c)) == 0;
  });
}

// The key a line's text before its separator names: the whole text, or a key at its end after printable noise.
// Answers the key's kind and where the key starts.
std::pair<TModemKey, std::size_t> FindKey(const String& text) {
  const TModemKey whole = KindOf(text);
  if (whole != TModemKey::mkOther) return {whole, 0};
  const String upper = UpperCase(text);
  for (const std::string_view key : kFieldKeys) {
    if (upper.size() > key.size() && upper.ends_with(key) &&
        IsPrintableNoise(std::string_view(upper).substr(0, upper.size() - key.size()))) {
      const std::size_t at = upper.size() - key.size();
      return {KindOf(text.substr(at)), at};
    }
  }
  return {TModemKey::mkOther, 0};
}

// Where a field key followed by its separator starts in `text`, at `at` (after a blank); the key's length.
std::optional<std::size_t> FieldKeyAt(std::string_view text, std::size_t at) {
  for (const std::string_view key : kFieldKeys) {
    if (text.size() - at < key.size()) continue;
    if (UpperCase(text.substr(at, key.size())) != key) continue;
    std::size_t end = at + key.size();
    while (end < text.size() && IsBlank(text[end])) ++end;
    if (end < text.size() && (text[end] == '=' || text[end] == ':')) return key.size();
  }
  return std::nullopt;
}

struct Field {
  String key;
  String value;
};

// The value that starts at `start` is one character, ending at `at`, with a key run on after it ("NAME=ONMBR=...").
bool EndsOneCharacterValue(std::string_view rest, std::size_t start, std::size_t at) {
  const std::size_t first = rest.find_first_not_of(" \t", start);
  return first != std::string_view::npos && first + 1 == at;
}

// Cuts a value at each field key that follows a blank, or that follows a value of one character without one
// ("NAME=ONMBR=5072884388": the name "O", then the number): the first value, then the further fields.
std::vector<Field> SplitFields(std::string_view rest) {
  std::vector<Field> fields(1);
  std::size_t start = 0;
  for (std::size_t at = 1; at < rest.size(); ++at) {
    if (!IsBlank(rest[at - 1]) && !EndsOneCharacterValue(rest, start, at)) continue;
    const std::optional<std::size_t> length = FieldKeyAt(rest, at);
    if (!length) continue;
    fields.back().value = Trim(rest.substr(start, at - start));
    std::size_t separator = at + *length;
    while (IsBlank(rest[separator])) ++separator;
    fields.push_back({String(rest.substr(at, *length)), String()});
    start = separator + 1;
    at = separator;
  }
  fields.back().value = Trim(rest.substr(std::min(start, rest.size())));
  return fields;
}

// The comma-separated fields of a +CLIP value; quotes around a field are removed, a comma inside them is kept.
std::vector<String> ClipFields(std::string_view value) {
  std::vector<String> fields(1);
  bool quoted = false;
  for (const char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Bytes that are well-formed UTF-8 with at least one multi-byte sequence: a name a modem passed on as UTF-8.
bool IsMultiByteUtf8(std::string_view text) {
  bool multiByte = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return false;
    }
    multiByte = true;
    i += length;
  }
  return multiByte;
}

String Digits(std::string_view text) {
  String digits;
  for (const char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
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
  for (const std::string_view word : {"PRIVATE", "ANONYMOUS", "RESTRICTED", "WITHHELD", "BLOCKED"}) {
    if (letters == word) return String("P");
  }
  if (letters == "OUTOFAREA") return String("O");
  if (letters == "UNAVAILABLE" || letters == "UNKNOWN") return String();
  return std::nullopt;
}

// A caller-ID item of `field` from a value as sent: cleaned, and a spelled-out reason as its code. A reason field
// keeps only its first character unless spelled out; an empty reason carries nothing.
std::optional<TCallerIDItem> MakeItem(TCallerIDField field, std::string_view sent) {
  const String value = Clean(sent);
  switch (field) {
  case TCallerIDField::cfNumber:
    return TCallerIDItem{field, WithheldZeros(ReasonCode(value))};
  case TCallerIDField::cfName:
    return TCallerIDItem{field, ReasonCode(IsMultiByteUtf8(value) ? Utf8ToCp1252(value) : value)};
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

// "MM/DD hh:mm" of a DATE TIME key: the date and the time as DATE and TIME give them.
void AddDateAndTime(std::vector<TCallerIDItem>& items, std::string_view value) {
  const String text = Trim(value);
  const std::size_t blank = text.find_first_of(" \t");
  const String date = Digits(std::string_view(text).substr(0, blank));
  const String time = blank == String::npos ? String() : Digits(std::string_view(text).substr(blank));
  if (!date.empty()) items.push_back({TCallerIDField::cfDate, date});
  if (!time.empty()) items.push_back({TCallerIDField::cfTime, time});
}

// +CLIP: the number, or, when none came, what the validity field says (1 withheld, 2 unavailable); the name when
// the network sent one.
void AddClip(std::vector<TCallerIDItem>& items, std::string_view value) {
  const std::vector<String> fields = ClipFields(value);
  const String number = Clean(fields[kClipNumberField]);
  const String validity = fields.size() > kClipValidityField ? Trim(fields[kClipValidityField]) : String();
  if (!number.empty() || validity.empty() || validity == "0") {
    AddItem(items, TCallerIDField::cfNumber, number);
  } else {
    items.push_back({TCallerIDField::cfNumber, validity == "1" ? String("P") : String()});
  }
  if (fields.size() > kClipAlphaField && !Clean(fields[kClipAlphaField]).empty()) {
    AddItem(items, TCallerIDField::cfName, fields[kClipAlphaField]);
  }
}

// The items of one key and its value.
void AddFieldItems(std::vector<TCallerIDItem>& items, TModemKey kind, const String& key, const String& value) {
  switch (kind) {
  case TModemKey::mkDateTime: {
    const String upper = UpperCase(key);
    if (upper == "DATE TIME") {
      AddDateAndTime(items, value);
    } else if (!value.empty()) {
      items.push_back({upper == "DATE" ? TCallerIDField::cfDate : TCallerIDField::cfTime, Clean(value)});
    }
    break;
  }
  case TModemKey::mkMesg: {
    const std::vector<TCallerIDItem> decoded = DecodeMesg(value);
    items.insert(items.end(), decoded.begin(), decoded.end());
    break;
  }
  case TModemKey::mkClip:
    AddClip(items, value);
    break;
  default:
    if (const std::optional<TCallerIDField> field = FieldOf(kKeyFields, kind)) AddItem(items, *field, value);
    break;
  }
}

// "RING;caller;called" of ISDN adapters: a ring that carries the caller's number.
std::vector<TCallerIDItem> RingItems(std::string_view text) {
  std::vector<TCallerIDItem> items;
  const std::size_t first = text.find(';');
  if (first == std::string_view::npos) return items;
  const std::string_view rest = text.substr(first + 1);
  const String caller = Clean(rest.substr(0, rest.find(';')));
  if (!caller.empty()) AddItem(items, TCallerIDField::cfNumber, caller);
  return items;
}

bool IsCode(const String& value) { return value.empty() || value == "P" || value == "O"; }

// A line of digits alone, as sent (noise before it makes it no number).
bool IsBareNumber(std::string_view line) {
  if (line.starts_with('+')) line.remove_prefix(1);
  return line.size() >= kMinBareDigits && line.size() <= kMaxBareDigits &&
         std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "RING RING DATE": the rings run together before a key; answers how many, and removes them from `keyText` when a
// caller-ID key follows them.
int TakeLeadingRings(String& keyText) {
  int rings = 0;
  std::size_t at = 0;
  for (;;) {
    const std::size_t blank = keyText.find_first_of(" \t", at);
    if (blank == String::npos || UpperCase(std::string_view(keyText).substr(at, blank - at)) != "RING") break;
    ++rings;
    at = keyText.find_first_not_of(" \t", blank);
  }
  if (rings == 0 || at == String::npos) return 0;
  const TModemKey kind = FindKey(keyText.substr(at)).first;
  if (kind == TModemKey::mkOther || kind == TModemKey::mkRing) return 0;
  keyText.erase(0, at);
  return rings;
}

} // namespace

TModemLine ReadModemLine(std::string_view line) {
  TModemLine result;
  if (line == kDleRing) {
    result.Kind = TModemKey::mkRing;
    result.Key = String(line.substr(1));
    result.Rings = 1;
    return result;
  }
  if (IsBareNumber(line)) {
    result.Kind = TModemKey::mkBareNumber;
    result.Key = String(line);
    AddItem(result.Items, TCallerIDField::cfNumber, line);
    return result;
  }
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
    result.Kind = KindOf(result.Key);
    if (result.Kind == TModemKey::mkRing) {
      result.Rings = 1;
      result.Items = RingItems(line);
    } else {
      AddFieldItems(result.Items, result.Kind, result.Key, String());
    }
    return result;
  }
  String keyText = Trim(line.substr(0, separator));
  result.Rings = TakeLeadingRings(keyText);
  const auto [kind, keyStart] = FindKey(keyText);
  result.Kind = kind;
  result.Key = keyText.substr(keyStart);
  if (kind == TModemKey::mkRing) result.Rings = 1;
  if (kind == TModemKey::mkOther || kind == TModemKey::mkRing) {
    result.Value = Trim(line.substr(separator + 1));
    return result;
  }
  // Each further key starts a field of its own.
  const std::vector<Field> fields = SplitFields(line.substr(separator + 1));
  result.Value = fields.front().value;
  AddFieldItems(result.Items, kind, result.Key, result.Value);
  for (std::size_t i = 1; i < fields.size(); ++i) {
    AddFieldItems(result.Items, KindOf(fields[i].key), fields[i].key, fields[i].value);
  }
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

String WithheldZeros(std::string_view number) {
  const bool zeros = !number.empty() && std::all_of(number.begin(), number.end(), [](char c) { return c == '0'; });
  return zeros ? String("P") : String(number);
}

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

bool TRingCadence::Ring(std::int64_t nowMs) {
  if (lastMs_ && nowMs - *lastMs_ >= kToleranceMs) {
    const std::int64_t gap = nowMs - *lastMs_;
    if (!cycle_.empty() && !Fits(gap)) return false;
    if (cycle_.empty()) {
      gaps_.push_back(gap);
      Learn();
    }
  }
  lastMs_ = nowMs;
  return true;
}

namespace {

bool Near(std::int64_t a, std::int64_t b) { return std::abs(a - b) <= TRingCadence::kToleranceMs; }

} // namespace

// The shortest cycle the gaps end with twice, each ending at its long silence.
void TRingCadence::Learn() {
  if (gaps_.empty() || gaps_.back() < kCycleSilenceMs) return;
  for (std::size_t length = 1; 2 * length <= gaps_.size(); ++length) {
    const auto cycle = gaps_.end() - static_cast<std::ptrdiff_t>(length);
    const auto before = cycle - static_cast<std::ptrdiff_t>(length);
    if (*(cycle - 1) >= kCycleSilenceMs && std::equal(cycle, gaps_.end(), before, Near)) {
      cycle_.assign(cycle, gaps_.end());
      return;
    }
  }
}

bool TRingCadence::Fits(std::int64_t gap) const {
  const std::size_t length = cycle_.size();
  for (std::size_t start = 0; start < length; ++start) {
    // Runs of the cycle's gaps from each of its rings: one gap, or several with the rings between them missed.
    std::int64_t sum = 0;
    for (std::size_t i = 0; sum <= ringPeriodMs_ + kToleranceMs; ++i) {
      sum += cycle_[(start + i) % length];
      if (Near(gap, sum) && (i == 0 || sum <= ringPeriodMs_ + kToleranceMs)) return true;
    }
  }
  return false;
}

int TRingCycle::Rings(const TModemLine& line, std::int64_t nowMs) {
  const String key = UpperCase(line.Key);
  constexpr std::int64_t kCycleSilenceMs = kCycleSilenceTenths * 100;
  if (line.Kind == TModemKey::mkOther && key == "DROF") {
    // The cycle's long silence: the next burst starts a new cycle, and a RING before it is still this one's.
    if (StrToIntDef(line.Value, 0) >= kCycleSilenceTenths && lastBurstMs_) silenceEnded_ = true;
    return 0;
  }
  if (line.Rings == 0) return 0;
  if (line.Kind == TModemKey::mkRing && key == "DRON") {
    const std::int64_t onMs = static_cast<std::int64_t>(std::max(0, StrToIntDef(line.Value, 0))) * 100;
    const bool sameCycle = lastBurstMs_ && !silenceEnded_ && nowMs - *lastBurstMs_ - onMs < kCycleSilenceMs;
    lastBurstMs_ = nowMs;
    silenceEnded_ = false;
    return sameCycle ? 0 : 1;
  }
  // A RING right after the cycle's bursts (within its long silence) is the ring they made.
  const bool cycles = lastBurstMs_ && (silenceEnded_ || nowMs - *lastBurstMs_ <= kCycleSilenceMs);
  lastBurstMs_.reset();
  silenceEnded_ = false;
  return cycles ? line.Rings - 1 : line.Rings;
}

std::vector<String> TModemLineSplitter::Take(std::string_view chunk) {
  std::vector<String> lines;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const char c = chunk[i];
    if (c == '\0') continue;
    // <DLE>R may come cut by a read boundary, and with no line end.
    if (std::exchange(dle_, false) && c == kDleRing[1]) {
      if (!tail_.empty()) tail_.pop_back();
      lines.emplace_back(kDleRing);
      continue;
    }
    if (c == kDleRing[0]) dle_ = true;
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
