#include <cctype>
#include <cstdio>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/tests/cursor_fixture.h"
#include "engine/errors/error_codes.h"
#include "engine/expr/exp_values.h"
#include "engine/storage/index_file.h"
#include "engine/storage/little_endian.h"
#include "engine/storage/record_cache.h"
#include "engine/storage/tests/record_writer.h"
#include "platform/os/testing/scenario_files.h"

namespace novrix {
namespace {

using testing::CursorFixture;
using testing::MakeField;
using testing::TableSpec;

std::uint16_t CodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const ENOVRIXEngineError& error) {
    return error.ErrorCode();
  }
  return 0;
}

class Indexes : public CursorFixture {
protected:
  TDataCursor& OpenWith(const std::string& name, bool exclusive, bool readOnly) {
    auto cursor = std::make_unique<TDataCursor>(*directory, false);
    cursor->SetTableName(name);
    cursor->SetExclusive(exclusive);
    cursor->SetReadOnly(readOnly);
    cursor->OpenCursor(false);
    cursors_.push_back(std::move(cursor));
    return *cursors_.back();
  }

  // "n0001" to "n<keys>", names of 120 characters indexed by "ByName", the cursor on that index: wide keys, so
  // that the index has several leaves.
  static std::string KeyName(int i) {
    char text[8];
    std::snprintf(text, sizeof text, "n%04d", i);
    return text;
  }
  // The bounds the cursor's index gives `op` against the text: false when it refuses them.
  static bool TextBounds(TDataCursor& cursor, const std::string& text, TExpOperator op, std::vector<std::uint8_t>& low,
                         std::vector<std::uint8_t>& high) {
    TExpToken constant;
    constant.NodeClass = TExpNodeClass::enCONST;
    constant.DataType = kFieldTypeString;
    SetTextValue(constant, text);
    low.assign(kRangeKeySize, 0);
    high.assign(kRangeKeySize, 0);
    return cursor.ConstantRange(op, 0, &constant, low, high);
  }
  TDataCursor& NamesByName(int keys) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 1; i <= keys; ++i) rows.emplace_back(KeyName(i), "");
    TDataCursor& cursor = Notes(rows, 120);
    TIndexDefinition byName = Definition("ByName", {2}, true);
    cursor.AddSecondaryIndex(byName, false);
    cursor.SetIndexName("ByName");
    return cursor;
  }

  // Id, Name (10 characters unless asked otherwise) and a memo Note; no index but "Sys Deleted".
  TDataCursor& Notes(const std::vector<std::pair<std::string, std::string>>& rows, std::uint8_t nameSize = 10) {
    TableSpec spec;
    spec.Fields = {MakeField("Id", kFieldTypeInteger), MakeField("Name", kFieldTypeString, nameSize),
                   MakeField("Note", kFieldTypeBlob, 0, 22)};
    spec.BlobBlockSize = 64;
    Create("NOTES", spec);
    TDataCursor& cursor = OpenWith("NOTES", true, false);
    testing::FakeCursor link;
    testing::RecordWriter writer(*cursor.Table(), link);
    cursor.Table()->WriteLockTable();
    std::int32_t id = 0;
    for (const auto& [name, note] : rows) {
      ++id;
      testing::Row row;
      row.fields[1] = std::string(reinterpret_cast<const char*>(&id), 4);
      row.fields[2] = name;
      if (!note.empty()) row.blobs[3] = note;
      writer.Append(row);
    }
    cursor.Table()->FlushBuffers(false, true, true, true, false);
    cursor.Table()->WriteUnlockTable();
    cursor.Refresh();
    return cursor;
  }

  static TIndexDefinition Definition(const std::string& name, std::vector<std::uint16_t> fields, bool unique) {
    TIndexDefinition definition;
    definition.Name = name;
    definition.Unique = unique ? 1 : 0;
    for (std::size_t k = 0; k < fields.size(); ++k) definition.KeyFields[k] = fields[k];
    return definition;
  }

  static std::vector<std::uint32_t> Physical(TDataCursor& cursor) {
    std::vector<std::uint32_t> seen;
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer) == 0) seen.push_back(static_cast<std::uint32_t>(cursor.GetPhysicalRecordNumber()));
    return seen;
  }
};

std::vector<std::uint16_t>* gProgress = nullptr;

TEST_F(Indexes, AUniqueIndexKeepsTheFirstRecordOfEachKeyAndReportsItsProgress) {
  TDataCursor& cursor = Notes({{"A", std::string(150, 'a')}, {"B", ""}, {"A", std::string(150, 'c')}});
  const std::uint32_t freeBlocks = cursor.Table()->BlobFile().GetNextFreeBlockNumber();
  std::vector<std::uint16_t> progress;
  gProgress = &progress;
  cursor.SetIndexProgressCallback(0, [](std::uintptr_t, TDataCursor&, std::uint16_t percent) {
    gProgress->push_back(percent);
    return true;
  });
  TIndexDefinition byName = Definition("ByName", {2}, true);
  cursor.AddSecondaryIndex(byName, false);
  EXPECT_EQ(progress, (std::vector<std::uint16_t>{33, 66, 100}));
  EXPECT_EQ(byName.KeySize, 12);
  EXPECT_EQ(cursor.GetActualRecordCount(), 2);
  cursor.SetIndexName("ByName");
  EXPECT_EQ(Physical(cursor), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_NE(cursor.Table()->BlobFile().GetNextFreeBlockNumber(), freeBlocks) << "the duplicate's BLOB was freed";
  cursor.SetIndexPos(kNoIndexPos);
  EXPECT_EQ(Physical(cursor), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(Indexes, ADuplicateTakesTheWordsOfItsMemoAlongWhenItIsDeleted) {
  TableSpec spec;
  spec.Fields = {MakeField("Id", kFieldTypeInteger), MakeField("Name", kFieldTypeString, 10),
                 MakeField("Note", kFieldTypeBlob, 0, 22)};
  spec.BlobBlockSize = 64;
  TTableLayout layout = testing::TableFactory::Layout(spec);
  layout.TextIndex.KeyFieldCount = 1;
  layout.TextIndex.KeyFields[0] = 3;
  TDataTable* table = nullptr;
  ASSERT_EQ(directory->CreateDataTable("NOTES", layout, false, false, table), 0);
  table->FlushBuffers(false, true, true, true, false);
  ASSERT_EQ(directory->CloseDataTable(*table, false, false, false), 0);
  TDataCursor& cursor = OpenWith("NOTES", true, false);
  // Written as record blocks, which index the memo's words: Id null, the name, the memo after the fields.
  const std::size_t nameAt = 1u + cursor.FieldDefinition(1).PhysicalSize;
  const std::size_t noteAt = nameAt + 1u + cursor.FieldDefinition(2).PhysicalSize;
  for (const auto& [name, note] : std::vector<std::pair<std::string, std::string>>{
           {"A", "red green"}, {"B", "blue"}, {"A", "yellow black white"}}) {
    std::vector<std::uint8_t> packed(noteAt + 9 + note.size(), 0);
    packed[nameAt] = 1;
    std::copy(name.begin(), name.end(), packed.begin() + static_cast<std::ptrdiff_t>(nameAt + 1));
    packed[noteAt] = 1;
    PutLE<std::uint32_t>(packed, noteAt + 1, static_cast<std::uint32_t>(note.size()));
    PutLE<std::uint32_t>(packed, noteAt + 5, static_cast<std::uint32_t>(noteAt + 9));
    std::copy(note.begin(), note.end(), packed.begin() + static_cast<std::ptrdiff_t>(noteAt + 9));
    std::vector<std::uint8_t> record(cursor.RecordSize()), bookmark(cursor.GetBookmarkSize());
    std::int32_t count = 0;
    cursor.AddRecordBlock(count, packed, bookmark, record);
    ASSERT_EQ(count, 1) << std::hex << TDataCursor::GetRecordNo(record);
  }
  const auto words = [&] {
    const std::uint8_t position = cursor.IndexPos();
    cursor.InternalSetIndexPos(kTextSlot);
    const std::vector<std::uint8_t> low(cursor.KeySize(), 0x00), high(cursor.KeySize(), 0xFF);
    bool restart = false;
    const std::uint32_t count = cursor.CountIndexedRecords(low.data(), high.data(), restart);
    cursor.InternalSetIndexPos(position);
    return count;
  };
  ASSERT_EQ(words(), 6u);
  TIndexDefinition byName = Definition("ByName", {2}, true);
  cursor.AddSecondaryIndex(byName, false);
  EXPECT_EQ(cursor.GetActualRecordCount(), 2);
  EXPECT_EQ(words(), 3u) << "red, green and blue";
  cursor.CloseCursor(false);
  // The deleted duplicate's slot holds no BLOB block, as every deleted record's (its chain is freed).
  int status = -1;
  std::string files;
  for (const char* file : {"NOTES.DAT", "NOTES.IDX", "NOTES.BLB"}) files += " \"" + folder_ + file + "\"";
  const std::string output =
      qv::testing::RunCommand(QV_PYTHON " " + std::string(NOVRIX_CHECK_SCRIPT) + files + " 2>&1", status);
  EXPECT_EQ(status, 0) << output;
}

// A key read in place finds the record the positioning seek finds for the same bounds, for every key of an index of
// several leaves, for bounds that fall between two keys (at a leaf's end the first key lies on the next leaf), before
// the first key and past the last; and the cursor stays on the record it stood on. The records are wide and mostly
// zeros, read from the file: the cache holds them packed, and both reads copy them from there.
TEST_F(Indexes, AKeyReadInPlaceFindsTheRecordASeekFindsAndLeavesTheCursorWhereItStood) {
  constexpr int kKeys = 1000;
  TDataCursor& cursor = NamesByName(kKeys);
  cursor.Table()->FreeBuffers(false, false);
  std::vector<std::uint8_t> record(cursor.RecordSize()), inPlace(cursor.RecordSize()), sought(cursor.RecordSize());
  // `found` the name of the record the bounds find, empty for none.
  const auto check = [&](const std::string& text, TExpOperator op, const std::string& found) {
    std::vector<std::uint8_t> low, high;
    ASSERT_TRUE(TextBounds(cursor, text, op, low, high)) << text;
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(record), 0);
    EXPECT_EQ(cursor.ReadKeyRecord(low.data(), high.data(), inPlace), !found.empty()) << text;
    EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 1) << text;
    EXPECT_EQ(cursor.SeekKeyRange(low.data(), high.data(), sought), !found.empty()) << text;
    if (!found.empty()) {
      EXPECT_EQ(inPlace, sought) << text;
      std::vector<std::uint8_t> value(256);
      bool isNull = true;
      cursor.GetField(2, inPlace, value, isNull);
      EXPECT_EQ(reinterpret_cast<const char*>(value.data()), found) << text;
    }
  };
  check("n", TExpOperator::eoGE, KeyName(1));
  check("n", TExpOperator::eoEQ, "");
  for (int i = 1; i <= kKeys; ++i) {
    check(KeyName(i), TExpOperator::eoEQ, KeyName(i));
    check(KeyName(i) + "a", TExpOperator::eoGE, i < kKeys ? KeyName(i + 1) : "");
    check(KeyName(i) + "a", TExpOperator::eoEQ, "");
  }
  EXPECT_TRUE(cursor.Table()->DataFile().Cache().Peek(kKeys / 2)->IsUnbound());
}

// A key read in place gives back each page it fetched exactly once: with every page of the index held by another
// user, reads that end on each leaf (keys found, keys between two leaves that hop to the next one, a key past the
// last) leave every page's use count as that user set it, so no page in use becomes a candidate for eviction.
TEST_F(Indexes, AKeyReadInPlaceGivesBackEveryPageItFetchedOnce) {
  constexpr int kKeys = 1000;
  TDataCursor& cursor = NamesByName(kKeys);
  TIndexFile& file = cursor.Table()->IndexFile();
  // Every page of the tree, level by level from the root.
  std::vector<TPage*> held(1);
  bool restart = false;
  ASSERT_TRUE(file.GetRootPage(cursor, held.front(), restart));
  for (std::size_t next = 0; next < held.size(); ++next) {
    for (int i = 1; !held[next]->IsLeaf() && i <= held[next]->GetKeyEntryCount(); ++i) {
      TPage* child = nullptr;
      ASSERT_TRUE(file.GetPage(cursor, held[next]->GetRecordNumber(i), child, false));
      held.push_back(child);
    }
  }
  ASSERT_GT(held.size(), 3u) << "several leaves";
  std::vector<std::uint8_t> record(cursor.RecordSize());
  const auto read = [&](const std::string& text, TExpOperator op) {
    std::vector<std::uint8_t> low, high;
    EXPECT_TRUE(TextBounds(cursor, text, op, low, high)) << text;
    return cursor.ReadKeyRecord(low.data(), high.data(), record);
  };
  // Every key, and the key just above each one, which hops from a leaf's end to the next leaf (none past the last).
  for (int i = 1; i <= kKeys; ++i) {
    EXPECT_TRUE(read(KeyName(i), TExpOperator::eoEQ)) << i;
    EXPECT_EQ(read(KeyName(i) + "a", TExpOperator::eoGE), i < kKeys) << i;
  }
  for (TPage* page : held) EXPECT_EQ(page->GetUseCount(), 1) << "page " << page->GetPageNumber();
  for (TPage* page : held) file.PutPage(page);
  for (TPage* page : held) EXPECT_EQ(page->GetUseCount(), 0) << "page " << page->GetPageNumber();
}

// The bounds of a text built into the buffers of a longer text's bounds (a join's seek reuses its buffers and the
// cursor its value buffer from one outer row to the next) are byte for byte those built into fresh buffers, on
// every kind of index and for each operator: nothing of the longer text stays in the key, a case-insensitive key
// is upper-cased over the shorter text alone, and a NULL test (the empty text's key) ignores what came before. A
// text longer than the field is refused between the others.
TEST_F(Indexes, BoundsBuiltAfterALongerTextAreThoseOfFreshBuffers) {
  TDataCursor& cursor = Notes({{"abc", ""}, {"abcdefgh", ""}, {"x", ""}});
  struct IndexCase {
    const char* name;
    bool unique;
    bool caseInsensitive;
    bool descending;
  };
  const IndexCase indexes[] = {{"Unique", true, false, false},
                               {"UniqueNoCase", true, true, false},
                               {"Plain", false, false, false},
                               {"Down", true, false, true},
                               {"PlainNoCaseDown", false, true, true}};
  for (const IndexCase& index : indexes) {
    TIndexDefinition definition = Definition(index.name, {2}, index.unique);
    definition.CaseInsensitive = index.caseInsensitive ? 1 : 0;
    definition.Descending = index.descending ? 1 : 0;
    cursor.AddSecondaryIndex(definition, false);
  }
  // Longest first; nullopt is NULL.
  const std::vector<std::optional<std::string>> probes = {"abcdefgh", "abcdefghijk", "aBc", "ab", "", std::nullopt,
                                                          "abcdefgh", "a"};
  const auto range = [&](TExpOperator op, const std::optional<std::string>& text, std::vector<std::uint8_t>& low,
                         std::vector<std::uint8_t>& high) {
    TExpToken constant;
    constant.NodeClass = TExpNodeClass::enCONST;
    constant.DataType = kFieldTypeString;
    if (text) SetTextValue(constant, *text);
    return cursor.ConstantRange(op, 0, text ? &constant : nullptr, low, high);
  };
  for (const IndexCase& index : indexes) {
    cursor.SetIndexName(index.name);
    for (const TExpOperator op : {TExpOperator::eoEQ, TExpOperator::eoNE, TExpOperator::eoGE, TExpOperator::eoLE}) {
      // The fresh bounds of each probe, shortest first, so that no longer text came before in the value buffer.
      std::vector<std::vector<std::uint8_t>> fresh(probes.size() * 2);
      std::vector<bool> built(probes.size());
      for (std::size_t i = probes.size(); i-- > 0;) {
        fresh[2 * i].assign(kRangeKeySize, 0);
        fresh[2 * i + 1].assign(kRangeKeySize, 0);
        built[i] = range(op, probes[i], fresh[2 * i], fresh[2 * i + 1]);
      }
      std::vector<std::uint8_t> low(kRangeKeySize, 0), high(kRangeKeySize, 0);
      for (std::size_t i = 0; i < probes.size(); ++i) {
        const std::string what = std::string(index.name) + " op " + std::to_string(static_cast<int>(op)) + " probe " +
                                 probes[i].value_or("NULL");
        // The empty text is NULL.
        const bool orderAgainstNull =
            probes[i].value_or("").empty() && op != TExpOperator::eoEQ && op != TExpOperator::eoNE;
        EXPECT_EQ(built[i], probes[i].value_or("").size() <= 10 && !orderAgainstNull) << what;
        ASSERT_EQ(range(op, probes[i], low, high), built[i]) << what;
        if (!built[i]) continue;
        EXPECT_EQ(low, fresh[2 * i]) << what;
        EXPECT_EQ(high, fresh[2 * i + 1]) << what;
      }
    }
  }
  // And the equal bounds find what they name after the longer text's, in either letter case where the key has none.
  cursor.SetIndexName("UniqueNoCase");
  std::vector<std::uint8_t> low(kRangeKeySize, 0), high(kRangeKeySize, 0), record(cursor.RecordSize());
  std::vector<std::uint8_t> value(256);
  bool isNull = true;
  for (const char* text : {"ABCDEFGH", "aBc", "X"}) {
    ASSERT_TRUE(range(TExpOperator::eoEQ, text, low, high)) << text;
    ASSERT_TRUE(cursor.ReadKeyRecord(low.data(), high.data(), record)) << text;
    cursor.GetField(2, record, value, isNull);
    std::string expected = text;
    for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(reinterpret_cast<const char*>(value.data()), expected) << text;
  }
}

// A probe writes, value after value into the same two buffers, the bounds ConstantRange writes into fresh ones: texts
// from longer to shorter and back, a text of another field longer than the key's, the empty text, integers of both
// signs, on unique keys ascending and descending, each index probed in turn and the indexes taken in turn between
// probes, and the buffers written by ConstantRange between two probes. Case-insensitive keys, keys with a record
// suffix, the empty text and a text longer than the key's field are left to ConstantRange.
TEST_F(Indexes, AProbeWritesTheBoundsConstantRangeWritesIntoFreshBuffers) {
  TDataCursor& cursor = Notes({{"abc", ""}, {"abcdefgh", ""}, {"x", ""}});
  struct IndexCase {
    const char* name;
    std::uint16_t field;
    bool unique;
    bool caseInsensitive;
    bool descending;
    bool probed;
  };
  const IndexCase indexes[] = {{"Unique", 2, true, false, false, true},
                               {"UniqueDown", 2, true, false, true, true},
                               {"UniqueNoCase", 2, true, true, false, false},
                               {"Plain", 2, false, false, false, false},
                               {"IdUnique", 1, true, false, false, true},
                               {"IdUniqueDown", 1, true, false, true, true}};
  for (const IndexCase& index : indexes) {
    TIndexDefinition definition = Definition(index.name, {index.field}, index.unique);
    definition.CaseInsensitive = index.caseInsensitive ? 1 : 0;
    definition.Descending = index.descending ? 1 : 0;
    cursor.AddSecondaryIndex(definition, false);
  }
  // The values as another table's fields hold them: a text of up to 19 characters, an integer.
  TFieldDefinition wide = MakeField("Wide", kFieldTypeString, 19);
  TFieldDefinition number = MakeField("Number", kFieldTypeInteger);
  UpdateFieldSize(wide);
  UpdateFieldSize(number);
  const std::vector<std::string> texts = {"abcdefgh", "abcdefghij", "abcdefghijk", "aBc", "ab", "", "abcdefgh", "a", "x"};
  const std::vector<std::int32_t> numbers = {70000, -1, 0, 3, -70000, 1};
  const auto stored = [](const TFieldDefinition& field, const std::string& bytes) {
    std::vector<std::uint8_t> value(field.PhysicalSize, 0);
    std::copy(bytes.begin(), bytes.end(), value.begin());
    return value;
  };
  const auto setConstant = [](TExpToken& constant, const TFieldDefinition& field, const std::vector<std::uint8_t>& value) {
    constant.NodeClass = TExpNodeClass::enCONST;
    constant.DataType = field.FieldType;
    if (field.FieldType == kFieldTypeString) {
      SetTextValue(constant, reinterpret_cast<const char*>(value.data()));
    } else {
      SizeValue(constant, field.PhysicalSize);
      std::copy(value.begin(), value.end(), constant.ValueBuffer());
    }
  };
  std::vector<std::uint8_t> low(kRangeKeySize, 0xEE), high(kRangeKeySize, 0xEE);
  TKeyProbe probe;
  // One probe of `bytes` on the index, checked against ConstantRange's fresh bounds.
  const auto check = [&](const IndexCase& index, const std::string& bytes, const std::string& what) {
    cursor.SetIndexName(index.name);
    const TFieldDefinition& field = index.field == 2 ? wide : number;
    const std::vector<std::uint8_t> value = stored(field, bytes);
    TExpToken constant;
    setConstant(constant, field, value);
    std::vector<std::uint8_t> freshLow(kRangeKeySize, 0), freshHigh(kRangeKeySize, 0);
    const bool fresh = cursor.ConstantRange(TExpOperator::eoEQ, 0, &constant, freshLow, freshHigh);
    const bool probed = cursor.ProbeEqualKey(probe, field, value, low, high);
    const bool text = index.field == 2;
    EXPECT_EQ(probed, index.probed && (!text || (!bytes.empty() && bytes.size() <= 10))) << what;
    if (!probed) return;
    ASSERT_TRUE(fresh) << what;
    const auto size = static_cast<std::ptrdiff_t>(cursor.GetIndexDefinition(cursor.IndexPos()).KeySize);
    EXPECT_TRUE(std::equal(low.begin(), low.begin() + size, freshLow.begin())) << what;
    EXPECT_TRUE(std::equal(high.begin(), high.begin() + size, freshHigh.begin())) << what;
  };
  const auto probes = [&](const IndexCase& index) {
    std::vector<std::string> values;
    if (index.field == 2) return texts;
    for (const std::int32_t n : numbers) values.emplace_back(reinterpret_cast<const char*>(&n), 4);
    return values;
  };
  for (const IndexCase& index : indexes) {
    for (const std::string& value : probes(index)) check(index, value, std::string(index.name) + " " + value);
  }
  // The indexes in turn between probes, and the buffers written by another way between two probes.
  for (std::size_t i = 0; i < 12; ++i) {
    const IndexCase& index = indexes[i % std::size(indexes)];
    const std::vector<std::string> values = probes(index);
    check(index, values[i % values.size()], "turn " + std::to_string(i));
    if (i % 4 == 3) {
      TExpToken other;
      setConstant(other, wide, stored(wide, "abcdefghi"));
      cursor.SetIndexName("Unique");
      ASSERT_TRUE(cursor.ConstantRange(TExpOperator::eoEQ, 0, &other, low, high));
      probe.Reset();
    }
  }
}

TEST_F(Indexes, DefinitionsAndCursorsAreChecked) {
  TDataCursor& cursor = Notes({});
  TIndexDefinition primary = Definition("", {1}, true);
  cursor.AddPrimaryIndex(primary, false);
  EXPECT_TRUE(cursor.Table()->HasPrimaryIndex());
  EXPECT_EQ(cursor.Table()->IndexFile().GetRootPageNumber(0), 0u) << "an empty table stores only the definition";
  EXPECT_TRUE(cursor.Bof() && cursor.Eof());

  TIndexDefinition none = Definition("Empty", {}, false);
  EXPECT_EQ(CodeOf([&] { cursor.AddSecondaryIndex(none, false); }), NOVRIX_INVALIDKEY);

  // Through a shared read-only cursor only a temporary index can be added.
  cursor.CloseCursor(false);
  TDataCursor& reader = OpenWith("NOTES", false, true);
  TIndexDefinition lasting = Definition("Lasting", {2}, false);
  EXPECT_EQ(CodeOf([&] { reader.AddSecondaryIndex(lasting, false); }), NOVRIX_NEEDEXCLACCESS);
  TIndexDefinition temporary = Definition("Passing", {2}, false);
  temporary.Temporary = 1;
  reader.AddSecondaryIndex(temporary, false);
  EXPECT_EQ(temporary.KeySize, 16) << "a non-unique key ends with the record ID";
  EXPECT_TRUE(reader.IndexExists("Passing"));
}

TEST_F(Indexes, ACursorOnATemporaryIndexStaysOnItWhenAPermanentOneTakesItsSlot) {
  TDataCursor& cursor = Notes({{"B", ""}, {"A", ""}, {"C", ""}});
  TIndexDefinition scratch = Definition("Scratch", {2}, false);
  scratch.Temporary = 1;
  cursor.AddSecondaryIndex(scratch, false);
  cursor.SetIndexName("Scratch");
  TIndexDefinition byId = Definition("ById", {1}, true);
  cursor.AddSecondaryIndex(byId, false);
  EXPECT_EQ(cursor.GetIndexDefinition(1).Name, "ById") << "the permanent index goes before the temporary one";
  EXPECT_EQ(cursor.GetIndexDefinition(cursor.IndexPos()).Name, "Scratch");
  EXPECT_EQ(Physical(cursor), (std::vector<std::uint32_t>{2, 1, 3})) << "still in name order";
}

TEST_F(Indexes, DeleteIndexFindsItsNameWithOtherCaseAndBlanks) {
  TDataCursor& cursor = Notes({{"A", ""}, {"B", ""}});
  TIndexDefinition byName = Definition("ByName", {2}, false);
  cursor.AddSecondaryIndex(byName, false);
  EXPECT_EQ(CodeOf([&] { cursor.SetIndexName(" ByName "); }), NOVRIX_INVALIDINDEXNAME);
  EXPECT_EQ(CodeOf([&] { cursor.DeleteIndex("ByNumber", true); }), NOVRIX_INVALIDINDEXNAME);
  cursor.DeleteIndex("  byname ", true);
  EXPECT_FALSE(cursor.IndexExists("ByName"));
  EXPECT_EQ(cursor.Table()->IndexFile().GetIndexCount(), 0);
  EXPECT_EQ(Physical(cursor), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(Indexes, ADamagedChildPointerIsRefusedBeforeAnyPageIsFreed) {
  TableSpec spec;
  spec.Fields = {MakeField("Id", kFieldTypeInteger), MakeField("Code", kFieldTypeString, 200)};
  spec.Indexes = {TableSpec::Secondary("ByCode", {2}), TableSpec::Secondary("Other", {2}),
                  TableSpec::Secondary("Live", {2, 1})};
  Create("CODES", spec);
  TDataCursor* cursor = &OpenWith("CODES", true, false);
  TRecordLoader loader(*cursor);
  for (std::int32_t n = 1; n <= 300; ++n) {
    const std::string code = std::to_string(100000 + n);
    loader.Load(Record(*cursor, {&n, code.c_str()}));
  }
  // A page of a free chain (the old root of an index deleted) and the data page of the text-index parameters.
  const std::uint32_t freed = cursor->Table()->IndexFile().GetRootPageNumber(2);
  cursor->DeleteIndex("Other", true);
  const std::vector<std::string> stopWords{"the"};
  cursor->SetTextIndexParams(&stopWords, cursor->GetTextSpaceChars(), cursor->GetTextIncludeChars());
  cursor->CloseCursor(false);
  cursor->OpenCursor(false);
  TIndexFile& file = cursor->Table()->IndexFile();
  const std::uint32_t dataPage = file.GetDataRootPageNumber(kTextSlot);
  ASSERT_NE(dataPage, 0u);
  // The root of another live index and one of its leaves.
  const std::uint32_t liveRoot = file.GetRootPageNumber(2);
  std::uint32_t liveLeaf = 0;
  {
    cursor->SetIndexName("Live");
    TPage* page = nullptr;
    ASSERT_TRUE(cursor->GetPage(liveRoot, false, page));
    ASSERT_FALSE(page->IsLeaf()) << "the test needs an interior root";
    liveLeaf = page->GetRecordNumber(1);
    cursor->PutPage(page);
  }
  const std::uint32_t root = file.GetRootPageNumber(1);
  cursor->SetIndexName("ByCode");
  int last = 0;
  std::uint32_t saved = 0;
  {
    TPage* page = nullptr;
    ASSERT_TRUE(cursor->GetPage(root, false, page));
    ASSERT_FALSE(page->IsLeaf()) << "the test needs an interior root";
    last = page->GetKeyEntryCount();
    saved = page->GetRecordNumber(last);
    cursor->PutPage(page);
  }
  // The root's last child pointer leads to `target`; the tree is read again from the file.
  const auto point = [&](std::uint32_t target) {
    cursor->SetIndexName("ByCode");
    TPage* page = nullptr;
    ASSERT_TRUE(cursor->GetPage(root, false, page));
    page->SetRecordNumber(last, target);
    page->SetModified();
    cursor->PutPage(page);
    cursor->Table()->FlushBuffers(false, true, true, true, false);
    cursor->Table()->FreeBuffers(false, false);
  };
  const struct {
    const char* what;
    std::uint32_t target;
  } damages[] = {
      {"back at the root, its own ancestor", root},
      {"at page 0", 0},
      {"past the end of the file", cursor->GetPhysicalPagesUsed() + 1},
      {"at a page of a free chain", freed},
      {"at the data page of the text index", dataPage},
      {"at the root of another live index", liveRoot},
      {"at a leaf of another live index", liveLeaf},
  };
  const std::uint32_t freeHead = file.GetNextFreePageNumber(1);
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.what);
    ASSERT_NO_FATAL_FAILURE(point(damage.target));
    EXPECT_EQ(CodeOf([&] { cursor->DeleteIndex("ByCode", true); }), NOVRIX_INDEXCORRUPT);
    EXPECT_EQ(file.GetNextFreePageNumber(1), freeHead) << "nothing was freed";
    EXPECT_TRUE(cursor->IndexExists("ByCode"));
  }

  // Mended, the tree is whole and leaves the file that the checker finds sound.
  ASSERT_NO_FATAL_FAILURE(point(saved));
  cursor->DeleteIndex("ByCode", true);
  EXPECT_FALSE(cursor->IndexExists("ByCode"));
  EXPECT_EQ(cursor->GetRecordCount(), 300);
  EXPECT_EQ(CodeOf([&] { cursor->DeleteIndexByPos(31, true); }), NOVRIX_INVALIDINDEXNAME);
  EXPECT_EQ(CodeOf([&] { cursor->DeleteIndexByPos(200, true); }), NOVRIX_INVALIDINDEXNAME);
  cursor->CloseCursor(false);
  int status = -1;
  const std::string output = qv::testing::RunCommand(
      QV_PYTHON " " + std::string(NOVRIX_CHECK_SCRIPT) + " \"" + folder_ + "CODES.IDX\" 2>&1", status);
  EXPECT_EQ(status, 0) << output;
}

// Deleting an index by its slot: the cursor stays on its index when the later slots move down, and goes to the
// primary order when its own index goes.
TEST_F(Indexes, TheActiveIndexFollowsItsSlotWhenAnEarlierIndexIsDeleted) {
  TableSpec spec;
  spec.Fields = {MakeField("Id", kFieldTypeInteger), MakeField("Code", kFieldTypeString, 10)};
  spec.PrimaryKey = {1};
  TableSpec::Secondary backwards("Backwards", {2});
  backwards.Descending = true;
  spec.Indexes = {TableSpec::Secondary("ByCode", {2}), TableSpec::Secondary("Other", {1}), backwards};
  Create("CODES", spec);
  TDataCursor& cursor = OpenWith("CODES", true, false);
  TRecordLoader loader(cursor);
  const char* codes[] = {"b", "c", "a"};
  for (std::int32_t n = 1; n <= 3; ++n) loader.Load(Record(cursor, {&n, codes[n - 1]}));
  cursor.SetIndexName("Backwards");
  ASSERT_EQ(cursor.IndexPos(), 3);
  cursor.DeleteIndexByPos(1, true);
  EXPECT_EQ(cursor.IndexPos(), 2);
  EXPECT_EQ(cursor.GetIndexDefinition(cursor.IndexPos()).Name, "Backwards");
  EXPECT_EQ(Physical(cursor), (std::vector<std::uint32_t>{2, 1, 3})) << "still in descending code order";
  cursor.DeleteIndexByPos(2, true);
  EXPECT_EQ(cursor.IndexPos(), kPrimarySlot);
  EXPECT_EQ(Physical(cursor), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST_F(Indexes, ATemporaryIndexLargerThanTheIndexFileIsDeletedWithItsPages) {
  TableSpec spec;
  spec.Fields = {MakeField("Id", kFieldTypeInteger), MakeField("Code", kFieldTypeString, 200)};
  Create("CODES", spec);
  TDataCursor& cursor = OpenWith("CODES", true, false);
  TRecordLoader loader(cursor);
  for (std::int32_t n = 1; n <= 200; ++n) {
    const std::string code = std::to_string(100000 + n);
    loader.Load(Record(cursor, {&n, code.c_str()}));
  }
  TIndexDefinition scratch = Definition("Scratch", {2}, false);
  scratch.Temporary = 1;
  cursor.AddSecondaryIndex(scratch, false);
  TIndexFile& file = cursor.Table()->IndexFile();
  // Its pages are numbered in a file of their own, beyond the index file's last page.
  ASSERT_GT(file.GetNextEndingPageNumber(1), file.GetNextEndingPageNumber(0));
  cursor.DeleteIndex("Scratch", true);
  EXPECT_FALSE(cursor.IndexExists("Scratch"));
  EXPECT_EQ(Physical(cursor).size(), 200u);
}

TEST_F(Indexes, AMissingIndexFileIsRebuiltAtOpen) {
  TableSpec spec = PhoneSpec(20, false, false, 0);
  Create("PHONE", spec);
  {
    TDataCursor& cursor = Open("PHONE");
    TRecordLoader loader(cursor);
    for (std::int32_t n = 1; n <= 6; ++n) loader.Load(Record(cursor, {&n, ("name" + std::to_string(n)).c_str()}));
    loader.Unload(2);
    loader.Unload(5);
    cursor.CloseCursor(false);
  }
  ASSERT_TRUE(std::filesystem::remove(folder_ + "PHONE.IDX"));
  TDataCursor& reopened = Open("PHONE");
  EXPECT_EQ(reopened.GetActualRecordCount(), 4);
  EXPECT_FALSE(reopened.Table()->HasPrimaryIndex());
  EXPECT_EQ(Physical(reopened), (std::vector<std::uint32_t>{1, 3, 4, 6}));
}

} // namespace
} // namespace novrix
