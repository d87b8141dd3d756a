// Lists of the run-time library: `TList`, a growable list of pointer-sized items, and `TStrings`/`TStringList`,
// lists of strings with one attached object per entry.
//
// Ownership: a list owns its slots, never what the items or attached objects point at; callers free those.
// Threads: a list is not synchronised; one thread at a time may use it.
// Invariants: indexes run from 0 to Count - 1 and every access outside that range raises `EListError`
// "List index out of bounds (%d)"; a sorted `TStringList` keeps its entries in `CompareStrings` order.
//
// Both lists sort with the same quicksort (middle pivot, Hoare partition), whose order among entries that compare
// equal is deterministic and relied on by callers; it is not a stable sort. A comparison that is not a consistent
// order can scramble the result but never makes the sort leave the list.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/rtl/string_type.h"

namespace qv {

class TStream;

// -1, 0 or 1 (any negative, zero or positive value) as Item1 sorts before, with or after Item2.
using TListSortCompare = std::function<int(void* item1, void* item2)>;

class TList {
public:
  TList() = default;
  TList(const TList&) = default;
  TList& operator=(const TList&) = default;
  virtual ~TList() = default;

  int Add(void* item);
  void Insert(int index, void* item);
  void Delete(int index);
  // Removes the first occurrence of `item`; returns its former index or -1.
  int Remove(void* item);
  int IndexOf(void* item) const;
  void Exchange(int index1, int index2);
  // Takes the item at `curIndex` out and inserts it at `newIndex`.
  void Move(int curIndex, int newIndex);
  // Drops every nil item.
  void Pack();
  void Clear();
  void Sort(const TListSortCompare& compare);

  void* First() const { return Get(0); }
  void* Last() const { return Get(Count() - 1); }

  int Count() const { return static_cast<int>(items_.size()); }
  // Growing fills the new slots with nil; shrinking drops the items past the new count.
  void SetCount(int count);
  int Capacity() const { return static_cast<int>(items_.capacity()); }
  // A capacity below Count or negative raises "List capacity out of bounds (%d)".
  void SetCapacity(int capacity);

  void* Get(int index) const;
  void Put(int index, void* item);
  void* operator[](int index) const { return Get(index); }

private:
  void CheckIndex(int index) const;

  std::vector<void*> items_;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// The abstract list of strings: storage is the descendant's, the text operations are shared.
class TStrings {
public:
  TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;
  virtual ~TStrings() = default;

  virtual int Count() const = 0;
  virtual String Get(int index) const = 0;
  virtual void Put(int index, const String& s);
  virtual void* GetObject(int index) const;
  virtual void PutObject(int index, void* object);
  virtual void Insert(int index, const String& s) = 0;
  virtual void InsertObject(int index, const String& s, void* object);
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  virtual void Exchange(int index1, int index2);
  virtual void Move(int curIndex, int newIndex);
  virtual int Add(const String& s);
  virtual int AddObject(const String& s, void* object);
  virtual int IndexOf(const String& s) const;
  void AddStrings(const TStrings& strings);
  // Replaces the contents by a copy of `source`'s strings and objects.
  void Assign(const TStrings& source);
  // Replaces the contents by the items, with no objects, in one update.
  void Assign(const std::vector<String>& items);
  int IndexOfName(const String& name) const;
  int IndexOfObject(void* object) const;
  String operator[](int index) const { return Get(index); }

  // Every line followed by CR LF.
  String Text() const;
  // Splits at CR LF, LF or CR; a final line break does not add an empty line.
  void SetText(const String& text);
  // Entries joined by commas; an entry containing a blank, control character, comma or double quote is quoted.
  String CommaText() const;
  void SetCommaText(const String& text);
  // "name=value" entries: the part before the first "=", or empty when there is none.
  String Names(int index) const;
  String Values(const String& name) const;
  // An empty value deletes the entry; a new name is added at the end.
  void SetValue(const String& name, const String& value);

  void BeginUpdate();
  void EndUpdate();

  void LoadFromFile(const String& fileName);
  void SaveToFile(const String& fileName) const;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

protected:
  // Negative, zero or positive; TStrings compares without case (Windows-1252 U.S. rules).
  virtual int CompareStrings(const String& s1, const String& s2) const;
  // Called with true when the first BeginUpdate starts and false when the last EndUpdate ends.
  virtual void SetUpdateState(bool updating);
  int UpdateCount() const { return updateCount_; }
  [[noreturn]] static void ListIndexError(int index);

private:
  int updateCount_ = 0;
};

class TStringList;
using TStringListSortCompare = std::function<int(TStringList& list, int index1, int index2)>;
using TStringListNotify = std::function<void(TStringList& sender)>;

class TStringList : public TStrings {
public:
  TStringList() = default;

  int Count() const override { return static_cast<int>(items_.size()); }
  String Get(int index) const override;
  // Raises "Operation not allowed on sorted list" on a sorted list.
  void Put(int index, const String& s) override;
  void* GetObject(int index) const override;
  void PutObject(int index, void* object) override;
  // Raises "Operation not allowed on sorted list" on a sorted list.
  void Insert(int index, const String& s) override;
  void InsertObject(int index, const String& s, void* object) override;
  void Delete(int index) override;
  void Clear() override;
  void Exchange(int index1, int index2) override;
  // Raises "Operation not allowed on sorted list" on a sorted list, before anything moves.
  void Move(int curIndex, int newIndex) override;
  int Add(const String& s) override;
  // Sorted: places the entry by Find; an equal entry is kept once (dupIgnore, returning its index), raises
  // "String list does not allow duplicates" (dupError) or is added beside it (dupAccept).
  int AddObject(const String& s, void* object) override;
  int IndexOf(const String& s) const override;

  // Halving search of a sorted list. True when an entry equal to `s` exists; `index` receives its position
  // (the first of equal ones under dupAccept) or the insertion point.
  virtual bool Find(const String& s, int& index) const;
  virtual void Sort();
  // Sorts an unsorted list with `compare`; a sorted list is left alone.
  virtual void CustomSort(const TStringListSortCompare& compare);

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);
  TDuplicates Duplicates() const { return duplicates_; }
  void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }
  bool CaseSensitive() const { return caseSensitive_; }
  // A sorted list is sorted again under the new rule.
  void SetCaseSensitive(bool caseSensitive);

  TStringListNotify OnChange;
  TStringListNotify OnChanging;

protected:
  // Case-sensitive lists compare bytes; the others ignore case by the Windows-1252 U.S. rules.
  int CompareStrings(const String& s1, const String& s2) const override;
  void SetUpdateState(bool updating) override;
  virtual void Changed();
  virtual void Changing();

private:
  struct Item {
    String text;
    void* object = nullptr;
  };

  void CheckIndex(int index) const;
  void CheckUnsorted() const;
  void InsertItem(int index, const String& s, void* object);

  std::vector<Item> items_;
  bool sorted_ = false;
  bool caseSensitive_ = false;
  TDuplicates duplicates_ = TDuplicates::dupIgnore;
};

} // namespace qv
