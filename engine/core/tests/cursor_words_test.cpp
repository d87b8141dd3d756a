// The cursor's full-text words: the "Sys Text" keys of string and stored memo fields through add, change, removal,
// rebuild and check, a memo's keys following its open value, and the word searches the expression evaluator asks of
// a cursor.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/tests/maintenance_fixture.h"
#include "engine/errors/error_codes.h"
#include "engine/expr/exp_context.h"
#include "engine/storage/blob_buffer.h"

namespace novrix::testing {
namespace {

constexpr std::uint16_t kName = 2;
constexpr std::uint16_t kNote = 3;
constexpr std::uint16_t kMemo = 4;

// One expected "Sys Text" entry.
struct Word {
  std::uint16_t Field;
  std::string Text;
  std::uint32_t RecordID;
  std::uint32_t RecordNumber;
};

// The key as the index file holds it, built here byte by byte: 1, the field number big-endian, the word zero-padded
// to 61 bytes, the record ID big-endian with its sign bit flipped.
std::array<std::uint8_t, 68> KeyOf(const Word& word) {
  std::array<std::uint8_t, 68> key{};
  key[0] = 1;
  key[1] = static_cast<std::uint8_t>(word.Field >> 8);
  key[2] = static_cast<std::uint8_t>(word.Field & 0xFF);
  std::copy(word.Text.begin(), word.Text.end(), key.begin() + 3);
  const std::uint32_t id = word.RecordID ^ 0x80000000u;
  for (int i = 0; i < 4; ++i) key[64 + i] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
  return key;
}

class CursorWordsTest : public MaintenanceFixture {
protected:
  // Number, Name string(40), Note string(200), Memo, Count integer: primary on Number; the text index lists Name,
  // Note and Memo. `numbers` gives the fields other numbers than their positions.
  TDataCursor& OpenCalls(bool textIndex = true, const std::string& name = "CALLS",
                         std::vector<std::uint16_t> numbers = {1, 2, 3, 4, 5}, bool restructure = false) {
    TableSpec spec;
    spec.Fields = {MakeField("Number", kFieldTypeInteger), MakeField("Name", kFieldTypeString, 40),
                   MakeField("Note", kFieldTypeString, 200), MakeField("Memo", kFieldTypeBlob, 0, 22),
                   MakeField("Count", kFieldTypeInteger)};
    spec.PrimaryKey = {1};
    TTableLayout layout = TableFactory::Layout(spec);
    for (std::size_t i = 0; i < numbers.size(); ++i) layout.Data.Fields[i].FieldNumber = numbers[i];
    layout.Primary.KeyFields[0] = numbers[0];
    if (textIndex) {
      layout.TextIndex.KeyFieldCount = 3;
      for (std::size_t k = 0; k < 3; ++k) layout.TextIndex.KeyFields[k] = numbers[k + 1];
    }
    TDataTable* table = nullptr;
    EXPECT_EQ(directory->CreateDataTable(name, layout, false, false, table), 0);
    table->FlushBuffers(false, true, true, true, false);
    EXPECT_EQ(directory->CloseDataTable(*table, false, false, false), 0);
    auto cursor = std::make_unique<TDataCursor>(*directory, false);
    cursor->SetTableName(name);
    cursor->SetRestructureMode(restructure);
    cursor->OpenCursor(false);
    cursors_.push_back(std::move(cursor));
    return *cursors_.back();
  }

  // A record buffer of record `number` with ID `id` (nullptr: null).
  static std::vector<std::uint8_t> Row(TDataCursor& cursor, std::uint32_t number, std::uint32_t id,
                                       const char* name, const char* note = nullptr) {
    const std::int32_t key = static_cast<std::int32_t>(id);
    std::vector<std::uint8_t> record = Record(cursor, {&key, name, note});
    TDataCursor::PutRecordNo(record, number);
    TDataCursor::PutRecordID(record, id);
    return record;
  }

  // Runs one change under the table's write lock and writes it out, as the record changes do.
  template <class Change>
  static auto Changing(TDataCursor& cursor, Change change) {
    cursor.Table()->WriteLockTable();
    struct Unlock {
      TDataCursor& cursor;
      ~Unlock() {
        cursor.Table()->FlushBuffers(false, true, true, true, false);
        cursor.Table()->WriteUnlockTable();
      }
    } unlock{cursor};
    return change();
  }

  // The text index holds exactly these entries.
  static void ExpectWords(TDataCursor& cursor, const std::vector<Word>& words, const std::string& label = "") {
    SCOPED_TRACE(label);
    cursor.InternalSetIndexPos(kTextSlot);
    const std::vector<std::uint8_t> low(68, 0x00), high(68, 0xFF);
    bool restart = false;
    EXPECT_EQ(cursor.CountIndexedRecords(low.data(), high.data(), restart), words.size());
    for (const Word& word : words) {
      EXPECT_TRUE(cursor.VerifyIndexKey(KeyOf(word).data(), word.RecordNumber)) << word.Field << " " << word.Text;
    }
  }

  // The calls table closed, checked by the independent checker and verified by the engine, and opened again.
  void ReopenVerified(TDataCursor& cursor) {
    cursor.CloseCursor(false);
    EXPECT_EQ(Check("CALLS.IDX"), "");
    MaintenanceRecorder log;
    EXPECT_TRUE(Verify("CALLS", log)) << ::testing::PrintToString(log.log);
    cursor.OpenCursor(false);
  }

  // A memo stored in the BLOB file, its reference and signature put into the record.
  static void StoreMemo(TDataCursor& cursor, std::vector<std::uint8_t>& record, const std::string& text,
                        std::uint32_t signature) {
    TBlobBuffer blob(cursor, cursor.Table()->BlobFile());
    blob.BlobSignature = signature;
    blob.SetSize(static_cast<std::int32_t>(text.size()));
    std::copy(text.begin(), text.end(), blob.GetBuffer().begin());
    Changing(cursor, [&] { blob.Write(); });
    const std::int32_t reference = static_cast<std::int32_t>(blob.FirstBlock);
    std::vector<std::uint8_t> value(251, 0);
    std::memcpy(value.data(), &reference, 4);
    cursor.PutField(kMemo, record, value, false, false);
    cursor.PutBlobSignature(kMemo, record, true, signature);
  }
};

TEST_F(CursorWordsTest, WordsOfAStringFieldBecomeKeysAndLeaveAgain) {
  TDataCursor& cursor = OpenCalls();
  const std::string longText = std::string(70, 'q') + " x";
  struct Case {
    const char* text; // nullptr: null
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"The cat, the CAT.", {"CAT"}},
      {"don't stop-me now", {"DONT", "STOP", "ME", "NOW"}},
      {"a an and of", {}},
      {"", {}},
      {nullptr, {}},
      {"call 555-0199 at 9:30", {"CALL", "555", "0199", "AT", "9", "30"}},
      // Words are cut after 60 characters.
      {longText.c_str(), {std::string(60, 'Q'), "X"}},
  };
  std::uint32_t id = 0;
  for (const Case& c : cases) {
    ++id;
    const auto record = Row(cursor, id + 10, id, nullptr, c.text);
    Changing(cursor, [&] { cursor.AddTextIndexes(record); });
    std::vector<Word> expected;
    for (const std::string& word : c.words) expected.push_back({kNote, word, id, id + 10});
    ExpectWords(cursor, expected, c.text != nullptr ? c.text : "null");
    EXPECT_TRUE(cursor.VerifyTextIndexes(record));
    Changing(cursor, [&] { cursor.RemoveTextIndexes(record); });
    ExpectWords(cursor, {}, "after removing");
  }
}

TEST_F(CursorWordsTest, EachFieldKeepsItsOwnKeys) {
  TDataCursor& cursor = OpenCalls();
  const auto first = Row(cursor, 1, 1, "Cat", "cat dog");
  const auto second = Row(cursor, 2, 7, "dog", nullptr);
  Changing(cursor, [&] {
    cursor.AddTextIndexes(first);
    cursor.AddTextIndexes(second);
  });
  ExpectWords(cursor, {{kName, "CAT", 1, 1}, {kNote, "CAT", 1, 1}, {kNote, "DOG", 1, 1}, {kName, "DOG", 7, 2}});
  EXPECT_EQ(cursor.IndexPos(), kTextSlot);

  EXPECT_TRUE(cursor.IsTextIndexed(kName));
  EXPECT_TRUE(cursor.IsTextIndexed(kMemo));
  EXPECT_FALSE(cursor.IsTextIndexed(1));
  EXPECT_FALSE(cursor.IsTextIndexed(0));
}

TEST_F(CursorWordsTest, ATableWithoutTextIndexIsLeftAlone) {
  TDataCursor& cursor = OpenCalls(false);
  const auto record = Row(cursor, 1, 1, "cat");
  const std::uint8_t position = cursor.IndexPos();
  Changing(cursor, [&] {
    cursor.AddTextIndexes(record);
    EXPECT_FALSE(cursor.ModifyTextIndexes(Row(cursor, 1, 1, "dog"), record));
    cursor.RemoveTextIndexes(record);
    cursor.CreateTextIndexes(record);
  });
  EXPECT_TRUE(cursor.VerifyTextIndexes(record));
  EXPECT_EQ(cursor.IndexPos(), position);
  EXPECT_FALSE(cursor.IsTextIndexed(kName));
  ExpectWords(cursor, {});
}

TEST_F(CursorWordsTest, AChangeMovesOnlyTheWordsThatDiffer) {
  struct Case {
    const char* label;
    const char* oldText;
    const char* newText;
    std::uint32_t newID;
    bool changed;
    std::vector<std::string> words; // afterwards, with the new ID
  };
  const Case cases[] = {
      {"same words, other case and order", "cat dog", "Dog, CAT cat", 1, false, {"CAT", "DOG"}},
      {"one word replaced", "cat dog", "cat bird", 1, true, {"BIRD", "CAT"}},
      {"null to text", nullptr, "cat", 1, true, {"CAT"}},
      {"text to null", "cat", nullptr, 1, true, {}},
      {"both null", nullptr, nullptr, 1, false, {}},
      {"stop words only", "the a", "of in", 1, false, {}},
      {"a new record ID moves every key", "cat", "cat", 9, true, {"CAT"}},
  };
  int table = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TDataCursor& cursor = OpenCalls(true, "CALLS" + std::to_string(++table));
    const auto oldRecord = Row(cursor, 3, 1, c.oldText);
    Changing(cursor, [&] { cursor.AddTextIndexes(oldRecord); });
    // The new buffer's own record number is not trusted: the keys stay with the record's slot.
    const auto newRecord = Row(cursor, 99, c.newID, c.newText);
    EXPECT_EQ(Changing(cursor, [&] { return cursor.ModifyTextIndexes(newRecord, oldRecord); }), c.changed);
    std::vector<Word> expected;
    for (const std::string& word : c.words) expected.push_back({kName, word, c.newID, 3});
    ExpectWords(cursor, expected);
  }
}

TEST_F(CursorWordsTest, VerifyFindsAMissingWordAndCreateRestoresIt) {
  TDataCursor& cursor = OpenCalls();
  const auto record = Row(cursor, 4, 2, "cat dog");
  Changing(cursor, [&] { cursor.AddTextIndexes(record); });
  EXPECT_TRUE(cursor.VerifyTextIndexes(record));
  EXPECT_FALSE(cursor.VerifyTextIndexes(Row(cursor, 5, 2, "cat dog"))) << "keys of another record";
  Changing(cursor, [&] { cursor.RemoveIndexKey(KeyOf({kName, "DOG", 2, 4}).data()); });
  EXPECT_FALSE(cursor.VerifyTextIndexes(record));
  Changing(cursor, [&] {
    cursor.RemoveTextIndexes(Row(cursor, 4, 2, "cat"));
    cursor.CreateTextIndexes(record);
  });
  EXPECT_TRUE(cursor.VerifyTextIndexes(record));
  ExpectWords(cursor, {{kName, "CAT", 2, 4}, {kName, "DOG", 2, 4}});
  // Removing words the index does not hold is damage.
  EXPECT_EQ(RaisedCode([&] { Changing(cursor, [&] { cursor.RemoveTextIndexes(Row(cursor, 4, 2, "bird")); }); }),
            NOVRIX_INDEXCORRUPT);
}

// Changes on an exclusive table (its buffers stay) that fail at their words, after their other keys moved: an append
// whose words find no page to split into, a delete and a modify whose record lacks one of its old words. Each leaves
// the table as it was (count, records, every key and word), so the engine's verify and the checker agree once the
// damage is mended, and the same append then goes in.
TEST_F(CursorWordsTest, AChangeFailingAtItsWordsLeavesAnExclusiveTableAsItWas) {
  TDataCursor& cursor = OpenCalls();
  cursor.CloseCursor(false);
  cursor.SetExclusive(true);
  cursor.OpenCursor(false);
  const auto note = [](std::int32_t n) {
    std::string text;
    for (char c = 'a'; c <= 'h'; ++c) text += std::string(1, c) + std::to_string(n) + "word ";
    return text;
  };
  const auto append = [&](std::int32_t n) {
    const std::string text = note(n);
    auto record = Row(cursor, 0, static_cast<std::uint32_t>(n), "Ann", text.c_str());
    return RaisedCode([&] { cursor.AppendRecord(record, true); });
  };
  // The record with Number n read for a change.
  const auto read = [&](std::int32_t n) {
    std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
    cursor.SetToBegin();
    for (std::int32_t i = 0; i < n; ++i) EXPECT_EQ(cursor.GetNextRecord(record), 0);
    return record;
  };
  const auto verified = [&](const std::string& label) {
    SCOPED_TRACE(label);
    ReopenVerified(cursor);
  };
  const auto dogOf = [&](std::int32_t n) { return KeyOf({kNote, "DOG", static_cast<std::uint32_t>(n), 0}); };

  TIndexFile& file = cursor.Table()->IndexFile();
  const std::uint32_t freeHead = file.GetHeader().NextFreePage(kTextSlot);
  file.SetNextFreePageNumber(kTextSlot, file.GetNextEndingPageNumber(kTextSlot) + 50);
  std::int32_t number = 0;
  std::uint16_t code = 0;
  while (code == 0 && number < 2000) code = append(++number);
  ASSERT_EQ(code, NOVRIX_INDEXCORRUPT) << "the text index never split";
  EXPECT_EQ(cursor.GetRecordCount(), number - 1);
  file.SetNextFreePageNumber(kTextSlot, freeHead);
  verified("a failed append");
  EXPECT_EQ(append(number), 0) << "the same record goes in";
  EXPECT_EQ(cursor.GetRecordCount(), number);

  // Record 1's note becomes "cat dog"; then its DOG goes missing.
  auto first = read(1);
  auto catDog = Row(cursor, 0, 1, "Ann", "cat dog");
  cursor.ModifyRecord(catDog, true, true);
  Changing(cursor, [&] {
    cursor.InternalSetIndexPos(kTextSlot);
    cursor.RemoveIndexKey(dogOf(1).data());
  });
  auto bird = Row(cursor, 0, 1, "Ann", "bird");
  first = read(1);
  EXPECT_EQ(RaisedCode([&] { cursor.ModifyRecord(bird, true, true); }), NOVRIX_INDEXCORRUPT);
  first = read(1);
  EXPECT_EQ(RaisedCode([&] { cursor.DeleteRecord(first, true); }), NOVRIX_INDEXCORRUPT);
  EXPECT_EQ(cursor.GetRecordCount(), number);
  read(1);
  const auto slot = static_cast<std::uint32_t>(cursor.GetPhysicalRecordNumber());
  Changing(cursor, [&] {
    cursor.InternalSetIndexPos(kTextSlot);
    cursor.AddIndexKey(dogOf(1).data(), slot);
  });
  verified("a failed modify and delete");
  first = read(1);
  cursor.DeleteRecord(first, true);
  EXPECT_EQ(cursor.GetRecordCount(), number - 1);
  verified("deleted");
}

TEST_F(CursorWordsTest, CreateAndVerifyReadAStoredMemo) {
  TDataCursor& cursor = OpenCalls();
  auto record = Row(cursor, 1, 3, "Ann");
  StoreMemo(cursor, record, "Call back tomorrow about the invoice; call early.", 77);
  Changing(cursor, [&] { cursor.CreateTextIndexes(record); });
  ExpectWords(cursor, {{kName, "ANN", 3, 1},
                       {kMemo, "CALL", 3, 1},
                       {kMemo, "BACK", 3, 1},
                       {kMemo, "TOMORROW", 3, 1},
                       {kMemo, "ABOUT", 3, 1},
                       {kMemo, "INVOICE", 3, 1},
                       {kMemo, "EARLY", 3, 1}});
  EXPECT_TRUE(cursor.VerifyTextIndexes(record));
  Changing(cursor, [&] { cursor.RemoveIndexKey(KeyOf({kMemo, "EARLY", 3, 1}).data()); });
  EXPECT_FALSE(cursor.VerifyTextIndexes(record));

  // A record of the table holds no handle of an open value; a chain of another record is refused by its signature.
  auto handle = Row(cursor, 2, 4, nullptr);
  const std::int32_t negative = -5;
  std::vector<std::uint8_t> value(251, 0);
  std::memcpy(value.data(), &negative, 4);
  cursor.PutField(kMemo, handle, value, false, false);
  EXPECT_EQ(RaisedCode([&] { cursor.VerifyTextIndexes(handle); }), NOVRIX_INVALIDBLOBHANDLE);
  auto foreign = record;
  cursor.PutBlobSignature(kMemo, foreign, true, 78);
  EXPECT_EQ(RaisedCode([&] { cursor.VerifyTextIndexes(foreign); }), NOVRIX_KEYORRECDELETED);
}

// A memo's words follow its open value: the new contents are added, the contents as opened removed, and a change
// moves the keys from one to the other.
class CursorMemoWordsTest : public CursorWordsTest {
protected:
  static std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }
  static void OpenMemo(TDataCursor& cursor, std::vector<std::uint8_t>& record) {
    std::int32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(kMemo, record, 2, false, true, size), 0);
  }
  static void PutMemo(TDataCursor& cursor, std::vector<std::uint8_t>& record, std::int64_t offset,
                      const std::string& text) {
    ASSERT_EQ(cursor.PutBlob(kMemo, record, offset, static_cast<std::int64_t>(text.size()), Bytes(text), false), 0);
  }
  static std::vector<Word> MemoWords(const std::vector<std::string>& words, std::uint32_t id, std::uint32_t number) {
    std::vector<Word> expected;
    for (const std::string& word : words) expected.push_back({kMemo, word, id, number});
    return expected;
  }

  // Record 1 with ID 5 whose memo "Call back tomorrow" was written and posted, its words added.
  std::vector<std::uint8_t> PostedRecord(TDataCursor& cursor) {
    auto record = Row(cursor, 1, 5, nullptr);
    OpenMemo(cursor, record);
    PutMemo(cursor, record, 0, "Call back tomorrow");
    Changing(cursor, [&] { cursor.AddTextIndexes(record); });
    EXPECT_TRUE(WriteBlobs(cursor, record));
    return record;
  }
};

TEST_F(CursorMemoWordsTest, TheWordsWrittenIntoAMemoAreAdded) {
  TDataCursor& cursor = OpenCalls();
  const auto record = PostedRecord(cursor);
  ExpectWords(cursor, MemoWords({"CALL", "BACK", "TOMORROW"}, 5, 1));
  EXPECT_TRUE(cursor.VerifyTextIndexes(record));
  // A memo that was not opened and changed gives no words.
  const auto other = Row(cursor, 2, 6, nullptr);
  Changing(cursor, [&] { cursor.AddTextIndexes(other); });
  ExpectWords(cursor, MemoWords({"CALL", "BACK", "TOMORROW"}, 5, 1), "unchanged memo");
}

TEST_F(CursorMemoWordsTest, AChangedMemoMovesItsKeysToTheNewContents) {
  struct Case {
    const char* label;
    std::function<void(TDataCursor&, std::vector<std::uint8_t>&)> change;
    bool changed;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"rewritten",
       [](TDataCursor& c, std::vector<std::uint8_t>& r) {
         ASSERT_EQ(c.TruncateBlob(kMemo, r, 0, false), 0);
         PutMemo(c, r, 0, "call the bank today");
       },
       true,
       {"CALL", "BANK", "TODAY"}},
      {"overwritten in place", [](TDataCursor& c, std::vector<std::uint8_t>& r) { PutMemo(c, r, 0, "Ring"); }, true,
       {"RING", "BACK", "TOMORROW"}},
      {"extended", [](TDataCursor& c, std::vector<std::uint8_t>& r) { PutMemo(c, r, 18, " or Friday"); }, true,
       {"CALL", "BACK", "TOMORROW", "FRIDAY"}},
      {"cut short", [](TDataCursor& c, std::vector<std::uint8_t>& r) { ASSERT_EQ(c.TruncateBlob(kMemo, r, 9, false), 0); },
       true, {"CALL", "BACK"}},
      {"emptied", [](TDataCursor& c, std::vector<std::uint8_t>& r) { ASSERT_EQ(c.TruncateBlob(kMemo, r, 0, false), 0); },
       true, {}},
      {"same words in another order and case",
       [](TDataCursor& c, std::vector<std::uint8_t>& r) {
         ASSERT_EQ(c.TruncateBlob(kMemo, r, 0, false), 0);
         PutMemo(c, r, 0, "TOMORROW: back, call!");
       },
       false,
       {"CALL", "BACK", "TOMORROW"}},
      {"the same bytes written again", [](TDataCursor& c, std::vector<std::uint8_t>& r) { PutMemo(c, r, 0, "Call"); },
       false, {"CALL", "BACK", "TOMORROW"}},
  };
  int table = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TDataCursor& cursor = OpenCalls(true, "MEMOS" + std::to_string(++table));
    const auto old = PostedRecord(cursor);
    auto edit = old;
    OpenMemo(cursor, edit);
    c.change(cursor, edit);
    EXPECT_EQ(Changing(cursor, [&] { return cursor.ModifyTextIndexes(edit, old); }), c.changed);
    ExpectWords(cursor, MemoWords(c.words, 5, 1));
    // Once posted, the stored memo and its keys agree.
    WriteBlobs(cursor, edit);
    EXPECT_TRUE(cursor.VerifyTextIndexes(edit));
  }
}

TEST_F(CursorMemoWordsTest, RemovingTakesTheKeysOfTheContentsAsOpened) {
  TDataCursor& cursor = OpenCalls();
  const auto first = PostedRecord(cursor);
  auto second = Row(cursor, 2, 6, "Bob");
  OpenMemo(cursor, second);
  PutMemo(cursor, second, 0, "call Bob");
  Changing(cursor, [&] { cursor.AddTextIndexes(second); });
  WriteBlobs(cursor, second);
  ExpectWords(cursor, {{kMemo, "CALL", 5, 1}, {kMemo, "BACK", 5, 1}, {kMemo, "TOMORROW", 5, 1},
                       {kName, "BOB", 6, 2}, {kMemo, "CALL", 6, 2}, {kMemo, "BOB", 6, 2}});

  // A value changed but not posted still removes the words it was opened with.
  auto edited = first;
  OpenMemo(cursor, edited);
  PutMemo(cursor, edited, 0, "Ring");
  Changing(cursor, [&] { cursor.RemoveTextIndexes(edited); });
  cursor.CancelAllBlobs(edited);
  ExpectWords(cursor, {{kName, "BOB", 6, 2}, {kMemo, "CALL", 6, 2}, {kMemo, "BOB", 6, 2}}, "changed value");

  // What a delete does: every BLOB of the record opened and emptied, then its words removed.
  auto doomed = second;
  Changing(cursor, [&] {
    cursor.DeleteAllBlobs(doomed);
    cursor.RemoveTextIndexes(doomed);
  });
  ExpectWords(cursor, {}, "deleted");
  EXPECT_TRUE(WriteBlobs(cursor, doomed));
}

// Through the record changes themselves: every word key names the slot of its record, and a verify of the table
// agrees after each change.
TEST_F(CursorMemoWordsTest, RecordChangesKeepTheWordsOfTheirOwnRecord) {
  TDataCursor& cursor = OpenCalls();
  // The table closed, verified by the engine and by the checker, and opened again on its second record.
  const auto verified = [&](const std::string& label) {
    SCOPED_TRACE(label);
    ReopenVerified(cursor);
    std::vector<std::uint8_t> skipped(cursor.RecordSize(), 0);
    cursor.SetToBegin();
    cursor.GetNextRecord(skipped);
    cursor.GetNextRecord(skipped);
  };
  auto first = Row(cursor, 0, 1, "Ann");
  OpenMemo(cursor, first);
  PutMemo(cursor, first, 0, "call back");
  cursor.AppendRecord(first, true);
  auto second = Row(cursor, 0, 2, "Bob");
  OpenMemo(cursor, second);
  PutMemo(cursor, second, 0, "invoice");
  cursor.AppendRecord(second, true);
  ExpectWords(cursor, {{kName, "ANN", 1, 1}, {kMemo, "CALL", 1, 1}, {kMemo, "BACK", 1, 1},
                       {kName, "BOB", 2, 2}, {kMemo, "INVOICE", 2, 2}});
  verified("appended");

  std::vector<std::uint8_t> read(cursor.RecordSize(), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(read), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(read, true), 0);
  OpenMemo(cursor, read);
  ASSERT_EQ(cursor.TruncateBlob(kMemo, read, 0, false), 0);
  PutMemo(cursor, read, 0, "paid invoice");
  cursor.ModifyRecord(read, true, true);
  ExpectWords(cursor, {{kName, "ANN", 1, 1}, {kMemo, "CALL", 1, 1}, {kMemo, "BACK", 1, 1},
                       {kName, "BOB", 2, 2}, {kMemo, "PAID", 2, 2}, {kMemo, "INVOICE", 2, 2}});
  verified("modified");

  ASSERT_EQ(cursor.GetCurrentRecord(read), 0);
  ASSERT_EQ(cursor.GetCurrentRecord(read, true), 0);
  cursor.DeleteRecord(read, true);
  ExpectWords(cursor, {{kName, "ANN", 1, 1}, {kMemo, "CALL", 1, 1}, {kMemo, "BACK", 1, 1}});
  verified("deleted");

  // The checker reads the word keys too: one naming record 1 with another record's ID is damage.
  const auto stray = Row(cursor, 1, 9, "Eve");
  Changing(cursor, [&] { cursor.AddTextIndexes(stray); });
  cursor.CloseCursor(false);
  EXPECT_NE(Check("CALLS.IDX").find("does not match its record ID"), std::string::npos);
}

// Two records' memos open in one cursor: a record's words are those of its own values only.
TEST_F(CursorMemoWordsTest, AnotherRecordsOpenMemoGivesNoWords) {
  TDataCursor& cursor = OpenCalls();
  auto first = Row(cursor, 1, 5, nullptr);
  auto second = Row(cursor, 2, 6, nullptr);
  OpenMemo(cursor, first);
  PutMemo(cursor, first, 0, "call back");
  OpenMemo(cursor, second);
  Changing(cursor, [&] { cursor.AddTextIndexes(second); });
  ExpectWords(cursor, {}, "the other record's value is not this one's");
  cursor.CancelAllBlobs(first);
  cursor.CancelAllBlobs(second);
}

// A cursor filter's word search: answered from "Sys Text" where the field has its words there, record by record
// otherwise, with the same records either way.
TEST_F(CursorWordsTest, AFilterWordSearchFindsTheRecordsOfItsWords) {
  const struct {
    const char* text;
    std::vector<std::uint32_t> records;
  } cases[] = {
      {"TEXTSEARCH('cat' IN Note)", {1, 3}},
      {"TEXTSEARCH('CAT dog' IN Note)", {3}},
      {"TEXTSEARCH('ca*' IN Note)", {1, 2, 3}},
      {"TEXTSEARCH('bird' IN Note)", {}},
      {"NOT TEXTSEARCH('cat' IN Note)", {2, 4}},
      {"TEXTSEARCH('cat' IN Note) AND Number = 3", {3}},
      {"TEXTSEARCH('ann' IN Name)", {1}},
  };
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "text index" : "no text index");
    TDataCursor& cursor = OpenCalls(indexed, indexed ? "INDEXED" : "PLAIN");
    const char* notes[] = {"a cat", "the car", "Dog and CAT", nullptr};
    const char* names[] = {"Ann", "Bob", "Cyd", "Dee"};
    for (std::int32_t i = 0; i < 4; ++i) {
      const std::int32_t number = i + 1;
      const std::int32_t count = 5 + i;
      auto record = Record(cursor, {&number, names[i], notes[i], nullptr, &count});
      cursor.AppendRecord(record, false);
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      const TFilterHandle handle = cursor.AddFilter(c.text, {});
      const TOptimizeLevel level = cursor.FindFilter(handle)->OptimizeLevel();
      if (std::string(c.text).find("AND") == std::string::npos) {
        EXPECT_EQ(level, indexed ? TOptimizeLevel::olFull : TOptimizeLevel::olNone);
      }
      cursor.ActivateFilter(handle);
      std::vector<std::uint32_t> seen;
      std::vector<std::uint8_t> buffer(cursor.RecordSize());
      cursor.SetToBegin();
      while (cursor.GetNextRecord(buffer) == 0) seen.push_back(static_cast<std::uint32_t>(cursor.GetPhysicalRecordNumber()));
      EXPECT_EQ(seen, c.records);
      cursor.DropFilter(handle);
    }
  }
}

TEST_F(CursorWordsTest, AFilterSearchOfStopWordsOnlyFindsNothingInTheIndex) {
  TDataCursor& cursor = OpenCalls();
  const std::int32_t number = 1;
  auto record = Record(cursor, {&number, "Ann", "the cat"});
  cursor.AppendRecord(record, false);
  const TFilterHandle handle = cursor.AddFilter("TEXTSEARCH('the' IN Note)", {});
  cursor.ActivateFilter(handle);
  EXPECT_EQ(cursor.GetRecordCount(), 0);
}

TEST_F(CursorWordsTest, ARestructuringCursorNumbersTheKeysByFieldPosition) {
  // Field numbers other than positions occur only while a structure is rebuilt (the header check refuses them).
  TDataCursor& cursor = OpenCalls(true, "REBUILT", {10, 20, 30, 40, 50}, true);
  const std::int32_t number = 1;
  auto record = Record(cursor, {&number, "cat", "dog"});
  TDataCursor::PutRecordNo(record, 1);
  TDataCursor::PutRecordID(record, 1);
  Changing(cursor, [&] { cursor.AddTextIndexes(record); });
  ExpectWords(cursor, {{kName, "CAT", 1, 1}, {kNote, "DOG", 1, 1}});
  EXPECT_TRUE(cursor.IsTextIndexed(20));
  EXPECT_FALSE(cursor.IsTextIndexed(kName));
}

TEST_F(CursorWordsTest, SearchesFollowTheDefaultParameters) {
  TDataCursor& cursor = OpenCalls(false);
  TExpressionSource& source = cursor;
  const std::string longWord(70, 'z');
  const std::string longSearch = longWord + "a";
  struct Case {
    const char* search;
    std::string text;
    bool found;
    std::int32_t occurs;
  };
  const Case cases[] = {
      {"cat dog", "a cat", false, 1},
      {"ca*", "a cat", true, 1},
      {"the", "a cat", true, 0},
      {"the", "", true, 0},
      {"", "a cat", true, 0},
      {"cat", "cat Cat CAT dog", true, 3},
      {"c*", "cat cow dog", true, 2},
      {"c* cat", "cat cow", true, 3},
      {"C*", "dog", false, 0},
      {"*", "a b b", true, 3},
      {"*", "", false, 0},
      {"dog cat", "cat, dog; dog", true, 3},
      {"do*t", "don't", false, 0},
      {"dont", "don't", true, 1},
      // Both sides are cut after 60 characters.
      {longSearch.c_str(), longWord + "b", true, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(source.TextSearch(kName, c.search, c.text), c.found) << c.search << " in " << c.text;
    EXPECT_EQ(source.TextOccurs(kName, c.search, c.text), c.occurs) << c.search << " in " << c.text;
  }
}

TEST_F(CursorWordsTest, SearchesAndKeysFollowTheTablesOwnParameters) {
  TDataCursor& cursor = OpenCalls();
  TCharSet letters;
  for (char c = 'a'; c <= 'z'; ++c) letters.set(static_cast<unsigned char>(c));
  for (char c = 'A'; c <= 'Z'; ++c) letters.set(static_cast<unsigned char>(c));
  letters.set('-');
  const std::vector<String> stopWords = {"cat"};
  cursor.SetTextIndexParams(&stopWords, StringToCharSet(" "), letters);
  EXPECT_TRUE(cursor.TextSearch(kName, "cat", "dog"));
  EXPECT_TRUE(cursor.TextSearch(kName, "cat-dog", "a cat-dog"));
  EXPECT_FALSE(cursor.TextSearch(kName, "dog", "a cat-dog"));
  EXPECT_EQ(cursor.TextOccurs(kName, "a", "a A the"), 2);
  // Set parameters are the ones words are split by, not the stored ones, until the cursor closes and writes them.
  const auto record = Row(cursor, 1, 1, "Cat cat-dog 42");
  Changing(cursor, [&] { cursor.AddTextIndexes(record); });
  ExpectWords(cursor, {{kName, "CAT-DOG", 1, 1}});
}

TEST_F(CursorWordsTest, TheLastRecordIDIsWhatTheEvaluatorReads) {
  TDataCursor& cursor = OpenCalls(false);
  TRecordLoader loader(cursor);
  loader.Load(Row(cursor, 0, 1, "one"));
  loader.Load(Row(cursor, 0, 2, "two"));
  TExpressionSource& source = cursor;
  EXPECT_EQ(source.GetLastRecordID(), 2);
}

} // namespace
} // namespace novrix::testing
