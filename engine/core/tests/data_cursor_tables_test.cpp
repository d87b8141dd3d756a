// The cursor's table-level operations over in-memory tables: key comparison, creating and closing in the face of
// failures, cloning under another lock, damaged text-parameter chains, older table versions and memory images.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_session.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/little_endian.h"
#include "engine/storage/testing/storage_doubles.h"
#include "engine/storage/testing/table_factory.h"
#include "engine/support/path_utilities.h"
#include "platform/rtl/clock.h"

namespace novrix {
namespace {

using testing::MakeField;
using testing::MemoryFileBytes;
using testing::RaisedCode;

// CompareKeys takes its path by the table's language: a table of language 0 compares keys as
// bytes, one with this ID orders the characters by locale.
constexpr std::uint16_t kEnglishUSA = 0x0409;

// Overwrites bytes of an in-memory file behind the engine's back, as damage or an older program would.
void Patch(const std::string& name, std::int64_t offset, std::vector<std::uint8_t> bytes) {
  // The write goes through a handler of its own, past the cursor's table and its buffers. The
  // tests call this only between a close and the next open of the table, so that the opening meets
  // the changed bytes.
  TFileHandler raw;
  raw.FileName = name;
  raw.InMemory = true;
  raw.OpenFile();
  raw.WriteAt(offset, std::as_bytes(std::span(bytes)));
}

// Least significant byte first, the order in which the patched numbers lie in the file: LE32(5000)
// gives 0x88, 0x13, 0, 0.
std::vector<std::uint8_t> LE32(std::uint32_t value) {
  std::vector<std::uint8_t> bytes(4);
  PutLE<std::uint32_t>(bytes, 0, value);
  return bytes;
}

// A session with the in-memory directory open over counting files that can be told to fail.
class CursorTables : public ::testing::Test {
protected:
  // The session owns the directory and the fixture only borrows its address, so the pointer is
  // good from here until TearDown frees the session.
  void SetUp() override {
    session = std::make_unique<TDataSession>(false);
    directory = &session->OpenDataDirectory("Memory", "", false);
  }
  void TearDown() override { session.reset(); }

  // The cursor comes back closed. Its name and flags have to be set before the opening, because
  // these setters raise NOVRIX_TABLEOPEN on an open cursor.
  std::unique_ptr<TDataCursor> Cursor(const std::string& name, bool exclusive = false) {
    auto cursor = std::make_unique<TDataCursor>(*directory, false);
    cursor->SetTableName(name);
    cursor->SetInMemory(true);
    cursor->SetExclusive(exclusive);
    return cursor;
  }

  // Creates a table of the given fields, primary key and secondary indexes through a cursor.
  void Create(const std::string& name, std::vector<TFieldDefinition> fields, std::vector<std::uint16_t> primary,
              std::vector<TIndexDefinition> secondary = {}, std::uint16_t languageID = 0,
              const TTextIndexParams* params = nullptr, std::vector<std::uint16_t> text = {},
              const String& password = "") {
    // Fields are numbered by their place in the list, from 1, whatever number they came with. The
    // primary, secondary and text key lists refer to these numbers.
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i].FieldNumber = static_cast<std::uint16_t>(i + 1);
    TTableStructure structure;
    structure.Layout.Data.Fields = std::move(fields);
    structure.Layout.Data.LanguageID = languageID;
    // A non-empty password is what makes the table an encrypted one; there is no separate switch.
    structure.Layout.Data.Encrypted = !password.empty();
    structure.Layout.Data.Password = password;
    for (std::size_t k = 0; k < primary.size(); ++k) structure.Layout.Primary.KeyFields[k] = primary[k];
    structure.Layout.Secondary = std::move(secondary);
    for (std::size_t k = 0; k < text.size(); ++k) structure.Layout.TextIndex.KeyFields[k] = text[k];
    // The creating cursor is a temporary and is destroyed at the end of this statement, so its
    // exclusive hold is gone before the test opens a cursor of its own.
    Cursor(name, true)->CreateTable(structure, params, false);
  }

  // The members' order matters, since they are destroyed in reverse: the clock outlives the scope
  // object that refers to it, and both the clock and the counting file list are there before the
  // session and after it.
  qv::VirtualClock clock{37987.5};
  qv::ScopedClock scopedClock{clock};
  testing::ScopedCountingFileList files;
  std::unique_ptr<TDataSession> session;
  TDataDirectory* directory = nullptr;
};

TIndexDefinition Secondary(const std::string& name, std::vector<std::uint16_t> fields, bool descending) {
  TIndexDefinition definition;
  definition.Name = name;
  definition.Descending = descending ? 1 : 0;
  for (std::size_t k = 0; k < fields.size(); ++k) definition.KeyFields[k] = fields[k];
  return definition;
}

// A string key of the 5-character field: flag byte and the characters, zero-padded.
std::vector<std::uint8_t> StringKey(std::string_view text, std::uint8_t flag = 1, std::size_t suffix = 0) {
  // Seven bytes are the flag, the 5 characters and one more zero byte; a key of the secondary
  // index adds the 4 bytes of the record ID, which makes 11. The text has to fit behind the flag,
  // as the copy does not check its length.
  std::vector<std::uint8_t> key(7 + suffix, 0);
  key[0] = flag;
  std::copy(text.begin(), text.end(), key.begin() + 1);
  return key;
}

// A "Sys Text" key: 3 prefix bytes, the word in 61 characters, 4 suffix bytes.
std::vector<std::uint8_t> TextKey(std::uint8_t prefix, std::string_view word, std::uint8_t suffix) {
  // The sizes add up as 3 + 61 + 4 = 68. The given prefix and suffix go into the last byte of
  // their groups (2 and 67), the others staying zero, so a byte comparison is decided by these two
  // values alone. The word may take at most 61 characters.
  std::vector<std::uint8_t> key(68, 0);
  key[2] = prefix;
  std::copy(word.begin(), word.end(), key.begin() + 3);
  key[67] = suffix;
  return key;
}

// The two tables differ in their language and in the text index, so the same pair of keys can be
// expected to compare differently in each. CompareKeys is given no index: it goes by the one made
// active on the cursor, which is why each case names a position.
TEST_F(CursorTables, CompareKeysFollowsTheActiveIndex) {
  const std::vector<TFieldDefinition> fields = {MakeField("Name", kFieldTypeString, 5),
                                                MakeField("Note", kFieldTypeBlob, 0, 22)};
  // Position 0 is the primary index and position 1 the descending "Down". Only LOCALE gets a text
  // index, over the blob field, for the cases on kTextSlot.
  Create("BYTES", fields, {1}, {Secondary("Down", {1}, true)});
  Create("LOCALE", fields, {1}, {Secondary("Down", {1}, true)}, kEnglishUSA, nullptr, {2});
  struct Case {
    const char* Table;
    std::uint8_t Position;
    std::vector<std::uint8_t> Key1;
    std::vector<std::uint8_t> Key2;
    int Expected;
  };
  const std::vector<Case> cases = {
      // Language 0: the whole length as bytes, also over a string field ('a' 0x61 after 'B' 0x42).
      {"BYTES", 0, StringKey("a"), StringKey("B"), 1},
      {"BYTES", 1, StringKey("a", 1, 4), StringKey("B", 1, 4), -1},
      // A locale orders the characters ('a' before 'B'); a descending index reverses it, and its null keys
      // (flag byte 0) sort after the values.
      {"LOCALE", 0, StringKey("a"), StringKey("B"), -1},
      {"LOCALE", 0, StringKey("", 0), StringKey("a"), -1},
      {"LOCALE", 1, StringKey("a", 1, 4), StringKey("B", 1, 4), 1},
      {"LOCALE", 1, StringKey("", 0, 4), StringKey("a", 1, 4), 1},
      // Equal strings: the record-ID suffix decides, descending with the index.
      {"LOCALE", 1, {1, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 1}, {1, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 2}, 1},
      // "Sys Deleted": bytes, ascending.
      {"LOCALE", kDeletedSlot, {0, 0, 0, 0, 2}, {1, 0, 0, 0, 1}, -1},
      // "Sys Text": prefix bytes, then the word by the locale, then the suffix bytes.
      {"LOCALE", kTextSlot, TextKey(1, "zebra", 0), TextKey(2, "apple", 0), -1},
      {"LOCALE", kTextSlot, TextKey(1, "apple", 9), TextKey(1, "Banana", 0), -1},
      {"LOCALE", kTextSlot, TextKey(1, "apple", 1), TextKey(1, "apple", 2), -1},
  };
  for (const Case& c : cases) {
    auto cursor = Cursor(c.Table);
    cursor->OpenCursor(false);
    cursor->InternalSetIndexPos(c.Position);
    // The length passed is the whole key of the chosen index: 7 bytes for the primary, 11 for
    // "Down", 5 for "Sys Deleted" and 68 for "Sys Text".
    const auto length = static_cast<std::uint16_t>(c.Key1.size());
    EXPECT_EQ(cursor->CompareKeys(c.Key1.data(), c.Key2.data(), length), c.Expected)
        << c.Table << " position " << int{c.Position};
    // Swapping the keys must turn the sign round. A comparison that went wrong only for one order
    // of its arguments would otherwise pass.
    EXPECT_EQ(cursor->CompareKeys(c.Key2.data(), c.Key1.data(), length), -c.Expected);
  }
}

TEST_F(CursorTables, TheKeyDescriptionIsReadFromTheActiveIndex) {
  Create("CALLS", {MakeField("Number", kFieldTypeInteger), MakeField("Name", kFieldTypeString, 20)}, {1},
         {Secondary("ByName", {2}, true)});
  auto cursor = Cursor("CALLS");
  cursor->OpenCursor(false);
  cursor->InternalSetIndexPos(1);
  EXPECT_EQ(cursor->ActiveIndexName(), "ByName");
  // 26 bytes are the flag, 20 characters, one more byte and the 4-byte record ID that follows the
  // key of a secondary index, the layout StringKey builds for 5 characters.
  EXPECT_EQ(cursor->KeySize(), 26);
  EXPECT_FALSE(cursor->KeyUnique());
  EXPECT_TRUE(cursor->KeyDescending());
  ASSERT_EQ(cursor->KeyFieldCount(), 1);
  EXPECT_EQ(cursor->KeyFieldDefinition(1).FieldName, "Name");
  // With no index position the cursor moves through the records in physical order, which
  // GetIsPhysicalNavigation reports.
  cursor->InternalSetIndexPos(kNoIndexPos);
  EXPECT_TRUE(cursor->GetIsPhysicalNavigation());
  // Changing the active definition reloads the description.
  TIndexDefinition renamed = cursor->GetIndexDefinition(1);
  renamed.Name = "ByCaller";
  // The index is made active again first, because the reload is only to be seen when the changed
  // definition is the active one.
  cursor->InternalSetIndexPos(1);
  cursor->UpdateIndexDefinition(1, renamed);
  EXPECT_EQ(cursor->ActiveIndexName(), "ByCaller");
  // The lookup by name ignores case: the index is stored as "ByCaller".
  EXPECT_TRUE(cursor->IndexExists("bycaller"));
  // Asking for the definition at no position is allowed and yields an empty one, told by its key
  // size of 0.
  EXPECT_EQ(cursor->GetIndexDefinition(kNoIndexPos).KeySize, 0);
}

// The close has to finish its work even though the flush inside it throws: the error reaches the
// caller, but the cursor has let go of the table and the directory lists none as open. A close
// that stopped at the error would leave an exclusive table held for good.
TEST_F(CursorTables, ACloseWhoseTableFlushFailsEndsClosedAndReportsIt) {
  Create("CALLS", {MakeField("Number", kFieldTypeInteger)}, {1});
  auto cursor = Cursor("CALLS", true);
  cursor->OpenCursor(false);
  // The changed header gives the close something to write; without it there might be no write to
  // fail.
  cursor->UpdateDataHeader("", "changed", 7, 1, 2);
  // The failure is armed only around the close, so that creating and opening the table before it
  // and opening it again afterwards work on files that do not fail.
  files.traffic.counting = true;
  files.traffic.failWrite = 1;
  EXPECT_EQ(RaisedCode([&] { cursor->CloseCursor(false); }), NOVRIX_WRITEERR);
  files.traffic.counting = false;
  EXPECT_FALSE(cursor->Opened());
  EXPECT_EQ(cursor->Table(), nullptr);
  EXPECT_FALSE(directory->GetHasOpenTables());
  // The cursor can open the table again.
  cursor->OpenCursor(false);
  EXPECT_TRUE(cursor->Opened());
}

// The clone shares the table object and therefore its read lock. Making one has to leave the lock
// as it was found, both when somebody already holds it and when the clone had to take it.
TEST_F(CursorTables, ACloneReleasesOnlyTheReadLockItTook) {
  Create("CALLS", {MakeField("Number", kFieldTypeInteger)}, {1});
  auto cursor = Cursor("CALLS");
  cursor->OpenCursor(false);
  // Another operation on the table holds the read lock while the clone is made.
  cursor->ReadLockTable();
  auto clone = cursor->CloneCursor();
  // Still locked, because this hold belongs to the source. A clone that unlocked without asking
  // who had locked would end the other operation's protection halfway through.
  EXPECT_TRUE(cursor->Table()->ReadLocked());
  cursor->ReadUnlockTable();
  // Under strict change detection the clone takes the lock itself and gives it back.
  session->SetStrictChangeDetection(true);
  auto strict = cursor->CloneCursor();
  EXPECT_FALSE(cursor->Table()->ReadLocked());
}

// Where the text index's first data page lies in the index file.
std::int64_t TextParamsPage(TDataCursor& cursor) {
  // The page number can be read only through an open cursor. It is closed again before returning,
  // so the caller can patch the file while no cursor of the test has the table open.
  cursor.OpenCursor(false);
  const std::uint32_t page = cursor.GetIndexDefinition(kTextSlot).DataRootPage;
  cursor.CloseCursor(false);
  return PageOffsetOf(page);
}

// Each case breaks one thing the reader of the chain relies on: the count, the page type, a
// length, or the link to the next page. All of them must end in NOVRIX_INDEXCORRUPT and give the
// read lock back.
TEST_F(CursorTables, DamagedTextParameterChainsRaiseIndexCorrupt) {
  std::vector<String> words;
  // Each word has 11 characters and is stored with a 4-byte length, so 300 of them and the 4-byte
  // count take 4 + 300 * 15 = 4504 bytes. That is more than the 4083 a page holds, so the chain is
  // sure to have a second page.
  for (int i = 0; i < 300; ++i) words.push_back("WORD" + std::to_string(1000 + i) + "XYZ");
  TTextIndexParams params;
  params.StopWords = words;
  struct Case {
    const char* Damage;
    std::int64_t Offset; // from the first data page
    std::vector<std::uint8_t> Bytes;
  };
  // Offsets below it lie in the page header, where byte 0 is the page type and the 4 bytes from 7
  // are the next page's number. The data begins with the word count, and the first word's length
  // follows 4 bytes later.
  constexpr std::int64_t kData = static_cast<std::int64_t>(kPageHeaderSize);
  const std::vector<Case> cases = {
      {"a word count of -1", kData, LE32(0xFFFFFFFF)},
      {"a page of another type", 0, {kPageLeaf}},
      {"a word longer than a page", kData + 4, LE32(5000)},
      {"a chain without its second page", 7, LE32(0)},
  };
  // With the link cut, the first page still yields 271 whole words (4 + 271 * 15 = 4069 bytes)
  // while the count promises 300, so the reader runs out of pages before it runs out of words.
  for (const Case& c : cases) {
    Create("NOTES", {MakeField("Note", kFieldTypeBlob, 0, 22)}, {}, {}, 0, &params, {1});
    auto cursor = Cursor("NOTES");
    const std::int64_t page = TextParamsPage(*cursor);
    Patch("NOTES.IDX", page + c.Offset, c.Bytes);
    // Opening must succeed on the damaged file: this call stands outside RaisedCode, and the error
    // is expected only once the stop words are asked for.
    cursor->OpenCursor(false);
    EXPECT_EQ(RaisedCode([&] { cursor->GetTextStopWords(); }), NOVRIX_INDEXCORRUPT) << c.Damage;
    EXPECT_FALSE(cursor->Table()->ReadLocked()) << c.Damage;
    cursor->CloseCursor(false);
    // The damaged table is deleted so that the next case starts from a newly written chain and
    // meets only its own damage.
    Cursor("NOTES")->DeleteTable();
  }
  // A chain whose first page names itself as the next: raised at the first step, not after walking the file.
  Create("NOTES", {MakeField("Note", kFieldTypeBlob, 0, 22)}, {}, {}, 0, &params, {1});
  auto cursor = Cursor("NOTES");
  const std::int64_t page = TextParamsPage(*cursor);
  // Dividing the byte offset by the page size gives the page's own number back, and this goes into
  // the link at offset 7. A reader that only followed links would circle here.
  Patch("NOTES.IDX", page + 7, LE32(static_cast<std::uint32_t>(page / kIndexPageSize)));
  cursor->OpenCursor(false);
  EXPECT_EQ(RaisedCode([&] { cursor->GetTextStopWords(); }), NOVRIX_INDEXCORRUPT);
}

// The writer may break the chain between a length and its word but not inside either of them. The
// test checks the place of the break in the file and then that the reader, following the same
// rule, gets all the words back.
TEST_F(CursorTables, TextParametersSpanningTwoPagesSplitNoItem) {
  std::vector<String> words;
  // 4083 bytes hold the count and 339 words of 8 characters (12 bytes each) with 11 bytes left: the next length
  // still fits, the next word's 8 bytes do not.
  for (int i = 0; i < 341; ++i) words.push_back("W" + std::to_string(1000000 + i));
  // The 340th word is "W1000339", as the numbering starts from 0. Its length takes 4 of the 11
  // bytes left and leaves 7, one too few for the word. The 341st then lies wholly on the second
  // page.
  TTextIndexParams params;
  params.StopWords = words;
  Create("NOTES", {MakeField("Note", kFieldTypeBlob, 0, 22)}, {}, {}, 0, &params, {1});
  auto cursor = Cursor("NOTES");
  const std::int64_t page = TextParamsPage(*cursor);
  const std::string index = MemoryFileBytes("NOTES.IDX");
  const auto second = GetLE<std::uint32_t>(std::span(reinterpret_cast<const std::uint8_t*>(index.data()),
                                                     index.size()), static_cast<std::size_t>(page + 7));
  ASSERT_NE(second, 0u);
  EXPECT_EQ(static_cast<std::uint8_t>(index[static_cast<std::size_t>(PageOffsetOf(second))]), kPageData);
  // The 340th word's length sits at the end of the first page, its bytes start the second.
  const std::size_t lastLength = static_cast<std::size_t>(page) + kPageHeaderSize + 4 + 339 * 12;
  EXPECT_EQ(index[lastLength], 8);
  EXPECT_EQ(index.substr(static_cast<std::size_t>(PageOffsetOf(second)) + kPageHeaderSize, 8), "W1000339");
  cursor->OpenCursor(false);
  EXPECT_EQ(cursor->GetTextStopWords().Count(), 341);
}

// One cursor goes from a table with changed text parameters to another table and back. Neither the
// parameters it held nor the mark that they need writing may go along to the next table.
TEST_F(CursorTables, AReusedCursorReadsTheNextTablesParametersAndWritesNothingThere) {
  TTextIndexParams params;
  params.StopWords = std::vector<String>{"first"};
  Create("FIRST", {MakeField("Note", kFieldTypeString, 40)}, {}, {}, 0, &params, {1});
  params.StopWords = std::vector<String>{"second"};
  Create("SECOND", {MakeField("Note", kFieldTypeString, 40)}, {}, {}, 0, &params, {1});
  auto cursor = Cursor("FIRST");
  cursor->OpenCursor(false);
  const std::vector<String> changed = {"changed"};
  // Only the stop words change; the space and include characters are handed back as they were
  // read. The change reaches FIRST's file by the close that follows.
  cursor->SetTextIndexParams(&changed, cursor->GetTextSpaceChars(), cursor->GetTextIncludeChars());
  cursor->CloseCursor(false);
  cursor->SetTableName("SECOND");
  cursor->OpenCursor(false);
  ASSERT_EQ(cursor->GetTextStopWords().Count(), 1);
  EXPECT_EQ(cursor->GetTextStopWords().Strings(0), "second");
  // The bytes are taken after the parameters were read and compared after the close, so they show
  // that reading alone makes the close write nothing into SECOND's index file.
  const std::string before = MemoryFileBytes("SECOND.IDX");
  cursor->CloseCursor(false);
  EXPECT_EQ(MemoryFileBytes("SECOND.IDX"), before);
  cursor->SetTableName("FIRST");
  cursor->OpenCursor(false);
  // The same cursor now finds "changed", which shows that FIRST did receive the change and that
  // SECOND's words were dropped in turn.
  EXPECT_EQ(cursor->GetTextStopWords().Strings(0), "changed");
}

// A table of an older version is recognised by its version byte alone. Nothing else in its header
// is used, so the encryption it was created with is not reported and no password is asked for.
TEST_F(CursorTables, OlderTableVersionsReportTheirVersionWithoutAPassword) {
  int asked = 0;
  for (std::uint8_t version : {3, 4}) {
    Create("OLD", {MakeField("Number", kFieldTypeInteger)}, {1}, {}, 0, nullptr, {}, "secret");
    // Byte 8 of the data file holds the version. Patching it leaves the rest of an encrypted
    // current table in place, which makes any use of those other bytes show up.
    Patch("OLD.DAT", 8, {version});
    auto cursor = Cursor("OLD");
    // The callback is a plain function pointer and can capture nothing, so the address of the
    // counter travels as the user data.
    cursor->SetPasswordCallback(reinterpret_cast<std::uintptr_t>(&asked), [](std::uintptr_t calls, TDataCursor&) {
      ++*reinterpret_cast<int*>(calls);
      return false;
    });
    TDataHeader header;
    cursor->GetDataHeader(header);
    EXPECT_EQ(header.Version(), version);
    // Once the version is cleared, the header must equal a newly constructed one, byte for byte.
    header.SetVersion(0);
    EXPECT_EQ(header.Bytes(), TDataHeader().Bytes()) << "all zeros but the version";
    EXPECT_EQ(cursor->GetVersionNum(), version == 3 ? "1.08" : "2.00");
    EXPECT_FALSE(cursor->GetEncrypted());
    // Opening checks the version; deleting and renaming do not.
    EXPECT_EQ(RaisedCode([&] { cursor->OpenCursor(false); }), NOVRIX_OLDVERSION);
    // The rename also changes the cursor's own table name, so the DeleteTable below removes
    // "OLDER", and the next round can create "OLD" again.
    cursor->RenameTable("OLDER");
    EXPECT_EQ(cursor->TableName(), "OLDER");
    EXPECT_TRUE(directory->DataTableExists("OLDER", true));
    cursor->DeleteTable();
    EXPECT_FALSE(directory->DataTableExists("OLDER", true));
  }
  EXPECT_EQ(asked, 0);
}

TEST_F(CursorTables, ClosedCursorsReportTheHeaderAndDescrambleItsTexts) {
  Create("LOCKED", {MakeField("Number", kFieldTypeInteger)}, {1}, {}, 0, nullptr, {}, "secret");
  auto writer = Cursor("LOCKED", true);
  // The writer opens an encrypted table and so needs the password in the session. All passwords
  // are deleted afterwards, so the second cursor starts without one.
  session->AddPassword("secret");
  writer->OpenCursor(false);
  writer->UpdateDataHeader("secret", "Private calls", 12, 3, 4);
  writer->CloseCursor(false);
  session->DeleteAllPasswords();
  auto cursor = Cursor("LOCKED");
  // A callback that goes on without adding a password is asked once, not for ever.
  int asked = 0;
  cursor->SetPasswordCallback(reinterpret_cast<std::uintptr_t>(&asked), [](std::uintptr_t calls, TDataCursor&) {
    ++*reinterpret_cast<int*>(calls);
    return true;
  });
  EXPECT_EQ(RaisedCode([&] { cursor->GetDescription(); }), NOVRIX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(RaisedCode([&] { cursor->OpenCursor(false); }), NOVRIX_NOTSUFFTABLERIGHTS);
  // Two refused operations, one call each. Returning true only asks for another try, and a retry
  // that still lacks the password ends in the error, not in a second question.
  EXPECT_EQ(asked, 2);
  session->AddPassword("secret");
  EXPECT_EQ(cursor->GetDescription(), "Private calls");
  EXPECT_EQ(cursor->GetPassword(), "secret");
  EXPECT_TRUE(cursor->GetEncrypted());
  EXPECT_EQ(cursor->GetLastRecordID(), 12);
  EXPECT_EQ(cursor->GetPhysicalRecordsUsed(), 0u);
  TIndexHeader untouched;
  // A byte set beforehand tells an untouched header from one that was filled or cleared.
  untouched.Bytes()[100] = 7;
  cursor->GetIndexHeader(untouched);
  EXPECT_EQ(untouched.Bytes()[100], 7) << "a closed cursor leaves the variable alone";
}

// The second round meets the backup files of the first and has to replace them. The backup moves
// the table's files away, which is why the table no longer exists and can be created again in the
// next round.
TEST_F(CursorTables, TwoBackupsKeepOneSetOfBackupFiles) {
  for (int round = 0; round < 2; ++round) {
    Create("CALLS", {MakeField("Number", kFieldTypeInteger), MakeField("Note", kFieldTypeBlob, 0, 22)}, {1});
    Cursor("CALLS")->InternalBackupTable();
    EXPECT_FALSE(directory->DataTableExists("CALLS", true));
  }
  for (const char* name : {"CALLS.DBK", "CALLS.IBK", "CALLS.BBK"}) EXPECT_TRUE(FileNameExists(name, true)) << name;
}

// The names run from the table's side: LoadFromBuffer fills the caller's buffer from the table,
// and SaveToBuffer writes the buffer into the table. Each is enclosed in its own Begin and End
// call.
TEST_F(CursorTables, AMemoryImageSavedIntoAnotherTableGivesTheSameFiles) {
  const std::vector<TFieldDefinition> fields = {MakeField("Number", kFieldTypeInteger),
                                                MakeField("Name", kFieldTypeString, 20)};
  Create("SOURCE", fields, {1}, {Secondary("ByName", {2}, false)});
  // TARGET has no secondary index, so the "ByName" found in it later can only have come with the
  // image.
  Create("TARGET", fields, {1});
  auto source = Cursor("SOURCE", true);
  source->OpenCursor(false);
  source->UpdateDataHeader("", "copied", 5, 1, 1);
  for (std::int32_t n : {1, 2}) {
    std::vector<std::uint8_t> record(source->RecordSize(), 0);
    // Field values pass through a buffer of 251 bytes, of which an integer uses the first 4.
    std::vector<std::uint8_t> value(251, 0);
    std::memcpy(value.data(), &n, sizeof n);
    source->PutField(1, record, value, false, false);
    source->AppendRecord(record, false);
  }
  source->CloseCursor(false);
  source->OpenCursor(false);
  source->BeginBufferLoad();
  std::vector<std::uint8_t> image(source->GetBufferSize());
  EXPECT_EQ(image.size() % 4096, 0u);
  EXPECT_EQ(source->LoadFromBuffer(image, 0), image.size());
  source->EndBufferLoad();
  source->CloseCursor(false);
  auto target = Cursor("TARGET", true);
  target->OpenCursor(false);
  target->BeginBufferSave();
  // An empty piece is accepted and must not count as the image: the whole image still follows at
  // offset 0.
  target->SaveToBuffer({}, 0);
  target->SaveToBuffer(image, 0);
  target->EndBufferSave();
  // The target is not reopened. Its open cursor must itself take over the description, the record
  // count and the indexes that came with the image.
  EXPECT_EQ(target->GetDescription(), "copied");
  EXPECT_EQ(target->GetRecordCount(), 2) << "the count of the image's records";
  target->InternalSetIndexPos(1);
  EXPECT_EQ(target->ActiveIndexName(), "ByName");
  target->CloseCursor(false);
  for (const char* extension : {".DAT", ".IDX"}) {
    std::string from = MemoryFileBytes(std::string("SOURCE") + extension);
    std::string to = MemoryFileBytes(std::string("TARGET") + extension);
    // The update stamps are raised past both tables' old ones; every other byte is the image's.
    from.replace(0, 4, 4, '\0');
    to.replace(0, 4, 4, '\0');
    EXPECT_EQ(from, to) << extension;
  }
}

// A computed field may stand anywhere in the mapping, but its value is placed behind the stored
// record. The stored fields keep their offsets, and a record read from the file fits without being
// moved.
TEST_F(CursorTables, AFieldMappingPlacesComputedFieldsAfterTheRecord) {
  Create("CALLS", {MakeField("Number", kFieldTypeInteger), MakeField("Name", kFieldTypeString, 20)}, {1});
  auto cursor = Cursor("CALLS");
  cursor->OpenCursor(false);
  const std::uint16_t stored = cursor->RecordSize();
  std::vector<TFieldDefinition> mapping = {cursor->FieldDefinition(1), MakeField("Twice", kFieldTypeInteger),
                                           cursor->FieldDefinition(2)};
  mapping[1].FieldNumber = 3;
  mapping[1].Computed = true;
  cursor->SetFieldMapping(mapping);
  EXPECT_TRUE(cursor->HasComputedFields());
  EXPECT_EQ(cursor->FieldCount(), 3);
  // The first field starts at 9, behind the record's prefix of status, number and ID.
  EXPECT_EQ(cursor->FieldDefinition(1).Offset, 9);
  // Second in the list, yet at the end of the record: its 5 bytes are what makes RecordSize grow
  // from stored to stored + 5.
  EXPECT_EQ(cursor->FieldDefinition(2).Offset, stored);
  EXPECT_EQ(cursor->RecordSize(), stored + 5);
  EXPECT_TRUE(cursor->FieldDefinition(2).Origin.empty());
  // The default mapping of the list gives every field its origin in this table, the places staying.
  cursor->SetDefaultFieldMapping();
  EXPECT_EQ(cursor->FieldDefinition(2).Origin, "CALLS.Twice");
  // The source number is the FieldNumber given in the mapping above, 3, and not the field's place
  // in the list, 2.
  EXPECT_EQ(cursor->FieldDefinition(2).SourceFieldNumber, 3);
  EXPECT_EQ(cursor->FieldDefinition(2).DatabaseName, directory->GetDirectoryPath());
  EXPECT_EQ(cursor->FieldDefinition(3).Origin, "CALLS.Name");
  EXPECT_EQ(cursor->FieldDefinition(2).Offset, stored);
  EXPECT_EQ(cursor->RecordSize(), stored + 5);
  // A mapping is checked as a structure's fields are.
  mapping[1].FieldName = "Name";
  EXPECT_EQ(RaisedCode([&] { cursor->SetFieldMapping(mapping); }), NOVRIX_INVALIDFIELDNAME);
}

// The table has a primary index as well, yet the code reported is the one for missing exclusive
// access.
TEST_F(CursorTables, SortingNeedsAnExclusiveCursorAndATableWithoutIndexes) {
  Create("CALLS", {MakeField("Number", kFieldTypeInteger)}, {1});
  auto cursor = Cursor("CALLS");
  cursor->OpenCursor(false);
  EXPECT_EQ(RaisedCode([&] { cursor->SortRecordBuffers({}); }), NOVRIX_NEEDEXCLACCESS);
}

TEST_F(CursorTables, ASortThatKeepsTheFirstRecordsLeavesTheCursorCountingThem) {
  // This table has no key at all and the cursor is exclusive, so the sort is allowed.
  Create("CALLS", {MakeField("Number", kFieldTypeInteger)}, {});
  auto cursor = Cursor("CALLS", true);
  cursor->OpenCursor(false);
  for (std::int32_t n : {3, 1, 2, 5, 4}) {
    std::vector<std::uint8_t> record(cursor->RecordSize(), 0);
    std::vector<std::uint8_t> value(251, 0);
    std::memcpy(value.data(), &n, sizeof n);
    cursor->PutField(1, record, value, false, false);
    cursor->AppendRecord(record, false);
  }
  ASSERT_EQ(cursor->GetRecordCount(), 5);
  TSortRequest request;
  request.Fields = {cursor->GetPhysicalFieldDefinition(1)};
  // The limit applies to the sorted order, not to the order of entry: 3, 1, 2, 5, 4 becomes 1 to
  // 5, of which 1 and 2 stay. The first two entered would have been 3 and 1.
  request.MaxRecords = 2;
  cursor->SortRecordBuffers(request);
  EXPECT_EQ(cursor->GetRecordCount(), 2);
  std::vector<std::int32_t> numbers;
  std::vector<std::uint8_t> record(cursor->RecordSize(), 0);
  // No SetToBegin is needed: the sort leaves the cursor in front of the first record.
  // GetNextRecord returns 0 for a record read, and another result ends the loop.
  while (cursor->GetNextRecord(record) == 0) {
    std::vector<std::uint8_t> value(251, 0);
    bool isNull = false;
    cursor->GetField(1, record, value, isNull);
    std::int32_t n = 0;
    std::memcpy(&n, value.data(), sizeof n);
    numbers.push_back(n);
  }
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2}));
}

} // namespace
} // namespace novrix
