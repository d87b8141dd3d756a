/*
 * Turns raw caller-ID reports into a call record and the record into display text. ApplyModemLine
 * copies the fields of a modem line into the call, still with one-letter codes, and
 * NormalizeCallerID then trims them, expands the codes and settles the status. PhoneNumberForms
 * spells a number in its equivalent ways so that the phone book finds an entry however it was
 * written. The Format functions work on copies and leave the record as it is.
 */
#include "app/telephony/caller_id.h"

#include <algorithm>

#include "platform/rtl/strings.h"

namespace qv {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiLetterOrDigit(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9'); }

// What the rules put in place of a missing number, or a code for one.
bool IsPlaceholderNumber(const String& number) {
  // Accepts the one-letter codes as well as the words, since it is asked about values that may not
  // be normalised yet.
  return number.empty() || number == "P" || number == "O" || number == "PRIVATE" || number == "OUT OF AREA" ||
         number == "UNAVAILABLE";
}

// The word the rules make of a private or out-of-area code (or of the word itself); empty for anything else.
String PlaceholderWord(const String& number) {
  if (number == "P" || number == "PRIVATE") return "PRIVATE";
  if (number == "O" || number == "OUT OF AREA") return "OUT OF AREA";
  return String();
}

// Only the finished words count here, not the codes "P" and "O"; FormatCallerNumber uses it to
// keep such words out of the digit grouping.
bool IsPlaceholderWord(const String& number) {
  return number == "PRIVATE" || number == "OUT OF AREA" || number == "CID ERROR" || number == "UNAVAILABLE";
}

// A number sent with its international prefix ("+4930123456", "004930123456"): shown as sent.
bool IsInternational(const String& number) { return number.starts_with('+') || number.starts_with("00"); }

bool IsAreaCodeDigit(char c) { return c >= '2' && c <= '9'; }

// A North American number: ten digits whose area code starts with 2 to 9, or those ten after a "1".
bool IsNorthAmerican(const String& number) {
  // An empty number passes this test but fails the length checks below.
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  if (number.size() == 10) return IsAreaCodeDigit(number[0]);
  return number.size() == 11 && number[0] == '1' && IsAreaCodeDigit(number[1]);
}

// A length option as a count of characters: negative counts as 0.
std::size_t LengthOption(int value) { return value < 0 ? 0 : static_cast<std::size_t>(value); }

String Capitalized(const String& name, const formatOptionsStruct& formatting) {
  return formatting.FormatName && !name.empty() ? CapitalizeWords(name) : name;
}

} // namespace

namespace {

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void AddForm(std::vector<String>& forms, const String& form) {
  // Keeps the order of adding and drops repeats. The order matters: GetRecord takes the first form
  // that has an entry.
  if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(form);
}

// The forms of a national significant number `national` of the country `countryCode`.
void AddCountryForms(std::vector<String>& forms, const String& countryCode, const String& national) {
  AddForm(forms, "+" + countryCode + national);
  AddForm(forms, "00" + countryCode + national);
  AddForm(forms, countryCode + national);
  // For country "1" the trunk prefix equals the country code, so this repeats the form above and
  // AddForm drops it.
  AddForm(forms, TrunkPrefix(countryCode) + national);
  // The North American plan dials its ten digits without the "1" as well.
  if (countryCode == "1") AddForm(forms, national);
}

} // namespace

String TrunkPrefix(const String& countryCode) {
  static const std::vector<String> none = {"30", "34", "39", "45", "47", "298", "299", "351", "352", "354",
                                           "356", "357", "376", "377", "378", "420", "421", "423", "506", "590"};
  if (countryCode == "1") return "1";
  if (countryCode == "7") return "8";
  if (countryCode == "36") return "06";
  // A country code not listed here gets "0", so a country without a trunk prefix has to be in the
  // list.
  return std::find(none.begin(), none.end(), countryCode) != none.end() ? String() : String("0");
}

std::vector<String> PhoneNumberForms(const String& number, const String& countryCode) {
  std::vector<String> forms;
  AddForm(forms, number);
  const bool plus = number.starts_with('+');
  // A "+" alone, or a number with spaces or letters, stops here with itself as its only form; an
  // empty number gives an empty list.
  if (!AllDigits(plus ? std::string_view(number).substr(1) : std::string_view(number))) return forms;
  const bool country = AllDigits(countryCode);
  if (plus || number.starts_with("00")) {
    const String international = number.substr(plus ? 1 : 2);
    if (international.empty()) return forms;
    AddForm(forms, "+" + international);
    AddForm(forms, "00" + international);
    AddForm(forms, international);
    // The length test makes sure that digits remain after the country code. "+442079460123" with
    // "44" leaves "2079460123", which adds "02079460123" to the forms.
    if (country && international.size() > countryCode.size() && international.starts_with(countryCode)) {
      AddCountryForms(forms, countryCode, international.substr(countryCode.size()));
    }
    return forms;
  }
  if (!country) return forms;
  const String trunk = TrunkPrefix(countryCode);
  // Ten digits in the North American plan are already the national number, with no trunk prefix to
  // remove.
  if (countryCode == "1" && number.size() == 10) {
    AddCountryForms(forms, countryCode, number);
  } else if (number.size() > trunk.size() && number.starts_with(trunk)) {
    // "02079460123" with "44" loses its "0" and yields "+442079460123" among others. With an empty
    // trunk prefix the whole number is taken as national; without the expected prefix the number
    // keeps itself as its only form.
    AddCountryForms(forms, countryCode, number.substr(trunk.size()));
  }
  return forms;
}

TPhoneBookRecord TPhoneBookStandIn::GetRecord(const String& number) {
  if (number.empty()) return {};
  // An entry written exactly like the number wins over one in an equivalent form, because the
  // number itself is the first form.
  for (const String& form : PhoneNumberForms(number, CountryCode())) {
    if (const auto found = entries_.find(form); found != entries_.end()) return found->second;
  }
  return {};
}

String TPhoneBookStandIn::GetName(const String& number) { return GetRecord(number).Name; }

bool TCallerIDInfo::ShouldBlock(const TSettings& settings) const {
  // Reads PhoneBook and Status, so the lookup and the normalising must come before it.
  return (settings.BlockSelectedCalls && PhoneBook.Priority == "B") ||
         (settings.BlockPrivateCalls && Status == TCallerIDStatus::idsPrivate);
}

String MergeCallerIDValue(const String& current, const String& incoming) {
  const String value = Trim(incoming);
  // With nothing real stored yet the incoming value is taken even when empty; NormalizeCallerID
  // fills "UNAVAILABLE" in again.
  if (current.empty() || current == "UNAVAILABLE") return value;
  const bool placeholder = current == "O" || current == "OUT OF AREA" || current == "P" || current == "PRIVATE";
  // "P" followed by "5550123456" gives the number, while a stored "5550123456" followed by "P"
  // stays.
  if (placeholder && !value.empty() && value != "UNAVAILABLE") return value;
  return current;
}

bool ApplyModemLine(const TModemLine& line, TCallerIDInfo& call) {
  bool found = false;
  for (const TCallerIDItem& item : line.Items) {
    switch (item.Field) {
    case TCallerIDField::cfNumber: {
      const String number = MergeCallerIDValue(call.Number, item.Value);
      // A real number after a private or out-of-area code: the name the rules filled in for the code is no name.
      const String word = PlaceholderWord(call.Number);
      // Uses the old number, so it must run before the assignment below. With name and number both
      // "PRIVATE", an arriving "5550123456" clears the name; a name that differs from the word is
      // kept.
      if (!IsPlaceholderNumber(number) && !word.empty() && call.Name == word) call.Name.clear();
      call.Number = number;
      break;
    }
    case TCallerIDField::cfName:
      call.Name = item.Value;
      break;
    case TCallerIDField::cfNoNumberReason:
      if (!item.Value.empty()) call.Number = item.Value;
      break;
    case TCallerIDField::cfNoNameReason:
      if (!item.Value.empty()) call.Name = item.Value;
      break;
    default:
      // The call keeps the time it was offered.
      continue;
    }
    // The breaks above leave only the switch and arrive here, while the default case skips this
    // line, so a date or time alone does not count as caller ID.
    found = true;
  }
  return found;
}

void NormalizeCallerID(TCallerIDInfo& call) {
  call.Name = Trim(call.Name);
  // A number of zeros alone is a withheld caller's.
  call.Number = WithheldZeros(Trim(call.Number));
  // "UNAVAILABLE" is what an earlier run of the rules put in place of a missing name or number: running them again
  // on a repeated report must not take it for a real one.
  if (!call.Number.empty() && call.Number != "UNAVAILABLE" && call.Status != TCallerIDStatus::idsError) {
    // Decided before the fill-ins below, so a placeholder written by this run is not counted as a
    // name.
    const bool named = !call.Name.empty() && call.Name != "UNAVAILABLE";
    call.Status = named ? TCallerIDStatus::idsNameAndNumber : TCallerIDStatus::idsNumberOnly;
  }
  // Replaces a code in either field with its word and copies the word to the other field if that
  // is empty. A name "P" without a number thus makes the number "PRIVATE" too, and the check after
  // the call sets the status from it.
  const auto expandCode = [&](const char* code, const char* word) {
    if (call.Number == code) {
      call.Number = word;
      if (call.Name.empty()) call.Name = word;
    }
    if (call.Name == code) {
      call.Name = word;
      if (call.Number.empty()) call.Number = word;
    }
  };
  expandCode("P", "PRIVATE");
  if (call.Number == "PRIVATE") call.Status = TCallerIDStatus::idsPrivate;
  expandCode("O", "OUT OF AREA");
  if (call.Number == "OUT OF AREA") call.Status = TCallerIDStatus::idsOutOfArea;
  // These statuses skip the stripping, which would turn "OUT OF AREA" into "OUTOFAREA".
  switch (call.Status) {
  case TCallerIDStatus::idsUnavailable:
  case TCallerIDStatus::idsOutOfArea:
  case TCallerIDStatus::idsPrivate:
  case TCallerIDStatus::idsError:
    break;
  default: {
    // An international number keeps its "+".
    const bool plus = call.Number.starts_with('+');
    // "(555) 012-3456" becomes "5550123456". The "+" is removed here too and put back below only
    // if something remains, so a lone "+" ends as "UNAVAILABLE".
    std::erase_if(call.Number, [](char c) { return !IsAsciiLetterOrDigit(c); });
    if (plus && !call.Number.empty()) call.Number.insert(0, 1, '+');
  }
  }
  if (call.Name.empty()) call.Name = "UNAVAILABLE";
  if (call.Number.empty()) {
    call.Number = "UNAVAILABLE";
    call.Status = TCallerIDStatus::idsUnavailable;
  }
}

String CapitalizeWords(const String& name) {
  String result = name;
  // Guards both the access to the first character and size() - 1 below, which would wrap round on
  // an empty string.
  if (result.empty()) return result;
  result[0] = AnsiUpperChar(result[0]);
  for (std::size_t i = result.size() - 1; i >= 1; --i) {
    // Only a letter just before makes a character lower case, so "o'BRIEN" becomes "O'Brien".
    result[i] = IsAnsiLetter(result[i - 1]) ? AnsiLowerChar(result[i]) : AnsiUpperChar(result[i]);
  }
  return result;
}

String FormatCallerName(const String& name, const String& number, bool usePhoneBook,
                        const formatOptionsStruct& formatting, TPhoneBookLookup& phoneBook) {
  // The phone book is asked only when usePhoneBook is set.
  return CallerDisplayName(name, usePhoneBook ? phoneBook.GetName(number) : String(), usePhoneBook, formatting);
}

String CallerDisplayName(const String& name, const String& phoneBookName, bool usePhoneBook,
                         const formatOptionsStruct& formatting) {
  return usePhoneBook && !phoneBookName.empty() ? phoneBookName : Capitalized(name, formatting);
}

String FormatCallerNumber(const String& number, bool keepAreaCode, const formatOptionsStruct& formatting,
                          const String& localAreaCode) {
  if (number.empty()) return number;
  if (IsPlaceholderWord(number)) return Capitalized(number, formatting);
  if (IsInternational(number)) return number;
  // The area code, its stripping and the leading "1" are North American: other numbers are only grouped.
  const bool northAmerican = IsNorthAmerican(number);
  const std::size_t areaLength = localAreaCode.size();
  // Rule 2 marks an area code on every North American number; rule 1 also needs a long enough
  // number, counted with its leading "1", and a local area code.
  bool hasAreaCode = northAmerican && (formatting.AreaCodeRule == 2 ||
                                       (formatting.AreaCodeRule == 1 &&
                                        number.size() >= LengthOption(formatting.AreaCodeLength) && areaLength > 0));
  String result = number;
  // The "1" goes first because the local area code is compared from the first character on.
  if (northAmerican && formatting.StripOne && result.size() == 11) result.erase(0, 1);
  if (hasAreaCode && formatting.StripAreaCode && !keepAreaCode && result.compare(0, areaLength, localAreaCode) == 0 &&
      result.size() >= areaLength) {
    result.erase(0, areaLength);
    // With the area code gone, the rest takes the plain grouping at the end, without parentheses.
    hasAreaCode = false;
  }
  // Stripping has already been done here, so it applies even when number formatting is off.
  if (!formatting.FormatNumber) return result;
  const std::size_t length = result.size();
  const std::size_t group = LengthOption(formatting.SeparatorLength);
  const bool grouping = formatting.SeparatorRule == 1;
  const String separator = formatting.SeparatorChar == '\0' ? String() : String(1, formatting.SeparatorChar);
  if (hasAreaCode) {
    // The first length test keeps the unsigned subtraction from wrapping. "5550123456" with local
    // code "555", group length 3 and separator "-" gives "(555) 012-3456".
    if (grouping && length > areaLength && length - areaLength > group) {
      return "(" + result.substr(0, areaLength) + ") " + result.substr(areaLength, group) + separator +
             result.substr(areaLength + group);
    }
    if (length > areaLength) return "(" + result.substr(0, areaLength) + ") " + result.substr(areaLength);
    return result;
  }
  // One separator at most: "0123456" with group length 3 becomes "012-3456", and a number no
  // longer than the group stays whole.
  if (grouping && length > group) return result.substr(0, group) + separator + result.substr(group);
  return result;
}

} // namespace qv
