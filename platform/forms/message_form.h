// The message box as a form, and the message-box service that shows it. The box holds its icon (stop, warning,
// question, information: drawn, from the flags), the text wrapped to at most `kMessageWrapWidth` pixels, and the
// buttons of the flags in a row at the bottom, centred; the flags' default button takes Enter and has the focus,
// the Cancel button (OK when it is the only one) takes Esc and closing the box. The box is owned by the window it is
// shown for and centred on it, on the screen when there is none (or it is hidden); MB_TOPMOST keeps it on top.
//
// Ownership: the service makes one form per box and frees it when it is answered. User-interface thread only.
#pragma once

#include <vector>

#include "platform/forms/forms.h"
#include "platform/forms/message_box.h"
#include "platform/forms/stdctrls.h"

namespace qv {

inline constexpr int kMessageWrapWidth = 360;

class TMessageForm : public TForm {
public:
  TMessageForm(TComponent* owner, HWND ownerWindow, const String& text, const String& caption, UINT flags);
  String ClassName() const override { return "TMessageForm"; }

  // The box's answer (IDOK...) for the modal result it closed with.
  int Answer(TModalResult result) const;
  TLabel* Message() const { return message_; }
  // The icon's picture, or null for a box without one.
  TImage* Icon() const { return icon_; }
  const std::vector<TButton*>& Buttons() const { return buttons_; }

protected:
  void CreateParams(TCreateParams& params) override;

private:
  void Layout();

  HWND ownerWindow_;
  TLabel* message_ = nullptr;
  TImage* icon_ = nullptr;
  std::vector<TButton*> buttons_;
  int cancelAnswer_ = IDCANCEL;
};

// The service that shows message boxes as TMessageForm; it knows the boxes that wait, innermost last.
class TFormMessageBoxService final : public TMessageBoxService {
public:
  int MessageBox(HWND owner, const String& text, const String& caption, UINT flags) override;
  bool Close(const String& text, int answer) override;

private:
  std::vector<TMessageForm*> waiting_;
};

} // namespace qv
