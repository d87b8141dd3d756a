// Docks and dockable windows: `TTBDock`, the strip along one edge of a form into which windows dock in rows;
// `TTBCustomDockableWindow`, the base of every window that lives either in a dock or floating in a small tool
// window of its own (`TTBFloatingWindowParent`), or as a plain child of its form.
//
// Placement: a dockable window is docked (its parent is a dock), floating (its parent is a floating window parent)
// or a plain child of its form; every change goes through `SetParent`, which keeps the window's handle (and so its
// capture and focus), fires OnDockChanging, OnRecreating, OnRecreated and OnDockChanged around the move, and leaves
// `CurrentDock`, `Floating` and `Docked` matching the actual parent even when a handler throws. The floating parent
// made for a window is kept while it is docked and reused when it floats again for the same form.
//
// A dock lists the windows docked in it and the floating windows that will return to it (`DockList`), and those
// shown in it (`DockVisibleList`); `ArrangeToolbars` lays them out in rows. Update brackets of docks and windows
// nest by count and run the deferred layout once, when the outermost bracket closes.
//
// Docked, a window draws its own frame: a 2-pixel border and, when the dock allows dragging, a drag handle with
// grips and an optional close button (left in top and bottom docks, on top in side docks); the frame answers the
// hit codes below. Floating, it is shown only while `GetShowingState` says so: its form shown and not minimised,
// the application not minimised and, with HideWhenInactive, active; its floating window's owner, z-order and
// topmost state follow the floating mode (floating_window.h has the window's own rules).
//
// Ownership follows the component model: docks and windows are owned by their form (or another owner); a
// window's floating parent is owned by the window. Main (GUI) thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/forms/forms.h"
#include "platform/rtl/enum_set.h"
#include "ui/toolbar/dock_background.h"

namespace qv {

class TTBDock;
class TTBCustomDockableWindow;
class TTBDockRowLayout;
class TTBFloatingWindowParent;

enum class TTBDockPosition { dpTop, dpBottom, dpLeft, dpRight };
using TTBDockableTo = TSet<TTBDockPosition>;
enum class TTBDockBoundLine { blTop, blBottom, blLeft, blRight };
using TTBDockBoundLines = TSet<TTBDockBoundLine>;
enum class TTBDockType { dtNotDocked, dtFloating, dtTopBottom, dtLeftRight };
enum class TTBDockMode { dmCanFloat, dmCannotFloat, dmCannotFloatOrChangeDocks };
enum class TTBFloatingMode { fmOnTopOfParentForm, fmOnTopOfAllForms };
enum class TTBDragHandleStyle { dhDouble, dhNone, dhSingle };
enum class TTBShrinkMode { tbsmNone, tbsmWrap, tbsmChevron };
enum class TTBSizeHandle {
  twshLeft, twshRight, twshTop, twshTopLeft, twshTopRight, twshBottom, twshBottomLeft, twshBottomRight
};
enum class TTBDockableWindowStyle { tbdsResizeEightCorner, tbdsResizeClipCursor };
using TTBDockableWindowStyles = TSet<TTBDockableWindowStyle>;

// Hit codes of the frames the framework draws: the docked border and drag handle, the close buttons (docked and
// floating) and the floating caption.
inline constexpr int HitDragArea = 2000, HitCloseButton = 2001, HitCaption = 2002;

// The store of saved positions as a dockable window sees it: one section per window name, integer and string
// values under keys, reads answering the default when the key is missing (positions.h has the format).
struct TTBReadPositionData {
  std::function<int(const String& toolbarName, const String& value, int defaultValue)> ReadIntProc;
  std::function<String(const String& toolbarName, const String& value, const String& defaultValue)> ReadStringProc;
};
struct TTBWritePositionData {
  std::function<void(const String& toolbarName, const String& value, int data)> WriteIntProc;
  std::function<void(const String& toolbarName, const String& value, const String& data)> WriteStringProc;
};

using TTBInsertRemoveEvent = std::function<void(TComponent* sender, bool inserting, TTBCustomDockableWindow* bar)>;
using TTBRequestDockEvent = std::function<void(TComponent* sender, TTBCustomDockableWindow* bar, bool& accept)>;
using TTBDockChangingEvent = std::function<void(TComponent* sender, bool floating, TTBDock* dockingTo)>;

class TTBDock : public TCustomControl {
public:
  explicit TTBDock(TComponent* owner);
  ~TTBDock() override;
  String ClassName() const override { return "TTBDock"; }

  // EInvalidOperation inside a dockable window or another dock.
  void SetParent(TWinControl* parent) override;

  bool AllowDrag() const { return allowDrag_; }
  void SetAllowDrag(bool value);
  TTBBasicBackground* Background() const { return background_; }
  void SetBackground(TTBBasicBackground* value);
  bool BackgroundOnToolbars() const { return backgroundOnToolbars_; }
  void SetBackgroundOnToolbars(bool value);
  TTBDockBoundLines BoundLines() const { return boundLines_; }
  void SetBoundLines(TTBDockBoundLines value);
  bool FixAlign() const { return fixAlign_; }
  void SetFixAlign(bool value);
  bool LimitToOneRow() const { return limitToOneRow_; }
  void SetLimitToOneRow(bool value) { limitToOneRow_ = value; }
  TTBDockPosition Position() const { return position_; }
  // EInvalidOperation when the value changes while the dock holds controls; sets the alignment either way.
  void SetPosition(TTBDockPosition value);

  TTBInsertRemoveEvent OnInsertRemoveBar;
  TTBRequestDockEvent OnRequestDock;

  void BeginUpdate();
  void EndUpdate();
  // Lays the shown windows out in rows; deferred while an update bracket is open.
  virtual void ArrangeToolbars();

  int ToolbarCount() const { return static_cast<int>(dockVisibleList_.size()); }
  TTBCustomDockableWindow* Toolbars(int index) const { return dockVisibleList_.at(static_cast<std::size_t>(index)); }
  const std::vector<TTBCustomDockableWindow*>& DockList() const { return dockList_; }
  const std::vector<TTBCustomDockableWindow*>& DockVisibleList() const { return dockVisibleList_; }
  int NonClientWidth() const { return nonClientWidth_; }
  int NonClientHeight() const { return nonClientHeight_; }

  bool HasVisibleToolbars() const;
  bool ToolbarVisibleOnDock(const TTBCustomDockableWindow* bar) const;
  // The thickness of effective row `row` and whether its last window is full size; 0 for a negative or empty row.
  int GetCurrentRowSize(int row, bool& fullSizeRow) const;
  int GetMinRowSize(int row, const TTBCustomDockableWindow* excludeBar) const;
  // The highest effective (or requested) row over DockList, hidden windows included; -1 when empty.
  int GetHighestRow(bool highestEffective) const;
  // Resizes the dock keeping its aligned edge in place.
  void ChangeWidthHeight(int newWidth, int newHeight);
  void CommitPositions();
  void ChangeDockList(bool insert, TTBCustomDockableWindow* bar);
  void ToolbarVisibilityChanged(TTBCustomDockableWindow* bar, bool forceRemove);
  void InvalidateBackgrounds();

  virtual void DrawBackground(HDC dc, const TRect& drawRect);
  virtual bool UsingBackground() const;

  // Layout state the row layout and the drag loop share with the dock.
  TTBCustomDockableWindow* draggedBar = nullptr;
  bool keepRowMode = false;
  bool draggedBarSqueezed = false;
  bool commitNeeded = false;

  void Loaded() override;

protected:
  void Notification(TComponent* component, TOperation operation) override;
  void AlignControls(TControl* control, TRect& rect) override;
  void Dispatch(TMessage& message) override;

private:
  friend class TTBDockRowLayout;
  void BackgroundChanged(TComponent* sender);
  void DrawNCArea(HDC dc);
  void EraseBackground(TMessage& message);
  // Hands the message to the floating menu-event windows of DockList in turn; answers whether one took it.
  bool RelayMsgToFloatingBars(TMessage& message);

  bool allowDrag_ = true;
  TTBBasicBackground* background_ = nullptr;
  bool backgroundOnToolbars_ = true;
  TTBDockBoundLines boundLines_;
  bool fixAlign_ = false;
  bool limitToOneRow_ = false;
  TTBDockPosition position_ = TTBDockPosition::dpTop;
  std::vector<TTBCustomDockableWindow*> dockList_;
  std::vector<TTBCustomDockableWindow*> dockVisibleList_;
  int nonClientWidth_ = 0;
  int nonClientHeight_ = 0;
  int disableArrange_ = 0;
  bool arrangeNeeded_ = false;
};

class TTBCustomDockableWindow : public TCustomControl {
public:
  explicit TTBCustomDockableWindow(TComponent* owner);
  ~TTBCustomDockableWindow() override;
  String ClassName() const override { return "TTBCustomDockableWindow"; }

  // Every change of placement: docking (a dock), floating (a floating window parent), a plain child of the form.
  void SetParent(TWinControl* parent) override;
  void SetBounds(int left, int top, int width, int height) override;

  TTBDock* CurrentDock() const { return currentDock_; }
  // Docks into `dock`; null makes the window a plain child of its form.
  void SetCurrentDock(TTBDock* dock);
  bool Docked() const { return docked_; }
  bool Floating() const { return floating_; }
  // True floats the window in its floating parent (made for its form when needed); false makes it a form child.
  void SetFloating(bool value);
  TTBDock* LastDock() const { return lastDock_; }
  void SetLastDock(TTBDock* value);
  bool UseLastDock() const { return useLastDock_; }
  void SetUseLastDock(bool value);
  TTBDock* DefaultDock() const { return defaultDock_; }
  void SetDefaultDock(TTBDock* value);
  TTBFloatingWindowParent* FloatParent() const { return floatParent_.get(); }

  int DockPos() const { return dockPos_; }
  void SetDockPos(int value);
  int DockRow() const { return dockRow_; }
  void SetDockRow(int value);
  bool FullSize() const { return fullSize_; }
  void SetFullSize(bool value);
  bool Stretch() const { return stretch_; }
  void SetStretch(bool value);
  bool AutoResize() const { return autoResize_; }
  void SetAutoResize(bool value);
  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle value);
  TTBDragHandleStyle DragHandleStyle() const { return dragHandleStyle_; }
  void SetDragHandleStyle(TTBDragHandleStyle value);
  bool CloseButtonWhenDocked() const { return closeButtonWhenDocked_; }
  void SetCloseButtonWhenDocked(bool value);
  bool CloseButton() const { return closeButton_; }
  void SetCloseButton(bool value);
  TTBDockMode DockMode() const { return dockMode_; }
  void SetDockMode(TTBDockMode value) { dockMode_ = value; }
  TTBDockableTo DockableTo() const { return dockableTo_; }
  void SetDockableTo(TTBDockableTo value) { dockableTo_ = value; }
  TTBFloatingMode FloatingMode() const { return floatingMode_; }
  void SetFloatingMode(TTBFloatingMode value);
  bool HideWhenInactive() const { return hideWhenInactive_; }
  void SetHideWhenInactive(bool value) { hideWhenInactive_ = value; }
  bool Resizable() const { return resizable_; }
  void SetResizable(bool value);
  bool ShowCaption() const { return showCaption_; }
  void SetShowCaption(bool value);
  bool ActivateParent() const { return activateParent_; }
  void SetActivateParent(bool value) { activateParent_ = value; }
  bool SmoothDrag() const { return smoothDrag_; }
  void SetSmoothDrag(bool value) { smoothDrag_ = value; }
  // Screen position of the floating window's outer top-left corner.
  TPoint FloatingPosition() const { return floatingPosition_; }
  void SetFloatingPosition(TPoint value);

  TNotifyEvent OnClose;
  TCloseQueryEvent OnCloseQuery;
  TNotifyEvent OnDockChanged;
  TTBDockChangingEvent OnDockChanging;
  TTBDockChangingEvent OnDockChangingHidden;
  TNotifyEvent OnMove;
  TNotifyEvent OnRecreated;
  TNotifyEvent OnRecreating;
  TNotifyEvent OnVisibleChanged;

  void BeginUpdate();
  void EndUpdate();
  // Lays the content out for the placement and takes its size; deferred while an update bracket is open.
  void Arrange();
  // Docked, the dock decides; otherwise the window takes the client size given plus its non-client size.
  void ChangeSize(int width, int height);
  bool IsAutoResized() const;
  bool IsMovable() const;
  // Floating only: brings the floating window onto its monitor's work area (only when wholly off it when asked so).
  void MoveOnScreen(bool onlyIfFullyOffscreen);
  void Close();
  void DoubleClick();
  void AddDockForm(TCustomForm* form);
  const std::vector<TCustomForm*>& DockForms() const { return dockForms_; }

  // Docked non-client sizes: the border and the drag handle (on the left, or on top in a left or right dock).
  void GetDockedNCArea(TPoint& topLeft, TPoint& bottomRight, bool leftRight) const;
  void GetFloatingNCArea(TPoint& topLeft, TPoint& bottomRight) const;
  // The client size of the floating window for content of size `content`: never narrower than its caption needs
  // (the caption's text and its close button), so that the caption is never cut. The floating layout, the drag
  // outline and the sizing candidates all take their width from here.
  TPoint FloatingClientSize(TPoint content) const;
  virtual TPoint CalcNCSizes() const;
  virtual TPoint GetFloatingBorderSize() const;
  // Marks the floating caption inactive when the application is inactive and the window stays, and shows or hides
  // the window (and its floating window) when that differs from `GetShowingState`. While the window moves to
  // another parent nothing is hidden, so that it keeps the capture and the focus.
  virtual void UpdateVisibility();

  // Row layout state (the dock's row layout computes these).
  int effectiveDockRow = -1;
  int effectiveDockPos = 0;
  int currentSize = 0;
  int rowThickness = 0;
  bool ownRowRequest = false;
  bool smoothDragging = false;

  // Content sizes, given by the toolbar.
  virtual TPoint DoArrange(bool canMoveControls, TTBDockType previousDockType, bool newFloating,
                           TTBDock* newDock) = 0;
  virtual TPoint GetBaseSize() = 0;
  virtual void GetMinShrinkSize(int& minimumSize) { (void)minimumSize; }
  virtual void GetMinMaxSize(int& minClientWidth, int& minClientHeight, int& maxClientWidth, int& maxClientHeight);
  virtual TTBShrinkMode GetShrinkMode() { return TTBShrinkMode::tbsmNone; }
  // Whether a press at the client point lands on something of the content (a visible child control here), so that
  // it starts no drag.
  virtual void ControlExistsAtPos(TPoint point, bool& exists);

  // Keys a window class keeps in its section beside the common ones, read before the window is placed and
  // written after the common keys; `DoneReadingPositionData` runs once it is placed and arranged.
  virtual void ReadPositionData(const TTBReadPositionData& data) { (void)data; }
  virtual void DoneReadingPositionData(const TTBReadPositionData& data) { (void)data; }
  virtual void WritePositionData(const TTBWritePositionData& data) { (void)data; }

  // Both styles by default; the toolbar clears them (it sizes from its edges only).
  TTBDockableWindowStyles DockableWindowStyles() const { return dockableWindowStyles_; }
  void SetDockableWindowStyles(TTBDockableWindowStyles value) { dockableWindowStyles_ = value; }
  // The floating caption is drawn inactive (the application is inactive and the window stays shown).
  bool InactiveCaption() const { return inactiveCaption_; }
  void SetInactiveCaption(bool value);
  bool CloseButtonDown() const { return closeButtonDown_; }
  bool CloseButtonHover() const { return closeButtonHover_; }
  // The docked close button, in window coordinates.
  TRect GetDockedCloseButtonRect(bool leftRight) const;

  // The drag and sizing loops the frames start (drag_loops.cpp): a press on the drag handle or the floating caption
  // (client coordinates) drags the window between docks and floating, a press on a floating sizing border sizes it.
  // Both hold the capture until the left button goes up (which takes the result), Escape, another press or the
  // capture taken away (which cancel); without `SmoothDrag` the window moves or sizes only then, and meanwhile an
  // XOR outline is drawn on the locked desktop. Capture, desktop lock and cursor clip never outlive the loop.
  virtual void BeginMoving(int initX, int initY);
  virtual void BeginSizing(TTBSizeHandle sizeHandle);
  // Moves the drag outline from `oldRect` to `newRect` (either may be none) on the desktop DC `dc`: a 1-pixel frame
  // for a docking outline, the floating border's thickness for a floating one.
  void DrawDraggingOutline(HDC dc, const std::optional<TRect>& newRect, const std::optional<TRect>& oldRect,
                           bool newDocking, bool oldDocking);
  // The steps of the sizing loop, in this order: once at the start, for every requested rectangle (changed from
  // `startRect` by the grabbed edge; may be changed further), when the size is taken, once at the end.
  virtual void ResizeBegin(TTBSizeHandle sizeHandle) { (void)sizeHandle; }
  virtual void ResizeTrack(TRect& rect, const TRect& startRect) { (void)rect, (void)startRect; }
  virtual void ResizeTrackAccept() {}
  virtual void ResizeEnd() {}
  // The context menu for a right click on a frame (screen coordinates).
  void ShowNCContextMenu(TPoint screenPoint);

  // Whether the window should be shown now: visible, not being moved to another parent and, floating, its form
  // shown and not minimised (fmOnTopOfParentForm), the application not minimised and, with HideWhenInactive, active.
  bool GetShowingState() const;
  // The floating window is topmost with fmOnTopOfAllForms while the window is enabled, otherwise when its owner is.
  void UpdateTopmostFlag();

  int HiddenCount() const { return hiddenCount_; }
  // Repaints frame and client at once, the client through an off-screen bitmap (no flicker while a docked window
  // moves over a dock background); a window whose client area is all invalid anyway is just invalidated.
  void RedrawNow();

protected:
  void Notification(TComponent* component, TOperation operation) override;
  void Dispatch(TMessage& message) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  virtual void SizeChanging(int width, int height) { (void)width, (void)height; }
  virtual void DoDockChangingHidden(bool newFloating, TTBDock* dockingTo);
  virtual void Moved();
  // Draws the docked frame (border, drag handle, grips, close button) into `dc` (window coordinates).
  virtual void DrawNCArea(HDC dc);

private:
  friend class TTBFloatingWindowParent;
  friend class TTBDockRowLayout;
  friend class TTBMoveLoop;
  friend class TTBSizeLoop;
  void UpdateFloatingList();
  void ResetPlacementFromParent();
  std::unique_ptr<TTBFloatingWindowParent> MakeFloatParent(TCustomForm* form);
  void LeaveFloatParent(TWinControl* oldParent);
  void ContextMenu(TMessage& message);
  void MoveFloatParent(TPoint position);
  // Answers whether the dock's background was drawn into the client area.
  bool EraseWithDockBackground(TMessage& message);
  // The docked frame.
  int DragHandleWidth() const;
  void DockedNCCalcSize(TMessage& message);
  void DockedHitTest(TMessage& message);
  bool DockedSetCursor(TMessage& message);
  void DockedNCButtonDown(TMessage& message);
  void DockedNCMouseMove(TMessage& message);
  void DrawDockBackgroundInFrame(HDC dc, const TRect& r);
  void DrawDragHandle(HDC dc, const LogBrush& brush, bool usingBackground);
  void DrawCloseButton(HDC dc);
  void RedrawNCArea();
  void CancelNCHover();
  bool CursorOnDockedCloseButton();
  void SetCloseButtonState(bool pushed);
  void ShowingChanged();

  TTBDock* currentDock_ = nullptr;
  TTBDock* lastDock_ = nullptr;
  TTBDock* defaultDock_ = nullptr;
  // Made for the form the window floats for; kept (hidden) while the window is docked.
  std::unique_ptr<TTBFloatingWindowParent> floatParent_;
  bool docked_ = false;
  bool floating_ = false;
  bool useLastDock_ = true;
  int dockPos_ = -1;
  int dockRow_ = 0;
  bool fullSize_ = false;
  bool stretch_ = false;
  bool autoResize_ = true;
  TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSingle;
  TTBDragHandleStyle dragHandleStyle_ = TTBDragHandleStyle::dhSingle;
  bool closeButtonWhenDocked_ = false;
  bool closeButton_ = true;
  TTBDockMode dockMode_ = TTBDockMode::dmCanFloat;
  TTBDockableTo dockableTo_{TTBDockPosition::dpTop, TTBDockPosition::dpBottom, TTBDockPosition::dpLeft,
                            TTBDockPosition::dpRight};
  TTBFloatingMode floatingMode_ = TTBFloatingMode::fmOnTopOfParentForm;
  bool hideWhenInactive_ = true;
  bool resizable_ = true;
  bool showCaption_ = true;
  bool activateParent_ = true;
  bool smoothDrag_ = true;
  TPoint floatingPosition_{};
  std::vector<TCustomForm*> dockForms_;
  int disableArrange_ = 0;
  bool arrangeNeeded_ = false;
  int updatingBounds_ = 0;
  int disableOnMove_ = 0;
  int hiddenCount_ = 0;
  bool destroying_ = false;
  TTBDockableWindowStyles dockableWindowStyles_{TTBDockableWindowStyle::tbdsResizeEightCorner,
                                                TTBDockableWindowStyle::tbdsResizeClipCursor};
  bool inactiveCaption_ = false;
  bool closeButtonDown_ = false;
  bool closeButtonHover_ = false;
};

} // namespace qv
