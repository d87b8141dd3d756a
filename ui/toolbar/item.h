// The item tree of the toolbar and menu framework: every menu entry, toolbar button, separator and submenu is a
// `TTBCustomItem`, a component holding its children in display order and knowing its parent item.
//
// Items do not draw themselves. Views register a `TTBItemChangedProc` with the item whose children they show and
// hear of every change through `Notify`. A change inside a group with `tbisEmbeddedGroup` is relayed to the group's
// parent, and a change of an item that others show through `LinkSubitems` to those items' parents, at most 11
// steps up (nesting levels 0 to 11 deliver).
//
// Invariants: an item has at most one parent item and is never its own ancestor (`Insert` refuses such items and
// leaves the tree unchanged); a child in the tree is freed by its parent (children first, last to first); `Delete`
// hands the child back to the caller unfreed. Images, submenu images and the linked item are not owned: free
// notifications clear each reference when the other side goes. Effective options are the parent's (less
// `tboDefault`) when `InheritOptions` is set, less `MaskOptions`, plus `Options`, and never hold `tboToolbarSize`
// without `tboToolbarStyle`.
//
// Threads: an item belongs to the user-interface thread that created it; nothing is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/canvas/image_list.h"
#include "platform/forms/actions.h"
#include "platform/forms/controls.h"
#include "platform/forms/shortcuts.h"
#include "platform/rtl/components.h"
#include "platform/rtl/enum_set.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_type.h"
#include "ui/toolbar/strings.h"

namespace qv {

QV_DECLARE_EXCEPTION(ETBItemError, Exception);


enum class TTBItemDisplayMode { nbdmDefault, nbdmTextOnly, nbdmTextOnlyInMenus, nbdmImageAndText };

enum class TTBItemStyleFlag {
  tbisSubmenu,
  tbisSelectable,
  tbisSeparator,
  tbisEmbeddedGroup,
  tbisClicksTransparent,
  tbisCombo,
  tbisNoAutoOpen,
  tbisSubitemsEditable,
  tbisNoLineBreak,
  tbisRightAlign,
  tbisDontSelectFirst,
  tbisRedrawOnSelChange,
  tbisRedrawOnMouseOverChange
};
using TTBItemStyle = TSet<TTBItemStyleFlag>;

enum class TTBItemOption {
  tboDefault,
  tboDropdownArrow,
  tboImageAboveCaption,
  tboLongHintInMenuOnly,
  tboNoRotation,
  tboSameWidth,
  tboShowHint,
  tboToolbarStyle,
  tboToolbarSize
};
using TTBItemOptions = TSet<TTBItemOption>;

enum class TTBItemChangedAction {
  tbicInserted,
  tbicDeleting,
  tbicSubitemsChanged,
  tbicSubitemsBeginUpdate,
  tbicSubitemsEndUpdate,
  tbicInvalidate,
  tbicInvalidateAndResize,
  tbicRecreateItemViewers,
  tbicNameChanged,
  tbicSubMenuImagesChanged
};

class TTBCustomItem;

// A change handler bound to one member function of one object. Two handlers are equal when they call the same
// member function of the same object, so a view can unregister what it registered without keeping the handler.
class TTBItemChangedProc {
public:
  using Signature = void(TTBCustomItem* sender, bool relayed, TTBItemChangedAction action, int index,
                         TTBCustomItem* item);

  template <auto Method, typename T>
  static TTBItemChangedProc Of(T* object) {
    return TTBItemChangedProc(object, &Thunk<Method, T>);
  }

  void operator()(TTBCustomItem* sender, bool relayed, TTBItemChangedAction action, int index,
                  TTBCustomItem* item) const {
    code_(data_, sender, relayed, action, index, item);
  }
  friend bool operator==(const TTBItemChangedProc&, const TTBItemChangedProc&) = default;

private:
  using Code = void (*)(void* data, TTBCustomItem* sender, bool relayed, TTBItemChangedAction action, int index,
                        TTBCustomItem* item);
  TTBItemChangedProc(void* data, Code code) : data_(data), code_(code) {}

  template <auto Method, typename T>
  static void Thunk(void* data, TTBCustomItem* sender, bool relayed, TTBItemChangedAction action, int index,
                    TTBCustomItem* item) {
    (static_cast<T*>(data)->*Method)(sender, relayed, action, index, item);
  }

  void* data_;
  Code code_;
};

class TTBItemViewer;
class TTBView;
class TTBPopupWindow;

// Where a popup opened at a point sits: its left edge, right edge or centre at the point.
enum class TTBPopupAlignment { tbpaLeft, tbpaRight, tbpaCenter };

using TTBPopupEvent = std::function<void(TTBCustomItem* sender, bool fromLink)>;
using TTBSelectEvent = std::function<void(TTBCustomItem* sender, TTBItemViewer* viewer, bool selecting)>;

// The image-list change link of an item, with the list's size as the item last saw it.
struct TTBImageChangeLink : TChangeLink {
  int lastWidth = -1;
  int lastHeight = -1;
};

namespace detail {
// The registered handlers of an item. It is a base of the item placed before `TComponent`, so it outlives the
// component's own destruction: views told of the item's freeing through their free notification may still
// unregister.
struct TTBItemNotifyList {
  struct Entry {
    TTBItemChangedProc proc;
    int useCount;
  };
  std::vector<Entry> entries;
};
} // namespace detail

// An item's link to its action: each of the eight properties is linked while the item still shows the action's
// value, and the click while `OnClick` is the action's `OnExecute`; a linked property follows the action.
class TTBCustomItemActionLink : public TActionLink {
public:
  explicit TTBCustomItemActionLink(TTBCustomItem& client) : client_(client) {}

  bool IsCaptionLinked() override;
  bool IsCheckedLinked() override;
  bool IsEnabledLinked() override;
  bool IsHelpContextLinked() override;
  bool IsHintLinked() override;
  bool IsImageIndexLinked() override;
  bool IsShortCutLinked() override;
  bool IsVisibleLinked() override;
  bool IsOnExecuteLinked() override;
  void SetCaption(const String& value) override;
  void SetChecked(const bool& value) override;
  void SetEnabled(const bool& value) override;
  void SetHelpContext(const int& value) override;
  void SetHint(const String& value) override;
  void SetImageIndex(const int& value) override;
  void SetShortCut(const TShortCut& value) override;
  void SetVisible(const bool& value) override;
  void SetOnExecute(const TNotifyMethod& value) override;

private:
  TTBCustomItem& client_;
};

class TTBCustomItem : private detail::TTBItemNotifyList, public TComponent {
public:
  explicit TTBCustomItem(TComponent* owner);
  ~TTBCustomItem() override;

  String ClassName() const override { return "TTBCustomItem"; }

  // Tree. Index errors raise ETBItemError and leave the tree unchanged.
  TTBCustomItem* GetItem(int index) const;
  int Count() const { return static_cast<int>(items_.size()); }
  TTBCustomItem* Parent() const { return parent_; }
  // After insertion the tree owns `item`: it is freed with this item unless deleted from it first.
  void Add(TTBCustomItem* item) { Insert(Count(), item); }
  void Insert(int newIndex, TTBCustomItem* item);
  // Takes the child out of the tree without freeing it.
  void Delete(int index);
  int IndexOf(const TTBCustomItem* item) const;
  void Remove(TTBCustomItem* item);
  // Frees every child, last to first.
  void Clear();
  void Move(int curIndex, int newIndex);
  // True when `item` is this item or one of its descendants.
  bool ContainsItem(const TTBCustomItem* item) const;
  // The item whose children views show: the linked item when set, else this item.
  TTBCustomItem* EffectiveSubitems() { return linkSubitems_ ? linkSubitems_ : this; }
  TTBCustomItem* TopmostParent();

  // Notification protocol.
  void RegisterNotification(const TTBItemChangedProc& proc);
  void UnregisterNotification(const TTBItemChangedProc& proc);
  void Notify(TTBItemChangedAction action, int index, TTBCustomItem* item);
  void ViewBeginUpdate() { Notify(TTBItemChangedAction::tbicSubitemsBeginUpdate, -1, nullptr); }
  void ViewEndUpdate() { Notify(TTBItemChangedAction::tbicSubitemsEndUpdate, -1, nullptr); }
  void SubMenuImagesChanged() { Notify(TTBItemChangedAction::tbicSubMenuImagesChanged, -1, nullptr); }

  // Properties; each setter acts only when the value differs and tells the parent's views.
  const String& Caption() const { return caption_; }
  void SetCaption(const String& value);
  bool Checked() const { return checked_; }
  void SetChecked(bool value);
  bool AutoCheck() const { return autoCheck_; }
  void SetAutoCheck(bool value) { autoCheck_ = value; }
  TTBItemDisplayMode DisplayMode() const { return displayMode_; }
  void SetDisplayMode(TTBItemDisplayMode value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  int GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int value);
  int HelpContext() const { return helpContext_; }
  void SetHelpContext(int value) { helpContext_ = value; }
  const String& Hint() const { return hint_; }
  void SetHint(const String& value) { hint_ = value; }
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int value);
  TImageList* Images() const { return images_; }
  void SetImages(TImageList* value);
  TImageList* SubMenuImages() const { return subMenuImages_; }
  void SetSubMenuImages(TImageList* value);
  TTBCustomItem* LinkSubitems() const { return linkSubitems_; }
  // The item itself counts as no link.
  void SetLinkSubitems(TTBCustomItem* value);
  // The items whose `LinkSubitems` is this item, in the order they linked.
  const std::vector<TTBCustomItem*>& LinkParents() const { return linkParents_; }
  TShortCut ShortCut() const { return shortCut_; }
  void SetShortCut(TShortCut value) { shortCut_ = value; }
  // The caption's text after its first tab, else the shortcut's menu text, else empty.
  String GetShortCutText() const;
  TTBItemStyle ItemStyle() const { return itemStyle_; }

  TTBItemOptions Options() const { return options_; }
  void SetOptions(TTBItemOptions value);
  TTBItemOptions MaskOptions() const { return maskOptions_; }
  void SetMaskOptions(TTBItemOptions value);
  bool InheritOptions() const { return inheritOptions_; }
  void SetInheritOptions(bool value);
  TTBItemOptions EffectiveOptions() const { return effectiveOptions_; }
  static TTBItemOptions FixOptions(TTBItemOptions options);
  void RefreshOptions();

  // Commands. `Click` does nothing while the item is disabled; `AutoCheck` toggles `Checked` first.
  virtual void Click();
  // Queues a click that runs from the message loop (see click_queue.h).
  bool PostClick();
  // Raises OnPopup, then clicks the item unless it is a split button (tbisCombo).
  virtual void DoPopup(TTBCustomItem* sender, bool fromLink);
  // Lets the action update itself (and so the item) before the item is judged.
  virtual void InitiateAction();

  // Raises the popup events and opens the popup window that shows this item's children: from `parentView` beside
  // or below `parentViewer` (the parent view records the popup and owns its window; the answer is empty), or at
  // `popupPoint` without a parent view (the answer owns the window).
  virtual std::unique_ptr<TTBPopupWindow> CreatePopup(TTBView* parentView, TTBItemViewer* parentViewer,
                                                      bool submenuPlacement, bool selectFirst, bool customizing,
                                                      TPoint popupPoint, TTBPopupAlignment alignment);
  // Runs the children as a modal popup menu at the point and carries out how it ended: a chosen item is clicked
  // after the call has returned.
  void OpenPopup(bool selectFirst, bool trackRightButton, TPoint popupPoint, TTBPopupAlignment alignment);
  void Popup(int x, int y, bool trackRightButton, TTBPopupAlignment alignment) {
    OpenPopup(false, trackRightButton, {x, y}, alignment);
  }

  // The action whose command and properties the item shows, or null. Setting one copies its properties into the
  // item (only those still at their defaults while the action is loading); the item drops it when it is freed.
  TBasicAction* Action() const { return actionLink_ ? actionLink_->Action() : nullptr; }
  void SetAction(TBasicAction* value);
  TTBCustomItemActionLink* ActionLink() const { return actionLink_.get(); }
  // The first item below this one (depth first, a child before its children, through links up to 25 deep) whose
  // shortcut is `shortCut`; `topmostParent` is the direct child holding it, or null when the result is a child.
  TTBCustomItem* FindItemWithShortCut(TShortCut shortCut, TTBCustomItem*& topmostParent);
  // Finds the item of a key message, runs the popup events of the levels above it root first, and clicks it.
  // Answers whether an item was clicked.
  bool IsShortCut(const TMessage& key);

  TNotifyMethod OnClick;
  TTBPopupEvent OnPopup;
  // Raised by the item's viewers as they become and stop being selected.
  TTBSelectEvent OnSelect;

  // The toolbar view whose cut-off buttons this item's popup shows (a toolbar's chevron), else null.
  virtual TTBView* GetChevronParentView() { return nullptr; }

  // The viewer that shows this item in `view`; separators and chevrons have viewers of their own.
  virtual std::unique_ptr<TTBItemViewer> CreateItemViewer(TTBView& view, int groupLevel);
  // Whether `viewer` no longer suits the item (its kind of viewer changed) and a new one must measure it.
  virtual bool NeedToRecreateViewer(const TTBItemViewer& viewer) const {
    (void)viewer;
    return false;
  }

  // Renames the item and, with a parent item, tells the parent's views.
  void SetName(const String& name) override;

  // Unchecks the siblings under the same parent item that share this item's non-zero group index.
  void TurnSiblingsOff();

  void Loaded() override;

protected:
  // Tells the parent item's views that this item changed (to be repainted, or also resized).
  virtual void Change(bool needResize);
  // Copies the properties of a `TCustomAction` that is the item's action; with `checkDefaults` only those the item
  // still has at their defaults.
  virtual void ActionChange(TBasicAction* sender, bool checkDefaults);
  virtual void EnabledChanged() { Change(false); }
  void Notification(TComponent* component, TOperation operation) override;
  void SetItemStyle(TTBItemStyle style) { itemStyle_ = style; }

private:
  void CheckIndex(int index, int limit) const;
  void NotifyStep(TTBCustomItem* ancestor, int level, TTBItemChangedAction action, int index, TTBCustomItem* item);
  void RelayTo(TTBCustomItem* via, TTBCustomItem* ancestor, int level, TTBItemChangedAction action, int index,
               TTBCustomItem* item);
  // Replaces an image list reference; answers whether the item must be resized.
  bool ChangeImages(TImageList*& field, TImageList* value, std::unique_ptr<TTBImageChangeLink>& link);
  void ImageListChanged(TTBImageChangeLink& link);
  TTBCustomItem* FindShortCutBelow(TShortCut shortCut, TTBCustomItem*& topmostParent, int linkDepth);
  // One search and walk of IsShortCut; false in `restart` when the item found went away meanwhile.
  TTBCustomItem* WalkToShortCut(TShortCut shortCut, bool& restart);

  void DoActionChange(TComponent* sender);

  std::unique_ptr<TTBCustomItemActionLink> actionLink_;
  std::vector<TTBCustomItem*> items_;
  TTBCustomItem* parent_ = nullptr;
  std::vector<TTBCustomItem*> linkParents_;
  TTBCustomItem* linkSubitems_ = nullptr;
  TImageList* images_ = nullptr;
  TImageList* subMenuImages_ = nullptr;
  std::unique_ptr<TTBImageChangeLink> imagesLink_;
  std::unique_ptr<TTBImageChangeLink> subMenuImagesLink_;
  String caption_;
  String hint_;
  TTBItemDisplayMode displayMode_ = TTBItemDisplayMode::nbdmDefault;
  TTBItemStyle itemStyle_{TTBItemStyleFlag::tbisSelectable, TTBItemStyleFlag::tbisRedrawOnSelChange,
                          TTBItemStyleFlag::tbisRedrawOnMouseOverChange};
  TTBItemOptions options_;
  TTBItemOptions maskOptions_;
  TTBItemOptions effectiveOptions_;
  int groupIndex_ = 0;
  int helpContext_ = 0;
  int imageIndex_ = -1;
  TShortCut shortCut_ = 0;
  bool autoCheck_ = false;
  bool checked_ = false;
  bool enabled_ = true;
  bool visible_ = true;
  bool inheritOptions_ = true;
  bool destroying_ = false;
};

} // namespace qv
