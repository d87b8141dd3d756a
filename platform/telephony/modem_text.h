// A voice modem's own text as it arrives on its serial port: cutting the bytes into complete lines across reads,
// reading each line as a result code, a ring or a caller-ID key and value, and decoding the hexadecimal caller-ID
// messages modems pass on (the MESG parameter, and the unformatted single- and multiple-data message reports).
// Both the passthrough path of the telephony object and a line provider that drives a modem itself read modem text
// through this unit; docs/modem-caller-id-text.md describes the text.
//
// Keys and values ("NMBR = 4165551234", "Name: SMITH JOHN") are separated by the first "=" of the line, or, when it
// has none, by its first ":"; both sides are trimmed of blanks and control characters. A line without either is a
// key alone, not trimmed ("RING", "OK"; " OK" is nothing); "RING;caller;called" is a ring that carries the
// caller's number. Bytes that are not printable ASCII before the key are noise and skipped, and so is printable
// noise that holds a mark ("^PR^PXNAME=..."). Keys compare without regard to ASCII letter case. A value may hold
// further keys, each starting a field of its own where it follows a blank and precedes its separator
// ("NAME=ARCHER L    NMBR=5071234567", "FM:0301234567 TO:0309876543").
//
// Caller-ID values come out as `TCallerIDItem`s, cleaned: control bytes (below 32, DEL) removed, and a reason spelled
// out instead of coded ("Private", "Anonymous", "Restricted", "Withheld", "Blocked", "Out of Area", "Unavailable",
// "Unknown", any letter case) given as its code: "P" private, "O" out of area, and an empty value for unavailable.
// A name whose bytes are well-formed UTF-8 with a multi-byte sequence is converted to Windows-1252 ("?" for a
// letter it lacks).
//
// Plain values and pure functions; any thread may use them, one object per thread. Nothing here throws for any
// input: modem text is untrusted, and a value that cannot be decoded decodes to nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/rtl/string_type.h"

namespace qv {

enum class TModemKey {
  mkOther,          // nothing a reader acts on
  mkOK,             // "OK": the modem confirmed a command
  mkConnect,        // "VCON", "CONNECT ...": the modem confirmed an answer command
  mkError,          // "ERROR", "NO CARRIER", "BUSY", "NO DIALTONE", "NO ANSWER": the command failed
  mkRing,           // a key that starts with "RING" ("RING", "RINGING", "RING A"), "CID RING", "+CRING", "DRON"
                    // (distinctive-ring timing), <DLE>R (a voice modem's ring)
  mkDateTime,       // "DATE", "TIME", "DATE TIME" (MM/DD hh:mm)
  mkMesg,           // "MESG": a caller-ID parameter or message in hexadecimal
  mkNumber,         // "NMBR", "NBR", "FM", "CALLER NUMBER", "CALLER'S NUMBER", "DDN", "DDN_NMBR", "CALLERID"
  mkName,           // "NAME", "CALLER NAME", "CALLER'S NAME"
  mkNoNumberReason, // "REASON FOR NO NUMBER", "REASON FOR NO CALLER NUMBER"
  mkNoNameReason,   // "REASON FOR NO NAME", "REASON FOR NO CALLER NAME"
  mkReport,         // a line of hexadecimal pairs alone: an unformatted caller-ID message
  mkCalled,         // "TO": the number called (ISDN), nothing a reader acts on
  mkClip,           // "+CLIP": a GSM modem's caller ID
  mkBareNumber,     // a line of digits alone: the caller's number as ISDN adapters send it after RING
};

enum class TCallerIDField {
  cfDate,           // the network's date, MMDD
  cfTime,           // the network's time, HHMM
  cfNumber,         // the caller's number, or the code "P", "O", or empty (unavailable)
  cfName,           // the caller's name, or a code as for the number
  cfNoNumberReason, // why no number came: "P", "O", empty (unavailable), or the first character sent
  cfNoNameReason,   // why no name came, coded as for the number
};

struct TCallerIDItem {
  TCallerIDField Field = TCallerIDField::cfNumber;
  String Value;
  bool operator==(const TCallerIDItem&) const = default;
};

struct TModemLine {
  TModemKey Kind = TModemKey::mkOther;
  String Key;   // as sent, noise skipped (letter case kept)
  String Value; // as sent, trimmed
  // The rings the line reports: 1 for a ring, more for rings run together before a key ("RING RING DATE=0224").
  int Rings = 0;
  // The caller ID the line carries, in the order sent; empty for lines that carry none.
  std::vector<TCallerIDItem> Items;
};

// Reads one complete line (without its line end).
TModemLine ReadModemLine(std::string_view line);

// The code of a number sent as zeros alone ("0000000000"): the caller withheld it, "P". Any other value unchanged.
String WithheldZeros(std::string_view number);

// The two bytes of a voice modem's ring report (DLE shielded "R"), which come without a line end.
inline constexpr std::string_view kDleRing = "\x10R";

// The value of the first two characters of `s` as a hexadecimal byte, which are then removed; nothing (and `s`
// unchanged) when `s` does not start with two hexadecimal digits.
std::optional<int> PopHexByte(String& s);

// The caller ID a MESG value carries: a parameter of type 03 (a dialable number) with its length honoured (pairs
// after it, such as a checksum, are not part of the number), or a whole single- or multiple-data message. Blanks
// between the pairs are allowed. Nothing for any other parameter, for a value shorter than its length says, and for
// a value with anything but hexadecimal pairs.
std::vector<TCallerIDItem> DecodeMesg(std::string_view value);

// The caller ID of an unformatted message report: hexadecimal pairs (blanks between them allowed) of a message type
// (04 single data: date and time, then the number or a reason code; 80 multiple data: parameters of type, length
// and value), its length and, when present, the checksum, which must then be right. Nothing for anything else.
std::vector<TCallerIDItem> DecodeCallerIDMessage(std::string_view hex);

// A reported value as its code when it spells out a reason ("Private", "Anonymous", "Restricted", "Withheld",
// "Blocked" give "P"; "Out of Area", "OUT-OF-AREA" give "O"; "Unavailable", "Unknown" give empty), else unchanged.
String ReasonCode(std::string_view value);

// One call's caller ID as a modem reported it, gathered line by line, for a provider to hand on as the call's
// caller-ID fields and flags. The first real number is kept; a code is replaced by a real number; a name is
// replaced by a later one.
struct TModemCallerID {
  String Number; // the number, or the code "P" or "O"; empty when none came
  String Name;   // the name, or a code; empty when none came
  String Date;
  String Time;

  // Puts the line's caller ID in; answers whether it carried any.
  bool Apply(const TModemLine& line);
  // The caller withheld the number.
  bool Blocked() const { return Number == "P"; }
  bool OutOfArea() const { return Number == "O"; }
};

// The rhythm of one call's rings, for telling the next call's first ring from this call's. A cadence cycle ends at
// its long silence (kCycleSilenceMs or more: one gap for a plain cadence, a short and a long one for a distinctive
// one); the cycle's gaps are learned once the gaps seen end with the same cycle twice, so a first near-repeat of
// short gaps within a cycle teaches nothing. From then on a gap fits when it is one of the cycle's gaps, or the sum
// of a run of them no longer than the ring period (rings the modem missed), each within kToleranceMs; a ring whose
// gap fits none is another call's. Until the cycle is learned every ring fits. Gaps shorter than the tolerance
// (rings reported together) are neither learned nor judged.
class TRingCadence {
public:
  static constexpr std::int64_t kToleranceMs = 1000;
  static constexpr std::int64_t kCycleSilenceMs = 2000;

  // `ringPeriodMs`: the longest gap a call's rings may leave (the ring timeout).
  explicit TRingCadence(std::int64_t ringPeriodMs = 8000) : ringPeriodMs_(ringPeriodMs) {}

  // Takes a ring that came at `nowMs` (a monotonic clock): false, and nothing taken, when it does not fit the
  // cadence learned.
  bool Ring(std::int64_t nowMs);
  void Clear() { *this = TRingCadence(ringPeriodMs_); }
  // The cycle's gaps, once learned.
  const std::vector<std::int64_t>& Cycle() const { return cycle_; }

private:
  bool Fits(std::int64_t gap) const;
  void Learn();

  std::int64_t ringPeriodMs_;
  std::optional<std::int64_t> lastMs_;
  std::vector<std::int64_t> gaps_;
  std::vector<std::int64_t> cycle_;
};

// The rings a modem's lines count as the user hears them: one per cadence cycle. A modem set to report the ring
// cadence (AT+VDR) sends "DRON=" for each burst of a cycle and "DROF=" for each silence (tenths of a second): the
// first burst of a cycle counts one ring, its further bursts none; a silence of kCycleSilenceTenths or more ends the
// cycle, and so does one that long by the clock between two bursts when the modem sends no "DROF=". A RING (any
// other ring shape) that follows a cycle's bursts (within that silence, or before the next burst once a "DROF="
// ended the cycle) is that cycle's ring, not another, and ends it. Rings of modems that report no cadence count
// as they come.
class TRingCycle {
public:
  static constexpr int kCycleSilenceTenths = 20;

  // The rings `line`, which came at `nowMs` (a monotonic clock), counts.
  int Rings(const TModemLine& line, std::int64_t nowMs);
  void Clear() { *this = TRingCycle(); }

private:
  std::optional<std::int64_t> lastBurstMs_; // the current cycle's last burst; none once a RING ended the cycle
  bool silenceEnded_ = false;               // a "DROF=" of the long silence came after that burst
};

// Cuts modem text into complete lines across reads. A carriage return, a line feed or the pair of them ends a line;
// <DLE>R, a voice modem's ring, is given out as a line of its own where it comes (the line around it goes on);
// a line cut in two by a read boundary is kept until its end arrives, so it is read whole. NUL bytes are line noise
// and dropped. A line still unfinished when the call ends or the port goes away is incomplete: `Clear` drops it,
// and it is never read.
class TModemLineSplitter {
public:
  // A line that never ends is given out once it is this long, so that noise cannot grow the kept text without bound.
  static constexpr std::size_t kMaxLineLength = 1024;

  // The lines that `chunk` completes, in order (possibly empty ones); keeps the unfinished tail.
  std::vector<String> Take(std::string_view chunk);
  // The unfinished tail so far.
  const String& Pending() const { return tail_; }
  void Clear() {
    tail_.clear();
    dle_ = false;
  }

private:
  String tail_;
  bool dle_ = false; // the last byte taken was a DLE
};

} // namespace qv
