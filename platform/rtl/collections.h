// Collections: `TCollection`, an ordered list of `TCollectionItem`s of one item class, and the items themselves.
//
// Ownership: a collection owns its items (`Delete`, `Clear` and its destructor free them); an item knows its
// collection and its position. Items are created only by the collection, through its item class.
// Change reporting: every addition, deletion, move or item change calls `Changed`, which calls the virtual
// `Update(item)` at once outside an update bracket; `BeginUpdate`/`EndUpdate` nest by count, and the outermost
// `EndUpdate` makes one `Update(nullptr)` for everything that changed inside the bracket.
// Threads: one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/components.h"

namespace qv {

class TCollection;

class TCollectionItem : public TPersistent {
public:
  TCollectionItem() = default;
  String ClassName() const override { return "TCollectionItem"; }

  TCollection* Collection() const { return collection_; }
  // The position in the collection, -1 outside one.
  int Index() const;
  // Moves the item to `index` (EListError outside the collection); the items between are renumbered. An item class
  // that keeps data by position overrides it to move that data first.
  virtual void SetIndex(int index);

protected:
  // Reports a change of this item (allItems: of the whole collection) to the collection.
  void Changed(bool allItems);

private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
};

// The item class of a collection: its name and how to make an item.
struct TCollectionItemClass {
  String Name;
  std::function<std::unique_ptr<TCollectionItem>()> Create;
};

template <typename T>
TCollectionItemClass ItemClassOf(String name) {
  return {std::move(name), [] { return std::make_unique<T>(); }};
}

class TCollection : public TPersistent {
public:
  explicit TCollection(TCollectionItemClass itemClass);
  ~TCollection() override;
  String ClassName() const override { return "TCollection"; }

  const TCollectionItemClass& ItemClass() const { return itemClass_; }
  int Count() const { return static_cast<int>(items_.size()); }
  // EListError "List index out of bounds (%d)" outside 0..Count - 1.
  TCollectionItem& Item(int index) const;

  TCollectionItem& Add();
  // A new item at `index` (0..Count).
  TCollectionItem& Insert(int index);
  void Delete(int index);
  void Clear();

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return updateCount_; }

  // Another collection: cleared and refilled with copies of its items (each item's `Assign`), in one update.
  void Assign(const TPersistent* source) override;

protected:
  // Called for every change outside an update bracket: the changed item, or null for the whole collection.
  virtual void Update(TCollectionItem* item);
  // Called by `Delete` and `Clear` (from the last item) while the item is still in place at its index; not when the
  // collection itself goes.
  virtual void Deleting(TCollectionItem& item) { (void)item; }
  void Changed();

private:
  friend class TCollectionItem;
  void Changed(TCollectionItem* item);
  void MoveItem(int from, int to);
  int IndexOfItem(const TCollectionItem* item) const;

  TCollectionItemClass itemClass_;
  std::vector<std::unique_ptr<TCollectionItem>> items_;
  int updateCount_ = 0;
};

// A collection of items of class T.
template <typename T>
class TTypedCollection : public TCollection {
public:
  using TCollection::TCollection;
  T& Item(int index) const { return static_cast<T&>(TCollection::Item(index)); }
  T& Add() { return static_cast<T&>(TCollection::Add()); }
  T& Insert(int index) { return static_cast<T&>(TCollection::Insert(index)); }
};

} // namespace qv
