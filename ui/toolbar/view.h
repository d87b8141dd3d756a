// The view: what one toolbar, menu bar or popup window shows of an item tree. It keeps an ordered array of item
// viewers, one per child of the item whose children it shows (the parent item, or its `LinkSubitems`), with the
// children of embedded groups spliced in after their group's viewer, in step with the tree through the item's
// notifications. It paints the viewers into its window, finds the viewer under a point and keeps the priority list
// that decides which buttons disappear first when a toolbar is too short.
//
// Invariants: the viewers of one embedded group follow the group's viewer with a group level one higher (groups
// deeper than 10 are not expanded); internal viewers at the front and at the end enclose the items' own viewers; the
// priority list holds only this view's non-internal viewers; every viewer's view is this view.
//
// Ownership: the view owns its viewers and is owned by its window; it holds its accessible object (made on
// request) and tells it when freed. Views of submenus point to the view that opened them (the parent view), so the
// views of one open menu form a chain from the root view. User-interface thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/access/accessible.h"
#include "platform/canvas/graphics.h"
#include "platform/forms/controls.h"
#include "platform/rtl/components.h"
#include "platform/rtl/enum_set.h"
#include "ui/toolbar/done_action.h"
#include "ui/toolbar/item.h"
#include "ui/toolbar/viewer.h"

namespace qv {

enum class TTBViewOrientation : std::uint8_t { tbvoHorizontal, tbvoVertical, tbvoFloating };
enum class TTBViewStateFlag {
  vsModal,
  vsMouseInWindow,
  vsDrawInOrder,
  vsOppositePopup,
  vsIgnoreFirstMouseUp,
  vsShowAccels,
  vsDropDownMenus,
  vsNoAnimation
};
using TTBViewState = TSet<TTBViewStateFlag>;
enum class TTBViewStyleFlag { vsMenuBar, vsUseHiddenAccels, vsAlwaysShowHints };
using TTBViewStyle = TSet<TTBViewStyleFlag>;

// The view timers: window timers of a popup view's window, numbered kViewTimerBase + the timer's ordinal.
enum class TTBViewTimerID { tiOpen, tiClose, tiScrollUp, tiScrollDown };
using TTBViewTimerIDs = TSet<TTBViewTimerID>;
inline constexpr std::uintptr_t kViewTimerBase = 9000;
// How a toolbar's menu loop starts: with the selected viewer pressed, by executing it, for an accessibility client.
enum class TTBEnterToolbarLoopOption { tbetMouseDown, tbetExecuteSelected, tbetFromMSAA };
using TTBEnterToolbarLoopOptions = TSet<TTBEnterToolbarLoopOption>;
// Height of a scrolling popup's arrow bands.
inline constexpr int kScrollArrowBand = 19;

// The menu font of toolbars and menus, read from the system's non-client metrics on first use and again by
// `InitToolbarSystemFont` (after the system's menu font changed).
const TFont& ToolbarFont();
void InitToolbarSystemFont();

class TTBView : public TComponent {
public:
  TTBView(TComponent* owner, TTBView* parentView, TTBCustomItem* parentItem, TWinControl* window, bool isToolbar,
          bool customizing, bool usePriorityList);
  ~TTBView() override;
  String ClassName() const override { return "TTBView"; }

  TTBView* ParentView() const { return parentView_; }
  TTBCustomItem* ParentItem() const { return parentItem_; }
  TTBCustomItem* CurrentParentItem() const { return curParentItem_; }
  TWinControl* Window() const { return window_; }
  bool IsToolbar() const { return isToolbar_; }
  bool IsPopup() const { return isPopup_; }
  // A chevron popup's view lays its entries out as toolbar buttons; it stays a popup.
  void SetIsToolbar(bool value) {
    isToolbar_ = value;
    InvalidatePositions();
  }
  TTBViewOrientation Orientation() const { return orientation_; }
  void SetOrientation(TTBViewOrientation value) { orientation_ = value; }
  TTBViewState State;
  TTBViewStyle Style;
  TPoint BaseSize;
  // The colour behind the viewers; a toolbar keeps it equal to its own colour.
  TColor BackgroundColor = clBtnFace;

  // The viewers in display order.
  int ViewerCount() const { return static_cast<int>(viewers_.size()); }
  TTBItemViewer* Viewers(int index) const { return viewers_[static_cast<std::size_t>(index)].get(); }
  int InternalViewersAtFront() const { return internalAtFront_; }
  int InternalViewersAtEnd() const { return internalAtEnd_; }
  // The priority list, highest first; empty when the view keeps none.
  const std::vector<TTBItemViewer*>& PriorityList() const { return priorityList_; }

  // The first viewer of `item`; ETBItemError when none shows it.
  TTBItemViewer* Find(const TTBCustomItem* item) const;
  // The viewer's index, or -1 for none or a viewer of another view.
  int IndexOf(const TTBItemViewer* viewer) const;
  // The first shown viewer (in array order) whose bounds contain the client point.
  TTBItemViewer* ViewerFromPoint(TPoint point);
  TTBView* GetRootView();
  TTBView* GetParentToolbarView();

  bool Customizing() const { return customizing_; }
  void SetCustomizing(bool value);
  bool UsePriorityList() const { return usePriorityList_; }
  void SetUsePriorityList(bool value);
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();

  void RecreateAllViewers();
  void RecreateItemViewer(int index);
  void InitiateActions();

  // Positions: invalid after any change that may affect sizes, recomputed lazily.
  virtual void InvalidatePositions();
  void ValidatePositions();
  void TryValidatePositions();
  // Lays the viewers out with the view's own settings and answers the total size.
  TPoint UpdatePositions();
  bool Validated() const { return validated_; }

  // Layout of every viewer for `orientation` and the limits: which show, their sizes, line wraps, the buttons the
  // chevron hides, line alignment and a scrolling popup's clipping. `totalSize` grows from the caller's value to
  // the layout's extent with margins; `baseSize` is the shown viewers' summed main-axis size (before chevron hiding)
  // and largest cross-axis size; `wrappedLines` counts the lines. Without `canMoveControls` nothing outside the call
  // changes and the answer is false; with it the viewers take their places and the answer tells whether a viewer's
  // bounds, shown or line-separator flag changed.
  bool CalculatePositions(bool canMoveControls, TTBViewOrientation orientation, int wrapOffset, int chevronOffset,
                          int chevronSize, TPoint& baseSize, TPoint& totalSize, int& wrappedLines);
  virtual TRect GetMargins(TTBViewOrientation orientation) const;

  // Layout limits, set by the toolbar or the popup: the main-axis extent at which lines wrap and before which a
  // chevron is needed (0: never), the chevron's size, and a popup's height above which it scrolls (0: never).
  int WrapOffset = 0;
  int ChevronOffset = 0;
  int ChevronSize = 0;
  int MaxHeight = 0;
  int ScrollOffset() const { return scrollOffset_; }
  void SetScrollOffset(int value) { scrollOffset_ = value; }
  bool ShowUpArrow() const { return showUpArrow_; }
  bool ShowDownArrow() const { return showDownArrow_; }

  // The selection and the open submenu.
  TTBItemViewer* Selected() const { return selected_; }
  void SetSelected(TTBItemViewer* viewer) { Select(viewer, false); }
  // Moves the selection: closes or (after the menu show delay, for the mouse in a popup) schedules closing the
  // open submenu, tells the old and new viewers, announces the focus and, in drop-down mode or after hovering,
  // opens the new viewer's submenu.
  void Select(TTBItemViewer* viewer, bool viaMouse);
  bool SelectedViaMouse() const { return selectedViaMouse_; }
  // The selection from the mouse at a screen point (none: the mouse is nowhere over the view); starts and stops
  // the scroll timers of a scrolling popup.
  void UpdateSelection(std::optional<TPoint> screenPoint, bool allowNewSelection);
  TTBItemViewer* OpenViewer() const { return openViewer_; }
  TTBView* OpenViewerView() const { return openViewerView_; }
  TTBPopupWindow* OpenViewerWindow() const { return openViewerWindow_.get(); }
  // Records the popup just opened for `viewer`; the view owns its window from now on.
  void SetOpenPopup(TTBItemViewer* viewer, TTBView* view, std::unique_ptr<TTBPopupWindow> window);
  // The monitor the popups opened from this view stay on (empty: not decided yet).
  TRect MonitorRect;
  bool Capture() const { return capture_; }
  // A toolbar button is held down; cancelling tells the held viewer and marks the loop's mouse position stale.
  void SetCapture() { capture_ = true; }
  void CancelCapture();
  // The window holding the mouse capture for the root view's menu loop (0 outside a loop).
  HWND GetCaptureWnd() { return GetRootView()->captureWnd_; }
  void SetCaptureWnd(HWND wnd) { captureWnd_ = wnd; }
  bool MouseOverSelected() const { return mouseOverSelected_; }
  // Opens the selected viewer's submenu unless it is open already; answers whether a submenu is open afterwards.
  bool OpenChildPopup(bool selectFirst);
  void CloseChildPopups();
  // Closes the child popups and, on a toolbar, ends drop-down mode.
  void CancelChildPopups();

  // View timers; only a popup view with a window handle has them, elsewhere starting and stopping do nothing.
  void StartTimer(TTBViewTimerID id, int intervalMs);
  void StopTimer(TTBViewTimerID id);
  void StopAllTimers();
  TTBViewTimerIDs ActiveTimers() const { return activeTimers_; }

  // Navigation. Viewers qualify when shown or clipped, visible and selectable; the walk wraps and reaches the
  // current viewer last.
  TTBItemViewer* NextSelectable(TTBItemViewer* current, bool forward);
  // The first qualifying viewer without tbisDontSelectFirst, else the first qualifying one.
  TTBItemViewer* FirstSelectable();
  // The next viewer after `current` whose accelerator (underlined letter, then unless `requirePrimary` first
  // letter; enabled items before disabled ones) is `key`; `only` tells that no other viewer of that pass shares it
  // or that the match is disabled.
  TTBItemViewer* NextSelectableWithAccel(TTBItemViewer* current, char key, bool requirePrimary, bool& only);
  // Shows or hides the accelerator underlines (hiding only with vsUseHiddenAccels and keyboard cues off).
  void SetAccelsVisibility(bool show);

  // Keys of the menu loop on the deepest open view; a key it uses becomes 0.
  virtual void KeyDown(int& key, TShiftState shift);
  void ExecuteSelected(bool givePriority);
  // Record in the root view how the menu loop is to end.
  void EndModal();
  void EndModalWithClick(TTBItemViewer& viewer);
  void EndModalWithHelp(int helpContext);
  void EndModalWithSystemMenu(HWND wnd, LPARAM key);
  TTBDoneActionData DoneActionData;

  // Scrolling popups: one entry up or down, and the selection into view.
  void Scroll(bool down);
  void ScrollSelectedIntoView();
  // Tells accessibility clients which entry has the focus.
  void NotifyFocusEvent();

  // Runs the menu loop on this toolbar view and carries out how it ended (nothing while it is modal already).
  void EnterToolbarLoop(TTBEnterToolbarLoopOptions options);

  // Painting: every viewer, the selected one last (or all in order once after vsDrawInOrder).
  void DrawSubitems(TCanvas& canvas);
  // Draws one viewer: offscreen (over the window's erased background) when asked or when it was invalidated.
  void DrawItem(TTBItemViewer& viewer, TCanvas& canvas, bool offscreen);
  // Marks the viewer to be drawn offscreen next and invalidates its bounds without erasing.
  void Invalidate(TTBItemViewer& viewer);
  virtual const TFont& GetFont() const { return ToolbarFont(); }

  // Priority: the viewer moves to the front of the priority list (forwarded from a chevron popup to its toolbar's
  // view), and the parent view's open viewer is promoted in turn.
  void GivePriority(TTBItemViewer& viewer);
  // The first shown non-separator viewer in priority order.
  TTBItemViewer* HighestPriorityViewer();

  // Chevron popups: the toolbar view whose hidden buttons this popup shows.
  TTBView* ChevronParentView() const { return chevronParentView_; }
  void SetChevronParentView(TTBView* view);

  // The view's accessible object, made on the first request; null while the accessibility service is off.
  TAccPtr GetAccObject();
  // Answers WM_GETOBJECT for the client object with the token of the view's object; false (the window handles
  // the message itself) for other objects and while the service is off.
  bool HandleWMGetObject(TMessage& message);

  // The windowed controls of control items that are off edge (the toolbar hides them).
  void GetOffEdgeControlList(std::vector<TControl*>& list) const;

protected:
  // The view's own layout step: lays out, stores the results, sizes the window and repaints it without flicker.
  virtual void DoUpdatePositions(TPoint& size);
  // Told the new total size; the popup view and the toolbar view size their window.
  virtual void AutoSize(int width, int height) {
    (void)width;
    (void)height;
  }
  virtual TTBCustomItem* GetChevronItem() { return nullptr; }
  virtual TTBCustomItem* GetMDIButtonsItem() { return nullptr; }
  virtual TTBCustomItem* GetMDISystemMenuItem() { return nullptr; }
  void Notification(TComponent* component, TOperation operation) override;

private:
  void ItemNotification(TTBCustomItem* ancestor, bool relayed, TTBItemChangedAction action, int index,
                        TTBCustomItem* item);
  void LinkNotification(TTBCustomItem* ancestor, bool relayed, TTBItemChangedAction action, int index,
                        TTBCustomItem* item);
  void UpdateCurParentItem();
  void ImagesChanged();
  int InsertItemViewers(int index, TTBCustomItem& item, int groupLevel, bool addToPriorityList, bool atTop);
  void ItemInserted(TTBCustomItem* ancestor, int index, TTBCustomItem* item);
  void ItemDeleting(TTBCustomItem* item);
  void DeletingViewer(TTBItemViewer* viewer);
  void FreeViewers();
  bool ParentIsLoading() const;
  // Repaints the whole client area through a bitmap, then validates it.
  void RepaintWithoutFlicker();
  // Whether the control under the last message's position is this view's window; its client point then.
  std::optional<TPoint> LastMessagePointInWindow() const;
  // Selection helpers.
  bool IsSelectable(const TTBItemViewer& viewer) const;
  bool InScrollBand(std::optional<TPoint> screenPoint, bool up) const;
  friend class TTBViewLayout;

  TTBView* parentView_;
  TTBCustomItem* parentItem_;
  TTBCustomItem* curParentItem_ = nullptr;
  TWinControl* window_;
  TTBView* chevronParentView_ = nullptr;
  std::vector<std::unique_ptr<TTBItemViewer>> viewers_;
  std::vector<TTBItemViewer*> priorityList_;
  TTBItemViewer* selected_ = nullptr;
  TTBItemViewer* openViewer_ = nullptr;
  TTBView* openViewerView_ = nullptr;
  std::unique_ptr<TTBPopupWindow> openViewerWindow_;
  HWND captureWnd_ = nullptr;
  TTBViewTimerIDs activeTimers_;
  bool selectedViaMouse_ = false;
  int internalAtFront_ = 0;
  int internalAtEnd_ = 0;
  int updateCount_ = 0;
  int scrollOffset_ = 0;
  bool showUpArrow_ = false;
  bool showDownArrow_ = false;
  TTBViewOrientation orientation_ = TTBViewOrientation::tbvoHorizontal;
  bool isToolbar_;
  bool isPopup_;
  bool customizing_;
  bool usePriorityList_;
  bool validated_ = false;
  bool capture_ = false;
  bool mouseOverSelected_ = false;
  TAccPtr accObject_;
};

} // namespace qv
