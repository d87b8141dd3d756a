/*
 * Checks the table of languages and the character maps built for its entries. The first test pins
 * known positions and the uniqueness of the identifiers; the second walks the table, asks the
 * locale layer which sorts it serves, builds each map and compares neighbouring characters with
 * the same layer's comparison. The last test looks at one map more closely.
 */
#include "engine/support/language_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/support/collation.h"
#include "platform/os/os_locale.h"

namespace novrix {
namespace {

TEST(LanguageList, HasUniqueIdentifiersWithAnsiStandardFirst) {
  EXPECT_EQ(LanguageList[0].Name, "ANSI Standard");
  EXPECT_EQ(LanguageList[0].LanguageID, 0);
  EXPECT_EQ(LanguageList[28].Name, "English (USA)");
  EXPECT_EQ(LanguageList[28].LanguageID, 0x0409);
  EXPECT_EQ(LanguageList[97].Name, "Ukranian");
  // The low ten bits of a language identifier are the primary language and the rest the regional
  // variant, so 0x0407 masked with 0x3FF gives 7.
  for (std::size_t i = kFirstGermanLanguage; i <= kLastGermanLanguage; ++i)
    EXPECT_EQ(LanguageList[i].LanguageID & 0x3FF, 0x07) << LanguageList[i].Name;
  // A set drops duplicates, so its size matches the table only if no identifier occurs twice.
  std::set<std::uint16_t> ids;
  for (const auto& entry : LanguageList) ids.insert(entry.LanguageID);
  EXPECT_EQ(ids.size(), kLanguageCount);
}

// Every locale a table may carry must be served and give a sorted collation map.
TEST(LanguageList, EveryLocaleIsServedAndBuildsItsCharMap) {
  // Starts at 1 because entry 0, ANSI Standard, has identifier 0 and is left out of the locale
  // checks.
  for (std::size_t i = 1; i < kLanguageCount; ++i) {
    const auto& entry = LanguageList[i];
    bool german = i >= kFirstGermanLanguage && i <= kLastGermanLanguage;
    for (std::uint16_t sort = 0; sort <= 1; ++sort) {
      bool valid = qv::OSValidLocale(qv::OSLocaleID(entry.LanguageID, sort));
      // Sort 0 must be served for each language here, sort 1 for the German entries alone; the
      // unserved combinations are skipped below.
      EXPECT_EQ(valid, sort == 0 || german) << entry.Name << " sort " << sort;
      if (!valid) continue;
      TCharMap map{};
      GetLanguageCharMap(entry.LanguageID, sort, map);
      TCharMap sorted = map;
      std::sort(sorted.begin(), sorted.end());
      // After sorting, a repeated byte would stand next to its twin, so finding none proves that
      // no character occurs twice in the map.
      EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << entry.Name;
      for (std::size_t k = 1; k < 256; ++k) {
        // Zero is accepted because letters that differ just in their accent compare as equal here.
        ASSERT_LE(qv::OSCompareCharNoAccent(entry.LanguageID, sort, static_cast<char>(map[k - 1]),
                                            static_cast<char>(map[k])),
                  0)
            << entry.Name << " sort " << sort << " position " << k;
      }
    }
  }
}

TEST(LanguageList, GermanMapPutsAccentedLettersWithTheirBaseLetters) {
  TCharMap map{};
  GetLanguageCharMap(0x0407, 0, map);
  // Gives a character's index in the map, which is its rank in the collation. An absent character
  // would give the map's size and so rank after the rest.
  auto position = [&map](unsigned char c) { return std::find(map.begin(), map.end(), c) - map.begin(); };
  EXPECT_LT(position('e'), position('f'));
  EXPECT_LT(position(0xE9), position('f')) << "e acute sorts among the e's";
  EXPECT_GT(position(0xE9), position('d'));
  EXPECT_LT(position('9'), position('a'));
}

} // namespace
} // namespace novrix
