// Implements the in-place record sort: keys, the in-memory path, sorted runs in ".TMP" files and their merge, and
// the output loop that renumbers, drops duplicates, folds groups and stops at the limit.
#include "engine/storage/record_sort.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/errors/error_codes.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_key.h"
#include "engine/storage/little_endian.h"
#include "engine/storage/record_cache.h"
#include "engine/support/key_encoding.h"
#include "engine/support/path_utilities.h"
#include "engine/support/scrambler.h"
#include "platform/os/os_locale.h"

namespace novrix {

namespace {

constexpr std::uint32_t kMaxRunBytes = 1048576;
// The bytes of a run read at once while the runs are merged.
constexpr std::uint32_t kRunBlockBytes = 65536;
constexpr std::string_view kRunExtension = ".TMP";
// A sort key ends with the record ID, four bytes.
constexpr std::uint32_t kRecordIDSize = 4;

int CompareUnsigned(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const int r = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// The text of a key segment up to its first zero byte.
std::string_view SegmentText(std::span<const std::uint8_t> bytes) {
  const auto* text = reinterpret_cast<const char*>(bytes.data());
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return {text, static_cast<std::size_t>(end - bytes.begin())};
}

} // namespace

int CompareSortKeys(const TSortRequest& request, std::uint16_t languageID, std::uint16_t sortID,
                    std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, bool withRecordID) {
  const std::size_t length = std::min(a.size(), b.size());
  std::size_t position = 0;
  for (const TFieldDefinition& field : request.Fields) {
    if (position >= length) return 0;
    const std::size_t size = std::min<std::size_t>(GetIndexedSize(field) + 1u, length - position);
    const auto segA = a.subspan(position, size);
    const auto segB = b.subspan(position, size);
    int result = 0;
    if (languageID == 0) {
      result = CompareUnsigned(segA, segB);
    } else {
      if (field.FieldType == kFieldTypeString) {
        result = CompareUnsigned(segA.first(1), segB.first(1));
        if (result == 0) {
          result = qv::OSCompareStrings(languageID, sortID, SegmentText(segA.subspan(1)), SegmentText(segB.subspan(1)),
                                        0, request.CaseInsensitive);
        }
      } else {
        result = CompareUnsigned(segA, segB);
      }
      if (field.Descending) result = -result;
    }
    if (result != 0) return result;
    position += size;
  }
  if (!withRecordID || position >= length) return 0;
  return CompareUnsigned(a.subspan(position, length - position), b.subspan(position, length - position));
}

// A sorted run: a temporary file, its record count and how many records the merge has taken from it. The file is
// closed and deleted with the object.
struct TRecordSort::RunFile {
  RunFile(String name, bool inMemory) {
    handler.FileName = std::move(name);
    handler.InMemory = inMemory;
    handler.Exclusive = true;
  }
  ~RunFile() {
    handler.CloseFile();
    if (GetFileList().FileExists(handler.FileName, handler.InMemory)) {
      GetFileList().DeleteFile(handler.FileName, handler.InMemory);
    }
  }
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;

  TFileHandler handler;
  std::uint32_t count = 0;
  std::uint32_t taken = 0;
  // The records read ahead: those from `blockFirst` on, `blockCount` of them.
  std::vector<std::uint8_t> block;
  std::uint32_t blockFirst = 0;
  std::uint32_t blockCount = 0;
};

// The output loop: records arrive in sorted order, go into a buffer as records n + 1 with record ID n + 1, and the
// buffer is written over the data file's records from the start. The buffer is written only when a new record
// needs its room, so the open group record always stays in it until its group is closed.
class TRecordSort::Output {
public:
  Output(TRecordSort& sort, std::size_t capacity)
      : sort_(sort), request_(sort.request_), size_(sort.file_.GetRecordSize()),
        capacity_(std::max<std::size_t>(capacity, 1)), buffer_(capacity_ * size_),
        offset_(DataOffsetOf(sort.file_.GetFieldCount())) {}

  // Takes the next record (its bytes and its sort key); false when the output is complete.
  bool Take(TRecord& record) { return Take(record.GetRecordBuffer(), sort_.KeyOf(record)); }
  bool Take(std::span<std::uint8_t> record, std::span<const std::uint8_t> key) {
    if (request_.Grouping) return TakeGrouped(record, key);
    if (request_.Distinct && !lastKey_.empty() && Compare(key) == 0) return true;
    if (LimitReached()) return false;
    Place(record, key);
    return true;
  }

  // After the last record: closes the open group and writes what the buffer holds.
  void End() {
    if (groupOpen_) CloseGroup();
    Flush();
  }

  std::uint32_t Count() const { return count_; }

private:
  bool TakeGrouped(std::span<std::uint8_t> record, std::span<const std::uint8_t> key) {
    if (groupOpen_ && Compare(key) == 0) {
      Call(request_.GroupCallback, false, record, GroupSlot());
      return true;
    }
    if (groupOpen_) {
      Call(request_.GroupCallback, true, GroupSlot(), record);
      CloseGroup();
    } else {
      Call(request_.GroupCallback, true, record, record);
    }
    // The limit counts the groups that remain, and a group is complete only when the next key begins.
    if (LimitReached()) return false;
    Place(record, key);
    groupOpen_ = true;
    return true;
  }

  bool Call(const TSortCallback& callback, bool startsGroup, std::span<std::uint8_t> record,
            std::span<std::uint8_t> group) const {
    return !callback || callback(request_.UserData, startsGroup, record, group);
  }

  void CloseGroup() {
    groupOpen_ = false;
    if (request_.FinalizeGroup) Call(request_.FinalizeCallback, false, GroupSlot(), GroupSlot());
    if (request_.Having && !Call(request_.HavingCallback, false, GroupSlot(), GroupSlot())) {
      --held_;
      --count_;
    }
  }

  bool LimitReached() const {
    return request_.MaxRecords >= 0 && count_ >= static_cast<std::uint32_t>(request_.MaxRecords);
  }

  int Compare(std::span<const std::uint8_t> key) const {
    return CompareSortKeys(request_, sort_.file_.GetLanguageID(), sort_.file_.GetSortID(), lastKey_, key, false);
  }

  std::span<std::uint8_t> Slot(std::size_t i) { return std::span(buffer_).subspan(i * size_, size_); }
  std::span<std::uint8_t> GroupSlot() { return Slot(held_ - 1); }

  void Place(std::span<const std::uint8_t> source, std::span<const std::uint8_t> key) {
    if (held_ == capacity_) Flush();
    const auto slot = Slot(held_);
    std::copy_n(source.begin(), std::min(source.size(), slot.size()), slot.begin());
    const std::uint32_t number = count_ + 1;
    if (slot[0] == 0) PutLE(slot, 1, number);
    PutLE(slot, 5, number);
    lastKey_.assign(key.begin(), key.end());
    ++held_;
    ++count_;
  }

  void Flush() {
    if (held_ == 0) return;
    const auto bytes = std::span(buffer_).first(held_ * size_);
    if (sort_.file_.GetEncrypted()) {
      for (std::size_t i = 0; i < held_; ++i) {
        EncryptBuffer(Slot(i).data(), static_cast<std::int32_t>(size_), kRecordSeedLow, kRecordSeedHigh);
      }
    }
    sort_.file_.WriteAt(offset_, std::as_bytes(bytes));
    offset_ += static_cast<std::int64_t>(bytes.size());
    held_ = 0;
  }

  TRecordSort& sort_;
  const TSortRequest& request_;
  std::size_t size_;
  std::size_t capacity_;
  std::vector<std::uint8_t> buffer_;
  std::int64_t offset_;
  std::size_t held_ = 0;
  std::uint32_t count_ = 0;
  std::vector<std::uint8_t> lastKey_;
  bool groupOpen_ = false;
};

TRecordSort::TRecordSort(TDataFile& file, const TSortRequest& request) : file_(file), request_(request) {
  std::uint32_t length = kRecordIDSize;
  std::size_t valueRoom = 0;
  for (const TFieldDefinition& field : request.Fields) {
    // A sort field must lie inside the record it is read from.
    if (field.Offset + 1u + GetIndexedSize(field) > file.GetRecordSize() || field.Offset < kFirstFieldOffset) {
      file.RaiseTableError(NOVRIX_FILECORRUPT);
    }
    length += GetIndexedSize(field) + 1u;
    valueRoom = std::max<std::size_t>({valueRoom, GetIndexedSize(field), field.PhysicalSize});
  }
  if (length > 0xFFFF) file.RaiseTableError(NOVRIX_FILECORRUPT);
  keyLength_ = static_cast<std::uint16_t>(length);
  fieldValue_.resize(valueRoom);
}

TRecordSort::~TRecordSort() {
  for (auto& record : list_) file_.ReturnRecordInstance(record);
}

void TRecordSort::BuildKey(TRecord& record) {
  record.SetSortKeySize(keyLength_);
  BuildKey(record.GetRecordBuffer(), record.GetSortKeyBuffer().first(keyLength_));
}

void TRecordSort::BuildKey(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> key) {
  std::fill(key.begin(), key.end(), 0);
  std::size_t position = 0;
  for (const TFieldDefinition& field : request_.Fields) {
    const std::size_t size = GetIndexedSize(field);
    // The field's indexed bytes, zeros up to its physical size.
    const auto value = std::span(fieldValue_).first(std::max<std::size_t>(size, field.PhysicalSize));
    key[position] = bytes[field.Offset];
    std::copy_n(bytes.begin() + field.Offset + 1, size, value.begin());
    std::fill(value.begin() + static_cast<std::ptrdiff_t>(size), value.end(), std::uint8_t{0});
    PrepareDataForIndex(field, value, key, position, request_.CaseInsensitive, field.Descending,
                        file_.GetLanguageID(), file_.GetSortID());
    position += size + 1;
  }
  FlipIntegerBits(static_cast<std::int32_t>(GetLE<std::uint32_t>(bytes, 5)), key.data() + position);
}

std::span<const std::uint8_t> TRecordSort::KeyOf(const TRecord& record) const {
  return record.GetSortKeyBuffer().first(keyLength_);
}

bool TRecordSort::Less(const TRecord* a, const TRecord* b) const {
  return CompareSortKeys(request_, file_.GetLanguageID(), file_.GetSortID(), KeyOf(*a), KeyOf(*b), true) < 0;
}

std::uint32_t TRecordSort::Run() {
  runCount_ = 0;
  const std::uint32_t physical = file_.GetPhysicalRecordsUsed();
  // A table kept in memory sorts in one piece: its runs would lie in memory too.
  const std::uint32_t count =
      physical == file_.Cache().Count() || file_.InMemory ? SortInMemory() : SortExternally();
  const bool cut = request_.Distinct || request_.Grouping || request_.MaxRecords >= 0;
  if (cut) {
    file_.WriteAt(DataOffsetOf(file_.GetFieldCount()) + static_cast<std::int64_t>(count) * file_.GetRecordSize(), {});
    file_.SetNextPhysicalRecord(count + 1);
  }
  return count;
}

namespace {

// Positions whose fields never rise from one to the next (rows read along an index the other way than the order
// asked) are put in order by turning the whole list round and each run of equal fields back, which leaves every run
// in the order of its record IDs as the sort does (a run whose IDs do not rise is sorted). `compareFields` compares
// two positions' keys without the record ID. False, with the positions as they were, when some field rises.
template <typename Less, typename CompareFields>
bool ReverseRuns(std::vector<std::uint32_t>& order, Less less, CompareFields compareFields) {
  for (std::size_t i = 1; i < order.size(); ++i)
    if (compareFields(order[i - 1], order[i]) < 0) return false;
  std::reverse(order.begin(), order.end());
  for (auto first = order.begin(); first != order.end();) {
    auto last = first + 1;
    while (last != order.end() && compareFields(*first, *last) == 0) ++last;
    std::reverse(first, last);
    if (!std::is_sorted(first, last, less)) std::sort(first, last, less);
    first = last;
  }
  return true;
}

// Sorts the positions; records that stand in order for the most part (a sorted result with rows appended) keep
// that part, and the rest, sorted, is merged into it; records that stand in the reverse order are turned round.
template <typename Less, typename CompareFields>
void SortPositions(std::vector<std::uint32_t>& order, Less less, CompareFields compareFields) {
  const auto sorted = std::is_sorted_until(order.begin(), order.end(), less);
  if (sorted - order.begin() < order.end() - sorted) {
    if (!ReverseRuns(order, less, compareFields)) std::sort(order.begin(), order.end(), less);
    return;
  }
  std::sort(sorted, order.end(), less);
  std::inplace_merge(order.begin(), sorted, order.end(), less);
}

} // namespace

// Every record's bytes and key go into two buffers, the cached records' as the cache holds them and the others'
// read from the file in blocks; one sort of their positions, and the output in blocks.
std::uint32_t TRecordSort::SortInMemory() {
  const std::uint32_t physical = file_.GetPhysicalRecordsUsed();
  const std::size_t size = file_.GetRecordSize();
  const std::size_t keySize = keyLength_;
  const std::uint32_t blockRecords = std::max<std::uint32_t>(1, kRunBlockBytes / static_cast<std::uint32_t>(size));
  // Neither buffer is cleared first: every row is written whole below (what a record lacks of the row, zeros), and
  // every key whole by BuildKey.
  const auto rows = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(physical) * size);
  const auto keys = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(physical) * keySize);
  const auto row = [&](std::size_t i) { return std::span(rows.get() + i * size, size); };
  const auto key = [&](std::size_t i) { return std::span(keys.get() + i * keySize, keySize); };
  // Row i's bytes past the `written` a record gave it: zeros.
  const auto zeroRest = [&](std::size_t i, std::size_t written) {
    const auto target = row(i);
    std::fill(target.begin() + static_cast<std::ptrdiff_t>(std::min(written, size)), target.end(), std::uint8_t{0});
  };
  // Records the cache lacks pass through one record of the pool, which unscrambles them as the file holds them.
  std::unique_ptr<TRecord> scratch = file_.GetNewRecordInstance();
  std::vector<std::uint8_t> block;
  for (std::uint32_t n = 1; n <= physical;) {
    if (const TRecord* cached = file_.Cache().Peek(n)) {
      cached->CopyTo(row(n - 1));
      zeroRest(n - 1, cached->GetRecordSize());
      ++n;
      continue;
    }
    std::uint32_t count = 1;
    while (count < blockRecords && n + count <= physical && file_.Cache().Peek(n + count) == nullptr) ++count;
    block.resize(static_cast<std::size_t>(count) * size);
    file_.ReadAt(DataOffsetOf(file_.GetFieldCount()) + static_cast<std::int64_t>(n - 1) * static_cast<std::int64_t>(size),
                 std::as_writable_bytes(std::span(block)), false);
    for (std::uint32_t i = 0; i < count; ++i) {
      scratch->Read(std::span(block).subspan(i * size, size));
      const auto bytes = scratch->GetRecordBuffer();
      std::copy_n(bytes.begin(), std::min(bytes.size(), size), row(n - 1 + i).begin());
      zeroRest(n - 1 + i, bytes.size());
    }
    n += count;
  }
  file_.ReturnRecordInstance(scratch);
  std::vector<std::uint32_t> order(physical);
  for (std::uint32_t i = 0; i < physical; ++i) {
    BuildKey(row(i), key(i));
    order[i] = i;
  }
  const std::uint16_t language = file_.GetLanguageID();
  const std::uint16_t sortID = file_.GetSortID();
  const std::uint8_t* const keyBytes = keys.get();
  if (language == 0) {
    // Without a language every segment compares as bytes, the record ID last: the whole key is one byte string.
    const std::size_t fieldsSize = keySize - kRecordIDSize;
    SortPositions(
        order,
        [&](std::uint32_t a, std::uint32_t b) {
          return std::memcmp(keyBytes + a * keySize, keyBytes + b * keySize, keySize) < 0;
        },
        [&](std::uint32_t a, std::uint32_t b) {
          return std::memcmp(keyBytes + a * keySize, keyBytes + b * keySize, fieldsSize);
        });
  } else {
    SortPositions(
        order,
        [&](std::uint32_t a, std::uint32_t b) {
          return CompareSortKeys(request_, language, sortID, key(a), key(b), true) < 0;
        },
        [&](std::uint32_t a, std::uint32_t b) {
          return CompareSortKeys(request_, language, sortID, key(a), key(b), false);
        });
  }
  Output output(*this, std::min(physical, blockRecords));
  for (const std::uint32_t i : order) {
    if (!output.Take(row(i), key(i))) break;
  }
  output.End();
  // The cached records carry their old numbers.
  file_.FreeRecordBuffers();
  return output.Count();
}

void TRecordSort::WriteRuns(std::uint32_t runSize) {
  const std::uint32_t physical = file_.GetPhysicalRecordsUsed();
  const std::size_t size = file_.GetRecordSize();
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(runSize) * size);
  const String folder = file_.Table().GetSettings().PrivateDir;
  for (std::uint32_t first = 1; first <= physical;) {
    const std::uint32_t count = std::min(runSize, physical - first + 1);
    const auto bytes = std::span(buffer).first(count * size);
    file_.ReadAt(DataOffsetOf(file_.GetFieldCount()) + static_cast<std::int64_t>(first - 1) * size, std::as_writable_bytes(bytes),
                 false);
    for (std::uint32_t i = 0; i < count; ++i) {
      list_.push_back(file_.GetNewRecordInstance());
      list_.back()->Read(bytes.subspan(i * size, size));
      BuildKey(*list_.back());
    }
    std::sort(list_.begin(), list_.end(), [this](const auto& a, const auto& b) { return Less(a.get(), b.get()); });
    for (std::uint32_t i = 0; i < count; ++i) {
      list_[i]->Write(bytes.subspan(i * size, size));
      file_.ReturnRecordInstance(list_[i]);
    }
    list_.clear();
    runs_.push_back(std::make_unique<RunFile>(GetTempFileName(folder, kRunExtension, file_.InMemory), file_.InMemory));
    RunFile& run = *runs_.back();
    run.handler.CreateFile();
    run.handler.Write(std::as_bytes(bytes));
    run.count = count;
    ++runCount_;
    first += count;
  }
}

std::uint32_t TRecordSort::SortExternally() {
  file_.FlushRecordBuffers();
  file_.FreeRecordBuffers();
  const std::size_t size = file_.GetRecordSize();
  const std::uint32_t runSize = std::max<std::uint32_t>(
      std::min<std::uint32_t>(file_.Table().GetSettings().MaxTableDataBufferCount,
                              kMaxRunBytes / static_cast<std::uint32_t>(size)),
      1);
  WriteRuns(runSize);

  // The runs are read in blocks; the index of each run's head record stands in a heap ordered by the heads' keys,
  // so each output record costs a logarithm of the run count in comparisons.
  const std::uint32_t blockRecords = std::max<std::uint32_t>(1, kRunBlockBytes / static_cast<std::uint32_t>(size));
  std::vector<RunFile*> source;
  auto readNext = [&](RunFile& run, TRecord& record) {
    if (run.taken >= run.blockFirst + run.blockCount) {
      run.blockFirst = run.taken;
      run.blockCount = std::min(blockRecords, run.count - run.taken);
      run.block.resize(static_cast<std::size_t>(run.blockCount) * size);
      run.handler.ReadAt(static_cast<std::int64_t>(run.taken) * static_cast<std::int64_t>(size),
                         std::as_writable_bytes(std::span(run.block)), false);
    }
    record.Read(std::span(run.block).subspan(static_cast<std::size_t>(run.taken - run.blockFirst) * size, size));
    ++run.taken;
    BuildKey(record);
  };
  std::vector<std::size_t> heap;
  for (auto& run : runs_) {
    list_.push_back(file_.GetNewRecordInstance());
    source.push_back(run.get());
    readNext(*run, *list_.back());
    heap.push_back(heap.size());
  }
  const auto later = [this](std::size_t a, std::size_t b) { return Less(list_[b].get(), list_[a].get()); };
  std::make_heap(heap.begin(), heap.end(), later);
  Output output(*this, std::max<std::size_t>(runSize, runs_.size()));
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const std::size_t index = heap.back();
    if (!output.Take(*list_[index])) break;
    RunFile& run = *source[index];
    if (run.taken < run.count) {
      readNext(run, *list_[index]);
      std::push_heap(heap.begin(), heap.end(), later);
    } else {
      heap.pop_back();
    }
  }
  output.End();
  runs_.clear();
  return output.Count();
}

} // namespace novrix
