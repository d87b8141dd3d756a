// The item viewer: the visual of one item inside one view. It knows where the item sits in the view's window,
// measures it as a toolbar button or a menu entry, and builds its hint. An item shown on a toolbar and in the
// toolbar's chevron popup has two viewers, one per view; each item chooses its viewer class (`CreateItemViewer`).
//
// Two questions decide most rules: toolbar style (the view is a toolbar view, or the item has tboToolbarStyle) and
// toolbar size (the view is a toolbar view, or the item has tboToolbarSize); otherwise the viewer is menu style.
//
// Ownership: the view owns its viewers and frees them before it goes; a viewer never owns its item. A viewer counts
// in its thread's click-window users and cancels its queued selections when freed; it holds its accessible object
// (made on request) and tells it when freed. User-interface thread.
#pragma once

#include <memory>

#include "platform/access/accessible.h"
#include "platform/canvas/geometry.h"
#include "platform/canvas/graphics.h"
#include "platform/forms/controls.h"
#include "platform/rtl/enum_set.h"
#include "platform/rtl/string_type.h"
#include "platform/winsys/input.h"

namespace qv {

class TTBCustomItem;
class TTBView;
class TImageList;

enum class TTBItemViewerStateFlag { tbisInvalidated, tbisLineSep };
using TTBItemViewerState = TSet<TTBItemViewerStateFlag>;

class TTBItemViewer {
public:
  TTBItemViewer(TTBView& view, TTBCustomItem& item, int groupLevel);
  TTBItemViewer(const TTBItemViewer&) = delete;
  TTBItemViewer& operator=(const TTBItemViewer&) = delete;
  virtual ~TTBItemViewer();

  TTBView& View() const { return view_; }
  TTBCustomItem& Item() const { return item_; }
  int GroupLevel() const { return groupLevel_; }

  // Layout results: the place in the window's client area and whether the viewer shows.
  TRect BoundsRect;
  bool Show = false;
  bool OffEdge = false;
  bool Clipped = false;
  TTBItemViewerState State;

  // Measures the item with the canvas's font: width and height grow from what the caller passes.
  virtual void CalcSize(TCanvas& canvas, int& width, int& height);
  // Draws the item into `clientRect` (the viewer's bounds moved to 0, 0).
  virtual void Paint(TCanvas& canvas, const TRect& clientRect, bool isSelected, bool isPushed, bool useDisabledShadow);
  // One text (caption or shortcut): with `disabledShadow` embossed, button highlight one pixel down and right under
  // button shadow; rotated text when the viewer is rotated.
  virtual void DrawItemCaption(TCanvas& canvas, TRect rect, const String& caption, bool disabledShadow,
                               unsigned format);
  // The caption up to its first tab (the rest is the shortcut text).
  virtual String GetCaptionText() const;
  virtual bool CaptionShown() const;
  virtual bool UsesSameWidth() const;
  // Whether a press at (x, y), relative to the viewer, hits the part that executes rather than the arrow part.
  virtual bool IsPtInButtonPart(int x, int y) const;
  virtual int GetAccRole() const;
  // The value accessibility clients read, when the viewer has one (the base has none).
  virtual bool GetAccValue(String& value) const {
    (void)value;
    return false;
  }
  // OnSelect of the item, as the viewer becomes and stops being the selected one.
  virtual void Entering();
  virtual void Leaving();

  // Input from the menu loop, in coordinates relative to the viewer's corner. A press on a toolbar button holds it
  // (the view's capture) and the release inside executes it; a press on a submenu entry or a split button's arrow
  // opens the submenu; a disabled item never opens, executes or captures.
  virtual void MouseDown(TShiftState shift, int x, int y, bool& mouseDownOnMenu);
  virtual void MouseUp(int x, int y, bool mouseWasDownOnMenu);
  virtual void MouseMove(int x, int y) {
    (void)x;
    (void)y;
  }
  virtual void MouseWheel(int delta, int x, int y) {
    (void)delta;
    (void)x;
    (void)y;
  }
  virtual void KeyDown(int& key, TShiftState shift) {
    (void)key;
    (void)shift;
  }
  // The cursor over the point; left alone for the default (the arrow).
  virtual void GetCursor(TPoint point, HCURSOR& cursor) {
    (void)point;
    (void)cursor;
  }
  // The view stops holding this viewer's button down.
  virtual void LosingCapture();
  // Ends the menu loop with a click of the item, giving the viewer priority when asked and executed.
  void Execute(bool givePriority);

  bool IsToolbarStyle() const;
  bool IsToolbarSize() const;
  bool IsRotated() const;
  bool ImageShown() const;
  // The item's images, else the submenu images of the current parent item or the parent item of this view or of
  // a view above it.
  TImageList* GetImageList() const;
  // The short hint, else the caption without accelerators and trailing punctuation; the action may refuse it;
  // with the application's HintShortCuts the shortcut follows in parentheses.
  String GetHintText() const;
  int GetIndex() const;
  // Shown, off edge or clipped: reachable for accessibility clients.
  bool IsAccessible() const { return Show || OffEdge || Clipped; }
  // The point in the window's client coordinates, relative to the viewer's corner.
  TPoint ScreenToClient(TPoint screen) const;

  // The viewer's accessible object, made on the first request; null while the accessibility service is off.
  TAccPtr GetAccObject();
  // Selects the viewer for an accessibility client (and with `execute` carries it out); queued by `PostAccSelect`
  // to run after the current message. Does nothing without an accessible object.
  void AccSelect(bool execute);
  bool PostAccSelect(bool execute);

protected:
  // Records the click as the way the menu loop ends; answers whether it executed.
  virtual bool DoExecute();

private:
  TTBView& view_;
  TTBCustomItem& item_;
  int groupLevel_;
  TAccPtr accObject_;
};

} // namespace qv
