// The cursor's full-text words: the "Sys Text" keys of a record's string and memo fields, kept as records are added,
// changed and removed, checked and rebuilt by maintenance, and the word searches of the expression evaluator.
#include <algorithm>
#include <limits>

#include "engine/core/data_cursor.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/little_endian.h"
#include "engine/support/key_encoding.h"
#include "platform/os/os_locale.h"

namespace novrix {

namespace {

// Smallest buffer StringValue hands to InternalGetField; a field whose PhysicalSize is larger gets
// a buffer of that size instead.
constexpr std::size_t kValueSize = 251;
constexpr std::uint8_t kMemoSubType = 22;

bool IsMemo(const TFieldDefinition& field) { return field.FieldType == kFieldTypeBlob && field.SubType == kMemoSubType; }

std::string_view AsText(std::span<const std::uint8_t> bytes) {
  // The view owns nothing: it stays valid only while the bytes behind it do, so a text that must
  // outlive its buffer is copied into a String.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A string field's value up to its terminating zero; nothing when it is null.
std::optional<String> StringValue(const TDataCursor& cursor, const TFieldDefinition& field,
                                  std::span<const std::uint8_t> record) {
  std::vector<std::uint8_t> value(std::max<std::size_t>(kValueSize, field.PhysicalSize), 0);
  bool isNull = false;
  cursor.InternalGetField(field, record, value, isNull);
  if (isNull) return std::nullopt;
  // The search stops at PhysicalSize, not at the end of the larger buffer. A 10-byte field holding
  // "cat" and a zero gives "cat"; one with no zero in its 10 bytes gives all 10.
  const auto end = std::find(value.begin(), value.begin() + field.PhysicalSize, 0);
  return String(value.begin(), end);
}

// The first word at or after `index` that begins with `prefix`; every word begins with an empty prefix.
bool FindWordPrefix(const TLanguageStringList& words, std::string_view prefix, int& index) {
  if (prefix.empty()) return index < words.Count();
  // The length is capped before the cast: a prefix of 65536 bytes would otherwise wrap to 0 and
  // count as empty.
  return words.FindPartial(prefix, index, static_cast<std::uint16_t>(std::min<std::size_t>(prefix.size(), 0xFFFF)));
}

bool IsPrefixSearch(const String& word) { return !word.empty() && word.back() == '*'; }

// Drops the trailing '*', so the word must have passed IsPrefixSearch: "cat*" gives "cat", and a
// lone "*" gives the empty prefix that FindWordPrefix matches with any word. The view points into
// `word`, which has to stay alive.
std::string_view PrefixOf(const String& word) { return std::string_view(word).substr(0, word.size() - 1); }

} // namespace

// --- Words and keys ---

bool TDataCursor::IsTextIndexed(std::uint16_t fieldNumber) const {
  const TIndexDefinition definition = GetIndexDefinition(kTextSlot);
  // The field list ends at its first zero entry or, when full, at kMaxKeyFields.
  for (std::size_t k = 0; k < kMaxKeyFields && definition.KeyFields[k] != 0; ++k) {
    if (definition.KeyFields[k] == fieldNumber) return true;
  }
  return false;
}

// Splits stored text and search text by the same language and character settings, which is what
// lets a search word meet a stored one. Callers pass `wildcard` as true for search words, where a
// trailing '*' has a meaning, and false for field values. The index parameters are fetched first
// because the list and the split both use them.
TLanguageStringList TDataCursor::CreateWordsList(std::string_view text, bool wildcard) {
  GetTextIndexParams();
  TLanguageStringList words(languageID_, sortID_);
  BuildWordList(text, words, textSpaceChars_, textIncludeChars_, true, wildcard);
  return words;
}

bool TDataCursor::IsStopWord(std::string_view word) const {
  int index = 0;
  return textStopWords_.Find(word, index);
}

// Builds the key as lead byte, field number, upper-cased word and record ID. The word area is
// zero-padded, so "cat" and "cats" differ in their fourth byte, and a word longer than
// kTextWordSize is cut to it. Adding, removing, verifying and the search ranges all go through
// here; a change of layout therefore needs existing indexes rebuilt and TextSearchRanges checked.
std::array<std::uint8_t, kTextKeySize> TDataCursor::TextKey(std::uint16_t field, std::string_view word,
                                                            std::uint32_t recordID) const {
  std::array<std::uint8_t, kTextKeySize> key{};
  key[0] = 1;
  FlipWordBits(field, &key[1]);
  const std::size_t length = std::min<std::size_t>(word.size(), kTextWordSize);
  std::copy_n(word.begin(), length, key.begin() + kTextPrefixSize);
  // Upper-cased inside the key and over the copied bytes only, so the padding stays zero and words
  // differing just in case share one key form.
  qv::OSUpperString(languageID_, sortID_, std::span(reinterpret_cast<char*>(&key[kTextPrefixSize]), length));
  FlipIntegerBits(static_cast<std::int32_t>(recordID), &key[kTextSuffixOffset]);
  return key;
}

// Records a key change against indexPos_, so it has to be called while the index that was changed
// is still the current one. Without a keySteps_ list it does nothing.
void TDataCursor::NoteKeyStep(const std::uint8_t* key, std::uint32_t recordNumber, bool added) {
  if (keySteps_ == nullptr) return;
  keySteps_->Add(indexPos_, std::span<const std::uint8_t>(key, KeySize()), recordNumber, added);
}

// Applies one action to the key of each word that is not a stop word. Only Verify can return
// false, at the first key that fails; Add and Remove run through the whole list. The text index
// must already be the current one, which ForEachTextField sees to.
bool TDataCursor::TextKeyValues(TWordAction action, std::uint16_t field, std::string_view text,
                                std::uint32_t recordID, std::uint32_t recordNumber) {
  const TLanguageStringList words = CreateWordsList(text, false);
  for (int i = 0; i < words.Count(); ++i) {
    // Stop words get no key. The skip has to match the ones in ModifyTextKeyValues and
    // TextSearchRanges, or keys would be left behind or searched for in vain.
    if (IsStopWord(words.Strings(i))) continue;
    const auto key = TextKey(field, words.Strings(i), recordID);
    switch (action) {
    case TWordAction::Add:
      AddIndexKey(key.data(), recordNumber);
      NoteKeyStep(key.data(), recordNumber, true);
      break;
    case TWordAction::Remove:
      RemoveIndexKey(key.data());
      NoteKeyStep(key.data(), recordNumber, false);
      break;
    case TWordAction::Verify:
      if (!VerifyIndexKey(key.data(), recordNumber)) return false;
      break;
    }
  }
  return true;
}

bool TDataCursor::ModifyTextKeyValues(std::uint16_t field, std::string_view newText, std::string_view oldText,
                                      std::uint32_t newRecordID, std::uint32_t oldRecordID,
                                      std::uint32_t recordNumber) {
  // Touches only the keys that differ. With one record ID, going from "red fox" to "red dog"
  // strikes "red" from both lists, removes the key of "fox" and adds that of "dog".
  TLanguageStringList newWords = CreateWordsList(newText, false);
  TLanguageStringList oldWords = CreateWordsList(oldText, false);
  // The record ID is part of the key. When it changes, even a word present in both values needs
  // its old key removed and a new one added, so nothing is struck out.
  if (newRecordID == oldRecordID) {
    // A word in both values keeps its key.
    for (int i = oldWords.Count() - 1; i >= 0; --i) {
      int j = 0;
      if (!newWords.Find(oldWords.Strings(i), j)) continue;
      newWords.Delete(j);
      // Deleting moves later entries down; as the loop runs from the end, the entries still to be
      // visited keep their indexes.
      oldWords.Delete(i);
    }
  }
  // Set only when a key is touched: an edit that merely swaps stop words returns false.
  bool changed = false;
  for (int i = 0; i < oldWords.Count(); ++i) {
    if (IsStopWord(oldWords.Strings(i))) continue;
    const auto key = TextKey(field, oldWords.Strings(i), oldRecordID);
    RemoveIndexKey(key.data());
    NoteKeyStep(key.data(), recordNumber, false);
    changed = true;
  }
  for (int i = 0; i < newWords.Count(); ++i) {
    if (IsStopWord(newWords.Strings(i))) continue;
    const auto key = TextKey(field, newWords.Strings(i), newRecordID);
    AddIndexKey(key.data(), recordNumber);
    NoteKeyStep(key.data(), recordNumber, true);
    changed = true;
  }
  return changed;
}

// --- Record-level operations ---

bool TDataCursor::SelectTextIndex() {
  // The header's count byte answers for a table without a full-text index, the common case, without decoding the
  // slot's description.
  if (OpenTable().IndexFile().GetHeader().KeyFieldCount(kTextSlot) == 0) return false;
  GetTextIndexParams();
  // The key calls take no slot number and work on the current index, so the text slot is made
  // current here. The former position is not put back.
  InternalSetIndexPos(kTextSlot);
  return KeyFieldCount() != 0;
}

// Makes the text index current and calls `visit` for each of its string and memo fields. It
// returns false only when a visit did, which also ends the walk; a table without a text index
// gives true, so verification passes there.
template <class Visit>
bool TDataCursor::ForEachTextField(Visit visit) {
  if (!SelectTextIndex()) return true;
  // The key descriptions are copied: reading a memo may reload them.
  const std::vector<TFieldDefinition> fields(keyFields_.begin(), keyFields_.end());
  for (const TFieldDefinition& field : fields) {
    if (field.FieldType != kFieldTypeString && !IsMemo(field)) continue;
    // A structure being rebuilt numbers its fields by their positions.
    const std::uint16_t number = restructureMode_ ? field.Position : field.FieldNumber;
    if (!visit(field, number)) return false;
  }
  return true;
}

std::optional<String> TDataCursor::ReadStoredMemo(const TFieldDefinition& field,
                                                  std::span<const std::uint8_t> record) {
  // The value lies one byte past the field's offset, hence the extra 1: offset 40 with
  // PhysicalSize 8 needs a record of at least 49 bytes.
  if (static_cast<std::size_t>(field.Offset) + 1u + field.PhysicalSize > record.size()) Raise(NOVRIX_OUTOFRANGE);
  const auto reference = GetLE<std::int32_t>(record, field.Offset + 1u);
  // A zero reference means no stored value, so callers get nothing to split and no blob is read.
  if (reference == 0) return std::nullopt;
  // A record read from the table holds the first block of the chain, never the handle of an open value.
  if (reference < 0) Raise(NOVRIX_INVALIDBLOBHANDLE);
  TBlobBuffer blob(*this, OpenTable().BlobFile());
  // The block, signature, record and field numbers are set before Read, which takes no arguments
  // and has only these to find the chain by.
  blob.FirstBlock = static_cast<std::uint32_t>(reference);
  blob.BlobSignature = GetBlobSignature(field.Position, record, true);
  blob.RecordNumber = GetRecordNo(record);
  blob.FieldNumber = field.Position;
  blob.Read();
  // Copied, because the buffer goes away with `blob` when the method returns.
  return String(AsText(blob.GetBuffer()));
}

// Used while a record is being written or deleted. String fields are read from the record, but a
// memo counts only when ModifiedBlob finds an open value for it; otherwise its keys are left alone
// here.
void TDataCursor::OpenValueKeyValues(TWordAction action, std::span<const std::uint8_t> record) {
  const std::uint32_t id = GetRecordID(record);
  const std::uint32_t number = GetRecordNo(record);
  ForEachTextField([&](const TFieldDefinition& field, std::uint16_t key) {
    if (!IsMemo(field)) {
      if (const auto text = StringValue(*this, field, record)) TextKeyValues(action, key, *text, id, number);
      return true;
    }
    // What is added is the value being written; what is removed, the value as it was opened.
    if (TBlobBuffer* blob = ModifiedBlob(field, record)) {
      const std::span<const std::uint8_t> contents =
          action == TWordAction::Add ? blob->GetBuffer() : blob->GetOldBuffer();
      TextKeyValues(action, key, AsText(contents), id, number);
    }
    return true;
  });
}

void TDataCursor::AddTextIndexes(std::span<const std::uint8_t> record) { OpenValueKeyValues(TWordAction::Add, record); }

void TDataCursor::RemoveTextIndexes(std::span<const std::uint8_t> record) {
  OpenValueKeyValues(TWordAction::Remove, record);
}

// Unlike OpenValueKeyValues, reads each memo from its chain in the blob file, so it depends only
// on what is stored and not on open values.
void TDataCursor::StoredKeyValues(TWordAction action, std::span<const std::uint8_t> record) {
  const std::uint32_t id = GetRecordID(record);
  const std::uint32_t number = GetRecordNo(record);
  ForEachTextField([&](const TFieldDefinition& field, std::uint16_t key) {
    const auto text = IsMemo(field) ? ReadStoredMemo(field, record) : StringValue(*this, field, record);
    if (text) TextKeyValues(action, key, *text, id, number);
    return true;
  });
}

void TDataCursor::CreateTextIndexes(std::span<const std::uint8_t> record) { StoredKeyValues(TWordAction::Add, record); }

// Walks the fields itself because StoredKeyValues drops the result of TextKeyValues. A null value
// passes, and the first failing key ends the check.
bool TDataCursor::VerifyTextIndexes(std::span<const std::uint8_t> record) {
  const std::uint32_t id = GetRecordID(record);
  const std::uint32_t number = GetRecordNo(record);
  return ForEachTextField([&](const TFieldDefinition& field, std::uint16_t key) {
    const auto text = IsMemo(field) ? ReadStoredMemo(field, record) : StringValue(*this, field, record);
    return !text || TextKeyValues(TWordAction::Verify, key, *text, id, number);
  });
}

bool TDataCursor::ModifyTextIndexes(std::span<const std::uint8_t> newRecord, std::span<const std::uint8_t> oldRecord) {
  const std::uint32_t newID = GetRecordID(newRecord);
  const std::uint32_t oldID = GetRecordID(oldRecord);
  // The keys point at the slot the record occupies, whatever number a caller's new buffer carries.
  const std::uint32_t number = GetRecordNo(oldRecord);
  bool changed = false;
  ForEachTextField([&](const TFieldDefinition& field, std::uint16_t key) {
    if (!IsMemo(field)) {
      const auto newText = StringValue(*this, field, newRecord);
      const auto oldText = StringValue(*this, field, oldRecord);
      // A null on one side counts as empty text: null to "red fox" only adds keys, the reverse
      // only removes them. With both null there is nothing to compare.
      if (newText || oldText) {
        changed |= ModifyTextKeyValues(key, newText.value_or(String()), oldText.value_or(String()), newID, oldID,
                                       number);
      }
      return true;
    }
    TBlobBuffer* blob = ModifiedBlob(field, newRecord);
    if (GivenUpChain(field, newRecord, oldRecord) != 0) {
      // The stored value goes whole (the new one is null or was not read from it): its words are read from its chain.
      const std::optional<String> oldText = ReadStoredMemo(field, oldRecord);
      // Without an open value the new text is empty, so each key of the old memo's words is
      // removed.
      changed |= ModifyTextKeyValues(key, blob != nullptr ? AsText(blob->GetBuffer()) : std::string_view(),
                                     oldText.value_or(String()), newID, oldID, number);
    } else if (blob != nullptr) {
      // No chain was given up, so the open value still holds the text it started from, and the
      // blob file need not be read for the old words.
      changed |= ModifyTextKeyValues(key, AsText(blob->GetBuffer()), AsText(blob->GetOldBuffer()), newID, oldID,
                                     number);
    }
    return true;
  });
  return changed;
}

// --- Searches of the expression evaluator ---

std::optional<std::vector<TTextKeyRange>> TDataCursor::TextSearchRanges(std::uint16_t fieldNumber,
                                                                        std::string_view search) {
  // Gives one key range per search word that is not a stop word. An empty list (no words, or stop
  // words only) is different from nullopt, which says that ranges cannot express the search.
  const TLanguageStringList words = CreateWordsList(search, true);
  std::vector<TTextKeyRange> ranges;
  for (int i = 0; i < words.Count(); ++i) {
    const String& word = words.Strings(i);
    const bool prefix = IsPrefixSearch(word);
    // A single prefix under a language other than 0 gives up the ranges for the whole search, not
    // just for that word.
    if (prefix && languageID_ != 0) return std::nullopt;
    // A prefix is not tested against the stop words: even if "the" is one, "the*" may stand for
    // "theatre".
    if (!prefix && IsStopWord(word)) continue;
    const std::string_view text = prefix ? PrefixOf(word) : std::string_view(word);
    TTextKeyRange range;
    range.Low = TextKey(fieldNumber, text, 0);
    // Zero bytes replace the suffix TextKey wrote for record ID 0, so the bound lies at or below
    // the key of any record with this word.
    std::fill(range.Low.begin() + kTextSuffixOffset, range.Low.end(), std::uint8_t{0});
    range.High = range.Low;
    const std::size_t end = prefix ? kTextPrefixSize + std::min<std::size_t>(text.size(), kTextWordSize)
                                   : kTextSuffixOffset;
    // For "cat*" the 0xFF bytes begin right after CAT, so CATS falls inside the range. For "cat"
    // only the record ID is filled and the zero padding stays, which keeps CATS out. A lone "*"
    // spans all the words of the field.
    std::fill(range.High.begin() + static_cast<std::ptrdiff_t>(end), range.High.end(), std::uint8_t{0xFF});
    ranges.push_back(range);
  }
  return ranges;
}

// Answers from the text alone, without the index. Each search word must be found, in no set order:
// "fo* red" matches "red fox". Stop words are passed over, so a search made only of them is true.
bool TDataCursor::TextSearch(std::uint16_t, std::string_view words, std::string_view text) {
  const TLanguageStringList search = CreateWordsList(words, true);
  const TLanguageStringList found = CreateWordsList(text, false);
  for (int i = 0; i < search.Count(); ++i) {
    const String& word = search.Strings(i);
    int index = 0;
    if (IsPrefixSearch(word)) {
      if (!FindWordPrefix(found, PrefixOf(word), index)) return false;
    } else if (!IsStopWord(word) && !found.Find(word, index)) {
      return false;
    }
  }
  return true;
}

// Adds up the number the word list keeps with each matching word. Unlike TextSearch, a word that
// is missing adds nothing and does not end the count.
std::int32_t TDataCursor::TextOccurs(std::uint16_t, std::string_view words, std::string_view text) {
  const TLanguageStringList search = CreateWordsList(words, true);
  const TLanguageStringList found = CreateWordsList(text, false);
  std::int64_t total = 0;
  for (int i = 0; i < search.Count(); ++i) {
    const String& word = search.Strings(i);
    int index = 0;
    if (IsPrefixSearch(word)) {
      // The step past each match makes the next search start after it; without it the loop would
      // find the same word again without end.
      for (; FindWordPrefix(found, PrefixOf(word), index); ++index) total += found.Objects(index);
    } else if (!IsStopWord(word) && found.Find(word, index)) {
      total += found.Objects(index);
    }
  }
  // Summed in 64 bits and capped at 2147483647, so a huge text cannot turn the result negative.
  return static_cast<std::int32_t>(std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
}

} // namespace novrix
