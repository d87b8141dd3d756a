// Critical sections for the engine and the dataset layer: recursive mutexes kept on the heap and reached through an
// owning pointer, in the allocate / initialise / enter / leave / delete / free life the engine expects.
//
// The owner of the std::unique_ptr owns the section. Any thread may enter; the thread that holds a section may enter
// it again and must leave it as often as it entered. A section is entered only between initialise and delete;
// deleting or freeing a section that a thread holds is a caller error.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

namespace qv {

struct OSCriticalSection {
  std::optional<std::recursive_mutex> mutex;
};

// A new, not yet initialised section.
std::unique_ptr<OSCriticalSection> OSAllocCriticalSection();
void OSInitializeCriticalSection(OSCriticalSection& cs);
// Blocks while another thread holds the section; re-entrant for the holder.
void OSEnterCriticalSection(OSCriticalSection& cs);
void OSLeaveCriticalSection(OSCriticalSection& cs);
// Releases what initialise set up; the record stays allocated.
void OSDeleteCriticalSection(OSCriticalSection& cs);
// Frees the record and clears the pointer; nothing when it is already empty.
void OSDeAllocCriticalSection(std::unique_ptr<OSCriticalSection>& cs);

} // namespace qv
