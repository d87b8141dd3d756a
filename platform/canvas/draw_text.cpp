#include "platform/canvas/draw_text.h"

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace {

constexpr std::size_t kNoAccel = std::string::npos;

// A line views the caller's text, the text with its prefixes removed or an ellipsized copy kept by the layout, so
// a long text is not copied line by line.
struct Line {
  std::string_view text;
  std::size_t accel = kNoAccel;  // index in text of the underlined character
};

// Removes the prefix characters into `out`, answering the position of the accelerator (the last one marked).
std::size_t StripPrefixes(std::string_view text, std::string& out) {
  std::size_t accel = kNoAccel;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    if (i + 1 >= text.size()) break;
    if (text[i + 1] == '&') {
      out += '&';
    } else {
      accel = out.size();
      out += text[i + 1];
    }
    ++i;
  }
  return accel;
}

// Characters [from, to) of a line, keeping its accelerator when it lies among them.
Line Piece(const Line& whole, std::size_t from, std::size_t to) {
  Line out{whole.text.substr(from, to - from), kNoAccel};
  if (whole.accel != kNoAccel && whole.accel >= from && whole.accel < to) out.accel = whole.accel - from;
  return out;
}

class Layout {
public:
  Layout(TDeviceContext& dc, unsigned format) : dc_(dc), format_(format), tm_(dc.GetTextMetrics()) {}

  const TTextMetric& Metrics() const { return tm_; }

  // Width of a line, tabs expanded to stops every eight average characters when asked for.
  int Width(std::string_view text) const {
    if (!(format_ & DT_EXPANDTABS)) return dc_.GetTextExtentPoint32(text).cx;
    int x = 0;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = text.find('\t', start);
      x = AddClamped(x, dc_.GetTextExtentPoint32(text.substr(start, tab == std::string_view::npos ? tab : tab - start)).cx);
      if (tab == std::string_view::npos) return x;
      x = NextTabStop(x);
      start = tab + 1;
    }
  }

  int NextTabStop(int x) const {
    const std::int64_t stop = std::max(1, 8 * tm_.tmAveCharWidth);
    return ClampToInt((x / stop + 1) * stop);
  }

  // Greedy breaking between words; the first word of a line is always taken; blanks at a break are dropped.
  std::vector<Line> Wrap(const Line& paragraph, int width) const {
    const std::string_view t = paragraph.text;
    if (t.empty()) return {paragraph};
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < t.size()) {
      std::size_t end = std::min(t.find(' ', start), t.size());
      while (end < t.size()) {
        const std::size_t next = std::min(t.find(' ', end + 1), t.size());
        if (Width(t.substr(start, next - start)) > width) break;
        end = next;
      }
      lines.push_back(Piece(paragraph, start, end));
      start = end;
      while (start < t.size() && t[start] == ' ') ++start;
    }
    return lines;
  }

  // Keeps the longest beginning of the line that fits with "..." after it. The measured fit is a first guess,
  // settled by measuring the candidates with their dots, so the cost stays linear in the line's length.
  void Ellipsize(Line& line, int width) {
    if (Width(line.text) <= width) return;
    const std::string_view text = line.text;
    const auto fits = [&](std::size_t n) { return Width(std::string(text.substr(0, n)) + "...") <= width; };
    std::size_t kept =
        GetTextEngine().FitCount(dc_.CurrentFont(), text, ClampToInt(std::int64_t{width} - Width("...")));
    while (kept > 0 && !fits(kept)) --kept;
    while (kept < text.size() && fits(kept + 1)) ++kept;
    if (line.accel != kNoAccel && line.accel >= kept) line.accel = kNoAccel;
    line.text = owned_.emplace_back(std::string(text.substr(0, kept)) + "...");
  }

  // A right-aligned or centred line between `left` and `right`, as the part of it that reaches those columns and
  // where that part starts. Only when `cut` (the drawing is clipped to those columns and has no tabs) is the line
  // shortened: a right-aligned one is measured from its end only as far as the columns reach, a centred one is
  // measured but drawn only where it is seen.
  std::pair<Line, std::int64_t> Placed(const Line& line, int left, int right, bool cut) const {
    const std::int64_t span = std::int64_t{right} - left;
    if (format_ & DT_RIGHT) {
      if (!cut) return {line, right - std::int64_t{Width(line.text)}};
      const std::size_t from = line.text.size() - ReachingCount(line.text, false, span);
      const Line tail = Piece(line, from, line.text.size());
      return {tail, right - std::int64_t{Width(tail.text)}};
    }
    const std::int64_t x = left + (span - Width(line.text)) / 2;
    if (!cut || x >= left) return {line, x};
    // The characters wholly left of the columns are passed over, those beyond them are not drawn.
    const std::int64_t hidden = left - x - Slack();
    const std::size_t from =
        hidden > 0 ? GetTextEngine().FitCount(dc_.CurrentFont(), line.text, ClampToInt(hidden)) : 0;
    const std::int64_t start = x + Width(line.text.substr(0, from));
    const std::string_view rest = line.text.substr(from);
    return {Piece(line, from, from + ReachingCount(rest, true, right - start)), start};
  }

  void Draw(const Line& line, int x, int y) {
    const bool prefixOnly = format_ & DT_PREFIXONLY;
    if (!prefixOnly) {
      if (format_ & DT_EXPANDTABS) {
        int cx = 0;
        std::size_t start = 0;
        for (;;) {
          const std::size_t tab = line.text.find('\t', start);
          const std::string_view piece = line.text.substr(start, tab == std::string_view::npos ? tab : tab - start);
          dc_.TextOut(AddClamped(x, cx), y, piece);
          cx = AddClamped(cx, dc_.GetTextExtentPoint32(piece).cx);
          if (tab == std::string_view::npos) break;
          cx = NextTabStop(cx);
          start = tab + 1;
        }
      } else {
        dc_.TextOut(x, y, line.text);
      }
    }
    if (line.accel == kNoAccel || (format_ & DT_HIDEPREFIX)) return;
    const int left = AddClamped(x, Width(line.text.substr(0, line.accel)));
    const int right = AddClamped(x, Width(line.text.substr(0, line.accel + 1)));
    const int underline = AddClamped(y, std::int64_t{tm_.tmAscent} + 1);
    dc_.FillRect({left, underline, right, AddClamped(underline, 1)}, CreateSolidBrush(dc_.GetTextColor()));
  }

private:
  // Pixels beyond a cut that may still carry ink of the characters there.
  std::int64_t Slack() const { return std::max(1, tm_.tmMaxCharWidth) + 1; }

  // How many characters from the start (`fromStart`) or the end of the text are wider than `span` plus the slack,
  // or all of them; the pieces measured double, so the cost follows `span`, not the text.
  std::size_t ReachingCount(std::string_view text, bool fromStart, std::int64_t span) const {
    constexpr std::size_t kFirstPiece = 64;
    for (std::size_t n = kFirstPiece; n < text.size(); n *= 2) {
      if (Width(fromStart ? text.substr(0, n) : text.substr(text.size() - n)) > span + Slack()) return n;
    }
    return text.size();
  }

  TDeviceContext& dc_;
  unsigned format_;
  TTextMetric tm_;
  std::deque<std::string> owned_;  // ellipsized lines
};

std::vector<Line> SplitParagraphs(const Line& all, bool singleLine) {
  if (singleLine) return {all};
  std::vector<Line> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(all.text.find_first_of("\r\n", start), all.text.size());
    out.push_back(Piece(all, start, end));
    if (end == all.text.size()) return out;
    start = end + (all.text.substr(end, 2) == "\r\n" ? 2 : 1);
  }
}

} // namespace

int DrawText(TDeviceContext& dc, std::string_view text, TRect& rect, unsigned format) {
  std::string stripped;
  Line all{text, kNoAccel};
  if (!(format & DT_NOPREFIX)) {
    all.accel = StripPrefixes(text, stripped);
    all.text = stripped;
  }
  Layout layout(dc, format);
  const int width = rect.Width();
  const bool singleLine = format & DT_SINGLELINE;
  std::vector<Line> lines;
  for (const Line& paragraph : SplitParagraphs(all, singleLine)) {
    if ((format & DT_WORDBREAK) && !singleLine) {
      for (Line& l : layout.Wrap(paragraph, width)) lines.push_back(std::move(l));
    } else {
      lines.push_back(paragraph);
    }
  }
  if (format & DT_END_ELLIPSIS)
    for (Line& l : lines) layout.Ellipsize(l, width);

  const int lineHeight = layout.Metrics().tmHeight;
  const int height = ClampToInt(std::int64_t{lineHeight} * static_cast<std::int64_t>(lines.size()));
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (const Line& l : lines) widest = std::max(widest, layout.Width(l.text));
    rect.Right = AddClamped(rect.Left, widest);
    rect.Bottom = AddClamped(rect.Top, height);
    return height;
  }

  std::int64_t top = rect.Top;
  if (singleLine && (format & DT_VCENTER)) top = rect.Top + (std::int64_t{rect.Bottom} - rect.Top - lineHeight) / 2;
  if (singleLine && (format & DT_BOTTOM)) top = std::int64_t{rect.Bottom} - lineHeight;

  const int saved = dc.SaveDC();
  if (!(format & DT_NOCLIP)) dc.IntersectClipRect(rect.Left, rect.Top, rect.Right, rect.Bottom);
  dc.SetTextAlign(TA_LEFT | TA_TOP);
  const bool cut = !(format & (DT_NOCLIP | DT_EXPANDTABS));
  std::int64_t y = top;
  for (const Line& l : lines) {
    // Only centred and right-aligned lines need their width: a long left-aligned line is never measured whole.
    if (format & (DT_CENTER | DT_RIGHT)) {
      const auto [shown, x] = layout.Placed(l, rect.Left, rect.Right, cut);
      layout.Draw(shown, ClampToInt(x), ClampToInt(y));
    } else {
      layout.Draw(l, rect.Left, ClampToInt(y));
    }
    y += lineHeight;
  }
  dc.RestoreDC(saved);
  return singleLine && (format & (DT_VCENTER | DT_BOTTOM)) ? ClampToInt(top - rect.Top + lineHeight) : height;
}

} // namespace qv
