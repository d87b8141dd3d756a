// Caller-ID rules and formatting: merging reports, normalising, capitalising, the display number, blocking.
#include <gtest/gtest.h>

#include "app/settings/tests/settings_test_support.h"
#include "app/telephony/caller_id.h"

namespace qv {
namespace {

// Runs the caller-ID functions over tables of rows: number formatting, name capitalising, the
// choice of display name, merging of reports, normalising, blocking, and the forms a number can
// take in the phone book. Defaults gives the formatting tests their starting options, and a row
// states what differs from them. Options and call records are built anew inside the loops, so rows
// stay independent; the blocking test instead shares one settings object and sets both of its
// switches per row. The last two tests go together: the first pins down the list of forms, the
// second shows a phone book lookup succeeding through them.
formatOptionsStruct Defaults() {
  formatOptionsStruct f;
  f.FormatName = true;
  f.FormatNumber = true;
  f.StripAreaCode = true;
  // Rule 1 puts the area code in brackets, as in "(905) 555-1234"; with rule 0 the same number
  // comes out as "905-5551234".
  f.AreaCodeRule = 1;
  // The digits a number needs before an area code is taken from it: "9055551234" has ten and gives
  // "(905)", while "5551234" has seven and gives none.
  f.AreaCodeLength = 10;
  f.StripOne = true;
  f.SeparatorRule = 1;
  // Counted from the front of what remains after the area code: "5551234" becomes "555-1234", and
  // "555" has nothing left to separate.
  f.SeparatorLength = 3;
  f.SeparatorChar = '-';
  return f;
}

TEST(FormatCallerNumber, WorkedExamples) {
  struct Case {
    const char* number;
    const char* expected;
    // A plain function pointer is enough because the lambdas capture nothing. The arguments are
    // references to the loop's own options, local area code and keep flag, so a row changes them
    // in place before the call.
    void (*change)(formatOptionsStruct&, String&, bool&);
  };
  const auto none = [](formatOptionsStruct&, String&, bool&) {};
  // Two steps can follow one another: "14165551234" has eleven digits and loses its leading 1,
  // then 416 matches the local area code and goes too, which leaves "5551234" and so "555-1234".
  // "19055551234" loses the 1 but keeps its area code, as 905 is not local.
  const Case cases[] = {
      {"4165551234", "555-1234", none},
      {"9055551234", "(905) 555-1234", none},
      {"19055551234", "(905) 555-1234", none},
      {"14165551234", "555-1234", none},
      {"5551234", "555-1234", none},
      {"555", "555", none},
      {"4165551234", "(416) 555-1234", [](formatOptionsStruct&, String&, bool& keep) { keep = true; }},
      {"4165551234", "(416) 555-1234", [](formatOptionsStruct& f, String&, bool&) { f.StripAreaCode = false; }},
      {"9055551234", "(905) 5551234", [](formatOptionsStruct& f, String&, bool&) { f.SeparatorRule = 0; }},
      {"19055551234", "9055551234", [](formatOptionsStruct& f, String&, bool&) { f.FormatNumber = false; }},
      {"9055551234", "905-5551234", [](formatOptionsStruct& f, String&, bool&) { f.AreaCodeRule = 0; }},
      // The area code and the leading "1" are North American: a seven-digit number never gets an area code.
      {"5551234", "555-1234", [](formatOptionsStruct& f, String&, bool&) { f.AreaCodeRule = 2; }},
      {"9055551234", "905-5551234", [](formatOptionsStruct&, String& area, bool&) { area = ""; }},
      {"5551234", "555-1234",
       [](formatOptionsStruct& f, String& area, bool&) {
         // Rule 2 with stripping switched off still adds no area code to seven digits; the row
         // after this one repeats the check with stripping left on.
         f.AreaCodeRule = 2;
         f.StripAreaCode = false;
         area = "";
       }},
      {"5551234", "555-1234",
       [](formatOptionsStruct& f, String& area, bool&) {
         f.AreaCodeRule = 2;
         area = "";
       }},
      // Numbers from outside North America: as sent, with "+" and "00", else grouped by the separator rule.
      {"+4930123456", "+4930123456", none},
      {"004930123456", "004930123456", none},
      {"02079460123", "020-79460123", none},
      {"02079460123", "02079460123", [](formatOptionsStruct& f, String&, bool&) { f.SeparatorRule = 0; }},
      {"1234567890", "123-4567890", none}, // ten digits starting with 1: no area code, the 1 kept
      {"12345678901", "(234) 567-8901", none},
      {"+14165551234", "+14165551234", none},
      {"PRIVATE", "Private", none},
      {"OUT OF AREA", "OUT OF AREA", [](formatOptionsStruct& f, String&, bool&) { f.FormatName = false; }},
      {"", "", none},
  };
  for (const Case& c : cases) {
    // Built again for each row, since change writes into it and a setting left over would alter
    // the rows that follow.
    formatOptionsStruct f = Defaults();
    String area = "416";
    bool keep = false;
    c.change(f, area, keep);
    // The number is printed on failure, but several rows share one, such as "4165551234"; the
    // expected text tells them apart.
    EXPECT_EQ(FormatCallerNumber(c.number, keep, f, area), c.expected) << c.number;
  }
}

TEST(FormatCallerNumber, IsTotalOverOutOfRangeOptionsAndAnyBytes) {
  struct Case {
    int areaCodeLength, separatorLength;
    // The rules are small integers rather than enums, so unknown values can arrive; the last row
    // passes -7 and 99 and must get its number back with neither an area code nor a separator.
    std::int8_t areaCodeRule, separatorRule;
    const char* area;
    const char* number;
    const char* expected;
  };
  // A separator length of -3 acts like 0, so the dash lands in front: "(905) -5551234". One of
  // 1000000 is longer than the seven digits left, so no dash appears. Positions count characters,
  // not digits: in "(905) 555-1234 " the first three are "(90", hence "(90-5) 555-1234 ". Ten
  // bytes that are not all digits get no area code, just the separator after the third byte.
  const Case cases[] = {
      {-5, 3, 1, 1, "416", "9055551234", "(905) 555-1234"},
      {10, -3, 1, 1, "416", "9055551234", "(905) -5551234"},
      {10, 0, 0, 1, "416", "5551234", "-5551234"},
      {10, 1000000, 1, 1, "416", "9055551234", "(905) 5551234"},
      {2147483647, 2147483647, 1, 1, "416", "9055551234", "9055551234"},
      {10, 3, 2, 1, "41655512345678", "905", "905"},
      {10, 3, 2, 1, "", "", ""},
      {10, 3, 1, 1, "416", "(905) 555-1234 ", "(90-5) 555-1234 "},  // already formatted: taken as it is
      {10, 3, 1, 1, "416", "\xE9\xFF\x80" "1234567", "\xE9\xFF\x80-1234567"},
      {10, 3, -7, 99, "416", "5551234", "5551234"},
  };
  for (const Case& c : cases) {
    formatOptionsStruct f = Defaults();
    f.AreaCodeLength = c.areaCodeLength;
    f.SeparatorLength = c.separatorLength;
    f.AreaCodeRule = c.areaCodeRule;
    f.SeparatorRule = c.separatorRule;
    EXPECT_EQ(FormatCallerNumber(c.number, false, f, c.area), c.expected) << c.number;
  }
}

TEST(CapitalizeWords, CapitalisesAfterEveryNonLetter) {
  // Some literals are split in two, as in "\xDF" "E", because a hex escape takes in all the hex
  // digits that follow it; joined up, the E would become part of the escape. Digits count as
  // non-letters, which is why "3RD" gives "3Rd".
  const std::pair<const char*, const char*> cases[] = {
      {"SMITH JOHN", "Smith John"}, {"O'BRIEN MARY", "O'Brien Mary"}, {"JONES-LEE", "Jones-Lee"},
      {"3RD AVE DELI", "3Rd Ave Deli"}, {"x", "X"}, {"", ""},
      // Windows-1252 letters are letters.
      {"M\xDCLLER J\xD6RG", "M\xFCller J\xF6rg"}, {"\xC9LISE \xC9T\xC9", "\xC9lise \xC9t\xE9"},
      {"STRA\xDF" "E", "Stra\xDF" "e"}, {"\x8aKODA \x8cUVRE", "\x8akoda \x8cuvre"},
      // Signs from 128 up are not: "\xA9" and "\xBD" start a word.
      {"\xA9" "ACME \xBDPRICE", "\xA9" "Acme \xBDPrice"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(CapitalizeWords(name), expected) << name;
}

TEST(CallerDisplayName, ThePhoneBooksNameWhenAskedAndKnownElseTheCapitalisedNameAsFormatCallerNameGives) {
  // Holds a single entry, for 9055551234, so the rows with 4165550000 take the path of a caller
  // the book does not know, even with usePhoneBook set.
  TPhoneBookStandIn phoneBook;
  TPhoneBookRecord entry;
  entry.Name = "Smith, John - Home";
  entry.Priority = "H";
  phoneBook.Add("9055551234", entry);
  struct Case {
    const char* name;
    const char* number;
    bool usePhoneBook;
    bool formatName;
    const char* expected;
  };
  const Case cases[] = {
      {"SMITH JOHN", "9055551234", true, true, "Smith, John - Home"},
      {"SMITH JOHN", "9055551234", false, true, "Smith John"},
      {"SMITH JOHN", "9055551234", false, false, "SMITH JOHN"},
      {"DOE JANE", "4165550000", true, true, "Doe Jane"},
      {"DOE JANE", "4165550000", true, false, "DOE JANE"},
      {"", "9055551234", false, true, ""},
      {"PRIVATE", "", true, true, "Private"},
  };
  for (const Case& c : cases) {
    formatOptionsStruct f = Defaults();
    f.FormatName = c.formatName;
    const String entryName = phoneBook.GetRecord(c.number).Name;
    // Both routes must agree: CallerDisplayName is handed the entry's name, looked up above, while
    // FormatCallerName gets the phone book and the number and does the lookup itself.
    EXPECT_EQ(CallerDisplayName(c.name, entryName, c.usePhoneBook, f), c.expected) << c.name << " " << c.number;
    EXPECT_EQ(FormatCallerName(c.name, c.number, c.usePhoneBook, f, phoneBook), c.expected)
        << c.name << " " << c.number;
  }
}

TEST(MergeCallerIDValue, KeepsARealValueAndReplacesPlaceholders) {
  // A real value stays even against another real one: "9055551234" is not replaced by
  // "4165550000". Between two placeholders a reason can replace a reason, "PRIVATE" by "O", but
  // "UNAVAILABLE" does not displace "O". The codes stay short here; NormalizeCallerID spells them
  // out.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"", " 4165551234\r", "4165551234"},   {"UNAVAILABLE", "", ""},
      {"9055551234", "4165550000", "9055551234"}, {"P", "9055551234", "9055551234"},
      {"PRIVATE", "O", "O"},                 {"O", "UNAVAILABLE", "O"},
      {"OUT OF AREA", "  ", "OUT OF AREA"},  {"9055551234", "", "9055551234"},
  };
  for (const auto& [current, incoming, expected] : cases) {
    EXPECT_EQ(MergeCallerIDValue(current, incoming), expected) << current << " <- " << incoming;
  }
}

TEST(NormalizeCallerID, AppliesTheRulesInOrder) {
  struct Case {
    const char* name;
    const char* number;
    TCallerIDStatus status;
    const char* expectedName;
    const char* expectedNumber;
    TCallerIDStatus expectedStatus;
  };
  using S = TCallerIDStatus;
  // A withheld number can fill in the missing name: number "P" gives "PRIVATE" in both fields. A
  // real number is not overwritten by a withheld name, and the status is then idsNameAndNumber
  // although the name reads "PRIVATE". A name without a number stays idsUnavailable. Control
  // characters and stray high bytes are dropped, so "555-12", a stray byte and "34" become
  // "5551234".
  const Case cases[] = {
      {"", "P", S::idsUnavailable, "PRIVATE", "PRIVATE", S::idsPrivate},
      {"P", "9055551234", S::idsUnavailable, "PRIVATE", "9055551234", S::idsNameAndNumber},
      {"", "(905) 555-1234 ", S::idsUnavailable, "UNAVAILABLE", "9055551234", S::idsNumberOnly},
      {"SMITH", "", S::idsUnavailable, "SMITH", "UNAVAILABLE", S::idsUnavailable},
      {"", "OUT OF AREA", S::idsUnavailable, "UNAVAILABLE", "OUT OF AREA", S::idsOutOfArea},
      {"O", "", S::idsUnavailable, "OUT OF AREA", "OUT OF AREA", S::idsOutOfArea},
      {"CID ERROR", "CID ERROR", S::idsError, "CID ERROR", "CID ERROR", S::idsError},
      {" \tJOHN\x01", "\xE9" "555-12\xFF" "34", S::idsUnavailable, "JOHN", "5551234", S::idsNameAndNumber},
      // An international number keeps its "+"; a number of zeros alone is withheld.
      {"", "+49 30 123456", S::idsUnavailable, "UNAVAILABLE", "+4930123456", S::idsNumberOnly},
      {"", "004930123456", S::idsUnavailable, "UNAVAILABLE", "004930123456", S::idsNumberOnly},
      {"PrivDirOff", "0000000000", S::idsUnavailable, "PrivDirOff", "PRIVATE", S::idsPrivate},
      {"", "0000000000", S::idsUnavailable, "PRIVATE", "PRIVATE", S::idsPrivate},
      // The rules run again on their own result (a repeated report) change nothing.
      {"UNAVAILABLE", "4165551234", S::idsNumberOnly, "UNAVAILABLE", "4165551234", S::idsNumberOnly},
      {"SMITH", "UNAVAILABLE", S::idsUnavailable, "SMITH", "UNAVAILABLE", S::idsUnavailable},
      {"UNAVAILABLE", "UNAVAILABLE", S::idsUnavailable, "UNAVAILABLE", "UNAVAILABLE", S::idsUnavailable},
      {"PRIVATE", "PRIVATE", S::idsPrivate, "PRIVATE", "PRIVATE", S::idsPrivate},
      {"OUT OF AREA", "OUT OF AREA", S::idsOutOfArea, "OUT OF AREA", "OUT OF AREA", S::idsOutOfArea},
  };
  for (const Case& c : cases) {
    TCallerIDInfo call;
    call.Name = c.name;
    call.Number = c.number;
    call.Status = c.status;
    // Works in place on all three fields, so the status given in the row is an input as well as a
    // result: idsError has to survive.
    NormalizeCallerID(call);
    EXPECT_EQ(call.Name, c.expectedName) << c.number;
    EXPECT_EQ(call.Number, c.expectedNumber) << c.number;
    EXPECT_EQ(call.Status, c.expectedStatus) << c.number;
  }
}

using ShouldBlockTest = testing::SettingsFixture;

TEST_F(ShouldBlockTest, BlocksSelectedEntriesAndPrivateCallsWhenAsked) {
  const std::unique_ptr<TSettings> settings = Start();
  struct Case {
    bool selected, isPrivate;
    const char* priority;
    TCallerIDStatus status;
    bool expected;
  };
  using S = TCallerIDStatus;
  // Two separate grounds for blocking, each behind its own switch: priority "B" and status
  // idsPrivate. The match on "B" is case-sensitive, and out of area does not count as private, so
  // the last row is let through with both switches on.
  for (const Case& c : {Case{true, false, "B", S::idsNumberOnly, true}, Case{false, false, "B", S::idsNumberOnly, false},
                        Case{true, false, "b", S::idsNumberOnly, false}, Case{false, true, "N", S::idsPrivate, true},
                        Case{false, false, "N", S::idsPrivate, false}, Case{true, true, "H", S::idsOutOfArea, false}}) {
    // Both switches are written for each row because the settings object outlives the row.
    settings->BlockSelectedCalls = c.selected;
    settings->BlockPrivateCalls = c.isPrivate;
    TCallerIDInfo call;
    call.PhoneBook.Priority = c.priority;
    call.Status = c.status;
    EXPECT_EQ(call.ShouldBlock(*settings), c.expected) << c.priority << static_cast<int>(c.status);
  }
}

// A number's forms for the phone book: the number first, the "+", "00" and bare international forms, and with the
// user's country code the national form with the trunk prefix, both ways; anything else only itself.
TEST(PhoneNumberForms, GivesEveryFormOfOneNumber) {
  using Forms = std::vector<String>;
  // The comparison includes the order of the forms. Without a country code there is no national
  // form, so three come back.
  EXPECT_EQ(PhoneNumberForms("+442079460123", ""), (Forms{"+442079460123", "00442079460123", "442079460123"}));
  EXPECT_EQ(PhoneNumberForms("00442079460123", "44"),
            (Forms{"00442079460123", "+442079460123", "442079460123", "02079460123"}));
  // The way back: the trunk 0 is dropped and 44 put in front, so 02079460123 becomes 442079460123.
  EXPECT_EQ(PhoneNumberForms("02079460123", "44"),
            (Forms{"02079460123", "+442079460123", "00442079460123", "442079460123"}));
  // Country code 1 has no trunk prefix, so the ten digits are themselves the national form.
  EXPECT_EQ(PhoneNumberForms("4165551234", "1"),
            (Forms{"4165551234", "+14165551234", "0014165551234", "14165551234"}));
  EXPECT_EQ(PhoneNumberForms("+14165551234", "1"),
            (Forms{"+14165551234", "0014165551234", "14165551234", "4165551234"}));
  // With code 39 the leading 0 belongs to the number and is kept: 0612345678 becomes
  // +390612345678, not +39612345678.
  EXPECT_EQ(PhoneNumberForms("0612345678", "39"), (Forms{"0612345678", "+390612345678", "00390612345678",
                                                        "390612345678"}));
  EXPECT_EQ(PhoneNumberForms("02079460123", "1"), Forms{"02079460123"});
  // The number's country, 33, is not the user's, 44, so no national form is added.
  EXPECT_EQ(PhoneNumberForms("+33145678901", "44"), (Forms{"+33145678901", "0033145678901", "33145678901"}));
  for (const char* other : {"PRIVATE", "UNAVAILABLE", "+", "00", "", "5551234x", "+44 20"}) {
    EXPECT_LE(PhoneNumberForms(other, "44").size(), 1u) << other;
  }
}

// The stand-in phone book (calltrace's) finds an entry written in any form from a call in any other.
TEST(PhoneNumberForms, TheStandInFindsAnEntryInAnyForm) {
  TPhoneBookStandIn book;
  book.Add("442079460123", {"London", "B", "", ""});
  book.Add("+33145678901", {"Paris", "N", "", ""});
  // Set after the entries were added, so entries already in the book must be matched by it too;
  // 02079460123 finds London through this code.
  book.SetCountryCode("44");
  for (const char* number : {"+442079460123", "00442079460123", "02079460123", "442079460123"}) {
    EXPECT_EQ(book.GetRecord(number).Priority, "B") << number;
  }
  EXPECT_EQ(book.GetName("0033145678901"), "Paris");
  // Under code 44 this national number means +44145678901, so it must not find the Paris entry,
  // +33145678901.
  EXPECT_EQ(book.GetName("0145678901"), "");
  EXPECT_EQ(book.GetName(""), "");
}

} // namespace
} // namespace qv
