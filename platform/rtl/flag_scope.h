// A guard that sets a flag for the length of a block and puts its old value back when the block ends, also on an
// exception: how a unit marks "this is under way" for the calls that come back into it meanwhile.
#pragma once

#include <utility>

namespace qv {

class FlagScope {
public:
  explicit FlagScope(bool& flag) : flag_(flag), old_(std::exchange(flag, true)) {}
  ~FlagScope() { flag_ = old_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

private:
  bool& flag_;
  bool old_;
};

} // namespace qv
