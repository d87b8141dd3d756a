// The toolbar: a dockable window that shows a tree of items. It owns the root item whose children are its buttons
// (`Items`), a toolbar view that lays them out and tracks the mouse over them, and a chevron item at the view's end
// that appears when the bar is too short and opens a popup listing exactly the buttons cut off.
//
// The layout limits handed to the view follow the placement: a plain child of its form is horizontal and unlimited
// unless it is not auto-resized or is anchored left and right (its width then bounds the items); a top or bottom dock
// gives a horizontal view, a left or right dock a vertical one, and a floating window the floating layout wrapped at
// `FloatingWidth` (0: one row). In chevron mode the dock row's shrunk length becomes the chevron offset; in wrap mode
// the dock's inner length becomes the wrap offset.
//
// Ordinary controls placed on the toolbar become control items (wrappers) at the end of the root item; a control
// leaving the toolbar frees its wrapper and stays alive. Controls of items cut off behind the chevron are moved out
// of sight and left out of the tab order.
//
// A toolbar with `MenuBar` is its form's menu bar: Alt or F10 (the keyboard-menu command) selects its first entry,
// Alt+letter opens the entry with that accelerator, a letter no entry has beeps, and held Alt shows the underlines.
// Toolbars with `ProcessShortCuts` (menu bars have it) run their items' shortcuts for their form: the application's
// main-window hook hands them the keys no form took, and the application window's keyboard-menu commands, in the
// order they were hooked, the active form's before the main form's. A toolbar is in that list exactly while it has
// `MenuBar` or `ProcessShortCuts`, and leaves it when freed.
//
// Ownership: the toolbar owns its view, chevron item and root item (freed in this order); wrappers live in the root
// item. User-interface thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/forms/controls.h"
#include "platform/forms/forms.h"
#include "ui/toolbar/dock.h"
#include "ui/toolbar/item.h"
#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/view.h"

namespace qv {

class TTBCustomToolbar;
class TTBControlItem;

// Room the chevron takes at the end of a shrunk bar.
inline constexpr int kChevronSize = 12;

// The button at the end of a shrunk toolbar; its popup shows the toolbar's cut-off items.
class TTBChevronItem : public TTBCustomItem {
public:
  explicit TTBChevronItem(TTBCustomToolbar* toolbar);
  String ClassName() const override { return "TTBChevronItem"; }
  TTBView* GetChevronParentView() override;
  std::unique_ptr<TTBItemViewer> CreateItemViewer(TTBView& view, int groupLevel) override;
  // "More Buttons|".
  static String GetDefaultHint();
  // Stores the hint; the caption becomes its short part with every "&" doubled.
  void SetChevronHint(const String& hint);

private:
  TTBCustomToolbar* toolbar_;
};

// Draws the chevron's double arrow (to the right, or down in a vertical view) with its button edges.
class TTBChevronItemViewer : public TTBItemViewer {
public:
  using TTBItemViewer::TTBItemViewer;
  void Paint(TCanvas& canvas, const TRect& clientRect, bool isSelected, bool isPushed, bool useDisabledShadow) override;
};

class TTBToolbarView : public TTBView {
public:
  TTBToolbarView(TTBCustomToolbar& toolbar, TTBCustomItem* rootItem, bool usePriorityList);
  String ClassName() const override { return "TTBToolbarView"; }
  TTBCustomToolbar& Toolbar() const { return toolbar_; }
  const TFont& GetFont() const override;
  void InvalidatePositions() override;

protected:
  void AutoSize(int width, int height) override;
  void DoUpdatePositions(TPoint& size) override;
  TTBCustomItem* GetChevronItem() override;

private:
  TTBCustomToolbar& toolbar_;
};

class TTBCustomToolbar : public TTBCustomDockableWindow {
public:
  explicit TTBCustomToolbar(TComponent* owner);
  ~TTBCustomToolbar() override;
  String ClassName() const override { return "TTBCustomToolbar"; }

  TTBRootItem& Items() const { return *rootItem_; }
  TTBToolbarView& View() const { return *view_; }
  TTBChevronItem& ChevronItem() const { return *chevronItem_; }

  TImageList* Images() const { return rootItem_->SubMenuImages(); }
  void SetImages(TImageList* value) { rootItem_->SetSubMenuImages(value); }
  TTBItemOptions Options() const { return rootItem_->Options(); }
  void SetOptions(TTBItemOptions value) { rootItem_->SetOptions(value); }
  TTBCustomItem* LinkSubitems() const { return rootItem_->LinkSubitems(); }
  void SetLinkSubitems(TTBCustomItem* value) { rootItem_->SetLinkSubitems(value); }
  const String& ChevronHint() const { return chevronItem_->Hint(); }
  void SetChevronHint(const String& value) { chevronItem_->SetChevronHint(value); }
  bool ChevronMoveItems() const { return chevronMoveItems_; }
  int FloatingWidth() const { return floatingWidth_; }
  void SetFloatingWidth(int value);
  TTBShrinkMode ShrinkMode() const { return shrinkMode_; }
  void SetShrinkMode(TTBShrinkMode value);
  bool SystemFont() const { return systemFont_; }
  bool UpdateActions() const { return updateActions_; }
  void SetUpdateActions(bool value) { updateActions_ = value; }
  // Rows of the last floating layout computed without moving controls.
  int WrappedRows() const { return wrappedRows_; }
  // The items' size without the non-client area, as the view last laid them out.
  TPoint BaseSize() const { return baseSize_; }

  // Control items.
  TTBControlItem* CreateWrapper(int index, TControl* control);
  TTBControlItem* FindWrapper(const TControl* control) const;
  void CreateWrappersForAllControls();

  void BeginUpdate() { view_->BeginUpdate(); }
  void EndUpdate() { view_->EndUpdate(); }

  // Layout parameters for the current placement, handed to the view.
  void UpdateViewProperties();
  int CalcWrapOffset(const TTBDock* dock) const;
  int CalcChevronOffset(const TTBDock* dock, TTBViewOrientation orientation) const;
  // The dock row's thickness across the bar ((0, 0) when not docked).
  void GetMinBarSize(TPoint& size) const;
  // Drops the hover selection unless the toolbar holds the mouse capture.
  void CancelHover();

  TPoint DoArrange(bool canMoveControls, TTBDockType previousDockType, bool newFloating, TTBDock* newDock) override;
  TPoint GetBaseSize() override;
  void GetMinShrinkSize(int& minimumSize) override;
  TTBShrinkMode GetShrinkMode() override { return shrinkMode_; }
  void ControlExistsAtPos(TPoint point, bool& exists) override;
  void GetTabOrderList(std::vector<TWinControl*>& list) override;
  void Loaded() override;
  // The menu bar: full size, wrapping, no close button and processing shortcuts while set (chevron mode, close
  // button and no shortcuts again when cleared).
  bool MenuBar() const { return menuBar_; }
  void SetMenuBar(bool value);
  bool ProcessShortCuts() const { return processShortCuts_; }
  void SetProcessShortCuts(bool value);
  TShortCutEvent OnShortCut;
  // OnShortCut, then the items' shortcuts (the submenus' OnPopup on the way); answers whether the key was used.
  bool IsShortCut(TMessage& key);
  // Opens the entry whose accelerator is `key` (0: the first entry) from the keyboard; answers whether the toolbar
  // took the keyboard.
  bool KeyboardOpen(char key, bool requirePrimaryAccel);
  // The toolbars in the main-window hook list, in the order they were hooked.
  static const std::vector<TTBCustomToolbar*>& HookedToolbars();

  // Floating sizes: one candidate per number of rows, each the narrowest layout with that many rows (client sizes,
  // widest first as computed, none narrower than the floating caption needs).
  void BuildPotentialSizesList(std::vector<TPoint>& list);
  // The interactive resize of the floating window: the candidates are taken with the floating frame added, and each
  // requested rectangle (`rect`, changed from `startRect` by the dragged handle) snaps to one of them, with a dead
  // zone of `ResizeSensitivity` pixels around the starting size; accepting makes the candidate's row width the
  // floating width (0 for the single row).
  void ResizeBegin(TTBSizeHandle sizeHandle) override;
  void ResizeTrack(TRect& rect, const TRect& startRect) override;
  void ResizeTrackAccept() override;
  void ResizeEnd() override;
  bool Resizing() const { return resize_ != nullptr; }
  const std::vector<TPoint>& ResizeCandidates() const { return resize_->sizes; }
  int ResizeSensitivity() const { return resize_->sensitivity; }

  // "FloatRightX": the floating width (0 .. 32767 when read; anything else reads as no limit).
  void ReadPositionData(const TTBReadPositionData& data) override;
  void WritePositionData(const TTBWritePositionData& data) override;

protected:
  void Dispatch(TMessage& message) override;
  void Paint() override;
  void AlignControls(TControl* control, TRect& rect) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;

private:
  friend class TTBToolbarView;
  void SetMainWindowHook();
  void InstallMainWindowHook();
  void UninstallMainWindowHook();
  static bool MainWindowHook(TMessage& message);
  void SysCommand(TMessage& message);
  TTBViewOrientation OrientationFor(const TTBDock* dock, bool floating) const;
  void HintShow(TMessage& message);
  bool SetCursorFromViewer();
  bool MouseDownLoop() const { return mouseDownLoop_; }

  // A floating layout: its content size and the floating width that gives it (0: no limit).
  struct FloatingCandidate {
    TPoint content;
    int floatingWidth = 0;
  };
  std::vector<FloatingCandidate> FloatingCandidates();

  struct ResizeData {
    TTBSizeHandle handle = TTBSizeHandle::twshRight;
    std::vector<TPoint> sizes;
    std::vector<int> floatingWidths;  // the floating width that gives each of `sizes`
    TRect start{};
    int currentFloatingWidth = 0;
    bool sizeChanged = false;
    bool lastDirectionSmaller = false;
    int sensitivity = 0;
  };
  std::unique_ptr<ResizeData> resize_;
  std::unique_ptr<TTBRootItem> rootItem_;
  std::unique_ptr<TTBChevronItem> chevronItem_;
  std::unique_ptr<TTBToolbarView> view_;
  TPoint baseSize_{};
  bool chevronMoveItems_ = true;
  int arrangeLock_ = 0;
  int floatingWidth_ = 0;
  bool mouseDownLoop_ = false;
  int wrappedRows_ = 0;
  TTBShrinkMode shrinkMode_ = TTBShrinkMode::tbsmChevron;
  bool systemFont_ = true;
  bool updateActions_ = true;
  bool destroying_ = false;
  bool menuBar_ = false;
  bool processShortCuts_ = false;
  bool menuBarHookInstalled_ = false;
  bool mainWindowHookInstalled_ = false;
};

class TTBToolbar : public TTBCustomToolbar {
public:
  using TTBCustomToolbar::TTBCustomToolbar;
  String ClassName() const override { return "TTBToolbar"; }
};

} // namespace qv
