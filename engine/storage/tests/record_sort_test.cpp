#include "engine/storage/record_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/errors/error_codes.h"
#include "engine/storage/data_table.h"
#include "engine/storage/little_endian.h"
#include "engine/storage/record_cache.h"
#include "engine/storage/testing/storage_doubles.h"
#include "engine/storage/testing/table_factory.h"
#include "platform/os/os_locale.h"
#include "platform/os/testing/test_folder.h"

namespace novrix {
namespace {

using testing::MakeField;
using testing::TableSpec;

// A result table: a group (integer), a name (string, 79 unless asked otherwise: records of 100 bytes) and a tag
// (integer).
class RecordSort : public ::testing::Test {
protected:
  void Make(std::uint16_t languageID = 0, bool inMemory = true, std::uint8_t nameSize = 79) {
    TableSpec spec;
    spec.Fields = {MakeField("Grp", kFieldTypeInteger), MakeField("Name", kFieldTypeString, nameSize),
                   MakeField("Tag", kFieldTypeInteger)};
    auto layout = testing::TableFactory::Layout(spec);
    layout.Data.LanguageID = languageID;
    factory = std::make_unique<testing::TableFactory>(directory, inMemory);
    table = factory->Closed("Result");
    table->SetExclusive(true);
    table->CreateTable(layout);
  }

  // Appends a record; a null group when `group` is negative.
  void Add(int group, const std::string& name, int tag) {
    TRecord* record = nullptr;
    ASSERT_TRUE(table->DataFile().GetNextFreeRecord(cursor, record));
    record->Initialize(true);
    auto bytes = record->GetRecordBuffer();
    if (group >= 0) {
      bytes[Field(1).Offset] = 1;
      PutLE(bytes, Field(1).Offset + 1u, static_cast<std::uint32_t>(group));
    }
    bytes[Field(2).Offset] = 1;
    std::memcpy(&bytes[Field(2).Offset + 1u], name.data(), name.size());
    bytes[Field(3).Offset] = 1;
    PutLE(bytes, Field(3).Offset + 1u, static_cast<std::uint32_t>(tag));
    record->SetModified();
    table->DataFile().PutRecord(record);
  }

  const TFieldDefinition& Field(int n) { return table->DataFile().GetFieldDefinitionByPos(n); }

  TSortRequest By(std::vector<int> fields, bool descending = false) {
    TSortRequest request;
    for (int n : fields) {
      request.Fields.push_back(Field(n));
      request.Fields.back().Descending = descending;
    }
    return request;
  }

  struct Row {
    std::uint32_t id;
    int group;
    std::string name;
    int tag;
    bool operator==(const Row&) const = default;
  };

  // The records as the file holds them after the sort.
  std::vector<Row> Rows() {
    table->FlushBuffers(false, false, false, false, false);
    table->FreeBuffers(false, false);
    std::vector<Row> rows;
    for (std::uint32_t n = 1; n <= table->DataFile().GetPhysicalRecordsUsed(); ++n) {
      TRecord* record = nullptr;
      EXPECT_TRUE(table->DataFile().GetRecord(cursor, n, false, false, 1, record));
      auto bytes = record->GetRecordBuffer();
      const int group = bytes[Field(1).Offset] == 0 ? -1 : GetLE<std::int32_t>(bytes, Field(1).Offset + 1u);
      rows.push_back({record->GetRecordID(), group, reinterpret_cast<const char*>(&bytes[Field(2).Offset + 1u]),
                      GetLE<std::int32_t>(bytes, Field(3).Offset + 1u)});
      table->DataFile().PutRecord(record);
    }
    return rows;
  }

  std::vector<int> Tags() {
    std::vector<int> tags;
    for (const Row& row : Rows()) tags.push_back(row.tag);
    return tags;
  }

  testing::ScopedCountingFileList files;
  testing::FakeDirectory directory;
  std::unique_ptr<testing::TableFactory> factory;
  testing::FakeCursor cursor;
  std::unique_ptr<TDataTable> table;
};

TEST_F(RecordSort, ACachedTableSortsInMemoryWithOneWriteStablyByRecordID) {
  Make();
  for (int i = 0; i < 6; ++i) Add(i % 2 == 0 ? 7 : 3, "n", i);
  table->FlushBuffers(false, false, false, false, false);
  files.traffic = {};
  table->SortRecordBuffers(By({1}));
  EXPECT_EQ(files.traffic.writes, 1);
  EXPECT_EQ(files.traffic.writeSizes, std::vector<std::size_t>{6u * table->DataFile().GetRecordSize()});
  EXPECT_EQ(table->DataFile().Cache().Count(), 0u);
  const auto rows = Rows();
  std::vector<int> tags;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, i + 1);
    tags.push_back(rows[i].tag);
  }
  EXPECT_EQ(tags, (std::vector<int>{1, 3, 5, 0, 2, 4}));
}

// Records the cache holds packed (wide and mostly zeros, read back from the file) sort as the file holds them, beside
// a record the cache holds changed.
TEST_F(RecordSort, CachedRecordsHeldPackedSortAsStored) {
  Make(0, true, 249);
  for (int i = 0; i < 12; ++i) Add((i * 7) % 5, "name" + std::to_string(i), i);
  table->FlushBuffers(false, false, false, false, false);
  table->FreeBuffers(false, false);
  TDataFile& data = table->DataFile();
  for (std::uint32_t n = 1; n <= 12; ++n) {
    TRecord* record = nullptr;
    ASSERT_TRUE(data.GetRecord(cursor, n, true, false, 1, record));
    if (n == 4) {
      PutLE(record->GetRecordBuffer(), Field(3).Offset + 1u, std::uint32_t{100});
      record->SetModified();
    }
    data.PutRecord(record);
  }
  ASSERT_TRUE(data.Cache().Peek(1)->IsUnbound());
  ASSERT_FALSE(data.Cache().Peek(4)->IsUnbound());
  table->SortRecordBuffers(By({1}));
  EXPECT_EQ(Tags(), (std::vector<int>{0, 5, 10, 100, 8, 1, 6, 11, 4, 9, 2, 7}));
}

TEST_F(RecordSort, OrderOfKeys) {
  struct Case {
    const char* what;
    std::uint16_t language;
    std::vector<int> fields;
    bool descending;
    std::vector<int> tags;
  };
  const std::uint16_t german = qv::OSLanguageID(0x07, 0x01);
  const std::vector<Case> cases = {
      {"ascending groups, nulls first", 0, {1}, false, {4, 1, 2, 0, 3}},
      {"descending groups, nulls last, equal keys by record ID", 0, {1}, true, {3, 0, 1, 2, 4}},
      {"names by bytes", 0, {2}, false, {4, 0, 1, 3, 2}},
      {"names descending by bytes", 0, {2}, true, {2, 3, 1, 0, 4}},
      // The locale ignores accents: a-umlaut equals "a", and the record ID decides.
      {"names by the locale", german, {2}, false, {2, 4, 0, 1, 3}},
      {"names descending by the locale", german, {2}, true, {3, 1, 0, 2, 4}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.language == 0 || qv::OSValidLocale(qv::OSLocaleID(c.language, 0))) << c.what;
    Make(c.language);
    Add(9, "b", 0);
    Add(5, "c", 1);
    Add(5, "\xE4", 2);  // a-umlaut: after every ASCII letter as a byte
    Add(12, "d", 3);
    Add(-1, "a", 4);
    table->SortRecordBuffers(By(c.fields, c.descending));
    EXPECT_EQ(Tags(), c.tags) << c.what;
    table.reset();
    GetFileList().DeleteFile("Result.DAT", true);
    GetFileList().DeleteFile("Result.IDX", true);
  }
}

// A sorted table with records appended sorts as a whole again: the new records among the old after those of an
// equal key, however many were appended, with or without a language, either direction.
TEST_F(RecordSort, RecordsAppendedToASortedTableTakeTheirPlacesAmongTheOld) {
  const std::uint16_t german = qv::OSLanguageID(0x07, 0x01);
  for (const std::uint16_t language : {std::uint16_t{0}, german}) {
    for (const bool descending : {false, true}) {
      for (const int appended : {1, 3, 40}) {
        SCOPED_TRACE(::testing::Message() << "language " << language << " descending " << descending << " appended "
                                          << appended);
        table.reset();
        Make(language);
        constexpr int kOld = 30;
        for (int i = 0; i < kOld; ++i) Add((i * 7) % 11, "n", i);
        table->SortRecordBuffers(By({1}, descending));
        std::vector<Row> expected = Rows();
        for (int i = 0; i < appended; ++i) {
          Add((i * 5) % 13, "n", kOld + i);
          expected.push_back({0, (i * 5) % 13, "n", kOld + i});
        }
        std::stable_sort(expected.begin(), expected.end(), [&](const Row& a, const Row& b) {
          return descending ? a.group > b.group : a.group < b.group;
        });
        std::vector<int> tags;
        for (const Row& row : expected) tags.push_back(row.tag);
        table->SortRecordBuffers(By({1}, descending));
        EXPECT_EQ(Tags(), tags);
      }
    }
  }
}

// Records appended in the reverse of the order asked (a result read along an index the other way) come out as a
// sort orders them: runs of equal keys keep the order of their record IDs, not the reverse, and one record out of
// the reverse order anywhere (first, middle or last pair) sorts them all. Tags count up in the record IDs' order,
// so the expected order is the stable sort's by group.
TEST_F(RecordSort, RecordsInTheReverseOrderComeOutInTheSortsOrder) {
  struct Case {
    const char* what;
    bool descending;
    std::vector<int> groups;
  };
  const std::vector<Case> cases = {
      {"rising groups sorted descending, runs of equal groups", true, {-1, 1, 1, 2, 3, 3, 3, 5, 8, 8}},
      {"falling groups sorted ascending, nulls last", false, {9, 9, 7, 4, 4, 4, 2, -1, -1}},
      {"one run of equal groups", true, {6, 6, 6, 6}},
      {"a rise in the first pair", true, {2, 1, 3, 3, 4, 5}},
      {"a rise in the middle", true, {1, 2, 2, 1, 3, 4}},
      {"a rise in the last pair", true, {1, 2, 2, 3, 4, 3}},
      {"strictly rising sorted descending", true, {1, 2, 3, 4, 5, 6, 7}},
  };
  const std::uint16_t german = qv::OSLanguageID(0x07, 0x01);
  for (const std::uint16_t language : {std::uint16_t{0}, german}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << ", language " << language);
      table.reset();
      Make(language);
      std::vector<Row> expected;
      for (std::size_t i = 0; i < c.groups.size(); ++i) {
        Add(c.groups[i], "n" + std::to_string(c.groups[i]), static_cast<int>(i));
        expected.push_back({0, c.groups[i], "", static_cast<int>(i)});
      }
      std::stable_sort(expected.begin(), expected.end(), [&](const Row& a, const Row& b) {
        return c.descending ? a.group > b.group : a.group < b.group;
      });
      std::vector<int> tags;
      for (const Row& row : expected) tags.push_back(row.tag);
      // By the group alone, and by the group and a name equal within a group (two fields in the key).
      table->SortRecordBuffers(By({1}, c.descending));
      EXPECT_EQ(Tags(), tags);
      table.reset();
      Make(language);
      for (std::size_t i = 0; i < c.groups.size(); ++i)
        Add(c.groups[i], "n" + std::to_string(c.groups[i]), static_cast<int>(i));
      table->SortRecordBuffers(By({1, 2}, c.descending));
      EXPECT_EQ(Tags(), tags);
    }
  }
}

// A run of equal keys whose record IDs do not rise with their places (records given their IDs out of turn) still
// comes out in the order of its IDs when the runs stand in the reverse order.
TEST_F(RecordSort, ARunInTheReverseOrderWhoseRecordIDsFallIsSortedByThem) {
  Make();
  const std::vector<int> groups = {1, 2, 2, 2, 4};
  for (std::size_t i = 0; i < groups.size(); ++i) Add(groups[i], "n", static_cast<int>(i));
  table->FlushBuffers(false, false, false, false, false);
  table->FreeBuffers(false, false);
  // The run of 2s: places 2, 3 and 4 take IDs 40, 30 and 20.
  for (std::uint32_t n = 2; n <= 4; ++n) {
    TRecord* record = nullptr;
    ASSERT_TRUE(table->DataFile().GetRecord(cursor, n, true, false, 1, record));
    record->SetRecordID(60 - 10 * n);
    record->SetModified();
    table->DataFile().PutRecord(record);
  }
  table->SortRecordBuffers(By({1}, true));
  EXPECT_EQ(Tags(), (std::vector<int>{4, 3, 2, 1, 0}));
}

TEST_F(RecordSort, DistinctGroupingAndLimits) {
  struct Case {
    const char* what;
    bool distinct;
    bool grouping;
    bool having;
    std::int32_t max;
    std::vector<int> tags;  // the tag of each output record; for groups the sum of the group's tags
  };
  const std::vector<Case> cases = {
      {"plain", false, false, false, -1, {1, 4, 0, 2, 5, 3}},
      {"distinct keeps the first of equal keys", true, false, false, -1, {1, 0, 3}},
      {"grouping sums each group", false, true, false, -1, {5, 7, 3}},
      {"having drops the groups it rejects", false, true, true, -1, {5, 7}},
      {"the limit counts whole groups that remain", false, true, true, 1, {5}},
      {"a limit of 0 outputs nothing", false, false, false, 0, {}},
      {"a limit above the count outputs all", true, false, false, 10, {1, 0, 3}},
  };
  for (const Case& c : cases) {
    Make();
    // Groups: 3 holds tags 1 and 4, 7 holds tags 0, 2 and 5, 9 holds tag 3.
    for (int tag : {0, 1, 2, 3, 4, 5}) Add(tag == 3 ? 9 : (tag == 1 || tag == 4 ? 3 : 7), "n", tag);
    TSortRequest request = By({1});
    request.Distinct = c.distinct;
    request.Grouping = c.grouping;
    request.MaxRecords = c.max;
    const std::uint16_t tagAt = Field(3).Offset + 1u;
    request.GroupCallback = [&](std::uintptr_t, bool starts, std::span<std::uint8_t> record,
                                std::span<std::uint8_t> group) {
      // A new group starts from its first record; later records add their tag to it.
      if (!starts) PutLE(group, tagAt, GetLE<std::uint32_t>(group, tagAt) + GetLE<std::uint32_t>(record, tagAt));
      return true;
    };
    request.Having = c.having;
    request.HavingCallback = [&](std::uintptr_t, bool, std::span<std::uint8_t> record, std::span<std::uint8_t>) {
      return GetLE<std::uint32_t>(record, tagAt) > 4;
    };
    table->SortRecordBuffers(request);
    EXPECT_EQ(Tags(), c.tags) << c.what;
    if (c.distinct || c.grouping || c.max >= 0) {
      EXPECT_EQ(table->DataFile().GetPhysicalRecordsUsed(), c.tags.size()) << c.what;
      EXPECT_EQ(table->IndexFile().GetActualRecordCount(), c.tags.size()) << c.what;
      EXPECT_EQ(table->DataFile().GetSize(), table->DataFile().GetFileSize()) << c.what;
    }
    table.reset();
    GetFileList().DeleteFile("Result.DAT", true);
    GetFileList().DeleteFile("Result.IDX", true);
  }
}

TEST_F(RecordSort, AnEmptyTableWithALimitIsCutToItsDefinitions) {
  Make();
  TSortRequest request = By({1});
  request.MaxRecords = 5;
  table->SortRecordBuffers(request);
  EXPECT_EQ(table->DataFile().GetPhysicalRecordsUsed(), 0u);
  EXPECT_EQ(table->DataFile().GetSize(), DataOffsetOf(3));
}

// 9000 records of 100 bytes with the default 8192-record cache: two sorted runs in ".TMP" files of the private
// folder, both gone afterwards, also when the sort fails.
TEST_F(RecordSort, ALargeTableSortsThroughTwoRunFilesThatAreDeletedOnEveryPath) {
  qv::testing::TestFolder folder;
  directory.path = folder.Path() + "/";
  directory.settings.PrivateDir = folder / "private/";
  std::filesystem::create_directory(folder / "private");
  Make(0, false);
  ASSERT_EQ(table->DataFile().GetRecordSize(), 100);
  constexpr int kCount = 9000;
  for (int i = 0; i < kCount; ++i) Add((i * 7919) % 1000, "n", i);
  table->FlushBuffers(true, false, false, false, false);
  table->FreeBuffers(false, false);
  TSortRequest request = By({1});
  {
    TRecordSort once(table->DataFile(), request);
    EXPECT_EQ(once.Run(), static_cast<std::uint32_t>(kCount));
    EXPECT_EQ(once.RunCount(), 2u);
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder / "private"));
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kCount));
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_LE(rows[i - 1].group, rows[i].group) << i;
    if (rows[i - 1].group == rows[i].group) {
      ASSERT_LT(rows[i - 1].tag, rows[i].tag) << i;
    }
    ASSERT_EQ(rows[i].id, i + 1);
  }

  // A callback that raises in the middle of the merge leaves no run file behind.
  table->FreeBuffers(false, false);
  request.Grouping = true;
  int calls = 0;
  request.GroupCallback = [&](std::uintptr_t, bool, std::span<std::uint8_t>, std::span<std::uint8_t>) {
    if (++calls == 5000) table->DataFile().RaiseTableError(NOVRIX_FILECORRUPT);
    return true;
  };
  EXPECT_EQ(testing::RaisedCode([&] { table->SortRecordBuffers(request); }), NOVRIX_FILECORRUPT);
  EXPECT_TRUE(std::filesystem::is_empty(folder / "private"));
}

// With a record cache of 300 records, 9000 records on disk sort through 30 runs whose merge keeps one order
// (descending here, equal keys in record-ID order) across the blocks each run is read in; in memory they sort in one
// buffer without runs, to the same order.
TEST_F(RecordSort, ManyRunsMergeIntoTheOrderAMemoryTableSortsToInOneBuffer) {
  qv::testing::TestFolder folder;
  directory.path = folder.Path() + "/";
  directory.settings.PrivateDir = folder / "private/";
  std::filesystem::create_directory(folder / "private");
  directory.settings.MaxTableDataBufferCount = 300;
  for (const auto& [inMemory, runs] : {std::pair{false, 30u}, std::pair{true, 0u}}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    table.reset();
    Make(0, inMemory);
    constexpr int kCount = 9000;
    for (int i = 0; i < kCount; ++i) Add((i * 7919) % 1000, "n", i);
    table->FlushBuffers(true, false, false, false, false);
    table->FreeBuffers(false, false);
    const TSortRequest request = By({1}, true);
    {
      TRecordSort sort(table->DataFile(), request);
      EXPECT_EQ(sort.Run(), static_cast<std::uint32_t>(kCount));
      EXPECT_EQ(sort.RunCount(), runs);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder / "private"));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kCount));
    for (std::size_t i = 1; i < rows.size(); ++i) {
      ASSERT_GE(rows[i - 1].group, rows[i].group) << i;
      if (rows[i - 1].group == rows[i].group) {
        ASSERT_LT(rows[i - 1].tag, rows[i].tag) << i;
      }
      ASSERT_EQ(rows[i].id, i + 1);
    }
  }
}

} // namespace
} // namespace novrix
