// Feeds filter texts to a cursor on a fixed small table: each text is added as a filter, activated, walked in index
// order and dropped. Only engine errors may escape; any other exception, crash or sanitizer report is a finding,
// and so is a run that leaves expression tokens out of the pool (the pool's free count must not fall, LeakSanitizer
// reports tokens that were never returned). Byte 0 picks the filter options and the order, the rest is the text.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target novrix_filter_text_fuzz
//   build/fuzz/fuzz/novrix_filter_text_fuzz -max_total_time=300 fuzz/corpus/filter_text
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_session.h"
#include "engine/core/testing/record_loader.h"
#include "engine/errors/engine_error.h"
#include "engine/expr/exp_token.h"
#include "engine/storage/file_list.h"
#include "engine/storage/testing/table_factory.h"

namespace {

using namespace novrix;

// Calls: Id (primary), Amount (indexed), Name (indexed, also without case), Flag, Memo.
struct FuzzTable {
  FuzzTable() {
    SetFileList(&files);
    SetExpTokenStack(std::make_unique<TExpTokenStack>());
    char pattern[] = "/tmp/novrix-filter-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    session = std::make_unique<TDataSession>(false);
    folder = std::string(pattern) + "/";
    TDataDirectory& directory = session->OpenDataDirectory("Fuzz", folder, false);
    testing::TableSpec spec;
    spec.Fields = {testing::MakeField("Id", kFieldTypeInteger), testing::MakeField("Amount", kFieldTypeInteger),
                   testing::MakeField("Name", kFieldTypeString, 10), testing::MakeField("Flag", 4),
                   testing::MakeField("Memo", kFieldTypeBlob, 0, 22)};
    spec.PrimaryKey = {1};
    testing::TableSpec::Secondary noCase("ByNameNoCase", {3});
    noCase.CaseInsensitive = true;
    spec.Indexes = {testing::TableSpec::Secondary("ByAmount", {2}), testing::TableSpec::Secondary("ByName", {3}),
                    noCase};
    TDataTable* table = nullptr;
    if (directory.CreateDataTable("CALLS", testing::TableFactory::Layout(spec), false, false, table) != 0) std::abort();
    table->FlushBuffers(false, true, true, true, false);
    directory.CloseDataTable(*table, false, false, false);
    cursor = std::make_unique<TDataCursor>(directory, false);
    cursor->SetTableName("CALLS");
    cursor->OpenCursor(false);
    const char* names[] = {"Smith", "smith", "Jones", "", "Sm", "zz"};
    for (std::int32_t id = 1; id <= 24; ++id) {
      std::vector<std::uint8_t> record(cursor->RecordSize(), 0);
      std::vector<std::uint8_t> value(256, 0);
      const std::int32_t amount = id % 7 - 3;
      std::memcpy(value.data(), &id, 4);
      cursor->PutField(1, record, value, false, false);
      std::memcpy(value.data(), &amount, 4);
      if (id % 5 != 0) cursor->PutField(2, record, value, false, false);
      std::fill(value.begin(), value.end(), 0);
      std::strcpy(reinterpret_cast<char*>(value.data()), names[id % 6]);
      if (names[id % 6][0] != 0) cursor->PutField(3, record, value, false, false);
      std::fill(value.begin(), value.end(), 0);
      value[0] = static_cast<std::uint8_t>(id % 2);
      cursor->PutField(4, record, value, false, false);
      TRecordLoader(*cursor).Load(record);
    }
  }

  // At the fuzzer's exit: the table closed, its folder removed.
  ~FuzzTable() {
    cursor.reset();
    session.reset();
    std::filesystem::remove_all(folder);
  }

  TFileList files;
  std::string folder;
  std::unique_ptr<TDataSession> session;
  std::unique_ptr<TDataCursor> cursor;
};

const char* const kOrders[] = {"", "ByAmount", "ByName", "ByNameNoCase"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzTable table;
  if (size == 0) return 0;
  TDataCursor& cursor = *table.cursor;
  const std::uint8_t options = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  TDataCursor::TFilterOptions filter;
  filter.CaseInsensitive = (options & 1) != 0;
  filter.NoPartialCompare = (options & 2) != 0;
  filter.Settings.Complement = (options & 4) != 0;
  filter.Settings.CostCheck = (options & 8) != 0;
  filter.Settings.EvaluateAfter = (options & 16) != 0;
  const std::size_t pooled = ExpTokenStack()->FreeCount();
  try {
    cursor.SetIndexName(kOrders[(options >> 5) & 3]);
    const TFilterHandle handle = cursor.AddFilter(text, filter);
    cursor.ActivateFilter(handle);
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    cursor.SetToBegin();
    for (int n = 0; n < 64 && cursor.GetNextRecord(buffer) == 0; ++n) {
    }
    cursor.GetFilterOptimizeLevel();
    cursor.DropFilter(handle);
  } catch (const ENOVRIXEngineError&) {
    cursor.DropFilter(0);
  }
  if (cursor.FilterCount() != 0) std::abort();
  if (ExpTokenStack()->FreeCount() < pooled) std::abort();
  return 0;
}
