// Look-ups in the language list (engine/support/language_list.h) and the sort orders each language offers: what
// the LANGUAGE and SORT clauses of table definitions and the table-creation paths accept.
//
// A language index is a position in the list (0 to 98); a language identifier is the 16-bit value attached to it.
// Every language has the sort order "Default Order" (sort identifier 0); the German languages, indexes 48 to 52,
// also have "German Phone Book Order" (sort identifier 1). Names compare with letter case ignored (Windows-1252
// rules). The functions keep no state; any thread may call them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

bool IsValidLanguageConstant(std::string_view name);
// The identifier of the first entry of that name; 0 when there is none.
std::uint16_t ConvertLanguageConstantToID(std::string_view name);
// The identifier of entry `index`; an index outside the list raises qv::EListError.
std::uint16_t GetLanguageIDFromIndex(int index);
// The index of the first entry with that identifier; -1 when there is none.
int GetIndexFromLanguageID(std::uint16_t id);

// Replaces `names` by the sort-order names of the language, in sort-index order.
void GetSortIDs(int languageIndex, std::vector<String>& names);
bool IsValidSortConstant(std::uint16_t languageID, std::string_view name);
// The sort identifier of the sort order of that name for the language; 0 when there is none.
std::uint16_t ConvertSortConstantToID(std::uint16_t languageID, std::string_view name);
// 1 for a German language with sort index 1; 0 otherwise.
std::uint16_t GetSortIDFromIndex(int languageIndex, int sortIndex);
// For a German language: 0 for sort identifier 0, 1 for 1, -1 for any other; 0 for every other language.
int GetIndexFromSortID(int languageIndex, std::uint16_t sortID);
// "SRT_DEFAULT" or "SRT_GERMAN_PHONE_BOOK"; empty for a German language with a sort index of 2 or more.
String GetSortIDStringFromIndex(int languageIndex, int sortIndex);

} // namespace novrix
