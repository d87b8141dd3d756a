/*
 * Checks the lookups between language names, list indexes and language identifiers, and the sort
 * orders that belong to each language. Names and identifiers are tried in tables of cases, with
 * valid and unknown input side by side. Sort orders depend on the language: the German ones have a
 * second order, while the others tried have the default alone.
 */
#include "engine/core/languages.h"

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"

namespace novrix {
namespace {

TEST(LanguageNames, AreFoundWithLetterCaseIgnoredAndOnlyWhole) {
  struct Case {
    const char* name;
    bool valid;
    std::uint16_t id;
  };
  // The table's own spelling counts: "Ukranian" is found and "Ukrainian" is not. An identifier of
  // 0 does not mean failure, since "ANSI Standard" is valid with 0 and unknown names give 0 too;
  // only IsValidLanguageConstant tells them apart.
  const Case cases[] = {
      {"English (USA)", true, 0x0409},  {"eNGLISH (usa)", true, 0x0409}, {"English", false, 0},
      {"Ukranian", true, 0x0422},       {"Ukrainian", false, 0},         {"ANSI Standard", true, 0},
      {"Vietnamese", true, 0x042A},     {"", false, 0},                  {" English (USA)", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsValidLanguageConstant(c.name), c.valid);
    EXPECT_EQ(ConvertLanguageConstantToID(c.name), c.id);
  }
}

TEST(LanguageIndexes, MapToIdentifiersBothWays) {
  EXPECT_EQ(GetIndexFromLanguageID(0x0407), 48);
  // An unknown identifier gives -1, while an index outside 0 to 98 raises a list error.
  EXPECT_EQ(GetIndexFromLanguageID(0x0999), -1);
  EXPECT_EQ(GetIndexFromLanguageID(0), 0);
  EXPECT_EQ(GetLanguageIDFromIndex(98), 0x042A);
  EXPECT_EQ(GetLanguageIDFromIndex(28), 0x0409);
  EXPECT_THROW(GetLanguageIDFromIndex(99), qv::EListError);
  EXPECT_THROW(GetLanguageIDFromIndex(-1), qv::EListError);
}

TEST(SortOrders, GermanLanguagesAloneHaveThePhoneBookOrder) {
  struct Case {
    std::uint16_t languageID;
    const char* name;
    bool valid;
    std::uint16_t sortID;
  };
  // The low ten bits of an identifier hold the primary language: 0x0807 and 0x1407 both give 0x07,
  // German, but 0x100C gives 0x0C and is refused the phone book order. The default order is valid
  // even for the unknown 0x0999.
  const Case cases[] = {
      {0x0807, "German Phone Book Order", true, 1}, {0x0807, "german phone book order", true, 1},
      {0x1407, "German Phone Book Order", true, 1}, {0x100C, "German Phone Book Order", false, 0},
      {0x0807, "Default Order", true, 0},           {0x0409, "Default Order", true, 0},
      {0x0000, "DEFAULT ORDER", true, 0},           {0x0407, "Phone Book", false, 0},
      {0x0999, "Default Order", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.languageID) + " " + c.name);
    EXPECT_EQ(IsValidSortConstant(c.languageID, c.name), c.valid);
    EXPECT_EQ(ConvertSortConstantToID(c.languageID, c.name), c.sortID);
  }
}

TEST(SortOrders, IndexesIdentifiersAndNames) {
  // The old entry must be gone afterwards: GetSortIDs replaces the list rather than adding to it.
  std::vector<String> names{"left over"};
  GetSortIDs(50, names);
  EXPECT_EQ(names, (std::vector<String>{"Default Order", "German Phone Book Order"}));
  GetSortIDs(47, names);
  EXPECT_EQ(names, (std::vector<String>{"Default Order"}));

  struct Case {
    int languageIndex;
    int sortIndex;
    std::uint16_t sortID;
    const char* text;
  };
  // Indexes 48 and 52 are German and 47 and 53 are not. Sort index 1 falls back to the default at
  // 53, but sort index 2 at the German 48 gives an empty text.
  const Case cases[] = {
      {48, 1, 1, "SRT_GERMAN_PHONE_BOOK"}, {52, 1, 1, "SRT_GERMAN_PHONE_BOOK"}, {52, 0, 0, "SRT_DEFAULT"},
      {53, 1, 0, "SRT_DEFAULT"},           {47, 0, 0, "SRT_DEFAULT"},           {48, 2, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.languageIndex) + "/" + std::to_string(c.sortIndex));
    EXPECT_EQ(GetSortIDFromIndex(c.languageIndex, c.sortIndex), c.sortID);
    EXPECT_EQ(GetSortIDStringFromIndex(c.languageIndex, c.sortIndex), c.text);
  }

  EXPECT_EQ(GetIndexFromSortID(50, 7), -1);
  EXPECT_EQ(GetIndexFromSortID(50, 1), 1);
  EXPECT_EQ(GetIndexFromSortID(50, 0), 0);
  // A language with the default order alone gives 0 even for the unknown sort 7, where the German
  // index 50 gives -1.
  EXPECT_EQ(GetIndexFromSortID(3, 7), 0);
}

} // namespace
} // namespace novrix
