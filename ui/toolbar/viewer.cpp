/*
 * Measures one item for one view, works out its hint, role and images, and turns mouse presses and
 * releases into executing it, opening its submenu or ending the menu loop. The answers are worked
 * out on request from the item's options and style flags and the kind of view, so little is stored
 * here. A click spans two calls: a press on a toolbar-style button makes the view capture, and the
 * release executes it only if that capture was still held. Execution goes through `Execute`, which
 * records the click in the view and may then give the viewer priority.
 */
#include "ui/toolbar/viewer.h"

#include <algorithm>

#include "platform/canvas/image_list.h"
#include "platform/canvas/text_engine.h"
#include "platform/forms/forms.h"
#include "platform/forms/hint_window.h"
#include "platform/rtl/muldiv.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/access_objects.h"
#include "ui/toolbar/click_queue.h"
#include "ui/toolbar/common.h"
#include "ui/toolbar/item.h"
#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/text_helpers.h"
#include "ui/toolbar/view.h"

namespace qv {

namespace {

// Width of a split button's arrow part in toolbar style.
constexpr int kComboArrowWidth = 11;
// Extra width of a drop-down arrow along the main axis.
constexpr int kDropdownArrowWidth = 8;

bool Has(const TTBCustomItem& item, TTBItemOption option) { return item.EffectiveOptions().Contains(option); }
bool Has(const TTBCustomItem& item, TTBItemStyleFlag flag) { return item.ItemStyle().Contains(flag); }

// Accelerator marks are stripped first, so that they add nothing to the measured width.
int TextWidthOf(const LogFont& font, std::string_view text) {
  return GetTextEngine().TextWidth(font, StripAccelChars(text));
}

} // namespace

std::unique_ptr<TTBItemViewer> TTBCustomItem::CreateItemViewer(TTBView& view, int groupLevel) {
  return std::make_unique<TTBItemViewer>(view, *this, groupLevel);
}

TTBItemViewer::TTBItemViewer(TTBView& view, TTBCustomItem& item, int groupLevel)
    : view_(view), item_(item), groupLevel_(groupLevel) {
  ClickWindowAddRef();
}

TTBItemViewer::~TTBItemViewer() {
  // Queued clicks refer to this viewer by address, so they have to go before the object does.
  RemoveQueuedClicks(this);
  ReleaseAccObject(accObject_);
  ClickWindowRelease();
}

bool TTBItemViewer::IsToolbarStyle() const { return view_.IsToolbar() || Has(item_, TTBItemOption::tboToolbarStyle); }

bool TTBItemViewer::IsToolbarSize() const { return view_.IsToolbar() || Has(item_, TTBItemOption::tboToolbarSize); }

bool TTBItemViewer::IsRotated() const {
  return view_.Orientation() == TTBViewOrientation::tbvoVertical && !Has(item_, TTBItemOption::tboNoRotation) &&
         !Has(item_, TTBItemOption::tboImageAboveCaption);
}

bool TTBItemViewer::ImageShown() const {
  if (item_.ImageIndex() < 0) return false;
  switch (item_.DisplayMode()) {
  case TTBItemDisplayMode::nbdmDefault:
  case TTBItemDisplayMode::nbdmImageAndText:
    return true;
  case TTBItemDisplayMode::nbdmTextOnly:
    return false;
  // The image is dropped only in menu style; a toolbar-style viewer still shows it.
  case TTBItemDisplayMode::nbdmTextOnlyInMenus:
    return IsToolbarStyle();
  }
  return false;
}

String TTBItemViewer::GetCaptionText() const {
  const String& caption = item_.Caption();
  // "Open\tCtrl+O" gives "Open"; without a tab, `find` answers npos and the whole caption is kept.
  return caption.substr(0, caption.find('\t'));
}

bool TTBItemViewer::CaptionShown() const {
  // This test comes before the empty-caption test, so such an item counts as captioned, and
  // `CalcSize` reserves a text line, even when the caption is empty.
  if (Has(item_, TTBItemOption::tboImageAboveCaption)) return true;
  if (GetCaptionText().empty()) return false;
  // At toolbar size an image replaces the caption unless the display mode asks for text; an item
  // without an image keeps its caption, or it would show nothing.
  return !IsToolbarSize() || item_.ImageIndex() < 0 || item_.DisplayMode() == TTBItemDisplayMode::nbdmTextOnly ||
         item_.DisplayMode() == TTBItemDisplayMode::nbdmImageAndText;
}

bool TTBItemViewer::UsesSameWidth() const {
  return Has(item_, TTBItemOption::tboImageAboveCaption) && Has(item_, TTBItemOption::tboSameWidth) &&
         IsToolbarSize();
}

bool TTBItemViewer::IsPtInButtonPart(int x, int) const {
  // Without a split arrow the whole viewer is one part: a plain item executes wherever it is
  // pressed, a submenu item opens wherever it is pressed.
  if (!Has(item_, TTBItemStyleFlag::tbisCombo)) return !Has(item_, TTBItemStyleFlag::tbisSubmenu);
  const int arrow = IsToolbarStyle() ? kComboArrowWidth : GetSystemMetrics(SM_CXMENUCHECK);
  // A toolbar-style split button 40 wide executes for x from 0 to 28 and opens its submenu from 29
  // on, the same 11-pixel strip that `Paint` sets aside.
  return x < BoundsRect.Width() - arrow;
}

int TTBItemViewer::GetAccRole() const {
  if (dynamic_cast<const TTBControlItem*>(&item_) != nullptr) return ROLE_SYSTEM_CLIENT;
  if (Has(item_, TTBItemStyleFlag::tbisSeparator)) return ROLE_SYSTEM_SEPARATOR;
  if (view_.IsPopup() || view_.Style.Contains(TTBViewStyleFlag::vsMenuBar)) return ROLE_SYSTEM_MENUITEM;
  return Has(item_, TTBItemStyleFlag::tbisSubmenu) ? ROLE_SYSTEM_BUTTONMENU : ROLE_SYSTEM_PUSHBUTTON;
}

void TTBItemViewer::Entering() {
  if (item_.OnSelect) item_.OnSelect(&item_, this, true);
}

void TTBItemViewer::Leaving() {
  if (item_.OnSelect) item_.OnSelect(&item_, this, false);
}

TImageList* TTBItemViewer::GetImageList() const {
  if (item_.Images() != nullptr) return item_.Images();
  // The search starts at this view and climbs, so the nearest images win, and within one view the
  // current parent item goes before the parent item. Callers must expect null when no level has
  // any.
  for (const TTBView* view = &view_; view != nullptr; view = view->ParentView()) {
    if (view->CurrentParentItem() != nullptr && view->CurrentParentItem()->SubMenuImages() != nullptr)
      return view->CurrentParentItem()->SubMenuImages();
    if (view->ParentItem() != nullptr && view->ParentItem()->SubMenuImages() != nullptr)
      return view->ParentItem()->SubMenuImages();
  }
  return nullptr;
}

int TTBItemViewer::GetIndex() const { return view_.IndexOf(this); }

TPoint TTBItemViewer::ScreenToClient(TPoint screen) const {
  // Without a window handle the point is used as if it were already in client coordinates. The
  // `qv::` is needed because this method's own name hides the free function.
  if (view_.Window() != nullptr && view_.Window()->HandleAllocated())
    qv::ScreenToClient(view_.Window()->Handle(), screen);
  return {screen.X - BoundsRect.Left, screen.Y - BoundsRect.Top};
}

bool TTBItemViewer::PostAccSelect(bool execute) { return QueueItemClick(this, execute ? 1 : 0); }

String TTBItemViewer::GetHintText() const {
  String hint = GetShortHint(item_.Hint());
  if (hint.empty()) {
    // Only a plain submenu item with a visible caption goes without a fallback hint; a button gets
    // its caption as hint even when the caption shows.
    const bool captionVisible = Has(item_, TTBItemStyleFlag::tbisSubmenu) &&
                                !Has(item_, TTBItemStyleFlag::tbisCombo) && CaptionShown();
    if (!captionVisible) hint = StripAccelChars(StripTrailingPunctuation(GetCaptionText()));
  }
  // A refusal clears the hint before the shortcut is added, so a refused hint can't come back as a
  // bare shortcut.
  if (auto* action = dynamic_cast<TCustomAction*>(item_.Action()); action != nullptr && !action->DoHint(hint))
    hint.clear();
  if (!hint.empty() && Application != nullptr && Application->HintShortCuts() && item_.ShortCut() != 0)
    hint = hint + " (" + ShortCutToText(item_.ShortCut()) + ")";
  return hint;
}

void TTBItemViewer::CalcSize(TCanvas& canvas, int& width, int& height) {
  const bool toolbarStyle = IsToolbarStyle();
  const LogFont font = canvas.Font().Handle();
  const TTextMetric metrics = GetTextEngine().GetMetrics(font);
  if (toolbarStyle) {
    // Both sizes start afresh here, replacing what the caller passed. In toolbar style, a caption
    // 30 wide in a 13-high font with a 16 x 16 image beside it gives width 6 + 30 + 6 + 17 = 59
    // and height max(6 + 13, 16 + 6) = 22.
    width = 6;
    height = 6;
  } else {
    width = 0;
    height = 0;
  }
  const int padding = toolbarStyle ? 6 : 0;
  // Menu style always counts the text line, so an entry with an empty caption still gets a row of
  // normal height.
  if (!toolbarStyle || CaptionShown()) {
    const int textWidth = TextWidthOf(font, GetCaptionText());
    // Rotated text runs down the button, so its length goes into the height and its line height
    // into the width.
    if (IsRotated()) {
      width += metrics.tmHeight;
      height += textWidth + padding;
    } else {
      height += metrics.tmHeight;
      width += textWidth + padding;
    }
  }
  const TImageList* images = GetImageList();
  if (toolbarStyle && ImageShown() && images != nullptr) {
    if (!IsRotated() && !Has(item_, TTBItemOption::tboImageAboveCaption)) {
      width += images->Width() + 1;
      height = std::max(height, images->Height() + 6);
    } else {
      height += images->Height();
      width = std::max(width, images->Width() + 7);
    }
  }
  if (toolbarStyle) {
    // The split arrow always sits at the right and widens the button in either orientation; the
    // plain drop-down arrow lies along the view's direction, below the content in a vertical view.
    if (Has(item_, TTBItemStyleFlag::tbisSubmenu) && Has(item_, TTBItemStyleFlag::tbisCombo))
      width += kComboArrowWidth;
    else if (Has(item_, TTBItemOption::tboDropdownArrow))
      (view_.Orientation() == TTBViewOrientation::tbvoVertical ? height : width) += kDropdownArrowWidth;
  }
  if (!toolbarStyle) {
    height += metrics.tmExternalLeading + 4;
    // The image column is as wide as the row is high, or, with images, scaled to keep the images'
    // proportions. With 16 x 16 images a row of 13 + 4 = 17 grows to 19 and the margin is 19; a
    // 24-high row gets 24. `Paint` repeats this formula, and the two must agree or captions shift.
    int leftMargin = height;
    if (images != nullptr) {
      const int imageColumn = images->Height() + 3;
      height = std::max(height, imageColumn);
      leftMargin = MulDiv(images->Width() + 3, height, imageColumn);
    }
    width += leftMargin + 6;
    const String shortCut = item_.GetShortCutText();
    if (!shortCut.empty()) width += TextWidthOf(font, shortCut) + height - 6;
    // One row height is kept free at the right for the submenu arrow; `Paint` ends the shortcut
    // text at that distance from the edge.
    width += height;
  }
}

namespace {

bool IsRootToolbarView(TTBView& view) { return view.ParentView() == nullptr && !view.IsPopup(); }

} // namespace

void TTBItemViewer::LosingCapture() { view_.Invalidate(*this); }

bool TTBItemViewer::DoExecute() {
  view_.EndModalWithClick(*this);
  return true;
}

void TTBItemViewer::Execute(bool givePriority) {
  // An override of `DoExecute` that answers false keeps the viewer from getting priority.
  if (DoExecute() && givePriority) view_.GivePriority(*this);
}

void TTBItemViewer::MouseDown(TShiftState shift, int x, int y, bool& mouseDownOnMenu) {
  if (!item_.Enabled()) {
    // Pressing a disabled item ends the loop on a root toolbar, while in a popup it does nothing
    // and leaves the menu open.
    if (IsRootToolbarView(view_)) view_.EndModal();
    return;
  }
  if (IsPtInButtonPart(x, y)) {
    // Only toolbar style captures, and `MouseUp` relies on that. A menu entry does nothing on the
    // press and waits for the release.
    if (IsToolbarStyle()) {
      view_.CancelChildPopups();
      view_.SetCapture();
      view_.Invalidate(*this);
    }
    return;
  }
  // Read before opening: afterwards a submenu that was already open can't be told from one this
  // press opened.
  const bool wasOpen = view_.OpenViewer() == this;
  if (!view_.OpenChildPopup(false)) return;
  // A second press on an open root menu marks the release to close it; see the `EndModal` branch
  // in `MouseUp`.
  if (wasOpen && IsRootToolbarView(view_)) mouseDownOnMenu = true;
  // Double-clicking a plain submenu item executes the first usable default entry of the popup it
  // opened. Clipped entries count too, since they belong to the menu though they aren't showing.
  if (!shift.Contains(TShiftStateItem::ssDouble) || item_.ItemStyle().Contains(TTBItemStyleFlag::tbisCombo)) return;
  TTBView* popup = view_.OpenViewerView();
  if (popup == nullptr) return;
  for (int i = 0; i < popup->ViewerCount(); ++i) {
    TTBItemViewer* viewer = popup->Viewers(i);
    const TTBCustomItem& item = viewer->Item();
    if ((viewer->Show || viewer->Clipped) && item.EffectiveOptions().Contains(TTBItemOption::tboDefault) &&
        item.ItemStyle().Contains(TTBItemStyleFlag::tbisSelectable) && item.Enabled() && item.Visible()) {
      viewer->Execute(true);
      break;
    }
  }
}

void TTBItemViewer::MouseUp(int x, int y, bool mouseWasDownOnMenu) {
  // Read before `CancelCapture`, which would lose the answer.
  const bool hadCapture = view_.Capture();
  view_.CancelCapture();
  const bool rootToolbar = IsRootToolbarView(view_);
  // Releasing away from the selected item cancels the click: nothing executes, and only a root
  // toolbar ends its loop.
  if (!view_.MouseOverSelected() || !item_.Enabled() ||
      item_.ItemStyle().Contains(TTBItemStyleFlag::tbisClicksTransparent)) {
    if (rootToolbar) view_.EndModal();
    return;
  }
  if (item_.ItemStyle().Contains(TTBItemStyleFlag::tbisSubmenu)) {
    if (item_.ItemStyle().Contains(TTBItemStyleFlag::tbisCombo) && IsPtInButtonPart(x, y)) {
      if (!IsToolbarStyle() || hadCapture) Execute(true);
    } else if (rootToolbar && mouseWasDownOnMenu) {
      view_.EndModal();
    }
    return;
  }
  // A toolbar button needs the capture taken by an earlier press. A menu entry doesn't, so the
  // user can press on a menu title, drag down and release on an entry.
  if (!IsToolbarStyle() || hadCapture) Execute(true);
}

} // namespace qv
