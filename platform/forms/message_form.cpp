/*
 * Builds a message box as a modal form and runs it. The constructor turns the flags into an icon,
 * a label and a row of buttons, and calls Layout last, since that sizes the box from all of them.
 * The service's MessageBox keeps the form in `waiting_` while it shows and has Answer turn the
 * modal result into an ID code. Close finds a waiting form through that list and ends it by
 * setting its modal result.
 */
#include "platform/forms/message_form.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "platform/canvas/draw_text.h"
#include "platform/forms/control_support.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

constexpr int kMargin = 12, kIconSize = 32, kButtonWidth = 75, kButtonHeight = 25, kButtonGap = 8;

// The answer doubles as the button's modal result, so Answer can match what ShowModal returns
// against the buttons.
struct ButtonKind {
  int answer;
  const char* caption;
};

// The buttons of each button set (the flags' low four bits), left to right.
std::vector<ButtonKind> ButtonsOf(UINT flags) {
  switch (flags & 0xF) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    // MB_OK comes here, and so does a value not listed above, so the list is never empty.
    default: return {{IDOK, "OK"}};
  }
}

// The points of a circle of the icon's size, as a polygon.
std::vector<TPoint> Circle() {
  std::vector<TPoint> points;
  constexpr int kSteps = 32;
  // Radius 15 around centre 16 keeps the points within 1 to 31, inside the bitmap: step 0 gives
  // (31, 16), step 8 gives (16, 31).
  constexpr double kRadius = (kIconSize - 2) / 2.0, kCentre = kIconSize / 2.0;
  for (int i = 0; i < kSteps; ++i) {
    const double angle = 2 * std::numbers::pi * i / kSteps;
    points.push_back({static_cast<int>(std::lround(kCentre + kRadius * std::cos(angle))),
                      static_cast<int>(std::lround(kCentre + kRadius * std::sin(angle)))});
  }
  return points;
}

// Draws the flags' icon on the bitmap (the background transparent); false when the flags name none.
bool DrawIcon(TBitmap& bitmap, UINT flags) {
  const UINT icon = flags & 0xF0;
  if (icon != MB_ICONHAND && icon != MB_ICONQUESTION && icon != MB_ICONEXCLAMATION && icon != MB_ICONASTERISK)
    return false;
  bitmap.SetSize(kIconSize, kIconSize);
  TCanvas& canvas = bitmap.Canvas();
  // Fuchsia marks what is transparent, so neither the fill nor the sign may use it.
  canvas.Brush().SetColor(clFuchsia);
  canvas.FillRect({0, 0, kIconSize, kIconSize});
  bitmap.Transparent = true;
  bitmap.SetTransparentColor(clFuchsia);
  TColor fill = clBlue, mark = clWhite;
  const char* sign = icon == MB_ICONQUESTION ? "?" : "i";
  if (icon == MB_ICONHAND) {
    fill = clRed;
    sign = "X";
  } else if (icon == MB_ICONEXCLAMATION) {
    fill = clYellow;
    mark = clBlack;
    sign = "!";
  }
  canvas.Brush().SetColor(fill);
  canvas.Pen().SetColor(icon == MB_ICONEXCLAMATION ? clBlack : fill);
  if (icon == MB_ICONEXCLAMATION) {
    const std::array<TPoint, 3> triangle{{{kIconSize / 2, 1}, {kIconSize - 1, kIconSize - 2}, {0, kIconSize - 2}}};
    canvas.Polygon(triangle);
  } else {
    const std::vector<TPoint> circle = Circle();
    canvas.Polygon(circle);
  }
  canvas.Font().SetStyle(unsigned(TFontStyle::fsBold));
  canvas.Font().SetSize(14);
  TRect rect{0, icon == MB_ICONEXCLAMATION ? 4 : 0, kIconSize, kIconSize};
  DrawCanvasText(canvas, sign, rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, mark);
  return true;
}

} // namespace

TMessageForm::TMessageForm(TComponent* owner, HWND ownerWindow, const String& text, const String& caption,
                           UINT flags)
    : TForm(owner), ownerWindow_(ownerWindow) {
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetBorderIcons(TBorderIcons{TBorderIcon::biSystemMenu});
  SetCaption(caption);
  if ((flags & MB_TOPMOST) != 0) SetFormStyle(TFormStyle::fsStayOnTop);
  message_ = new TLabel(this);
  message_->SetName("Message");
  // An ampersand in the text shows as itself; Layout measures with DT_NOPREFIX to match.
  message_->SetShowAccelChar(false);
  message_->SetAutoSize(false);
  message_->SetWordWrap(true);
  message_->SetCaption(text);
  message_->SetParent(this);
  icon_ = new TImage(this);
  icon_->SetName("Icon");
  // A null `icon_` tells Layout to start the text at the left margin.
  if (DrawIcon(icon_->Bitmap(), flags)) {
    icon_->SetBounds(kMargin, kMargin, kIconSize, kIconSize);
    icon_->SetParent(this);
  } else {
    delete icon_;
    icon_ = nullptr;
  }
  const int defaultAnswer = DefaultButton(flags);
  const std::vector<ButtonKind> kinds = ButtonsOf(flags);
  const bool hasCancel = std::ranges::any_of(kinds, [](const ButtonKind& k) { return k.answer == IDCANCEL; });
  // For Yes/No and Abort/Retry/Ignore this is 0, which equals no button's answer, so none of their
  // buttons is made the Cancel button.
  cancelAnswer_ = hasCancel ? IDCANCEL : kinds.size() == 1 ? IDOK : 0;
  for (const ButtonKind& kind : kinds) {
    auto* button = new TButton(this);
    button->SetCaption(kind.caption);
    button->SetModalResult(kind.answer);
    button->SetDefault(kind.answer == defaultAnswer);
    button->SetCancel(kind.answer == cancelAnswer_);
    button->SetParent(this);
    if (kind.answer == defaultAnswer) SetActiveControl(button);
    buttons_.push_back(button);
  }
  Layout();
}

void TMessageForm::Layout() {
  TRect text{0, 0, kMessageWrapWidth, 0};
  TextMeasure(Font()).Calc(message_->Caption(), text, DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  const int textLeft = kMargin + (icon_ != nullptr ? kIconSize + kMargin : 0);
  const int textHeight = std::max(text.Height(), 1);
  // Text lower than the icon is centred beside it: 16 pixels of text start at 12 + (32 - 16) / 2 =
  // 20.
  const int top = icon_ != nullptr && textHeight < kIconSize ? kMargin + (kIconSize - textHeight) / 2 : kMargin;
  message_->SetBounds(textLeft, top, text.Width(), textHeight);
  const int count = static_cast<int>(buttons_.size());
  const int row = count * kButtonWidth + (count - 1) * kButtonGap;
  // Short text can't make the box narrower than its buttons: two take 2 * 75 + 8 = 158, so the
  // client area is at least 182 wide.
  const int width = std::max(textLeft + text.Width() + kMargin, row + 2 * kMargin);
  const int bodyBottom = std::max(top + textHeight, icon_ != nullptr ? kMargin + kIconSize : 0);
  const int buttonTop = bodyBottom + kMargin + 4;
  int left = (width - row) / 2;
  for (TButton* button : buttons_) {
    button->SetBounds(left, buttonTop, kButtonWidth, kButtonHeight);
    left += kButtonWidth + kButtonGap;
  }
  SetClientSize(width, buttonTop + kButtonHeight + kMargin);
  // Centred on the owner while it shows, on the screen otherwise.
  TRect area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (ownerWindow_ != nullptr && IsWindow(ownerWindow_) && IsWindowVisible(ownerWindow_))
    GetWindowRect(ownerWindow_, area);
  SetPosition(TPosition::poDesigned);
  // Centring uses the form's outer size, so it has to follow SetClientSize.
  SetBounds(area.Left + (area.Width() - Width()) / 2, area.Top + (area.Height() - Height()) / 2, Width(), Height());
}

void TMessageForm::CreateParams(TCreateParams& params) {
  TForm::CreateParams(params);
  // Set after the base call so that the base can't overwrite it. A window that no longer exists is
  // passed over.
  if (ownerWindow_ != nullptr && IsWindow(ownerWindow_)) params.wndParent = ownerWindow_;
}

int TMessageForm::Answer(TModalResult result) const {
  // An OK box closed with mrCancel answers IDOK, though no button of it has that result.
  if (result == mrCancel && cancelAnswer_ != 0) return cancelAnswer_;
  for (const TButton* button : buttons_) {
    if (button->ModalResult() == result) return static_cast<int>(result);
  }
  return cancelAnswer_ != 0 ? cancelAnswer_ : buttons_.front()->ModalResult();
}

int TFormMessageBoxService::MessageBox(HWND owner, const String& text, const String& caption, UINT flags) {
  const std::unique_ptr<TMessageForm> form = MakeForm<TMessageForm>(owner, text, caption, flags);
  // Listed before ShowModal so that Close can find the form while it runs. `answered` is declared
  // after `form` and so destroyed first: the pointer leaves the list before the form is freed,
  // even when ShowModal throws.
  waiting_.push_back(form.get());
  struct Answered {
    std::vector<TMessageForm*>& waiting;
    TMessageForm* form;
    ~Answered() { std::erase(waiting, form); }
  } answered{waiting_, form.get()};
  return form->Answer(form->ShowModal());
}

bool TFormMessageBoxService::Close(const String& text, int answer) {
  // Newest first, so of two boxes with the same text the inner one closes. The entry stays listed
  // until its MessageBox call returns.
  for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
    // The whole text must match. The answer set below still passes through Answer: IDNO on an
    // OK/Cancel box comes back as IDCANCEL.
    if ((*it)->Message()->Caption() != text) continue;
    (*it)->SetModalResult(answer);
    return true;
  }
  return false;
}

} // namespace qv
