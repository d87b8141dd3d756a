/*
 * Keeps a recursive mutex inside an optional, so that initialise builds it in place and delete
 * destroys it while the heap record around it lives on.
 */
#include "platform/os/critical_section.h"

namespace qv {

std::unique_ptr<OSCriticalSection> OSAllocCriticalSection() { return std::make_unique<OSCriticalSection>(); }

void OSInitializeCriticalSection(OSCriticalSection& cs) { cs.mutex.emplace(); }

void OSEnterCriticalSection(OSCriticalSection& cs) { cs.mutex->lock(); }

void OSLeaveCriticalSection(OSCriticalSection& cs) { cs.mutex->unlock(); }

void OSDeleteCriticalSection(OSCriticalSection& cs) { cs.mutex.reset(); }

void OSDeAllocCriticalSection(std::unique_ptr<OSCriticalSection>& cs) { cs.reset(); }

} // namespace qv
