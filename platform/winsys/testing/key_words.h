// Key words of the command-line drivers and the control tests: "DOWN", "SHIFT+PGDN", "CTRL+C" name one key with the
// modifiers held around it, and `TypeKey` types it through the window system's synthetic input.
//
// A word is a named key (TAB ENTER ESC SPACE BACK LEFT RIGHT UP DOWN HOME END PGUP PGDN INS DEL ALT, the keypad's
// MUL ADD SUB), F1..F12, or a single letter or digit (a capital letter alone is typed with Shift), after any number
// of SHIFT+, CTRL+ and ALT+ prefixes. Plain functions without state; main thread only (the input API's rule).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct KeyWord {
  int vk = 0;
  // Held down in this order before the key and released in the reverse order after it.
  std::vector<int> modifiers;
};

// Reads one word; false when it names no key.
bool ParseKeyWord(std::string_view word, KeyWord& key);
// Reads words separated by blanks; false (with the offending word in `bad`) when one names no key.
bool ParseKeyWords(std::string_view text, std::vector<KeyWord>& keys, std::string& bad);
// Presses the modifiers, the key, and releases them, as raw input (the message loop routes it later).
void TypeKey(const KeyWord& key);

} // namespace qv
