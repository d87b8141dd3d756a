// How a modal menu loop ended, and carrying it out once the loop has unwound: click the chosen item (later, from
// the message loop), open a window's system menu, or show context help.
//
// The record is written by the menu loop and handed to `ProcessDoneAction` by whoever ran the loop. Plain data; the
// item it names must still be alive when it is processed. User-interface thread.
#pragma once

#include <cstdint>

#include "platform/winsys/messages.h"

namespace qv {

class TTBCustomItem;

enum class TTBDoneAction : std::uint8_t { tbdaNone, tbdaCancel, tbdaClickItem, tbdaOpenSystemMenu, tbdaHelpContext };

struct TTBDoneActionData {
  TTBDoneAction DoneAction = TTBDoneAction::tbdaNone;
  // tbdaClickItem: the item to click; tbdaOpenSystemMenu: the window; tbdaHelpContext: the help context number.
  TTBCustomItem* ClickItem = nullptr;
  HWND Wnd = nullptr;
  std::intptr_t ContextID = 0;
  // tbdaClickItem: play the menu command sound; tbdaOpenSystemMenu: the character handed to the system menu.
  bool Sound = false;
  LPARAM Key = 0;
};

// The sound event of a chosen menu command.
inline constexpr const char* kMenuCommandSound = "MenuCommand";

// Clicks through `PostClick` (after a "MenuCommand" sound when asked for and the scheme has one), sends
// WM_SYSCOMMAND(SC_KEYMENU, Key) to the window, or asks the application for help: a popup beside the control when
// the active form has the help border icon, the help context otherwise. None and cancel do nothing.
void ProcessDoneAction(const TTBDoneActionData& data);

} // namespace qv
