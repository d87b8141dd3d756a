/*
 * Implements the tree of toolbar items: a parent owns its children, and an item may show another
 * item's children through `linkSubitems_`. Property setters store the value and then report
 * through `Change` to the parent, whose `Notify` calls the registered handlers and relays the
 * notice outwards through embedded groups and links. Effective options flow down the tree the
 * other way. An action feeds an item's properties through `ActionChange` and the action link.
 * Handlers may change the tree, so many loops here run over copies, and the shortcut search starts
 * over when its target vanishes.
 */
#include "ui/toolbar/item.h"

#include <algorithm>
#include <array>
#include <exception>

#include "platform/winsys/exception_handler.h"
#include "ui/toolbar/click_queue.h"

namespace qv {

namespace {

// Relaying stops above this nesting level, so a notice crosses at most 11 parent or link steps.
constexpr int kMaxRelayLevel = 10;

// Links followed by the shortcut search, and searches IsShortCut starts after popup handlers changed the tree.
constexpr int kMaxLinkDepth = 25;
// Eight restarts after the first walk make nine walks at most.
constexpr int kMaxShortCutRestarts = 8;

// Options whose change alters an item's size.
constexpr std::array kResizeOptions{TTBItemOption::tboDefault,        TTBItemOption::tboDropdownArrow,
                                    TTBItemOption::tboImageAboveCaption, TTBItemOption::tboNoRotation,
                                    TTBItemOption::tboSameWidth,      TTBItemOption::tboToolbarStyle,
                                    TTBItemOption::tboToolbarSize};

// `RefreshOptions` applies an item's own and masked options by this list, so a new option has to
// be added here to take effect, and to the list above if it alters the size.
constexpr std::array kAllOptions{TTBItemOption::tboDefault,          TTBItemOption::tboDropdownArrow,
                                 TTBItemOption::tboImageAboveCaption, TTBItemOption::tboLongHintInMenuOnly,
                                 TTBItemOption::tboNoRotation,       TTBItemOption::tboSameWidth,
                                 TTBItemOption::tboShowHint,         TTBItemOption::tboToolbarStyle,
                                 TTBItemOption::tboToolbarSize};

bool DifferIn(TTBItemOptions a, TTBItemOptions b, TTBItemOption option) {
  return a.Contains(option) != b.Contains(option);
}

} // namespace

// Paired with `ClickWindowRelease` in the destructor.
TTBCustomItem::TTBCustomItem(TComponent* owner) : TComponent(owner) { ClickWindowAddRef(); }

TTBCustomItem::~TTBCustomItem() {
  // From here on `Notification` leaves this item's members alone while they are torn down.
  destroying_ = true;
  // Before anything else goes, so that no queued click reaches a dead item.
  RemoveQueuedClicks(this);
  while (!items_.empty()) delete items_.back();
  // This also ends the parent's `while (!items_.empty())` loops: each deleted child takes itself
  // out of `items_`, after a deleting notice sent while it is still listed.
  if (parent_ != nullptr) parent_->Remove(this);
  if (linkSubitems_ != nullptr) std::erase(linkSubitems_->linkParents_, this);
  // Items showing this one's children drop the link now, while this item can still be asked to unregister their
  // views.
  const std::vector<TTBCustomItem*> linkParents = linkParents_;
  // The loop needs the copy because each call erases the linking item from `linkParents_`.
  for (TTBCustomItem* linking : linkParents) linking->SetLinkSubitems(nullptr);
  actionLink_.reset();
  imagesLink_.reset();
  subMenuImagesLink_.reset();
  ClickWindowRelease();
}

// `limit` is inclusive: `Count() - 1` to reach an item, `Count()` to insert one. For an empty item
// the first is -1, so every index is refused.
void TTBCustomItem::CheckIndex(int index, int limit) const {
  if (index < 0 || index > limit) throw ETBItemError(STBToolbarIndexOutOfBounds.Text);
}

TTBCustomItem* TTBCustomItem::GetItem(int index) const {
  CheckIndex(index, Count() - 1);
  return items_[static_cast<std::size_t>(index)];
}

// The item must have no parent yet; from here on this item owns it. If a handler throws, the item
// stays inserted and the exception goes on after the update is closed.
void TTBCustomItem::Insert(int newIndex, TTBCustomItem* item) {
  // An ancestor (or the item itself) under this item would make the tree a cycle.
  if (item->parent_ != nullptr || item->ContainsItem(this)) throw ETBItemError(STBToolbarItemReinserted.Text);
  CheckIndex(newIndex, Count());
  items_.insert(items_.begin() + newIndex, item);
  item->parent_ = this;
  ViewBeginUpdate();
  try {
    // Handlers learn of the item before its options are refreshed, since the refresh may itself
    // send a resize notice about it.
    Notify(TTBItemChangedAction::tbicInserted, newIndex, item);
    item->RefreshOptions();
  } catch (...) {
    ViewEndUpdate();
    throw;
  }
  ViewEndUpdate();
}

// Takes the item out without freeing it, so the caller becomes responsible for it. The notice goes
// first, while index and parent still hold.
void TTBCustomItem::Delete(int index) {
  CheckIndex(index, Count() - 1);
  TTBCustomItem* item = items_[static_cast<std::size_t>(index)];
  Notify(TTBItemChangedAction::tbicDeleting, index, item);
  item->parent_ = nullptr;
  items_.erase(items_.begin() + index);
}

int TTBCustomItem::IndexOf(const TTBCustomItem* item) const {
  const auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

// An item that is not a child here is ignored.
void TTBCustomItem::Remove(TTBCustomItem* item) {
  const int index = IndexOf(item);
  if (index >= 0) Delete(index);
}

// Unlike `Delete`, this frees the children, last one first.
void TTBCustomItem::Clear() {
  while (!items_.empty()) delete items_.back();
}

// `newIndex` is the place the item has afterwards. With A B C D, `Move(0, 2)` leaves B C D and
// then inserts A at 2: B C A D. Views see it as a deletion and an insertion.
void TTBCustomItem::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  CheckIndex(curIndex, Count() - 1);
  CheckIndex(newIndex, Count() - 1);
  TTBCustomItem* item = items_[static_cast<std::size_t>(curIndex)];
  ViewBeginUpdate();
  try {
    Delete(curIndex);
    Insert(newIndex, item);
  } catch (...) {
    ViewEndUpdate();
    throw;
  }
  ViewEndUpdate();
}

// Climbs from `item` to the root, so an item contains itself, and null is contained nowhere.
bool TTBCustomItem::ContainsItem(const TTBCustomItem* item) const {
  for (; item != nullptr; item = item->parent_)
    if (item == this) return true;
  return false;
}

TTBCustomItem* TTBCustomItem::TopmostParent() {
  TTBCustomItem* item = this;
  while (item->parent_ != nullptr) item = item->parent_;
  return item;
}

// The same handler registered twice is called once per notice, but needs two calls of
// `UnregisterNotification` to go away.
void TTBCustomItem::RegisterNotification(const TTBItemChangedProc& proc) {
  for (Entry& entry : entries) {
    if (entry.proc == proc) {
      ++entry.useCount;
      return;
    }
  }
  entries.push_back({proc, 1});
}

void TTBCustomItem::UnregisterNotification(const TTBItemChangedProc& proc) {
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.proc == proc; });
  if (it == entries.end()) return;
  if (--it->useCount == 0) entries.erase(it);
}

void TTBCustomItem::Notify(TTBItemChangedAction action, int index, TTBCustomItem* item) {
  NotifyStep(this, 0, action, index, item);
}

// Goes one step outwards, and only through an embedded group that has a parent, since its children
// appear in that parent's views. At the first step the ancestor becomes `via`: a notice from group
// G in bar B reaches B with G as ancestor, and one that leaves by a group L linked to G reaches
// L's parent with L.
void TTBCustomItem::RelayTo(TTBCustomItem* via, TTBCustomItem* ancestor, int level, TTBItemChangedAction action,
                            int index, TTBCustomItem* item) {
  if (level > kMaxRelayLevel || !via->itemStyle_.Contains(TTBItemStyleFlag::tbisEmbeddedGroup) ||
      via->parent_ == nullptr)
    return;
  via->parent_->NotifyStep(ancestor == this ? via : ancestor, level + 1, action, index, item);
}

void TTBCustomItem::NotifyStep(TTBCustomItem* ancestor, int level, TTBItemChangedAction action, int index,
                               TTBCustomItem* item) {
  // Relaying comes before the own handlers, so the outer items hear of a change first.
  RelayTo(this, ancestor, level, action, index, item);
  // A copy: a handler may link or unlink items while the notice travels.
  const std::vector<TTBCustomItem*> linkParents = linkParents_;
  for (TTBCustomItem* link : linkParents)
    if (link != parent_) RelayTo(link, ancestor, level, action, index, item);
  // A handler may unregister itself or another one: advance only when the current entry is still the one called.
  std::size_t i = 0;
  while (i < entries.size()) {
    // Copied because a handler may register another one and so move the entries during the call.
    const TTBItemChangedProc proc = entries[i].proc;
    // The second argument is true for a notice relayed from further in.
    proc(ancestor, ancestor != this, action, index, item);
    if (i < entries.size() && entries[i].proc == proc) ++i;
  }
}

// Views of an item listen at its parent, so an item without one has nobody to tell. The index is
// -1 as no position is meant.
void TTBCustomItem::Change(bool needResize) {
  if (parent_ == nullptr) return;
  parent_->Notify(needResize ? TTBItemChangedAction::tbicInvalidateAndResize : TTBItemChangedAction::tbicInvalidate,
                  -1, this);
}

void TTBCustomItem::SetCaption(const String& value) {
  if (caption_ == value) return;
  caption_ = value;
  Change(true);
}

// Stored before the siblings are cleared. Clearing passes false, which does not come back here
// through `TurnSiblingsOff`, so a group may also end up with nothing checked.
void TTBCustomItem::SetChecked(bool value) {
  if (checked_ == value) return;
  checked_ = value;
  Change(false);
  if (value) TurnSiblingsOff();
}

void TTBCustomItem::SetDisplayMode(TTBItemDisplayMode value) {
  if (displayMode_ == value) return;
  displayMode_ = value;
  Change(true);
}

void TTBCustomItem::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  EnabledChanged();
}

void TTBCustomItem::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  Change(true);
}

// A checked item that joins a group takes over as its checked one.
void TTBCustomItem::SetGroupIndex(int value) {
  if (groupIndex_ == value) return;
  groupIndex_ = value;
  if (checked_) TurnSiblingsOff();
}

void TTBCustomItem::SetImageIndex(int value) {
  if (imageIndex_ == value) return;
  // Going from -1 to 3 adds a picture and may alter the size; going from 3 to 5 just needs a
  // repaint.
  const bool gainsOrLoses = (imageIndex_ == -1) != (value == -1);
  imageIndex_ = value;
  Change(gainsOrLoses);
}

void TTBCustomItem::TurnSiblingsOff() {
  // Group 0 means no group.
  if (groupIndex_ == 0 || parent_ == nullptr) return;
  // A copy: an unchecked sibling's handlers may change the tree.
  const std::vector<TTBCustomItem*> siblings = parent_->items_;
  for (TTBCustomItem* sibling : siblings)
    if (sibling != this && sibling->groupIndex_ == groupIndex_) sibling->SetChecked(false);
}

// Toolbar size has no meaning without toolbar style, so it is dropped with it.
TTBItemOptions TTBCustomItem::FixOptions(TTBItemOptions options) {
  if (!options.Contains(TTBItemOption::tboToolbarStyle)) options.Exclude(TTBItemOption::tboToolbarSize);
  return options;
}

// Works in layers: the parent's effective options without `tboDefault`, less the masked ones, plus
// the item's own, which win over the mask. A parent with toolbar style and size and a mask of
// toolbar style leaves the size alone at first, and `FixOptions` then drops that too.
void TTBCustomItem::RefreshOptions() {
  const TTBItemOptions old = effectiveOptions_;
  TTBItemOptions options;
  if (inheritOptions_ && parent_ != nullptr) {
    options = parent_->effectiveOptions_;
    options.Exclude(TTBItemOption::tboDefault);
  }
  for (TTBItemOption option : kAllOptions) {
    if (maskOptions_.Contains(option)) options.Exclude(option);
    if (options_.Contains(option)) options.Include(option);
  }
  options = FixOptions(options);
  // An unchanged result ends the walk down this branch.
  if (options == effectiveOptions_) return;
  effectiveOptions_ = options;
  if (std::any_of(kResizeOptions.begin(), kResizeOptions.end(),
                  [&](TTBItemOption option) { return DifferIn(old, options, option); }))
    Change(true);
  // A copy, since the children's resize notices run handlers. Children that do not inherit keep
  // their options, and so does all below them.
  const std::vector<TTBCustomItem*> children = items_;
  for (TTBCustomItem* child : children)
    if (child->inheritOptions_) child->RefreshOptions();
}

// Fixed before the comparison, so a value that differs just by a meaningless toolbar size changes
// nothing.
void TTBCustomItem::SetOptions(TTBItemOptions value) {
  value = FixOptions(value);
  if (options_ == value) return;
  options_ = value;
  RefreshOptions();
}

void TTBCustomItem::SetMaskOptions(TTBItemOptions value) {
  if (maskOptions_ == value) return;
  maskOptions_ = value;
  RefreshOptions();
}

void TTBCustomItem::SetInheritOptions(bool value) {
  if (inheritOptions_ == value) return;
  inheritOptions_ = value;
  RefreshOptions();
}

void TTBCustomItem::SetName(const String& name) {
  if (Name() == name) return;
  TComponent::SetName(name);
  if (parent_ != nullptr) parent_->Notify(TTBItemChangedAction::tbicNameChanged, -1, this);
}

// Returns whether the item's size may change. A first list does so, because the old size stands at
// -1; swapping one 16 by 16 list for another does not; removing a list does.
bool TTBCustomItem::ChangeImages(TImageList*& field, TImageList* value, std::unique_ptr<TTBImageChangeLink>& link) {
  int oldWidth = -1;
  int oldHeight = -1;
  if (field != nullptr) {
    oldWidth = field->Width();
    oldHeight = field->Height();
    // Must come before `field` is overwritten, or the old list would go on reporting to this item.
    if (link) field->UnRegisterChanges(*link);
    if (value == nullptr) {
      link.reset();
      field = nullptr;
      return true;
    }
  }
  field = value;
  if (value == nullptr) return false;
  const bool resize = value->Width() != oldWidth || value->Height() != oldHeight;
  if (!link) {
    link = std::make_unique<TTBImageChangeLink>();
    TTBImageChangeLink* raw = link.get();
    // The handler holds a raw pointer to the link that owns it, so the pointer lives as long as
    // the handler. It tells `ImageListChanged` which of the two lists changed.
    link->OnChange = [this, raw] { ImageListChanged(*raw); };
  }
  // The size is remembered here because the list already has its new size when a later change is
  // reported.
  link->lastWidth = value->Width();
  link->lastHeight = value->Height();
  value->RegisterChanges(*link);
  FreeNotification(value);
  return resize;
}

void TTBCustomItem::ImageListChanged(TTBImageChangeLink& link) {
  TImageList* list = link.Sender();
  if (list == nullptr) return;
  // The submenu list does not touch this item's own size, so it takes a separate path and sends no
  // `Change` here.
  if (&link == subMenuImagesLink_.get()) {
    link.lastWidth = list->Width();
    link.lastHeight = list->Height();
    SubMenuImagesChanged();
    return;
  }
  if (list->Width() != link.lastWidth || list->Height() != link.lastHeight) {
    link.lastWidth = list->Width();
    link.lastHeight = list->Height();
    Change(true);
  } else {
    Change(false);
  }
}

void TTBCustomItem::SetImages(TImageList* value) {
  if (images_ == value) return;
  Change(ChangeImages(images_, value, imagesLink_));
}

void TTBCustomItem::SetSubMenuImages(TImageList* value) {
  if (subMenuImages_ == value) return;
  ChangeImages(subMenuImages_, value, subMenuImagesLink_);
  SubMenuImagesChanged();
}

// Both directions of the link are kept together: `linkSubitems_` here and `linkParents_` there,
// which `NotifyStep` uses to reach this item. Linking an item to itself counts as no link.
void TTBCustomItem::SetLinkSubitems(TTBCustomItem* value) {
  if (value == this) value = nullptr;
  if (linkSubitems_ == value) return;
  if (linkSubitems_ != nullptr) std::erase(linkSubitems_->linkParents_, this);
  linkSubitems_ = value;
  if (value != nullptr) {
    FreeNotification(value);
    if (std::find(value->linkParents_.begin(), value->linkParents_.end(), this) == value->linkParents_.end())
      value->linkParents_.push_back(this);
  }
  Notify(TTBItemChangedAction::tbicSubitemsChanged, -1, nullptr);
}

void TTBCustomItem::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // During destruction the members may be half gone, so nothing is updated or reported.
  if (operation != TOperation::opRemove || destroying_) return;
  std::erase(linkParents_, component);
  if (component == Action()) SetAction(nullptr);
  // The other side is being freed: only its address is compared, nothing of it is read.
  if (component == linkSubitems_) {
    linkSubitems_ = nullptr;
    Notify(TTBItemChangedAction::tbicSubitemsChanged, -1, nullptr);
  }
  if (component == images_) {
    images_ = nullptr;
    imagesLink_.reset();
    Change(true);
  }
  if (component == subMenuImages_) {
    subMenuImages_ = nullptr;
    subMenuImagesLink_.reset();
    SubMenuImagesChanged();
  }
}

// A text after a tab in the caption wins over the shortcut: "Open\tCtrl+O" shows "Ctrl+O" whatever
// `shortCut_` holds.
String TTBCustomItem::GetShortCutText() const {
  const auto tab = caption_.find('\t');
  if (tab != String::npos) return caption_.substr(tab + 1);
  return shortCut_ != 0 ? ShortCutToText(shortCut_) : String();
}

void TTBCustomItem::Click() {
  if (!enabled_) return;
  // Toggled before the handlers run, so that they see the new state.
  if (autoCheck_) SetChecked(!checked_);
  TBasicAction* action = Action();
  // An `OnClick` that differs from the action's handler replaces the action. When both are the
  // same, the action runs it, so it is not called twice.
  if (OnClick && action != nullptr && !(OnClick == action->OnExecute())) {
    OnClick(this);
    return;
  }
  if (actionLink_) {
    actionLink_->Execute(this);
    return;
  }
  if (OnClick) OnClick(this);
}

void TTBCustomItem::InitiateAction() {
  if (actionLink_) actionLink_->Update();
}

// An existing link is reused for a new action.
void TTBCustomItem::SetAction(TBasicAction* value) {
  if (value == nullptr) {
    actionLink_.reset();
    return;
  }
  if (!actionLink_) actionLink_ = std::make_unique<TTBCustomItemActionLink>(*this);
  actionLink_->SetAction(value);
  actionLink_->OnChange = [this](TComponent* sender) { DoActionChange(sender); };
  // An action still being loaded may not have its values yet, so just the item's default
  // properties are filled from it.
  ActionChange(value, value->ComponentState().Contains(TComponentStateItem::csLoading));
  FreeNotification(value);
}

void TTBCustomItem::DoActionChange(TComponent* sender) {
  // A notice from an action that is no longer this item's is ignored.
  if (sender != nullptr && sender == Action()) ActionChange(Action(), false);
}

void TTBCustomItem::Loaded() {
  TComponent::Loaded();
  // Values loaded for the item itself are kept; the action fills in the others.
  if (TBasicAction* action = Action()) ActionChange(action, true);
}

// With `checkDefaults` a property is taken over only while it has its default: a caption "Save"
// stays, an empty one is replaced. Without it the action's value wins throughout.
void TTBCustomItem::ActionChange(TBasicAction* sender, bool checkDefaults) {
  auto* action = dynamic_cast<TCustomAction*>(Action());
  // An action that is not a `TCustomAction` has none of these properties, so nothing is copied.
  if (action == nullptr || sender != action) return;
  if (!checkDefaults || caption_.empty()) SetCaption(action->Caption());
  if (!checkDefaults || !checked_) SetChecked(action->Checked());
  if (!checkDefaults || enabled_) SetEnabled(action->Enabled());
  // Help context, hint and shortcut are stored directly: they send no change notice.
  if (!checkDefaults || helpContext_ == 0) helpContext_ = action->HelpContext();
  if (!checkDefaults || hint_.empty()) hint_ = action->Hint();
  if (!checkDefaults || imageIndex_ == -1) SetImageIndex(action->ImageIndex());
  if (!checkDefaults || shortCut_ == 0) shortCut_ = action->ShortCut();
  if (!checkDefaults || visible_) SetVisible(action->Visible());
  if (!checkDefaults || !OnClick) OnClick = action->OnExecute();
}

// ---- TTBCustomItemActionLink

namespace {
TCustomAction* AsCustom(TBasicAction* action) { return dynamic_cast<TCustomAction*>(action); }
} // namespace

// A property counts as linked while it equals the action's value, so an item with a caption of its
// own keeps it when the action's changes. The base test goes first because the result of the cast
// is used unchecked. The other tests follow the same pattern.
bool TTBCustomItemActionLink::IsCaptionLinked() {
  return TActionLink::IsCaptionLinked() && client_.Caption() == AsCustom(Action())->Caption();
}
bool TTBCustomItemActionLink::IsCheckedLinked() {
  return TActionLink::IsCheckedLinked() && client_.Checked() == AsCustom(Action())->Checked();
}
bool TTBCustomItemActionLink::IsEnabledLinked() {
  return TActionLink::IsEnabledLinked() && client_.Enabled() == AsCustom(Action())->Enabled();
}
bool TTBCustomItemActionLink::IsHelpContextLinked() {
  return TActionLink::IsHelpContextLinked() && client_.HelpContext() == AsCustom(Action())->HelpContext();
}
bool TTBCustomItemActionLink::IsHintLinked() {
  return TActionLink::IsHintLinked() && client_.Hint() == AsCustom(Action())->Hint();
}
bool TTBCustomItemActionLink::IsImageIndexLinked() {
  return TActionLink::IsImageIndexLinked() && client_.ImageIndex() == AsCustom(Action())->ImageIndex();
}
bool TTBCustomItemActionLink::IsShortCutLinked() {
  return TActionLink::IsShortCutLinked() && client_.ShortCut() == AsCustom(Action())->ShortCut();
}
bool TTBCustomItemActionLink::IsVisibleLinked() {
  return TActionLink::IsVisibleLinked() && client_.Visible() == AsCustom(Action())->Visible();
}
// The handler exists on every `TBasicAction`, so no cast is needed here.
bool TTBCustomItemActionLink::IsOnExecuteLinked() {
  return Action() != nullptr && client_.OnClick == Action()->OnExecute();
}

// The test compares with the action's present value, so these setters have to be called before the
// action stores the new one; afterwards the two would differ and the item would be left behind.
void TTBCustomItemActionLink::SetCaption(const String& value) {
  if (IsCaptionLinked()) client_.SetCaption(value);
}
void TTBCustomItemActionLink::SetChecked(const bool& value) {
  if (IsCheckedLinked()) client_.SetChecked(value);
}
void TTBCustomItemActionLink::SetEnabled(const bool& value) {
  if (IsEnabledLinked()) client_.SetEnabled(value);
}
void TTBCustomItemActionLink::SetHelpContext(const int& value) {
  if (IsHelpContextLinked()) client_.SetHelpContext(value);
}
void TTBCustomItemActionLink::SetHint(const String& value) {
  if (IsHintLinked()) client_.SetHint(value);
}
void TTBCustomItemActionLink::SetImageIndex(const int& value) {
  if (IsImageIndexLinked()) client_.SetImageIndex(value);
}
void TTBCustomItemActionLink::SetShortCut(const TShortCut& value) {
  if (IsShortCutLinked()) client_.SetShortCut(value);
}
void TTBCustomItemActionLink::SetVisible(const bool& value) {
  if (IsVisibleLinked()) client_.SetVisible(value);
}
void TTBCustomItemActionLink::SetOnExecute(const TNotifyMethod& value) {
  if (IsOnExecuteLinked()) client_.OnClick = value;
}

// The click waits in the queue; the destructor removes it if the item dies first.
bool TTBCustomItem::PostClick() { return QueueItemClick(this, 0); }

// Opening an item's popup also clicks it, unless it is a combo, whose click stays separate.
void TTBCustomItem::DoPopup(TTBCustomItem* sender, bool fromLink) {
  if (OnPopup) OnPopup(sender, fromLink);
  if (!itemStyle_.Contains(TTBItemStyleFlag::tbisCombo)) Click();
}

// On success `topmostParent` is the direct child of this item on the way to the match, or null
// when the match is itself a direct child. `WalkToShortCut` descends by it.
TTBCustomItem* TTBCustomItem::FindItemWithShortCut(TShortCut shortCut, TTBCustomItem*& topmostParent) {
  topmostParent = nullptr;
  return FindShortCutBelow(shortCut, topmostParent, 0);
}

TTBCustomItem* TTBCustomItem::FindShortCutBelow(TShortCut shortCut, TTBCustomItem*& topmostParent, int linkDepth) {
  TTBCustomItem* source = this;
  // Follows links to the item that really holds the children. The depth is passed down the branch
  // by value, so links that form a cycle end at the 26th step.
  while (source->linkSubitems_ != nullptr) {
    source = source->linkSubitems_;
    if (++linkDepth > kMaxLinkDepth) return nullptr;
  }
  // The search is depth first: a match below an earlier child wins over a later child that matches
  // directly.
  for (TTBCustomItem* child : source->items_) {
    if (child->shortCut_ == shortCut) return child;
    TTBCustomItem* unused = nullptr;
    if (TTBCustomItem* found = child->FindShortCutBelow(shortCut, unused, linkDepth)) {
      topmostParent = child;
      return found;
    }
  }
  return nullptr;
}

// Goes from this item down to the match one level at a time, updating actions and running popup
// handlers as if the menus were opened, so that the match is in its current state. `restart` tells
// a target lost on the way from one that was not there at all.
TTBCustomItem* TTBCustomItem::WalkToShortCut(TShortCut shortCut, bool& restart) {
  restart = false;
  TTBCustomItem* topmost = nullptr;
  TTBCustomItem* found = FindItemWithShortCut(shortCut, topmost);
  if (found == nullptr) return nullptr;
  TTBCustomItem* level = this;
  for (;;) {
    // A disabled level blocks everything below it.
    if (!level->enabled_) return nullptr;
    TTBCustomItem* subitems = level->EffectiveSubitems();
    const std::vector<TTBCustomItem*> children = subitems->items_;
    for (TTBCustomItem* child : children) child->InitiateAction();
    // An embedded group has no popup of its own to announce.
    if (!level->itemStyle_.Contains(TTBItemStyleFlag::tbisEmbeddedGroup)) {
      try {
        // The item that lends its children is told first, marked as reached through a link, then
        // the level itself.
        if (subitems != level) subitems->DoPopup(level, true);
        level->DoPopup(level, false);
      } catch (...) {
        HandleException(std::current_exception());
      }
    }
    // Handlers may have moved or freed the earlier match, so its pointer is dropped and the search
    // repeated from this level.
    found = level->FindItemWithShortCut(shortCut, topmost);
    if (found == nullptr) {
      restart = true;
      return nullptr;
    }
    // The match is a direct child of this level, so there is nothing further to open.
    if (topmost == nullptr) return found;
    level = topmost;
  }
}

bool TTBCustomItem::IsShortCut(const TMessage& key) {
  // Qualified because the item has a member of the same name.
  const TShortCut shortCut = qv::ShortCut(static_cast<int>(key.WParam), KeyDataToShiftState(key.LParam));
  for (int attempt = 0; attempt <= kMaxShortCutRestarts; ++attempt) {
    bool restart = false;
    TTBCustomItem* found = WalkToShortCut(shortCut, restart);
    if (restart) continue;
    // A key without an enabled match is left for others to handle.
    if (found == nullptr || !found->enabled_) return false;
    try {
      found->Click();
    } catch (...) {
      HandleException(std::current_exception());
    }
    // The key counts as handled even when the click threw, as the item was found and run.
    return true;
  }
  // Gives up when the handlers keep removing the target, so the loop cannot run forever.
  return false;
}

} // namespace qv
