#include "app/telephony/modem_activity.h"

namespace qv {

void TModemActivity::Add(std::string_view text) {
  text_.append(text);
  if (text_.size() <= kMaxSize) return;
  const std::size_t excess = text_.size() - kMaxSize;
  // Cut after the first line end at or beyond the excess, so the log starts with a whole line.
  const std::size_t lineEnd = text_.find('\n', excess);
  const std::size_t cut = lineEnd == String::npos ? excess : lineEnd + 1;
  text_.erase(0, cut);
}

} // namespace qv
