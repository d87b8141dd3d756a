// The two database modules on a temporary db folder, with a recorder for boxes and Terminate, fixed formatting
// options and a virtual clock; helpers that add phone-book entries through the names table.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/records/qv_directory.h"
#include "platform/data/dataset.h"
#include "platform/rtl/clock.h"

namespace qv::testing {

class RecordsTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-records-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home = pattern;
    folder = home + "/db";
  }
  void TearDown() override {
    directory.reset();
    std::filesystem::remove_all(home);
  }

  TQVDirectory& OpenDirectory() {
    directory = std::make_unique<TQVDirectory>(folder, formatting, group, ui);
    directory->Open();
    return *directory;
  }

  // Appends an entry to qvnames and returns its RECORD_NUM.
  std::int32_t AddEntry(const String& name, const String& priority = "N", const String& sound = "",
                        const String& launch = "") {
    novrix::TNOVRIXTable& names = directory->QVNamesTable();
    names.Append();
    names.FieldByName("NAME").SetAsString(name);
    if (!priority.empty()) names.FieldByName("PRIORITY").SetAsString(priority);
    names.FieldByName("SOUND_FILE").SetAsString(sound);
    names.FieldByName("LAUNCH_FILE").SetAsString(launch);
    names.Post();
    return names.FieldByName("RECORD_NUM").AsInteger();
  }

  // The rows of an open table: the named fields' texts joined by "|", rows by ",".
  static std::string Rows(novrix::TNOVRIXTable& table, const std::string& fields) {
    std::string out;
    for (table.First(); !table.Eof(); table.Next()) {
      if (!out.empty()) out += ",";
      const std::vector<TField*> list = table.GetFieldList(fields);
      for (std::size_t i = 0; i < list.size(); ++i) out += (i > 0 ? "|" : "") + list[i]->AsString();
    }
    return out;
  }

  std::string home;
  std::string folder;
  formatOptionsStruct formatting;
  TRecordingUI ui;
  TQVDatabaseGroup group;
  std::unique_ptr<TQVDirectory> directory;
};

// Counts in `reads` every open of the data set (a read of its rows), its own AfterOpen handler still called.
inline void CountOpens(TDataSet& data, int& reads) {
  const TDataSetNotifyEvent afterOpen = data.AfterOpen;
  data.AfterOpen = [&reads, afterOpen](TDataSet& opened) {
    ++reads;
    afterOpen(opened);
  };
}

} // namespace qv::testing
