/*
 * Implements a list of untyped pointers, a general string list and its vector-backed form. The
 * general list builds whole-text, comma-text, name=value and stream access on a few primitives,
 * such as get, insert and delete, that the vector-backed one supplies. That one brackets its
 * changes with a before-notice and an after-notice; a nesting counter holds these back during a
 * bulk update, so the outermost begin and end send one pair. While sorted, it places added strings
 * by binary search and refuses inserts at a given index.
 */
#include "platform/rtl/lists.h"

#include <algorithm>
#include <string_view>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/sorting.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"

namespace qv {
namespace {

const char* const kSortedListError = "Operation not allowed on sorted list";
const char* const kDuplicateString = "String list does not allow duplicates";
const char* const kCRLF = "\r\n";

// Runs `body` between BeginUpdate and EndUpdate; the update also ends when `body` raises.
template <class Body>
void WhileUpdating(TStrings& strings, const Body& body) {
  // Stays outside the try: if the before-notice raises here, the counter has not gone up yet, so
  // EndUpdate must not take it down.
  strings.BeginUpdate();
  try {
    body();
  } catch (...) {
    strings.EndUpdate();
    throw;
  }
  strings.EndUpdate();
}

// The cast keeps bytes from 0x80 up, such as those of UTF-8 letters, from counting as blanks where
// char is signed.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool NeedsQuotes(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return IsBlank(c) || c == '"' || c == ','; });
}

// Doubles inner quotes so that ExtractQuoted can tell them from the closing one: a"b becomes
// "a""b".
String QuotedString(std::string_view s) {
  String result = "\"";
  for (char c : s) {
    if (c == '"') result += '"';
    result += c;
  }
  result += '"';
  return result;
}

// Reads a double-quoted text starting at `pos` (on the opening quote); a doubled quote stands for one. Stops
// after the closing quote or at the end of the text.
String ExtractQuoted(std::string_view text, std::size_t& pos) {
  String result;
  ++pos;
  while (pos < text.size()) {
    if (text[pos] == '"') {
      if (pos + 1 < text.size() && text[pos + 1] == '"') {
        result += '"';
        pos += 2;
        continue;
      }
      ++pos;
      break;
    }
    result += text[pos++];
  }
  return result;
}

} // namespace

// ---- TList ----

void TList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

int TList::Add(void* item) {
  items_.push_back(item);
  return Count() - 1;
}

void TList::Insert(int index, void* item) {
  if (index < 0 || index > Count()) throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  items_.insert(items_.begin() + index, item);
}

// Drops only the pointer; the object behind it is not freed, here or in Clear.
void TList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

int TList::Remove(void* item) {
  const int index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

int TList::IndexOf(void* item) const {
  const auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  std::swap(items_[index1], items_[index2]);
}

// The new index counts positions after the removal: moving 0 to 2 in A B C D gives B C A D. Both
// indexes are checked before the erase, so a bad one leaves the list unchanged.
void TList::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  CheckIndex(newIndex);
  void* item = Get(curIndex);
  items_.erase(items_.begin() + curIndex);
  items_.insert(items_.begin() + newIndex, item);
}

void TList::Pack() { std::erase(items_, nullptr); }

void TList::Clear() {
  items_.clear();
  items_.shrink_to_fit();
}

void TList::Sort(const TListSortCompare& compare) {
  if (Count() < 2) return;
  QuickSort(
      0, Count() - 1, [&](int i, int p) { return compare(items_[i], items_[p]); },
      [&](int i, int j) { std::swap(items_[i], items_[j]); });
}

void TList::SetCount(int count) {
  if (count < 0) throw EListError("List count out of bounds (" + std::to_string(count) + ")");
  items_.resize(static_cast<std::size_t>(count), nullptr);
}

void TList::SetCapacity(int capacity) {
  if (capacity < Count()) throw EListError("List capacity out of bounds (" + std::to_string(capacity) + ")");
  if (capacity > Capacity()) {
    items_.reserve(static_cast<std::size_t>(capacity));
  } else {
    // vector::reserve never gives memory back, so a lower capacity is reached by copying into a
    // fresh vector that reserved only that much.
    std::vector<void*> shrunk;
    shrunk.reserve(static_cast<std::size_t>(capacity));
    shrunk.assign(items_.begin(), items_.end());
    items_.swap(shrunk);
  }
}

void* TList::Get(int index) const {
  CheckIndex(index);
  return items_[index];
}

void TList::Put(int index, void* item) {
  CheckIndex(index);
  items_[index] = item;
}

// ---- TStrings ----

void TStrings::ListIndexError(int index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// Replaces by delete and insert at the same index, so the object must be read first or it would go
// with the deleted entry.
void TStrings::Put(int index, const String& s) {
  void* object = GetObject(index);
  Delete(index);
  InsertObject(index, s, object);
}

void* TStrings::GetObject(int) const { return nullptr; }

void TStrings::PutObject(int, void*) {}

void TStrings::InsertObject(int index, const String& s, void* object) {
  Insert(index, s);
  PutObject(index, object);
}

void TStrings::Exchange(int index1, int index2) {
  WhileUpdating(*this, [&] {
    const String text = Get(index1);
    void* object = GetObject(index1);
    Put(index1, Get(index2));
    PutObject(index1, GetObject(index2));
    Put(index2, text);
    PutObject(index2, object);
  });
}

void TStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  // Checked up front because the insert comes only after the delete; failing there would lose the
  // entry.
  if (newIndex < 0 || newIndex >= Count()) ListIndexError(newIndex);
  WhileUpdating(*this, [&] {
    const String text = Get(curIndex);
    void* object = GetObject(curIndex);
    Delete(curIndex);
    InsertObject(newIndex, text, object);
  });
}

int TStrings::Add(const String& s) {
  const int index = Count();
  Insert(index, s);
  return index;
}

int TStrings::AddObject(const String& s, void* object) {
  const int index = Add(s);
  PutObject(index, object);
  return index;
}

int TStrings::IndexOf(const String& s) const {
  for (int i = 0; i < Count(); ++i) {
    if (CompareStrings(Get(i), s) == 0) return i;
  }
  return -1;
}

void TStrings::AddStrings(const TStrings& strings) {
  WhileUpdating(*this, [&] {
    for (int i = 0; i < strings.Count(); ++i) AddObject(strings.Get(i), strings.GetObject(i));
  });
}

void TStrings::Assign(const TStrings& source) {
  // Clear would empty the source if it were this same list.
  if (&source == this) return;
  WhileUpdating(*this, [&] {
    Clear();
    AddStrings(source);
  });
}

void TStrings::Assign(const std::vector<String>& items) {
  WhileUpdating(*this, [&] {
    Clear();
    for (const String& item : items) Add(item);
  });
}

int TStrings::IndexOfName(const String& name) const {
  for (int i = 0; i < Count(); ++i) {
    const String s = Get(i);
    const std::size_t eq = s.find('=');
    // An entry without '=' never matches, and only the first '=' splits: a=b=c has the name a and
    // the value b=c.
    if (eq != String::npos && CompareStrings(s.substr(0, eq), name) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(void* object) const {
  for (int i = 0; i < Count(); ++i) {
    if (GetObject(i) == object) return i;
  }
  return -1;
}

String TStrings::Text() const {
  String result;
  for (int i = 0; i < Count(); ++i) {
    result += Get(i);
    // The last line gets a break too; SetText then reads the same entries back, provided none
    // contains a line break itself.
    result += kCRLF;
  }
  return result;
}

void TStrings::SetText(const String& text) {
  WhileUpdating(*this, [&] {
    Clear();
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find_first_of("\r\n", start);
      if (end == String::npos) end = text.size();
      Add(text.substr(start, end - start));
      start = end;
      // CR, LF and CR LF each count as one break, but LF CR counts as two. A break at the very end
      // adds no empty line, because the loop stops there.
      if (start < text.size() && text[start] == '\r') ++start;
      if (start < text.size() && text[start] == '\n') ++start;
    }
  });
}

String TStrings::CommaText() const {
  // A lone empty string needs the quotes, since an empty result stands for an empty list; among
  // other items it is just nothing between commas, as in a,,b.
  if (Count() == 1 && Get(0).empty()) return "\"\"";
  String result;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) result += ',';
    const String s = Get(i);
    result += NeedsQuotes(s) ? QuotedString(s) : s;
  }
  return result;
}

void TStrings::SetCommaText(const String& text) {
  WhileUpdating(*this, [&] {
    Clear();
    std::size_t pos = 0;
    const auto skipBlanks = [&] {
      while (pos < text.size() && IsBlank(text[pos])) ++pos;
    };
    skipBlanks();
    while (pos < text.size()) {
      // A quote opens a quoted item only at the item's start; further in, it is an ordinary
      // character.
      if (text[pos] == '"') {
        Add(ExtractQuoted(text, pos));
      } else {
        const std::size_t start = pos;
        while (pos < text.size() && !IsBlank(text[pos]) && text[pos] != ',') ++pos;
        Add(text.substr(start, pos - start));
      }
      skipBlanks();
      if (pos < text.size() && text[pos] == ',') {
        // The loop would end before adding the empty item after a final comma, so "a," gets its
        // second item here. In "a,,b" the unquoted branch adds the empty one, stopping at once on
        // the second comma.
        if (pos + 1 == text.size()) Add("");
        ++pos;
        skipBlanks();
      }
    }
  });
}

String TStrings::Names(int index) const {
  const String s = Get(index);
  const std::size_t eq = s.find('=');
  return eq == String::npos ? String() : s.substr(0, eq);
}

String TStrings::Values(const String& name) const {
  const int index = IndexOfName(name);
  if (index < 0) return String();
  const String s = Get(index);
  return s.substr(s.find('=') + 1);
}

void TStrings::SetValue(const String& name, const String& value) {
  int index = IndexOfName(name);
  if (value.empty()) {
    // An empty value removes the entry instead of storing "name="; for an unknown name nothing
    // happens.
    if (index >= 0) Delete(index);
    return;
  }
  if (index < 0) {
    Add(name + "=" + value);
  } else {
    Put(index, name + "=" + value);
  }
}

void TStrings::BeginUpdate() {
  // The state call comes before the count goes up, and in EndUpdate after it is back at zero,
  // because Changing and Changed stay silent while the count is above zero.
  if (updateCount_ == 0) SetUpdateState(true);
  ++updateCount_;
}

void TStrings::EndUpdate() {
  if (updateCount_ == 0) return;
  if (--updateCount_ == 0) SetUpdateState(false);
}

void TStrings::LoadFromFile(const String& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TStrings::SaveToFile(const String& fileName) const {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

void TStrings::LoadFromStream(TStream& stream) {
  // Reads from the current position, not from the start; a position past the end leaves nothing to
  // read.
  const std::int64_t size = stream.Size() - stream.Position();
  String text(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), '\0');
  stream.ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  SetText(text);
}

void TStrings::SaveToStream(TStream& stream) const {
  const String text = Text();
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

int TStrings::CompareStrings(const String& s1, const String& s2) const { return AnsiCompareText(s1, s2); }

void TStrings::SetUpdateState(bool) {}

// ---- TStringList ----

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) ListIndexError(index);
}

void TStringList::CheckUnsorted() const {
  if (sorted_) throw EListError(kSortedListError);
}

String TStringList::Get(int index) const {
  CheckIndex(index);
  return items_[index].text;
}

void TStringList::Put(int index, const String& s) {
  // A text replaced in place could break the order that Find depends on.
  CheckUnsorted();
  CheckIndex(index);
  Changing();
  items_[index].text = s;
  Changed();
}

void* TStringList::GetObject(int index) const {
  CheckIndex(index);
  return items_[index].object;
}

void TStringList::PutObject(int index, void* object) {
  // No sorted check is needed, since objects play no part in the order.
  CheckIndex(index);
  Changing();
  items_[index].object = object;
  Changed();
}

void TStringList::Insert(int index, const String& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const String& s, void* object) {
  CheckUnsorted();
  if (index < 0 || index > Count()) ListIndexError(index);
  InsertItem(index, s, object);
}

// Makes no checks of its own: the caller must pass an index from 0 to Count() that, in a sorted
// list, keeps the order.
void TStringList::InsertItem(int index, const String& s, void* object) {
  Changing();
  items_.insert(items_.begin() + index, Item{s, object});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  if (items_.empty()) return;
  Changing();
  items_.clear();
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  std::swap(items_[index1], items_[index2]);
  Changed();
}

void TStringList::Move(int curIndex, int newIndex) {
  // Checked before the entry is taken out, so that a sorted list never loses it.
  CheckUnsorted();
  TStrings::Move(curIndex, newIndex);
}

int TStringList::Add(const String& s) { return AddObject(s, nullptr); }

int TStringList::AddObject(const String& s, void* object) {
  int index = Count();
  // Find also sets the index to where the string belongs. In an unsorted list it is not run, so
  // the string goes to the end and duplicates_ is not consulted.
  if (sorted_ && Find(s, index)) {
    switch (duplicates_) {
    // The existing entry keeps its own object; the one passed in is not stored.
    case TDuplicates::dupIgnore: return index;
    case TDuplicates::dupError: throw EListError(kDuplicateString);
    case TDuplicates::dupAccept: break;
    }
  }
  InsertItem(index, s, object);
  return index;
}

int TStringList::IndexOf(const String& s) const {
  if (!sorted_) return TStrings::IndexOf(s);
  int index = 0;
  return Find(s, index) ? index : -1;
}

bool TStringList::Find(const String& s, int& index) const {
  // Relies on the entries being in CompareStrings order, so the answer means something only for a
  // sorted list.
  return HalvingSearch(
      0, Count() - 1, duplicates_ == TDuplicates::dupAccept,
      [&](int i) { return CompareStrings(items_[i].text, s); }, index);
}

void TStringList::Sort() {
  CustomSort([](TStringList& list, int i, int j) {
    return list.CompareStrings(list.items_[i].text, list.items_[j].text);
  });
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
  // A sorted list is left as it is, because another comparison could break the order Find needs.
  if (sorted_ || Count() < 2) return;
  Changing();
  QuickSort(
      0, Count() - 1, [&](int i, int p) { return compare(*this, i, p); },
      [&](int i, int j) { std::swap(items_[i], items_[j]); });
  Changed();
}

void TStringList::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  // Sorts while sorted_ is still false, as CustomSort returns at once when it is true.
  if (sorted) Sort();
  sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool caseSensitive) {
  if (caseSensitive == caseSensitive_) return;
  caseSensitive_ = caseSensitive;
  if (sorted_) {
    // The new case rule can change the order, so the list is sorted again; clearing the flag first
    // keeps SetSorted and CustomSort from returning early.
    sorted_ = false;
    SetSorted(true);
  }
}

int TStringList::CompareStrings(const String& s1, const String& s2) const {
  return caseSensitive_ ? AnsiCompareStr(s1, s2) : AnsiCompareText(s1, s2);
}

void TStringList::SetUpdateState(bool updating) {
  if (updating) {
    Changing();
  } else {
    Changed();
  }
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(*this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(*this);
}

} // namespace qv
