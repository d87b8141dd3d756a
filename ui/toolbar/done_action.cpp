/*
 * Carries out the outcome recorded by a finished menu loop, choosing the call by the action and
 * reading only the fields that action uses.
 */
#include "ui/toolbar/done_action.h"

#include "platform/forms/forms.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/item.h"
#include "ui/toolbar/menu_settings.h"

namespace qv {

namespace {

// False as well when there is no screen object or no active form, so help then goes through
// HelpContext.
bool ActiveFormWantsHelpPopups() {
  const TCustomForm* form = Screen != nullptr ? Screen->ActiveForm() : nullptr;
  return form != nullptr && form->BorderIcons().Contains(TBorderIcon::biHelp);
}

} // namespace

void ProcessDoneAction(const TTBDoneActionData& data) {
  switch (data.DoneAction) {
  case TTBDoneAction::tbdaClickItem:
    if (data.Sound && NeedToPlaySound(kMenuCommandSound)) PlayMenuSound(kMenuCommandSound);
    if (data.ClickItem != nullptr) data.ClickItem->PostClick();
    break;
  case TTBDoneAction::tbdaOpenSystemMenu:
    // SendMessage is synchronous: control comes back only once the window has handled the command.
    SendMessage(data.Wnd, WM_SYSCOMMAND, SC_KEYMENU, data.Key);
    break;
  case TTBDoneAction::tbdaHelpContext:
    if (Application == nullptr) break;
    if (ActiveFormWantsHelpPopups())
      Application->HelpCommand(HELP_CONTEXTPOPUP, data.ContextID);
    else
      Application->HelpContext(data.ContextID);
    break;
  case TTBDoneAction::tbdaNone:
  case TTBDoneAction::tbdaCancel:
    break;
  }
}

} // namespace qv
