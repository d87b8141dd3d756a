#include "platform/forms/message_box.h"

#include <array>
#include <iostream>
#include <utility>

#include "platform/forms/forms.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

// Waits for nobody: the answer is the button that the flags mark as default.
class StandardErrorBox final : public TMessageBoxService {
public:
  int MessageBox(HWND, const String& text, const String& caption, UINT flags) override {
    std::cerr << caption << ": " << text << '\n';
    return DefaultButton(flags);
  }
};

class StandardErrorHelp final : public THelpService {
public:
  bool Help(const String&, UINT, std::intptr_t data) override {
    std::cerr << "help: " << data << '\n';
    return true;
  }
};

// A function's static is made at first use, so the slot is ready even for calls during static
// initialisation.
std::shared_ptr<TMessageBoxService>& BoxService() {
  static std::shared_ptr<TMessageBoxService> service = std::make_shared<StandardErrorBox>();
  return service;
}

std::shared_ptr<THelpService>& HelpServiceSlot() {
  static std::shared_ptr<THelpService> service = std::make_shared<StandardErrorHelp>();
  return service;
}

} // namespace

// Hands back the previous service, so that a caller can restore it later; null puts the standard
// error one back.
std::shared_ptr<TMessageBoxService> SetMessageBoxService(std::shared_ptr<TMessageBoxService> service) {
  if (!service) service = std::make_shared<StandardErrorBox>();
  return std::exchange(BoxService(), std::move(service));
}

std::shared_ptr<THelpService> SetHelpService(std::shared_ptr<THelpService> service) {
  if (!service) service = std::make_shared<StandardErrorHelp>();
  return std::exchange(HelpServiceSlot(), std::move(service));
}

// The slot owns the object, so the reference may dangle once SetHelpService replaces it.
THelpService& CurrentHelpService() { return *HelpServiceSlot(); }

// The low four bits choose the row, the next hexadecimal digit but one the button. 0x104 gives row
// 4, index 1, thus IDNO; 0x201 points at an empty place in row 1 and falls back to IDOK.
int DefaultButton(UINT flags) {
  static constexpr std::array<std::array<int, 3>, 6> kButtons{{{IDOK, 0, 0},
                                                              {IDOK, IDCANCEL, 0},
                                                              {IDABORT, IDRETRY, IDIGNORE},
                                                              {IDYES, IDNO, IDCANCEL},
                                                              {IDYES, IDNO, 0},
                                                              {IDRETRY, IDCANCEL, 0}}};
  const UINT set = flags & 0xF;
  const auto& buttons = kButtons[set < kButtons.size() ? set : 0];
  const UINT index = (flags >> 8) & 0xF;
  return index < buttons.size() && buttons[index] != 0 ? buttons[index] : buttons[0];
}

int MessageBox(HWND owner, const String& text, const String& caption, UINT flags) {
  // The service may be replaced while it answers: hold this one.
  const std::shared_ptr<TMessageBoxService> service = BoxService();
  // An owner that is already disabled is left alone, so that a nested box does not enable it while
  // an outer one still runs.
  const bool disable = owner != nullptr && IsWindowEnabled(owner);
  if (disable) EnableWindow(owner, false);
  struct Reenable {
    HWND window;
    // Runs on an exception too, and the owner may have been destroyed while the box was up.
    ~Reenable() {
      if (window != nullptr && IsWindow(window)) EnableWindow(window, true);
    }
  } reenable{disable ? owner : nullptr};
  return service->MessageBox(owner, text, caption, flags);
}

bool CloseMessageBox(const String& text, int answer) {
  const std::shared_ptr<TMessageBoxService> service = BoxService();
  return service->Close(text, answer);
}

HWND MessageBoxOwner() {
  // An active form without a handle is passed over in favour of the application window.
  if (Screen != nullptr && Screen->ActiveForm() != nullptr && Screen->ActiveForm()->HandleAllocated())
    return Screen->ActiveForm()->Handle();
  return Application != nullptr ? Application->Handle() : nullptr;
}

void ShowMessage(const String& text) {
  MessageBox(MessageBoxOwner(), text, Application != nullptr ? Application->Title() : String(), MB_OK);
}

} // namespace qv
