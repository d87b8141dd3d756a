/*
 * Turns raw modem output into caller-ID fields on a call record. Text goes through the splitter,
 * which carries an unfinished line from one read to the next; each whole line is then split into
 * key and value and classified, and ApplyModemLine acts on that class. The splitter's tail is the
 * one piece of state kept between calls.
 */
#include "app/telephony/modem_text.h"

#include <array>

#include "platform/rtl/strings.h"

namespace qv {
namespace {

struct KeyEntry {
  std::string_view key;
  TModemKey kind;
};

constexpr std::array<KeyEntry, 14> kKeys = {{
    {"DATE", TModemKey::mkDateTime},
    {"TIME", TModemKey::mkDateTime},
    {"MESG", TModemKey::mkMesg},
    {"NMBR", TModemKey::mkNumber},
    {"CALLER NUMBER", TModemKey::mkNumber},
    {"CALLER'S NUMBER", TModemKey::mkNumber},
    {"DDN", TModemKey::mkNumber},
    {"NAME", TModemKey::mkName},
    {"CALLER NAME", TModemKey::mkName},
    {"CALLER'S NAME", TModemKey::mkName},
    {"REASON FOR NO NUMBER", TModemKey::mkNoNumberReason},
    {"REASON FOR NO CALLER NUMBER", TModemKey::mkNoNumberReason},
    {"REASON FOR NO NAME", TModemKey::mkNoNameReason},
    {"REASON FOR NO CALLER NAME", TModemKey::mkNoNameReason},
}};

// The parameter type of a MESG block that carries a dialable number.
constexpr int kMesgNumberType = 3;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

TModemKey KindOf(const String& key) {
  if (key == "OK") return TModemKey::mkOK;
  if (key.starts_with("RING")) return TModemKey::mkRing;
  for (const KeyEntry& entry : kKeys) {
    if (key == entry.key) return entry.kind;
  }
  return TModemKey::mkOther;
}

} // namespace

TModemLine ReadModemLine(std::string_view line) {
  TModemLine result;
  // The "=" is looked for in the whole line before any ":", so "NAME = A:B" keeps the colon in its
  // value.
  std::size_t separator = line.find('=');
  if (separator == std::string_view::npos) separator = line.find(':');
  if (separator == std::string_view::npos) {
    result.Key = String(line);
  } else {
    result.Key = Trim(line.substr(0, separator));
    result.Value = Trim(line.substr(separator + 1));
  }
  result.Kind = KindOf(result.Key);
  return result;
}

std::optional<int> PopHexByte(String& s) {
  if (s.size() < 2) return std::nullopt;
  const int high = HexDigit(s[0]);
  const int low = HexDigit(s[1]);
  if (high < 0 || low < 0) return std::nullopt;
  s.erase(0, 2);
  // The first digit is the high half: "4A" gives 4 * 16 + 10 = 74.
  return high * 16 + low;
}

String DecodeMesg(std::string_view value) {
  String s(value);
  // The order of the tests matters, since each pop removes what it read: first the type, then the
  // length. A type that is not hexadecimal pops as nullopt, which also differs from 3. "03023431"
  // passes as type 3 and length 2, and leaves "3431", which decodes to "41".
  if (s.size() <= 4 || PopHexByte(s) != kMesgNumberType || !PopHexByte(s)) return String();
  String number;
  while (s.size() >= 2) {
    const std::optional<int> code = PopHexByte(s);
    if (!code) return String();
    number += static_cast<char>(*code);
  }
  return number;
}

bool ApplyModemLine(const TModemLine& line, TCallerIDInfo& call) {
  switch (line.Kind) {
  case TModemKey::mkMesg: {
    const String number = DecodeMesg(line.Value);
    if (number.empty()) return false;
    call.Number = MergeCallerIDValue(call.Number, number);
    return true;
  }
  case TModemKey::mkNumber:
    call.Number = MergeCallerIDValue(call.Number, line.Value);
    return true;
  case TModemKey::mkName:
    call.Name = line.Value;
    return true;
  case TModemKey::mkNoNumberReason:
    if (line.Value.empty()) return false;
    // A reason replaces the number held so far, whereas a number line is merged with it.
    call.Number = line.Value.substr(0, 1);
    return true;
  case TModemKey::mkNoNameReason:
    if (line.Value.empty()) return false;
    call.Name = line.Value.substr(0, 1);
    return true;
  default:
    return false;
  }
}

std::vector<String> TModemLineSplitter::Take(std::string_view chunk) {
  std::vector<String> lines;
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const char c = chunk[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(tail_));
      // A moved-from string has no specified content, so it is cleared before the next line is
      // collected in it.
      tail_.clear();
      // A carriage return and a line feed together end one line.
      if (c == '\r' && i + 1 < chunk.size() && chunk[i + 1] == '\n') ++i;
      continue;
    }
    tail_ += c;
    // The rest of an overlong line goes on as a new one: 1500 characters without an end give one
    // line of 1024 and a tail of 476.
    if (tail_.size() >= kMaxLineLength) {
      lines.push_back(std::move(tail_));
      tail_.clear();
    }
  }
  return lines;
}

String TModemLineSplitter::Flush() {
  String tail = std::move(tail_);
  tail_.clear();
  return tail;
}

} // namespace qv
