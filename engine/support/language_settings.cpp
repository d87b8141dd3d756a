/*
 * Fills a language settings record from fixed values or from the operating system's locale, and
 * copies records to and from format settings. Language 0 takes the fixed path and never asks the
 * locale provider. Other languages go through LocaleReader, which asks the provider for one item
 * at a time and puts a default where there is no usable answer. One template does the copying in
 * both directions, so the two cannot drift apart.
 */
#include "engine/support/language_settings.h"

#include <charconv>
#include <optional>

#include "platform/os/os_locale.h"

namespace novrix {
namespace {

using qv::TLocaleItem;

// The name tables serve twice: as the names of language 0 and as the fallback for each name a
// locale does not supply.
constexpr std::array<const char*, 12> kShortMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kLongMonths{"January", "February", "March",     "April",   "May",      "June",
                                                  "July",    "August",   "September", "October", "November", "December"};
// Sunday is at index 0, matching the day arrays of the record.
constexpr std::array<const char*, 7> kShortDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kLongDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};

// Sharing N between both parameters makes a table of the wrong length a compile error.
template <std::size_t N>
void CopyNames(std::array<String, N>& target, const std::array<const char*, N>& names) {
  for (std::size_t i = 0; i < N; ++i) target[i] = names[i];
}

void FixedSettings(TLanguageSettings& s) {
  // Clearing the record first returns the fields not set below, CurrencyFormat and NegCurrFormat,
  // to 0 whatever the caller passed in.
  s = TLanguageSettings{};
  s.CurrencyString = "";
  s.ThousandSeparator = ',';
  s.DecimalSeparator = '.';
  s.CurrencyDecimals = 2;
  s.DateSeparator = '-';
  s.ShortDateFormat = "yyyy-mm-dd";
  s.LongDateFormat = "dddd, mmmm dd, yyyy";
  s.TimeSeparator = ':';
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  s.ShortTimeFormat = "hh:mm";
  s.LongTimeFormat = "hh:mm:ss";
  CopyNames(s.ShortMonthNames, kShortMonths);
  CopyNames(s.LongMonthNames, kLongMonths);
  CopyNames(s.ShortDayNames, kShortDays);
  CopyNames(s.LongDayNames, kLongDays);
}

// Reads the items of one locale, falling back to the defaults of the language settings.
class LocaleReader {
public:
  explicit LocaleReader(std::uint32_t locale) : locale_(locale) {}

  // The fallback stands in only for an absent item; a text that is present but empty is kept.
  String Text(TLocaleItem item, const char* fallback, int index = 0) const {
    return Item(item, index).value_or(fallback);
  }

  char Character(TLocaleItem item, char fallback) const {
    // Only the first character of the item is used, so a longer separator is cut to one. Empty
    // text counts as absent here, since it has no character to return.
    std::optional<String> text = Item(item, 0);
    return text && !text->empty() ? text->front() : fallback;
  }

  // An integer item: absent counts as "0"; text that is not a number gives `notANumber`.
  int Integer(TLocaleItem item, int notANumber) const {
    String text = Item(item, 0).value_or("0");
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number that fits an int: "2" gives 2, while "2x" and an empty text
    // give notANumber.
    return error == std::errc() && end == text.data() + text.size() ? value : notANumber;
  }

private:
  // The index picks a month or day and counts from 1; items without such a choice are asked for
  // with 0.
  std::optional<String> Item(TLocaleItem item, int index) const {
    return qv::GetLocaleProvider().LocaleInfo(locale_, item, index);
  }
  std::uint32_t locale_;
};

// Does not clear the record first but assigns each of its fields. A field added to the record
// needs a line here, or it keeps the caller's old value.
void LocaleSettings(std::uint32_t locale, TLanguageSettings& s) {
  LocaleReader read(locale);
  s.CurrencyString = read.Text(TLocaleItem::SCurrency, "$");
  s.CurrencyFormat = static_cast<std::uint32_t>(read.Integer(TLocaleItem::ICurrency, 0));
  s.NegCurrFormat = static_cast<std::uint32_t>(read.Integer(TLocaleItem::INegCurr, 0));
  s.ThousandSeparator = read.Character(TLocaleItem::SThousand, ',');
  s.DecimalSeparator = read.Character(TLocaleItem::SDecimal, '.');
  // The 2 applies only to text that is not a number; an absent item gives 0 decimals.
  s.CurrencyDecimals = static_cast<std::uint32_t>(read.Integer(TLocaleItem::ICurrDigits, 2));
  s.DateSeparator = read.Character(TLocaleItem::SDate, '/');
  s.ShortDateFormat = read.Text(TLocaleItem::SShortDate, "M/d/yyyy");
  s.LongDateFormat = read.Text(TLocaleItem::SLongDate, "dddd, MMMM dd, yyyy");
  s.TimeSeparator = read.Character(TLocaleItem::STime, ':');
  s.TimeAMString = read.Text(TLocaleItem::S1159, "AM");
  s.TimePMString = read.Text(TLocaleItem::S2359, "PM");
  String hour = read.Integer(TLocaleItem::ITLZero, 0) != 0 ? "hh" : "h";
  // A value of 0 selects the 12-hour clock. With both items 0 the formats become "h:mm AMPM" and
  // "h:mm:ss AMPM"; with both 1 they are "hh:mm" and "hh:mm:ss".
  String suffix = read.Integer(TLocaleItem::ITime, 0) == 0 ? " AMPM" : "";
  s.ShortTimeFormat = hour + ":mm" + suffix;
  s.LongTimeFormat = hour + ":mm:ss" + suffix;
  for (int m = 0; m < 12; ++m) {
    s.ShortMonthNames[m] = read.Text(TLocaleItem::SAbbrevMonthName, kShortMonths[m], m + 1);
    s.LongMonthNames[m] = read.Text(TLocaleItem::SMonthName, kLongMonths[m], m + 1);
  }
  for (int d = 0; d < 7; ++d) {
    // Index 0, Sunday, therefore asks for day 7, while Monday to Saturday keep 1 to 6.
    int item = d == 0 ? 7 : d; // the locale counts Monday as day 1
    s.ShortDayNames[d] = read.Text(TLocaleItem::SAbbrevDayName, kShortDays[d], item);
    s.LongDayNames[d] = read.Text(TLocaleItem::SDayName, kLongDays[d], item);
  }
}

// Copies the conventions a language record and the format settings share, either way; the currency format,
// negative currency format and currency decimals keep their low byte.
template <class From, class To>
void CopyConventions(const From& from, To& to) {
  // Both types must use the same field names for this to compile in either direction. A convention
  // added to the record must be added here too, or it is silently left out of both conversions.
  to.CurrencyString = from.CurrencyString;
  // A value of 258 would arrive as 2.
  to.CurrencyFormat = static_cast<std::uint8_t>(from.CurrencyFormat);
  to.NegCurrFormat = static_cast<std::uint8_t>(from.NegCurrFormat);
  to.ThousandSeparator = from.ThousandSeparator;
  to.DecimalSeparator = from.DecimalSeparator;
  to.CurrencyDecimals = static_cast<std::uint8_t>(from.CurrencyDecimals);
  to.DateSeparator = from.DateSeparator;
  to.ShortDateFormat = from.ShortDateFormat;
  to.LongDateFormat = from.LongDateFormat;
  to.TimeSeparator = from.TimeSeparator;
  to.TimeAMString = from.TimeAMString;
  to.TimePMString = from.TimePMString;
  to.ShortTimeFormat = from.ShortTimeFormat;
  to.LongTimeFormat = from.LongTimeFormat;
  to.ShortMonthNames = from.ShortMonthNames;
  to.LongMonthNames = from.LongMonthNames;
  to.ShortDayNames = from.ShortDayNames;
  to.LongDayNames = from.LongDayNames;
}

} // namespace

void GetDefaultLanguageSettings(std::uint16_t languageID, std::uint16_t sortID, TLanguageSettings& settings) {
  // The sort identifier has no effect for language 0.
  if (languageID == 0) {
    FixedSettings(settings);
    return;
  }
  LocaleSettings(qv::OSLocaleID(languageID, sortID), settings);
}

void GetLanguageSettings(const TFormatSettings& source, TLanguageSettings& settings) {
  CopyConventions(source, settings);
}

void SetLanguageSettings(const TLanguageSettings& settings, TFormatSettings& target) {
  CopyConventions(settings, target);
}

} // namespace novrix
