// The toolbar: placement-dependent layout limits, control wrappers, hover and hints, and the chevron.

#include "ui/toolbar/toolbar.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/canvas/edges.h"
#include "platform/forms/framework_messages.h"
#include "platform/forms/hint_window.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/beep.h"
#include "platform/winsys/system_settings.h"
#include "ui/toolbar/common.h"
#include "ui/toolbar/dock_utils.h"
#include "ui/toolbar/floating_window.h"
#include "ui/toolbar/thread_hooks.h"

namespace qv {

namespace {

// The chevron's glyphs, rows from the top, most significant bit leftmost.
constexpr std::array<std::uint8_t, 5> kChevronRight{0xCC, 0x66, 0x33, 0x66, 0xCC};
constexpr std::array<std::uint8_t, 8> kChevronDown{0x88, 0xD8, 0x70, 0x20, 0x88, 0xD8, 0x70, 0x20};

// Paints the set bits of the first `rows` rows of an 8-pixel-wide pattern at (x, y) in the system colour; the
// other pixels keep what is below.
template <std::size_t N>
void DrawPattern(TDeviceContext& dc, int x, int y, const std::array<std::uint8_t, N>& pattern, int sysColor) {
  constexpr int rows = static_cast<int>(N);
  TBitmap mask(8, rows);
  mask.Canvas().Brush().SetColor(clBlack);
  mask.Canvas().FillRect({0, 0, 8, rows});
  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < 8; ++col)
      if (pattern[static_cast<std::size_t>(row)] & (0x80 >> col)) mask.Canvas().Handle().SetPixel(col, row, clWhite);
  mask.SetMonochrome(true);
  // Set bits map to the background colour (white), where the raster operation takes the brush.
  const TColor text = dc.SetTextColor(clBlack);
  const TColor back = dc.SetBkColor(clWhite);
  const LogBrush brush = dc.SelectObject(GetSysColorBrush(sysColor));
  dc.BitBlt(x, y, 8, rows, &mask.Canvas().Handle(), 0, 0, ROP_DSPDxax);
  // The brush and both colours go back to what they were, since the device context belongs to the
  // caller, who goes on painting with it.
  dc.SelectObject(brush);
  dc.SetBkColor(back);
  dc.SetTextColor(text);
}

template <std::size_t N>
void DrawGlyph(TDeviceContext& dc, int x, int y, const std::array<std::uint8_t, N>& pattern, bool enabled) {
  if (enabled) {
    DrawPattern(dc, x, y, pattern, COLOR_BTNTEXT);
    return;
  }
  // The highlight copy lies one pixel lower and is painted first, so the shadow copy wins wherever
  // the two overlap.
  DrawPattern(dc, x, y + 1, pattern, COLOR_BTNHIGHLIGHT);
  DrawPattern(dc, x, y, pattern, COLOR_BTNSHADOW);
}

String DoubleAmpersands(const String& text) {
  String result;
  for (char c : text) {
    result += c;
    if (c == '&') result += '&';
  }
  return result;
}

// The widest floating width a saved position may give.
constexpr int kMaxFloatingWidth = 32767;

// Keys pressed inside an MDI client turn into the main form's keyboard-menu command. There are no MDI forms, so
// no message is ever meant for an MDI client and the hook leaves every message alone.
void MenuBarGetMessageHook(THookProcCode, HWND, WPARAM, LPARAM) {}

// One hook on the application serves all toolbars in the list. `hookId` and `application` are set
// when the first toolbar joins and cleared when the last one leaves; `application` remembers which
// object the hook was placed on.
struct MainWindowHookState {
  std::vector<TTBCustomToolbar*> toolbars;
  std::uint64_t hookId = 0;
  TApplication* application = nullptr;
};

MainWindowHookState& HookState() {
  static MainWindowHookState state;
  return state;
}

bool InLeftRightDock(const TTBDock* dock) { return TBGetDockTypeOf(dock, false) == TTBDockType::dtLeftRight; }

} // namespace

// ---- Chevron item

TTBChevronItem::TTBChevronItem(TTBCustomToolbar* toolbar) : TTBCustomItem(nullptr), toolbar_(toolbar) {
  TTBItemStyle style = ItemStyle();
  style.Include(TTBItemStyleFlag::tbisSubmenu);
  style.Include(TTBItemStyleFlag::tbisNoAutoOpen);
  SetItemStyle(style);
  SetChevronHint(GetDefaultHint());
}

String TTBChevronItem::GetDefaultHint() { return STBChevronItemMoreButtonsHint.Text; }

void TTBChevronItem::SetChevronHint(const String& hint) {
  SetHint(hint);
  // The hint is plain text but a caption reads "&" as an accelerator mark, so each one is doubled
  // to show as written.
  SetCaption(DoubleAmpersands(GetShortHint(hint)));
}

TTBView* TTBChevronItem::GetChevronParentView() { return &toolbar_->View(); }

std::unique_ptr<TTBItemViewer> TTBChevronItem::CreateItemViewer(TTBView& view, int groupLevel) {
  return std::make_unique<TTBChevronItemViewer>(view, *this, groupLevel);
}

// Draws the frame, then the glyph. Only the left and top of `box` reach DrawGlyph; its right and
// bottom just describe the glyph's extent. A disabled chevron gets no frame, and a pushed one is
// shown by the sunken edge and a shift of one pixel.
void TTBChevronItemViewer::Paint(TCanvas& canvas, const TRect& clientRect, bool isSelected, bool isPushed,
                                 bool useDisabledShadow) {
  (void)useDisabledShadow;
  const bool enabled = Item().Enabled();
  TDeviceContext& dc = canvas.Handle();
  if (enabled) {
    TRect edge = clientRect;
    if (isPushed)
      DrawEdge(dc, edge, BDR_SUNKENOUTER, BF_RECT);
    else if (isSelected)
      DrawEdge(dc, edge, BDR_RAISEDINNER, BF_RECT);
  }
  const bool vertical = View().Orientation() == TTBViewOrientation::tbvoVertical;
  TRect box = clientRect;
  if (vertical) {
    // Measured from the right edge: with Right at 20 the glyph starts at 11 and its nominal box
    // ends at 16.
    box.Left = box.Right - 9;
    box.Right = box.Left + 5;
    box.Top += 2;
    box.Bottom = box.Top + 8;
  } else {
    // The row is fixed at 4 whatever the top of `clientRect` is, while the column follows its left
    // edge.
    box.Top = 4;
    box.Bottom = 9;
    box.Left += 2;
    box.Right = box.Left + 8;
  }
  if (isPushed) box = {box.Left + 1, box.Top + 1, box.Right + 1, box.Bottom + 1};
  if (vertical)
    DrawGlyph(dc, box.Left, box.Top, kChevronDown, enabled);
  else
    DrawGlyph(dc, box.Left, box.Top, kChevronRight, enabled);
}

// ---- Toolbar view

TTBToolbarView::TTBToolbarView(TTBCustomToolbar& toolbar, TTBCustomItem* rootItem, bool usePriorityList)
    : TTBView(nullptr, nullptr, rootItem, &toolbar, true, false, usePriorityList), toolbar_(toolbar) {
  // The chevron's viewer joins the others now that this view's kind is known.
  RecreateAllViewers();
}

const TFont& TTBToolbarView::GetFont() const { return toolbar_.SystemFont() ? ToolbarFont() : toolbar_.Font(); }

void TTBToolbarView::InvalidatePositions() {
  // With the size at 0, CalcChevronOffset comes out as 0 until a new size is set, so an outdated
  // length cannot cut items off.
  toolbar_.currentSize = 0;
  TTBView::InvalidatePositions();
}

void TTBToolbarView::AutoSize(int width, int height) {
  // Stored even when the toolbar is not resized here, because GetBaseSize returns this copy.
  toolbar_.baseSize_ = BaseSize;
  if (toolbar_.IsAutoResized()) toolbar_.ChangeSize(width, height);
}

// Fills `size` before the base layout works on it: the row's minimum across the bar and, for a
// full-size bar, the wrap length along it. A horizontal docked bar with a row minimum of 26 and a
// WrapOffset of 400 hands on {400, 26}.
void TTBToolbarView::DoUpdatePositions(TPoint& size) {
  toolbar_.currentSize = 0;
  toolbar_.GetMinBarSize(size);
  if (toolbar_.FullSize()) {
    if (Orientation() == TTBViewOrientation::tbvoVertical)
      size.Y = std::max(size.Y, WrapOffset);
    else
      size.X = std::max(size.X, WrapOffset);
  }
  // While the lock is above 0, AlignControls does nothing, so controls moved by the base layout
  // cannot start another Arrange from inside it. It is lowered on both ways out; otherwise an
  // exception would leave alignment switched off for good.
  ++toolbar_.arrangeLock_;
  try {
    TTBView::DoUpdatePositions(size);
  } catch (...) {
    --toolbar_.arrangeLock_;
    throw;
  }
  --toolbar_.arrangeLock_;
}

TTBCustomItem* TTBToolbarView::GetChevronItem() { return &toolbar_.ChevronItem(); }

// ---- Toolbar

TTBCustomToolbar::TTBCustomToolbar(TComponent* owner) : TTBCustomDockableWindow(owner) {
  TControlStyle style = ControlStyle();
  style.Include(TControlStyleItem::csAcceptsControls);
  style.Exclude(TControlStyleItem::csCaptureMouse);
  SetControlStyle(style);
  SetDockableWindowStyles({});
  // The items must exist before the view: the chevron links to the root item's subitems, and the
  // view's constructor rebuilds its viewers, which include the chevron's.
  rootItem_ = std::make_unique<TTBRootItem>(nullptr);
  chevronItem_ = std::make_unique<TTBChevronItem>(this);
  chevronItem_->SetLinkSubitems(rootItem_.get());
  view_ = std::make_unique<TTBToolbarView>(*this, rootItem_.get(), true);
  SetColor(clBtnFace);
  SetBounds(Left(), Top(), 23, 22);
}

TTBCustomToolbar::~TTBCustomToolbar() {
  // While this is set, Dispatch neither creates nor deletes wrappers for control messages that
  // arrive as the items are destroyed.
  destroying_ = true;
  if (menuBarHookInstalled_) UninstallHookProc(MenuBarGetMessageHook);
  UninstallMainWindowHook();
  // The reverse of construction: the view refers to both items, and the chevron is linked to the
  // root item.
  view_.reset();
  chevronItem_.reset();
  rootItem_.reset();
}

// The width is kept in any placement but laid out only while floating; a docked toolbar uses it
// the next time it floats. 0 means no wrap limit.
void TTBCustomToolbar::SetFloatingWidth(int value) {
  if (value == floatingWidth_) return;
  floatingWidth_ = value;
  if (Floating()) {
    UpdateViewProperties();
    Arrange();
  }
}

void TTBCustomToolbar::SetShrinkMode(TTBShrinkMode value) {
  if (value == shrinkMode_) return;
  shrinkMode_ = value;
  // A docked toolbar shares its dock with others, so the dock lays them all out. A floating one
  // needs nothing: its wrap limit is `floatingWidth_` and its chevron offset 0 in every shrink
  // mode.
  if (Docked())
    CurrentDock()->ArrangeToolbars();
  else if (!Floating())
    Arrange();
}

// ---- Layout

TTBViewOrientation TTBCustomToolbar::OrientationFor(const TTBDock* dock, bool floating) const {
  switch (TBGetDockTypeOf(dock, floating)) {
  case TTBDockType::dtFloating: return TTBViewOrientation::tbvoFloating;
  case TTBDockType::dtLeftRight: return TTBViewOrientation::tbvoVertical;
  default: return TTBViewOrientation::tbvoHorizontal;
  }
}

// Must run before the view is laid out for real, since UpdatePositions works from the orientation
// and the offsets set here. An offset of 0 stands for no limit.
void TTBCustomToolbar::UpdateViewProperties() {
  const TTBViewOrientation orientation = OrientationFor(CurrentDock(), Floating());
  view_->SetOrientation(orientation);
  view_->ChevronSize = kChevronSize;
  // Neither docked nor floating, the toolbar lies directly on its parent and its own width is the
  // limit. That holds only when the width is not taken from the content: automatic resizing is
  // off, or both sides are anchored. A width of 200 with 4 pixels of non-client area gives a limit
  // of 196.
  if (CurrentDock() == nullptr && !Floating()) {
    int chevron = 0, wrap = 0;
    const bool bothAnchors = Anchors().Contains(TAnchorKind::akLeft) && Anchors().Contains(TAnchorKind::akRight);
    if (!AutoResize() || bothAnchors) {
      const int length = Width() - CalcNCSizes().X;
      if (shrinkMode_ == TTBShrinkMode::tbsmChevron) chevron = length;
      if (shrinkMode_ == TTBShrinkMode::tbsmWrap) wrap = length;
    }
    view_->ChevronOffset = chevron;
    view_->WrapOffset = wrap;
    return;
  }
  view_->ChevronOffset = CalcChevronOffset(CurrentDock(), orientation);
  view_->WrapOffset = CalcWrapOffset(CurrentDock());
}

// Without a dock the answer is the floating width, whatever the shrink mode. In a dock it is the
// dock's inner length less the toolbar's own non-client part: a dock 600 wide with 2 non-client
// pixels and a toolbar with 12 give 586. Left and right docks measure along their height.
int TTBCustomToolbar::CalcWrapOffset(const TTBDock* dock) const {
  if (dock == nullptr) return floatingWidth_;
  if (shrinkMode_ != TTBShrinkMode::tbsmWrap) return 0;
  const TPoint nonClient = CalcNCSizes();
  if (InLeftRightDock(dock)) return dock->Height() - dock->NonClientHeight() - nonClient.Y;
  return dock->Width() - dock->NonClientWidth() - nonClient.X;
}

int TTBCustomToolbar::CalcChevronOffset(const TTBDock* dock, TTBViewOrientation orientation) const {
  // `currentSize` describes the place the toolbar has now, so a question about another dock gets
  // no chevron limit.
  if (shrinkMode_ != TTBShrinkMode::tbsmChevron || !Docked() || dock != CurrentDock()) return 0;
  const TPoint nonClient = CalcNCSizes();
  const int offset = currentSize - (orientation == TTBViewOrientation::tbvoVertical ? nonClient.Y : nonClient.X);
  // A size of 150 with a non-client part of 12 leaves 138; a size of 0 would give -12, which the
  // clamp turns into "no limit".
  return std::max(offset, 0);
}

// Has two modes. When controls may move, the view is updated and laid out for the present
// placement. Otherwise this is a trial: the limits are worked out for `newDock` and `newFloating`
// and handed to the calculation directly, and the view's own properties stay as they are. The
// trial also leaves its row count in `wrappedRows_`, which FloatingCandidates reads.
TPoint TTBCustomToolbar::DoArrange(bool canMoveControls, TTBDockType, bool newFloating, TTBDock* newDock) {
  if (canMoveControls) {
    UpdateViewProperties();
    return view_->UpdatePositions();
  }
  const TTBViewOrientation orientation = OrientationFor(newDock, newFloating);
  TPoint scratch{}, size{};
  view_->CalculatePositions(false, orientation, CalcWrapOffset(newDock), CalcChevronOffset(newDock, orientation),
                            kChevronSize, scratch, size, wrappedRows_);
  return size;
}

// Sets a minimum only across the bar, that is, the width in a left or right dock and the height
// elsewhere; the length stays 0, as do both sides when undocked.
void TTBCustomToolbar::GetMinBarSize(TPoint& size) const {
  size = {0, 0};
  if (!Docked()) return;
  const int minimum = CurrentDock()->GetMinRowSize(effectiveDockRow, this);
  if (InLeftRightDock(CurrentDock()))
    size.X = minimum;
  else
    size.Y = minimum;
}

TPoint TTBCustomToolbar::GetBaseSize() {
  view_->ValidatePositions();
  return baseSize_;
}

void TTBCustomToolbar::GetMinShrinkSize(int& minimumSize) {
  const TTBItemViewer* viewer = view_->HighestPriorityViewer();
  // With no viewer to keep, the caller's value stands.
  if (viewer == nullptr) return;
  const bool leftRight = Docked() && InLeftRightDock(CurrentDock());
  const TPoint nonClient = CalcNCSizes();
  minimumSize = leftRight ? viewer->BoundsRect.Height() + nonClient.Y : viewer->BoundsRect.Width() + nonClient.X;
  // Room for the most important item, the non-client area and the chevron that reaches the rest:
  // an item 23 long with 10 non-client pixels needs 33 plus kChevronSize.
  minimumSize += kChevronSize;
}

void TTBCustomToolbar::AlignControls(TControl*, TRect&) {
  if (arrangeLock_ == 0) Arrange();
}

// ---- Menu bar and keyboard access

void TTBCustomToolbar::SetMenuBar(bool value) {
  if (value == menuBar_) return;
  menuBar_ = value;
  TControlStyle style = ControlStyle();
  if (value) {
    style.Include(TControlStyleItem::csMenuEvents);
    view_->Style.Include(TTBViewStyleFlag::vsMenuBar);
    view_->Style.Include(TTBViewStyleFlag::vsUseHiddenAccels);
  } else {
    style.Exclude(TControlStyleItem::csMenuEvents);
    view_->Style.Exclude(TTBViewStyleFlag::vsMenuBar);
    view_->Style.Exclude(TTBViewStyleFlag::vsUseHiddenAccels);
  }
  SetControlStyle(style);
  // During loading these four properties are left alone, so values being read are not overwritten
  // by the ones that go with the menu bar setting.
  if (!ComponentState().Contains(TComponentStateItem::csLoading)) {
    SetFullSize(value);
    SetShrinkMode(value ? TTBShrinkMode::tbsmWrap : TTBShrinkMode::tbsmChevron);
    SetCloseButton(!value);
    SetProcessShortCuts(value);
  }
  // The flag pairs each install with one uninstall, and the destructor relies on it to release the
  // hook if the toolbar dies as a menu bar.
  if (value != menuBarHookInstalled_) {
    if (value)
      InstallHookProc(MenuBarGetMessageHook, THookProcCodes{THookProcCode::hpGetMessage}, false);
    else
      UninstallHookProc(MenuBarGetMessageHook);
    menuBarHookInstalled_ = value;
  }
  // SetProcessShortCuts may not have been called, or may have returned early because its value was
  // unchanged, yet `menuBar_` alone is enough to need the hook.
  SetMainWindowHook();
}

void TTBCustomToolbar::SetProcessShortCuts(bool value) {
  if (value == processShortCuts_) return;
  processShortCuts_ = value;
  SetMainWindowHook();
}

void TTBCustomToolbar::SetMainWindowHook() {
  if (processShortCuts_ || menuBar_)
    InstallMainWindowHook();
  else
    UninstallMainWindowHook();
}

const std::vector<TTBCustomToolbar*>& TTBCustomToolbar::HookedToolbars() { return HookState().toolbars; }

void TTBCustomToolbar::InstallMainWindowHook() {
  // Without an application nothing is recorded as installed, so a later change of either property
  // tries again.
  if (mainWindowHookInstalled_ || Application == nullptr) return;
  MainWindowHookState& state = HookState();
  if (state.toolbars.empty()) {
    state.application = Application;
    state.hookId = Application->HookMainWindow(&TTBCustomToolbar::MainWindowHook);
  }
  state.toolbars.push_back(this);
  mainWindowHookInstalled_ = true;
}

void TTBCustomToolbar::UninstallMainWindowHook() {
  if (!mainWindowHookInstalled_) return;
  mainWindowHookInstalled_ = false;
  MainWindowHookState& state = HookState();
  std::erase(state.toolbars, this);
  if (state.toolbars.empty() && state.application != nullptr) {
    // Unhooks only when the remembered application is still the current one; if it has been
    // replaced or is gone, it is not called through the old pointer.
    if (state.application == Application) state.application->UnhookMainWindow(state.hookId);
    state.application = nullptr;
    state.hookId = 0;
  }
}

bool TTBCustomToolbar::IsShortCut(TMessage& key) {
  bool handled = false;
  // The event handler goes first, and the items are searched only when it did not take the key.
  if (OnShortCut) OnShortCut(key, handled);
  return handled || rootItem_->IsShortCut(key);
}

// Answers whether a toolbar loop was run. Without a key the first selectable item is selected.
// With one, the matching item must be enabled: if `only` comes back set, the loop starts by
// executing it; if not, a menu bar just selects it and an ordinary toolbar does nothing.
bool TTBCustomToolbar::KeyboardOpen(char key, bool requirePrimaryAccel) {
  view_->SetAccelsVisibility(true);
  TTBItemViewer* found = nullptr;
  bool ran = false;
  if (key != 0) {
    bool only = false;
    found = view_->NextSelectableWithAccel(nullptr, key, requirePrimaryAccel, only);
    if (found != nullptr && found->Item().Enabled()) {
      if (only) {
        view_->SetSelected(found);
        view_->EnterToolbarLoop(TTBEnterToolbarLoopOptions{TTBEnterToolbarLoopOption::tbetExecuteSelected});
        ran = true;
      } else if (menuBar_) {
        view_->SetSelected(found);
        view_->EnterToolbarLoop({});
        ran = true;
      }
    }
  } else {
    found = view_->FirstSelectable();
    if (found != nullptr) {
      view_->SetSelected(found);
      view_->EnterToolbarLoop({});
      ran = true;
    }
  }
  // This also covers an item that was found but not opened, such as a disabled one. When nothing
  // was found, the accelerators stay shown.
  if (found != nullptr) view_->SetAccelsVisibility(false);
  return ran;
}

void TTBCustomToolbar::SysCommand(TMessage& message) {
  // The system uses the low four bits of this parameter itself, so they are masked off before the
  // comparison. A space asks for the window's system menu and is left to the base class, as is any
  // command that arrives while a window holds the mouse capture.
  if (!menuBar_ || !Enabled() || !Showing() || (message.WParam & 0xFFF0) != SC_KEYMENU ||
      message.LParam == ' ' || GetCapture() != nullptr) {
    TTBCustomDockableWindow::Dispatch(message);
    return;
  }
  // The character is a Windows-1252 byte already; anything wider is not one byte and is left alone.
  if (message.LParam < 0 || message.LParam > 0xFF) {
    TTBCustomDockableWindow::Dispatch(message);
    return;
  }
  const char key = static_cast<char>(message.LParam);
  if (KeyboardOpen(key, false)) {
    message.Result = 1;
    return;
  }
  // An unmatched "-" ends without a beep and without claiming the command.
  if (key == '-') return;
  MessageBeep(0);
  // Claiming the command although nothing opened stops RelaySysCommand here, so an unmatched key
  // beeps once and not again for each further menu bar.
  message.Result = 1;
}

namespace {

// The hooked toolbars of `form` in hook order, offered the key until one takes it.
bool OfferShortCut(TCustomForm* form, TMessage& key) {
  // A disabled form, such as one behind a modal dialog, must not have its commands run from the
  // keyboard.
  if (form == nullptr || !form->HandleAllocated() || !IsWindowEnabled(form->Handle())) return false;
  // A copy, because a shortcut's handler may hook, unhook or destroy toolbars. Each entry is
  // looked up in the live list before it is used; a destroyed toolbar has taken itself off that
  // list in its destructor.
  const std::vector<TTBCustomToolbar*> toolbars = TTBCustomToolbar::HookedToolbars();
  for (TTBCustomToolbar* toolbar : toolbars) {
    const auto& hooked = TTBCustomToolbar::HookedToolbars();
    if (std::find(hooked.begin(), hooked.end(), toolbar) == hooked.end()) continue;
    if (toolbar->ProcessShortCuts() && TBGetToolWindowParentForm(toolbar) == form && toolbar->IsShortCut(key))
      return true;
  }
  return false;
}

// The first visible, enabled dock or toolbar with menu events inside `parent`, depth first, that takes the command.
bool RelaySysCommand(TWinControl& parent, TMessage& message) {
  for (int i = 0; i < parent.ControlCount(); ++i) {
    TControl* control = parent.Controls(i);
    auto* windowed = dynamic_cast<TWinControl*>(control);
    // A hidden or disabled control is skipped with everything inside it.
    if (!control->Visible() || !control->Enabled() || (windowed != nullptr && !windowed->Showing())) continue;
    const bool menuEvents = control->ControlStyle().Contains(TControlStyleItem::csMenuEvents);
    if (menuEvents && (dynamic_cast<TTBDock*>(control) != nullptr ||
                       dynamic_cast<TTBCustomToolbar*>(control) != nullptr)) {
      // Perform returns the message's Result, which SysCommand sets to 1 when it takes the key.
      // The control itself is asked before its children.
      if (control->Perform(WM_SYSCOMMAND, message.WParam, message.LParam) != 0) return true;
    }
    if (windowed != nullptr && RelaySysCommand(*windowed, message)) return true;
  }
  return false;
}

} // namespace

bool TTBCustomToolbar::MainWindowHook(TMessage& message) {
  switch (message.Msg) {
  case CM_APPKEYDOWN: {
    if (HookedToolbars().empty() || Screen == nullptr) return false;
    // The key is offered as an ordinary WM_KEYDOWN in a message of its own, so the caller's
    // message changes only when a toolbar takes the key.
    TMessage key{WM_KEYDOWN, message.WParam, message.LParam, 0};
    TCustomForm* active = Screen->ActiveForm();
    TCustomForm* main = Application != nullptr ? Application->MainForm() : nullptr;
    // The active form has the first claim, then the main form, so main menu shortcuts work from
    // secondary windows. The comparison keeps one form from being offered the key twice.
    if (OfferShortCut(active, key) || (main != active && OfferShortCut(main, key))) {
      message.Result = 1;
      return true;
    }
    return false;
  }
  case CM_APPSYSCOMMAND: {
    TCustomForm* active = Screen != nullptr ? Screen->ActiveForm() : nullptr;
    if (active == nullptr || !RelaySysCommand(*active, message)) return false;
    message.Result = 1;
    return true;
  }
  default: return false;
  }
}

// ---- Floating sizes

std::vector<TTBCustomToolbar::FloatingCandidate> TTBCustomToolbar::FloatingCandidates() {
  const TRect margins = view_->GetMargins(TTBViewOrientation::tbvoFloating);
  const int minimum = margins.Left + margins.Right;
  const int saved = floatingWidth_;
  // The trial layout reads its limit from `floatingWidth_`, so the member itself is changed for
  // each probe and must be put back on both ways out.
  const auto sizeAt = [this](int width) {
    floatingWidth_ = width;
    return DoArrange(false, TTBDockType::dtFloating, true, nullptr);
  };
  std::vector<FloatingCandidate> list;
  try {
    list.push_back({sizeAt(0), 0});
    int rows = 1;
    // Narrows the limit step by step. Take three items 30 wide with no margins: without a limit
    // they fill 90 in one row. Limit 89 gives two rows only 60 wide, so the search jumps to 60 and
    // records it; 59 leads in the same way to 30 with three rows. At 29 the content is still 30
    // wide, more than the limit, and the search ends.
    for (int width = list.back().content.X - 1; width >= minimum;) {
      const TPoint size = sizeAt(width);
      if (size.X > width) break;
      if (size.X < width) {
        width = size.X;
        continue;
      }
      // A narrower layout with the same number of rows replaces the one before it, so the list
      // holds the tightest width found for each row count.
      if (wrappedRows_ == rows)
        list.back() = {size, list.size() == 1 ? 0 : width};  // one row needs no limit
      else
        list.push_back({size, width});
      rows = wrappedRows_;
      --width;
    }
  } catch (...) {
    floatingWidth_ = saved;
    throw;
  }
  floatingWidth_ = saved;
  return list;
}

void TTBCustomToolbar::BuildPotentialSizesList(std::vector<TPoint>& list) {
  for (const FloatingCandidate& candidate : FloatingCandidates()) list.push_back(FloatingClientSize(candidate.content));
}

namespace {
bool HorizontalHandle(TTBSizeHandle handle) {
  return handle == TTBSizeHandle::twshLeft || handle == TTBSizeHandle::twshRight;
}
} // namespace

void TTBCustomToolbar::ResizeBegin(TTBSizeHandle sizeHandle) {
  auto data = std::make_unique<ResizeData>();
  data->handle = sizeHandle;
  if (const TWinControl* parent = FloatParent()) data->start = parent->BoundsRect();
  TPoint topLeft, bottomRight;
  // Candidates measure the content only; adding the non-client area on both sides makes them
  // comparable with the window's own size.
  GetFloatingNCArea(topLeft, bottomRight);
  data->currentFloatingWidth = floatingWidth_;
  const bool horizontal = HorizontalHandle(sizeHandle);
  const auto axis = [horizontal](const TPoint& p) { return horizontal ? p.X : p.Y; };
  // The window sizes, paired with the floating widths that give them, sorted along the grabbed edge's axis.
  std::vector<std::pair<TPoint, int>> candidates;
  for (const FloatingCandidate& candidate : FloatingCandidates()) {
    const TPoint client = FloatingClientSize(candidate.content);
    candidates.emplace_back(TPoint{client.X + topLeft.X + bottomRight.X, client.Y + topLeft.Y + bottomRight.Y},
                            candidate.floatingWidth);
  }
  // ResizeTrack depends on this order, largest first. The stable sort keeps candidates that are
  // equal along the axis in the order they were found.
  std::ranges::stable_sort(candidates, [&axis](const auto& a, const auto& b) { return axis(a.first) > axis(b.first); });
  for (const auto& [size, floatingWidth] : candidates) {
    data->sizes.push_back(size);
    data->floatingWidths.push_back(floatingWidth);
  }
  // How far the edge may move before the size changes: at most 12, and less when a neighbour is
  // closer, or that neighbour could not be reached on its own. With widths 100, 94 and 60 and the
  // window at 94, the distances give 5 and 33, so the result is 5. If no candidate matches the
  // present size, 12 stands.
  data->sensitivity = 12;
  const TPoint present{data->start.Width(), data->start.Height()};
  const auto& sizes = data->sizes;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] != present) continue;
    if (i > 0) data->sensitivity = std::min(data->sensitivity, axis(sizes[i - 1]) - axis(sizes[i]) - 1);
    if (i + 1 < sizes.size())
      data->sensitivity = std::min(data->sensitivity, axis(sizes[i]) - axis(sizes[i + 1]) - 1);
    // Two candidates of equal length along the axis would give -1.
    data->sensitivity = std::max(data->sensitivity, 0);
    break;
  }
  resize_ = std::move(data);
}

// Takes the rectangle as dragged and returns one with a candidate's size, anchored at the side
// opposite the moving edge. ResizeBegin must have run; without its data or any candidates the
// rectangle is left as it came.
void TTBCustomToolbar::ResizeTrack(TRect& rect, const TRect& startRect) {
  if (resize_ == nullptr || resize_->sizes.empty()) return;
  ResizeData& data = *resize_;
  const bool horizontal = HorizontalHandle(data.handle);
  const int startSize = horizontal ? startRect.Width() : startRect.Height();
  int request = horizontal ? rect.Width() : rect.Height();
  const bool smaller = request < startSize;
  // The dead zone around the start size applies until the size has changed, and again once the
  // drag crosses to the other side of the start. With a start of 94 and a sensitivity of 5,
  // requests from 89 to 98 count as 94. After a change it is skipped, so the drag can return
  // smoothly towards the start.
  if (!(data.sizeChanged && smaller == data.lastDirectionSmaller)) {
    data.sizeChanged = false;
    data.lastDirectionSmaller = smaller;
    if (request >= startSize - data.sensitivity && request < startSize + data.sensitivity) request = startSize;
  }
  rect = startRect;
  const bool larger = request > startSize;
  const auto axis = [horizontal](const TPoint& p) { return horizontal ? p.X : p.Y; };
  const std::vector<TPoint>& sizes = data.sizes;
  // The choice runs ahead in the direction of the drag: with sizes 100, 94 and 60 and a start of
  // 94, a request of 99 picks 100 and a request of 80 picks 60. A request equal to the start picks
  // 94 itself.
  std::size_t chosen = 0;
  if (larger) {
    // From the largest: the smallest candidate larger than the request, else the largest.
    for (std::size_t i = 0; i < sizes.size(); ++i)
      if (i == 0 || axis(sizes[i]) > request) chosen = i;
  } else {
    // From the smallest: the largest candidate not larger than the request, else the smallest.
    for (std::size_t i = sizes.size(); i-- > 0;)
      if (i == sizes.size() - 1 || axis(sizes[i]) <= request) chosen = i;
  }
  const TPoint size = sizes[chosen];
  // Only remembered here; the toolbar takes it over in ResizeTrackAccept.
  data.currentFloatingWidth = data.floatingWidths[chosen];
  if (horizontal) {
    if (data.handle == TTBSizeHandle::twshRight)
      rect.Right = rect.Left + size.X;
    else
      rect.Left = rect.Right - size.X;
    // Wrapping trades width for height, so the other dimension changes with the candidate as well;
    // here the top stays and the bottom gives way.
    rect.Bottom = rect.Top + size.Y;
  } else {
    const bool bottom = data.handle == TTBSizeHandle::twshBottom || data.handle == TTBSizeHandle::twshBottomLeft ||
                        data.handle == TTBSizeHandle::twshBottomRight;
    if (bottom)
      rect.Bottom = rect.Top + size.Y;
    else
      rect.Top = rect.Bottom - size.Y;
    rect.Right = rect.Left + size.X;
  }
  // Read by the next call to decide whether the dead zone still applies.
  data.sizeChanged = rect != startRect;
}

void TTBCustomToolbar::ResizeTrackAccept() {
  // Lays the toolbar out again only when it floats and the width differs from the present one.
  if (resize_ != nullptr) SetFloatingWidth(resize_->currentFloatingWidth);
}

void TTBCustomToolbar::ResizeEnd() { resize_.reset(); }

// ---- Position data

void TTBCustomToolbar::ReadPositionData(const TTBReadPositionData& data) {
  const int width = data.ReadIntProc(Name(), "FloatRightX", 0);
  // A saved value outside the range, such as -5 or 40000, becomes 0, so the toolbar floats in a
  // single row.
  SetFloatingWidth(width >= 0 && width <= kMaxFloatingWidth ? width : 0);
}

void TTBCustomToolbar::WritePositionData(const TTBWritePositionData& data) {
  data.WriteIntProc(Name(), "FloatRightX", floatingWidth_);
}

// ---- Control wrappers

TTBControlItem* TTBCustomToolbar::CreateWrapper(int index, TControl* control) {
  auto* wrapper = new TTBControlItem(Owner(), control);
  try {
    rootItem_->Insert(index, wrapper);
  } catch (...) {
    // Set before the delete, so that a failed insertion costs only the wrapper and not the control
    // it was made for.
    wrapper->SetKeepControl(true);
    delete wrapper;
    throw;
  }
  return wrapper;
}

TTBControlItem* TTBCustomToolbar::FindWrapper(const TControl* control) const {
  for (int i = 0; i < rootItem_->Count(); ++i) {
    auto* item = dynamic_cast<TTBControlItem*>(rootItem_->GetItem(i));
    if (item != nullptr && item->Control() == control) return item;
  }
  return nullptr;
}

void TTBCustomToolbar::CreateWrappersForAllControls() {
  std::vector<TControl*> controls;
  // The controls are collected before the first wrapper is made, so the walk does not depend on
  // the control list staying unchanged meanwhile.
  for (int i = 0; i < ControlCount(); ++i) controls.push_back(Controls(i));
  for (TControl* control : controls)
    if (FindWrapper(control) == nullptr) CreateWrapper(rootItem_->Count(), control);
}

void TTBCustomToolbar::Loaded() {
  TTBCustomDockableWindow::Loaded();
  // Controls added during loading have no wrapper yet, because Dispatch ignores CM_CONTROLCHANGE
  // in that state; those that already have one are passed over.
  CreateWrappersForAllControls();
}

void TTBCustomToolbar::GetTabOrderList(std::vector<TWinControl*>& list) {
  // The list may already hold controls of other parents, so only what the base class appends from
  // here on is filtered.
  const std::size_t first = list.size();
  TTBCustomDockableWindow::GetTabOrderList(list);
  std::vector<TControl*> offEdge;
  view_->GetOffEdgeControlList(offEdge);
  if (offEdge.empty()) return;
  // A control is out of reach when it is cut off itself or lies inside a window that is; leaving
  // it in would let Tab move the focus to something not visible.
  const auto hidden = [&offEdge](const TWinControl* control) {
    for (const TControl* cut : offEdge) {
      const auto* window = dynamic_cast<const TWinControl*>(cut);
      if (control == cut || (window != nullptr && window->ContainsControl(control))) return true;
    }
    return false;
  };
  list.erase(std::remove_if(list.begin() + static_cast<std::ptrdiff_t>(first), list.end(), hidden), list.end());
}

// ---- Mouse, hover and hints

void TTBCustomToolbar::CancelHover() {
  // While the toolbar holds the mouse capture the selection is left alone; otherwise an empty
  // position clears it.
  if (!HandleAllocated() || GetCapture() != Handle()) view_->UpdateSelection(std::nullopt, true);
}

void TTBCustomToolbar::MouseMove(TShiftState shift, int x, int y) {
  view_->UpdateSelection(ClientToScreen({x, y}), true);
  String hint;
  if (const TTBItemViewer* hovered = view_->Selected()) {
    const TTBCustomItem& item = hovered->Item();
    if (!item.EffectiveOptions().Contains(TTBItemOption::tboLongHintInMenuOnly)) hint = item.Hint();
  }
  SetHint(hint);
  // Asked for again on each move, because a leave request ends once its WM_MOUSELEAVE has been
  // sent.
  CallTrackMouseEvent(Handle(), TME_LEAVE);
  TTBCustomDockableWindow::MouseMove(shift, x, y);
}

void TTBCustomToolbar::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  const TWinControl* parent = Parent();
  TTBCustomDockableWindow::MouseDown(button, shift, x, y);
  // If the parent changed while the base class handled the press, the toolbar has been moved
  // elsewhere and x and y no longer describe a place on it.
  if (Parent() != parent || button != TMouseButton::mbLeft) return;
  view_->UpdateSelection(ClientToScreen({x, y}), true);
  const TTBItemViewer* selected = view_->Selected();
  if (selected == nullptr || selected->Item().ItemStyle().Contains(TTBItemStyleFlag::tbisClicksTransparent)) return;
  // Until the loop ends, Dispatch ignores WM_MOUSELEAVE, so the hover is not cancelled under a
  // menu opened by this press. The flag is cleared on an exception too, or later leave messages
  // would be lost.
  mouseDownLoop_ = true;
  try {
    view_->EnterToolbarLoop(TTBEnterToolbarLoopOptions{TTBEnterToolbarLoopOption::tbetMouseDown});
  } catch (...) {
    mouseDownLoop_ = false;
    throw;
  }
  mouseDownLoop_ = false;
}

void TTBCustomToolbar::ControlExistsAtPos(TPoint point, bool& exists) {
  TTBCustomDockableWindow::ControlExistsAtPos(point, exists);
  if (exists) return;
  const TTBItemViewer* viewer = view_->ViewerFromPoint(point);
  // Items count as occupied places like real controls, apart from those that let clicks through;
  // MouseDown makes the same exception and starts no loop for them.
  exists = viewer != nullptr && !viewer->Item().ItemStyle().Contains(TTBItemStyleFlag::tbisClicksTransparent);
}

void TTBCustomToolbar::HintShow(TMessage& message) {
  auto& info = *reinterpret_cast<THintInfo*>(message.LParam);
  // Cleared first, so a point without an item, or with one that has no visible area, shows no
  // hint. Otherwise the hint holds for the item's whole rectangle.
  info.HintStr.clear();
  const TTBItemViewer* viewer = view_->ViewerFromPoint(info.CursorPos);
  if (viewer == nullptr || viewer->BoundsRect.IsEmpty()) return;
  info.CursorRect = viewer->BoundsRect;
  info.HintStr = viewer->GetHintText();
}

// Brings the selection up to date with the pointer and asks the selected viewer for a cursor,
// giving it the position relative to its own corner. False means no cursor was set, and Dispatch
// then leaves the choice to the base class.
bool TTBCustomToolbar::SetCursorFromViewer() {
  const TPoint screen = GetCursorPos();
  view_->UpdateSelection(screen, true);
  TTBItemViewer* viewer = view_->Selected();
  if (viewer == nullptr) return false;
  const TPoint client = ScreenToClient(screen);
  HCURSOR cursor = 0;
  viewer->GetCursor({client.X - viewer->BoundsRect.Left, client.Y - viewer->BoundsRect.Top}, cursor);
  if (cursor == 0) return false;
  ::qv::SetCursor(cursor);
  return true;
}

void TTBCustomToolbar::Paint() { view_->DrawSubitems(*Canvas()); }

// Cases that return have dealt with the message fully, in some after calling the base class
// themselves; those that break do their part first and then let the base class handle it below.
void TTBCustomToolbar::Dispatch(TMessage& message) {
  switch (message.Msg) {
  case CM_CONTROLCHANGE:
    TTBCustomDockableWindow::Dispatch(message);
    // A nonzero LParam means the control was added. Loading is left to Loaded, which makes the
    // missing wrappers in one go.
    if (message.LParam != 0 && !destroying_ && !ComponentState().Contains(TComponentStateItem::csLoading)) {
      auto* control = reinterpret_cast<TControl*>(message.WParam);
      if (FindWrapper(control) == nullptr) CreateWrapper(rootItem_->Count(), control);
    }
    return;
  case CM_CONTROLLISTCHANGE:
    TTBCustomDockableWindow::Dispatch(message);
    if (message.LParam == 0 && !destroying_) {
      const auto* control = reinterpret_cast<const TControl*>(message.WParam);
      // Searches again after each delete, so duplicate wrappers go as well. The control is only
      // leaving the toolbar, so its wrapper must not take it along.
      while (TTBControlItem* wrapper = FindWrapper(control)) {
        wrapper->SetKeepControl(true);
        delete wrapper;
      }
    }
    return;
  case CM_HINTSHOW: HintShow(message); return;
  case CM_COLORCHANGED: view_->BackgroundColor = Color(); break;
  case CM_SHOWHINTCHANGED:
    if (ShowHint())
      view_->Style.Include(TTBViewStyleFlag::vsAlwaysShowHints);
    else
      view_->Style.Exclude(TTBViewStyleFlag::vsAlwaysShowHints);
    break;
  case CM_FONTCHANGED:
    // With the system font in use the toolbar's own font does not affect the layout, as GetFont
    // shows.
    if (!systemFont_) Arrange();
    break;
  case CM_WININICHANGE:
    TTBCustomDockableWindow::Dispatch(message);
    if (message.WParam == SPI_SETNONCLIENTMETRICS) {
      // The font must be renewed before Arrange, which would otherwise measure the items with the
      // old one.
      InitToolbarSystemFont();
      Arrange();
    }
    return;
  case CM_MOUSELEAVE: CancelHover(); break;
  case WM_MOUSELEAVE:
    if (!mouseDownLoop_) CancelHover();
    break;
  case WM_NCMOUSEMOVE:
    // Over the border no item is under the pointer, so the hint that MouseMove put there must go
    // too.
    SetHint("");
    CancelHover();
    break;
  case WM_CONTEXTMENU: CancelHover(); break;
  case WM_SYSCOMMAND: SysCommand(message); return;
  case WM_GETOBJECT:
    if (view_->HandleWMGetObject(message)) return;
    break;
  case CM_DIALOGCHAR:
    // Menu bars are left out because their keys come through WM_SYSCOMMAND. Here KeyboardOpen is
    // told to require a primary accelerator, which SysCommand does not ask for.
    if (!menuBar_ && Enabled() && Showing() && message.WParam != 0 &&
        KeyboardOpen(static_cast<char>(message.WParam), true)) {
      message.Result = 1;
      return;
    }
    break;
  case CM_DIALOGKEY:
    // A menu bar uses hidden accelerators, and pressing Alt reveals them; the key still goes on to
    // the base class.
    if (menuBar_ && message.WParam == VK_MENU) view_->SetAccelsVisibility(true);
    break;
  case WM_SETCURSOR:
    // Only the toolbar's own client area is meant: messages about child windows and the border
    // keep their usual cursors.
    if (HandleAllocated() && reinterpret_cast<HWND>(message.WParam) == Handle() &&
        LOWORD(static_cast<std::uintptr_t>(message.LParam)) == HTCLIENT && SetCursorFromViewer()) {
      message.Result = 1;
      return;
    }
    break;
  default: break;
  }
  TTBCustomDockableWindow::Dispatch(message);
}

} // namespace qv
