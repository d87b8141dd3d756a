// The cursor's text-index parameters: the stop words and the two character sets of the table's full-text index,
// stored as one stream of items in a chain of data pages that starts at the text index's data root page.
#include <algorithm>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_cursor.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/little_endian.h"

namespace novrix {

namespace {

constexpr std::size_t kCharSetBytes = 32;
constexpr std::size_t kItemSize = 4;

void ToBytes(const TCharSet& set, std::span<std::uint8_t> bytes) {
  std::fill(bytes.begin(), bytes.end(), 0);
  for (std::size_t n = 0; n < set.size(); ++n) {
    if (set[n]) bytes[n / 8] = static_cast<std::uint8_t>(bytes[n / 8] | (1u << (n % 8)));
  }
}

TCharSet FromBytes(std::span<const std::uint8_t> bytes) {
  TCharSet set;
  for (std::size_t n = 0; n < std::min(bytes.size() * 8, set.size()); ++n) set[n] = (bytes[n / 8] >> (n % 8)) & 1u;
  return set;
}

bool IsDataPage(TPage& page) { return page.GetPageType() == kPageData && !page.GetPageDataPtr().empty(); }

// Restores the cursor's active index when the scope ends.
class TIndexPosRestore {
public:
  explicit TIndexPosRestore(TDataCursor& cursor) : cursor_(cursor), position_(cursor.IndexPos()) {}
  ~TIndexPosRestore() {
    try {
      cursor_.InternalSetIndexPos(position_);
    } catch (...) {
      // Reloading a description the cursor had loaded before does not fail for a reason worth reporting here.
    }
  }
  TIndexPosRestore(const TIndexPosRestore&) = delete;
  TIndexPosRestore& operator=(const TIndexPosRestore&) = delete;

private:
  TDataCursor& cursor_;
  std::uint8_t position_;
};

} // namespace

void TDataCursor::GetTextIndexParams() {
  if (textParamsLoaded_) return;
  if (remote_) {
    const TTextIndexParams params = remote_->GetTextIndexParams();
    UseTextIndexParams(&*params.StopWords, params.SpaceChars, params.IncludeChars);
  } else {
    TIndexPosRestore restore(*this);
    ReadTextIndexParams();
  }
  textParamsLoaded_ = true;
}

const TLanguageStringList& TDataCursor::GetTextStopWords() {
  GetTextIndexParams();
  return textStopWords_;
}

TCharSet TDataCursor::GetTextSpaceChars() {
  GetTextIndexParams();
  return textSpaceChars_;
}

TCharSet TDataCursor::GetTextIncludeChars() {
  GetTextIndexParams();
  return textIncludeChars_;
}

void TDataCursor::SetTextIndexParams(const std::vector<String>* stopWords, const TCharSet& spaceChars,
                                     const TCharSet& includeChars) {
  // A cursor that may not write could never store them: refused now rather than lost at close. No request stores
  // them on a remote server (creating or restructuring the table does).
  CheckNotReadOnly();
  if (remote_) Raise(NOVRIX_REMOTEINVREQUEST);
  UseTextIndexParams(stopWords, spaceChars, includeChars);
  textParamsChanged_ = true;
  // These are the parameters words are split by from now on: no later load may put the stored ones back.
  textParamsLoaded_ = true;
}

void TDataCursor::UseTextIndexParams(const std::vector<String>* stopWords, const TCharSet& spaceChars,
                                     const TCharSet& includeChars) {
  textStopWords_ = TLanguageStringList(languageID_, sortID_);
  textStopWords_.SetSorted(true);
  if (stopWords != nullptr) {
    for (const String& word : *stopWords) textStopWords_.Add(word);
  }
  textSpaceChars_ = spaceChars;
  textIncludeChars_ = includeChars;
}

void TDataCursor::ReadTextIndexParams() {
  TDataTable& table = OpenTable();
  // A read lock held already belongs to an enclosing operation: only one the page reads take here is given back.
  const bool held = table.ReadLocked();
  textStopWords_ = TLanguageStringList(languageID_, sortID_);
  textStopWords_.SetSorted(true);
  textSpaceChars_.reset();
  textIncludeChars_.reset();
  InternalSetIndexPos(kTextSlot);
  try {
    if (table.IndexFile().GetDataRootPageNumber(kTextSlot) == 0) {
      std::vector<String> words;
      GetDefaultTextIndexParams(words, textSpaceChars_, textIncludeChars_);
      for (const String& word : words) textStopWords_.Add(word);
    } else {
      TPage* page = nullptr;
      if (!GetDataRootPage(page)) Raise(NOVRIX_INDEXCORRUPT);
      try {
        ReadTextIndexStream(page);
      } catch (...) {
        PutPage(page);
        throw;
      }
      PutPage(page);
    }
  } catch (...) {
    try {
      if (!held) ReadUnlockTable();
    } catch (...) {
      // The damaged stream is the error to report.
    }
    throw;
  }
  if (!held) ReadUnlockTable();
  textParamsChanged_ = false;
}

void TDataCursor::ReadTextIndexStream(TPage*& page) {
  if (!IsDataPage(*page)) Raise(NOVRIX_INDEXCORRUPT);
  std::vector<std::uint32_t> visited{page->GetPageNumber()};
  std::size_t position = 0;
  const auto readCount = [&] {
    const auto value = static_cast<std::int32_t>(GetLE<std::uint32_t>(page->GetPageDataPtr(), position));
    position += kItemSize;
    return value;
  };
  const auto readBytes = [&](std::int32_t count) {
    CheckForNextDataPage(count, position, page, visited);
    const std::span<const std::uint8_t> bytes = page->GetPageDataPtr().subspan(position, static_cast<std::size_t>(count));
    position += static_cast<std::size_t>(count);
    return bytes;
  };
  const std::int32_t words = readCount();
  if (words < 0) Raise(NOVRIX_INDEXCORRUPT);
  for (std::int32_t i = 0; i < words; ++i) {
    CheckForNextDataPage(kItemSize, position, page, visited);
    const std::span<const std::uint8_t> word = readBytes(readCount());
    textStopWords_.Add(String(word.begin(), word.end()));
  }
  for (TCharSet* set : {&textSpaceChars_, &textIncludeChars_}) {
    CheckForNextDataPage(kItemSize, position, page, visited);
    *set = FromBytes(readBytes(readCount()));
  }
}

void TDataCursor::CheckForNextDataPage(std::int64_t needed, std::size_t& position, TPage*& page,
                                       std::vector<std::uint32_t>& visited) {
  if (needed < 0 || needed > static_cast<std::int64_t>(kPageDataSize)) Raise(NOVRIX_INDEXCORRUPT);
  if (position + static_cast<std::size_t>(needed) <= kPageDataSize) return;
  const std::uint32_t next = page->GetRightPageNumber();
  // A damaged chain must not hang the reader: a page met twice, or more pages than the file holds, ends it.
  const bool cycle = std::find(visited.begin(), visited.end(), next) != visited.end();
  if (next < 1 || cycle || visited.size() >= OpenTable().IndexFile().GetPhysicalPagesUsed()) {
    Raise(NOVRIX_INDEXCORRUPT);
  }
  TPage* fetched = nullptr;
  while (!GetPage(next, false, fetched)) {
  }
  PutPage(page);
  page = fetched;
  position = 0;
  visited.push_back(next);
  if (!IsDataPage(*page)) Raise(NOVRIX_INDEXCORRUPT);
}

void TDataCursor::WriteTextIndexParams() {
  if (!textParamsChanged_) return;
  TDataTable& table = OpenTable();
  TIndexPosRestore restore(*this);
  InternalSetIndexPos(kTextSlot);
  const bool locked = !table.WriteLocked();
  if (locked) table.WriteLockTable();
  try {
    TPage* page = nullptr;
    if (table.IndexFile().GetDataRootPageNumber(kTextSlot) == 0) {
      while (!GetNextFreePage(page)) {
      }
      SetDataRootPageNumber(page->GetPageNumber());
      page->SetPageType(kPageData);
    } else if (!GetDataRootPage(page)) {
      Raise(NOVRIX_INDEXCORRUPT);
    }
    try {
      if (!IsDataPage(*page)) Raise(NOVRIX_INDEXCORRUPT);
      page->SetModified();
      std::size_t position = 0;
      const auto writeCount = [&](std::size_t count) {
        CheckForNewDataPage(kItemSize, position, page);
        PutLE<std::uint32_t>(page->GetPageDataPtr(), position, static_cast<std::uint32_t>(count));
        position += kItemSize;
      };
      const auto writeBytes = [&](std::span<const std::uint8_t> bytes) {
        writeCount(bytes.size());
        CheckForNewDataPage(bytes.size(), position, page);
        std::copy(bytes.begin(), bytes.end(), page->GetPageDataPtr().begin() + static_cast<std::ptrdiff_t>(position));
        position += bytes.size();
      };
      writeCount(static_cast<std::size_t>(textStopWords_.Count()));
      for (int i = 0; i < textStopWords_.Count(); ++i) {
        const String& word = textStopWords_.Strings(i);
        const std::size_t length = std::min(word.size(), kPageDataSize - kItemSize);
        writeBytes({reinterpret_cast<const std::uint8_t*>(word.data()), length});
      }
      std::array<std::uint8_t, kCharSetBytes> bytes{};
      for (const TCharSet* set : {&textSpaceChars_, &textIncludeChars_}) {
        ToBytes(*set, bytes);
        writeBytes(bytes);
      }
    } catch (...) {
      PutPage(page);
      throw;
    }
    PutPage(page);
    table.FlushBuffers(false, false, true, false, false);
  } catch (...) {
    if (locked) table.WriteUnlockTable();
    throw;
  }
  if (locked) table.WriteUnlockTable();
  textParamsChanged_ = false;
}

void TDataCursor::CheckForNewDataPage(std::size_t needed, std::size_t& position, TPage*& page) {
  if (position + needed <= kPageDataSize) return;
  TPage* next = nullptr;
  if (const std::uint32_t right = page->GetRightPageNumber(); right >= 1) {
    while (!GetPage(right, false, next)) {
    }
    if (!IsDataPage(*next)) {
      PutPage(next);
      Raise(NOVRIX_INDEXCORRUPT);
    }
  } else {
    while (!GetNextFreePage(next)) {
    }
    next->SetPageType(kPageData);
  }
  next->SetModified();
  page->SetRightPageNumber(next->GetPageNumber());
  PutPage(page);
  page = next;
  position = 0;
}

} // namespace novrix
