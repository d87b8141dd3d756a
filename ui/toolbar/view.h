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
// Ownership: the view owns its viewers and is owned by its window. Views of submenus point to the view that opened
// them (the parent view), so the views of one open menu form a chain from the root view. User-interface thread.
#pragma once

#include <memory>
#include <vector>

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

// The menu font of toolbars and menus, read from the system's non-client metrics on first use.
const TFont& ToolbarFont();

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
  bool IsPopup() const { return !isToolbar_; }
  TTBViewOrientation Orientation() const { return orientation_; }
  void SetOrientation(TTBViewOrientation value) { orientation_ = value; }
  TTBViewState State;
  TTBViewStyle Style;
  TPoint BaseSize;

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
  bool ContainsView(const TTBView* view) const;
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
  void SetSelected(TTBItemViewer* viewer);
  TTBItemViewer* OpenViewer() const { return openViewer_; }
  TTBView* OpenViewerView() const { return openViewerView_; }
  bool Capture() const { return capture_; }
  bool MouseOverSelected() const { return mouseOverSelected_; }
  void CloseChildPopups();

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

  // Accessibility objects are not offered: WM_GETOBJECT, even for OBJID_CLIENT, falls to the window.
  bool HandleWMGetObject(TMessage& message) {
    (void)message;
    return false;
  }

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
  int internalAtFront_ = 0;
  int internalAtEnd_ = 0;
  int updateCount_ = 0;
  int scrollOffset_ = 0;
  bool showUpArrow_ = false;
  bool showDownArrow_ = false;
  TTBViewOrientation orientation_ = TTBViewOrientation::tbvoHorizontal;
  bool isToolbar_;
  bool customizing_;
  bool usePriorityList_;
  bool validated_ = false;
  bool capture_ = false;
  bool mouseOverSelected_ = false;
};

} // namespace qv
