// BLOB values of remote cursors against the test server over TCP on localhost: servers from 3.11 let the client keep
// the open values (only the open and the last free of a value are sent, the values a post writes travel with the
// append or modify), older servers answer every call; what reaches the files, what stays open on either side, and
// bad open replies.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <set>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_protocol.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/testing/table_factory.h"
#include "tools/remoteserver/tests/remote_fixture.h"

namespace novrix::testserver {
namespace {

using novrix::testing::FakeDirectory;
using novrix::testing::MakeField;
using novrix::testing::TableFactory;
using novrix::testing::TableSpec;
using Lines = std::vector<std::string>;

constexpr std::uint16_t kNote = 2;
constexpr std::uint16_t kMemo = 3;

Bytes Join(const std::vector<Bytes>& items) {
  Bytes joined;
  for (const Bytes& item : items) {
    const auto size = static_cast<std::uint32_t>(item.size());
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&size);
    joined.insert(joined.end(), raw, raw + sizeof size);
    joined.insert(joined.end(), item.begin(), item.end());
  }
  return joined;
}

Bytes U32(std::uint32_t value) {
  Bytes bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

// The server's database "Notes" in a folder of its own with the table NOTES: Number (integer, primary key) and the
// memos Note and Memo, empty at start.
class RemoteBlobTest : public ::testing::Test {
protected:
  void SetUp() override {
    TableSpec spec;
    spec.Fields = {MakeField("Number", kFieldTypeInteger), MakeField("Note", kFieldTypeBlob, 0, 1),
                   MakeField("Memo", kFieldTypeBlob, 0, 1)};
    spec.PrimaryKey = {1};
    FakeDirectory files(folder_);
    TableFactory(files, false).Create("NOTES", spec);
  }
  void TearDown() override {
    cursors_.clear();
    remote_.reset();
  }

  void Start(std::int64_t version) {
    TServerOptions options;
    options.Version = version;
    options.Databases["Notes"] = folder_;
    remote_ = std::make_unique<RemoteFixture>(options);
    remote_->LogIn();
    directory_ = &remote_->session.OpenDataDirectory("Notes", "", false);
  }
  TTestServer& Server() { return remote_->server; }

  TDataCursor& Open() {
    cursors_.push_back(std::make_unique<TDataCursor>(*directory_, false));
    TDataCursor& cursor = *cursors_.back();
    cursor.SetTableName("NOTES");
    cursor.OpenCursor(false);
    return cursor;
  }

  static std::vector<std::uint8_t> NewRecord(TDataCursor& cursor, std::int32_t number) {
    std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
    cursor.InitRecord(record);
    std::vector<std::uint8_t> value(251, 0);
    std::memcpy(value.data(), &number, 4);
    cursor.PutField(1, record, value, false, false);
    return record;
  }
  // Opens the value for writing (freed at post) and makes it `text`.
  static void Write(TDataCursor& cursor, std::span<std::uint8_t> record, std::uint16_t field, const std::string& text) {
    std::int32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(field, record, kReadWrite, false, true, size), 0);
    ASSERT_EQ(cursor.PutBlob(field, record, 0, std::ssize(text), AsBytes(text), false), 0);
    ASSERT_EQ(cursor.TruncateBlob(field, record, std::ssize(text), false), 0);
  }
  // The whole value, opened and freed again.
  static std::string Read(TDataCursor& cursor, std::span<std::uint8_t> record, std::uint16_t field) {
    std::int32_t size = 0;
    EXPECT_EQ(cursor.OpenBlob(field, record, 0, false, false, size), 0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::int32_t read = 0;
    EXPECT_EQ(cursor.GetBlob(field, record, 0, size, bytes, read, false), 0);
    EXPECT_EQ(cursor.FreeBlob(field, record, false), 0);
    return std::string(bytes.begin(), bytes.begin() + read);
  }
  static std::vector<std::uint8_t> Fetch(TDataCursor& cursor, std::int32_t number) {
    std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
    EXPECT_TRUE(cursor.SetToRecordNumber(number));
    EXPECT_EQ(cursor.GetCurrentRecord(record, false), 0);
    return record;
  }
  // Appends record 1 with the note `text` and reads it back.
  static std::vector<std::uint8_t> AppendNote(TDataCursor& cursor, const std::string& text) {
    std::vector<std::uint8_t> record = NewRecord(cursor, 1);
    Write(cursor, record, kNote, text);
    cursor.AppendRecord(record, true);
    return First(cursor);
  }
  static std::vector<std::uint8_t> First(TDataCursor& cursor) {
    std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
    cursor.SetToBegin();
    EXPECT_EQ(cursor.GetNextRecord(record), 0);
    return record;
  }

  // The open values of the server's copy of `cursor`.
  std::size_t ServerOpenBlobs(const TDataCursor& cursor) {
    std::lock_guard lock(Server().Mutex());
    for (TServerSession* session : Server().Sessions()) {
      const auto it = session->Objects.find(cursor.GetRemoteHandle());
      if (it != session->Objects.end()) return std::static_pointer_cast<TDataCursor>(it->second)->OpenBlobCount();
    }
    ADD_FAILURE() << "no server cursor";
    return 0;
  }

  // The BLOB and record-change requests the server read since the last call, each as "code: items".
  Lines Sent() {
    static const std::set<std::uint16_t> kShown = {REQUEST_APPENDRECORD, REQUEST_MODIFYRECORD, REQUEST_DELETERECORD,
                                                   REQUEST_OPENBLOB,     REQUEST_FREEBLOB,     REQUEST_FREEALLBLOBS,
                                                   REQUEST_GETBLOB,      REQUEST_PUTBLOB,      REQUEST_TRUNCATEBLOB,
                                                   REQUEST_GETBLOBSIZE};
    Lines lines;
    for (const TRecordedRequest& request : Server().Requests()) {
      if (kShown.count(request.Code) != 0) {
        lines.push_back(std::to_string(request.Code) + ": " + DescribeItems(request.Items));
      }
    }
    Server().ClearRequests();
    return lines;
  }

  // The values of record `number` as a session on the server's folder reads them from the files.
  std::pair<std::string, std::string> ReadLocally(std::int32_t number) {
    TDataSession local(false);
    TDataDirectory& directory = local.OpenDataDirectory("Local", folder_, false);
    TDataCursor cursor(directory, false);
    cursor.SetTableName("NOTES");
    cursor.OpenCursor(false);
    std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      std::int32_t value = 0;
      std::memcpy(&value, record.data() + cursor.GetFieldDefinition(1).Offset + 1, 4);
      if (value == number) return {Read(cursor, record, kNote), Read(cursor, record, kMemo)};
    }
    ADD_FAILURE() << "no record " << number;
    return {};
  }

  qv::TScratchFolder scratch_{"novrix-remote-blob"};
  std::string folder_ = scratch_.Path() + "/";
  std::unique_ptr<RemoteFixture> remote_;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

TEST_F(RemoteBlobTest, TheItemsOfTheBlobRequestsFollowTheServersVersion) {
  const struct {
    std::int64_t version;
    Lines sent;
  } cases[] = {
      // The client keeps the values: no position, no further calls; the post carries the count and each value as
      // the server's handle (129, 257), size and contents; freeing the last use sends 63 with the server's handle in
      // the record; a delete frees all on both sides.
      {31100,
       {"62: 2 2 [32] 2 0 1", "28: 2 [32] 1 1 129 3 'abc'", "62: 2 2 [32] 2 0 1", "29: 2 [5] 0 0 [32] 0 1 1 257 1 97",
        "62: 2 2 [32] 0 0 0", "63: 2 2 [32] 0 0", "30: 2 [5] 0 0 [32] 1", "64: 2 1"}},
      // The server keeps them: every call is sent, the open carries the position, the post nothing more.
      {30900,
       {"62: 2 [5] 1 1 2 [32] 2 0 1", "68: 2 2 [32] 0", "66: 2 2 [32] 0 3 'abc' 0", "67: 2 2 [32] 3 0",
        "28: 2 [32] 1", "62: 2 [5] 0 0 2 [32] 2 0 1", "68: 2 2 [32] 0", "67: 2 2 [32] 1 0", "29: 2 [5] 0 0 [32] 0 1",
        "62: 2 [5] 0 0 2 [32] 0 0 0", "68: 2 2 [32] 0", "65: 2 2 [32] 0 1 0", "63: 2 2 [32] 0 0",
        "30: 2 [5] 0 0 [32] 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Start(c.version);
    TDataCursor& cursor = Open();
    Server().ClearRequests();
    std::vector<std::uint8_t> record = NewRecord(cursor, 1);
    Write(cursor, record, kNote, "abc");
    cursor.AppendRecord(record, true);
    std::vector<std::uint8_t> stored = First(cursor);
    std::int32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(kNote, stored, kReadWrite, false, true, size), 0);
    ASSERT_EQ(cursor.TruncateBlob(kNote, stored, 1, false), 0);
    cursor.ModifyRecord(stored, false, true);
    stored = First(cursor);
    EXPECT_EQ(Read(cursor, stored, kNote), "a");
    cursor.DeleteRecord(stored, true);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(cursor.OpenBlobCount(), 0u);
    EXPECT_EQ(ServerOpenBlobs(cursor), 0u);
    cursors_.clear();
    remote_.reset();
  }
}

TEST_F(RemoteBlobTest, ValuesWrittenOnTheClientReachTheFilesByteForByte) {
  std::string large(5000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  const struct {
    const char* name;
    std::string note, memo;       // appended
    std::string newNote, newMemo; // the modify's values ("-": not opened)
    std::string wantNote, wantMemo;
  } cases[] = {
      {"appended only", "first note", "", "-", "-", "first note", ""},
      {"rewritten longer, over several blocks", "short", "", large, "-", large, ""},
      {"emptied: the stored value is removed", "to be removed", "kept", "", "-", "", "kept"},
      {"truncated", "first note", "", "fir", "-", "fir", ""},
      {"two values of one record", "one", "two", "ONE", "TWO plus", "ONE", "TWO plus"},
  };
  Start(31100);
  std::int32_t number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++number;
    TDataCursor& cursor = Open();
    std::vector<std::uint8_t> record = NewRecord(cursor, number);
    Write(cursor, record, kNote, c.note);
    Write(cursor, record, kMemo, c.memo);
    const std::size_t reference = cursor.GetFieldDefinition(kNote).Offset + 1;
    const std::vector<std::uint8_t> handle(record.begin() + reference, record.begin() + reference + 4);
    cursor.AppendRecord(record, true);
    ASSERT_EQ(cursor.OpenBlobCount(), 0u);
    // As after a local post, the field holds the (now stale) client handle, never the server's.
    EXPECT_EQ(std::vector<std::uint8_t>(record.begin() + reference, record.begin() + reference + 4), handle);
    record = Fetch(cursor, number);
    for (const auto& [field, value] : {std::pair{kNote, c.newNote}, std::pair{kMemo, c.newMemo}}) {
      if (value != "-") Write(cursor, record, field, value);
    }
    cursor.ModifyRecord(record, false, true);
    EXPECT_EQ(cursor.OpenBlobCount(), 0u);
    EXPECT_EQ(ServerOpenBlobs(cursor), 0u);
    // An emptied value leaves its field null.
    EXPECT_EQ(record[cursor.GetFieldDefinition(kNote).Offset], c.wantNote.empty() ? 0 : 1);
    TDataCursor& fresh = Open();
    std::vector<std::uint8_t> stored = Fetch(fresh, number);
    EXPECT_EQ(Read(fresh, stored, kNote), c.wantNote);
    EXPECT_EQ(Read(fresh, stored, kMemo), c.wantMemo);
    cursors_.clear(); // the server closes the table: a local session sees what it wrote
    EXPECT_EQ(ReadLocally(number), std::pair(c.wantNote, c.wantMemo));
  }
}

// Memo values with words set, changed, cleared and deleted through a remote session: the table's files hold each
// word key once per record, no BLOB block in a deleted slot, and pass the independent checker.
// Memo values with words set, changed, cleared and deleted through a remote session (the server writes each change
// at once): after every step the table's files pass the independent checker, which finds a word key twice for one
// record and a deleted slot that still names BLOB blocks. Words that differ only in letter case (Windows-1252
// letters whose upper case lies outside a-z among them) are one key.
TEST_F(RemoteBlobTest, MemoWordsSetChangedClearedAndDeletedLeaveFilesTheCheckerPasses) {
  {
    TableSpec spec;
    spec.Fields = {MakeField("Number", kFieldTypeInteger), MakeField("Note", kFieldTypeBlob, 0, 22)};
    spec.PrimaryKey = {1};
    TTableLayout layout = TableFactory::Layout(spec);
    layout.TextIndex.KeyFieldCount = 1;
    layout.TextIndex.KeyFields[0] = kNote;
    FakeDirectory files(folder_);
    auto table = TableFactory(files, false).Closed("WORDS");
    table->SetExclusive(true);
    table->CreateTable(layout);
    table->FlushBuffers(false, true, true, true, false);
    table->CloseTable(false);
  }
  const auto check = [&](const std::string& step) {
    const std::string report = folder_ + "check.txt";
    std::string command = QV_PYTHON " " + std::string(NOVRIX_CHECK_SCRIPT);
    for (const char* file : {"WORDS.IDX", "WORDS.DAT", "WORDS.BLB"}) command += " " + folder_ + file;
    const int status = std::system((command + " > " + report + " 2>&1").c_str());
    std::ifstream in(report);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << step << ":\n" << text;
  };
  Start(31100);
  TDataCursor cursor(*directory_, false);
  cursor.SetTableName("WORDS");
  cursor.OpenCursor(false);
  const auto fetch = [&](std::int32_t number) {
    std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
    EXPECT_TRUE(cursor.SetToRecordNumber(number));
    EXPECT_EQ(cursor.GetCurrentRecord(record, false), 0);
    return record;
  };
  for (std::int32_t number = 1; number <= 3; ++number) {
    std::vector<std::uint8_t> record = NewRecord(cursor, number);
    Write(cursor, record, kNote, "alpha beta gamma");
    cursor.AppendRecord(record, true);
  }
  check("appended");
  for (const char* text : {"alpha gamma delta", "", "alpha beta", "Alpha ALPHA \x9a\x8a \xff\x9f \x9c\x8c \xe9\xc9",
                           "beta beta epsilon"}) {
    for (std::int32_t number = 1; number <= 3; ++number) {
      std::vector<std::uint8_t> record = fetch(number);
      Write(cursor, record, kNote, text);
      cursor.ModifyRecord(record, false, true);
    }
    check(std::string("changed to \"") + text + "\"");
  }
  std::vector<std::uint8_t> record = fetch(2);
  cursor.DeleteRecord(record, true);
  check("deleted");
  cursor.CloseCursor(false);
}

TEST_F(RemoteBlobTest, OnlyTheOpenAndTheLastFreeOfAValueReachTheServer) {
  Start(31100);
  TDataCursor& cursor = Open();
  std::vector<std::uint8_t> stored = AppendNote(cursor, "stored value");
  const std::size_t offset = cursor.GetFieldDefinition(kNote).Offset;
  const std::vector<std::uint8_t> closed(stored.begin() + offset, stored.begin() + offset + 9);
  Server().ClearRequests();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round); // a value freed and opened again is a new open on both sides
    std::int32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(kNote, stored, kReadWrite, false, false, size), 0);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(ServerOpenBlobs(cursor), 1u);
    ASSERT_EQ(cursor.OpenBlob(kNote, stored, 0, false, false, size), 0); // a second use
    std::vector<std::uint8_t> bytes(20, 0);
    std::int32_t read = 0;
    EXPECT_EQ(cursor.GetBlob(kNote, stored, 7, 20, bytes, read, false), NOVRIX_ENDOFBLOB);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + read), "value");
    EXPECT_EQ(cursor.PutBlob(kNote, stored, 14, 2, AsBytes("!!"), false), 0);
    EXPECT_EQ(cursor.GetBlobSize(kNote, stored, false, size), 0);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(cursor.TruncateBlob(kNote, stored, 6, false), 0);
    EXPECT_EQ(cursor.FreeBlob(kNote, stored, false), 0);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(cursor.FreeBlob(kNote, stored, false), 0);
    EXPECT_EQ(Sent().size(), 1u);
    // The field holds its stored reference again, never a handle of either side; the changes are dropped.
    EXPECT_EQ(std::vector<std::uint8_t>(stored.begin() + offset, stored.begin() + offset + 9), closed);
    EXPECT_EQ(cursor.OpenBlobCount(), 0u);
    EXPECT_EQ(ServerOpenBlobs(cursor), 0u);
    EXPECT_EQ(cursor.GetBlobSize(kNote, stored, false, size), NOVRIX_INVALIDBLOBHANDLE);
  }
  EXPECT_EQ(Read(cursor, stored, kNote), "stored value");
}

TEST_F(RemoteBlobTest, AValueMovedToBeFreedAtPostIsFreedOnBothSides) {
  Start(31100);
  TDataCursor& cursor = Open();
  std::vector<std::uint8_t> stored = AppendNote(cursor, "read first");
  std::int32_t size = 0;
  ASSERT_EQ(cursor.OpenBlob(kNote, stored, 0, false, false, size), 0); // the server's copy stays at post
  Write(cursor, stored, kNote, "then written");                        // here it moves to be freed at post
  Server().ClearRequests();
  cursor.ModifyRecord(stored, false, true);
  EXPECT_EQ(Sent(), (Lines{"29: 2 [5] 0 0 [32] 0 1 1 257 12 'then written'", "63: 2 2 [32] 1 0"}));
  EXPECT_EQ(cursor.OpenBlobCount(), 0u);
  EXPECT_EQ(ServerOpenBlobs(cursor), 0u);
  stored = First(cursor);
  EXPECT_EQ(Read(cursor, stored, kNote), "then written");
}

TEST_F(RemoteBlobTest, AValueMovedToBeKeptPastThePostStaysOpenOnBothSides) {
  Start(31100);
  TDataCursor& cursor = Open();
  std::vector<std::uint8_t> stored = AppendNote(cursor, "first");
  Write(cursor, stored, kNote, "kept value"); // freed at post on both sides
  std::int32_t size = 0;
  ASSERT_EQ(cursor.OpenBlob(kNote, stored, kReadWrite, false, false, size), 0); // now kept past the post
  cursor.ModifyRecord(stored, false, true);
  EXPECT_EQ(cursor.OpenBlobCount(), 1u);
  EXPECT_EQ(ServerOpenBlobs(cursor), 1u);
  std::vector<std::uint8_t> bytes(20, 0);
  std::int32_t read = 0;
  EXPECT_EQ(cursor.GetBlob(kNote, stored, 0, 10, bytes, read, false), 0);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + read), "kept value");
  EXPECT_EQ(cursor.FreeBlob(kNote, stored, false), 0); // the server still has its copy to free
  EXPECT_EQ(cursor.OpenBlobCount(), 0u);
  EXPECT_EQ(ServerOpenBlobs(cursor), 0u);
  stored = First(cursor);
  EXPECT_EQ(Read(cursor, stored, kNote), "kept value");
}

// The server let go of the cursor and its values with a session it forgot: closing the cursor sends nothing, raises
// nothing and drops the values the client kept.
TEST_F(RemoteBlobTest, ACursorOfAForgottenServerSessionClosesWithoutAWord) {
  for (const std::int64_t version : {30300, 31100}) {
    SCOPED_TRACE(version);
    Start(version);
    TDataCursor& cursor = Open();
    std::vector<std::uint8_t> stored = version == 30300 ? AppendNote(cursor, "note") : First(cursor);
    std::int32_t size = 0;
    ASSERT_EQ(cursor.OpenBlob(kNote, stored, 0, false, false, size), 0);
    Server().ForgetSessions();
    EXPECT_NE(RaisedCode([&] { cursor.SetToBegin(); }), 0); // resuming is refused
    remote_->LogIn();
    Server().ClearRequests();
    EXPECT_EQ(RaisedCode([&] { cursor.CloseCursor(false); }), 0);
    EXPECT_EQ(cursor.OpenBlobCount(), 0u);
    EXPECT_TRUE(Server().Requests().empty());
    cursors_.clear();
    EXPECT_TRUE(Server().Requests().empty());
  }
}

TEST_F(RemoteBlobTest, CancellingLeavesNothingOpenOnEitherSide) {
  Start(31100);
  TDataCursor& cursor = Open();
  std::vector<std::uint8_t> stored = AppendNote(cursor, "kept");
  const std::vector<std::uint8_t> asRead = stored;
  Write(cursor, stored, kNote, "dropped");
  Write(cursor, stored, kMemo, "dropped too");
  std::int32_t size = 0;
  ASSERT_EQ(cursor.OpenBlob(kNote, stored, 0, false, false, size), 0);
  ASSERT_EQ(ServerOpenBlobs(cursor), 2u);
  cursor.CancelAllBlobs(stored);
  cursor.CancelRecord();
  EXPECT_EQ(cursor.OpenBlobCount(), 0u);
  EXPECT_EQ(ServerOpenBlobs(cursor), 0u);
  EXPECT_EQ(stored, asRead);
  EXPECT_EQ(Read(cursor, stored, kNote), "kept");
  EXPECT_EQ(Read(cursor, stored, kMemo), "");
}

TEST_F(RemoteBlobTest, The129thOpenValueIsRefusedWithoutARequest) {
  Start(31100);
  TDataCursor& cursor = Open();
  std::vector<std::vector<std::uint8_t>> records(TDataCursor::kMaxOpenBlobs + 1, NewRecord(cursor, 1));
  std::int32_t size = 0;
  for (std::size_t i = 0; i < TDataCursor::kMaxOpenBlobs; ++i) {
    ASSERT_EQ(cursor.OpenBlob(kNote, records[i], 0, false, false, size), 0);
  }
  Server().ClearRequests();
  EXPECT_EQ(cursor.OpenBlob(kNote, records.back(), 0, false, false, size), NOVRIX_OPENBLOBLIMIT);
  EXPECT_TRUE(Sent().empty());
  cursor.FreeAllBlobs(true, false);
  EXPECT_EQ(Sent(), Lines{"64: 2 1"});
  EXPECT_EQ(cursor.OpenBlobCount(), 0u);
  EXPECT_EQ(ServerOpenBlobs(cursor), 0u);
}

TEST_F(RemoteBlobTest, ABadOpenReplyRaisesTheItemErrorWithNothingAllocatedAndTheSessionGoesOn) {
  Start(31100);
  TDataCursor& cursor = Open();
  const std::size_t reference = cursor.GetFieldDefinition(kNote).Offset + 1;
  // The reply to an open of a stored value: status, record, size (u32), contents.
  const struct {
    const char* name;
    std::function<void(std::vector<Bytes>& items)> edit;
    bool serverFreed; // the client still learnt the server's handle and gave the value back
  } cases[] = {
      {"size beyond the reply", [](std::vector<Bytes>& items) { items[2] = U32(1000); }, true},
      {"size far above the cap", [](std::vector<Bytes>& items) { items[2] = U32(0xFFFFFFF0u); }, true},
      {"contents shorter than the size", [](std::vector<Bytes>& items) { items[3].pop_back(); }, true},
      {"size missing", [](std::vector<Bytes>& items) { items.resize(2); }, true},
      {"record of the wrong size", [](std::vector<Bytes>& items) { items[1].push_back(0); }, false},
      {"no handle in the field",
       [reference](std::vector<Bytes>& items) { std::memcpy(items[1].data() + reference, "\x01\0\0\0", 4); }, false},
  };
  std::vector<std::uint8_t> stored = AppendNote(cursor, "stored value");
  const std::vector<std::uint8_t> asRead = stored;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server().SetReplyEdit(REQUEST_OPENBLOB, [&c](Bytes& raw) {
      std::vector<Bytes> items = SplitItems(raw);
      c.edit(items);
      raw = Join(items);
    });
    std::int32_t size = 0;
    EXPECT_EQ(RaisedCode([&] { cursor.OpenBlob(kNote, stored, 0, false, false, size); }), NOVRIX_UNCOMPRESS);
    EXPECT_EQ(stored, asRead);
    EXPECT_EQ(cursor.OpenBlobCount(), 0u);
    if (c.serverFreed) {
      EXPECT_EQ(ServerOpenBlobs(cursor), 0u);
    }
    cursor.FreeAllBlobs(true, false);
    EXPECT_EQ(Read(cursor, stored, kNote), "stored value");
  }
}

} // namespace
} // namespace novrix::testserver
