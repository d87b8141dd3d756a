// The start and the end of the support library's process-wide objects: the case-mapping copy flag, the expression
// token pool, the records-bitmap pool and the collation-map cache, created in that order by
// `InitializeSupportFunctions` when the engine starts and freed in the reverse order by `ExitSupportFunctions` when it
// ends. The two bitmap and collation objects live for the whole process; their start has nothing to build and their
// end empties them.
//
// The start-up sits in the expression library because one of its objects, the token pool, is an expression object;
// the others belong to the support library below it. The engine's start (engine/core) calls it.
//
// Start and exit run on one thread while no other engine work runs. A second start after an exit builds everything
// anew. A start that fails part way frees what it had built and passes the failure on.
#pragma once

#include <functional>
#include <span>
#include <string_view>

namespace novrix {

// One process-wide object: how it is built and how it is freed.
struct TSupportObjectStep {
  std::string_view Name;
  std::function<void()> Create;
  std::function<void()> Free;
};

// The library's objects in creation order.
std::span<const TSupportObjectStep> SupportObjectSteps();
// Creates the objects in order; when one fails, frees the ones created, last first, and rethrows.
void StartSupportObjects(std::span<const TSupportObjectStep> steps);
// Frees the objects, last first.
void StopSupportObjects(std::span<const TSupportObjectStep> steps);

void InitializeSupportFunctions();
void ExitSupportFunctions();

// Whether the OS layer's case mapping must go through a separate buffer: only on version 4.0 of platform 1.
bool CaseMappingCopy();

} // namespace novrix
