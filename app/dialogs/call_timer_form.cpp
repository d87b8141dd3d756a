/*
 * Runs a stopwatch window on three tick values: the sum of finished runs, the start of the current
 * run and the latest timer tick. The toggle button starts and stops the one-second timer, whose
 * enabled flag is the only record of whether a run is in progress. Each timer tick stores the time
 * and redraws the display, which is computed from those three values. Starts, stops and resets
 * also add a line to the details memo, which fills even while the details are out of view.
 */
#include "app/dialogs/call_timer_form.h"

#include <cstdio>
#include <string>

#include "platform/rtl/clock.h"
#include "platform/rtl/format_datetime.h"

namespace qv {
namespace {

constexpr const char* kCaption = "Call Timer";

template <typename T>
T* Place(TCallTimerForm& form, const String& name, TRect bounds, const String& caption) {
  T* control = new T(&form);
  control->SetName(name);
  control->SetCaption(caption);
  control->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  control->SetParent(&form);
  return control;
}

// "CallTimerForm", or "CallTimerForm_N" while an earlier timer of the same owner has that name.
String UniqueFormName(const TComponent* owner) {
  String name = "CallTimerForm";
  // Tries names until one is free: with "CallTimerForm" and "CallTimerForm_1" taken, the result is
  // "CallTimerForm_2". Without an owner there is nothing to search and the plain name stands.
  for (int n = 1; owner != nullptr && owner->FindComponent(name) != nullptr; ++n) {
    name = "CallTimerForm_" + std::to_string(n);
  }
  return name;
}

} // namespace

TCallTimerForm::TCallTimerForm(TComponent* owner) : TFormTaskbarC(owner) {
  SetName(UniqueFormName(owner));
  SetCaption(kCaption);
  SetHelpContext(kHelpContext);
  SetBorderStyle(TFormBorderStyle::bsSingle);
  SetBorderIcons(TBorderIcons{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize});
  SetFormStyle(TFormStyle::fsStayOnTop);
  SetClientSize(226, 83);
  BuildControls();
  // Fills the display before any timer tick; with all values at zero it reads 00:00:00.
  OnShow = [this](TComponent*) { UpdateDisplay(); };
  OnClose = [](TComponent*, TCloseAction& action) { action = TCloseAction::caFree; };
}

void TCallTimerForm::BuildControls() {
  ElapsedEdit = Place<TEdit>(*this, "ElapsedEdit", {8, 8, 136, 44}, "");
  ElapsedEdit->SetReadOnly(true);
  ElapsedEdit->Font().SetHeight(-24);
  ToggleBtn = Place<TButton>(*this, "ToggleBtn", {144, 6, 219, 29}, "&Start");
  ToggleBtn->SetDefault(true);
  ResetBtn = Place<TButton>(*this, "ResetBtn", {144, 31, 219, 54}, "&Reset");
  OkBtn = Place<TButton>(*this, "OkBtn", {144, 56, 219, 79}, "Close");
  DetailBtn = Place<TButton>(*this, "DetailBtn", {8, 56, 96, 79}, "&Details >>");
  // This and the controls placed lower start beneath the 83-pixel client area, so they exist from
  // the start but come into view only when the details button makes the window taller.
  DetailMemo = Place<TMemo>(*this, "DetailMemo", {8, 88, 219, 156}, "");
  DetailMemo->SetReadOnly(true);
  DetailMemo->SetScrollBars(TScrollStyle::ssVertical);
  OnTopCB = Place<TCheckBox>(*this, "OnTopCB", {8, 164, 136, 181}, "&Always on Top");
  OnTopCB->SetChecked(true);
  HelpBtn = Place<TButton>(*this, "HelpBtn", {144, 162, 219, 185}, "&Help");
  CallTimer = new TTimer(this);
  CallTimer->SetEnabled(false);
  CallTimer->SetInterval(1000);
  CallTimer->SetOnTimer([this](TTimer&) { CallTimerTimer(); });

  ToggleBtn->OnClick = [this](TComponent*) { ToggleBtnClick(); };
  ResetBtn->OnClick = [this](TComponent*) { ResetBtnClick(); };
  OkBtn->OnClick = [this](TComponent*) { Close(); };
  // Escape closes the timer as it closes every other dialog.
  OkBtn->SetCancel(true);
  DetailBtn->OnClick = [this](TComponent*) { DetailBtnClick(); };
  OnTopCB->OnClick = [this](TComponent*) { SetTopMost(OnTopCB->Checked()); };
  HelpBtn->OnClick = [](TComponent*) { Application->HelpContext(kHelpContext); };
}

String TCallTimerForm::ElapsedText(std::uint32_t ms) {
  const std::uint32_t s = ms / 1000;
  char text[40];
  // Pads with spaces, which the loop turns into zeros: 3725000 ms is 3725 s, giving " 1: 2: 5" and
  // then "01:02:05". Hours are not reduced modulo 24.
  std::snprintf(text, sizeof text, "%2u:%2u:%2u", s / 3600, s / 60 % 60, s % 60);
  String result = text;
  for (char& c : result) {
    if (c == ' ') c = '0';
  }
  return result;
}

void TCallTimerForm::UpdateDisplay() {
  // Unsigned arithmetic carries a run over the counter's wrap: a start at 4294967000 and a tick at
  // 704 differ by 296 + 704 = 1000 ms.
  const String text = ElapsedText(lastTick_ - startTick_ + accumulated_);
  ElapsedEdit->SetText(text);
  // The handle is tested first, so the minimised state is asked only of an existing window.
  SetCaption(HandleAllocated() && IsIconic(Handle()) ? String(kCaption) + " [" + text + "]" : String(kCaption));
}

void TCallTimerForm::Log(const String& prefix) { DetailMemo->Lines().Add(prefix + DateTimeToStr(GetClock().Now())); }

void TCallTimerForm::ToggleBtnClick() {
  // The new state, not the old one: a disabled timer means this click starts a run.
  const bool running = !CallTimer->Enabled();
  CallTimer->SetEnabled(running);
  if (running) {
    startTick_ = GetClock().TickCount();
    Log("Started: ");
    ToggleBtn->SetCaption("&Stop");
  } else {
    // Adds the run up to this moment, not to the last timer tick: started at 5000 and stopped at
    // 7400, it adds 2400 ms.
    accumulated_ += GetClock().TickCount() - startTick_;
    Log("Stopped: ");
    ToggleBtn->SetCaption("&Start");
  }
}

void TCallTimerForm::ResetBtnClick() {
  accumulated_ = 0;
  // The timer is left alone, so a reset during a run keeps counting, now from zero. Both ticks get
  // the same value so that their difference is zero when the display is redrawn at once.
  startTick_ = lastTick_ = GetClock().TickCount();
  UpdateDisplay();
  Log("Reset: ");
}

void TCallTimerForm::CallTimerTimer() {
  lastTick_ = GetClock().TickCount();
  UpdateDisplay();
}

void TCallTimerForm::DetailBtnClick() {
  detailsShown_ = !detailsShown_;
  SetHeight(detailsShown_ ? kOpenHeight : kClosedHeight);
  DetailBtn->SetCaption(detailsShown_ ? "No &Details" : "&Details >>");
}

} // namespace qv
