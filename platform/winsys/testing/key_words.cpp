/*
 * Parses words into virtual key codes with their modifiers and plays them as key input; parsing
 * and typing are separate steps, so a whole text can be checked before any key is pressed.
 */
#include "platform/winsys/testing/key_words.h"

#include <map>
#include <sstream>

#include "platform/winsys/input.h"

namespace qv {

// `key` is reset first and may be partly filled when the answer is false.
bool ParseKeyWord(std::string_view word, KeyWord& key) {
  static const std::map<std::string_view, int> named = {
      {"TAB", VK_TAB},     {"ENTER", VK_RETURN}, {"ESC", VK_ESCAPE},     {"SPACE", VK_SPACE}, {"BACK", VK_BACK},
      {"LEFT", VK_LEFT},   {"RIGHT", VK_RIGHT},  {"UP", VK_UP},          {"DOWN", VK_DOWN},   {"HOME", VK_HOME},
      {"END", VK_END},     {"PGUP", VK_PRIOR},   {"PGDN", VK_NEXT},      {"INS", VK_INSERT},  {"DEL", VK_DELETE},
      {"MUL", VK_MULTIPLY}, {"ADD", VK_ADD},     {"SUB", VK_SUBTRACT},   {"ALT", VK_MENU}};
  static const std::map<std::string_view, int> modifiers = {
      {"SHIFT", VK_SHIFT}, {"CTRL", VK_CONTROL}, {"ALT", VK_MENU}};
  key = KeyWord{};
  for (;;) {
    const std::size_t plus = word.find('+');
    // A plus sign at either end is no separator: "CTRL+" stays whole and is refused further down.
    if (plus == std::string_view::npos || plus == 0 || plus + 1 == word.size()) break;
    const auto modifier = modifiers.find(word.substr(0, plus));
    if (modifier == modifiers.end()) return false;
    key.modifiers.push_back(modifier->second);
    word = word.substr(plus + 1);
  }
  if (auto it = named.find(word); it != named.end()) {
    key.vk = it->second;
    return true;
  }
  // A lone F is too short for this branch and is read as a letter below. F5 gives VK_F1 + 4; F0
  // and F13 are refused.
  if (word.size() >= 2 && word.size() <= 3 && word[0] == 'F') {
    int n = 0;
    for (char c : word.substr(1)) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 12) return false;
    key.vk = VK_F1 + n - 1;
    return true;
  }
  if (word.size() != 1) return false;
  const char c = word[0];
  // Letter key codes are the capital ASCII codes, so a small letter is raised to its capital.
  if (c >= 'a' && c <= 'z') key.vk = c - 'a' + 'A';
  else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) key.vk = c;
  else return false;
  // After a prefix the case does not matter: CTRL+C and CTRL+c both come without Shift.
  if (c >= 'A' && c <= 'Z' && key.modifiers.empty()) key.modifiers.push_back(VK_SHIFT);
  return true;
}

// Appends to `keys` without clearing it; words read before a bad one stay there. Text without
// words succeeds.
bool ParseKeyWords(std::string_view text, std::vector<KeyWord>& keys, std::string& bad) {
  std::istringstream words{std::string(text)};
  std::string word;
  while (words >> word) {
    KeyWord key;
    if (!ParseKeyWord(word, key)) {
      bad = word;
      return false;
    }
    keys.push_back(key);
  }
  return true;
}

// Does not check the key, so pass only one that was parsed successfully.
void TypeKey(const KeyWord& key) {
  for (int modifier : key.modifiers) InputKeyDown(modifier);
  InputKey(key.vk);
  for (auto it = key.modifiers.rbegin(); it != key.modifiers.rend(); ++it) InputKeyUp(*it);
}

} // namespace qv
