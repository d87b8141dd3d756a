// The standard controls: `TButton` and `TSpeedButton`, `TCheckBox` and `TRadioButton`, `TLabel`, `TGroupBox`,
// `TPanel`, `TImage`, `TEdit` and `TMemo`, `TListBox` and `TComboBox`.
//
// Each control paints itself on the canvas in the classic look (edges and frame controls) and takes the window
// system's input through the framework's event paths: a press focuses a control that can take the focus; a control
// answers WM_GETDLGCODE for the keys it wants, so that Tab, arrows, Enter and Esc otherwise reach the form's dialog
// keys (CM_DIALOGKEY) and characters with Alt its accelerator (CM_DIALOGCHAR). Buttons and check boxes click on the
// release of the space bar; a button clicks on Enter when it has the focus, or when it is the default one and no
// button has the focus, and on Esc when it is the cancel one, and sets its form's modal result to its own. Setting
// `Checked` in code clicks like the user does (a radio button only when it becomes checked; it then clears the radio
// buttons of the same parent). Edits keep their caret and selection in a `TextEditor` and exchange text with the
// clipboard object; a password edit shows its character and gives nothing to the clipboard. A combo box's list
// drops down in a popup window that never takes the focus: the keys stay with the combo box, which moves the list's
// highlight, chooses with Enter or a click and closes without a change on Esc or when it loses the focus.
//
// User events (OnClick, OnChange) fire for what the user does; setting `ItemIndex` or a list's contents in code fires
// none, setting `Text` fires OnChange of an edit.
//
// Ownership: controls belong to their owner component like every component; the combo box owns its drop-down
// window. Threads: the user-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/forms/controls.h"
#include "platform/forms/text_editor.h"
#include "platform/rtl/lists.h"

namespace qv {

enum class TBevelCut { bvNone, bvLowered, bvRaised };
enum class TBorderStyle { bsNone, bsSingle };
enum class TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };
enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
enum class TOwnerDrawStateItem { odSelected, odFocused, odDisabled, odComboBoxEdit };
using TOwnerDrawState = TSet<TOwnerDrawStateItem>;
using TDrawItemEvent = std::function<void(TWinControl* control, int index, TRect rect, TOwnerDrawState state)>;

// The extent of a single line of text in the font.
TSize TextExtentOf(const TFont& font, std::string_view text);

// ---- Buttons

class TButton : public TCustomControl {
public:
  explicit TButton(TComponent* owner);
  String ClassName() const override { return "TButton"; }

  bool Default() const { return default_; }
  void SetDefault(bool value);
  bool Cancel() const { return cancel_; }
  void SetCancel(bool value) { cancel_ = value; }
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult value) { modalResult_ = value; }
  // OnClick, then the form's modal result becomes the button's (when it has one).
  void Click() override;

protected:
  void Paint() override;
  void Dispatch(TMessage& message) override;

private:
  // Whether Enter presses this button now.
  bool Active() const;

  bool default_ = false;
  bool cancel_ = false;
  TModalResult modalResult_ = mrNone;
  bool pressing_ = false;
  bool spaceDown_ = false;
};

// A flat or raised graphic button with a glyph; with a GroupIndex it stays down when clicked (AllowAllUp lets a
// click bring it up again), and one button of a group is down at a time.
class TSpeedButton : public TGraphicControl {
public:
  explicit TSpeedButton(TComponent* owner);
  String ClassName() const override { return "TSpeedButton"; }

  bool Flat() const { return flat_; }
  void SetFlat(bool value);
  bool Down() const { return down_; }
  void SetDown(bool value);
  int GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int value) { groupIndex_ = value; }
  bool AllowAllUp() const { return allowAllUp_; }
  void SetAllowAllUp(bool value) { allowAllUp_ = value; }
  // The glyph, drawn centred with its bottom-left colour transparent; assign to it, then Invalidate.
  TBitmap& Glyph() { return glyph_; }
  // Pressed: held down by the mouse, or Down.
  bool Pressed() const { return down_ || (pressing_ && inside_); }
  void Click() override;

protected:
  void Paint() override;
  void Dispatch(TMessage& message) override;

private:
  bool flat_ = false;
  bool down_ = false;
  int groupIndex_ = 0;
  bool allowAllUp_ = false;
  bool pressing_ = false;
  bool inside_ = false;
  TBitmap glyph_;
};

// What check boxes and radio buttons share: the box, the caption beside it, the focus rectangle, the space bar
// and the accelerator.
class TButtonControl : public TCustomControl {
public:
  explicit TButtonControl(TComponent* owner);
  String ClassName() const override { return "TButtonControl"; }
  bool Checked() const { return checked_; }
  virtual void SetChecked(bool value);
  TAlignment Alignment() const { return alignment_; }
  // taRightJustify (the default) puts the caption right of the box, taLeftJustify left of it.
  void SetAlignment(TAlignment value);
  // WordWrap breaks a caption wider than its place into lines, centred as a block beside the box.
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool value);

protected:
  virtual bool IsRadio() const { return false; }
  void Paint() override;
  void Dispatch(TMessage& message) override;
  bool checked_ = false;

private:
  TAlignment alignment_ = TAlignment::taRightJustify;
  bool wordWrap_ = false;
  bool spaceDown_ = false;
};

class TCheckBox : public TButtonControl {
public:
  explicit TCheckBox(TComponent* owner) : TButtonControl(owner) {}
  String ClassName() const override { return "TCheckBox"; }
  // A click toggles the box; the change clicks (OnClick).
  void Click() override { SetChecked(!checked_); }
};

class TRadioButton : public TButtonControl {
public:
  explicit TRadioButton(TComponent* owner);
  String ClassName() const override { return "TRadioButton"; }
  // Checking clears the other radio buttons of the parent and clicks; only the checked button is a tab stop.
  void SetChecked(bool value) override;
  void Click() override { SetChecked(true); }

protected:
  bool IsRadio() const override { return true; }
  void Dispatch(TMessage& message) override;
};

// ---- Static controls

class TLabel : public TGraphicControl {
public:
  explicit TLabel(TComponent* owner);
  String ClassName() const override { return "TLabel"; }

  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  // AutoSize (on by default) fits the bounds to the caption: its width and height, or with WordWrap its height at
  // the current width.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool value);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool value);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool value);
  bool ShowAccelChar() const { return showAccelChar_; }
  void SetShowAccelChar(bool value);
  // The control its accelerator focuses; cleared when that control is freed.
  TWinControl* FocusControl() const { return focusControl_; }
  void SetFocusControl(TWinControl* control);

protected:
  void Paint() override;
  void Dispatch(TMessage& message) override;
  void Notification(TComponent* component, TOperation operation) override;
  // A word-wrapped label that sizes itself follows its new width with its height.
  void Resize() override;

private:
  unsigned TextFormat() const;
  void AdjustBounds();

  TAlignment alignment_ = TAlignment::taLeftJustify;
  bool autoSize_ = true;
  bool wordWrap_ = false;
  bool transparent_ = false;
  bool showAccelChar_ = true;
  TWinControl* focusControl_ = nullptr;
};

// A frame with its caption in the top edge; Alt with the caption's accelerator focuses its first control.
class TGroupBox : public TCustomControl {
public:
  explicit TGroupBox(TComponent* owner);
  String ClassName() const override { return "TGroupBox"; }

protected:
  void AdjustClientRect(TRect& rect) override;
  void Paint() override;
  void Dispatch(TMessage& message) override;
};

class TPanel : public TCustomControl {
public:
  explicit TPanel(TComponent* owner);
  String ClassName() const override { return "TPanel"; }

  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut value);
  TBevelCut BevelInner() const { return bevelInner_; }
  void SetBevelInner(TBevelCut value);
  int BevelWidth() const { return bevelWidth_; }
  int BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(int value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  // The extent of a text in the panel's font (what the caption would cover).
  TSize TextExtent(std::string_view text) { return TextExtentOf(Font(), text); }

protected:
  void AdjustClientRect(TRect& rect) override;
  void Paint() override;

private:
  int BorderSize() const;

  TBevelCut bevelOuter_ = TBevelCut::bvRaised;
  TBevelCut bevelInner_ = TBevelCut::bvNone;
  int bevelWidth_ = 1;
  int borderWidth_ = 0;
  TAlignment alignment_ = TAlignment::taCenter;
};

// A picture: the icon when one is set, otherwise the bitmap; at the top-left, centred, or stretched to the bounds.
class TImage : public TGraphicControl {
public:
  explicit TImage(TComponent* owner);
  String ClassName() const override { return "TImage"; }

  TBitmap& Bitmap() { return bitmap_; }
  const TIcon& Icon() const { return icon_; }
  void SetIcon(const TIcon& icon);
  bool Center() const { return center_; }
  void SetCenter(bool value);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool value);
  bool Transparent() const { return bitmap_.Transparent; }
  void SetTransparent(bool value);

protected:
  void Paint() override;

private:
  TBitmap bitmap_;
  TIcon icon_;
  bool center_ = false;
  bool stretch_ = false;
};

// ---- Edits

class TCustomEdit : public TCustomControl {
public:
  TCustomEdit(TComponent* owner, bool multiLine);
  String ClassName() const override { return "TCustomEdit"; }

  int MaxLength() const { return editor_.MaxLength(); }
  void SetMaxLength(int value) { editor_.SetMaxLength(value); }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  char PasswordChar() const { return passwordChar_; }
  void SetPasswordChar(char value);
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle value);
  // AutoSelect (on by default) selects the whole text of a single-line edit when the focus arrives by the keyboard.
  bool AutoSelect() const { return autoSelect_; }
  void SetAutoSelect(bool value) { autoSelect_ = value; }
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }

  int SelStart() const { return editor_.SelStart(); }
  void SetSelStart(int value);
  int SelLength() const { return editor_.SelLength(); }
  void SetSelLength(int value);
  String SelText() const { return editor_.SelText(); }
  // Replaces the selection (read-only or not: code may change the text); OnChange when the text changed.
  void SetSelText(std::string_view text);
  // The caret's position, and its end of the selection.
  int CaretPos() const { return editor_.Caret(); }
  void SelectAll();
  void ClearSelection();
  // Nothing goes to the clipboard from a password edit; cut and paste do nothing in a read-only one. The paste is
  // the edit's WM_PASTE, which a descendant may handle its own way.
  void CopyToClipboard();
  void CutToClipboard();
  void PasteFromClipboard();
  void Clear() { SetText(""); }

  TNotifyEvent OnChange;

protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void Paint() override;
  void Dispatch(TMessage& message) override;
  // OnChange; every change of the text runs it.
  virtual void Change();
  // A key the edit handles itself; answers whether it did.
  virtual bool EditKey(int key, TShiftState shift);
  // Whether the edit shows as read-only: the face colour in place of the window colour (a colour of its own stays).
  virtual bool LooksReadOnly() const { return ReadOnly(); }
  // Replaces the selection as the user does (refused when read-only), and follows the caret.
  void UserReplace(std::string_view text);
  // Makes the caret visible: the horizontal offset of a line, the top line of a memo.
  void ScrollToCaret();
  bool MultiLine() const { return multiLine_; }
  int LineHeight();
  int TopLine() const { return topLine_; }
  void SetTopLine(int line);

  TextEditor editor_;

private:
  String DisplayText() const;
  // The caret position nearest the client point.
  int PositionAt(TPoint point);
  TPoint PointOf(int position);
  void TakeEditorText();
  void MoveVertically(int lines, bool extend);
  void UpdateScrollBar();
  void MouseSelect(const TMessage& message);

  bool multiLine_;
  bool readOnly_ = false;
  char passwordChar_ = 0;
  TBorderStyle borderStyle_ = TBorderStyle::bsSingle;
  bool modified_ = false;
  bool autoSelect_ = true;
  int scrollX_ = 0;
  int topLine_ = 0;
  bool selecting_ = false;
  bool settingText_ = false;

protected:
  TScrollStyle scrollBars_ = TScrollStyle::ssNone;
};

class TEdit : public TCustomEdit {
public:
  explicit TEdit(TComponent* owner) : TCustomEdit(owner, false) {}
  String ClassName() const override { return "TEdit"; }
};

class TMemo;

// A memo's lines as a string list: reading splits the text at its line breaks, changing it rewrites the text with
// CR LF between the lines.
class TMemoStrings : public TStrings {
public:
  explicit TMemoStrings(TMemo& memo) : memo_(memo) {}
  int Count() const override;
  String Get(int index) const override;
  void Put(int index, const String& s) override;
  void Insert(int index, const String& s) override;
  void Delete(int index) override;
  void Clear() override;

private:
  TMemo& memo_;
};

// A multi-line edit. Adding a line appends it with CR LF and scrolls to the end.
class TMemo : public TCustomEdit {
public:
  explicit TMemo(TComponent* owner);
  String ClassName() const override { return "TMemo"; }
  TStrings& Lines() { return lines_; }
  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle value);
  bool WantReturns() const { return wantReturns_; }
  void SetWantReturns(bool value) { wantReturns_ = value; }
  bool WantTabs() const { return wantTabs_; }
  void SetWantTabs(bool value) { wantTabs_ = value; }
  int TopLine() const { return TCustomEdit::TopLine(); }

protected:
  void Dispatch(TMessage& message) override;

private:
  friend class TMemoStrings;
  TMemoStrings lines_;
  bool wantReturns_ = true;
  bool wantTabs_ = false;
};

// ---- Lists

enum class TListBoxStyle { lbStandard, lbOwnerDrawFixed };

class TListBox : public TCustomControl {
public:
  explicit TListBox(TComponent* owner);
  String ClassName() const override { return "TListBox"; }

  // Changing the items keeps ItemIndex while it is still inside the list.
  TStringList& Items() { return items_; }
  int ItemIndex() const { return itemIndex_; }
  void SetItemIndex(int index);
  int ItemHeight();
  void SetItemHeight(int value);
  int TopIndex() const { return topIndex_; }
  void SetTopIndex(int index);
  TListBoxStyle Style() const { return style_; }
  void SetStyle(TListBoxStyle value);
  // Whole rows only: a row the bottom edge would cut is left out (scrolling shows it whole). Off by default.
  bool IntegralHeight() const { return integralHeight_; }
  void SetIntegralHeight(bool value);
  // The item under a client point, or -1.
  int ItemAtPos(TPoint point) const;
  TRect ItemRect(int index) const;

  TDrawItemEvent OnDrawItem;

protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void Paint() override;
  void Dispatch(TMessage& message) override;

private:
  int VisibleCount() const;
  // The user chose an item: it becomes the selection and OnClick runs when it changed.
  void Choose(int index);
  void UpdateScrollBar();

  TStringList items_;
  int itemIndex_ = -1;
  int itemHeight_ = 0;
  int topIndex_ = 0;
  TListBoxStyle style_ = TListBoxStyle::lbStandard;
  bool integralHeight_ = false;
};

enum class TComboBoxStyle { csDropDown, csDropDownList, csOwnerDrawFixed };

class TComboDropDown;

class TComboBox : public TCustomControl {
public:
  explicit TComboBox(TComponent* owner);
  ~TComboBox() override;
  String ClassName() const override { return "TComboBox"; }

  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle value);
  TStringList& Items() { return items_; }
  // Setting it in code fires nothing; the text becomes the item's (empty for -1).
  int ItemIndex() const { return itemIndex_; }
  void SetItemIndex(int index);
  int MaxLength() const { return editor_.MaxLength(); }
  void SetMaxLength(int value) { editor_.SetMaxLength(value); }
  int DropDownCount() const { return dropDownCount_; }
  void SetDropDownCount(int value) { dropDownCount_ = value < 1 ? 1 : value; }
  int ItemHeight();
  void SetItemHeight(int value) { itemHeight_ = value; }
  bool DroppedDown() const;
  void SetDroppedDown(bool value);
  // The editable text's selection (an editable combo box only).
  int SelStart() const { return editor_.SelStart(); }
  int SelLength() const { return editor_.SelLength(); }
  // The item highlighted in the open list.
  int DropDownIndex() const { return listIndex_; }
  // The open list's window, or null.
  TWinControl* DropDownWindow() const;
  // While OnDrawItem runs, the canvas it draws on (the box's or the open list's); otherwise the box's own.
  TCanvas* Canvas() { return drawCanvas_ != nullptr ? drawCanvas_ : TCustomControl::Canvas(); }

  TNotifyEvent OnChange;
  TNotifyEvent OnDropDown;
  TNotifyEvent OnCloseUp;
  TDrawItemEvent OnDrawItem;

protected:
  void CreateParams(TCreateParams& params) override;
  void Paint() override;
  void Dispatch(TMessage& message) override;
  virtual void Change();

private:
  friend class TComboDropDown;
  bool Editable() const { return style_ == TComboBoxStyle::csDropDown; }
  TRect ButtonRect();
  TRect EditRect();
  // The user chose an item: the text follows, then OnClick and OnChange when the index changed.
  void Choose(int index);
  void CloseUp(bool accept);
  bool ComboKey(int key, TShiftState shift);
  void DrawItem(TCanvas& canvas, int index, TRect rect, TOwnerDrawState state);

  TComboBoxStyle style_ = TComboBoxStyle::csDropDown;
  TStringList items_;
  int itemIndex_ = -1;
  int listIndex_ = -1;
  int dropDownCount_ = 8;
  int itemHeight_ = 0;
  TextEditor editor_;
  bool settingText_ = false;
  // Owned as a component of the combo box.
  TComboDropDown* dropDown_ = nullptr;
  TCanvas* drawCanvas_ = nullptr;
};

} // namespace qv
