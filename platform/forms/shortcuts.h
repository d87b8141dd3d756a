// Keyboard shortcuts as one 16-bit value: the virtual-key code in the low byte and the modifier flags scShift,
// scCtrl and scAlt above it (0 is no shortcut), and their menu text such as "Ctrl+N".
//
// Plain functions; `KeyDataToShiftState` reads the key state of the last key message taken (main thread).
#pragma once

#include <cstdint>

#include "platform/forms/controls.h"
#include "platform/rtl/string_type.h"

namespace qv {

using TShortCut = std::uint16_t;

inline constexpr TShortCut scShift = 0x2000;
inline constexpr TShortCut scCtrl = 0x4000;
inline constexpr TShortCut scAlt = 0x8000;
inline constexpr TShortCut scNone = 0;

// The key's low byte with the flags of Shift, Ctrl and Alt in `shift`; 0 for a key outside 0..255.
TShortCut ShortCut(int key, TShiftState shift);

// "Shift+", "Ctrl+" and "Alt+" (in that order) before the key's name; empty for 0 or a key without a name.
String ShortCutToText(TShortCut shortCut);

// The shift state of a key message: Shift and Ctrl from the keyboard state, Alt from bit 29 of its key data.
TShiftState KeyDataToShiftState(std::intptr_t keyData);

} // namespace qv
