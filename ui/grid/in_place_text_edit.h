// TdiInplaceTextEdit: the single-line text editor a hosting control places over a cell, a control over the native
// edit (window class "EDIT").
//
// The container gives the text, the length limit and the character case (`UpdateContents`); the text as loaded is
// kept so that Escape (`Reset`) restores it however often the text changed. The selection and the modified flag live
// in the native edit while its window exists; the flag is kept across a re-creation of the window (border style,
// character case, hidden selection and OEM conversion re-create it). The formatting rectangle follows the bounds.
//
// Threads: the user-interface thread only.
#pragma once

#include "platform/forms/stdctrls.h"
#include "ui/grid/in_place_editor.h"

namespace qv {

class TdiInplaceTextEdit : public TdiInplaceEdit {
public:
  explicit TdiInplaceTextEdit(TComponent* owner);
  String ClassName() const override { return "TdiInplaceTextEdit"; }

  // The virtual operations added, in slot order.
  virtual void DoSetMaxLength(int length);
  virtual int GetSelStart();
  virtual void SetSelStart(int position);
  virtual int GetSelLength();
  // Selects `length` characters from the selection's start and scrolls the caret into view.
  virtual void SetSelLength(int length);
  virtual String GetSelText();
  // The text as loaded by UpdateContents.
  virtual void Reset();
  // Copies at most size - 1 selected characters and a NUL; answers how many characters it copied.
  virtual int GetSelTextBuf(char* buffer, int size);
  virtual bool IsEditClass() { return true; }

  void BoundsChanged() override;
  TFormBorderStyle GetBorderStyle() override { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle style) override;
  bool GetReadOnly() override { return readOnly_; }
  void SetReadOnly(bool value) override;
  void DeSelect() override;
  void SelectAll() override;
  void UpdateContents() override;
  bool IsSupportedAction() override { return true; }
  // The native edit's text.
  String GetEditingText() override;
  void SetEditingText(const String& text) override;

  void Clear();
  void ClearSelection();
  void CopyToClipboard();
  void CutToClipboard();
  void PasteFromClipboard();
  void SetSelText(const String& text);
  bool GetModified();
  void SetModified(bool value);
  TEditCharCase CharCase() const { return charCase_; }
  void SetCharCase(TEditCharCase value);
  bool HideSelection() const { return hideSelection_; }
  void SetHideSelection(bool value);
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int value);
  bool OEMConvert() const { return oemConvert_; }
  void SetOEMConvert(bool value);
  char PasswordChar() const { return passwordChar_; }
  void SetPasswordChar(char value);
  bool AutoSelect() const { return autoSelect_; }
  void SetAutoSelect(bool value) { autoSelect_ = value; }
  const String& LoadedText() const { return loadedText_; }

protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void DestroyWnd() override;
  // The native edit paints the text into the control's paint DC.
  void PaintWindow(HDC dc) override;
  // Escape restores the loaded text before the base routes the key.
  void KeyDown(int& key, TShiftState shift) override;

private:
  // The control's text and the native edit's.
  void PutText(const String& text);
  void Recreate();

  String loadedText_;
  int maxLength_ = 0;
  TFormBorderStyle borderStyle_ = TFormBorderStyle::bsNone;
  char passwordChar_ = 0;
  bool readOnly_ = false;
  bool autoSelect_ = true;
  bool hideSelection_ = true;
  bool oemConvert_ = false;
  TEditCharCase charCase_ = TEditCharCase::ecNormal;
  bool modified_ = false;
};

} // namespace qv
