/*
 * Holds one fixed table of create and free actions and runs it forwards at engine start, backwards
 * at engine end. The two runners work on whatever span they are given, and the public start and
 * exit functions hand them the table. Start falls back on the stop runner for its own cleanup, so
 * both share one freeing order.
 */
#include "engine/expr/support_init.h"

#include <array>
#include <memory>

#include "engine/expr/exp_token.h"
#include "engine/support/collation.h"
#include "engine/support/records_bitmap.h"
#include "platform/os/os_system.h"

namespace novrix {

namespace {

constexpr std::int64_t kCopyVersion = 40000; // 4.0 in ten-thousandths
constexpr std::int32_t kCopyPlatform = 1;

bool caseMappingCopy = false;

// Never destroyed: the engine may stop from another static object's destructor at exit, whichever goes first.
const std::array<TSupportObjectStep, 4>& Steps() {
  static const std::array<TSupportObjectStep, 4>& steps = *new std::array<TSupportObjectStep, 4>{
      TSupportObjectStep{"case-mapping flag",
                         [] { caseMappingCopy = qv::OSGetVersion() == kCopyVersion && qv::OSGetPlatform() == kCopyPlatform; },
                         [] { caseMappingCopy = false; }},
      TSupportObjectStep{"token pool", [] { SetExpTokenStack(std::make_unique<TExpTokenStack>()); },
                         [] { SetExpTokenStack(nullptr); }},
      TSupportObjectStep{"bitmap pool", [] {}, [] { RecordsBitmapStack().FreeAllRecordsBitmaps(); }},
      TSupportObjectStep{"collation-map cache", [] {}, [] { LanguageCharMaps().FreeAllCharMaps(); }}};
  return steps;
}

} // namespace

std::span<const TSupportObjectStep> SupportObjectSteps() { return Steps(); }

void StartSupportObjects(std::span<const TSupportObjectStep> steps) {
  std::size_t created = 0;
  try {
    // The count moves on only after a step's Create returns, so a step that throws is not freed
    // itself: if the third throws, `created` is 2 and the second, then the first, are freed.
    for (; created < steps.size(); ++created) steps[created].Create();
  } catch (...) {
    StopSupportObjects(steps.first(created));
    throw;
  }
}

void StopSupportObjects(std::span<const TSupportObjectStep> steps) {
  // The index is unsigned, so it runs from size down to 1 and is lowered at use; an empty span
  // does nothing.
  for (std::size_t i = steps.size(); i > 0; --i) steps[i - 1].Free();
}

void InitializeSupportFunctions() { StartSupportObjects(SupportObjectSteps()); }

void ExitSupportFunctions() { StopSupportObjects(SupportObjectSteps()); }

bool CaseMappingCopy() { return caseMappingCopy; }

} // namespace novrix
