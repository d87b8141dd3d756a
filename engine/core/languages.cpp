// Implements the language and sort-order look-ups over the constant language list.
#include "engine/core/languages.h"

#include <string>

#include "engine/support/language_list.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

// Translates between names, positions and identifiers of languages and their sort orders by linear
// search of the constant list. Language names are matched directly, while sort names go through
// the language's index, from which its list of orders is built on each call. A failed search
// yields -1 inside, which the name conversions turn into 0.
constexpr std::string_view kDefaultOrder = "Default Order";
constexpr std::string_view kGermanPhoneBookOrder = "German Phone Book Order";

// Both bounds are inclusive. The -1 of an unknown language falls below the range, so such a
// language is treated as non-German.
bool IsGerman(int languageIndex) {
  return languageIndex >= static_cast<int>(kFirstGermanLanguage) &&
         languageIndex <= static_cast<int>(kLastGermanLanguage);
}

int FindLanguageName(std::string_view name) {
  for (std::size_t i = 0; i < LanguageList.size(); ++i) {
    if (qv::AnsiSameText(LanguageList[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

// The position of `name` among the language's sort orders; -1 when it is none of them.
int FindSortName(std::uint16_t languageID, std::string_view name) {
  std::vector<String> names;
  // An unknown languageID gives index -1 and still gets the default order, so "Default Order" is
  // found at 0 for it.
  GetSortIDs(GetIndexFromLanguageID(languageID), names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (qv::AnsiSameText(names[i], name)) return static_cast<int>(i);
  }
  return -1;
}

} // namespace

bool IsValidLanguageConstant(std::string_view name) { return FindLanguageName(name) >= 0; }

std::uint16_t ConvertLanguageConstantToID(std::string_view name) {
  const int index = FindLanguageName(name);
  return index < 0 ? 0 : LanguageList[static_cast<std::size_t>(index)].LanguageID;
}

std::uint16_t GetLanguageIDFromIndex(int index) {
  if (index < 0 || index >= static_cast<int>(LanguageList.size())) {
    // The -1 that GetIndexFromLanguageID returns for an unknown identifier ends up here if passed
    // on unchecked.
    throw qv::EListError("List index out of bounds (" + std::to_string(index) + ")");
  }
  return LanguageList[static_cast<std::size_t>(index)].LanguageID;
}

int GetIndexFromLanguageID(std::uint16_t id) {
  for (std::size_t i = 0; i < LanguageList.size(); ++i) {
    if (LanguageList[i].LanguageID == id) return static_cast<int>(i);
  }
  return -1;
}

void GetSortIDs(int languageIndex, std::vector<String>& names) {
  names.clear();
  names.emplace_back(kDefaultOrder);
  // Must stay second: its position is the sort index 1 that GetSortIDFromIndex and
  // GetSortIDStringFromIndex test for.
  if (IsGerman(languageIndex)) names.emplace_back(kGermanPhoneBookOrder);
}

bool IsValidSortConstant(std::uint16_t languageID, std::string_view name) { return FindSortName(languageID, name) >= 0; }

std::uint16_t ConvertSortConstantToID(std::uint16_t languageID, std::string_view name) {
  const int sortIndex = FindSortName(languageID, name);
  // 0 is also the identifier of the default order, so only IsValidSortConstant tells an unknown
  // name from that one. For a German language "german phone book order" is found at 1 and gives 1;
  // for another language it gives 0.
  return sortIndex < 0 ? 0 : GetSortIDFromIndex(GetIndexFromLanguageID(languageID), sortIndex);
}

std::uint16_t GetSortIDFromIndex(int languageIndex, int sortIndex) {
  return IsGerman(languageIndex) && sortIndex == 1 ? 1 : 0;
}

int GetIndexFromSortID(int languageIndex, std::uint16_t sortID) {
  if (!IsGerman(languageIndex)) return 0;
  return sortID <= 1 ? sortID : -1;
}

String GetSortIDStringFromIndex(int languageIndex, int sortIndex) {
  if (!IsGerman(languageIndex) || sortIndex == 0) return "SRT_DEFAULT";
  if (sortIndex == 1) return "SRT_GERMAN_PHONE_BOOK";
  return "";
}

} // namespace novrix
