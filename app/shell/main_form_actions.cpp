// The main window's commands of the Action and Setup menus, Exit, the configurable buttons of the standard toolbar,
// the toolbar popup menu and the tray icon with its menu.

#include "app/dialogs/call_timer_form.h"
#include "app/dialogs/notification_form.h"
#include "app/dialogs/option_controls.h"
#include "app/dialogs/program_options.h"
#include "app/dialogs/sleep_mode_form.h"
#include "app/notify/notify.h"
#include "app/settings/settings.h"
#include "app/shell/main_form.h"
#include "app/telephony/telephony.h"
#include "app/telephony/telephony_messages.h"
#include "platform/forms/message_box.h"
#include "platform/winsys/beep.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/view.h"
#include "ui/toolbar/viewer.h"

namespace qv {
namespace {

// The notification options' page each configurable button opens.
int NotificationPageOf(const String& buttonName) {
  // Any other name gives -1, which ConfigurePopupClick takes as no page. The numbers are the page
  // argument of TNotificationForm::Execute: a right click on SoundsBtn leads to page 2.
  if (buttonName == "PopupBtn") return 1;
  if (buttonName == "SoundsBtn") return 2;
  if (buttonName == "CallAlertBtn") return 4;
  if (buttonName == "SleepBtn") return 5;
  return -1;
}

} // namespace

// BuildBars must have run first, since the three toolbars are dereferenced here, and every name
// used must belong to an item already built.
void TMainForm::BindActions() {
  // Several items can share one method, and the sender is passed through because SleepModeAction
  // and ToggleAction decide by it.
  const auto bind = [this](std::initializer_list<const char*> names, void (TMainForm::*handler)(TComponent*)) {
    for (const char* name : names) Item(name).OnClick = [this, handler](TComponent* sender) { (this->*handler)(sender); };
  };
  bind({"CancelAlertMenu", "CancelAlertPopup"}, &TMainForm::CancelAlertClick);
  bind({"SleepMenu", "SleepBtn"}, &TMainForm::SleepModeAction);
  bind({"SleepUpdatePopup"}, &TMainForm::SleepUpdatePopupClick);
  bind({"CallTimerMenu", "CallTimerBtn"}, &TMainForm::CallTimerAction);
  Item("ModemMenu").OnClick = [this](TComponent*) { ShowModemSetup(); };
  bind({"NotificationMenu"}, &TMainForm::NotificationMenuClick);
  bind({"ProgramOptionsMenu"}, &TMainForm::ProgramOptionsMenuClick);
  bind({"ToggleMenu", "ToggleBtn"}, &TMainForm::ToggleAction);
  bind({"ReInitializeMenu"}, &TMainForm::ReInitializeMenuClick);
  bind({"ExitMenu", "ExitPopup"}, &TMainForm::ExitMenuClick);
  bind({"PopupBtn"}, &TMainForm::PopupBtnClick);
  bind({"SoundsBtn"}, &TMainForm::SoundsBtnClick);
  bind({"CallAlertBtn"}, &TMainForm::CallAlertBtnClick);
  bind({"ConfigurePopup"}, &TMainForm::ConfigurePopupClick);
  bind({"OpenPopup"}, &TMainForm::OpenPopupClick);
  for (TTBToolbar* toolbar : {MenuToolbar, StandardToolbar, ViewToolbar}) {
    // The pointer is captured by value, since the loop variable is gone when a button is pressed;
    // the handler then knows which toolbar to search for the item under the mouse.
    toolbar->OnMouseDown = [this, toolbar](TComponent*, TMouseButton button, TShiftState, int x, int y) {
      ToolbarMouseDown(*toolbar, button, x, y);
    };
  }
}

void TMainForm::BindTray() {
  SystemTray->OnClick = [this] { SystemTrayLeftMouseDown(); };
  SystemTray->OnRightClick = [this](int x, int y) { SystemTrayRightMouseDown(x, y); };
}

// ---- Action

void TMainForm::CancelAlertClick(TComponent*) { UpdateCallAlert(false); }

// The wanted state comes from the sender: the button flips itself first, SleepUpdatePopup keeps
// the button's state, and the menu item asks for the opposite of its own mark without changing it.
// Turning on needs a time from the dialog, turning off does not. Example: an unchecked button
// becomes checked, the dialog is cancelled, and the button goes back to what Sleeping() says.
void TMainForm::SleepModeAction(TComponent* sender) {
  TTBCustomItem& button = Item("SleepBtn");
  bool on = false;
  if (sender == &button) {
    on = !button.Checked();
    button.SetChecked(on);
  } else if (sender == &Item("SleepUpdatePopup")) {
    on = button.Checked();
  } else {
    on = !Item("SleepMenu").Checked();
  }
  TCIDNotify& notify = AppNotify();
  if (!on) {
    notify.EndSleepMode();
    return;
  }
  const auto form = MakeOwnedDialog<TSleepModeForm>(notify, [](HWND owner) { TNotificationForm::Execute(owner, 5); });
  if (form->ShowModalCentered(Handle()) == mrOk) {
    notify.StartSleepMode(form->GetSleepUntil());
  } else {
    // Cancelling leaves the notifier as it was, so a sleep already running goes on; only the
    // button, perhaps flipped above, is set right again.
    button.SetChecked(notify.Sleeping());
  }
}

// Passing the item itself makes SleepModeAction take its second branch, so a checked button stays
// checked and the dialog opens again for a new time.
void TMainForm::SleepUpdatePopupClick(TComponent*) { SleepModeAction(&Item("SleepUpdatePopup")); }

void TMainForm::CallTimerAction(TComponent*) {
  // Each use a new window of its own, which frees itself when closed.
  CreateNewForm<TCallTimerForm>(*Application)->ShowCentered(Handle());
}

// ---- Setup

void TMainForm::NotificationMenuClick(TComponent*) { TNotificationForm::Execute(Handle(), 0); }

void TMainForm::ProgramOptionsMenuClick(TComponent*) { TProgramForm::Execute(Handle(), 0, Settings()); }

// The sender's mark is the state before the click: an unchecked item asks for online, a checked
// one for offline. A sender that is no toolbar item counts as a wish for offline and so still
// meets the question.
void TMainForm::ToggleAction(TComponent* sender) {
  const auto* item = dynamic_cast<TTBCustomItem*>(sender);
  const bool online = item != nullptr && !item->Checked();
  TSettings& settings = Settings();
  if (online) {
    settings.LineOpen = true;
    OpenConfiguredLine();
  } else if (MessageBox(Handle(), "If you take the modem offline Quorvel will no longer detect incoming calls.",
                        "Quorvel", MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK) {
    AppTelephony().CloseLine();
    settings.LineOpen = false;
  } else {
    // Offline was declined, so the setting again says open; the status is still refreshed and the
    // options saved below, as in the other two cases.
    settings.LineOpen = true;
  }
  UpdateStatus();
  settings.SaveModemOptions();
}

void TMainForm::ReInitializeMenuClick(TComponent*) {
  // Handled as the telephony object's own request.
  PostMessage(Handle(), UM_REINITIALIZE, 0, 0);
}

void TMainForm::ExitMenuClick(TComponent*) {
  AppTelephony().ShutdownTapi();
  Application->Terminate();
}

// ---- The configurable buttons

void TMainForm::PopupBtnClick(TComponent*) {
  TTBCustomItem& button = Item("PopupBtn");
  button.SetChecked(!button.Checked());
  Settings().PopupEnabled = button.Checked();
  Settings().SaveNotificationOptions();
}

void TMainForm::SoundsBtnClick(TComponent*) {
  TTBCustomItem& button = Item("SoundsBtn");
  button.SetChecked(!button.Checked());
  Settings().SoundEnabled = button.Checked();
  Settings().SaveNotificationOptions();
}

void TMainForm::CallAlertBtnClick(TComponent*) {
  TSettings& settings = Settings();
  settings.CallAlertEnabled = !Item("CallAlertBtn").Checked();
  settings.SaveNotificationOptions();
  // Off cancels the count; on shows a count still pending.
  UpdateCallAlert(settings.CallAlertEnabled);
}

void TMainForm::ToolbarMouseDown(TTBToolbar& toolbar, TMouseButton button, int x, int y) {
  if (button != TMouseButton::mbRight) return;
  TTBCustomItem& configure = Item("ConfigurePopup");
  TTBCustomItem& sleepUpdate = Item("SleepUpdatePopup");
  // The popup menu is shared by the toolbars, so both items that depend on a button are hidden
  // first; a click beside the items would otherwise show those of the last button.
  configure.SetVisible(false);
  sleepUpdate.SetVisible(false);
  if (const TTBItemViewer* viewer = toolbar.View().ViewerFromPoint({x, y})) {
    TTBCustomItem& item = viewer->Item();
    if (item.Tag() == 1) {
      // A right click on SoundsBtn, whose tag is 1, gives "&Configure Sounds"; the popup component
      // is how ConfigurePopupClick learns the button later.
      configure.SetCaption("&Configure " + item.Caption());
      configure.SetVisible(true);
      ToolbarPopupMenu->SetPopupComponent(&item);
    }
    sleepUpdate.SetVisible(&item == &Item("SleepBtn") && AppNotify().Sleeping());
  }
  // x and y serve only for the search within the toolbar; the menu opens at a screen position, so
  // the cursor is asked for.
  const TPoint cursor = GetCursorPos();
  ToolbarPopupMenu->Popup(cursor.X, cursor.Y);
}

void TMainForm::ConfigurePopupClick(TComponent*) {
  const TComponent* button = ToolbarPopupMenu->PopupComponent();
  const int page = button != nullptr ? NotificationPageOf(button->Name()) : -1;
  if (page >= 0) TNotificationForm::Execute(Handle(), page);
}

// ---- The tray

void TMainForm::OpenPopupClick(TComponent*) {
  if (IsIconic(Application->Handle())) {
    Application->Restore();
    return;
  }
  // The program's active window to the front: the main window is minimised only when it is that window.
  TCustomForm* active = Screen->ActiveForm();
  if (active != nullptr) SetForegroundWindow(active->Handle());
  if (active == this) {
    Application->Minimize();
  } else {
    MessageBeep(0);
  }
}

void TMainForm::SystemTrayLeftMouseDown() {
  // With AutoCancel a click on the icon also ends the alert, before the window comes up.
  if (Settings().AutoCancel) UpdateCallAlert(false);
  Restore();
}

void TMainForm::SystemTrayRightMouseDown(int x, int y) { SystemTray->Popup(x, y); }

} // namespace qv
