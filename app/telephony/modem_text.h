// The modem's own caller-ID text in passthrough mode: cutting what is read from the port into lines, reading each
// line as a key and a value, decoding a MESG value, and the caller-ID part of a line applied to the call record.
//
// Implements docs/modem-caller-id-text.md. Keys and values ("NMBR = 4165551234", "NAME: SMITH JOHN") are separated
// by the first "=" of the line, or, when it has none, by its first ":"; both sides are trimmed of blanks and control
// characters. A line without either is a key alone, compared untrimmed ("RING", "OK"). Key comparisons are exact
// and case-sensitive.
//
// Plain values and pure functions; any thread may use them. Nothing here throws for any input: modem text is
// untrusted, and a value that cannot be decoded decodes to nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "app/telephony/caller_id.h"
#include "platform/rtl/string_type.h"

namespace qv {

enum class TModemKey {
  mkOther,          // nothing the program acts on
  mkOK,             // "OK": the modem confirmed a command
  mkRing,           // a key that starts with "RING" ("RING", "RINGING")
  mkDateTime,       // "DATE", "TIME": the call keeps the time it was offered
  mkMesg,           // "MESG": a parameter block in hexadecimal
  mkNumber,         // "NMBR", "CALLER NUMBER", "CALLER'S NUMBER", "DDN"
  mkName,           // "NAME", "CALLER NAME", "CALLER'S NAME"
  mkNoNumberReason, // "REASON FOR NO NUMBER", "REASON FOR NO CALLER NUMBER"
  mkNoNameReason,   // "REASON FOR NO NAME", "REASON FOR NO CALLER NAME"
};

struct TModemLine {
  TModemKey Kind = TModemKey::mkOther;
  String Key;
  String Value;
};

// Reads one line (without its line end).
TModemLine ReadModemLine(std::string_view line);

// The value of the first two characters of `s` as a hexadecimal byte, which are then removed; nothing (and `s`
// unchanged) when `s` does not start with two hexadecimal digits.
std::optional<int> PopHexByte(String& s);

// The number a MESG value carries: type 03 (a dialable number), a length (skipped, not compared), then one
// hexadecimal pair per character ("030735353531323132" gives "5551212"). Empty for any other type, for a value of
// 4 characters or fewer, and for a value with anything but hexadecimal digit pairs.
String DecodeMesg(std::string_view value);

// Puts the caller-ID part of `line` into `call` (the number merged, the name replaced, a reason's first character
// as the private or out-of-area code). Answers whether the line carried caller ID; OK, RING, DATE, TIME and
// unknown keys carry none and change nothing.
bool ApplyModemLine(const TModemLine& line, TCallerIDInfo& call);

// Cuts modem text into lines across reads. A carriage return, a line feed or the pair of them ends a line; a line
// cut in two by a read boundary is kept until its end arrives, so it is read whole.
class TModemLineSplitter {
public:
  // A line that never ends is given out once it is this long, so that noise cannot grow the kept text without bound.
  static constexpr std::size_t kMaxLineLength = 1024;

  // The lines that `chunk` completes, in order (possibly empty ones); keeps the unfinished tail.
  std::vector<String> Take(std::string_view chunk);
  // The unfinished tail, which is then forgotten (empty when there is none).
  String Flush();
  void Clear() { tail_.clear(); }

private:
  String tail_;
};

} // namespace qv
