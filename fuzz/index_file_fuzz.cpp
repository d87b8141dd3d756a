// Feeds damaged index pages and index files to the decoders: a page must decode, or be refused with an engine
// error, and a page that decodes must encode back to bytes that decode to the same entries; a header must pass or
// fail its check, and its verification, repair and a walk down every tree must end in an engine error at worst.
//
// Input: byte 0 chooses the target. Page: bytes 1-2 key size (at most 600), byte 3 compression and flags, then the
// page. File: the bytes of an index file (header, then pages) beside a fixed data file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/errors/engine_error.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/storage/page.h"
#include "engine/storage/testing/storage_doubles.h"

namespace {

using namespace novrix;

void FuzzPage(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  TPageFormat format;
  format.KeySize = static_cast<std::uint16_t>((data[1] | data[2] << 8) % 601);
  format.Compression = data[3] & 3;
  format.Unique = (data[3] & 4) != 0;
  format.CountsOmitted = (data[3] & 8) != 0;
  format.IndexNumber = (data[3] & 16) != 0 ? kTextSlot : 1;
  std::array<std::uint8_t, kIndexPageSize> image{};
  std::memcpy(image.data(), data + 4, std::min(size - 4, kIndexPageSize));
  TPage page;
  page.Bind(1, format);
  try {
    page.Read(image, false);
  } catch (const ENOVRIXEngineError&) {
    return;
  }
  std::array<std::uint8_t, kIndexPageSize> again{};
  page.CalculateCompressedSize();
  if (page.GetBytesUsed() > 65535) return;
  page.Write(again);
  TPage back;
  back.Bind(1, format);
  back.Read(again, false);
  if (back.GetKeyEntryCount() != page.GetKeyEntryCount()) __builtin_trap();
  for (int i = 1; i <= page.GetKeyEntryCount(); ++i) {
    if (std::memcmp(back.GetKeyEntryPtr(i), page.GetKeyEntryPtr(i), format.KeySize + 8u) != 0) __builtin_trap();
  }
}

struct Table {
  Table() {
    data.FileName = "Fuzz/T.DAT";
    data.InMemory = true;
    TDataFileLayout layout;
    for (int i = 0; i < 4; ++i) {
      TFieldDefinition field;
      field.FieldName = "F" + std::to_string(i + 1);
      field.FieldNumber = static_cast<std::uint16_t>(i + 1);
      field.FieldType = std::array<std::uint8_t, 4>{6, 1, 3, 8}[static_cast<std::size_t>(i)];
      field.Size = field.FieldType == 1 ? 20 : 0;
      field.SubType = field.FieldType == 3 ? 22 : 0;
      layout.Fields.push_back(field);
    }
    data.CreateDataFile(layout);
    data.WriteHeader(true);
    data.WriteFields();
  }
  testing::FakeTable table;
  TDataFile data{table};
};

void Walk(TIndexFile& index, testing::FakeCursor& cursor, std::uint8_t slot) {
  cursor.activeIndex = slot;
  TPage* page = nullptr;
  bool restart = false;
  if (!index.GetRootPage(cursor, page, restart)) return;
  for (int depth = 0; depth < 64 && page != nullptr; ++depth) {
    const bool leaf = page->IsLeaf() || page->GetKeyEntryCount() == 0;
    const std::uint32_t child = leaf ? 0 : page->GetRecordNumber(1);
    if (page->GetKeyEntryCount() > 0) {
      int position = 0;
      page->SearchScan(cursor, page->GetKeyEntryPtr(page->GetKeyEntryCount()), position);
    }
    index.PutPage(page);
    page = nullptr;
    if (leaf || !index.GetPage(cursor, child, page, false)) return;
  }
  index.PutPage(page);
}

void FuzzFile(const std::uint8_t* data, std::size_t size) {
  static Table table;
  {
    TFileHandler raw;
    raw.FileName = "Fuzz/T.IDX";
    raw.InMemory = true;
    raw.CreateFile();
    raw.Write({reinterpret_cast<const std::byte*>(data + 1), size - 1});
  }
  TIndexFile index(table.table, table.data);
  index.FileName = "Fuzz/T.IDX";
  index.InMemory = true;
  testing::FakeCursor cursor;
  try {
    index.OpenFile();
  } catch (const ENOVRIXEngineError&) {
    return;
  }
  bool checked = true;
  try {
    index.CheckHeader();
  } catch (const ENOVRIXEngineError&) {
    checked = false;
  }
  index.RepairHeader(cursor, true);
  if (!checked) index.RepairHeader(cursor, false);
  for (std::uint8_t slot = 0; slot <= std::min<int>(index.GetIndexCount(), 30); ++slot) {
    try {
      Walk(index, cursor, slot);
    } catch (const ENOVRIXEngineError&) {
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    FuzzPage(data, size);
  } else {
    FuzzFile(data, size);
  }
  return 0;
}
