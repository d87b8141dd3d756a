#include "platform/canvas/draw_text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace qv {
namespace {

constexpr std::size_t kNoAccel = std::string::npos;

struct Line {
  std::string text;
  std::size_t accel = kNoAccel;  // index in text of the underlined character
};

// Removes the prefix characters, answering the position of the accelerator (the last one marked).
Line StripPrefixes(std::string_view text) {
  Line out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.text += text[i];
      continue;
    }
    if (i + 1 >= text.size()) break;
    if (text[i + 1] == '&') {
      out.text += '&';
    } else {
      out.accel = out.text.size();
      out.text += text[i + 1];
    }
    ++i;
  }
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
      x += dc_.GetTextExtentPoint32(text.substr(start, tab == std::string_view::npos ? tab : tab - start)).cx;
      if (tab == std::string_view::npos) return x;
      x = NextTabStop(x);
      start = tab + 1;
    }
  }

  int NextTabStop(int x) const {
    const int stop = std::max(1, 8 * tm_.tmAveCharWidth);
    return (x / stop + 1) * stop;
  }

  // Greedy breaking between words; the first word of a line is always taken; blanks at a break are dropped.
  std::vector<Line> Wrap(const Line& paragraph, int width) const {
    const std::string& t = paragraph.text;
    if (t.empty()) return {paragraph};
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < t.size()) {
      std::size_t end = std::min(t.find(' ', start), t.size());
      while (end < t.size()) {
        const std::size_t next = std::min(t.find(' ', end + 1), t.size());
        if (Width(std::string_view(t).substr(start, next - start)) > width) break;
        end = next;
      }
      lines.push_back(Piece(paragraph, start, end));
      start = end;
      while (start < t.size() && t[start] == ' ') ++start;
    }
    return lines;
  }

  void Ellipsize(Line& line, int width) const {
    if (Width(line.text) <= width) return;
    std::string kept = line.text;
    while (!kept.empty() && Width(kept + "...") > width) kept.pop_back();
    if (line.accel != kNoAccel && line.accel >= kept.size()) line.accel = kNoAccel;
    line.text = kept + "...";
  }

  void Draw(const Line& line, int x, int y) {
    const bool prefixOnly = format_ & DT_PREFIXONLY;
    if (!prefixOnly) {
      if (format_ & DT_EXPANDTABS) {
        int cx = 0;
        std::size_t start = 0;
        for (;;) {
          const std::size_t tab = line.text.find('\t', start);
          const std::string_view piece =
              std::string_view(line.text).substr(start, tab == std::string::npos ? tab : tab - start);
          dc_.TextOut(x + cx, y, piece);
          cx += dc_.GetTextExtentPoint32(piece).cx;
          if (tab == std::string::npos) break;
          cx = NextTabStop(cx);
          start = tab + 1;
        }
      } else {
        dc_.TextOut(x, y, line.text);
      }
    }
    if (line.accel == kNoAccel || (format_ & DT_HIDEPREFIX)) return;
    const int left = x + Width(std::string_view(line.text).substr(0, line.accel));
    const int right = x + Width(std::string_view(line.text).substr(0, line.accel + 1));
    dc_.FillRect({left, y + tm_.tmAscent + 1, right, y + tm_.tmAscent + 2}, CreateSolidBrush(dc_.GetTextColor()));
  }

private:
  static Line Piece(const Line& whole, std::size_t from, std::size_t to) {
    Line out{whole.text.substr(from, to - from), kNoAccel};
    if (whole.accel != kNoAccel && whole.accel >= from && whole.accel < to) out.accel = whole.accel - from;
    return out;
  }

  TDeviceContext& dc_;
  unsigned format_;
  TTextMetric tm_;
};

std::vector<Line> SplitParagraphs(const Line& all, bool singleLine) {
  if (singleLine) return {all};
  std::vector<Line> out;
  Line current;
  for (std::size_t i = 0; i < all.text.size(); ++i) {
    const char c = all.text[i];
    if (c == '\r' || c == '\n') {
      out.push_back(std::move(current));
      current = {};
      if (c == '\r' && i + 1 < all.text.size() && all.text[i + 1] == '\n') ++i;
      continue;
    }
    if (i == all.accel) current.accel = current.text.size();
    current.text += c;
  }
  out.push_back(std::move(current));
  return out;
}

} // namespace

int DrawText(TDeviceContext& dc, std::string_view text, TRect& rect, unsigned format) {
  const Line all = (format & DT_NOPREFIX) ? Line{std::string(text), kNoAccel} : StripPrefixes(text);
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
  const int height = lineHeight * static_cast<int>(lines.size());
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (const Line& l : lines) widest = std::max(widest, layout.Width(l.text));
    rect.Right = rect.Left + widest;
    rect.Bottom = rect.Top + height;
    return height;
  }

  int top = rect.Top;
  if (singleLine && (format & DT_VCENTER)) top = rect.Top + (rect.Height() - lineHeight) / 2;
  if (singleLine && (format & DT_BOTTOM)) top = rect.Bottom - lineHeight;

  const int saved = dc.SaveDC();
  if (!(format & DT_NOCLIP)) dc.IntersectClipRect(rect.Left, rect.Top, rect.Right, rect.Bottom);
  dc.SetTextAlign(TA_LEFT | TA_TOP);
  int y = top;
  for (const Line& l : lines) {
    const int w = layout.Width(l.text);
    int x = rect.Left;
    if (format & DT_CENTER) x = rect.Left + (width - w) / 2;
    if (format & DT_RIGHT) x = rect.Right - w;
    layout.Draw(l, x, y);
    y += lineHeight;
  }
  dc.RestoreDC(saved);
  return singleLine && (format & (DT_VCENTER | DT_BOTTOM)) ? top - rect.Top + lineHeight : height;
}

} // namespace qv
