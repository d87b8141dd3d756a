#include "app/dialogs/popup_form.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "app/dialogs/monitor_list.h"
#include "platform/forms/message_box.h"
#include "platform/os/os_file_info.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_datetime.h"
#include "platform/rtl/format_settings.h"
#include "platform/winsys/paint.h"

namespace qv {
namespace {

constexpr int kMeasureSize = 24;
// Below this size the steps of FitPanelText are single points; it stops at kSmallestSize.
constexpr int kFineStepsFrom = 12;
constexpr int kSmallestSize = 6;

// A control owned by the form, like all of its controls, so that it is found by its name on the form.
template <typename T>
T* Place(TPopupForm& form, TWinControl& parent, const String& name, TRect bounds, const String& caption) {
  T* control = new T(&form);
  control->SetName(name);
  control->SetCaption(caption);
  control->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  control->SetParent(&parent);
  return control;
}

TPanel* TextPanel(TPopupForm& form, const String& name, int height) {
  auto* panel = Place<TPanel>(form, form, name, {0, 0, TPopupForm::kClientWidth, height}, "");
  panel->SetAlign(TAlign::alTop);
  panel->SetBevelOuter(TBevelCut::bvNone);
  return panel;
}

bool Fits(TPanel& panel, const TSize& extent) { return extent.cx <= panel.Width() && extent.cy <= panel.Height(); }

// Monitor `monitor` (counted from 1) of the program's list, or of a list made now when there is none yet; the
// first monitor when that one does not exist or went away.
TMonitorRecord PopupMonitor(int monitor) {
  std::optional<TMonitorList> own;
  TMonitorList& list = MonitorList ? *MonitorList : own.emplace();
  try {
    return list.GetItem(monitor >= 1 ? monitor - 1 : -1);
  } catch (const Exception&) {
    return list.GetItem(0);
  }
}

// "PopupForm", or "PopupForm_N" while an earlier popup of the same owner still has that name.
String UniqueFormName(const TComponent* owner) {
  String name = "PopupForm";
  for (int n = 1; owner != nullptr && owner->FindComponent(name) != nullptr; ++n) {
    name = "PopupForm_" + std::to_string(n);
  }
  return name;
}

// The buttons' glyph files as last read, by path, so that each popup does not decode the same pictures again. A
// reading is used again only while the file keeps the stamp it had when it was read (OSSettledFileStamp: a file
// written again within its file system's tick would keep its times, so a file changed that recently is read each
// time). A file that cannot be read throws as LoadFromFile does. User-interface thread only.
void LoadGlyph(TBitmap& glyph, const std::string& path) {
  struct TKept {
    TOSStamp stamp;
    std::shared_ptr<const TSurface> picture;
  };
  static std::map<std::string, TKept> kept;
  if (const auto found = kept.find(path); found != kept.end()) {
    if (OSKeepsStamp(found->second.stamp)) {
      glyph.SetPicture(*found->second.picture);
      return;
    }
    kept.erase(found);
  }
  // Stamped before the read: a change made while it reads moves the stamp.
  const std::optional<TOSStamp> stamp = OSSettledFileStamp(path);
  std::shared_ptr<const TSurface> picture = TSurface::LoadPng(path);
  glyph.SetPicture(*picture);
  if (stamp) kept.emplace(path, TKept{*stamp, std::move(picture)});
}

} // namespace

TPopupForm::TPopupForm(TComponent* owner, const TCallerIDInfo& call, std::function<void()> closed,
                       TPopupServices services)
    : TPopupForm(owner, std::move(services)) {
  TakeCall(call, std::move(closed));
}

TPopupForm::TPopupForm(TComponent* owner, TPopupServices services)
    : TFormTaskbarC(owner), services_(std::move(services)) {
  SetCaption("Incoming call ...");
  SetHelpContext(kHelpContext);
  SetBorderStyle(TFormBorderStyle::bsSingle);
  SetBorderIcons(TBorderIcons{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize});
  SetClientSize(kClientWidth, kClientHeight);
  BuildControls();
  OnClose = [this](TComponent*, TCloseAction& action) { FormClose(action); };
}

void TPopupForm::TakeCall(const TCallerIDInfo& call, std::function<void()> closed) {
  callerID_ = call;
  closed_ = std::move(closed);
  SetName(UniqueFormName(Owner()));
}

void TPopupForm::BuildControls() {
  NamePanel = TextPanel(*this, "NamePanel", 50);
  NumberPanel = TextPanel(*this, "NumberPanel", 50);
  NumberPanel->SetTop(50);
  TimePanel = TextPanel(*this, "TimePanel", 37);
  TimePanel->SetTop(100);
  BottomPanel = Place<TPanel>(*this, *this, "BottomPanel", {0, kClientHeight - kBottomHeight, kClientWidth,
                                                            kClientHeight}, "");
  BottomPanel->SetAlign(TAlign::alBottom);
  BottomPanel->SetBevelOuter(TBevelCut::bvNone);
  CenterPanel = Place<TPanel>(*this, *BottomPanel, "CenterPanel", {11, 0, 357, kBottomHeight}, "");
  CenterPanel->SetBevelOuter(TBevelCut::bvNone);

  RingLabel = Place<TLabel>(*this, *CenterPanel, "RingLabel", {8, 10, 48, 23}, "Rings:");
  RingLabel->Font().SetStyle(unsigned(TFontStyle::fsBold));
  RingProgress = Place<TProgressBar>(*this, *CenterPanel, "RingProgress", {56, 9, 272, 25}, "");
  RingProgress->SetRange(0, 11);
  RingProgress->SetStep(1);
  RingProgress->SetSmooth(true);
  RingProgress->SetShowHint(true);
  PlayBtn = Place<TSpeedButton>(*this, *CenterPanel, "PlayBtn", {284, 6, 307, 28}, "");
  PlayBtn->SetHint("Announce Number");
  PlayBtn->SetShowHint(true);
  StopBtn = Place<TSpeedButton>(*this, *CenterPanel, "StopBtn", {313, 6, 336, 28}, "");
  StopBtn->SetHint("Stop Playback");
  StopBtn->SetShowHint(true);
  for (auto [button, file] : {std::pair{PlayBtn, "/play.png"}, std::pair{StopBtn, "/stop.png"}}) {
    try {
      LoadGlyph(button->Glyph(), services_.ResourceFolder + file);
    } catch (const Exception&) {
      // No glyph: the button stays blank and works.
    }
  }
  AutoCloseCB =
      Place<TCheckBox>(*this, *CenterPanel, "AutoCloseCB", {8, 44, 254, 61}, "&Close when phone stops ringing");
  AutoCloseCB->SetVisible(false);
  CountdownLabel = Place<TLabel>(*this, *CenterPanel, "CountdownLabel", {8, 46, 180, 59}, "");
  CountdownLabel->SetVisible(false);
  ActionBtn = Place<TButton>(*this, *CenterPanel, "ActionBtn", {186, 40, 256, 65}, "&Action");
  ActionBtn->SetVisible(false);
  TimerBtn = Place<TButton>(*this, *CenterPanel, "TimerBtn", {186, 40, 256, 65}, "&Pause");
  TimerBtn->SetVisible(false);
  CloseBtn = Place<TButton>(*this, *CenterPanel, "CloseBtn", {262, 40, 337, 65}, "C&lose");

  CountdownTimer = new TTimer(this);
  CountdownTimer->SetName("CountdownTimer");
  CountdownTimer->SetEnabled(false);
  CountdownTimer->SetInterval(1000);
  CountdownTimer->SetOnTimer([this](TTimer&) { CountdownTimerTimer(); });

  CloseBtn->OnClick = [this](TComponent*) { Close(); };
  TimerBtn->OnClick = [this](TComponent*) { TimerBtnClick(); };
  AutoCloseCB->OnClick = [this](TComponent*) { AutoCloseCBClick(); };
  PlayBtn->OnClick = [this](TComponent*) { PlayBtnClick(); };
  StopBtn->OnClick = [this](TComponent*) { StopBtnClick(); };
  for (TPanel* panel : {NamePanel, NumberPanel, TimePanel, BottomPanel, CenterPanel}) {
    panel->OnMouseDown = [this](TComponent*, TMouseButton, TShiftState, int, int) { PanelMouseDown(); };
  }
}

// ---- Showing

void TPopupForm::ShowCallPopup(const popupWindowStruct& options) {
  HandleNeeded();
  TimePanel->SetCaption(FormatDateTime("mmm dd, ", callerID_.DateTime) +
                        FormatDateTime(DefaultFormatSettings().ShortTimeFormat, callerID_.DateTime));
  PlaceOn(options);
  CenterPanel->SetLeft((Width() - CenterPanel->Width()) / 2);
  if (options.OnTop) SetFormStyle(TFormStyle::fsStayOnTop);
  if (options.StartMinimized) SetWindowState(TWindowState::wsMinimized);
  if (options.AutoClose) {
    if (options.CloseOptions == 1) {
      CountdownLabel->SetVisible(true);
      TimerBtn->SetVisible(true);
      countdown_ = options.CloseSeconds;
      SetCountdownCaption();
      CountdownTimer->SetEnabled(true);
    } else if (options.CloseOptions == 0) {
      AutoCloseCB->SetVisible(true);
      // Its click asks nothing yet: the popup is not visible.
      AutoCloseCB->SetChecked(true);
    }
  }
  easyClose_ = options.EasyClose;
  NamePanel->Font().Assign(options.NameFont);
  NumberPanel->Font().Assign(options.NumberFont);
  TimePanel->Font().Assign(options.TimeFont);
  if (options.Position == 5) {
    const int c = ClientHeight() - kBottomHeight;
    NamePanel->SetHeight(static_cast<int>(std::trunc(c * 0.4)));
    NumberPanel->SetHeight(static_cast<int>(std::trunc(c * 0.4)));
    TimePanel->SetHeight(static_cast<int>(std::trunc(c * 0.2)));
    BottomPanel->SetHeight(kBottomHeight);
    FitPanelText(*TimePanel);
  }
  UpdateCaller(callerID_, options);
  UpdateRings(callerID_);
  MoveIntoWorkArea(Handle());
  SetVisible(true);
  SetWindowPos(Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // A box the user must answer stays in front of the popup.
  if (Screen != nullptr) Screen->BringModalFormsToFront();
  PaintNow();
  if (services_.Painted) services_.Painted();
}

// The popup and its controls painted at once, so that what it shows is on the screen before the next message.
void TPopupForm::PaintNow() {
  if (Visible()) RedrawWindow(Handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void TPopupForm::PlaceOn(const popupWindowStruct& options) {
  const TMonitorRecord monitor = PopupMonitor(options.Monitor);
  const TRect& work = monitor.WorkRect;
  const TRect& mon = monitor.MonitorRect;
  const int w = Width();
  const int h = Height();
  switch (options.Position) {
    case 0: SetBounds(work.Left, work.Top, w, h); break;
    case 1: SetBounds(work.Right - w, work.Top, w, h); break;
    case 2: SetBounds((mon.Right - mon.Left - w) / 2 + mon.Left, (mon.Bottom - mon.Top - h) / 2 + mon.Top, w, h); break;
    case 3: SetBounds(work.Left, work.Bottom - h, w, h); break;
    case 4: SetBounds(work.Right - w, work.Bottom - h, w, h); break;
    case 5: SetBounds(work.Left, work.Top, work.Right - work.Left, work.Bottom - work.Top); break;
    default: break;
  }
}


void TPopupForm::Dispatch(TMessage& message) {
  if (message.Msg == WM_ACTIVATE) {
    WMActivate(message);
    return;
  }
  if (message.Msg == CM_VISIBLECHANGED && message.WParam != 0) {
    // The form's own show steps, with a show that leaves the activation where it is.
    HandleNeeded();
    if (ActiveControl() == nullptr) SetActiveControl(FindNextControl(nullptr, true, true, false));
    DoShow();
    ShowWindow(Handle(), WindowState() == TWindowState::wsMinimized ? SW_SHOWMINNOACTIVE : SW_SHOWNOACTIVATE);
    NotifyControls(CM_SHOWINGCHANGED);
    return;
  }
  TFormTaskbarC::Dispatch(message);
}

void TPopupForm::WMActivate(TMessage& message) {
  if (FormStyle() == TFormStyle::fsStayOnTop && LOWORD(message.WParam) == WA_INACTIVE) {
    SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (Screen != nullptr) Screen->BringModalFormsToFront();
  }
  message.Result = 0;
}

// ---- Texts

void TPopupForm::UpdateCaller(const TCallerIDInfo& call, const popupWindowStruct& options) {
  callerID_.Name = call.Name;
  callerID_.Number = call.Number;
  callerID_.DisplayName = call.DisplayName;
  callerID_.DisplayNumber = call.DisplayNumber;
  NamePanel->SetCaption(callerID_.DisplayName);
  NumberPanel->SetCaption(callerID_.DisplayNumber);
  if (options.Position == 5) {
    FitPanelText(*NamePanel);
    FitPanelText(*NumberPanel);
  }
  PaintNow();
}

void TPopupForm::UpdateRings(const TCallerIDInfo& call) {
  callerID_.Rings = call.Rings;
  RingProgress->SetPosition(callerID_.Rings);
  RingProgress->SetHint(std::to_string(callerID_.Rings) + " ring" + (callerID_.Rings > 1 ? "s" : ""));
  PaintNow();
}

void TPopupForm::FitPanelText(TPanel& panel) {
  TFont font;
  font.Assign(panel.Font());
  font.SetSize(kMeasureSize);
  TSize extent = TextExtentOf(font, panel.Caption());
  // A caption narrower or lower than the measuring size counts as one unit, so nothing divides by zero.
  const int perPointX = std::max(1, extent.cx / kMeasureSize);
  const int perPointY = std::max(1, extent.cy / kMeasureSize);
  int size = std::max(1, std::min(panel.Width() / perPointX, panel.Height() / perPointY));
  font.SetSize(size);
  extent = TextExtentOf(font, panel.Caption());
  while (!Fits(panel, extent) && size > kSmallestSize) {
    size = size > kFineStepsFrom ? size - kFineStepsFrom : size - 1;
    font.SetSize(size);
    extent = TextExtentOf(font, panel.Caption());
  }
  panel.Font().Assign(font);
}

// ---- Close rules and buttons

void TPopupForm::SetCountdownCaption() {
  CountdownLabel->SetCaption("Closing in " + std::to_string(countdown_) + " seconds ...");
}

// A count that starts at 0 or below closes at the first tick, like one that reaches its end.
void TPopupForm::CountdownTimerTimer() {
  const int n = countdown_;
  countdown_ = n - 1;
  if (n <= 1) Close();
  SetCountdownCaption();
}

void TPopupForm::TimerBtnClick() {
  if (CountdownTimer->Enabled()) {
    CountdownTimer->SetEnabled(false);
    CountdownLabel->SetVisible(false);
    TimerBtn->SetCaption("&Resume");
  } else {
    CountdownTimer->SetEnabled(true);
    CountdownLabel->SetVisible(true);
    TimerBtn->SetCaption("&Pause");
  }
}

void TPopupForm::AutoCloseCBClick() {
  if (!AutoCloseCB->Checked() || !Visible()) return;
  if (services_.CallInProgress && services_.CallInProgress()) return;
  if (MessageBox(Handle(), "The phone is already idle.  Do you wish to close this window now?", "Quorvel",
                 MB_OKCANCEL | MB_ICONQUESTION | MB_TOPMOST) == IDOK) {
    Close();
  }
}

void TPopupForm::PlayBtnClick() {
  if (services_.Announce) services_.Announce(callerID_);
}

void TPopupForm::StopBtnClick() {
  const TCursor previous = Screen != nullptr ? Screen->Cursor() : crDefault;
  if (Screen != nullptr) Screen->SetCursor(crHourGlass);
  try {
    if (services_.StopSound) services_.StopSound();
  } catch (...) {
    if (Screen != nullptr) Screen->SetCursor(previous);
    throw;
  }
  if (Screen != nullptr) Screen->SetCursor(previous);
}

void TPopupForm::PanelMouseDown() {
  if (easyClose_) Close();
}

// The popup leaves the screen at once and gives up its name to the next one; the application frees it once the
// handler that closed it has returned.
void TPopupForm::FormClose(TCloseAction& action) {
  CountdownTimer->SetEnabled(false);
  if (closed_) std::exchange(closed_, nullptr)();
  action = TCloseAction::caFree;
  Hide();
  SetName("");
}

// ---- Factory

TPopupFormFactory::~TPopupFormFactory() {
  if (prepared_ == nullptr) return;
  prepared_->OnDestroy = nullptr;
  // The application's component, freed before the application: deleting it takes it out of its owner.
  delete std::exchange(prepared_, nullptr);
}

void TPopupFormFactory::Prepare(const popupWindowStruct& options) {
  DrawFonts(options);
  MakeFormAhead();
  if (services_.ReserveMemory) services_.ReserveMemory();
}

void TPopupFormFactory::DrawFonts(const popupWindowStruct& options) {
  // What each panel shows: a name, a number as the formatting writes it, the call's time ("Dec 16, 9:30 AM").
  const std::pair<const TFont*, std::string_view> panels[] = {
      {&options.NameFont, "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789 ,.-'&"},
      {&options.NumberFont, "0123456789 ()-+"},
      {&options.TimeFont, "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec 0123456789, : AM PM"},
  };
  // One sample per font not drawn before; panels in the same font share it.
  std::vector<std::pair<const TFont*, std::string>> samples;
  for (const auto& [font, text] : panels) {
    const LogFont handle = font->Handle();
    if (std::find(drawnFonts_.begin(), drawnFonts_.end(), handle) != drawnFonts_.end()) continue;
    const auto same =
        std::find_if(samples.begin(), samples.end(), [&](const auto& s) { return s.first->Handle() == handle; });
    if (same == samples.end()) {
      samples.emplace_back(font, text);
    } else {
      same->second.append(" ").append(text);
    }
  }
  TBitmap scratch;
  for (const auto& [font, text] : samples) {
    scratch.Canvas().Font().Assign(*font);
    const TSize extent = scratch.Canvas().TextExtent(text);
    scratch.SetSize(std::max(1, extent.cx), std::max(1, extent.cy));
    scratch.Canvas().TextOut(0, 0, text);
    drawnFonts_.push_back(font->Handle());
  }
}

// The form and its windows are made here (its client size and each control's parent need them), hidden.
void TPopupFormFactory::MakeFormAhead() {
  if (prepared_ != nullptr || Application == nullptr) return;
  prepared_ = CreateNewForm<TPopupForm>(*Application, services_);
  prepared_->OnDestroy = [this](TComponent*) { prepared_ = nullptr; };
  // The popup keeps its size wherever it is placed: its surface made now is the one it paints on.
  ReserveWindowSurface(prepared_->Handle());
}

TCallPopup& TPopupFormFactory::Create(const TCallerIDInfo& call, std::function<void()> closed) {
  if (Application == nullptr) throw EInvalidOperation("A popup needs the application to own it");
  if (prepared_ == nullptr) return *CreateNewForm<TPopupForm>(*Application, call, std::move(closed), services_);
  TPopupForm& form = *std::exchange(prepared_, nullptr);
  form.OnDestroy = nullptr;
  form.TakeCall(call, std::move(closed));
  return form;
}

} // namespace qv
