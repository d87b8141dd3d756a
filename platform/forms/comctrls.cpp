/*
 * Draws and runs the common controls: tabbed pages, progress and track bars, up-down arrows, a
 * status bar, a month calendar and a date-time picker. The controls paint from their own fields
 * and take input in Dispatch, where the base handling runs before or after their own depending on
 * the message. Changes are stored first and then invalidate the control, so painting works from
 * the stored state. In the page control, calendar and picker, user input takes its own path
 * (ChangeByUser, UserSelect, TryChange), which also raises the events that the plain setters leave
 * out. The picker drives a drop-down calendar: it passes keys down, and a picked day comes back
 * through CloseUp.
 */
#include "platform/forms/comctrls.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/canvas/draw_text.h"
#include "platform/canvas/edges.h"
#include "platform/forms/control_support.h"
#include "platform/forms/forms.h"
#include "platform/rtl/format_datetime.h"
#include "platform/rtl/format_settings.h"
#include "platform/winsys/beep.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/message_loop.h"

namespace qv {

namespace {

constexpr int kButtonWidth = 17;
// An up-down arrow held down repeats after kRepeatDelay ms, then every kRepeatInterval ms.
constexpr std::uintptr_t kRepeatTimer = 1;
constexpr std::uint32_t kRepeatDelay = 400, kRepeatInterval = 100;

// Sets the style as well as the colour, because a caller may have left the brush clear, as
// TDateTimePicker::Paint does between its fields.
void Fill(TCanvas& canvas, const TRect& r, TColor color) {
  canvas.Brush().SetStyle(TBrushStyle::bsSolid);
  canvas.Brush().SetColor(color);
  canvas.FillRect(r);
}

// Adding the span before the second remainder keeps values below `low` in range, where % gives a
// negative result. For days 1 to 31, 32 gives 1, and 0 gives 31: -1 % 31 is -1, plus 31 is 30,
// plus `low` is 31.
int Wrap(int value, int low, int high) {
  const int span = high - low + 1;
  return low + ((value - low) % span + span) % span;
}

// Rounds down rather than towards zero, so a moment before day 0 also falls back to the start of
// its day: -1.25 gives -2. What is left over is then a time of day from 0 up to 1.
TDateTime DayOf(TDateTime value) { return std::floor(value); }

// Whether a day lies in the years 1 to 9999, the days that have a date.
bool HasDate(TDateTime day) {
  static const TDateTime first = EncodeDate(1, 1, 1), last = EncodeDate(9999, 12, 31);
  return day >= first && day <= last;
}

} // namespace

// ---- TTabSheet

TTabSheet::TTabSheet(TComponent* owner) : TCustomControl(owner) {
  SetParentColor(true);
  // A page starts hidden; the page control shows it when it becomes the active page.
  SetVisible(false);
}

TTabSheet::~TTabSheet() {
  // Leaving the page control here keeps its list and its active page from pointing at a freed
  // page. The pointer is already null when the page control was destroyed first.
  if (pageControl_ != nullptr) pageControl_->RemovePage(this);
}

// Moves the page: it leaves the old control before it joins the new one, and null only takes it
// out. InsertPage and RemovePage set pageControl_, so it agrees with the controls' lists.
void TTabSheet::SetPageControl(TPageControl* control) {
  if (control == pageControl_) return;
  if (pageControl_ != nullptr) pageControl_->RemovePage(this);
  if (control != nullptr) control->InsertPage(this);
}

void TTabSheet::SetTabVisible(bool value) {
  if (value == tabVisible_) return;
  tabVisible_ = value;
  if (pageControl_ != nullptr) pageControl_->Invalidate();
}

// Counts the pages with hidden tabs too, so the index is a place in pages_ and not the number of a
// tab on the screen. A page without a page control answers -1.
int TTabSheet::PageIndex() const {
  if (pageControl_ == nullptr) return -1;
  const auto& pages = pageControl_->pages_;
  return static_cast<int>(std::find(pages.begin(), pages.end(), this) - pages.begin());
}

void TTabSheet::Dispatch(TMessage& message) {
  TCustomControl::Dispatch(message);
  // The caption is drawn on the tab, which belongs to the page control's surface, so the control
  // has to repaint and not just the page.
  if (message.Msg == CM_TEXTCHANGED && pageControl_ != nullptr) pageControl_->Invalidate();
}

// ---- TPageControl

TPageControl::TPageControl(TComponent* owner) : TCustomControl(owner) {
  SetTabStop(true);
  SetColor(clBtnFace);
  SetBounds(0, 0, 289, 193);
}

TPageControl::~TPageControl() {
  // Clears the way back, so a page destroyed later does not call RemovePage on a control that is
  // gone.
  for (TTabSheet* page : pages_) page->pageControl_ = nullptr;
}

void TPageControl::InsertPage(TTabSheet* page) {
  pages_.push_back(page);
  page->pageControl_ = this;
  page->SetParent(this);
  // When no page is active, the first one added with a visible tab becomes active. Any other page
  // is hidden on arrival, which keeps the active page the only one shown.
  if (activePage_ == nullptr && page->TabVisible()) SetActivePage(page);
  else page->SetVisible(page == activePage_);
  Realign();
  Invalidate();
}

void TPageControl::RemovePage(TTabSheet* page) {
  std::erase(pages_, page);
  page->pageControl_ = nullptr;
  if (activePage_ == page) {
    // Cleared before the next choice, so SetActivePage has no old page to hide; the page leaving
    // may be in its destructor. Searching from null then finds the first page with a visible tab,
    // or none.
    activePage_ = nullptr;
    SetActivePage(FindNextPage(nullptr, true, true));
  }
  if (page->Parent() == this) page->SetParent(nullptr);
  Invalidate();
}

void TPageControl::SetActivePage(TTabSheet* page) {
  // A page of another control is ignored; null is accepted and leaves no page active.
  if (page != nullptr && page->pageControl_ != this) return;
  if (page == activePage_) return;
  TTabSheet* old = activePage_;
  activePage_ = page;
  if (page != nullptr) {
    // The new page is shown before the old one is hidden, so there is no moment at which both are
    // hidden.
    page->SetVisible(true);
    page->BringToFront();
  }
  if (old != nullptr) old->SetVisible(false);
  Realign();
  Invalidate();
}

void TPageControl::SetActivePageIndex(int index) {
  // An index outside the list deactivates the current page rather than being ignored.
  SetActivePage(index >= 0 && index < PageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr);
}

TTabSheet* TPageControl::FindNextPage(TTabSheet* current, bool forward, bool checkTabVisible) const {
  const int count = PageCount();
  if (count == 0) return nullptr;
  int start = current != nullptr ? current->PageIndex() : -1;
  // Without a current page the search starts one step before the wanted end. With 3 pages, going
  // forward starts at 2 so the first step reaches 0, and going back starts at 0 so the first step
  // reaches 2.
  if (start < 0) start = forward ? count - 1 : 0;
  int i = start;
  // Takes at most one full round, so the current page itself is looked at last and is the answer
  // when it is the only match. Callers must expect null when no page qualifies.
  for (int step = 0; step < count; ++step) {
    i = forward ? (i + 1) % count : (i + count - 1) % count;
    TTabSheet* page = pages_[static_cast<std::size_t>(i)];
    if (!checkTabVisible || page->TabVisible()) return page;
  }
  return nullptr;
}

// The path for changes made by the user: OnChanging can refuse the change, and OnChange follows
// once the page has switched. SetActivePage called from code raises neither event. Answers whether
// the page changed.
bool TPageControl::ChangeByUser(TTabSheet* page) {
  if (page == nullptr || page == activePage_) return false;
  bool allow = true;
  if (OnChanging) OnChanging(this, allow);
  if (!allow) return false;
  SetActivePage(page);
  if (OnChange) OnChange(this);
  return true;
}

void TPageControl::SelectNextPage(bool forward) {
  TWinControl* focused = TWinControl::FindControl(GetFocus());
  // Has to be asked before the change, because afterwards activePage_ is the new page, which does
  // not hold the focus.
  const bool focusInPage = activePage_ != nullptr && focused != nullptr && activePage_->ContainsControl(focused);
  if (!ChangeByUser(FindNextPage(activePage_, forward, true))) return;
  if (!focusInPage) return;
  // The focus was in the page now hidden, so it moves to the first control of the new page, or to
  // the tabs themselves when the page has none to offer.
  if (TWinControl* first = activePage_->FindNextControl(nullptr, true, true, false)) first->SetFocus();
  else if (CanFocus()) SetFocus();
}

// Decides whether this control answers Ctrl+Tab for the given focus. It does when the focus is on
// it or inside it, and also when the focus is elsewhere on the same form but in no other page
// control.
bool TPageControl::TakesCtrlTab(TWinControl* focused) {
  if (focused == nullptr) return false;
  if (focused == this || ContainsControl(focused)) return true;
  // The focus is known to be outside this control here, so a page control met on the way up is a
  // different one, and the key is left to that one.
  for (TWinControl* control = focused; control != nullptr; control = control->Parent()) {
    if (dynamic_cast<TPageControl*>(control) != nullptr) return false;
  }
  return Showing() && Enabled() && GetParentForm(this) == GetParentForm(focused);
}

// The text height with 3 pixels above and below; painting, hit testing and the client area all
// take the height from here.
int TPageControl::TabHeight() { return TextMeasure(Font()).Height() + 6; }

// Answers an empty rectangle for a bad index or a hidden tab; Paint skips such a rectangle.
TRect TPageControl::TabRect(int index) {
  if (index < 0 || index >= PageCount() || !pages_[static_cast<std::size_t>(index)]->TabVisible()) return {};
  TextMeasure measure(Font());
  const int height = TabHeight();
  int x = 2;
  // Adds up the visible tabs from the left, each as wide as its caption plus 12. Captions of 30
  // and 40 pixels give tabs from 2 to 44 and from 44 to 96.
  for (int i = 0; i < PageCount(); ++i) {
    TTabSheet* page = pages_[static_cast<std::size_t>(i)];
    if (!page->TabVisible()) continue;
    TRect text{0, 0, 0, 0};
    measure.Calc(page->Caption(), text, DT_SINGLELINE);
    const int width = text.Width() + 12;
    if (i == index) return {x, 2, x + width, 2 + height};
    x += width;
  }
  return {};
}

TTabSheet* TPageControl::PageAtPos(TPoint point) {
  for (int i = 0; i < PageCount(); ++i) {
    if (TabRect(i).Contains(point.X, point.Y)) return pages_[static_cast<std::size_t>(i)];
  }
  return nullptr;
}

void TPageControl::AdjustClientRect(TRect& rect) {
  // The frame's top lies at TabHeight() + 2, and the pages sit 4 pixels inside the frame on each
  // side. With a tab height of 19 the top moves down by 25.
  rect = {rect.Left + 4, rect.Top + TabHeight() + 2 + 4, rect.Right - 4, rect.Bottom - 4};
}

void TPageControl::AlignControls(TControl* control, TRect& rect) {
  // Hidden pages get the same bounds as the active one, so each page already has its size when it
  // is shown.
  for (TTabSheet* page : pages_) page->SetBounds(rect.Left, rect.Top, rect.Width(), rect.Height());
  TCustomControl::AlignControls(control, rect);
}

void TPageControl::Paint() {
  TCanvas& canvas = *Canvas();
  Fill(canvas, ClientRect(), Color());
  const int tabBottom = TabHeight() + 2;
  TRect frame{0, tabBottom, Width(), Height()};
  DrawEdge(canvas.Handle(), frame, EDGE_RAISED, BF_RECT);
  TRect activeRect;
  for (int i = 0; i < PageCount(); ++i) {
    TRect r = TabRect(i);
    if (r.Width() == 0) continue;
    TTabSheet* page = pages_[static_cast<std::size_t>(i)];
    const bool active = page == activePage_;
    if (active) {
      // The active tab grows 2 pixels to the left, right and top. The extra pixel at the bottom
      // covers the frame's upper line, which makes tab and page look joined, so the frame has to
      // be drawn before the tabs.
      r = {r.Left - 2, r.Top - 2, r.Right + 2, r.Bottom + 1};
      activeRect = r;
    }
    TRect edge = r;
    Fill(canvas, r, Color());
    DrawEdge(canvas.Handle(), edge, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT);
    TRect text = r;
    DrawCanvasText(canvas, page->Caption(), text, DT_SINGLELINE | DT_VCENTER | DT_CENTER,
                   Enabled() ? Font().Color() : clGrayText);
  }
  if (Focused() && activeRect.Width() > 0) canvas.DrawFocusRect(InflateRect(activeRect, -3, -3));
}

void TPageControl::Dispatch(TMessage& message) {
  switch (message.Msg) {
    // Asks for the arrow keys, which a dialog would otherwise use for moving the focus.
    case WM_GETDLGCODE: message.Result = DLGC_WANTARROWS; return;
    case CM_DIALOGKEY: {
      // A negative key state means that the key is down. Shift turns the direction round, and a
      // result of 1 reports the key as used.
      if (message.WParam == VK_TAB && GetKeyState(VK_CONTROL) < 0) {
        if (TakesCtrlTab(TWinControl::FindControl(GetFocus()))) {
          SelectNextPage(GetKeyState(VK_SHIFT) >= 0);
          message.Result = 1;
          return;
        }
      }
      break;
    }
    case WM_LBUTTONDOWN: {
      TCustomControl::Dispatch(message);
      if (TTabSheet* page = PageAtPos(LParamToPoint(message.LParam))) {
        ChangeByUser(page);
        FocusOnPress(*this);
      }
      return;
    }
    default: break;
  }
  TCustomControl::Dispatch(message);
  RepaintOnFocus(*this, message);
  // Runs after the base handling. Right and Down go to the next visible tab, Left and Up to the
  // previous one, with the same wrap-around as Ctrl+Tab.
  if (message.Msg == WM_KEYDOWN && (message.WParam == VK_LEFT || message.WParam == VK_RIGHT ||
                                    message.WParam == VK_UP || message.WParam == VK_DOWN)) {
    SelectNextPage(message.WParam == VK_RIGHT || message.WParam == VK_DOWN);
  }
}

// ---- TProgressBar

TProgressBar::TProgressBar(TComponent* owner) : TCustomControl(owner) {
  SetColor(clBtnFace);
  SetBounds(0, 0, 150, 16);
}

void TProgressBar::SetRange(int min, int max) {
  min_ = min;
  // A maximum below the minimum is raised to it, which keeps min_ <= max_ for the clamps here and
  // in SetPosition.
  max_ = std::max(min, max);
  position_ = std::clamp(position_, min_, max_);
  Invalidate();
}

void TProgressBar::SetPosition(int value) {
  value = std::clamp(value, min_, max_);
  if (SetField(position_, value)) Invalidate();
}

void TProgressBar::StepIt() {
  int next = position_ + step_;
  // Carries the overshoot over to the start of the range, where the first value past max_ counts
  // as min_. With 0 to 100 and a step of 10, 95 goes to 105 and then to 0 + 4 % 101, which is 4.
  if (next > max_) next = min_ + (next - max_ - 1) % std::max(1, max_ - min_ + 1);
  // A negative step that falls below the range goes to the top, without carrying the rest over.
  if (next < min_) next = max_;
  SetPosition(next);
}

void TProgressBar::SetSmooth(bool value) {
  smooth_ = value;
  Invalidate();
}

void TProgressBar::Paint() {
  TCanvas& canvas = *Canvas();
  TRect r = ClientRect();
  // BF_ADJUST shrinks `r` to the inside of the edge, so the fill that follows does not paint over
  // the border.
  DrawEdge(canvas.Handle(), r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  Fill(canvas, r, Color());
  r = InflateRect(r, -1, -1);
  // An empty range would divide by zero below.
  if (max_ <= min_ || r.Width() <= 0) return;
  // The product is taken in 64 bits, since a large range times the width can pass an int. Position
  // 25 of 0 to 100 in a width of 144 fills 36 pixels.
  const int filled = static_cast<int>(static_cast<long long>(position_ - min_) * r.Width() / (max_ - min_));
  if (smooth_) {
    Fill(canvas, {r.Left, r.Top, r.Left + filled, r.Bottom}, clHighlight);
    return;
  }
  // Blocks are two thirds as wide as they are high, with gaps of 2 pixels. At height 12 and 36
  // filled pixels they start at 0, 10, 20 and 30; the last one is drawn whole to 38 and would be
  // cut only at the bar's right edge.
  const int block = std::max(2, r.Height() * 2 / 3);
  for (int x = r.Left; x < r.Left + filled; x += block + 2) {
    Fill(canvas, {x, r.Top, std::min(x + block, r.Right), r.Bottom}, clHighlight);
  }
}

// ---- TTrackBar

TTrackBar::TTrackBar(TComponent* owner) : TCustomControl(owner) {
  SetTabStop(true);
  SetParentColor(true);
  SetBounds(0, 0, 150, 45);
}

void TTrackBar::SetMin(int value) {
  min_ = value;
  // A minimum above the maximum pushes the maximum up with it; SetMax does the same the other way
  // round. The last limit set therefore wins.
  max_ = std::max(max_, value);
  SetPosition(position_);
  // Needed besides SetPosition, which repaints only when the position changes; thumb and ticks
  // move with the range even when it does not.
  Invalidate();
}

void TTrackBar::SetMax(int value) {
  max_ = value;
  min_ = std::min(min_, value);
  SetPosition(position_);
  Invalidate();
}

void TTrackBar::SetPosition(int value) {
  value = std::clamp(value, min_, max_);
  // OnChange is raised for each real change, whether it comes from code, the mouse, a key or a new
  // range; an equal value stops here.
  if (!SetField(position_, value)) return;
  Invalidate();
  if (OnChange) OnChange(this);
}

void TTrackBar::SetFrequency(int value) {
  // At least 1, because Paint's tick loop advances by this amount and would not end with 0.
  frequency_ = std::max(1, value);
  Invalidate();
}

// The 13 pixels at each side leave room for half the thumb at both ends. The right edge stays at
// least 14, so the channel is never narrower than one pixel.
TRect TTrackBar::Channel() { return {13, 10, std::max(14, Width() - 13), 14}; }

int TTrackBar::PositionX(int position) {
  const TRect c = Channel();
  if (max_ <= min_) return c.Left;
  // Uses the width less one, so that max_ falls on the channel's last pixel. In a control 150 wide
  // the channel runs from 13 to 137 and max_ lies at 136.
  return c.Left + static_cast<int>(static_cast<long long>(position - min_) * (c.Width() - 1) / (max_ - min_));
}

TRect TTrackBar::ThumbRect() {
  const int x = PositionX(position_);
  // The thumb is 11 pixels wide, with 5 on either side of the position's own column.
  return {x - 5, 2, x + 6, 23};
}

// The reverse of PositionX, used while dragging. An x outside the channel counts as its nearer
// end, so dragging past it gives min_ or max_.
int TTrackBar::PositionAt(int x) {
  const TRect c = Channel();
  if (max_ <= min_ || c.Width() <= 1) return min_;
  const long long span = c.Width() - 1;
  const long long offset = std::clamp<long long>(x - c.Left, 0, span);
  // Half the span is added before dividing, which rounds to the nearest position. In a control 150
  // wide with a range of 0 to 10, x = 73 gives (60 * 10 + 61) / 123, which is 5.
  return min_ + static_cast<int>((offset * (max_ - min_) + span / 2) / span);
}

void TTrackBar::Paint() {
  TCanvas& canvas = *Canvas();
  Fill(canvas, ClientRect(), Color());
  TRect channel = Channel();
  DrawEdge(canvas.Handle(), channel, EDGE_SUNKEN, BF_RECT | BF_MIDDLE);
  if (tickStyle_ == TTickStyle::tsAuto && max_ > min_) {
    canvas.Brush().SetColor(clWindowText);
    for (int p = min_; p <= max_; p += frequency_) {
      const int x = PositionX(p);
      canvas.FillRect({x, 26, x + 1, 30});
    }
    // The end gets its own tick, because the frequency need not divide the range: 0 to 10 by 3
    // draws 0, 3, 6 and 9 in the loop and 10 here.
    const int x = PositionX(max_);
    canvas.FillRect({x, 26, x + 1, 30});
  }
  TRect thumb = ThumbRect();
  DrawEdge(canvas.Handle(), thumb, EDGE_RAISED, BF_RECT | BF_MIDDLE);
  if (Focused()) canvas.DrawFocusRect(ClientRect());
}

void TTrackBar::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_GETDLGCODE: message.Result = DLGC_WANTARROWS; return;
    case WM_LBUTTONDOWN: {
      FocusOnPress(*this);
      TCustomControl::Dispatch(message);
      const TPoint p = LParamToPoint(message.LParam);
      // A press on the thumb starts a drag; a press beside it moves one page towards the mouse.
      if (ThumbRect().Contains(p.X, p.Y)) dragging_ = true;
      else SetPosition(position_ + (p.X < PositionX(position_) ? -pageSize_ : pageSize_));
      return;
    }
    case WM_MOUSEMOVE:
      TCustomControl::Dispatch(message);
      // The button is checked as well as dragging_, so a move that arrives with the button already
      // up does not drag.
      if (dragging_ && (message.WParam & MK_LBUTTON) != 0) SetPosition(PositionAt(GET_X_LPARAM(message.LParam)));
      return;
    case WM_LBUTTONUP:
    // Leaves the switch instead of returning, so the base still handles the end of the press.
    case CM_CANCELMODE: dragging_ = false; break;
    default: break;
  }
  TCustomControl::Dispatch(message);
  RepaintOnFocus(*this, message);
  if (message.Msg != WM_KEYDOWN) return;
  switch (static_cast<int>(message.WParam)) {
    case VK_LEFT:
    case VK_UP: SetPosition(position_ - lineSize_); break;
    case VK_RIGHT:
    case VK_DOWN: SetPosition(position_ + lineSize_); break;
    case VK_PRIOR: SetPosition(position_ - pageSize_); break;
    case VK_NEXT: SetPosition(position_ + pageSize_); break;
    case VK_HOME: SetPosition(min_); break;
    case VK_END: SetPosition(max_); break;
    default: break;
  }
}

// ---- TUpDown

TUpDown::TUpDown(TComponent* owner) : TCustomControl(owner) {
  // The base raises no click of its own; StepBy raises OnClick, together with the direction.
  controlStyle_.Exclude(TControlStyleItem::csClickEvents);
  SetParentColor(true);
  SetBounds(0, 0, 15, 21);
}

// The associate's window procedure captures this object, so it must be put back before the object
// goes.
TUpDown::~TUpDown() { Unhook(); }

// Puts back the procedure saved by SetAssociate. associate_ is cleared last, since the steps
// before it need the control.
void TUpDown::Unhook() {
  if (associate_ == nullptr) return;
  associate_->WindowProc = associateProc_;
  associate_->RemoveFreeNotification(this);
  associate_ = nullptr;
}

void TUpDown::SetMin(int value) {
  min_ = value;
  max_ = std::max(max_, value);
  // Brings the position into the new range and writes it out to the associate's text.
  SetPosition(position_);
}

void TUpDown::SetMax(int value) {
  max_ = value;
  min_ = std::min(min_, value);
  SetPosition(position_);
}

void TUpDown::SetThousands(bool value) {
  thousands_ = value;
  WriteAssociate();
}

// The user may have typed into the associate since the last step, so its text is read first. That
// is why asking for the position can change position_.
int TUpDown::Position() {
  ReadAssociate();
  return position_;
}

void TUpDown::SetPosition(int value) {
  // Values outside the range are clamped without wrapping, and OnClick is not raised.
  position_ = std::clamp(value, min_, max_);
  WriteAssociate();
}

String TUpDown::PositionText() const {
  // Widened before negating, because the lowest int has no positive counterpart of the same type.
  String digits = std::to_string(position_ < 0 ? -static_cast<long long>(position_) : position_);
  const char separator = DefaultFormatSettings().ThousandSeparator;
  if (thousands_ && separator != 0) {
    // Works from the right so that the places still to come do not shift. For 1234567 separators
    // go in at 4 and then at 1, giving 1,234,567 with a comma as separator.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
      digits.insert(static_cast<std::size_t>(i), 1, separator);
  }
  return position_ < 0 ? "-" + digits : digits;
}

void TUpDown::WriteAssociate() {
  if (associate_ != nullptr) associate_->SetText(PositionText());
}

// Takes the position over from the associate's text, clamped to the range. Spaces are skipped, and
// thousand separators too while thousands_ is on. Text with another character, such as 12a, or
// without a digit leaves position_ as it was.
void TUpDown::ReadAssociate() {
  if (associate_ == nullptr) return;
  const char separator = DefaultFormatSettings().ThousandSeparator;
  long long value = 0;
  bool negative = false, digits = false;
  for (std::size_t i = 0; i < associate_->Text().size(); ++i) {
    const char c = associate_->Text()[i];
    // A minus sign counts only as the very first character; later on it makes the text unreadable
    // as a number.
    if (c == '-' && i == 0) {
      negative = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      // Past the range the value only needs to stay past it.
      if (value < 100000000000LL) value = value * 10 + (c - '0');
    } else if (!(thousands_ && c == separator) && c != ' ') {
      return;
    }
  }
  if (!digits) return;
  if (negative) value = -value;
  position_ = static_cast<int>(std::clamp<long long>(value, min_, max_));
}

// Ties the arrows to a control: hooks its window procedure to catch Up and Down, places itself at
// the control's right edge and writes the position as its text. Null only unties the present one.
void TUpDown::SetAssociate(TWinControl* control) {
  if (control == associate_) return;
  Unhook();
  if (control == nullptr) return;
  associate_ = control;
  control->FreeNotification(this);
  // Saved before the replacement below, which passes on to it; Unhook needs it as well.
  associateProc_ = control->WindowProc;
  control->WindowProc = [this](TMessage& message) {
    // An arrow key used for stepping goes no further, so the associate does not also act on it.
    if (message.Msg == WM_KEYDOWN && arrowKeys_ && (message.WParam == VK_UP || message.WParam == VK_DOWN)) {
      StepBy(message.WParam == VK_UP ? TUDBtnType::btNext : TUDBtnType::btPrev);
      return;
    }
    associateProc_(message);
  };
  if (control->Parent() == Parent()) {
    // Uses the control's old width, so it must come before the narrowing. A control at 10 that is
    // 100 wide, with arrows 15 wide, ends as 10 to 95 with the arrows at 95 to 110.
    SetBounds(control->Left() + control->Width() - Width(), control->Top(), Width(), control->Height());
    control->SetWidth(control->Width() - Width());
  }
  WriteAssociate();
}

void TUpDown::Notification(TComponent* component, TOperation operation) {
  TCustomControl::Notification(component, operation);
  // The control is being freed, so it is only forgotten; there is no window procedure worth
  // putting back.
  if (operation == TOperation::opRemove && component == associate_) associate_ = nullptr;
}

void TUpDown::StepBy(TUDBtnType button) {
  // Steps from what the associate shows now, so a typed number is the starting point and not
  // overwritten by an older one.
  ReadAssociate();
  int next = position_ + (button == TUDBtnType::btNext ? increment_ : -increment_);
  // Wrapping goes exactly to the other end and drops the overshoot: 98 plus 5 in 0 to 100 gives 0
  // with wrap_ and 100 without.
  if (next > max_) next = wrap_ ? min_ : max_;
  if (next < min_) next = wrap_ ? max_ : min_;
  position_ = next;
  WriteAssociate();
  Invalidate();
  if (OnClick) OnClick(this, button);
}

void TUpDown::Paint() {
  TCanvas& canvas = *Canvas();
  const int half = Height() / 2;
  // pressed_ is 1 for the upper arrow, -1 for the lower one and 0 for neither.
  DrawFrameControl(canvas.Handle(), {0, 0, Width(), half}, DFC_SCROLL,
                   DFCS_SCROLLUP | (pressed_ == 1 ? unsigned{DFCS_PUSHED} : 0u) | (Enabled() ? 0u : unsigned{DFCS_INACTIVE}));
  DrawFrameControl(canvas.Handle(), {0, half, Width(), Height()}, DFC_SCROLL,
                   DFCS_SCROLLDOWN | (pressed_ == -1 ? unsigned{DFCS_PUSHED} : 0u) | (Enabled() ? 0u : unsigned{DFCS_INACTIVE}));
}

void TUpDown::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_LBUTTONDOWN:
    // The second of two quick presses arrives as a double click and has to step as well.
    case WM_LBUTTONDBLCLK: {
      TCustomControl::Dispatch(message);
      const bool up = GET_Y_LPARAM(message.LParam) < Height() / 2;
      pressed_ = up ? 1 : -1;
      StepBy(up ? TUDBtnType::btNext : TUDBtnType::btPrev);
      // Held down, the arrow repeats: first after a pause, then faster.
      SetTimer(Handle(), kRepeatTimer, kRepeatDelay);
      return;
    }
    case WM_TIMER:
      if (message.WParam != kRepeatTimer) break;
      // A timer message can still arrive after the release; it stops the timer and does not step.
      if (pressed_ == 0) {
        KillTimer(Handle(), kRepeatTimer);
        return;
      }
      StepBy(pressed_ > 0 ? TUDBtnType::btNext : TUDBtnType::btPrev);
      // Sets the same timer again with the shorter interval, so only the first repeat waits for
      // the long delay.
      SetTimer(Handle(), kRepeatTimer, kRepeatInterval);
      return;
    case WM_LBUTTONUP:
    case CM_CANCELMODE:
      pressed_ = 0;
      // Without a window there is no timer to stop.
      if (HandleAllocated()) KillTimer(Handle(), kRepeatTimer);
      Invalidate();
      break;
    default: break;
  }
  TCustomControl::Dispatch(message);
}

// ---- TStatusBar

void TStatusPanel::SetText(const String& text) {
  if (text == text_) return;
  text_ = text;
  bar_.Invalidate();
}

void TStatusPanel::SetWidth(int width) {
  width_ = std::max(0, width);
  bar_.Invalidate();
}

void TStatusPanel::SetAlignment(TAlignment value) {
  alignment_ = value;
  bar_.Invalidate();
}

TStatusPanel& TStatusPanels::Add() {
  // Each panel has its own allocation, so the reference answered stays good while the list grows;
  // Clear ends it.
  panels_.push_back(std::make_unique<TStatusPanel>(bar_));
  bar_.Invalidate();
  return *panels_.back();
}

void TStatusPanels::Clear() {
  panels_.clear();
  bar_.Invalidate();
}

TStatusBar::TStatusBar(TComponent* owner) : TCustomControl(owner), panels_(*this) {
  SetColor(clBtnFace);
  SetBounds(0, 0, 200, 19);
  SetAlign(TAlign::alBottom);
}

TRect TStatusBar::PanelRect(int index) {
  int x = 0;
  for (int i = 0; i < panels_.Count(); ++i) {
    const bool last = i == panels_.Count() - 1;
    // The last panel takes all the room that is left, whatever its own width. In a bar 200 wide,
    // panels of 50 and 60 lie at 0 to 50 and 50 to 200. std::max keeps it from a negative width
    // when the others already overrun the bar.
    const int right = last ? std::max(x, ClientWidth()) : x + panels_[i].Width();
    if (i == index) return {x, 2, right, ClientHeight()};
    x = right;
  }
  return {};
}

void TStatusBar::Paint() {
  TCanvas& canvas = *Canvas();
  Fill(canvas, ClientRect(), Color());
  for (int i = 0; i < panels_.Count(); ++i) {
    const TStatusPanel& panel = panels_[i];
    TRect r = PanelRect(i);
    if (panel.Bevel() != TStatusPanelBevel::pbNone) {
      // BF_ADJUST shrinks `r`, which keeps the text below clear of the bevel.
      DrawEdge(canvas.Handle(), r, panel.Bevel() == TStatusPanelBevel::pbLowered ? BDR_SUNKENOUTER : BDR_RAISEDINNER,
               BF_RECT | BF_ADJUST);
    }
    TRect text{r.Left + 2, r.Top, r.Right - 2, r.Bottom};
    // DT_NOPREFIX shows an ampersand in the text as it is instead of underlining the next letter.
    unsigned format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
    if (panel.Alignment() == TAlignment::taCenter) format |= DT_CENTER;
    else if (panel.Alignment() == TAlignment::taRightJustify) format |= DT_RIGHT;
    DrawCanvasText(canvas, panel.Text(), text, format, Font().Color());
  }
}

// ---- TMonthCalendar

TMonthCalendar::TMonthCalendar(TComponent* owner) : TCustomControl(owner) {
  // UserSelect calls Click itself when the selection changes, so a press on the title, for
  // instance, raises no click.
  controlStyle_.Exclude(TControlStyleItem::csClickEvents);
  SetTabStop(true);
  const TSize size = RequiredSize();
  SetBounds(0, 0, size.cx, size.cy);
  // date_ and endDate_ are the first and last selected day, both included, and anchor_ is the end
  // that stays put while a selection is extended. The name is qualified because the class has a
  // Date of its own.
  date_ = endDate_ = anchor_ = DayOf(::qv::Date());
  int day = 0;
  // The month on show is kept apart from the selection, so the title arrows can browse without
  // selecting anything.
  DecodeDate(date_, year_, month_, day);
}

// Accepts a month one step outside 1 to 12 and carries it into the year, so callers can pass
// month_ - 1 or month_ + 1: month 0 of 2001 shows December 2000. The selection stays as it is.
void TMonthCalendar::ShowMonth(int year, int month) {
  if (month < 1) {
    month = 12;
    --year;
  } else if (month > 12) {
    month = 1;
    ++year;
  }
  year = std::clamp(year, 1, 9999);
  if (year == year_ && month == month_) return;
  year_ = year;
  month_ = month;
  Invalidate();
}

void TMonthCalendar::SetDate(TDateTime date) {
  date = DayOf(date);
  // Reduces the selection to a single day. This path neither checks the date limits nor raises
  // Click; UserSelect does both.
  date_ = anchor_ = endDate_ = date;
  int year = 0, month = 0, day = 0;
  DecodeDate(date, year, month, day);
  ShowMonth(year, month);
  Invalidate();
}

void TMonthCalendar::SetEndDate(TDateTime date) {
  if (!multiSelect_) return;
  date = DayOf(date);
  // An end before the start turns the selection round: with the 10th as start, the 5th selects the
  // 5th to the 10th.
  if (date < date_) {
    endDate_ = date_;
    date_ = anchor_ = date;
  } else {
    endDate_ = date;
  }
  // Both ends count, hence the + 1 and - 1: a limit of 7 from the 10th ends on the 16th at the
  // latest. The start is kept and the end gives way.
  if (endDate_ - date_ + 1 > maxSelectRange_) endDate_ = date_ + maxSelectRange_ - 1;
  Invalidate();
}

void TMonthCalendar::SetMultiSelect(bool value) {
  multiSelect_ = value;
  // Only the first day of a longer selection remains.
  if (!value) endDate_ = date_;
  Invalidate();
}

void TMonthCalendar::SetMinDate(TDateTime date) {
  minDate_ = date != 0 ? DayOf(date) : 0;
  Invalidate();
}

void TMonthCalendar::SetMaxDate(TDateTime date) {
  maxDate_ = date != 0 ? DayOf(date) : 0;
  Invalidate();
}

bool TMonthCalendar::Allowed(TDateTime day) const {
  // A limit of 0 means that there is none on that side; both limits are themselves allowed days.
  return HasDate(day) && (minDate_ == 0 || day >= minDate_) && (maxDate_ == 0 || day <= maxDate_);
}

// Painting, hit testing and RequiredSize all take their measures from here, so a change moves the
// drawing and the clickable cells together.
TMonthCalendar::Layout TMonthCalendar::GetLayout() {
  TextMeasure measure(Font());
  Layout layout;
  const int h = measure.Height();
  layout.cellWidth = std::max(measure.Width("Wed"), measure.Width("30")) + 6;
  layout.cellHeight = h + 2;
  layout.titleHeight = h + 8;
  // Centres the seven columns; in a control too narrow for them the grid starts at the left edge,
  // so only its right side is cut off.
  layout.gridLeft = std::max(0, (ClientWidth() - 7 * layout.cellWidth) / 2);
  // The title, then the row of day names, then 2 pixels for the line that Paint draws between
  // names and days.
  layout.gridTop = layout.titleHeight + layout.cellHeight + 2;
  return layout;
}

TSize TMonthCalendar::RequiredSize() {
  const Layout l = GetLayout();
  // The title, the day names, six weeks and the line of today, with a margin.
  return {7 * l.cellWidth + 8, l.gridTop + 7 * l.cellHeight + 6};
}

TDateTime TMonthCalendar::GridStart() const {
  const TDateTime first = EncodeDate(year_, month_, 1);
  // Goes back to the first day of the week that holds the 1st. If the 1st has DayOfWeek 4, the
  // grid starts 3 days earlier and the 1st falls in the fourth column.
  return first - (DayOfWeek(first) - 1);
}

TDateTime TMonthCalendar::DayAtPos(TPoint point) {
  const Layout l = GetLayout();
  // Checked before dividing, because a small negative distance would round to column or row 0. The
  // answer 0 stands for no day.
  if (point.X < l.gridLeft || point.Y < l.gridTop) return 0;
  const int column = (point.X - l.gridLeft) / l.cellWidth, row = (point.Y - l.gridTop) / l.cellHeight;
  if (column >= 7 || row >= 6) return 0;
  return GridStart() + row * 7 + column;
}

TRect TMonthCalendar::DayRect(TDateTime day) {
  const Layout l = GetLayout();
  const int offset = static_cast<int>(DayOf(day) - GridStart());
  // The grid always holds 6 weeks of 7 days; a day outside those 42 has an empty rectangle.
  if (offset < 0 || offset >= 42) return {};
  // Offset 9 is column 2 of row 1, both counted from 0; DayAtPos is the reverse.
  const int x = l.gridLeft + offset % 7 * l.cellWidth, y = l.gridTop + offset / 7 * l.cellHeight;
  return {x, y, x + l.cellWidth, y + l.cellHeight};
}

// Selects a day for the user, by mouse or key. A day outside the limits is refused with nothing
// changed. Answers whether the selection changed, and only then is Click raised.
bool TMonthCalendar::UserSelect(TDateTime day, bool extend) {
  day = DayOf(day);
  if (!Allowed(day)) return false;
  TDateTime start = day, end = day;
  // The limit counts both ends. With a limit of 7 and the anchor on the 10th, extending reaches
  // the 16th or back to the 4th, and a day further away is cut to that.
  const int span = maxSelectRange_ - 1;
  if (extend && multiSelect_) {
    if (day >= anchor_) {
      start = anchor_;
      end = std::min(day, anchor_ + span);
    } else {
      start = std::max(day, anchor_ - span);
      end = anchor_;
    }
  } else {
    // A plain selection sets the anchor from which later extending starts.
    anchor_ = day;
  }
  int year = 0, month = 0, d = 0;
  DecodeDate(day, year, month, d);
  // Comes before the test for an unchanged selection, so choosing the selected day again brings
  // its month back after browsing.
  ShowMonth(year, month);
  if (start == date_ && end == endDate_) return false;
  // Both ends are stored before Click, so a handler sees the new selection.
  date_ = start;
  endDate_ = end;
  Invalidate();
  Click();
  return true;
}

bool TMonthCalendar::CalendarKey(int key, TShiftState shift) {
  const bool extend = multiSelect_ && shift.Contains(TShiftStateItem::ssShift);
  // While extending, keys move the end opposite the anchor: the last day when the anchor is the
  // first, otherwise the first day.
  const TDateTime current = extend && anchor_ == date_ ? endDate_ : date_;
  int year = 0, month = 0, day = 0;
  DecodeDate(current, year, month, day);
  TDateTime target = current;
  auto monthStep = [&](int delta) {
    int m = month + delta, y = year;
    if (m < 1) m = 12, --y;
    if (m > 12) m = 1, ++y;
    y = std::clamp(y, 1, 9999);
    // The day is cut to the length of the new month: from 31 January one month on is the last day
    // of February.
    return EncodeDate(y, m, std::min(day, DaysInMonth(y, m)));
  };
  switch (key) {
    case VK_LEFT: target = current - 1; break;
    case VK_RIGHT: target = current + 1; break;
    case VK_UP: target = current - 7; break;
    case VK_DOWN: target = current + 7; break;
    case VK_PRIOR: target = monthStep(-1); break;
    case VK_NEXT: target = monthStep(1); break;
    case VK_HOME: target = EncodeDate(year, month, 1); break;
    case VK_END: target = EncodeDate(year, month, DaysInMonth(year, month)); break;
    default: return false;
  }
  // The key counts as used even when the day is refused, so the result is dropped and only unknown
  // keys answer false.
  UserSelect(target, extend);
  return true;
}

void TMonthCalendar::Paint() {
  TCanvas& canvas = *Canvas();
  const Layout l = GetLayout();
  const TFormatSettings& settings = DefaultFormatSettings();
  Fill(canvas, ClientRect(), Color());
  const int gridWidth = 7 * l.cellWidth;
  // Title: the month and year between the two arrows.
  const TRect title{l.gridLeft, 0, l.gridLeft + gridWidth, l.titleHeight};
  Fill(canvas, title, clActiveCaption);
  DrawFrameControl(canvas.Handle(), {title.Left + 2, 3, title.Left + 18, title.Bottom - 3}, DFC_SCROLL, DFCS_SCROLLLEFT);
  DrawFrameControl(canvas.Handle(), {title.Right - 18, 3, title.Right - 2, title.Bottom - 3}, DFC_SCROLL,
                   DFCS_SCROLLRIGHT);
  TRect titleText = title;
  DrawCanvasText(canvas, settings.LongMonthNames[static_cast<std::size_t>(month_ - 1)] + " " + std::to_string(year_),
                 titleText, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX, clCaptionText);
  for (int i = 0; i < 7; ++i) {
    TRect r = Bounds(l.gridLeft + i * l.cellWidth, l.titleHeight, l.cellWidth, l.cellHeight);
    // The names run in the same order as the columns, since GridStart puts the first day of the
    // week in column 0.
    DrawCanvasText(canvas, settings.ShortDayNames[static_cast<std::size_t>(i)], r,
                   DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX, Font().Color());
  }
  canvas.Brush().SetColor(clBtnShadow);
  canvas.FillRect({l.gridLeft, l.gridTop - 2, l.gridLeft + gridWidth, l.gridTop - 1});
  const TDateTime today = DayOf(::qv::Date());
  const TDateTime start = GridStart();
  for (int i = 0; i < 42; ++i) {
    const TDateTime day = start + i;
    // At the two ends of the calendar the grid reaches past the first or last date; those cells
    // stay empty, as DecodeDate has no date to give for them.
    if (!HasDate(day)) continue;
    int year = 0, month = 0, d = 0;
    DecodeDate(day, year, month, d);
    TRect r = DayRect(day);
    const bool selected = day >= date_ && day <= endDate_;
    if (selected) Fill(canvas, r, clHighlight);
    // The selection's colour comes first; days of the neighbouring months and days outside the
    // limits are grey.
    const TColor color = selected ? clHighlightText
                         : (month != month_ || !Allowed(day)) ? clGrayText
                                                              : Font().Color();
    TRect text = r;
    DrawCanvasText(canvas, std::to_string(d), text, DT_SINGLELINE | DT_VCENTER | DT_CENTER, color);
    if (day == today) {
      canvas.Brush().SetColor(clRed);
      canvas.FrameRect(r);
    }
  }
  TRect todayLine = Bounds(l.gridLeft, l.gridTop + 6 * l.cellHeight + 2, gridWidth, l.cellHeight);
  DrawCanvasText(canvas, "Today: " + FormatDateTime(settings.ShortDateFormat, today), todayLine,
                 DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX, Font().Color());
  if (Focused()) canvas.DrawFocusRect(ClientRect());
}

void TMonthCalendar::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_GETDLGCODE: message.Result = DLGC_WANTARROWS; return;
    case WM_LBUTTONDOWN: {
      FocusOnPress(*this);
      TCustomControl::Dispatch(message);
      const TPoint p = LParamToPoint(message.LParam);
      const Layout l = GetLayout();
      if (p.Y < l.titleHeight) {
        // The arrows are drawn from 2 to 18 pixels in from each end of the title; the whole 20
        // pixels count as a hit. The rest of the title does nothing.
        if (p.X < l.gridLeft + 20) ShowMonth(year_, month_ - 1);
        else if (p.X >= l.gridLeft + 7 * l.cellWidth - 20) ShowMonth(year_, month_ + 1);
        return;
      }
      // Everything below the six weeks belongs to the line of today, which selects the current
      // day.
      if (p.Y >= l.gridTop + 6 * l.cellHeight) {
        UserSelect(::qv::Date(), false);
        return;
      }
      const TDateTime day = DayAtPos(p);
      if (day == 0) return;
      // Marks the press as one that began on a day, which the moves and the release after it
      // depend on.
      selecting_ = true;
      UserSelect(day, (message.WParam & MK_SHIFT) != 0);
      return;
    }
    case WM_MOUSEMOVE: {
      TCustomControl::Dispatch(message);
      // Dragging extends from the day pressed, and only with multi-select; otherwise a drag leaves
      // the selection alone.
      if (!selecting_ || !multiSelect_ || (message.WParam & MK_LBUTTON) == 0) return;
      const TDateTime day = DayAtPos(LParamToPoint(message.LParam));
      if (day != 0) UserSelect(day, true);
      return;
    }
    case WM_LBUTTONUP: {
      TCustomControl::Dispatch(message);
      // The exchange stands first so that selecting_ is cleared even when the release is off the
      // days. Picked needs both the press and the release to be on a day.
      const bool picked = std::exchange(selecting_, false) && DayAtPos(LParamToPoint(message.LParam)) != 0;
      if (picked) Picked();
      return;
    }
    default: break;
  }
  TCustomControl::Dispatch(message);
  RepaintOnFocus(*this, message);
  if (message.Msg == WM_KEYDOWN && message.WParam != 0)
    CalendarKey(static_cast<int>(message.WParam), KeyboardShiftState());
}

// ---- TDateTimePicker and its drop-down calendar

// The picker's drop-down: a month calendar in a popup window owned by the form; picking a day chooses it.
class TPickerCalendar : public TMonthCalendar {
public:
  explicit TPickerCalendar(TDateTimePicker& picker) : TMonthCalendar(&picker), picker_(picker) {}
  String ClassName() const override { return "TPickerCalendar"; }
  using TMonthCalendar::CalendarKey;

protected:
  void CreateParams(TCreateParams& params) override {
    TMonthCalendar::CreateParams(params);
    DropDownParams(params, picker_);
  }
  void Dispatch(TMessage& message) override {
    // A click on the popup does not activate it, so the form that holds the picker stays the
    // active window.
    if (message.Msg == WM_MOUSEACTIVATE) {
      message.Result = MA_NOACTIVATE;
      return;
    }
    // A press elsewhere closes the calendar without a change (and goes no further).
    if (PressOutside(*this, message)) return picker_.CloseUp(false);
    TMonthCalendar::Dispatch(message);
  }
  // Comes on the release, after the press has already selected the day that CloseUp reads.
  void Picked() override { picker_.CloseUp(true); }

private:
  TDateTimePicker& picker_;
};

TDateTimePicker::TDateTimePicker(TComponent* owner) : TCustomControl(owner) {
  SetTabStop(true);
  SetBounds(0, 0, 186, 21);
  value_ = ::qv::Now();
}

void TDateTimePicker::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  params.exStyle |= WS_EX_CLIENTEDGE;
}

void TDateTimePicker::SetKind(TDateTimeKind value) {
  kind_ = value;
  // field_ counts the editable fields of the current format, so it starts again at the first one
  // when the format changes; SetDateFormat and SetFormat do the same.
  field_ = 0;
  Invalidate();
}

void TDateTimePicker::SetDateFormat(TDTDateFormat value) {
  dateFormat_ = value;
  field_ = 0;
  Invalidate();
}

void TDateTimePicker::SetFormat(const String& format) {
  format_ = format;
  field_ = 0;
  Invalidate();
}

// For values set by code: it raises no OnChange and leaves minDate_ and maxDate_ aside, both of
// which belong to TryChange.
void TDateTimePicker::SetDateTime(TDateTime value) {
  // Kept to the years 1 to 9999, which have dates to show.
  value_ = std::clamp(value, EncodeDate(1, 1, 1), EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 999));
  Invalidate();
}

TDateTime TDateTimePicker::Date() const { return DayOf(value_); }

// Replaces the day and keeps the time; SetTime does the reverse. In 10.75 the day is 10 and the
// time 0.75, which is 18:00.
void TDateTimePicker::SetDate(TDateTime date) { SetDateTime(DayOf(date) + (value_ - DayOf(value_))); }

TDateTime TDateTimePicker::Time() const { return value_ - DayOf(value_); }

void TDateTimePicker::SetTime(TDateTime time) { SetDateTime(DayOf(value_) + (time - DayOf(time))); }

void TDateTimePicker::SetMinDate(TDateTime date) {
  minDate_ = date != 0 ? DayOf(date) : 0;
  // A calendar that exists learns of the limit at once; one created later gets it in
  // SetDroppedDown.
  if (calendar_ != nullptr) calendar_->SetMinDate(minDate_);
}

void TDateTimePicker::SetMaxDate(TDateTime date) {
  maxDate_ = date != 0 ? DayOf(date) : 0;
  if (calendar_ != nullptr) calendar_->SetMaxDate(maxDate_);
}

String TDateTimePicker::EffectiveFormat() const {
  // A custom format overrides both the kind and the date format.
  if (!format_.empty()) return format_;
  const TFormatSettings& settings = DefaultFormatSettings();
  if (kind_ == TDateTimeKind::dtkTime) return settings.LongTimeFormat;
  return dateFormat_ == TDTDateFormat::dfShort ? settings.ShortDateFormat : settings.LongDateFormat;
}

// Splits a format into fields in display order and appends them to `fields`. Letters count in
// either case, and a run of one letter makes one field whose length picks the form, so dd gives
// two digits and dddd the full day name. Unknown characters become literal text.
void TDateTimePicker::ParseFormat(std::string_view format, int depth, std::vector<Field>& fields) const {
  const TFormatSettings& settings = DefaultFormatSettings();
  auto literal = [&](std::string_view text) {
    // Neighbouring pieces of literal text are joined into one field.
    if (!fields.empty() && fields.back().kind == FieldKind::Literal) fields.back().text += text;
    else fields.push_back({FieldKind::Literal, String(text)});
  };
  auto startsWith = [&](std::size_t at, std::string_view word) {
    // `word` has to be in lower case, as only the format's characters are converted.
    if (format.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (std::tolower(static_cast<unsigned char>(format[at + k])) != word[k]) return false;
    }
    return true;
  };
  auto expand = [&](const String& inner) {
    // The formats from the settings are expanded one level deep; a format that names itself would
    // otherwise recurse without end.
    if (depth == 0) ParseFormat(inner, depth + 1, fields);
  };
  FieldKind lastNumeric = FieldKind::Literal;
  for (std::size_t i = 0; i < format.size();) {
    const char c = format[i];
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '"' || c == '\'') {
      // Quoted text is taken as it stands, without the quotes; a missing closing quote makes the
      // rest of the format literal.
      const std::size_t end = format.find(c, i + 1);
      literal(format.substr(i + 1, (end == std::string_view::npos ? format.size() : end) - i - 1));
      i = end == std::string_view::npos ? format.size() : end + 1;
      continue;
    }
    if (lower == 'a') {
      // The length found doubles as the field's count, from which FieldText tells the three forms
      // apart: 4, 5 or 3. Any other word with an a falls through to the literal case.
      const std::size_t length = startsWith(i, "ampm") ? 4 : startsWith(i, "am/pm") ? 5 : startsWith(i, "a/p") ? 3 : 0;
      if (length != 0) {
        fields.push_back({FieldKind::AmPm, String(format.substr(i, length)), static_cast<int>(length)});
        i += length;
        continue;
      }
    }
    std::size_t count = 1;
    while (i + count < format.size() && std::tolower(static_cast<unsigned char>(format[i + count])) == lower) ++count;
    const int n = static_cast<int>(count);
    switch (lower) {
      case 'd':
        if (n >= 5) expand(n == 5 ? settings.ShortDateFormat : settings.LongDateFormat);
        else fields.push_back({n <= 2 ? FieldKind::Day : FieldKind::DayName, "", n});
        break;
      case 'm':
        // One or two letters mean minutes right after an hour and a month otherwise, so mm is the
        // minute in hh:mm and the month in mm/dd.
        if (n >= 3) fields.push_back({FieldKind::MonthName, "", n});
        else fields.push_back({lastNumeric == FieldKind::Hour ? FieldKind::Minute : FieldKind::Month, "", n});
        break;
      case 'y': fields.push_back({FieldKind::Year, "", n}); break;
      case 'h': {
        // 12-hour when an am/pm form follows before the next hour.
        bool twelve = false;
        for (std::size_t k = i + count; k < format.size(); ++k) {
          const char ck = static_cast<char>(std::tolower(static_cast<unsigned char>(format[k])));
          if (ck == 'h') break;
          if (ck == 'a' && (startsWith(k, "ampm") || startsWith(k, "am/pm") || startsWith(k, "a/p"))) {
            twelve = true;
            break;
          }
        }
        fields.push_back({FieldKind::Hour, "", n, twelve});
        break;
      }
      case 'n': fields.push_back({FieldKind::Minute, "", n}); break;
      case 's': fields.push_back({FieldKind::Second, "", n}); break;
      case 't': expand(n == 1 ? settings.ShortTimeFormat : settings.LongTimeFormat); break;
      case '/': literal(String(count, settings.DateSeparator)); break;
      case ':': literal(String(count, settings.TimeSeparator)); break;
      default: literal(format.substr(i, count)); break;
    }
    // Literal text does not count, so the colon in hh:mm does not hide the hour from the m that
    // follows.
    if (!fields.empty() && fields.back().kind != FieldKind::Literal) lastNumeric = fields.back().kind;
    i += count;
  }
}

String TDateTimePicker::FieldText(const Field& field) const {
  const TFormatSettings& settings = DefaultFormatSettings();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(value_, year, month, day, hour, minute, second, msec);
  auto number = [&](int value, bool pad) {
    char text[16];
    std::snprintf(text, sizeof text, pad ? "%02d" : "%d", value);
    return String(text);
  };
  switch (field.kind) {
    case FieldKind::Literal: return field.text;
    case FieldKind::Day: return number(day, field.count == 2);
    case FieldKind::Month: return number(month, field.count == 2);
    case FieldKind::MonthName:
      return (field.count == 3 ? settings.ShortMonthNames : settings.LongMonthNames)[static_cast<std::size_t>(month - 1)];
    case FieldKind::Year: {
      char text[16];
      // Up to two letters show the last two digits, so 2005 appears as 05; longer runs show four.
      if (field.count <= 2) std::snprintf(text, sizeof text, "%02d", year % 100);
      else std::snprintf(text, sizeof text, "%04d", year);
      return text;
    }
    case FieldKind::DayName:
      return (field.count == 3 ? settings.ShortDayNames : settings.LongDayNames)[static_cast<std::size_t>(
          DayOfWeek(value_) - 1)];
    // On the 12-hour clock 0 and 12 both show as 12, and 13 shows as 1.
    case FieldKind::Hour: return number(field.twelveHour ? (hour % 12 == 0 ? 12 : hour % 12) : hour, field.count == 2);
    case FieldKind::Minute: return number(minute, field.count == 2);
    case FieldKind::Second: return number(second, field.count == 2);
    case FieldKind::AmPm: {
      const bool pm = hour >= 12;
      const String lower = field.text;
      if (field.count == 4) return pm ? settings.TimePMString : settings.TimeAMString;
      String text = field.count == 5 ? (pm ? "pm" : "am") : (pm ? "p" : "a");
      // The built-in words follow the case of the format's first letter, so AM/PM gives PM and
      // am/pm gives pm.
      if (std::isupper(static_cast<unsigned char>(lower[0]))) {
        for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      }
      return text;
    }
  }
  return {};
}

// Builds the fields afresh from the format and the current value, with their text and their place
// in pixels. Paint and the mouse both use these places, starting 2 pixels from the left edge.
std::vector<TDateTimePicker::Field> TDateTimePicker::Fields() {
  std::vector<Field> fields;
  ParseFormat(EffectiveFormat(), 0, fields);
  TextMeasure measure(Font());
  int x = 2;
  for (Field& field : fields) {
    if (field.kind != FieldKind::Literal) field.text = FieldText(field);
    field.left = x;
    x += measure.Width(field.text);
    field.right = x;
  }
  return fields;
}

// Answers indexes into Fields(). Literal text and day names are left out, the latter because they
// follow from the date. field_ is an index into this list, so reaching a field takes two lookups.
std::vector<int> TDateTimePicker::EditableFields() {
  std::vector<int> editable;
  const std::vector<Field> fields = Fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].kind != FieldKind::Literal && fields[i].kind != FieldKind::DayName)
      editable.push_back(static_cast<int>(i));
  }
  return editable;
}

String TDateTimePicker::DisplayText() {
  String text;
  for (const Field& field : Fields()) text += field.text;
  return text;
}

// The path for changes by the user: it applies the limits, stores the value and raises OnChange.
// Answers whether the value changed.
bool TDateTimePicker::TryChange(TDateTime value) {
  const TDateTime day = DayOf(value);
  // Compares whole days, so the last allowed day can have any time of day. A refusal beeps and
  // keeps the old value.
  if ((minDate_ != 0 && day < minDate_) || (maxDate_ != 0 && day > maxDate_)) {
    MessageBeep(0);
    return false;
  }
  if (value == value_) return false;
  value_ = value;
  Invalidate();
  Change();
  return true;
}

void TDateTimePicker::Change() {
  if (OnChange) OnChange(this);
}

void TDateTimePicker::StepField(int delta) {
  const std::vector<int> editable = EditableFields();
  if (editable.empty()) return;
  // The list can be shorter than when field_ was set, so the index is brought into range before
  // use.
  field_ = std::clamp(field_, 0, static_cast<int>(editable.size()) - 1);
  const Field field = Fields()[static_cast<std::size_t>(editable[static_cast<std::size_t>(field_)])];
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(value_, year, month, day, hour, minute, second, msec);
  switch (field.kind) {
    // Fields wrap without carrying into their neighbours: one up from the 31st is the 1st of the
    // same month. The year stops at its ends instead.
    case FieldKind::Day: day = Wrap(day + delta, 1, DaysInMonth(year, month)); break;
    case FieldKind::Month:
    case FieldKind::MonthName: month = Wrap(month + delta, 1, 12); break;
    case FieldKind::Year: year = std::clamp(year + delta, 1, 9999); break;
    case FieldKind::Hour: hour = Wrap(hour + delta, 0, 23); break;
    case FieldKind::Minute: minute = Wrap(minute + delta, 0, 59); break;
    case FieldKind::Second: second = Wrap(second + delta, 0, 59); break;
    // Half a day on or back is the same thing on a 24-hour clock, so the sign of `delta` does not
    // matter.
    case FieldKind::AmPm: hour = (hour + 12) % 24; break;
    default: return;
  }
  // A new month or year can be shorter, so 31 January stepped to the next month gives the last day
  // of February. EncodeDate needs a day that exists.
  day = std::min(day, DaysInMonth(year, month));
  TryChange(EncodeDate(year, month, day) + EncodeTime(hour, minute, second, msec));
}

// Collects digits in typed_ until the field is complete, then moves on to the next one. Apart from
// the year, a value in range takes effect with each digit, so typing 1 and then 2 in the month
// shows 1 first and then 12.
void TDateTimePicker::TypeDigit(int digit) {
  const std::vector<int> editable = EditableFields();
  if (editable.empty()) return;
  field_ = std::clamp(field_, 0, static_cast<int>(editable.size()) - 1);
  const Field field = Fields()[static_cast<std::size_t>(editable[static_cast<std::size_t>(field_)])];
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(value_, year, month, day, hour, minute, second, msec);
  typed_ += static_cast<char>('0' + digit);
  // typed_ is emptied once a field is complete, so it holds at most four digits here.
  const int value = std::stoi(typed_);
  const int digits = static_cast<int>(typed_.size());
  int low = 0, high = 59, width = 2;
  switch (field.kind) {
    case FieldKind::Day: low = 1, high = DaysInMonth(year, month); break;
    case FieldKind::Month:
    case FieldKind::MonthName: low = 1, high = 12; break;
    case FieldKind::Year: low = 0, high = 9999, width = field.count <= 2 ? 2 : 4; break;
    case FieldKind::Hour: low = field.twelveHour ? 1 : 0, high = field.twelveHour ? 12 : 23; break;
    case FieldKind::Minute:
    case FieldKind::Second: break;
    default: typed_.clear(); return;
  }
  // Complete when the width is reached or when one more digit could only overshoot. In a month, 2
  // is complete because 20 is past 12, while 1 waits for a second digit.
  const bool complete = digits >= width || value * 10 > high;
  if (field.kind == FieldKind::Year) {
    // A year waits for all its digits, as the first ones alone would be a very different year.
    if (!complete) return;
    int thisYear = 0, thisMonth = 0, thisDay = 0;
    DecodeDate(::qv::Date(), thisYear, thisMonth, thisDay);
    // Two digits take the current century: 45 typed in 2031 gives 2045. Four zeros give year 1,
    // the lowest there is.
    year = width == 2 ? thisYear / 100 * 100 + value : std::max(1, value);
  } else if (value >= low && value <= high) {
    switch (field.kind) {
      case FieldKind::Day: day = value; break;
      case FieldKind::Month:
      case FieldKind::MonthName: month = value; break;
      // On the 12-hour clock the half of the day stays as it was: 3 becomes 15 in the afternoon,
      // and 12 becomes 0 or 12.
      case FieldKind::Hour: hour = field.twelveHour ? value % 12 + (hour >= 12 ? 12 : 0) : value; break;
      case FieldKind::Minute: minute = value; break;
      case FieldKind::Second: second = value; break;
      default: break;
    }
  } else if (complete) {
    // A full but impossible entry, such as 39 for a day, is dropped; the value from its first
    // digit stays and so does the field.
    typed_.clear();
    return;
  }
  day = std::min(day, DaysInMonth(year, month));
  TryChange(EncodeDate(year, month, day) + EncodeTime(hour, minute, second, msec));
  if (complete) {
    typed_.clear();
    // Moves on even if TryChange refused the value; the last field keeps the selection.
    field_ = std::min(field_ + 1, static_cast<int>(editable.size()) - 1);
  }
  Invalidate();
}

void TDateTimePicker::TypeAmPm(bool pm) {
  const std::vector<int> editable = EditableFields();
  if (editable.empty() || field_ >= static_cast<int>(editable.size())) return;
  if (Fields()[static_cast<std::size_t>(editable[static_cast<std::size_t>(field_)])].kind != FieldKind::AmPm) return;
  // Half a day is noon. When the half already matches there is nothing to do, otherwise one step
  // switches it.
  const bool isPm = value_ - DayOf(value_) >= 0.5;
  if (isPm != pm) StepField(1);
}

TRect TDateTimePicker::ButtonRect() {
  const TRect c = ClientRect();
  return {c.Right - kButtonWidth, c.Top, c.Right, c.Bottom};
}

TMonthCalendar* TDateTimePicker::DropDownCalendar() const { return DroppedDown() ? calendar_ : nullptr; }

bool TDateTimePicker::DroppedDown() const { return DropDownShowing(calendar_); }

void TDateTimePicker::SetDroppedDown(bool value) {
  if (value == DroppedDown()) return;
  if (!value) return CloseUp(false);
  // Only the date kind has a calendar, and the popup needs the picker's window.
  if (kind_ != TDateTimeKind::dtkDate || !HandleAllocated()) return;
  if (OnDropDown) OnDropDown(this);
  // Created on first use and kept for later drops, with the picker as its owner. Limits and date
  // are therefore set again each time, after OnDropDown has had its chance to change them.
  if (calendar_ == nullptr) calendar_ = new TPickerCalendar(*this);
  calendar_->SetMinDate(minDate_);
  calendar_->SetMaxDate(maxDate_);
  calendar_->SetDate(Date());
  // The popup's border adds a pixel on each side.
  const TSize size = calendar_->RequiredSize();
  ShowDropDown(*this, *calendar_, size.cx + 2, size.cy + 2);
  Invalidate();
}

void TDateTimePicker::CloseUp(bool accept) {
  if (!DroppedDown()) return;
  // Hidden before any event is raised, so handlers run with the calendar closed.
  HideDropDown(*calendar_);
  Invalidate();
  // The calendar gives only the day, and the picker's own time is kept. OnChange comes before
  // OnCloseUp, which is raised with or without a choice.
  if (accept) TryChange(calendar_->Date() + Time());
  if (OnCloseUp) OnCloseUp(this);
}

void TDateTimePicker::Paint() {
  TCanvas& canvas = *Canvas();
  Fill(canvas, ClientRect(), Enabled() ? Color() : clBtnFace);
  const std::vector<Field> fields = Fields();
  const std::vector<int> editable = EditableFields();
  // The index of the field to highlight, or -1 when the picker lacks the focus or has nothing to
  // edit.
  const int current = Focused() && !editable.empty() ? editable[static_cast<std::size_t>(
                                                           std::clamp(field_, 0, static_cast<int>(editable.size()) - 1))]
                                                     : -1;
  const int height = canvas.TextHeight("Wg");
  const int y = std::max(0, (ClientHeight() - height) / 2);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields[i];
    const bool selected = static_cast<int>(i) == current;
    if (selected) Fill(canvas, {field.left, y, field.right, y + height}, clHighlight);
    // A clear brush lets the highlight show behind the text. Fill sets the brush solid again for
    // the next selected field.
    canvas.Brush().SetStyle(TBrushStyle::bsClear);
    canvas.Font().SetColor(selected ? clHighlightText : Enabled() ? Font().Color() : clGrayText);
    canvas.TextOut(field.left, y, field.text);
  }
  const TRect button = ButtonRect();
  const unsigned inactive = Enabled() ? 0u : unsigned{DFCS_INACTIVE};
  if (kind_ == TDateTimeKind::dtkDate) {
    DrawFrameControl(canvas.Handle(), button, DFC_SCROLL,
                     DFCS_SCROLLDOWN | inactive | (DroppedDown() ? unsigned{DFCS_PUSHED} : 0u));
  } else {
    // The time kind has two arrows in place of the drop-down button; a press is split at the same
    // middle in Dispatch.
    const int half = (button.Top + button.Bottom) / 2;
    DrawFrameControl(canvas.Handle(), {button.Left, button.Top, button.Right, half}, DFC_SCROLL, DFCS_SCROLLUP | inactive);
    DrawFrameControl(canvas.Handle(), {button.Left, half, button.Right, button.Bottom}, DFC_SCROLL,
                     DFCS_SCROLLDOWN | inactive);
  }
}

void TDateTimePicker::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_GETDLGCODE:
      // With the calendar open all keys are asked for, so that Enter and Escape reach the picker
      // instead of the dialog's buttons.
      message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS | (DroppedDown() ? DLGC_WANTALLKEYS : 0);
      return;
    // Losing the focus closes the calendar without taking its day.
    case WM_KILLFOCUS: CloseUp(false); break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      FocusOnPress(*this);
      TCustomControl::Dispatch(message);
      const TPoint p = LParamToPoint(message.LParam);
      // Half-typed digits belong to the field that was current, so they are dropped before another
      // one is chosen.
      typed_.clear();
      const TRect button = ButtonRect();
      if (button.Contains(p.X, p.Y)) {
        if (kind_ == TDateTimeKind::dtkDate) SetDroppedDown(!DroppedDown());
        else StepField(p.Y < (button.Top + button.Bottom) / 2 ? 1 : -1);
        return;
      }
      const std::vector<Field> fields = Fields();
      const std::vector<int> editable = EditableFields();
      // Ends on the last editable field that starts at or before the mouse, so a click on a
      // separator picks the field to its left.
      for (std::size_t k = 0; k < editable.size(); ++k) {
        if (p.X >= fields[static_cast<std::size_t>(editable[k])].left) field_ = static_cast<int>(k);
      }
      Invalidate();
      return;
    }
    default: break;
  }
  TCustomControl::Dispatch(message);
  RepaintOnFocus(*this, message);
  const bool keyDown = message.Msg == WM_KEYDOWN || message.Msg == WM_SYSKEYDOWN;
  if (keyDown && message.WParam != 0) {
    const int key = static_cast<int>(message.WParam);
    // Tested ahead of the other keys, with the calendar open or closed, so the same key both opens
    // and closes it.
    if (IsDropDownKey(key, KeyboardShiftState())) {
      SetDroppedDown(!DroppedDown());
      return;
    }
    if (DroppedDown()) {
      // While the calendar is open it gets the remaining keys, without a shift state, so a key
      // moves the day but does not extend a selection.
      if (key == VK_RETURN) CloseUp(true);
      else if (key == VK_ESCAPE) CloseUp(false);
      else calendar_->CalendarKey(key, {});
      return;
    }
    const int count = static_cast<int>(EditableFields().size());
    switch (key) {
      case VK_LEFT: field_ = std::max(0, field_ - 1); break;
      case VK_RIGHT: field_ = std::min(count - 1, field_ + 1); break;
      case VK_UP: StepField(1); break;
      case VK_DOWN: StepField(-1); break;
      default: return;
    }
    // Reached for the four arrow keys only; moving or stepping abandons the digits typed so far.
    typed_.clear();
    Invalidate();
  } else if (message.Msg == WM_CHAR && message.WParam != 0) {
    const char c = static_cast<char>(message.WParam);
    if (c >= '0' && c <= '9') {
      TypeDigit(c - '0');
    } else if (c == 'a' || c == 'A' || c == 'p' || c == 'P') {
      TypeAmPm(c == 'p' || c == 'P');
    } else if (c == DefaultFormatSettings().DateSeparator || c == DefaultFormatSettings().TimeSeparator || c == ' ' ||
               c == ',' || c == '.') {
      // A separator finishes a field being typed (one typed whole has moved on already).
      if (!typed_.empty()) {
        typed_.clear();
        field_ = std::min(field_ + 1, static_cast<int>(EditableFields().size()) - 1);
        Invalidate();
      }
    }
  }
}

} // namespace qv
