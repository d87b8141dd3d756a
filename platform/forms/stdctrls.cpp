/*
 * Implements the standard controls on top of the base control classes: buttons, check and radio
 * buttons, labels, group boxes, panels, images, edits, memos, list boxes and combo boxes. Messages
 * enter through a control's Dispatch, which updates the control's fields, passes most messages on
 * to the inherited Dispatch and asks for a repaint; Paint then draws from those fields alone.
 * Edits and the editable combo box keep text, caret and selection in a TextEditor and copy its
 * text into the control's own text, with settingText_ raised so that the resulting notification is
 * not loaded back into the editor. The key, character and line-painting helpers at the top serve
 * both of them. List and combo boxes keep two paths apart: SetItemIndex changes the selection
 * silently, while Choose, the user's path, also raises the events.
 */
#include "platform/forms/stdctrls.h"

#include <algorithm>

#include "platform/canvas/draw_text.h"
#include "platform/canvas/edges.h"
#include "platform/forms/clipboard.h"
#include "platform/forms/control_support.h"
#include "platform/forms/forms.h"
#include "platform/rtl/exceptions.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/scroll_bar.h"

namespace qv {

namespace {

constexpr int kCheckBoxSize = 13;
// ButtonRect and EditRect both cut the client area at this width, so the arrow button and the text
// part never overlap.
constexpr int kComboButtonWidth = 17;
// Painting adds this margin before the text and hit testing subtracts it again; both have to use
// the same value or clicks land beside the character aimed at.
constexpr int kTextMargin = 2;

// The caret and selection of one line of an edit drawn at `x`, `y`: the text, the selected part on the highlight
// when `showSelection`, the caret when it lies on the line.
struct LinePaint {
  std::string_view text;
  // Both selection ends count from the start of this line and may lie outside it, because
  // PaintLine clamps them. A selection of 3 to 12 on a line starting at 10 with five characters
  // arrives as -7 and 2 and is drawn as 0 to 2.
  int selStart = 0;
  int selEnd = 0;
  // -1 means that no caret is drawn on this line.
  int caret = -1;
  bool showSelection = false;
};

// Draws the whole line in the normal colour first and then paints the selected stretch over it, so
// the unselected text needs no splitting into pieces. The caret comes last and stays visible on
// top of the highlight.
void PaintLine(TCanvas& canvas, int x, int y, int height, const LinePaint& line, TColor textColor) {
  canvas.Brush().SetStyle(TBrushStyle::bsClear);
  canvas.Font().SetColor(textColor);
  canvas.TextOut(x, y, line.text);
  const int length = static_cast<int>(line.text.size());
  const int from = std::clamp(line.selStart, 0, length), to = std::clamp(line.selEnd, 0, length);
  if (line.showSelection && from < to) {
    // The highlight starts after the measured width of the text before the selection, so it
    // follows proportional fonts.
    const int left = x + canvas.TextWidth(line.text.substr(0, static_cast<std::size_t>(from)));
    const std::string_view selected = line.text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    canvas.Brush().SetStyle(TBrushStyle::bsSolid);
    canvas.Brush().SetColor(clHighlight);
    canvas.FillRect({left, y, left + canvas.TextWidth(selected), y + height});
    canvas.Brush().SetStyle(TBrushStyle::bsClear);
    canvas.Font().SetColor(clHighlightText);
    canvas.TextOut(left, y, selected);
  }
  // A caret equal to the length is valid and stands after the last character; a value outside the
  // line draws nothing.
  if (line.caret >= 0 && line.caret <= length) {
    const int at = x + canvas.TextWidth(line.text.substr(0, static_cast<std::size_t>(line.caret)));
    canvas.Brush().SetStyle(TBrushStyle::bsSolid);
    canvas.Brush().SetColor(clWindowText);
    canvas.FillRect({at, y, at + 1, y + height});
  }
}

// The keys an edit line shares with the editable combo box: Left, Right, Home, End (with Shift extending and Ctrl
// by words), Delete, and the clipboard keys. Answers whether it took the key; `changed` tells of a text change.
struct EditLineOptions {
  bool readOnly = false;
  // False for an edit with a password character, which blocks cutting as well as copying.
  bool canCopy = true;
};

// With nothing selected the clipboard keeps what it holds, instead of being overwritten with an
// empty text.
void CopySelection(const TextEditor& editor, const EditLineOptions& options) {
  if (options.canCopy && editor.SelLength() > 0) Clipboard().SetAsText(editor.SelText());
}

// Works on the editor alone. The caller has to copy the text into its control when `changed` comes
// back true, and to scroll and repaint whenever the key was taken. A key blocked by the options
// still counts as taken, so it isn't offered to anything else.
bool EditLineKey(TextEditor& editor, int key, TShiftState shift, const EditLineOptions& options, bool& changed) {
  const bool ctrl = shift.Contains(TShiftStateItem::ssCtrl);
  const bool extend = shift.Contains(TShiftStateItem::ssShift);
  const int caret = editor.Caret();
  changed = false;
  switch (key) {
    case VK_LEFT:
      // Without Shift or Ctrl, Left on a selection collapses it to its start instead of moving one
      // position further; Right does the same towards the end.
      if (ctrl) editor.MoveCaret(editor.PreviousWordStart(caret), extend);
      else if (!extend && editor.SelLength() > 0) editor.MoveCaret(editor.SelStart(), false);
      else editor.MoveCaret(editor.PreviousPosition(caret), extend);
      return true;
    case VK_RIGHT:
      if (ctrl) editor.MoveCaret(editor.NextWordStart(caret), extend);
      else if (!extend && editor.SelLength() > 0) editor.MoveCaret(editor.SelStart() + editor.SelLength(), false);
      else editor.MoveCaret(editor.NextPosition(caret), extend);
      return true;
    case VK_HOME: editor.MoveCaret(0, extend); return true;
    case VK_END: editor.MoveCaret(editor.Length(), extend); return true;
    case VK_DELETE:
      if (extend) {
        // Shift+Delete cuts.
        if (options.readOnly || !options.canCopy) return true;
        // The copy has to come first, since replacing the selection removes the text to be copied.
        CopySelection(editor, options);
        changed = editor.ReplaceSelection({});
        return true;
      }
      if (!options.readOnly) changed = editor.DeleteForward();
      return true;
    case VK_INSERT:
      if (ctrl) CopySelection(editor, options);
      else if (extend && !options.readOnly) changed = editor.ReplaceSelection(Clipboard().AsText());
      // Insert without Ctrl or Shift is left to the caller.
      return ctrl || extend;
    default: break;
  }
  // Ctrl together with Alt is refused because AltGr is reported as that pair, and characters typed
  // with it must not run clipboard commands.
  if (!ctrl || shift.Contains(TShiftStateItem::ssAlt)) return false;
  switch (key) {
    case 'C': CopySelection(editor, options); return true;
    case 'X':
      if (options.readOnly || !options.canCopy) return true;
      CopySelection(editor, options);
      changed = editor.ReplaceSelection({});
      return true;
    case 'V':
      if (!options.readOnly) changed = editor.ReplaceSelection(Clipboard().AsText());
      return true;
    default: return false;
  }
}

// A typed character for an edit line: Backspace deletes, printable characters replace the selection.
bool EditLineChar(TextEditor& editor, unsigned char c, bool readOnly) {
  if (readOnly) return false;
  // Backspace is itself a control code, 8, so it has to be handled before the test below drops
  // that range.
  if (c == VK_BACK) return editor.DeleteBack();
  // Ctrl with a letter also yields a character, such as 3 for Ctrl+C. Those codes are dropped here
  // because EditLineKey has already acted on the key.
  if (c < ' ' || c == 127) return false;
  const char text[1] = {static_cast<char>(c)};
  // The array has no terminating zero, so the length is passed along explicitly.
  return editor.ReplaceSelection({text, 1});
}

// Sets the style as well as the colour, because PaintLine can leave the brush clear and a fill
// needs a solid one.
void FillBackground(TCanvas& canvas, const TRect& r, TColor color) {
  canvas.Brush().SetStyle(TBrushStyle::bsSolid);
  canvas.Brush().SetColor(color);
  canvas.FillRect(r);
}

TColor TextColorOf(TControl& control) { return control.Enabled() ? control.Font().Color() : clGrayText; }

// The one-line text of a list or combo item in its rectangle, on the highlight when selected.
void DrawPlainItem(TCanvas& canvas, const String& text, const TRect& rect, bool selected, TControl& control) {
  FillBackground(canvas, rect, selected ? clHighlight : control.Color());
  TRect r{rect.Left + kTextMargin, rect.Top, rect.Right, rect.Bottom};
  // DT_NOPREFIX shows an ampersand in an item as it is, instead of turning it into an underline as
  // in a caption.
  DrawCanvasText(canvas, text, r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX,
                 selected ? clHighlightText : TextColorOf(control));
}

} // namespace

TSize TextExtentOf(const TFont& font, std::string_view text) { return TextMeasure(font).Extent(text); }

// ---- TButton

TButton::TButton(TComponent* owner) : TCustomControl(owner) {
  // A second press in quick succession presses again.
  controlStyle_.Exclude(TControlStyleItem::csDoubleClicks);
  SetTabStop(true);
  SetColor(clBtnFace);
  SetBounds(0, 0, 75, 25);
}

void TButton::SetDefault(bool value) {
  if (SetField(default_, value)) Invalidate();
}

// The inherited Click runs first and modalResult_ is read afterwards, so a change made to it
// during the click still counts. With mrNone the form's result is left untouched.
void TButton::Click() {
  TCustomControl::Click();
  if (modalResult_ == mrNone) return;
  if (TCustomForm* form = GetParentForm(this)) form->SetModalResult(modalResult_);
}

// Tells whether Enter belongs to this button. The focused button has it; otherwise the default
// button does, unless the focus is on another TButton. With the focus in an edit the cast gives
// null and the default button is active.
bool TButton::Active() const {
  if (Focused()) return true;
  return default_ && dynamic_cast<TButton*>(TWinControl::FindControl(GetFocus())) == nullptr;
}

void TButton::Paint() {
  TCanvas& canvas = *Canvas();
  TRect r = ClientRect();
  // The black frame takes one pixel on each side and the face shrinks to make room: a 75 by 25
  // button keeps a face from 1,1 to 74,24.
  if (Active() && Enabled()) {
    canvas.Brush().SetColor(clBlack);
    canvas.FrameRect(r);
    r = InflateRect(r, -1, -1);
  }
  const bool pressed = pressing_ || spaceDown_;
  DrawFrameControl(canvas.Handle(), r, DFC_BUTTON,
                   DFCS_BUTTONPUSH | (pressed ? unsigned{DFCS_PUSHED} : 0u) | (Enabled() ? 0u : unsigned{DFCS_INACTIVE}));
  // The caption moves one pixel right and down with the pressed face.
  TRect text = pressed ? OffsetRect(r, 1, 1) : r;
  DrawCanvasText(canvas, Caption(), text, DT_SINGLELINE | DT_VCENTER | DT_CENTER, TextColorOf(*this));
  if (Focused()) canvas.DrawFocusRect(InflateRect(r, -3, -3));
}

// Dialog keys and accelerators are answered here and not passed on, with Result 1 telling the
// sender that the key was used. Other messages update the pressed state first, then go to the
// inherited Dispatch, and the Space key is judged after that.
void TButton::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case CM_DIALOGKEY:
      // Enter needs Active and Escape needs cancel_; either way the button must also be able to
      // take the focus, so a disabled or hidden one does not fire.
      if (((message.WParam == VK_RETURN && Active()) || (message.WParam == VK_ESCAPE && cancel_)) && CanFocus()) {
        Click();
        message.Result = 1;
      }
      return;
    case CM_DIALOGCHAR:
      if (IsAccel(static_cast<int>(message.WParam), Caption()) && CanFocus()) {
        Click();
        message.Result = 1;
      }
      return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      FocusOnPress(*this);
      pressing_ = true;
      Invalidate();
      break;
    case WM_LBUTTONUP:
    // A cancelled press ends like a release, so the button does not stay drawn as pushed.
    case CM_CANCELMODE:
      pressing_ = false;
      Invalidate();
      break;
    case WM_KILLFOCUS:
      // Forgetting the Space press here means that its release, arriving after the focus has moved
      // away and back, does not click.
      spaceDown_ = false;
      pressing_ = false;
      break;
    default: break;
  }
  // The key is saved because handling the message below may change WParam.
  const int key = static_cast<int>(message.WParam);
  TCustomControl::Dispatch(message);
  RepaintOnFocus(*this, message);
  // A press counts if WParam still holds Space after the inherited handling; one that was consumed
  // there is ignored. The spaceDown_ test makes the repeats of a held key do nothing.
  if (message.Msg == WM_KEYDOWN && key == VK_SPACE && message.WParam == VK_SPACE && !spaceDown_) {
    spaceDown_ = true;
    Invalidate();
  } else if (message.Msg == WM_KEYUP && key == VK_SPACE && spaceDown_) {
    // Cleared before Click, so code run by the click finds the button already released, even if it
    // takes a long time or opens another window.
    spaceDown_ = false;
    Invalidate();
    Click();
  }
}

// ---- TSpeedButton

TSpeedButton::TSpeedButton(TComponent* owner) : TGraphicControl(owner) {
  controlStyle_.Exclude(TControlStyleItem::csDoubleClicks);
  SetColor(clBtnFace);
  SetBounds(0, 0, 23, 22);
  glyph_.Transparent = true;
}

void TSpeedButton::SetFlat(bool value) {
  if (SetField(flat_, value)) Invalidate();
}

// Pressing a button of a group releases the others with the same groupIndex_ under the same
// parent. Group 0 means no group. The nested calls pass false, so they skip the loop and the
// recursion stops after one level.
void TSpeedButton::SetDown(bool value) {
  if (value == down_) return;
  down_ = value;
  if (value && groupIndex_ != 0 && Parent() != nullptr) {
    for (int i = 0; i < Parent()->ControlCount(); ++i) {
      auto* other = dynamic_cast<TSpeedButton*>(Parent()->Controls(i));
      if (other != nullptr && other != this && other->groupIndex_ == groupIndex_) other->SetDown(false);
    }
  }
  Invalidate();
}

void TSpeedButton::Click() {
  // A raised button always goes down. A lowered one comes up if allowAllUp_ is set; otherwise
  // SetDown(true) changes nothing and the group keeps its pressed button. This happens before the
  // inherited Click, which therefore sees the new state.
  if (groupIndex_ != 0) SetDown(!down_ || !allowAllUp_);
  TGraphicControl::Click();
}

void TSpeedButton::Paint() {
  TCanvas& canvas = *Canvas();
  TRect r = ClientRect();
  const bool pressed = Pressed();
  if (flat_) {
    // A flat button is a plain fill and gets an edge just while it is pressed.
    FillBackground(canvas, r, Color());
    if (pressed) DrawEdge(canvas.Handle(), r, BDR_SUNKENOUTER, BF_RECT);
  } else {
    DrawFrameControl(canvas.Handle(), r, DFC_BUTTON, DFCS_BUTTONPUSH | (pressed ? unsigned{DFCS_PUSHED} : 0u));
  }
  const int shift = pressed ? 1 : 0;
  // A glyph takes the place of the caption; the two are not drawn together.
  if (!glyph_.Empty()) {
    // Centred, and moved by one pixel while pressed. A 16 by 16 glyph on the default 23 by 22
    // button lands at 3,3, or at 4,4 when pressed.
    canvas.Draw((r.Width() - glyph_.Width()) / 2 + shift, (r.Height() - glyph_.Height()) / 2 + shift, glyph_);
  } else {
    TRect text = OffsetRect(r, shift, shift);
    DrawCanvasText(canvas, Caption(), text, DT_SINGLELINE | DT_VCENTER | DT_CENTER, TextColorOf(*this));
  }
}

void TSpeedButton::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // The press begins inside by definition, so both flags start together and the mouse moves
      // below then track inside_.
      pressing_ = inside_ = true;
      Invalidate();
      break;
    case WM_MOUSEMOVE:
      if (pressing_) {
        const TPoint p = LParamToPoint(message.LParam);
        const bool inside = ClientRect().Contains(p.X, p.Y);
        // Repaints when the pointer crosses the edge of the button, not on each move within or
        // outside it.
        if (inside != inside_) {
          inside_ = inside;
          Invalidate();
        }
      }
      break;
    case WM_LBUTTONUP:
    case CM_CANCELMODE:
      // Cleared before the message goes on, so whatever the inherited handling runs finds the
      // press ended.
      pressing_ = false;
      Invalidate();
      break;
    default: break;
  }
  TGraphicControl::Dispatch(message);
}

// ---- TButtonControl, TCheckBox, TRadioButton

TButtonControl::TButtonControl(TComponent* owner) : TCustomControl(owner) {
  controlStyle_.Exclude(TControlStyleItem::csDoubleClicks);
  SetTabStop(true);
  SetParentColor(true);
  SetBounds(0, 0, 97, 17);
}

// A real change raises a click, also when it comes from code; setting the present value again does
// nothing. The qualified call goes straight to TControl's version and passes over any override of
// Click.
void TButtonControl::SetChecked(bool value) {
  if (!SetField(checked_, value)) return;
  Invalidate();
  TControl::Click();
}

void TButtonControl::SetAlignment(TAlignment value) {
  if (SetField(alignment_, value)) Invalidate();
}

void TButtonControl::SetWordWrap(bool value) {
  if (SetField(wordWrap_, value)) Invalidate();
}

// Draws the box or circle, measures the caption, and then uses the measured size to place wrapped
// text and the focus rectangle.
void TButtonControl::Paint() {
  TCanvas& canvas = *Canvas();
  // The alignment names the side of the text: taLeftJustify puts the caption left and the box at
  // the right edge, and the other values put the box left.
  const bool boxLeft = alignment_ != TAlignment::taLeftJustify;
  const int boxX = boxLeft ? 0 : Width() - kCheckBoxSize;
  DrawFrameControl(canvas.Handle(), Bounds(boxX, (Height() - kCheckBoxSize) / 2, kCheckBoxSize, kCheckBoxSize),
                   DFC_BUTTON,
                   (IsRadio() ? unsigned{DFCS_BUTTONRADIO} : unsigned{DFCS_BUTTONCHECK}) |
                       (checked_ ? unsigned{DFCS_CHECKED} : 0u) | (Enabled() ? 0u : unsigned{DFCS_INACTIVE}));
  // Four pixels separate box and text. At the default width of 97 the text runs from 17 to 97 with
  // the box on the left, or from 0 to 80 with the box at 84.
  TRect text = boxLeft ? TRect{kCheckBoxSize + 4, 0, Width(), Height()} : TRect{0, 0, boxX - 4, Height()};
  const unsigned format = wordWrap_ ? unsigned{DT_WORDBREAK} : unsigned{DT_SINGLELINE | DT_VCENTER};
  TRect extent = text;
  // DT_CALCRECT measures into `extent` without drawing anything, so the colour passed does not
  // matter.
  DrawCanvasText(canvas, Caption(), extent, format | DT_CALCRECT, clNone);
  const int top = (Height() - extent.Height()) / 2;
  // DT_VCENTER works for single lines alone, so a wrapped caption is centred by hand. A text 26
  // high in a control 41 high gets a top of 7 and a bottom of 33; one taller than the control
  // starts at 0 and is cut at the bottom.
  if (wordWrap_) text = {text.Left, std::max(0, top), text.Right, std::min(Height(), top + extent.Height())};
  DrawCanvasText(canvas, Caption(), text, format, TextColorOf(*this));
  if (Focused()) {
    // Encloses the measured text rather than the whole text area, one pixel outside it and kept
    // within the control's height.
    canvas.DrawFocusRect({text.Left - 1, std::max(0, top - 1), extent.Right + 1, std::min(Height(), top + extent.Height() + 1)});
  }
}

void TButtonControl::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case CM_DIALOGCHAR:
      if (IsAccel(static_cast<int>(message.WParam), Caption()) && CanFocus()) {
        // Unlike a push button, the control takes the focus before the accelerator clicks it.
        SetFocus();
        Click();
        message.Result = 1;
      }
      return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: FocusOnPress(*this); break;
    case WM_KILLFOCUS: spaceDown_ = false; break;
    default: break;
  }
  // Saved before the inherited handling, which may change WParam.
  const int key = static_cast<int>(message.WParam);
  TCustomControl::Dispatch(message);
  RepaintOnFocus(*this, message);
  // Space clicks on its release, and only if the press was seen here as well. A Space pressed in
  // one control and released after the focus came here changes nothing.
  if (message.Msg == WM_KEYDOWN && key == VK_SPACE && message.WParam == VK_SPACE) {
    spaceDown_ = true;
  } else if (message.Msg == WM_KEYUP && key == VK_SPACE && spaceDown_) {
    spaceDown_ = false;
    Click();
  }
}

TRadioButton::TRadioButton(TComponent* owner) : TButtonControl(owner) { SetBounds(0, 0, 113, 17); }

// Keeps at most one radio button checked among those with the same parent. Siblings are cleared
// through this same method, which returns early for false, so they neither raise a click nor start
// a loop of their own.
void TRadioButton::SetChecked(bool value) {
  if (!SetField(checked_, value)) return;
  Invalidate();
  if (!value) return;
  // The checked button is made the tab stop and the siblings lose theirs, so Tab enters the group
  // at the chosen button and the arrow keys move inside it.
  SetTabStop(true);
  if (Parent() != nullptr) {
    for (int i = 0; i < Parent()->ControlCount(); ++i) {
      auto* other = dynamic_cast<TRadioButton*>(Parent()->Controls(i));
      if (other == nullptr || other == this) continue;
      other->SetChecked(false);
      other->SetTabStop(false);
    }
  }
  // Comes after the loop, so a click handler already finds the siblings unchecked.
  TControl::Click();
}

void TRadioButton::Dispatch(TMessage& message) {
  TButtonControl::Dispatch(message);
  // The focus arriving by an arrow key (the form moving within the group) checks the button.
  if (message.Msg == WM_SETFOCUS) {
    // A negative key state means the key is down at this moment. Focus that arrives by Tab or by
    // code with no arrow key held leaves the checked state as it is.
    for (int key : {VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN}) {
      if (GetKeyState(key) < 0) {
        SetChecked(true);
        break;
      }
    }
  }
}

// ---- TLabel

TLabel::TLabel(TComponent* owner) : TGraphicControl(owner) {
  SetParentColor(true);
  SetBounds(0, 0, 65, 17);
}

void TLabel::SetAlignment(TAlignment value) {
  if (SetField(alignment_, value)) Invalidate();
}

void TLabel::SetAutoSize(bool value) {
  if (value == autoSize_) return;
  autoSize_ = value;
  // Switching the option off leaves the label at its present size, because AdjustBounds then
  // returns at once.
  AdjustBounds();
}

void TLabel::SetWordWrap(bool value) {
  if (value == wordWrap_) return;
  wordWrap_ = value;
  AdjustBounds();
  Invalidate();
}

void TLabel::SetTransparent(bool value) {
  if (SetField(transparent_, value)) Invalidate();
}

void TLabel::SetShowAccelChar(bool value) {
  if (value == showAccelChar_) return;
  showAccelChar_ = value;
  // The option decides whether an ampersand is drawn as a character, so the width of the caption
  // can change with it.
  AdjustBounds();
  Invalidate();
}

// The label holds a plain pointer to the other control and registers for notice of its removal, so
// that Notification can clear the pointer. The registration with the former control is withdrawn
// first; passing null just clears the link.
void TLabel::SetFocusControl(TWinControl* control) {
  if (focusControl_ != nullptr) focusControl_->RemoveFreeNotification(this);
  focusControl_ = control;
  if (control != nullptr) control->FreeNotification(this);
}

void TLabel::Notification(TComponent* component, TOperation operation) {
  TGraphicControl::Notification(component, operation);
  // Without this, a later accelerator would use a control that no longer exists.
  if (operation == TOperation::opRemove && component == focusControl_) focusControl_ = nullptr;
}

// Measuring in AdjustBounds and drawing in Paint share these flags. A flag added to one of them
// alone would make the computed size disagree with the drawn text.
unsigned TLabel::TextFormat() const {
  unsigned format = DT_EXPANDTABS | (wordWrap_ ? unsigned{DT_WORDBREAK} : 0u) | (showAccelChar_ ? 0u : unsigned{DT_NOPREFIX});
  if (alignment_ == TAlignment::taCenter) format |= DT_CENTER;
  else if (alignment_ == TAlignment::taRightJustify) format |= DT_RIGHT;
  return format;
}

// Fits the label to its caption. With word wrap the width is kept and the height follows; without
// it both follow the text.
void TLabel::AdjustBounds() {
  if (!autoSize_) return;
  TextMeasure measure(Font());
  TRect r{0, 0, wordWrap_ ? Width() : 0, 0};
  // An empty caption is measured as one space, so the label keeps the height of a line instead of
  // collapsing to nothing.
  const String text = Caption().empty() ? String(" ") : Caption();
  measure.Calc(text, r, TextFormat());
  const int width = wordWrap_ ? Width() : r.Width();
  // A right-justified label keeps its right edge in place. At Left 100 and width 65, a new text
  // width of 40 moves Left to 125, and the right edge stays at 165.
  const int left = alignment_ == TAlignment::taRightJustify ? Left() + Width() - width : Left();
  SetBounds(left, Top(), width, r.Height());
}

void TLabel::Resize() {
  TGraphicControl::Resize();
  // A new width breaks the lines elsewhere and so needs a new height. AdjustBounds leaves the
  // width alone when wrapping, so its own resize does not lead to yet another width.
  if (wordWrap_) AdjustBounds();
}

void TLabel::Paint() {
  TCanvas& canvas = *Canvas();
  TRect r = ClientRect();
  if (!transparent_) FillBackground(canvas, r, Color());
  DrawCanvasText(canvas, Caption(), r, TextFormat(), TextColorOf(*this));
}

void TLabel::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case CM_DIALOGCHAR:
      // The label cannot take the focus itself, so its accelerator focuses the linked control.
      // With showAccelChar_ off the ampersand is plain text and there is no accelerator.
      if (focusControl_ != nullptr && showAccelChar_ && IsAccel(static_cast<int>(message.WParam), Caption()) &&
          focusControl_->CanFocus()) {
        focusControl_->SetFocus();
        message.Result = 1;
      }
      return;
    case CM_TEXTCHANGED:
    case CM_FONTCHANGED:
      // The inherited handling goes first; the label is measured after it.
      TGraphicControl::Dispatch(message);
      AdjustBounds();
      return;
    default: TGraphicControl::Dispatch(message);
  }
}

// ---- TGroupBox

TGroupBox::TGroupBox(TComponent* owner) : TCustomControl(owner) {
  SetParentColor(true);
  SetBounds(0, 0, 185, 105);
}

// Keeps child controls clear of the caption line at the top and two pixels inside the frame
// elsewhere. With a text height of 13, a box of 185 by 105 leaves 2,13 to 183,103.
void TGroupBox::AdjustClientRect(TRect& rect) {
  const int h = TextMeasure(Font()).Height();
  rect = {rect.Left + 2, rect.Top + h, rect.Right - 2, rect.Bottom - 2};
}

void TGroupBox::Paint() {
  TCanvas& canvas = *Canvas();
  TextMeasure measure(Font());
  const int h = measure.Height();
  // The frame starts at half the text height, so its top line runs through the middle of the
  // caption.
  TRect frame{0, h / 2, Width(), Height()};
  DrawEdge(canvas.Handle(), frame, EDGE_ETCHED, BF_RECT);
  if (Caption().empty()) return;
  // Starts with no width at x 8 and is widened by Calc to fit the caption.
  TRect text{8, 0, 8, h};
  measure.Calc(Caption(), text, DT_SINGLELINE);
  // Wipes out the piece of frame behind the caption before the text goes there.
  FillBackground(canvas, text, Color());
  DrawCanvasText(canvas, Caption(), text, DT_SINGLELINE, TextColorOf(*this));
}

void TGroupBox::Dispatch(TMessage& message) {
  if (message.Msg == CM_DIALOGCHAR && IsAccel(static_cast<int>(message.WParam), Caption()) && CanFocus()) {
    // The accelerator moves the focus to a child control. If none is found, the message goes on to
    // the inherited handling.
    if (TWinControl* first = FindNextControl(nullptr, true, true, false)) {
      first->SetFocus();
      message.Result = 1;
      return;
    }
  }
  TCustomControl::Dispatch(message);
}

// ---- TPanel

TPanel::TPanel(TComponent* owner) : TCustomControl(owner) {
  // Paint fills the whole client area before it draws the bevels and the caption.
  controlStyle_.Include(TControlStyleItem::csOpaque);
  SetColor(clBtnFace);
  SetBounds(0, 0, 185, 41);
}

void TPanel::SetBevelOuter(TBevelCut value) {
  bevelOuter_ = value;
  // The bevels are part of BorderSize, so aligned children need a new layout as well as the
  // repaint.
  Realign();
  Invalidate();
}

void TPanel::SetBevelInner(TBevelCut value) {
  bevelInner_ = value;
  Realign();
  Invalidate();
}

void TPanel::SetBorderWidth(int value) {
  borderWidth_ = std::max(0, value);
  Realign();
  Invalidate();
}

void TPanel::SetAlignment(TAlignment value) {
  alignment_ = value;
  Invalidate();
}

// Has to add up to the same thickness that Paint draws, or aligned children would cover the
// bevels. A raised outer bevel of width 1, no inner one and a border of 2 give 3.
int TPanel::BorderSize() const {
  return (bevelOuter_ != TBevelCut::bvNone ? bevelWidth_ : 0) + borderWidth_ +
         (bevelInner_ != TBevelCut::bvNone ? bevelWidth_ : 0);
}

void TPanel::AdjustClientRect(TRect& rect) {
  const int b = BorderSize();
  rect = InflateRect(rect, -b, -b);
}

void TPanel::Paint() {
  TCanvas& canvas = *Canvas();
  TRect r = ClientRect();
  FillBackground(canvas, r, Color());
  // Draws a bevel as nested one-pixel rings. BF_ADJUST shrinks `r` after each ring, so the next
  // falls inside it, and after both bevels `r` is the area left for the caption.
  auto bevel = [&](TBevelCut cut) {
    if (cut == TBevelCut::bvNone) return;
    for (int i = 0; i < bevelWidth_; ++i) {
      DrawEdge(canvas.Handle(), r, cut == TBevelCut::bvRaised ? BDR_RAISEDINNER : BDR_SUNKENOUTER,
               BF_RECT | BF_ADJUST);
    }
  };
  bevel(bevelOuter_);
  r = InflateRect(r, -borderWidth_, -borderWidth_);
  bevel(bevelInner_);
  unsigned format = DT_SINGLELINE | DT_VCENTER | DT_EXPANDTABS;
  if (alignment_ == TAlignment::taCenter) format |= DT_CENTER;
  else if (alignment_ == TAlignment::taRightJustify) format |= DT_RIGHT;
  DrawCanvasText(canvas, Caption(), r, format, TextColorOf(*this));
}

// ---- TImage

TImage::TImage(TComponent* owner) : TGraphicControl(owner) {
  SetBounds(0, 0, 105, 105);
  // Lets drawing into the bitmap repaint the control without a call to any setter.
  bitmap_.OnChange = [this] { Invalidate(); };
}

void TImage::SetIcon(const TIcon& icon) {
  icon_ = icon;
  Invalidate();
}

void TImage::SetCenter(bool value) {
  center_ = value;
  Invalidate();
}

void TImage::SetStretch(bool value) {
  stretch_ = value;
  Invalidate();
}

void TImage::SetTransparent(bool value) {
  bitmap_.Transparent = value;
  Invalidate();
}

void TImage::Paint() {
  TCanvas& canvas = *Canvas();
  auto place = [&](int w, int h) {
    // A picture larger than the control gets a negative origin and is cropped equally on both
    // sides: 205 wide in 105 gives -50.
    return center_ ? TPoint{(Width() - w) / 2, (Height() - h) / 2} : TPoint{0, 0};
  };
  // An icon takes precedence over the bitmap and ignores stretch_; center_ has no effect on a
  // stretched bitmap.
  if (!icon_.Empty()) {
    const TPoint at = place(icon_.Width(), icon_.Height());
    canvas.Draw(at.X, at.Y, icon_);
  } else if (!bitmap_.Empty()) {
    if (stretch_) {
      canvas.StretchDraw(ClientRect(), bitmap_);
    } else {
      const TPoint at = place(bitmap_.Width(), bitmap_.Height());
      canvas.Draw(at.X, at.Y, bitmap_);
    }
  }
}

// ---- TCustomEdit

TCustomEdit::TCustomEdit(TComponent* owner, bool multiLine)
    : TCustomControl(owner), editor_(multiLine), multiLine_(multiLine) {
  SetTabStop(true);
  SetCursor(crIBeam);
  SetBounds(0, 0, multiLine ? 185 : 121, multiLine ? 89 : 21);
}

void TCustomEdit::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  // Border and scroll bar are window styles fixed at creation, which is why their setters recreate
  // an existing window.
  if (borderStyle_ == TBorderStyle::bsSingle) params.exStyle |= WS_EX_CLIENTEDGE;
  if (scrollBars_ == TScrollStyle::ssVertical || scrollBars_ == TScrollStyle::ssBoth) params.style |= WS_VSCROLL;
}

void TCustomEdit::CreateWnd() {
  TCustomControl::CreateWnd();
  // Text may have been set before the window existed, when UpdateScrollBar had nothing to update.
  UpdateScrollBar();
}

void TCustomEdit::SetReadOnly(bool value) {
  readOnly_ = value;
  Invalidate();
}

void TCustomEdit::SetPasswordChar(char value) {
  passwordChar_ = value;
  Invalidate();
}

void TCustomEdit::SetBorderStyle(TBorderStyle value) {
  if (value == borderStyle_) return;
  borderStyle_ = value;
  if (HandleAllocated()) RecreateWnd();
}

void TCustomEdit::SetSelStart(int value) {
  // Moving the caret without extending drops the selection, so code that sets both has to set the
  // start before the length.
  editor_.MoveCaret(value, false);
  ScrollToCaret();
  Invalidate();
}

void TCustomEdit::SetSelLength(int value) {
  editor_.Select(editor_.SelStart(), value);
  ScrollToCaret();
  Invalidate();
}

// The path for program code: it replaces the selection even in a read-only edit, whereas
// UserReplace refuses there.
void TCustomEdit::SetSelText(std::string_view text) {
  if (editor_.ReplaceSelection(text)) TakeEditorText();
  ScrollToCaret();
  Invalidate();
}

void TCustomEdit::SelectAll() {
  editor_.Select(0, editor_.Length());
  Invalidate();
}

void TCustomEdit::ClearSelection() {
  if (!readOnly_) SetSelText({});
}

void TCustomEdit::CopyToClipboard() { CopySelection(editor_, {readOnly_, passwordChar_ == 0}); }

void TCustomEdit::CutToClipboard() {
  // Checked as a whole before copying, so a protected edit neither loses text nor touches the
  // clipboard.
  if (readOnly_ || passwordChar_ != 0) return;
  CopyToClipboard();
  UserReplace({});
}

// Goes through the message so that pasting by code and a WM_PASTE from elsewhere take the same
// path in Dispatch.
void TCustomEdit::PasteFromClipboard() { Perform(WM_PASTE); }

void TCustomEdit::UserReplace(std::string_view text) {
  if (readOnly_) return;
  if (editor_.ReplaceSelection(text)) TakeEditorText();
  ScrollToCaret();
  Invalidate();
}

// Publishes the editor's text as the control's text after an edit. While settingText_ is up, the
// CM_TEXTCHANGED case does not load the text back into the editor, which would also reset the
// scroll position in the middle of typing.
void TCustomEdit::TakeEditorText() {
  modified_ = true;
  settingText_ = true;
  try {
    SetText(editor_.Text());
  } catch (...) {
    // Code run by the change may throw. A flag left standing would make the editor ignore the next
    // text set from outside.
    settingText_ = false;
    throw;
  }
  settingText_ = false;
}

void TCustomEdit::Change() {
  if (OnChange) OnChange(this);
}

// The masked text has as many characters as the real one, so caret positions and line offsets from
// the editor index either of them.
String TCustomEdit::DisplayText() const {
  return passwordChar_ != 0 ? String(editor_.Text().size(), passwordChar_) : editor_.Text();
}

int TCustomEdit::LineHeight() { return TextMeasure(Font()).Height(); }

void TCustomEdit::SetTopLine(int line) {
  // Both max calls guard small values: a line height of 0 would divide by zero, and a client area
  // lower than one line still counts as one visible line.
  const int visible = std::max(1, ClientHeight() / std::max(1, LineHeight()));
  const int count = static_cast<int>(editor_.Lines().size());
  // The last line can't scroll above the bottom of the view: 20 lines with 6 visible allow a top
  // line from 0 to 14.
  line = std::clamp(line, 0, std::max(0, count - visible));
  if (line == topLine_) return;
  topLine_ = line;
  UpdateScrollBar();
  Invalidate();
}

void TCustomEdit::UpdateScrollBar() {
  if (!multiLine_ || !HandleAllocated() || (scrollBars_ != TScrollStyle::ssVertical && scrollBars_ != TScrollStyle::ssBoth))
    return;
  SCROLLINFO info;
  // SIF_DISABLENOSCROLL greys the bar when all lines fit instead of hiding it, which would change
  // the client width.
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  // The range is inclusive. With 20 lines, nMax 19 and a page of 6 let the thumb reach 19 - 6 + 1
  // = 14, the same limit SetTopLine uses.
  info.nMax = static_cast<int>(editor_.Lines().size()) - 1;
  info.nPage = static_cast<UINT>(std::max(1, ClientHeight() / std::max(1, LineHeight())));
  info.nPos = topLine_;
  SetScrollInfo(Handle(), SB_VERT, info, true);
}

// The result mixes units: X is in pixels from the start of the line, without margin or scrolling,
// and Y is the index of the line.
TPoint TCustomEdit::PointOf(int position) {
  TextMeasure measure(Font());
  const std::vector<TextEditor::Line> lines = editor_.Lines();
  const int index = editor_.LineOf(position);
  const TextEditor::Line& line = lines[static_cast<std::size_t>(index)];
  const String display = DisplayText();
  const int x = measure.Width(std::string_view(display).substr(static_cast<std::size_t>(line.start),
                                                               static_cast<std::size_t>(position - line.start)));
  return {x, index};
}

// Brings the caret into view with the least vertical movement, and updates the fields without
// repainting; callers invalidate afterwards.
void TCustomEdit::ScrollToCaret() {
  const TPoint at = PointOf(editor_.Caret());
  const int visibleWidth = std::max(1, ClientWidth() - 2 * kTextMargin);
  // Past the right edge the view moves just far enough. Past the left edge it moves a third of the
  // width further, so some text before the caret shows: with a width of 120 and the caret at 50,
  // scrollX_ becomes 10.
  if (at.X - scrollX_ > visibleWidth) scrollX_ = at.X - visibleWidth;
  else if (at.X < scrollX_) scrollX_ = std::max(0, at.X - visibleWidth / 3);
  if (!multiLine_) return;
  const int visible = std::max(1, ClientHeight() / std::max(1, LineHeight()));
  if (at.Y < topLine_) topLine_ = at.Y;
  else if (at.Y >= topLine_ + visible) topLine_ = at.Y - visible + 1;
  UpdateScrollBar();
}

// Finds the position between characters that lies nearest to a client point, undoing the margin
// and both scroll offsets that Paint applies.
int TCustomEdit::PositionAt(TPoint point) {
  TextMeasure measure(Font());
  const std::vector<TextEditor::Line> lines = editor_.Lines();
  int index = 0;
  if (multiLine_) index = std::clamp(topLine_ + (point.Y - 1) / std::max(1, measure.Height()), 0,
                                     static_cast<int>(lines.size()) - 1);
  const TextEditor::Line& line = lines[static_cast<std::size_t>(index)];
  const String display = DisplayText();
  const int x = point.X - kTextMargin + scrollX_;
  int best = line.start, bestDistance = x < 0 ? -x : x;
  for (int i = line.start + 1; i <= line.end; ++i) {
    const int w = measure.Width(std::string_view(display).substr(static_cast<std::size_t>(line.start),
                                                                 static_cast<std::size_t>(i - line.start)));
    const int distance = w > x ? w - x : x - w;
    // With boundaries at 0, 7 and 14 and x at 10 the distances are 10, 3 and 4, so the middle one
    // wins; a tie keeps the earlier position. Once a boundary lies beyond x the later ones are
    // farther still, and the loop ends.
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
    if (w > x) break;
  }
  return best;
}

void TCustomEdit::MoveVertically(int lines, bool extend) {
  const TPoint at = PointOf(editor_.Caret());
  const int height = LineHeight();
  const int target = at.Y + lines;
  const std::vector<TextEditor::Line> all = editor_.Lines();
  // Moving above the first line goes to the start of the text, and moving below the last one goes
  // to its end.
  if (target < 0) return editor_.MoveCaret(0, extend);
  if (target >= static_cast<int>(all.size())) return editor_.MoveCaret(editor_.Length(), extend);
  // Builds the client point that PositionAt turns back into the target line and the present X. The
  // 1 cancels the one subtracted there, so the division is exact even for lines above the view,
  // where the row is negative.
  editor_.MoveCaret(PositionAt({at.X + kTextMargin - scrollX_, (target - topLine_) * height + 1}), extend);
}

// Handles the keys that mean something else with several lines, and runs before EditLineKey. False
// hands the key on, which is how a single-line edit gets its Home and End.
bool TCustomEdit::EditKey(int key, TShiftState shift) {
  if (!multiLine_) return false;
  const bool extend = shift.Contains(TShiftStateItem::ssShift);
  const bool ctrl = shift.Contains(TShiftStateItem::ssCtrl);
  const int visible = std::max(1, ClientHeight() / std::max(1, LineHeight()));
  // Copied by value, because the vector returned by Lines is gone at the end of this statement.
  const TextEditor::Line line = editor_.Lines()[static_cast<std::size_t>(editor_.LineOf(editor_.Caret()))];
  switch (key) {
    case VK_UP: MoveVertically(-1, extend); break;
    case VK_DOWN: MoveVertically(1, extend); break;
    // Negative counts move up; a jump past either end is caught by MoveVertically.
    case VK_PRIOR: MoveVertically(-visible, extend); break;
    case VK_NEXT: MoveVertically(visible, extend); break;
    case VK_HOME: editor_.MoveCaret(ctrl ? 0 : line.start, extend); break;
    case VK_END: editor_.MoveCaret(ctrl ? editor_.Length() : line.end, extend); break;
    default: return false;
  }
  ScrollToCaret();
  Invalidate();
  return true;
}

void TCustomEdit::MouseSelect(const TMessage& message) {
  const TPoint p = LParamToPoint(message.LParam);
  const int position = PositionAt(p);
  switch (message.Msg) {
    case WM_LBUTTONDOWN:
      // Shift keeps the old anchor and extends to the clicked position, and the drag that may
      // follow extends from there.
      editor_.MoveCaret(position, (message.WParam & MK_SHIFT) != 0);
      selecting_ = true;
      break;
    case WM_LBUTTONDBLCLK: {
      const int start = editor_.WordStart(position);
      editor_.Select(start, editor_.WordEnd(position) - start);
      // The drag is off after a double click, so a small movement of the mouse does not shrink the
      // selected word.
      selecting_ = false;
      break;
    }
    case WM_MOUSEMOVE:
      // The button is tested as well as the flag, so a release that never arrived here doesn't
      // leave the selection following the pointer.
      if (!selecting_ || (message.WParam & MK_LBUTTON) == 0) return;
      editor_.MoveCaret(position, true);
      break;
    default: selecting_ = false; return;
  }
  ScrollToCaret();
  Invalidate();
}

void TCustomEdit::Paint() {
  TCanvas& canvas = *Canvas();
  const TRect client = ClientRect();
  // The grey look replaces the standard window colour alone; a colour chosen for the control stays
  // even when it is read-only.
  FillBackground(canvas, client, LooksReadOnly() && Color() == clWindow ? clBtnFace : Color());
  const String display = DisplayText();
  const std::vector<TextEditor::Line> lines = editor_.Lines();
  const int height = canvas.TextHeight("Wg");
  const bool focused = Focused();
  const int selStart = editor_.SelStart(), selEnd = selStart + editor_.SelLength();
  // The fixed start of 1 for several lines must match PositionAt. A single line is centred
  // instead: a height of 13 in 17 starts at 2.
  int y = multiLine_ ? 1 : std::max(0, (client.Height() - height) / 2);
  for (std::size_t i = static_cast<std::size_t>(multiLine_ ? topLine_ : 0); i < lines.size(); ++i) {
    if (y >= client.Bottom) break;
    const TextEditor::Line& line = lines[i];
    LinePaint paint;
    paint.text = std::string_view(display).substr(static_cast<std::size_t>(line.start),
                                                  static_cast<std::size_t>(line.end - line.start));
    // Becomes negative when the selection began on an earlier line; PaintLine limits it to the
    // line.
    paint.selStart = selStart - line.start;
    paint.selEnd = selEnd - line.start;
    // The selection stays in the editor but is not shown while another control has the focus.
    paint.showSelection = focused;
    const int caret = editor_.Caret();
    // LineOf has the last word on which line owns the position, so the caret is drawn on one line
    // only.
    if (focused && caret >= line.start && caret <= line.end && editor_.LineOf(caret) == static_cast<int>(i))
      paint.caret = caret - line.start;
    PaintLine(canvas, kTextMargin - scrollX_, y, height, paint, TextColorOf(*this));
    y += height;
  }
}

void TCustomEdit::Dispatch(TMessage& message) {
  switch (message.Msg) {
    // Asks for the arrow keys, which the form would otherwise use to move the focus.
    case WM_GETDLGCODE: message.Result = DLGC_WANTCHARS | DLGC_WANTARROWS; return;
    case WM_PASTE: UserReplace(Clipboard().AsText()); return;
    case CM_TEXTCHANGED:
      // Text set from outside replaces the editor's content and returns the view to the start.
      // After an edit by the user the editor already holds this text, so it is left alone.
      if (!settingText_) {
        editor_.SetText(Text());
        scrollX_ = topLine_ = 0;
        UpdateScrollBar();
      }
      TCustomControl::Dispatch(message);
      // Runs for both kinds of change, so OnChange also fires when code sets the text.
      Change();
      return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      FocusOnPress(*this);
      TCustomControl::Dispatch(message);
      MouseSelect(message);
      return;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      TCustomControl::Dispatch(message);
      MouseSelect(message);
      return;
    case WM_VSCROLL: {
      const int visible = std::max(1, ClientHeight() / std::max(1, LineHeight()));
      switch (LOWORD(message.WParam)) {
        case SB_LINEUP: SetTopLine(topLine_ - 1); break;
        case SB_LINEDOWN: SetTopLine(topLine_ + 1); break;
        case SB_PAGEUP: SetTopLine(topLine_ - visible); break;
        case SB_PAGEDOWN: SetTopLine(topLine_ + visible); break;
        case SB_THUMBTRACK:
        // The thumb position comes in the high word of the message, which holds 16 bits.
        case SB_THUMBPOSITION: SetTopLine(HIWORD(message.WParam)); break;
        case SB_TOP: SetTopLine(0); break;
        case SB_BOTTOM: SetTopLine(static_cast<int>(editor_.Lines().size())); break;
        default: break;
      }
      return;
    }
    case WM_MOUSEWHEEL:
      if (multiLine_) {
        // The wheel distance is signed and has to be cast before dividing. One notch away from the
        // user is 120, giving 120 / 120 * 3 = 3 lines up.
        SetTopLine(topLine_ - static_cast<std::int16_t>(HIWORD(message.WParam)) / WHEEL_DELTA * 3);
        return;
      }
      break;
    case WM_SIZE:
      TCustomControl::Dispatch(message);
      // A new height changes the number of visible lines and with it the size of the thumb.
      UpdateScrollBar();
      return;
    default: break;
  }
  TCustomControl::Dispatch(message);
  RepaintOnFocus(*this, message);
  if (message.Msg == WM_SETFOCUS) {
    if (multiLine_) UpdateScrollBar();
    else if (autoSelect_ && GetKeyState(VK_LBUTTON) >= 0) SelectAll();
  }
  // A WParam of 0 after the inherited handling means the key was consumed there.
  if ((message.Msg == WM_KEYDOWN || message.Msg == WM_SYSKEYDOWN) && message.WParam != 0) {
    const int key = static_cast<int>(message.WParam);
    const TShiftState shift = KeyboardShiftState();
    if (EditKey(key, shift)) return;
    bool changed = false;
    if (EditLineKey(editor_, key, shift, {readOnly_, passwordChar_ == 0}, changed)) {
      // Publishing the text also raises the change event, by way of CM_TEXTCHANGED.
      if (changed) TakeEditorText();
      ScrollToCaret();
      Invalidate();
    }
  } else if (message.Msg == WM_CHAR && message.WParam != 0) {
    if (EditLineChar(editor_, static_cast<unsigned char>(message.WParam), readOnly_)) TakeEditorText();
    ScrollToCaret();
    Invalidate();
  }
}

// ---- TMemo, TMemoStrings

TMemo::TMemo(TComponent* owner) : TCustomEdit(owner, true), lines_(*this) {}

void TMemo::SetScrollBars(TScrollStyle value) {
  if (value == scrollBars_) return;
  scrollBars_ = value;
  // The scroll bar is a window style that CreateParams reads, so an existing window has to be made
  // anew.
  if (HandleAllocated()) RecreateWnd();
}

void TMemo::Dispatch(TMessage& message) {
  if (message.Msg == WM_GETDLGCODE) {
    // Enter and Tab normally belong to the dialog; these flags claim them for the memo while the
    // matching option is on.
    message.Result = DLGC_WANTCHARS | DLGC_WANTARROWS | (wantReturns_ ? DLGC_WANTALLKEYS : 0) |
                     (wantTabs_ ? DLGC_WANTTAB : 0);
    return;
  }
  TCustomEdit::Dispatch(message);
  if (message.Msg != WM_CHAR) return;
  // The inherited handling drops both characters because they lie below the space, so the memo
  // inserts them here. UserReplace still refuses when the memo is read-only.
  if ((message.WParam == '\r' && wantReturns_) || (message.WParam == '\t' && wantTabs_))
    UserReplace(message.WParam == '\r' ? "\r\n" : "\t");
}

int TMemoStrings::Count() const {
  const TextEditor& editor = memo_.editor_;
  // An empty text still has one empty line for the editor but counts as no strings. "a\r\nb\r\n"
  // has three editor lines and counts as two.
  if (editor.Length() == 0) return 0;
  const std::vector<TextEditor::Line> lines = editor.Lines();
  // A text ending in a line break has no line after it.
  return static_cast<int>(lines.size()) - (lines.back().start == editor.Length() ? 1 : 0);
}

String TMemoStrings::Get(int index) const {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  const TextEditor::Line line = memo_.editor_.Lines()[static_cast<std::size_t>(index)];
  // The offsets come from the editor and cut the control's own text, which relies on the two
  // holding the same characters.
  return memo_.Text().substr(static_cast<std::size_t>(line.start), static_cast<std::size_t>(line.end - line.start));
}

void TMemoStrings::Put(int index, const String& s) {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  const TextEditor::Line line = memo_.editor_.Lines()[static_cast<std::size_t>(index)];
  String text = memo_.Text();
  // Just the characters between the line's start and end are replaced, so its line break stays.
  text.replace(static_cast<std::size_t>(line.start), static_cast<std::size_t>(line.end - line.start), s);
  // Counts as text set from outside: it reloads the editor and scrolls back to the top.
  memo_.SetText(text);
}

void TMemoStrings::Insert(int index, const String& s) {
  const int count = Count();
  if (index < 0 || index > count) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  String text = memo_.Text();
  // An index equal to the count appends.
  if (index == count) {
    // An empty text is treated as if it ended in a line break, so the first string gets no blank
    // line before it.
    const char last = text.empty() ? '\n' : text.back();
    // An unfinished last line is closed first: adding "b" to "a" gives "a\r\nb\r\n".
    if (last != '\n' && last != '\r') text += "\r\n";
    text += s + "\r\n";
    memo_.SetText(text);
    // An added line scrolls the memo to its end.
    memo_.SetSelStart(static_cast<int>(text.size()));
    return;
  }
  const TextEditor::Line line = memo_.editor_.Lines()[static_cast<std::size_t>(index)];
  text.insert(static_cast<std::size_t>(line.start), s + "\r\n");
  memo_.SetText(text);
}

void TMemoStrings::Delete(int index) {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  const std::vector<TextEditor::Line> lines = memo_.editor_.Lines();
  const std::size_t i = static_cast<std::size_t>(index);
  // Erasing up to the start of the next line removes the line break too. In "a\r\nb\r\nc",
  // deleting index 1 erases offsets 3 to 6 and leaves "a\r\nc". The last line has no successor and
  // ends at its own end.
  const int end = i + 1 < lines.size() ? lines[i + 1].start : lines[i].end;
  String text = memo_.Text();
  text.erase(static_cast<std::size_t>(lines[i].start), static_cast<std::size_t>(end - lines[i].start));
  memo_.SetText(text);
}

void TMemoStrings::Clear() { memo_.SetText(""); }

// ---- TListBox

TListBox::TListBox(TComponent* owner) : TCustomControl(owner) {
  SetTabStop(true);
  SetBounds(0, 0, 121, 97);
  // The list raises Click itself from Choose, so a press that changes nothing raises none.
  controlStyle_.Exclude(TControlStyleItem::csClickEvents);
  // Runs after a change to the items and restores the ranges: a selection past the end is dropped,
  // and the top index is clamped again by setting it to itself.
  items_.OnChange = [this](TStringList&) {
    if (itemIndex_ >= items_.Count()) itemIndex_ = -1;
    SetTopIndex(topIndex_);
    // Needed in addition to SetTopIndex, which returns early when the top stays the same although
    // the number of items has changed.
    UpdateScrollBar();
    Invalidate();
  };
}

void TListBox::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  params.exStyle |= WS_EX_CLIENTEDGE;
  params.style |= WS_VSCROLL;
}

void TListBox::CreateWnd() {
  TCustomControl::CreateWnd();
  UpdateScrollBar();
}

void TListBox::SetIntegralHeight(bool value) {
  integralHeight_ = value;
  Invalidate();
}

int TListBox::ItemHeight() {
  // Measured on first use and then kept; a value of 0 or less asks for a new measurement.
  if (itemHeight_ <= 0) itemHeight_ = TextMeasure(Font()).Height() + 2;
  return itemHeight_;
}

void TListBox::SetItemHeight(int value) {
  itemHeight_ = value;
  Invalidate();
}

void TListBox::SetStyle(TListBoxStyle value) {
  style_ = value;
  Invalidate();
}

// Counts whole rows: a height of 93 with rows of 15 gives 6. It is at least 1, so paging and
// scrolling keep moving in a very low list. The cast is needed because ItemHeight stores its
// measurement.
int TListBox::VisibleCount() const {
  auto* self = const_cast<TListBox*>(this);
  return std::max(1, self->ClientHeight() / std::max(1, self->ItemHeight()));
}

TRect TListBox::ItemRect(int index) const {
  auto* self = const_cast<TListBox*>(this);
  const int h = self->ItemHeight();
  // Items above the top one get negative coordinates.
  return {0, (index - topIndex_) * h, self->ClientWidth(), (index - topIndex_ + 1) * h};
}

// Gives -1 for a point beside or above the client area or below the last item.
int TListBox::ItemAtPos(TPoint point) const {
  auto* self = const_cast<TListBox*>(this);
  if (point.Y < 0 || point.X < 0 || point.X >= self->ClientWidth()) return -1;
  const int index = topIndex_ + point.Y / std::max(1, self->ItemHeight());
  return index < items_.Count() ? index : -1;
}

void TListBox::SetTopIndex(int index) {
  // Keeps the last page full: 10 items with 6 visible allow a top index from 0 to 4. Shorter lists
  // stay at 0.
  index = std::clamp(index, 0, std::max(0, items_.Count() - VisibleCount()));
  if (index == topIndex_) return;
  topIndex_ = index;
  UpdateScrollBar();
  Invalidate();
}

// Selects without raising any event; -1 clears the selection. The list scrolls just far enough to
// show the item: with 6 visible rows and top 0, index 8 makes the top 3.
void TListBox::SetItemIndex(int index) {
  index = std::clamp(index, -1, items_.Count() - 1);
  if (index == itemIndex_) return;
  itemIndex_ = index;
  if (index >= 0 && index < topIndex_) SetTopIndex(index);
  else if (index >= topIndex_ + VisibleCount()) SetTopIndex(index - VisibleCount() + 1);
  Invalidate();
}

// The path for keys and mouse. It clamps the index, so callers may step past either end, and
// clicks only when the selection really changes. From no selection, both Up and Down arrive at
// item 0.
void TListBox::Choose(int index) {
  if (items_.Count() == 0) return;
  index = std::clamp(index, 0, items_.Count() - 1);
  if (index == itemIndex_) return;
  SetItemIndex(index);
  Click();
}

void TListBox::UpdateScrollBar() {
  if (!HandleAllocated()) return;
  SCROLLINFO info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMax = std::max(0, items_.Count() - 1);
  info.nPage = static_cast<UINT>(VisibleCount());
  info.nPos = topIndex_;
  SetScrollInfo(Handle(), SB_VERT, info, true);
}

void TListBox::Paint() {
  TCanvas& canvas = *Canvas();
  FillBackground(canvas, ClientRect(), Color());
  const bool focused = Focused();
  for (int i = topIndex_; i < items_.Count() && ItemRect(i).Top < ClientHeight(); ++i) {
    const TRect r = ItemRect(i);
    // Leaves out a row that would be cut off at the bottom, except for the first one shown, so a
    // very low list is not blank.
    if (integralHeight_ && r.Bottom > ClientHeight() && i > topIndex_) break;
    TOwnerDrawState state;
    if (i == itemIndex_) state.Include(TOwnerDrawStateItem::odSelected);
    // With nothing selected the focus rectangle goes on item 0, so the focused list still shows
    // where it is.
    if (focused && i == std::max(itemIndex_, 0)) state.Include(TOwnerDrawStateItem::odFocused);
    if (!Enabled()) state.Include(TOwnerDrawStateItem::odDisabled);
    if (style_ == TListBoxStyle::lbOwnerDrawFixed && OnDrawItem) {
      const bool selected = state.Contains(TOwnerDrawStateItem::odSelected);
      // The handler finds the brush and font already set for the item's state and can draw its
      // text directly.
      canvas.Brush().SetStyle(TBrushStyle::bsSolid);
      canvas.Brush().SetColor(selected ? clHighlight : Color());
      canvas.Font().SetColor(selected ? clHighlightText : Font().Color());
      OnDrawItem(this, i, r, state);
    } else {
      DrawPlainItem(canvas, items_[i], r, state.Contains(TOwnerDrawStateItem::odSelected), *this);
    }
    // Drawn after the item, which would otherwise paint over it.
    if (state.Contains(TOwnerDrawStateItem::odFocused)) canvas.DrawFocusRect(r);
  }
}

void TListBox::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_GETDLGCODE: message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS; return;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE: {
      if (message.Msg == WM_LBUTTONDOWN) FocusOnPress(*this);
      TCustomControl::Dispatch(message);
      const int index = ItemAtPos(LParamToPoint(message.LParam));
      // Dragging with the button down selects as it goes; a point outside the items leaves the
      // selection alone.
      if (index >= 0 && (message.Msg == WM_LBUTTONDOWN || (message.WParam & MK_LBUTTON) != 0)) Choose(index);
      return;
    }
    case WM_VSCROLL:
      switch (LOWORD(message.WParam)) {
        case SB_LINEUP: SetTopIndex(topIndex_ - 1); break;
        case SB_LINEDOWN: SetTopIndex(topIndex_ + 1); break;
        case SB_PAGEUP: SetTopIndex(topIndex_ - VisibleCount()); break;
        case SB_PAGEDOWN: SetTopIndex(topIndex_ + VisibleCount()); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: SetTopIndex(HIWORD(message.WParam)); break;
        default: break;
      }
      return;
    case WM_MOUSEWHEEL:
      SetTopIndex(topIndex_ - static_cast<std::int16_t>(HIWORD(message.WParam)) / WHEEL_DELTA * 3);
      return;
    default: break;
  }
  TCustomControl::Dispatch(message);
  RepaintOnFocus(*this, message);
  if (message.Msg != WM_KEYDOWN || message.WParam == 0) return;
  // One row less than a page, so a row of the old view remains as context. With 6 visible, Page
  // Down from 2 goes to 7; the max calls keep a one-row list moving.
  const int page = VisibleCount() - 1;
  switch (static_cast<int>(message.WParam)) {
    case VK_UP:
    case VK_LEFT: Choose(itemIndex_ - 1); break;
    case VK_DOWN:
    case VK_RIGHT: Choose(itemIndex_ + 1); break;
    case VK_HOME: Choose(0); break;
    case VK_END: Choose(items_.Count() - 1); break;
    case VK_PRIOR: Choose(itemIndex_ - std::max(1, page)); break;
    case VK_NEXT: Choose(itemIndex_ + std::max(1, page)); break;
    default: break;
  }
}

// ---- TComboBox and its drop-down list

// The combo box's list while it is open: a popup window owned by the form that never takes the focus. The combo
// box keeps the keys; the list follows the mouse and chooses on a click.
class TComboDropDown : public TCustomControl {
public:
  // The combo box is both the component owner and the source of items, highlight and row height.
  // It is held by reference, so the list must not outlive it.
  explicit TComboDropDown(TComboBox& combo) : TCustomControl(&combo), combo_(combo) {
    controlStyle_.Exclude(TControlStyleItem::csClickEvents);
  }
  String ClassName() const override { return "TComboDropDown"; }
  int TopIndex() const { return topIndex_; }
  void SetTopIndex(int index) {
    // Limited by the configured number of rows, so the last page stays full; a list shorter than
    // that stays at 0.
    topIndex_ = std::clamp(index, 0, std::max(0, combo_.items_.Count() - combo_.dropDownCount_));
    Invalidate();
  }
  // Scrolls the highlighted item into view.
  void ShowHighlight() {
    const int i = combo_.listIndex_;
    if (i >= 0 && i < topIndex_) SetTopIndex(i);
    else if (i >= topIndex_ + combo_.dropDownCount_) SetTopIndex(i - combo_.dropDownCount_ + 1);
    Invalidate();
  }

protected:
  void CreateParams(TCreateParams& params) override {
    TCustomControl::CreateParams(params);
    DropDownParams(params, combo_);
  }
  void Paint() override {
    TCanvas& canvas = *Canvas();
    FillBackground(canvas, ClientRect(), combo_.Color());
    const int h = combo_.ItemHeight();
    for (int i = topIndex_; i < combo_.items_.Count() && (i - topIndex_) * h < ClientHeight(); ++i) {
      TOwnerDrawState state;
      if (i == combo_.listIndex_) state.Include(TOwnerDrawStateItem::odSelected);
      // Rows are drawn by the combo box, so owner drawing looks the same in the list and in the
      // closed box.
      combo_.DrawItem(canvas, i, {0, (i - topIndex_) * h, ClientWidth(), (i - topIndex_ + 1) * h}, state);
    }
  }
  void Dispatch(TMessage& message) override {
    // A press elsewhere closes the list without a change (and goes no further).
    if (PressOutside(*this, message)) return combo_.CloseUp(false);
    switch (message.Msg) {
      // Keeps activation where it is. If the combo box lost the focus, its WM_KILLFOCUS case would
      // close this list at once.
      case WM_MOUSEACTIVATE: message.Result = MA_NOACTIVATE; return;
      case WM_MOUSEMOVE:
      case WM_LBUTTONUP: {
        TCustomControl::Dispatch(message);
        const TPoint p = LParamToPoint(message.LParam);
        // Outside the list the highlight stays where it was, and a release there chooses nothing.
        if (!ClientRect().Contains(p.X, p.Y)) return;
        const int index = topIndex_ + p.Y / std::max(1, combo_.ItemHeight());
        if (index >= combo_.items_.Count()) return;
        // Hovering moves listIndex_ alone; the combo box's selection changes when the list closes
        // with acceptance.
        if (index != combo_.listIndex_) {
          combo_.listIndex_ = index;
          Invalidate();
        }
        if (message.Msg == WM_LBUTTONUP) combo_.CloseUp(true);
        return;
      }
      case WM_MOUSEWHEEL:
        SetTopIndex(topIndex_ - static_cast<std::int16_t>(HIWORD(message.WParam)) / WHEEL_DELTA * 3);
        return;
      default: TCustomControl::Dispatch(message);
    }
  }

private:
  TComboBox& combo_;
  int topIndex_ = 0;
};

TComboBox::TComboBox(TComponent* owner) : TCustomControl(owner) {
  SetTabStop(true);
  SetBounds(0, 0, 145, 21);
  controlStyle_.Exclude(TControlStyleItem::csClickEvents);
  items_.OnChange = [this](TStringList&) {
    // Goes through the setter so that the text of the vanished item is cleared as well.
    if (itemIndex_ >= items_.Count()) SetItemIndex(-1);
    if (listIndex_ >= items_.Count()) listIndex_ = -1;
    if (dropDown_ != nullptr) dropDown_->Invalidate();
    Invalidate();
  };
}

TComboBox::~TComboBox() = default;

void TComboBox::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  params.exStyle |= WS_EX_CLIENTEDGE;
}

void TComboBox::SetStyle(TComboBoxStyle value) {
  style_ = value;
  Invalidate();
}

int TComboBox::ItemHeight() {
  if (itemHeight_ <= 0) itemHeight_ = TextMeasure(Font()).Height() + 2;
  return itemHeight_;
}

// Selects without raising events and does its work even for the present index, because the text
// may have been edited since. Choose depends on that to restore an item's text.
void TComboBox::SetItemIndex(int index) {
  index = std::clamp(index, -1, items_.Count() - 1);
  itemIndex_ = index;
  settingText_ = true;
  try {
    SetText(index >= 0 ? items_[index] : String());
  } catch (...) {
    settingText_ = false;
    throw;
  }
  settingText_ = false;
  // The flag kept the notification from loading the editor, so it is filled here from the final
  // text.
  editor_.SetText(Text());
  if (Focused() && Editable()) editor_.Select(0, editor_.Length());
  Invalidate();
}

TWinControl* TComboBox::DropDownWindow() const { return DroppedDown() ? dropDown_ : nullptr; }

bool TComboBox::DroppedDown() const { return DropDownShowing(dropDown_); }

void TComboBox::SetDroppedDown(bool value) {
  if (value == DroppedDown()) return;
  if (!value) return CloseUp(false);
  if (!CanFocus() || !HandleAllocated()) return;
  // Runs before the rows are counted, so a handler can still fill or change the items.
  if (OnDropDown) OnDropDown(this);
  // Created on first opening and reused from then on.
  if (dropDown_ == nullptr) dropDown_ = new TComboDropDown(*this);
  // The highlight starts at the selected item and moves on its own while the list is open.
  listIndex_ = itemIndex_;
  // Three items with a limit of 8 make three rows; an empty list still opens one row high.
  const int rows = std::clamp(items_.Count(), 1, dropDownCount_);
  ShowDropDown(*this, *dropDown_, Width(), rows * ItemHeight() + 2);
  dropDown_->ShowHighlight();
  Invalidate();
}

// Returns at once when the list is not open, so it can be called on each loss of focus and
// OnCloseUp runs once per opening.
void TComboBox::CloseUp(bool accept) {
  if (!DroppedDown()) return;
  HideDropDown(*dropDown_);
  Invalidate();
  // Comes after hiding, when DroppedDown is already false, and before OnCloseUp, whose handler
  // therefore sees the new item.
  if (accept && listIndex_ >= 0) Choose(listIndex_);
  if (OnCloseUp) OnCloseUp(this);
}

void TComboBox::Choose(int index) {
  if (items_.Count() == 0) return;
  index = std::clamp(index, 0, items_.Count() - 1);
  // Compares the text too: after typing over an item's text, choosing the same item again restores
  // it and raises the events.
  if (index == itemIndex_ && Text() == items_[index]) return;
  SetItemIndex(index);
  Click();
  Change();
}

void TComboBox::Change() {
  if (OnChange) OnChange(this);
}

TRect TComboBox::ButtonRect() {
  const TRect c = ClientRect();
  // With a client area 141 wide the button covers 124 to 141 and EditRect ends at 124.
  return {c.Right - kComboButtonWidth, c.Top, c.Right, c.Bottom};
}

TRect TComboBox::EditRect() {
  const TRect c = ClientRect();
  return {c.Left, c.Top, c.Right - kComboButtonWidth, c.Bottom};
}

void TComboBox::DrawItem(TCanvas& canvas, int index, TRect rect, TOwnerDrawState state) {
  const bool selected = state.Contains(TOwnerDrawStateItem::odSelected);
  if (style_ == TComboBoxStyle::csOwnerDrawFixed && OnDrawItem) {
    canvas.Brush().SetStyle(TBrushStyle::bsSolid);
    canvas.Brush().SetColor(selected ? clHighlight : Color());
    canvas.Font().SetColor(selected ? clHighlightText : Font().Color());
    // Valid just while the handler runs and cleared on both ways out, so no pointer to a finished
    // canvas remains.
    drawCanvas_ = &canvas;
    try {
      OnDrawItem(this, index, rect, state);
    } catch (...) {
      drawCanvas_ = nullptr;
      throw;
    }
    drawCanvas_ = nullptr;
    return;
  }
  // Index -1 draws an empty row.
  DrawPlainItem(canvas, index >= 0 ? items_[index] : String(), rect, selected, *this);
}

void TComboBox::Paint() {
  TCanvas& canvas = *Canvas();
  const TRect edit = EditRect();
  FillBackground(canvas, ClientRect(), Color());
  const bool focused = Focused();
  if (Editable()) {
    const int height = canvas.TextHeight("Wg");
    LinePaint line;
    line.text = editor_.Text();
    line.selStart = editor_.SelStart();
    line.selEnd = editor_.SelStart() + editor_.SelLength();
    line.showSelection = focused;
    line.caret = focused ? editor_.Caret() : -1;
    const int saved = canvas.Handle().SaveDC();
    // Keeps long text from running under the arrow button. The saved state is restored afterwards
    // so the button itself can be drawn.
    canvas.Handle().IntersectClipRect(edit.Left, edit.Top, edit.Right, edit.Bottom);
    PaintLine(canvas, edit.Left + kTextMargin, std::max(0, (edit.Height() - height) / 2), height, line,
              TextColorOf(*this));
    canvas.Handle().RestoreDC(saved);
  } else {
    const TRect item = InflateRect(edit, -1, -1);
    TOwnerDrawState state{TOwnerDrawStateItem::odComboBoxEdit};
    // While the list is open it carries the highlight, and the closed part is drawn plain.
    const bool highlighted = focused && !DroppedDown();
    if (highlighted) state.Include(TOwnerDrawStateItem::odSelected);
    if (focused) state.Include(TOwnerDrawStateItem::odFocused);
    // A focused box without a selection still draws its highlighted row, so DrawItem and its
    // handler can receive -1.
    if (itemIndex_ >= 0 || highlighted) DrawItem(canvas, itemIndex_, item, state);
    if (highlighted) canvas.DrawFocusRect(item);
  }
  DrawFrameControl(canvas.Handle(), ButtonRect(), DFC_SCROLL,
                   DFCS_SCROLLDOWN | (DroppedDown() ? unsigned{DFCS_PUSHED} : 0u) |
                       (Enabled() ? 0u : unsigned{DFCS_INACTIVE}));
}

bool TComboBox::ComboKey(int key, TShiftState shift) {
  // Toggling comes first, ahead of the plain meaning of the arrow keys.
  if (IsDropDownKey(key, shift)) {
    SetDroppedDown(!DroppedDown());
    return true;
  }
  const int last = items_.Count() - 1;
  if (DroppedDown()) {
    // With the list open the keys move the highlight alone. Enter accepts it and Escape drops it,
    // leaving the selection as it was.
    int index = listIndex_;
    switch (key) {
      case VK_RETURN: CloseUp(true); return true;
      case VK_ESCAPE: CloseUp(false); return true;
      case VK_UP: index = std::max(0, index - 1); break;
      case VK_DOWN: index = std::min(last, index + 1); break;
      // Pages keep one row in common: with 8 rows, Page Up from 10 goes to 3.
      case VK_PRIOR: index = std::max(0, index - dropDownCount_ + 1); break;
      case VK_NEXT: index = std::min(last, index + dropDownCount_ - 1); break;
      case VK_HOME: index = 0; break;
      case VK_END: index = last; break;
      default: return false;
    }
    listIndex_ = index;
    dropDown_->ShowHighlight();
    return true;
  }
  // With the list closed the keys change the selection directly and raise the events through
  // Choose, which also clamps a step past the last item.
  switch (key) {
    case VK_UP: Choose(std::max(0, itemIndex_ - 1)); return true;
    case VK_DOWN: Choose(itemIndex_ + 1); return true;
    case VK_PRIOR:
    case VK_HOME:
      // Home and End belong to the caret in an editable box, so they are left for EditLineKey.
      if (Editable() && key == VK_HOME) return false;
      Choose(key == VK_HOME ? 0 : std::max(0, itemIndex_ - dropDownCount_ + 1));
      return true;
    case VK_NEXT:
    case VK_END:
      if (Editable() && key == VK_END) return false;
      Choose(key == VK_END ? last : itemIndex_ + dropDownCount_ - 1);
      return true;
    default: return false;
  }
}

void TComboBox::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_GETDLGCODE:
      // While the list is open the box also claims Enter and Escape, so they close the list
      // instead of pressing the form's default or cancel button.
      message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS | (DroppedDown() ? DLGC_WANTALLKEYS : 0);
      return;
    case CM_TEXTCHANGED:
      // Text set from outside goes into the editor; changes made here have already reached it.
      if (!settingText_) editor_.SetText(Text());
      TCustomControl::Dispatch(message);
      return;
    case WM_KILLFOCUS:
      // Leaving the box closes the list without taking over the highlighted item.
      CloseUp(false);
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      FocusOnPress(*this);
      TCustomControl::Dispatch(message);
      const TPoint p = LParamToPoint(message.LParam);
      const TRect button = ButtonRect();
      // Without an edit part a press anywhere opens or closes the list; otherwise just the button
      // does.
      if (!Editable() || button.Contains(p.X, p.Y)) {
        SetDroppedDown(!DroppedDown());
      } else {
        TextMeasure measure(Font());
        int best = 0;
        for (int i = 1; i <= editor_.Length(); ++i) {
          // Takes the last position whose text ends at or before the click, rounding down. With
          // widths 7 and 14 a click at 13 puts the caret after the first character.
          if (measure.Width(std::string_view(editor_.Text()).substr(0, static_cast<std::size_t>(i))) <=
              p.X - kTextMargin)
            best = i;
        }
        editor_.MoveCaret(best, (message.WParam & MK_SHIFT) != 0);
        Invalidate();
      }
      return;
    }
    default: break;
  }
  TCustomControl::Dispatch(message);
  RepaintOnFocus(*this, message);
  if (message.Msg == WM_SETFOCUS && Editable()) editor_.Select(0, editor_.Length());
  const bool keyDown = message.Msg == WM_KEYDOWN || message.Msg == WM_SYSKEYDOWN;
  if (keyDown && message.WParam != 0) {
    const int key = static_cast<int>(message.WParam);
    const TShiftState shift = KeyboardShiftState();
    // List keys come first; what they leave goes to the edit line if there is one.
    if (ComboKey(key, shift)) {
      Invalidate();
      return;
    }
    bool changed = false;
    if (Editable() && EditLineKey(editor_, key, shift, {}, changed)) {
      if (changed) {
        // Keeps the CM_TEXTCHANGED case from loading the text back into the editor it came from.
        settingText_ = true;
        SetText(editor_.Text());
        settingText_ = false;
        Change();
      }
      Invalidate();
    }
  } else if (message.Msg == WM_CHAR && message.WParam != 0) {
    const auto c = static_cast<unsigned char>(message.WParam);
    if (Editable()) {
      if (EditLineChar(editor_, c, false)) {
        settingText_ = true;
        SetText(editor_.Text());
        settingText_ = false;
        Change();
      }
      Invalidate();
    } else if (c > ' ' && items_.Count() > 0) {
      // A character selects the next item that starts with it.
      auto upper = [](unsigned char ch) { return (ch >= 'a' && ch <= 'z') ? ch - 'a' + 'A' : ch; };
      for (int step = 1; step <= items_.Count(); ++step) {
        // Searches from the item after the selected one and wraps round, trying the selected one
        // last. With 5 items and index 3 the order is 4, 0, 1, 2, 3; with no selection it starts
        // at 0. Typing the same letter again in a closed box thus steps through the matches.
        const int i = (std::max(itemIndex_, -1) + step + items_.Count()) % items_.Count();
        const String& item = items_[i];
        if (!item.empty() && upper(static_cast<unsigned char>(item[0])) == upper(c)) {
          // An open list just moves its highlight; a closed box takes the item at once and raises
          // the events.
          if (DroppedDown()) {
            listIndex_ = i;
            dropDown_->ShowHighlight();
          } else {
            Choose(i);
          }
          break;
        }
      }
    }
  }
}

} // namespace qv
