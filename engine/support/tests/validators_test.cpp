/*
 * Checks text validators against tables of accepted and refused strings, one call per row. Rows
 * pair a value inside a type's range or form with one just outside it, so a limit moved by one
 * shows up. A second test passes format settings explicitly instead of relying on the defaults.
 * The tests share no state and can run in any order.
 */
#include "engine/support/validators.h"

#include <gtest/gtest.h>

namespace novrix {
namespace {

using Validator = bool (*)(std::string_view);

struct Case {
  const char* name;
  // Default arguments do not carry over to a function pointer, so a validator listed here must be
  // callable through a signature that takes the text alone.
  Validator validate;
  const char* text;
  bool valid;
};

TEST(Validators, AcceptExactlyTheirRangesAndForms) {
  // The integer rows sit on the limits: 127 passes as a char and 128 fails, 65535 passes as a word
  // and 65536 fails. The dates separate form from calendar: 2003-02-30 is well formed but no such
  // day exists, while 2004-02-29 falls in a leap year.
  const Case cases[] = {
      {"char", IsAChar, "-128", true},          {"char", IsAChar, "127", true},
      {"char", IsAChar, "128", false},          {"char", IsAChar, "-129", false},
      {"byte", IsAByte, "0", true},             {"byte", IsAByte, "256", false},
      {"word", IsAWord, "65535", true},         {"word", IsAWord, "-1", false},
      {"word", IsAWord, "65536", false},        {"small", IsASmallInt, "-32768", true},
      {"small", IsASmallInt, "32768", false},   {"integer", IsAnInteger, "-2147483648", true},
      {"integer", IsAnInteger, "2147483648", false}, {"integer", IsAnInteger, "12a", false},
      {"integer", IsAnInteger, "", false},      {"large", IsALargeInt, "-9223372036854775808", true},
      {"large", IsALargeInt, "9223372036854775808", false},
      {"boolean", IsABoolean, "False", true},   {"boolean", IsABoolean, "1", false},
      {"float", IsAFloat, "1.5E300", true},     {"float", IsAFloat, "1,5", false},
      {"bcd", IsABCD, "-12.3456", true},        {"bcd", IsABCD, "1e30", false},
      {"date", IsADate, "2003-02-28", true},    {"date", IsADate, "2003-02-30", false},
      {"date", IsADate, "2004-02-29", true},    {"time", IsATime, "23:59:59.999", true},
      {"time", IsATime, "7 PM", false},         {"time", IsATime, "24:00", false},
      {"timestamp", IsADateTime, "2003-07-04 10:00", true},
      {"timestamp", IsADateTime, "2003-07-04 10:60", false},
      {"locale date", IsADateNonAnsi, "7/4/2003", true},
      {"locale date", IsADateNonAnsi, "2003-07-04x", false},
      {"locale time", IsATimeNonAnsi, "10:30 PM", true},
      {"locale time", IsATimeNonAnsi, "10:30 XM", false},
      {"locale timestamp", IsADateTimeNonAnsi, "7/4/2003 10:30", true},
      {"locale timestamp", IsADateTimeNonAnsi, "13/40/2003", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.validate(c.text), c.valid) << c.name << " '" << c.text << "'";
}

TEST(Validators, NumbersFollowTheGivenDecimalSeparator) {
  qv::TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_TRUE(IsAFloat("1.5", comma));
  EXPECT_TRUE(IsABCD("1.5", comma));
  // 4/7/2003 is a real date whether the month or the day comes first, so the result does not hang
  // on the field order.
  EXPECT_TRUE(IsADateNonAnsi("4/7/2003", comma));
}

} // namespace
} // namespace novrix
