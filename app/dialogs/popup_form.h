// TPopupForm: the window that shows one caller: name, number and time of the call in three panels, the rings on a
// bar, buttons to hear the number again and to stop the sound, and one of two close rules (close when the phone
// stops ringing, or count down and close). It works on its own copy of the call, given when it is made or, for a
// form made ahead, when it is taken (`TakeCall`); a later report replaces only the name and number texts, so Play
// keeps announcing the first report's status and entry.
//
// Placement: `ShowCallPopup` puts the popup on monitor `Monitor` (counted from 1; the first monitor when that one
// does not exist or went away) at one of six places: the four corners of the work area, the centre of the monitor
// rectangle (halves rounding toward zero), or the whole work area (5), where the panels share the height and the
// texts are scaled to fit (`FitPanelText`). The popup is shown and raised without taking the activation from the
// window that has it, so keys typed elsewhere are never lost to it; a click activates it. With OnTop it stays in the
// topmost band and moves back to the top of it whenever it is deactivated, without activating itself.
//
// `TPopupFormFactory` makes the program's popups. Its `Prepare`, run while a call rings, draws the panels' fonts off
// screen once, makes the next popup's form ahead (its controls and their windows, hidden) and has the services make
// the popup's memory resident, so that the popup waits for none of them; `Create` takes that form when there is one.
// A form made ahead has nothing of a call or of the options: the call and its texts, the place, the close rule and
// the fonts are all set by ShowCallPopup, so a popup looks the same whether its form was made ahead or at once.
//
// Lifetime: the application owns the form, also one made ahead (so a close with the action caFree frees it once the
// closing handler has returned); `closed` runs once, from FormClose, so the creator's pointer is cleared at the
// close. A form made ahead stays hidden and without a name until taken (it neither takes the name "PopupForm" from
// a popup made meanwhile nor is found as a popup); one never taken is freed with the factory or with the
// application, whichever goes first. The buttons' glyph files are read when the form is made. The countdown runs on
// a TTimer, hence on the injectable clock. User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/forms_c.h"
#include "app/notify/call_popup.h"
#include "platform/canvas/gdi_objects.h"
#include "platform/forms/comctrls.h"
#include "platform/forms/stdctrls.h"
#include "platform/winsys/ttimer.h"

namespace qv {

// What a popup reaches outside itself.
struct TPopupServices {
  // Loads the sound files, then announces the call (its own sound, else the number, even when numbers are not
  // announced otherwise).
  std::function<void(const TCallerIDInfo& call)> Announce;
  std::function<void()> StopSound;
  // Whether a call is in progress on the line.
  std::function<bool()> CallInProgress;
  // The folder of "play.png" and "stop.png", the buttons' glyphs; a missing file leaves its button blank.
  std::string ResourceFolder;
  // Hears that the popup was shown and its first picture painted (empty: nothing to tell).
  std::function<void()> Painted;
  // Makes resident ahead of a popup the memory it will allocate; run by every Prepare (empty: nothing to do).
  std::function<void()> ReserveMemory;
};

class TPopupForm : public TFormTaskbarC, public TCallPopup {
public:
  static constexpr int kClientWidth = 368;
  static constexpr int kClientHeight = 218;
  static constexpr int kHelpContext = 501;
  static constexpr int kBottomHeight = 75;

  // A popup of a copy of `call`, named as TakeCall names it.
  TPopupForm(TComponent* owner, const TCallerIDInfo& call, std::function<void()> closed, TPopupServices services);
  // A popup made ahead of its call: built and hidden, without a name and without a call until TakeCall.
  TPopupForm(TComponent* owner, TPopupServices services);
  String ClassName() const override { return "TPopupForm"; }

  // Fills, places and shows the popup as `options` say.
  void ShowCallPopup(const popupWindowStruct& options);
  // Copies the name and number texts of `call`; under position 5 their panels' fonts are fitted again.
  void UpdateCaller(const TCallerIDInfo& call, const popupWindowStruct& options) override;
  // Copies the ring count: the bar (full from 11 on) and its hint ("1 ring", "0 ring", "12 rings").
  void UpdateRings(const TCallerIDInfo& call) override;
  // The largest font size, stepping down from what the caption's extent at 24 points suggests, at which the
  // caption fits the panel, 6 points at the least (a caption that does not fit even then is clipped).
  static void FitPanelText(TPanel& panel);

  // TCallPopup
  void Show(const popupWindowStruct& options) override { ShowCallPopup(options); }
  void Close() override { TFormTaskbarC::Close(); }
  bool Visible() const override { return TFormTaskbarC::Visible(); }
  bool CloseWhenIdle() const override { return AutoCloseCB->Visible() && AutoCloseCB->Checked(); }

  // Gives a popup made ahead its copy of `call`, the callback its close runs, and its name: "PopupForm", or
  // "PopupForm_N" while an earlier popup of the same owner still has that name.
  void TakeCall(const TCallerIDInfo& call, std::function<void()> closed);
  // Replaces the callback that the close runs (empty: none); the creator's way back, cut when the creator goes first.
  void SetClosed(std::function<void()> closed) { closed_ = std::move(closed); }
  const TCallerIDInfo& CallerID() const { return callerID_; }
  int Countdown() const { return countdown_; }
  bool EasyClose() const { return easyClose_; }
  const TTimer& Timer() const { return *CountdownTimer; }

  TPanel* NamePanel;
  TPanel* NumberPanel;
  TPanel* TimePanel;
  TPanel* BottomPanel;
  TPanel* CenterPanel;
  TLabel* RingLabel;
  TProgressBar* RingProgress;
  TSpeedButton* PlayBtn;
  TSpeedButton* StopBtn;
  TCheckBox* AutoCloseCB;
  TLabel* CountdownLabel;
  TButton* TimerBtn;
  TButton* CloseBtn;
  TButton* ActionBtn;
  TTimer* CountdownTimer;

protected:
  // WM_ACTIVATE goes to WMActivate only; becoming visible shows the window without activating it.
  void Dispatch(TMessage& message) override;

private:
  void BuildControls();
  void WMActivate(TMessage& message);
  void PlaceOn(const popupWindowStruct& options);
  void PaintNow();

  void FormClose(TCloseAction& action);
  void CountdownTimerTimer();
  void TimerBtnClick();
  void AutoCloseCBClick();
  void PlayBtnClick();
  void StopBtnClick();
  void PanelMouseDown();
  void SetCountdownCaption();

  std::function<void()> closed_;
  TCallerIDInfo callerID_;
  int countdown_ = 0;
  bool easyClose_ = false;
  TPopupServices services_;
};

// The program's popups: each a TPopupForm owned by the application (which must exist).
class TPopupFormFactory final : public TCallPopupFactory {
public:
  explicit TPopupFormFactory(TPopupServices services) : services_(std::move(services)) {}
  // Frees the form made ahead that no popup took.
  ~TPopupFormFactory() override;
  TPopupFormFactory(const TPopupFormFactory&) = delete;
  TPopupFormFactory& operator=(const TPopupFormFactory&) = delete;

  // The form made ahead, given the call and `closed`, when there is one; else a new form.
  TCallPopup& Create(const TCallerIDInfo& call, std::function<void()> closed) override;
  // Draws a sample of the characters each of the three panels shows in its font, off screen, once per font:
  // the first use of a font at a size loads and matches its face and rasterises its glyphs, milliseconds a popup
  // would wait for. The process's text engine keeps them from then on. Then, while the application exists, it makes
  // the next popup's form, hidden, unless one made before still waits (that one is kept). Last the services
  // reserve the memory.
  void Prepare(const popupWindowStruct& options) override;
  // The form made ahead and not yet taken, or null.
  const TPopupForm* Prepared() const { return prepared_; }

private:
  void DrawFonts(const popupWindowStruct& options);
  void MakeFormAhead();

  TPopupServices services_;
  std::vector<LogFont> drawnFonts_;
  // Owned by the application; its OnDestroy clears this, so it never points at a freed form.
  TPopupForm* prepared_ = nullptr;
};

} // namespace qv
