// Table maintenance tests: a disk folder opened as a directory, a small call table with a primary index, a
// secondary index and a memo field, the repair and upgrade callbacks recorded as text, the folder's files as bytes,
// and the independent file checker.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/core/testing/record_loader.h"
#include "engine/core/tests/cursor_fixture.h"
#include "engine/core/tests/table_invariants.h"
#include "engine/errors/last_error.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/format_datetime.h"

namespace novrix::testing {

// What the maintenance callbacks reported, in order.
struct MaintenanceRecorder {
  std::vector<std::string> log;
  std::vector<std::string> progress; // "STEP N"

  static bool Progress(std::uintptr_t user, TDataCursor&, std::string_view step, std::uint16_t percent) {
    reinterpret_cast<MaintenanceRecorder*>(user)->progress.push_back(std::string(step) + " " + std::to_string(percent));
    return true;
  }
  static bool Log(std::uintptr_t user, TDataCursor&, std::string_view line) {
    reinterpret_cast<MaintenanceRecorder*>(user)->log.emplace_back(line);
    return true;
  }
  bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
};

class MaintenanceFixture : public CursorFixture {
protected:
  void SetUp() override {
    CursorFixture::SetUp();
    stamp = qv::DateTimeToStr(clock.Now());
  }

  // Number (primary), Name ("ByName"), Memo.
  static TableSpec CallSpec(bool withMemo = true) {
    TableSpec spec;
    spec.Fields = {MakeField("Number", kFieldTypeInteger), MakeField("Name", kFieldTypeString, 20)};
    if (withMemo) spec.Fields.push_back(MakeField("Memo", kFieldTypeBlob, 0, 22));
    spec.PrimaryKey = {1};
    spec.Indexes.emplace_back("ByName", std::vector<std::uint16_t>{2}, false);
    return spec;
  }

  // Four calls loaded, the third deleted again.
  void CreateCalls(const std::string& name, bool withMemo = true) {
    Create(name, CallSpec(withMemo));
    TDataCursor& cursor = Open(name);
    TRecordLoader loader(cursor);
    const char* names[] = {"Ada", "Bob", "Cyd", "Dee"};
    for (std::int32_t i = 0; i < 4; ++i) {
      const std::int32_t number = 100 + i;
      std::vector<const void*> values{&number, names[i]};
      if (withMemo) values.push_back(nullptr);
      loader.Load(Record(cursor, values));
    }
    loader.Unload(3);
    cursor.CloseCursor(false);
  }

  // The memo field of CallSpec(true).
  static constexpr std::uint16_t kCallMemo = 3;

  // Appends the call `number` with that memo to the open table of CallSpec(true).
  static void AppendWithMemo(TDataCursor& cursor, std::int32_t number, const std::string& memo) {
    std::vector<std::uint8_t> record = Record(cursor, {&number, "Caller", nullptr});
    std::int32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(kCallMemo, record, 2, false, true, size), 0);
    ASSERT_EQ(cursor.PutBlob(kCallMemo, record, 0, static_cast<std::int64_t>(memo.size()),
                             std::span(reinterpret_cast<const std::uint8_t*>(memo.data()), memo.size()), false),
              0);
    cursor.AppendRecord(record, false);
  }

  // The memo of the call `number` in the open table of CallSpec(true); "" when there is no such call.
  static std::string MemoOf(TDataCursor& cursor, std::int32_t number) {
    for (std::vector<std::uint8_t> record : ReadRecords(cursor, 0)) {
      std::array<std::uint8_t, 251> value{};
      bool isNull = false;
      cursor.GetField(1, record, value, isNull);
      std::int32_t found = 0;
      std::memcpy(&found, value.data(), sizeof found);
      if (found != number) continue;
      std::int32_t size = 0;
      EXPECT_EQ(cursor.OpenBlob(kCallMemo, record, 1, false, false, size), 0);
      std::vector<std::uint8_t> memo(static_cast<std::size_t>(size));
      std::int32_t read = 0;
      EXPECT_EQ(cursor.GetBlob(kCallMemo, record, 0, size, memo, read, false), 0);
      cursor.FreeAllBlobs(true, false);
      return std::string(memo.begin(), memo.end());
    }
    return std::string();
  }

  // A closed exclusive cursor on the table with the callbacks recorded into `recorder`.
  std::unique_ptr<TDataCursor> Maintainer(const std::string& name, MaintenanceRecorder& recorder) {
    auto cursor = std::make_unique<TDataCursor>(*directory, false);
    cursor->SetTableName(name);
    cursor->SetExclusive(true);
    const auto user = reinterpret_cast<std::uintptr_t>(&recorder);
    cursor->SetRepairProgressCallback(user, &MaintenanceRecorder::Progress);
    cursor->SetRepairLogCallback(user, &MaintenanceRecorder::Log);
    cursor->SetUpgradeProgressCallback(user, &MaintenanceRecorder::Progress);
    cursor->SetUpgradeLogCallback(user, &MaintenanceRecorder::Log);
    return cursor;
  }

  bool Verify(const std::string& name, MaintenanceRecorder& recorder) {
    return Maintainer(name, recorder)->RepairTable(true, false, false, false, false);
  }
  bool Repair(const std::string& name, MaintenanceRecorder& recorder, bool force = false) {
    return Maintainer(name, recorder)->RepairTable(false, false, false, false, force);
  }

  // Every file of the folder by name.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
  }

  // The independent checker on one file of the table ("" when it passes, else its report).
  std::string Check(const std::string& file) const {
    const std::string report = folder_ + "check.txt";
    const std::string command =
        QV_PYTHON " " + std::string(NOVRIX_CHECK_SCRIPT) + " " + folder_ + file + " > " + report + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(report);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(report);
    return status == 0 ? "" : text;
  }

  // Runs `body` in a child process, as a kill would leave it: the child ends at once (no destructor, no flush) when
  // `body` calls `Kill`, or when it returns. True when the child was killed that way.
  static bool RunInChild(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        body();
      } catch (...) {
        std::_Exit(1);
      }
      std::_Exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == kKilledExit;
  }
  [[noreturn]] static void Kill() { std::_Exit(kKilledExit); }
  static constexpr int kKilledExit = 9;

  // The code of the engine error the body raises, 0 for none.
  static std::uint16_t ErrorOf(const std::function<void()>& body) {
    try {
      body();
    } catch (const ENOVRIXEngineError& e) {
      return e.ErrorCode();
    }
    return 0;
  }

  qv::VirtualClock clock{38000.5};
  qv::ScopedClock scopedClock{clock};
  std::string stamp;
};

} // namespace novrix::testing
