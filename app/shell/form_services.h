// The program's forms framework: the screen and application objects, and the message box and the common dialogs
// shown as the framework's own forms (the message-box and dialog services), for as long as a scope object lives.
// Program start-up makes it once the presenter is chosen and before any window, on a display and off screen alike;
// shut-down ends it after the windows are gone and before the presenter goes. Ending it puts back the services that
// were there before.
//
// Ownership: the scope owns the screen and application objects (and so every form the application owns). Main
// thread only; one scope at a time, as there is one application object.
#pragma once

#include <memory>

#include "platform/rtl/string_type.h"

namespace qv {

class TApplication;
class TDialogService;
class TMessageBoxService;
class TScreen;

class TProgramForms {
public:
  // `title` is the application's title: the caption of the message boxes the framework shows on its own. Without
  // `formBoxes` the message boxes and dialogs stay the services installed before (off screen, standard error).
  explicit TProgramForms(const String& title, bool formBoxes = true);
  ~TProgramForms();
  TProgramForms(const TProgramForms&) = delete;
  TProgramForms& operator=(const TProgramForms&) = delete;

private:
  std::unique_ptr<TScreen> screen_;
  std::unique_ptr<TApplication> application_;
  std::shared_ptr<TMessageBoxService> previousMessageBoxes_;
  std::shared_ptr<TDialogService> previousDialogs_;
};

} // namespace qv
