// Lays out a toolbar view or popup built from arbitrary bytes: viewers of any size and kind (buttons, separators,
// toolbar-size, same-width, right-aligned and default items, separators that do not break lines), a priority list
// shuffled by `GivePriority`, and any orientation, wrap offset, chevron offset and size, maximum height and scroll
// offset (popups). Findings: a sanitizer report; no non-separator shown although one is visible and nothing is
// clipped; a shown viewer outside the total size; two shown viewers of one line that overlap.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target toolbar_layout_fuzz
//   build/fuzz/fuzz/toolbar_layout_fuzz -max_total_time=300
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/view.h"

namespace qv {
namespace {

// Reads the input a byte at a time; zeros once it is spent.
class Bytes {
public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
  int Next() { return pos_ < data_.size() ? data_[pos_++] : 0; }
  bool Spent() const { return pos_ >= data_.size(); }

private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

class SizedItem : public TTBCustomItem {
public:
  SizedItem(int width, int height, bool rightAlign) : TTBCustomItem(nullptr), width(width), height(height) {
    if (rightAlign) {
      TTBItemStyle style = ItemStyle();
      style.Include(TTBItemStyleFlag::tbisRightAlign);
      SetItemStyle(style);
    }
  }
  std::unique_ptr<TTBItemViewer> CreateItemViewer(TTBView& view, int groupLevel) override;
  const int width, height;
};

class SizedViewer : public TTBItemViewer {
public:
  using TTBItemViewer::TTBItemViewer;
  void CalcSize(TCanvas&, int& w, int& h) override {
    const auto& item = static_cast<const SizedItem&>(Item());
    w = item.width;
    h = item.height;
  }
};

std::unique_ptr<TTBItemViewer> SizedItem::CreateItemViewer(TTBView& view, int groupLevel) {
  return std::make_unique<SizedViewer>(view, *this, groupLevel);
}

class Separator : public TTBSeparatorItem {
public:
  explicit Separator(bool noLineBreak) : TTBSeparatorItem(nullptr) {
    if (noLineBreak) {
      TTBItemStyle style = ItemStyle();
      style.Include(TTBItemStyleFlag::tbisNoLineBreak);
      SetItemStyle(style);
    }
  }
};

class FuzzView : public TTBView {
public:
  FuzzView(TTBCustomItem* root, bool isToolbar, TTBCustomItem* chevron)
      : TTBView(nullptr, nullptr, root, nullptr, isToolbar, false, true), chevron_(chevron) {
    RecreateAllViewers();
  }

protected:
  TTBCustomItem* GetChevronItem() override { return chevron_; }

private:
  TTBCustomItem* chevron_;
};

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "toolbar_layout_fuzz: %s\n", what);
  std::abort();
}

void AddItems(Bytes& in, TTBRootItem& root) {
  const int count = in.Next() % 24;
  for (int i = 0; i < count; ++i) {
    const int kind = in.Next();
    TTBCustomItem* item = nullptr;
    if (kind % 5 == 0) {
      item = new Separator((kind & 0x10) != 0);
    } else {
      auto* sized = new SizedItem(in.Next() % 64, in.Next() % 48, (kind & 0x10) != 0);
      TTBItemOptions options;
      if ((kind & 0x20) != 0) options.Include(TTBItemOption::tboToolbarSize);
      if ((kind & 0x40) != 0) options.Include(TTBItemOption::tboSameWidth);
      if ((kind & 0x80) != 0) options.Include(TTBItemOption::tboDefault);
      sized->SetOptions(options);
      item = sized;
    }
    if ((kind & 0x08) != 0) item->SetVisible(false);
    root.Add(item);
  }
}

bool VisibleNonSeparatorExists(const TTBView& view, const TTBCustomItem* chevron) {
  for (int i = 0; i < view.ViewerCount(); ++i) {
    const TTBCustomItem& item = view.Viewers(i)->Item();
    if (&item != chevron && item.Visible() && !item.ItemStyle().Contains(TTBItemStyleFlag::tbisSeparator))
      return true;
  }
  return false;
}

void Check(const TTBView& view, const TTBCustomItem* chevron, TPoint total, bool vertical) {
  bool nonSeparatorShown = false;
  bool anyClipped = false;
  std::vector<const TTBItemViewer*> shown;
  for (int i = 0; i < view.ViewerCount(); ++i) {
    const TTBItemViewer& v = *view.Viewers(i);
    anyClipped = anyClipped || v.Clipped;
    if (!v.Show || &v.Item() == chevron) continue;
    if (!v.Item().ItemStyle().Contains(TTBItemStyleFlag::tbisSeparator)) nonSeparatorShown = true;
    const TRect& r = v.BoundsRect;
    // An empty viewer has no place to keep (scrolling leaves it where it was).
    if (r.IsEmpty()) continue;
    if (r.Left < 0 || r.Top < 0 || r.Right > total.X || r.Bottom > total.Y) Finding("a shown viewer lies outside");
    if (!v.State.Contains(TTBItemViewerStateFlag::tbisLineSep)) shown.push_back(&v);
  }
  if (!nonSeparatorShown && !anyClipped && VisibleNonSeparatorExists(view, chevron))
    Finding("no non-separator is shown");
  // Within a line (same cross-axis start in a toolbar) no two viewers share pixels.
  if (!view.IsToolbar()) return;
  for (std::size_t a = 0; a < shown.size(); ++a)
    for (std::size_t b = a + 1; b < shown.size(); ++b) {
      const TRect& ra = shown[a]->BoundsRect;
      const TRect& rb = shown[b]->BoundsRect;
      const bool sameLine = vertical ? ra.Right == rb.Right : ra.Top == rb.Top;
      const bool apart = ra.Right <= rb.Left || rb.Right <= ra.Left || ra.Bottom <= rb.Top || rb.Bottom <= ra.Top;
      if (sameLine && !apart) Finding("two viewers of one line overlap");
    }
}

void Run(std::span<const std::uint8_t> data) {
  Bytes in(data);
  const int flags = in.Next();
  const bool isToolbar = (flags & 1) == 0;
  const auto orientation = static_cast<TTBViewOrientation>((flags >> 1) % 3);
  TTBRootItem root(nullptr);
  AddItems(in, root);
  TTBItem chevron(nullptr);
  FuzzView view(&root, isToolbar, (flags & 8) != 0 ? &chevron : nullptr);
  // Only popups scroll: a toolbar's line breaks are stretched after the scroll clipping and would stay outside.
  view.MaxHeight = !isToolbar && (flags & 16) != 0 ? in.Next() * 2 : 0;
  // Priorities: viewers asked for in turn move to the front of the list.
  for (int n = in.Next() % 8; n > 0 && view.ViewerCount() > 0; --n)
    view.GivePriority(*view.Viewers(in.Next() % view.ViewerCount()));
  while (!in.Spent()) {
    const int wrapOffset = in.Next() * 2 - 16;
    const int chevronOffset = in.Next() * 2 - 16;
    const int chevronSize = in.Next() % 32;
    view.SetScrollOffset(in.Next() * 3 - 64);
    const bool move = (in.Next() & 1) != 0;
    TPoint base, total;
    int lines = 0;
    view.CalculatePositions(move, orientation, wrapOffset, chevronOffset, chevronSize, base, total, lines);
    if (lines < 1) Finding("fewer than one line");
    if (move) Check(view, &chevron, total, orientation == TTBViewOrientation::tbvoVertical);
  }
}

} // namespace
} // namespace qv

// fontconfig keeps its caches for the life of the process and never frees them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qv::Run({data, size});
  return 0;
}
