// The current call's record, the caller-ID rules that fill it and the display forms of names and numbers.
//
// `TCallerIDInfo` is a plain value owned by the telephony object (copied whole by whoever keeps a call). The
// phone book is reached through `TPhoneBookLookup`, which the phone-book module implements; `TPhoneBookStandIn`
// holds entries in memory for the tools and tests that run without a database. The functions here depend only on
// their arguments, so the call log, the phone-book editor, the export and the options preview format exactly as
// the telephony object does.
// Main (GUI) thread only.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "app/settings/settings.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/string_type.h"
#include "platform/telephony/modem_text.h"

namespace qv {

enum class TCallerIDStatus : std::uint8_t {
  idsNumberOnly = 0,
  idsNameAndNumber = 1,
  idsOutOfArea = 2,
  idsPrivate = 3,
  idsError = 4,
  idsUnavailable = 5,
};

// What the phone book holds for a number; Priority "B" blocked, "L" low, "N" normal, "H" high.
struct TPhoneBookRecord {
  String Name;
  String Priority = "N";
  String SoundFile;
  String LaunchFile;
  bool operator==(const TPhoneBookRecord&) const = default;
};

// The forms an entry may hold a caller's number in, the number itself first, for matching the phone book and the
// block list whatever form the line or the user wrote: an international number ("+CC...", "00CC...") in both of
// these forms and as its digits alone (entries saved before "+" was kept); with `countryCode` (the user's country,
// digits; empty: none) a number of that country also in its national form with the country's trunk prefix
// ("+442079460123" = "00442079460123" = "02079460123" for 44; for 1 the ten digits with and without the "1"), and a
// national number also in the international forms. Anything but an optional "+" and digits has itself alone.
std::vector<String> PhoneNumberForms(const String& number, const String& countryCode);

// The prefix a national number is dialled with in the country (`countryCode`, digits): "0" in most, "1" in the North
// American plan, "8" in Russia and Kazakhstan, none where the first digit is part of the number (Italy, Spain).
String TrunkPrefix(const String& countryCode);

class TPhoneBookLookup {
public:
  virtual ~TPhoneBookLookup() = default;
  // The entry that holds the number in any of its forms (PhoneNumberForms, the number as given first); Priority "N"
  // and empty texts when none does or the number is empty.
  virtual TPhoneBookRecord GetRecord(const String& number) = 0;
  // The entry's display name, as GetRecord(number).Name; empty when no entry holds the number.
  virtual String GetName(const String& number) = 0;
  // The user's country code (digits; empty: none), for the national forms of numbers.
  void SetCountryCode(const String& countryCode) { countryCode_ = countryCode; }
  const String& CountryCode() const { return countryCode_; }

private:
  String countryCode_;
};

// Entries by number as written, kept in memory.
class TPhoneBookStandIn final : public TPhoneBookLookup {
public:
  void Add(const String& number, TPhoneBookRecord record) { entries_[number] = std::move(record); }
  TPhoneBookRecord GetRecord(const String& number) override;
  String GetName(const String& number) override;

private:
  std::map<String, TPhoneBookRecord> entries_;
};

struct TCallerIDInfo {
  String Name;
  String DisplayName;
  String Number;
  String DisplayNumber;
  TDateTime DateTime = 0;
  std::uint16_t Rings = 0;
  TCallerIDStatus Status = TCallerIDStatus::idsUnavailable;
  TPhoneBookRecord PhoneBook;
  bool Blocked = false;

  // The call is to be blocked: its entry has priority "B" and selected calls are blocked, or it is private and
  // private calls are blocked (CallHandling settings).
  bool ShouldBlock(const TSettings& settings) const;
};

// The value to keep of a caller-ID field when a report brings `incoming`: a real value is never replaced during
// the call, the private and out-of-area codes are replaced by anything real, an empty value or "UNAVAILABLE" by
// anything.
String MergeCallerIDValue(const String& current, const String& incoming);

// Puts the caller ID of a line of modem text into `call`: a number merged, a name replaced, a reason's code as
// the number or the name (so "P" and "O" become the private and out-of-area codes). Answers whether the line carried
// caller ID; result codes, rings, the date and the time carry none and change nothing.
bool ApplyModemLine(const TModemLine& line, TCallerIDInfo& call);

// The normalising steps of the rules (trim, status, private and out-of-area codes, a number of zeros alone as
// private, stripping the number to letters and digits with a leading "+" kept, the "UNAVAILABLE" fill-ins), without the formatting, the lookup and the notification. Running them
// again on their own result changes nothing: an "UNAVAILABLE" filled in earlier counts as no name or number.
void NormalizeCallerID(TCallerIDInfo& call);

// Capitalises word by word: the first character upper case, every later one lower case after a letter (Windows-1252
// letters included: "M\xDCLLER J\xD6RG" gives "M\xFCller J\xF6rg") and upper case after anything else.
String CapitalizeWords(const String& name);

// The display name: the phone book's name when asked for and known, else the name, capitalised when
// formatting.FormatName is on.
String FormatCallerName(const String& name, const String& number, bool usePhoneBook,
                        const formatOptionsStruct& formatting, TPhoneBookLookup& phoneBook);
// The same from the phone book's name for the number already looked up (empty when no entry holds it), for a caller
// whose whole entry is read anyway.
String CallerDisplayName(const String& name, const String& phoneBookName, bool usePhoneBook,
                         const formatOptionsStruct& formatting);

// The display number by the formatting options and the local area code. The leading "1", the area code and its
// stripping apply to North American numbers only (ten digits with an area code starting 2 to 9, or "1" and those
// ten); a number with "+" or "00" in front is shown as sent, and any other number only grouped by the separator
// rule. Total: any option values (negative or huge lengths count as 0 or as longer than any number) and any bytes
// give a result.
String FormatCallerNumber(const String& number, bool keepAreaCode, const formatOptionsStruct& formatting,
                          const String& localAreaCode);

} // namespace qv
