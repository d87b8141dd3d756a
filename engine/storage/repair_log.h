// One verification or repair run of a table file: each finding becomes a line of the cursor's repair log (cut to
// 255 characters) and, when repairing, its fix is applied.
//
// A short-lived value made by a check routine for one run; it keeps only a reference to the cursor given. Used on
// the thread that holds the table.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>

#include "engine/storage/cursor_link.h"
#include "platform/rtl/string_type.h"

namespace novrix {

class TRepairLog {
public:
  static constexpr std::size_t kMaxLine = 255;

  TRepairLog(TCursorLink& cursor, bool verifyOnly) : cursor_(cursor), verifyOnly_(verifyOnly) {}

  bool Repairing() const { return !verifyOnly_; }
  bool Clean() const { return clean_; }

  // A finding: the text alone when verifying; with `ending` and the fix applied when repairing.
  void Report(const qv::String& text, const std::function<void()>& fix = {},
              std::string_view ending = ", error fixed") {
    clean_ = false;
    qv::String line = verifyOnly_ ? text : text + qv::String(ending);
    cursor_.DoRepairLog(std::string_view(line).substr(0, std::min(line.size(), kMaxLine)));
    if (!verifyOnly_ && fix) fix();
  }

private:
  TCursorLink& cursor_;
  bool verifyOnly_;
  bool clean_ = true;
};

} // namespace novrix
