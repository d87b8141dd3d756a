/*
 * Keeps an ordered list of owned items and funnels changes into one virtual Update. Insert makes
 * each item through the item class and points it back at the collection, so the item can find its
 * position there and report to it. Structural changes report null and a single item reports
 * itself, but nothing is reported while updateCount_ is above zero.
 */
#include "platform/rtl/collections.h"

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"

namespace qv {

namespace {

[[noreturn]] void IndexError(int index) { throw EListError(Format("List index out of bounds (%d)", {index})); }

} // namespace

int TCollectionItem::Index() const { return collection_ != nullptr ? collection_->IndexOfItem(this) : -1; }

// Setting the current index again reports nothing, and an item outside a collection ignores the
// call.
void TCollectionItem::SetIndex(int index) {
  if (collection_ == nullptr) return;
  const int current = Index();
  if (index == current) return;
  collection_->MoveItem(current, index);
}

void TCollectionItem::Changed(bool allItems) {
  if (collection_ != nullptr) collection_->Changed(allItems ? nullptr : this);
}

TCollection::TCollection(TCollectionItemClass itemClass) : itemClass_(std::move(itemClass)) {}

TCollection::~TCollection() {
  // Items go without reporting: the derived collection is already gone.
  items_.clear();
}

TCollectionItem& TCollection::Item(int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return *items_[static_cast<std::size_t>(index)];
}

TCollectionItem& TCollection::Add() { return Insert(Count()); }

TCollectionItem& TCollection::Insert(int index) {
  if (index < 0 || index > Count()) IndexError(index);
  std::unique_ptr<TCollectionItem> item = itemClass_.Create();
  item->collection_ = this;
  // Taken before the move; it stays good when the vector grows, since the vector holds pointers to
  // the items.
  TCollectionItem& added = *item;
  items_.insert(items_.begin() + index, std::move(item));
  Changed(nullptr);
  return added;
}

void TCollection::Delete(int index) {
  if (index < 0 || index >= Count()) IndexError(index);
  Deleting(*items_[static_cast<std::size_t>(index)]);
  // The item is freed once the list no longer holds it.
  std::unique_ptr<TCollectionItem> going = std::move(items_[static_cast<std::size_t>(index)]);
  items_.erase(items_.begin() + index);
  going.reset();
  Changed(nullptr);
}

void TCollection::Clear() {
  if (items_.empty()) return;
  while (!items_.empty()) {
    Deleting(*items_.back());
    std::unique_ptr<TCollectionItem> going = std::move(items_.back());
    items_.pop_back();
  }
  Changed(nullptr);
}

// `to` is the final position, counted with the item already taken out: moving 0 to 2 in A B C D
// leaves B C D, then B C A D. Count() is refused here, though Insert accepts it.
void TCollection::MoveItem(int from, int to) {
  if (to < 0 || to >= Count()) IndexError(to);
  std::unique_ptr<TCollectionItem> item = std::move(items_[static_cast<std::size_t>(from)]);
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(item));
  Changed(nullptr);
}

int TCollection::IndexOfItem(const TCollectionItem* item) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == item) return static_cast<int>(i);
  }
  return -1;
}

void TCollection::BeginUpdate() { ++updateCount_; }

void TCollection::EndUpdate() {
  // An unmatched call is ignored, so the count can't fall below zero.
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) Changed();
}

void TCollection::Changed() { Changed(nullptr); }

void TCollection::Changed(TCollectionItem* item) {
  if (updateCount_ == 0) Update(item);
}

void TCollection::Update(TCollectionItem*) {}

void TCollection::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TCollection*>(source);
  if (other == nullptr) {
    TPersistent::Assign(source);
    return;
  }
  // Clear would otherwise empty the source before it is copied.
  if (other == this) return;
  BeginUpdate();
  try {
    Clear();
    for (const auto& item : other->items_) Add().Assign(item.get());
  } catch (...) {
    // A count left above zero would silence later updates. Items copied before the failure stay.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

} // namespace qv
