// The progress rule of every maintenance operation: a percentage is reported only when it has grown by at least the
// session's progress step since the last one reported, and 100 once at the end unless that was the last reported.
// How an operation turns done/total into a percentage is its own: verification, repair, optimisation, copying and
// upgrades round to the nearest integer (halves to the even neighbour), index building and queries truncate.
//
// A plain value owned by the running operation; the report function is called on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>

namespace novrix {

enum class TPercentRounding { HalfEven, Truncate };

class TProgressSteps {
public:
  // `step` is the session's progress step (100 div the steps, 100 for none).
  TProgressSteps(std::uint16_t step, TPercentRounding rounding, std::function<void(std::uint16_t)> report);

  // done/total as a percentage by the rounding rule; 100 for an empty total.
  std::uint16_t Percent(std::uint64_t done, std::uint64_t total) const;
  // Reports Percent(done, total) when it has grown by the step.
  void Progress(std::uint64_t done, std::uint64_t total);
  // Reports 100 unless it was the last percentage reported.
  void Finish();

private:
  std::uint16_t step_;
  TPercentRounding rounding_;
  std::function<void(std::uint16_t)> report_;
  std::uint16_t last_ = 0;
};

} // namespace novrix
