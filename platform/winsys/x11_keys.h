// Keys of an X display as the window system knows them: the virtual-key code of a keysym and the Windows-1252
// character it types. Pure functions, any thread.
#pragma once

#include <optional>

namespace qv {

// Virtual-key code given to keys that have a character but no key of their own in the table (the character
// travels as VK_PACKET) and to keys that have neither.
inline constexpr int kVkUnknownKey = 0xFF;

// The virtual key of the keysym: letters, digits, the function, editing, cursor, keypad and modifier keys, and the
// punctuation keys of the US layout. Keysyms without one answer VK_PACKET when they type a character
// (`KeysymCharacter`), otherwise kVkUnknownKey. Modifier keysyms that the window system has no key for (AltGr,
// Hyper) answer nullopt: they make no key messages.
std::optional<int> KeysymToVirtualKey(unsigned long keysym);

// The character the keysym types, when it has a Unicode value that Windows-1252 holds.
std::optional<unsigned char> KeysymCharacter(unsigned long keysym);

} // namespace qv
