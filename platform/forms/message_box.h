// The message-box and help services: process-wide objects the program installs once at start (tests install
// answerers per test). Installing answers the previous service; installing null restores the default.
//
// `MessageBox` keeps its owner window disabled while the service answers, so the owner takes no input meanwhile.
// The default message box writes the caption and the text to standard error and answers the default button of the
// flags; the default help writes "help: <data>" to standard error. User-interface thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/rtl/string_type.h"
#include "platform/winsys/beep.h"
#include "platform/winsys/messages.h"

namespace qv {

// Buttons (the low four bits), icons (MB_ICONHAND and the others come with MessageBeep), the default button, and
// the placement of the box.
inline constexpr UINT MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
                      MB_RETRYCANCEL = 0x5, MB_ICONSTOP = MB_ICONHAND, MB_ICONERROR = MB_ICONHAND,
                      MB_ICONWARNING = MB_ICONEXCLAMATION, MB_ICONINFORMATION = MB_ICONASTERISK,
                      MB_DEFBUTTON1 = 0x0, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200, MB_TOPMOST = 0x40000;
// Answers.
inline constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

class TMessageBoxService {
public:
  virtual ~TMessageBoxService() = default;
  // Shows the box and answers the button the user chose.
  virtual int MessageBox(HWND owner, const String& text, const String& caption, UINT flags) = 0;
  // Closes the innermost box with `text` that this service shows and that waits for its answer, as if the user
  // chose `answer` (its MessageBox answers that); false when none waits. A service that answers at once has none.
  virtual bool Close(const String& text, int answer) {
    static_cast<void>(text);
    static_cast<void>(answer);
    return false;
  }
};

class THelpService {
public:
  virtual ~THelpService() = default;
  // Carries out the help command for the help file; answers whether help was shown.
  virtual bool Help(const String& helpFile, UINT command, std::intptr_t data) = 0;
};

std::shared_ptr<TMessageBoxService> SetMessageBoxService(std::shared_ptr<TMessageBoxService> service);
std::shared_ptr<THelpService> SetHelpService(std::shared_ptr<THelpService> service);
THelpService& CurrentHelpService();

// The button a box with these flags has as its default: the one MB_DEFBUTTONn names, the first when it names none.
int DefaultButton(UINT flags);

// The owner of a box the program shows on its own: the active form, the application window when there is none.
HWND MessageBoxOwner();

int MessageBox(HWND owner, const String& text, const String& caption, UINT flags);
// Closes the innermost waiting box with `text` from code, as if the user chose `answer` (a box whose news is out of
// date); false when no such box waits.
bool CloseMessageBox(const String& text, int answer);
// An OK box with the application's title as caption, owned by the active form (the application window when none).
void ShowMessage(const String& text);

} // namespace qv
