// The most-recently-used chain of a cache of the table files (records, index pages, BLOB blocks), with the list of
// entries set aside as no candidates for eviction.
//
// Intrusive: an entry carries its own Next, Prev and Parked members and belongs to at most one chain at a time; the
// chain owns nothing (the cache's index owns the entries). The search for a victim walks from the least
// recently used end and sets every entry it passes (modified or in use) aside on the parked list, which it leaves
// when it is used again (MoveToFront) or given back idle (RestoreParked, after a flush): each entry is passed over
// once, not at every miss, so victim choice costs O(1) amortised. One thread at a time, as for the cache's table.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace novrix {

template <class T>
class TLruChain {
public:
  T* Head() const { return head_; }
  T* Tail() const { return tail_; }

  void PushFront(T* entry) {
    entry->Parked = false;
    entry->Prev = nullptr;
    entry->Next = head_;
    if (head_ != nullptr) head_->Prev = entry;
    head_ = entry;
    if (tail_ == nullptr) tail_ = entry;
  }

  void PushBack(T* entry) {
    entry->Parked = false;
    entry->Next = nullptr;
    entry->Prev = tail_;
    if (tail_ != nullptr) tail_->Next = entry;
    tail_ = entry;
    if (head_ == nullptr) head_ = entry;
  }

  // Takes an entry out of the chain or the parked list, whichever holds it.
  void Unlink(T* entry) {
    T*& head = entry->Parked ? parkedHead_ : head_;
    T*& tail = entry->Parked ? parkedTail_ : tail_;
    (entry->Prev != nullptr ? entry->Prev->Next : head) = entry->Next;
    (entry->Next != nullptr ? entry->Next->Prev : tail) = entry->Prev;
    entry->Next = entry->Prev = nullptr;
    entry->Parked = false;
  }

  // Whether the entry is in this chain or its parked list (an entry of no chain has neither link nor head).
  bool Holds(const T* entry) const {
    return entry->Prev != nullptr || entry == head_ || entry == parkedHead_;
  }

  void MoveToFront(T* entry) {
    if (head_ == entry) return;
    Unlink(entry);
    PushFront(entry);
  }

  // The entry matching `match` among the `depth` most recently used, or nullptr.
  template <class Match>
  T* FindRecent(std::size_t depth, Match match) const {
    std::size_t seen = 0;
    for (T* e = head_; e != nullptr && seen < depth; e = e->Next, ++seen) {
      if (match(e)) return e;
    }
    return nullptr;
  }

  // The least recently used entry that `idle` accepts; those passed over are parked.
  template <class Idle>
  T* FindVictim(Idle idle) {
    while (tail_ != nullptr) {
      T* e = tail_;
      if (idle(e)) return e;
      Park(e);
    }
    return nullptr;
  }

  // Up to `wanted` entries that `idle` accepts, from the least recently used on; parks nothing.
  template <class Idle>
  std::vector<T*> OldestIdle(std::size_t wanted, Idle idle) const {
    std::vector<T*> found;
    for (T* e = tail_; e != nullptr && found.size() < wanted; e = e->Prev) {
      if (idle(e)) found.push_back(e);
    }
    return found;
  }

  // An entry given back idle leaves the parked list for the front of the chain.
  template <class Idle>
  void Released(T* entry, Idle idle) {
    if (entry->Parked && idle(entry)) MoveToFront(entry);
  }

  // Puts the parked entries that `idle` accepts back at the least recently used end of the chain, in the order
  // they were passed over.
  template <class Idle>
  void RestoreParked(Idle idle) {
    for (T* e = parkedHead_; e != nullptr;) {
      T* next = e->Next;
      if (idle(e)) {
        Unlink(e);
        PushBack(e);
      }
      e = next;
    }
  }

  // The chain from the most to the least recently used, then the parked list.
  template <class Key>
  std::vector<std::uint32_t> Order(Key key) const {
    std::vector<std::uint32_t> order;
    for (T* e = head_; e != nullptr; e = e->Next) order.push_back(key(e));
    for (T* e = parkedHead_; e != nullptr; e = e->Next) order.push_back(key(e));
    return order;
  }

  // Whether the chain and the parked list hold `count` entries between them (the size of the cache's index), each
  // linked both ways and marked for the list it is on. O(n): for checks after work that visits every entry anyway.
  bool Agrees(std::size_t count) const {
    std::size_t seen = 0;
    for (const auto& [first, last, parked] : {std::tuple{head_, tail_, false}, std::tuple{parkedHead_, parkedTail_, true}}) {
      const T* before = nullptr;
      for (const T* e = first; e != nullptr; before = e, e = e->Next) {
        if (e->Prev != before || e->Parked != parked || ++seen > count) return false;
      }
      if (before != last) return false;
    }
    return seen == count;
  }

  // Calls `visit` for every entry, the chain's then the parked list's; `visit` may destroy the entry it is given
  // (the chain is then to be cleared).
  template <class Visit>
  void ForEach(Visit visit) const {
    for (T* e : {head_, parkedHead_}) {
      while (e != nullptr) {
        T* next = e->Next;
        visit(e);
        e = next;
      }
    }
  }

  // Forgets every entry; the caller gives them back to their pool.
  void Clear() { head_ = tail_ = parkedHead_ = parkedTail_ = nullptr; }
  // Whether neither the chain nor the parked list holds an entry.
  bool Empty() const { return head_ == nullptr && parkedHead_ == nullptr; }

  // Takes the victims out of the chain and out of `sorted` (the cache's entries in ascending `key` order) in one
  // pass, and hands each to `drop` (which gives it back to the pool).
  template <class Key, class Drop>
  void RemoveSorted(std::vector<std::unique_ptr<T>>& sorted, std::vector<T*> victims, Key key, Drop drop) {
    std::sort(victims.begin(), victims.end(), [&key](const T* a, const T* b) { return key(a) < key(b); });
    auto next = victims.begin();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (next != victims.end() && sorted[i].get() == *next) {
        ++next;
        Unlink(sorted[i].get());
        drop(sorted[i]);
        continue;
      }
      if (kept != i) sorted[kept] = std::move(sorted[i]);
      ++kept;
    }
    sorted.resize(kept);
  }

  // The same for a cache whose entries are a map by `key`: each victim leaves it in O(log n).
  template <class Number, class Owner, class Less, class Allocator, class Key, class Drop>
  void RemoveSorted(std::map<Number, Owner, Less, Allocator>& sorted, const std::vector<T*>& victims, Key key,
                    Drop drop) {
    for (T* victim : victims) {
      const auto found = sorted.find(key(victim));
      if (found == sorted.end() || found->second.get() != victim) continue;
      Unlink(victim);
      drop(found->second);
      sorted.erase(found);
    }
  }

  // Shrinks the cache to `target` entries: the least recently used idle ones go in one pass, after one `flush`
  // when too few are idle (clean); entries in use or modified stay, so the cache may stay above `target`.
  // `sorted` is the cache's ordered list or map of its entries.
  template <class Sorted, class Idle, class Flush, class Key, class Drop>
  void TrimTo(Sorted& sorted, std::size_t target, Idle idle, Flush flush, Key key, Drop drop) {
    TrimTo(sorted.size(), target, idle, flush,
           [&](std::vector<T*> victims) { RemoveSorted(sorted, std::move(victims), key, drop); });
  }
  // The same for a cache of `count` entries that takes its victims out itself: `remove` is given them, still in
  // the chain.
  template <class Idle, class Flush, class Remove>
  void TrimTo(std::size_t count, std::size_t target, Idle idle, Flush flush, Remove remove) {
    if (count <= target) return;
    const std::size_t excess = count - target;
    std::vector<T*> victims = OldestIdle(excess, idle);
    if (victims.size() < excess) {
      flush();
      victims = OldestIdle(excess, idle);
    }
    remove(std::move(victims));
  }

private:
  void Park(T* entry) {
    Unlink(entry);
    entry->Parked = true;
    entry->Next = parkedHead_;
    if (parkedHead_ != nullptr) parkedHead_->Prev = entry;
    parkedHead_ = entry;
    if (parkedTail_ == nullptr) parkedTail_ = entry;
  }

  T* head_ = nullptr;
  T* tail_ = nullptr;
  // The parked list: the most recently passed over entry first.
  T* parkedHead_ = nullptr;
  T* parkedTail_ = nullptr;
};

} // namespace novrix
