// Adding a phone-book entry from outside the entry editor: what the program's scenario command "phonebook" does
// with the phone book. The entry is the one with the given name (case does not matter, as the names are unique
// without regard to case), made when there is none; the number joins it unless some entry holds it already.
//
// Works on an open `TQVDirectory` it does not own; engine errors pass to the caller. Main thread only.
#pragma once

#include "app/records/qv_directory.h"
#include "app/telephony/caller_id.h"

namespace qv {

// Makes the entry named `entry.Name` (priority, sound and program file from `entry`, when it is new) hold `number`;
// nothing when an entry holds `number` already. The name must not be empty.
void AddPhoneBookNumber(TQVDirectory& directory, const String& number, const TPhoneBookRecord& entry);

} // namespace qv
