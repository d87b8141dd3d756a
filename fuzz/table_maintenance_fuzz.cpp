// Table maintenance against damaged files. Even first byte: a sound table (an upgraded one, so that it holds memo
// chains) is damaged by the patches, verified and repaired; the repair must leave a table that verifies clean, or
// raise an engine error, or have said what it could not fix (a defect logged as one it cannot fix, such as a
// string field's lost length, or a record it could not read). Odd first byte: a table of the old version (byte 1 mod 5) is damaged by the patches and
// upgraded; only engine errors may come out, and an upgrade that fails before its exchange must not have changed any
// file.
//
// Input after the first two bytes: patches of four bytes each (file: byte mod 3 for data, index, BLOB file; offset:
// u16 modulo the file's size; the new byte).
// Run: build with clang and -DQUORVEL_FUZZ=ON, then `novrix_table_maintenance_fuzz -max_total_time=120 CORPUS`.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/core/data_cursor.h"
#include "engine/core/engine_start.h"
#include "engine/core/testing/old_table_writer.h"
#include "engine/errors/engine_error.h"

namespace {

using namespace novrix;

const char* const kExtensions[] = {".DAT", ".IDX", ".BLB"};

struct Harness {
  Harness() {
    InitializeNOVRIX();
    char pattern[] = "/tmp/novrix-maintenance-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) abort();
    folder = std::string(pattern) + "/";
    session = StartDataSession(false);
    directory = &session->OpenDataDirectory("Fuzz", folder, false);
    for (std::uint8_t version = 0; version <= 4; ++version) {
      WriteOldTable(folder + "Calls", OldTable(version), false);
      old[version] = Files();
    }
    Cursor().UpgradeTable(false, false);
    for (const char* backup : {".DUP", ".IUP", ".BUP"}) std::filesystem::remove(folder + "Calls" + backup);
    sound = Files();
  }

  static TOldTable OldTable(std::uint8_t version) {
    TOldTable table;
    table.Version = version;
    auto field = [](const char* name, std::uint8_t type, std::uint8_t size, std::uint8_t sub) {
      TFieldDefinition f;
      f.FieldName = name;
      f.FieldType = type;
      f.Size = size;
      f.SubType = sub;
      return f;
    };
    table.Layout.Data.Fields = {field("Number", 6, 0, 0), field("Name", 1, 12, 0), field("Amount", 8, 0, 0),
                                field("Memo", 3, 0, 22)};
    table.Layout.Data.Fields[2].Decimals = 2;
    for (std::uint16_t i = 0; i < 4; ++i) table.Layout.Data.Fields[i].FieldNumber = i + 1;
    table.Layout.Data.BlobBlockSize = 64;
    table.Layout.Primary.KeyFieldCount = 1;
    table.Layout.Primary.KeyFields[0] = 1;
    table.Layout.Primary.KeySize = 5;
    table.Layout.Primary.Unique = 1;
    TIndexDefinition byName;
    byName.Name = "ByName";
    byName.KeyFieldCount = 1;
    byName.KeyFields[0] = 2;
    byName.KeySize = 17;
    table.Layout.Secondary.push_back(byName);
    for (std::int32_t n = 1; n <= 4; ++n) {
      TOldRow row;
      std::int64_t units = n * 12345;
      row.Values = {std::string(reinterpret_cast<const char*>(&n), 4), "Caller " + std::to_string(n),
                    std::string(reinterpret_cast<const char*>(&units), 8),
                    std::string(static_cast<std::size_t>(n) * 40, static_cast<char>('a' + n))};
      row.Deleted = n == 3;
      table.Rows.push_back(row);
    }
    return table;
  }

  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const char* extension : kExtensions) {
      std::ifstream in(folder + "Calls" + extension, std::ios::binary);
      files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
  }

  void Store(std::vector<std::string> files, const std::uint8_t* patches, std::size_t size) const {
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
      std::string& file = files[patches[at] % 3];
      if (file.empty()) continue;
      file[(patches[at + 1] | patches[at + 2] << 8) % file.size()] = static_cast<char>(patches[at + 3]);
    }
    for (std::size_t i = 0; i < 3; ++i) std::ofstream(folder + "Calls" + kExtensions[i], std::ios::binary) << files[i];
  }

  TDataCursor& Cursor() {
    cursor = std::make_unique<TDataCursor>(*directory, false);
    cursor->SetTableName("Calls");
    cursor->SetExclusive(true);
    cursor->SetRepairLogCallback(reinterpret_cast<std::uintptr_t>(this), [](std::uintptr_t self, TDataCursor&,
                                                                             std::string_view line) {
      if (line.ends_with(", error cannot be fixed") || line.ends_with(", continuing with repair")) {
        reinterpret_cast<Harness*>(self)->unfixable = true;
      }
      return true;
    });
    return *cursor;
  }

  // At the fuzzer's exit: the table and session closed, their folder removed.
  ~Harness() {
    cursor.reset();
    session.reset();
    std::filesystem::remove_all(folder);
  }

  std::string folder;
  std::unique_ptr<TDataSession> session;
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TDataCursor> cursor;
  std::vector<std::string> old[5];
  std::vector<std::string> sound;
  bool unfixable = false;
};

void Repair(Harness& harness, const std::uint8_t* patches, std::size_t size) {
  harness.Store(harness.sound, patches, size);
  harness.unfixable = false;
  try {
    harness.Cursor().RepairTable(true, false, false, false, false);
    harness.Cursor().RepairTable(false, false, false, false, false);
  } catch (const ENOVRIXEngineError&) {
    return;
  }
  if (!harness.Cursor().RepairTable(true, false, false, false, false) && !harness.unfixable) abort();
}

void Upgrade(Harness& harness, std::uint8_t version, const std::uint8_t* patches, std::size_t size) {
  harness.Store(harness.old[version], patches, size);
  const std::vector<std::string> damaged = harness.Files();
  try {
    harness.Cursor().UpgradeTable(false, false);
  } catch (const ENOVRIXEngineError& e) {
    // Either nothing was written, or the old files were exchanged whole and the repair that follows raised.
    std::ifstream kept(harness.folder + "Calls.DUP", std::ios::binary);
    const std::string keptData((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    if (kept.is_open() ? keptData != damaged[0] : harness.Files() != damaged) abort();
  }
  for (const char* backup : {".DUP", ".IUP", ".BUP"}) std::filesystem::remove(harness.folder + "Calls" + backup);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  if (size < 2) return 0;
  if (data[0] & 1) {
    Upgrade(harness, data[1] % 5, data + 2, size - 2);
  } else {
    Repair(harness, data + 2, size - 2);
  }
  return 0;
}
