// Menu settings the framework reads from the user's environment: the submenu show delay and whether a system
// sound event has a sound in the current scheme.
//
// The delay comes from the system settings; only when that query fails is the user's registry value read, once per
// process. Sounds are looked up in the registry store on every call and played by the sound service. User-interface
// thread.
#pragma once

#include "platform/config/registry.h"
#include "platform/rtl/string_type.h"

namespace qv {

inline constexpr int kDefaultMenuShowDelay = 400;

// Milliseconds before a submenu opens on hover; never negative.
int GetMenuShowDelay();
// The registry's "MenuShowDelay" of current user "Control Panel\Desktop": 400 when the key or the value is
// missing, the value when it is a string holding an integer, 0 for anything else.
int ReadMenuShowDelay(TRegistry& registry);
// Whether the scheme gives the sound event `alias` a file (the default value of its ".Current" key is not empty).
bool NeedToPlaySound(const String& alias);
// Starts the scheme's file of `alias` without waiting and without cutting short a sound that plays (a ring goes
// on); answers whether it started.
bool PlayMenuSound(const String& alias);

} // namespace qv
