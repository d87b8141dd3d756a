// What the option dialogs share: a number edit tied to its up-down (and to the radio button of the option the
// number belongs to), the help button that opens the help topic of the dialog's context, and the modal run of a
// dialog made owned by the application object and freed after it closes, whatever happened meanwhile.
//
// Controls belong to the component that places them, as every control does. User-interface thread only.
#pragma once

#include <memory>

#include "app/dialogs/integer_edit.h"
#include "platform/forms/comctrls.h"
#include "platform/forms/forms.h"
#include "platform/forms/stdctrls.h"

namespace qv {

// Makes a control of type T placed on `parent` (named, captioned, at `bounds`) and owned by the form `parent` lies on,
// so that every control of a dialog is found by its name on the dialog.
template <typename T>
T* PlaceOn(TWinControl& parent, const String& name, TRect bounds, const String& caption) {
  TComponent* owner = &parent;
  for (TWinControl* up = &parent; up != nullptr; up = up->Parent()) {
    if (dynamic_cast<TCustomForm*>(up) != nullptr) owner = up;
  }
  T* control = new T(owner);
  control->SetName(name);
  control->SetCaption(caption);
  control->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  control->SetParent(&parent);
  return control;
}

struct TNumberRange {
  int Min = 0;
  int Max = 0;
  int Position = 0;
  int MaxLength = 0;  // characters the edit takes
};

// A digits-only edit on `parent`, with an up-down taking the right 15 pixels of `bounds` that stops at the range's
// ends and writes no thousands separator; typing into the edit checks `option` (when given).
TIntegerEdit* PlaceNumber(TWinControl& parent, const String& name, TRect bounds, TNumberRange range,
                          TUpDown*& upDown, TRadioButton* option = nullptr);

// A "&Help" button at `bounds` that asks for the help topic `context()` answers when clicked.
TButton* PlaceHelpButton(TWinControl& parent, TRect bounds, std::function<std::intptr_t()> context);

// A dialog of class T made owned by the application object, constructed with `args` and finished; the pointer frees
// it (taking it off the application's components).
template <typename T, typename... Args>
std::unique_ptr<T> MakeOwnedDialog(Args&&... args) {
  return std::unique_ptr<T>(CreateNewForm<T>(*Application, std::forward<Args>(args)...));
}

} // namespace qv
