// Implements the progress rule of the maintenance operations.
#include "engine/core/progress_steps.h"

#include <utility>

namespace novrix {

TProgressSteps::TProgressSteps(std::uint16_t step, TPercentRounding rounding,
                               std::function<void(std::uint16_t)> report)
    : step_(step), rounding_(rounding), report_(std::move(report)) {}

// Halves go to the even neighbour under HalfEven: 1 of 8 is 12 rest 4 and stays 12, while 3 of 8
// is 37 rest 4 and becomes 38. Truncate gives 12 and 37.
std::uint16_t TProgressSteps::Percent(std::uint64_t done, std::uint64_t total) const {
  if (total == 0) return 100;
  const std::uint64_t scaled = done * 100;
  std::uint64_t percent = scaled / total;
  const std::uint64_t rest = scaled % total;
  if (rounding_ == TPercentRounding::HalfEven && (2 * rest > total || (2 * rest == total && percent % 2 == 1))) {
    ++percent;
  }
  return static_cast<std::uint16_t>(percent);
}

void TProgressSteps::Progress(std::uint64_t done, std::uint64_t total) {
  const std::uint16_t percent = Percent(done, total);
  // With a step of 5 and 10 reported last, 14 is dropped and 15 passes. A percentage that falls is
  // dropped too.
  if (last_ + step_ > percent) return;
  last_ = percent;
  report_(percent);
}

void TProgressSteps::Finish() {
  if (last_ == 100) return;
  last_ = 100;
  report_(100);
}

} // namespace novrix
