// Cursors of a remote session against the test server over TCP on localhost: the items each cursor request carries,
// what the client makes of the replies, read-ahead, the version gates of opening and cancelling, callback replies
// and bad replies.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine/core/data_cursor.h"
#include "engine/core/testing/record_loader.h"
#include "engine/core/remote_cursor.h"
#include "engine/core/remote_positions.h"
#include "engine/core/table_structure.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/testing/table_factory.h"
#include "platform/rtl/clock.h"
#include "tools/remoteserver/tests/remote_fixture.h"

namespace novrix::testserver {
namespace {

using novrix::testing::FakeDirectory;
using novrix::testing::MakeField;
using novrix::testing::TableFactory;
using novrix::testing::TableSpec;

// The server's database "Phone" in a folder of its own with the table PHONE: Number (integer, primary key) and Name
// (string of 20, index "ByName"), holding Ann 1, Bob 2 and Cid 3.
class RemoteCursorTest : public ::testing::Test {
protected:
  // Builds the table with a local session before any server exists. The locals are destroyed in
  // reverse order, loader, cursor, then session, so nothing here holds the table when a test
  // starts its server. Key fields are given by number, counted from 1.
  void SetUp() override {
    TableSpec spec;
    spec.Fields = {MakeField("Number", kFieldTypeInteger), MakeField("Name", kFieldTypeString, 20)};
    spec.PrimaryKey = {1};
    spec.Indexes = {{"ByName", {2}, false}};
    FakeDirectory files(folder_);
    TableFactory(files, false).Create("PHONE", spec);
    TDataSession local(false);
    TDataCursor cursor(local.OpenDataDirectory("Local", folder_, false), false);
    cursor.SetTableName("PHONE");
    cursor.OpenCursor(false);
    TRecordLoader loader(cursor);
    for (const auto& [number, name] : {std::pair{1, "Ann"}, {2, "Bob"}, {3, "Cid"}}) {
      loader.Load(Record(cursor, number, name));
    }
  }
  // Cursors go first: destroying one closes it and frees its handle through the session that
  // remote_ owns.
  void TearDown() override {
    cursors_.clear();
    remote_.reset();
  }

  // A test may call this repeatedly to try several server versions. It must clear cursors_ before
  // the next call, because assigning remote_ destroys the session the old cursors belong to. The
  // table in folder_ stays from one call to the next.
  void Start(TServerOptions options = {}, bool lan = true) {
    options.Databases["Phone"] = folder_;
    remote_ = std::make_unique<RemoteFixture>(options, lan);
    remote_->LogIn();
    directory_ = &remote_->session.OpenDataDirectory("Phone", "", false);
  }

  TTestServer& Server() { return remote_->server; }

  // The vector holds pointers, so a reference returned earlier stays valid when the vector grows.
  // Construction alone already asks the server for a handle; opening is a separate request.
  TDataCursor& NewCursor() {
    cursors_.push_back(std::make_unique<TDataCursor>(*directory_, false));
    return *cursors_.back();
  }
  TDataCursor& Open(bool exclusive = false) {
    TDataCursor& cursor = NewCursor();
    cursor.SetTableName("PHONE");
    cursor.SetExclusive(exclusive);
    cursor.OpenCursor(false);
    return cursor;
  }

  // Builds a record from raw field values: the number as four bytes, the name as characters ended
  // by the zeros around them. The record ID stays zero, so a caller that changes a stored record
  // must put its ID in. Searches and ranges by name pass 0 as the number.
  static std::vector<std::uint8_t> Record(TDataCursor& cursor, std::int32_t number, const char* name) {
    std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
    std::vector<std::uint8_t> value(251, 0);
    std::memcpy(value.data(), &number, 4);
    cursor.PutField(1, record, value, false, false);
    // Clears the number's bytes, which would otherwise follow a name shorter than four characters.
    std::fill(value.begin(), value.end(), 0);
    std::memcpy(value.data(), name, std::strlen(name));
    cursor.PutField(2, record, value, false, false);
    return record;
  }
  // The value is read up to its first zero byte; the buffer starts zeroed and is larger than the
  // 20 characters of the field. A null field gives "<null>", which a record of zeros does too.
  static std::string Name(TDataCursor& cursor, std::span<const std::uint8_t> record) {
    std::vector<std::uint8_t> value(251, 0);
    bool isNull = false;
    cursor.GetField(2, record, value, isNull);
    return isNull ? "<null>" : std::string(reinterpret_cast<const char*>(value.data()));
  }

  // The requests the server read since the last call, each as "code: items".
  std::vector<std::string> Sent() {
    std::vector<std::string> lines;
    for (const TRecordedRequest& request : Server().Requests()) {
      // In these lines text appears in quotes, numbers stand bare, and other items show just their
      // size: "28: 2 [36] 1" is request 28 for handle 2 with a 36-byte record and a flag.
      lines.push_back(std::to_string(request.Code) + ": " + DescribeItems(request.Items));
    }
    Server().ClearRequests();
    return lines;
  }

  // Declared first because folder_ is initialized from it, and because reverse destruction then
  // ends it after everything that works in the folder.
  qv::TScratchFolder scratch_{"novrix-remote"};
  std::string folder_ = scratch_.Path() + "/";
  std::unique_ptr<RemoteFixture> remote_;
  // Points to an object the session keeps, so it goes stale when Start replaces remote_.
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

using Lines = std::vector<std::string>;

TEST_F(RemoteCursorTest, OpeningTakesTheTablesFieldsAndPositionFromTheServer) {
  Start();
  Server().ClearRequests();
  TDataCursor& cursor = NewCursor();
  EXPECT_EQ(Sent(), Lines{"14: 1"}); // the directory's handle
  // The directory took handle 1, so the first cursor gets 2. The expected requests of the other
  // tests rely on this numbering.
  EXPECT_EQ(cursor.GetRemoteHandle(), 2u);
  cursor.SetTableName("PHONE");
  cursor.OpenCursor(false);
  EXPECT_EQ(Sent(), Lines{"15: 2 'PHONE' 0 0 0"});
  EXPECT_EQ(cursor.FieldCount(), 2);
  EXPECT_EQ(cursor.FieldDefinition(2).FieldName, "Name");
  EXPECT_EQ(cursor.IndexPos(), 0);
  // The primary key is a flag byte and the 4-byte integer, 1 + 4 = 5.
  EXPECT_EQ(cursor.KeySize(), 5);
  // The counts and Bof are answered from the opening reply: the next requests recorded hold
  // nothing but the close.
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  EXPECT_EQ(cursor.GetActualRecordCount(), 3);
  EXPECT_TRUE(cursor.Bof());
  cursor.CloseCursor(false);
  EXPECT_EQ(Sent(), Lines{"16: 2"});
  EXPECT_FALSE(cursor.Opened());
  cursors_.clear();
  // Closing and freeing are separate requests. The cursor was already closed, so its destruction
  // sends the second one alone.
  EXPECT_EQ(Sent(), Lines{"18: 2"});
}

TEST_F(RemoteCursorTest, NavigationSendsTheClientsPositionAndAppliesTheReply) {
  Start();
  TDataCursor& cursor = Open();
  Server().ClearRequests();
  std::vector<std::uint8_t> record(cursor.RecordSize());
  // The steps run in order on one cursor, and each starts where the one before left it. In the
  // requests, the two numbers after the 5-byte key say whether the client stands before the first
  // or after the last record: "1 0" for the first read, "0 1" for the prior read from the end. The
  // last number of a next or prior request is how many records to send.
  const struct {
    const char* name;
    std::function<std::uint16_t()> call;
    std::string sent;
    std::uint16_t status;
    std::string current; // the record's name, or "" for none
    std::int32_t recordNumber;
  } steps[] = {
      {"first", [&] { return cursor.GetNextRecord(record); }, "26: 2 [5] 1 0 1", 0, "Ann", 1},
      {"next", [&] { return cursor.GetNextRecord(record); }, "26: 2 [5] 0 0 1", 0, "Bob", 2},
      {"to the end", [&] { cursor.SetToEnd(); return std::uint16_t{0}; }, "21: 2", 0, "", 3},
      {"prior from the end", [&] { return cursor.GetPriorRecord(record); }, "27: 2 [5] 0 1 1", 0, "Cid", 3},
      {"current", [&] { return cursor.GetCurrentRecord(record); }, "24: 2 [5] 0 0 0", 0, "Cid", 3},
      {"record number", [&] { cursor.SetToRecordNumber(1); return std::uint16_t{0}; }, "22: 2 1", 0, "", 1},
      {"clone of the current", [&] { return cursor.CloneCurrentRecord(record); }, "25: 2 [5] 0 0", 0, "Ann", 1},
      {"to the beginning", [&] { cursor.SetToBegin(); return std::uint16_t{0}; }, "20: 2", 0, "", 1},
      {"prior before the first", [&] { return cursor.GetPriorRecord(record); }, "27: 2 [5] 1 0 1",
       NOVRIX_BOF, "<null>", 1},
      {"refresh", [&] { cursor.Refresh(); return std::uint16_t{0}; }, "33: 2 [5] 1 0", 0, "", 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // A fill that no real record has, so bytes left over from the step before cannot pass for the
    // reply.
    std::fill(record.begin(), record.end(), 0xEE);
    EXPECT_EQ(step.call(), step.status);
    EXPECT_EQ(Sent(), Lines{step.sent});
    if (!step.current.empty()) {
      EXPECT_EQ(Name(cursor, record), step.current);
    }
    if (step.status != 0) {
      // A read that finds no record must clear the caller's whole buffer, not leave the 0xEE bytes
      // in it.
      EXPECT_EQ(std::count(record.begin(), record.end(), 0), std::ssize(record));
    }
    // Positions without a record still have a number: 3 after the move to the end and 1 before the
    // first record.
    EXPECT_EQ(cursor.GetRecordNumber(), step.recordNumber);
  }
}

// What has no request of its own either goes as the request that does it or fails cleanly before anything is sent;
// what the reply tells is told as a local cursor tells it.
TEST_F(RemoteCursorTest, IndexSelectionRecordNumbersAndWhatNoRequestDoes) {
  Start();
  TDataCursor& cursor = Open();
  // A second cursor that is named but not opened, for the backup below.
  TDataCursor& closed = NewCursor();
  closed.SetTableName("PHONE");
  Server().ClearRequests();
  cursor.SetIndexPos(1);
  // The index travels by name, not by position. The primary index has an empty name, which shows
  // as [0] further down.
  EXPECT_EQ(Sent(), Lines{"19: 2 'ByName'"});
  EXPECT_EQ(cursor.IndexPos(), 1);
  cursor.SetIndexPos(0);
  EXPECT_EQ(Sent(), Lines{"19: 2 [0]"});
  EXPECT_EQ(cursor.IndexPos(), 0);
  // The active index selected again, by position or by name in any case, goes to the server as well: there, as on
  // a local cursor, it drops the range and finds the record again.
  cursor.SetIndexPos(0);
  EXPECT_EQ(Sent(), Lines{"19: 2 [0]"});
  cursor.SetIndexName("");
  EXPECT_EQ(Sent(), Lines{"19: 2 [0]"});
  cursor.SetIndexPos(1);
  Server().ClearRequests();
  // Restricts the name order to "B" through "C" on one key field. "Ann" sorts before "B" and "Cid"
  // after "C", so Bob alone is left; a count of 3 afterwards shows that selecting the index
  // dropped the range.
  cursor.SetRange(false, Record(cursor, 0, "B"), 1, Record(cursor, 0, "C"), 1);
  EXPECT_EQ(cursor.GetRecordCount(), 1);
  Server().ClearRequests();
  cursor.SetIndexName("BYNAME");
  EXPECT_EQ(Sent(), Lines{"19: 2 'BYNAME'"});
  EXPECT_EQ(cursor.IndexPos(), 1);
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  cursor.SetRange(false, Record(cursor, 0, "B"), 1, Record(cursor, 0, "C"), 1);
  Server().ClearRequests();
  cursor.SetIndexPos(1);
  EXPECT_EQ(Sent(), Lines{"19: 2 'ByName'"});
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  cursor.SetIndexPos(0);
  Server().ClearRequests();

  const struct {
    const char* name;
    std::function<void()> call;
  } refused[] = {
      {"physical order", [&] { cursor.SetIndexPos(kNoIndexPos); }},
      {"another filter expression", [&] {
         const TFilterHandle handle = cursor.AddFilter("Number > 1", {});
         cursor.ActivateFilter(handle);
         // Adding and activating the first filter does send requests. They are cleared so that the
         // check sees just what the refused ResetFilter sends.
         Server().ClearRequests();
         cursor.ResetFilter(cursor.PrepareFilter("Number > 2", {}), handle);
       }},
      {"estimated counts", [&] {
         const TExpTree tree = cursor.PrepareFilter("Number > 2", {});
         cursor.GetExpressionOptimizeLevel(TExpOperator::eoNOTDEFINED, *tree, true, false);
       }},
      // The files of that name in this process's folder are not the table's.
      {"a backup", [&] { closed.InternalBackupTable(); }},
  };
  for (const auto& step : refused) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(RaisedCode(step.call), NOVRIX_REMOTEINVREQUEST);
    EXPECT_EQ(Sent(), Lines{});
  }
  // The server and the test share the folder, so a backup made by the client itself would show up
  // here.
  EXPECT_FALSE(std::filesystem::exists(folder_ + "PHONE.DBK"));
  // Zero drops every filter. The refused step left "Number > 1" active, which would hide Ann and
  // make the count below 2.
  cursor.DropFilter(0);
  EXPECT_EQ(cursor.IndexPos(), 0);
  EXPECT_EQ(cursor.GetRecordCount(), 3);

  EXPECT_TRUE(cursor.SetToRecordNumber(2));
  EXPECT_EQ(cursor.GetRecordNumber(), 2);
  // A number beyond the three records leaves the cursor at the end, and 0 leaves it at the
  // beginning; both return false.
  EXPECT_FALSE(cursor.SetToRecordNumber(7));
  EXPECT_TRUE(cursor.Eof());
  EXPECT_FALSE(cursor.SetToRecordNumber(0));
  EXPECT_TRUE(cursor.Bof());
}

// A server session that ended takes its handles with it: the new session gives the same numbers to other objects, so
// the directory and cursor of the forgotten one send nothing at all; the database opens anew on the new session.
TEST_F(RemoteCursorTest, TheObjectsOfAForgottenServerSessionSendNothing) {
  Start();
  // Kept outside cursors_ so that the test can destroy it at a chosen moment, while the new
  // session is in use.
  auto old = std::make_unique<TDataCursor>(*directory_, false);
  old->SetTableName("PHONE");
  old->OpenCursor(false);
  Server().ForgetSessions();
  EXPECT_EQ(RaisedCode([&] { old->SetToBegin(); }), NOVRIX_REMOTEUNKNOWN); // resuming is refused
  remote_->LogIn();
  Server().ClearRequests();
  std::vector<String> names;
  // The error differs from the refused resumption above: the client is logged in again, and the
  // stale object fails by itself without asking the server.
  EXPECT_EQ(RaisedCode([&] { directory_->ListTableNames(names); }), NOVRIX_REMOTECOMMLOST);
  EXPECT_EQ(RaisedCode([&] { old->SetToBegin(); }), NOVRIX_REMOTECOMMLOST);
  EXPECT_EQ(Sent(), Lines{});

  TDataDirectory* const stale = directory_;
  directory_ = &remote_->session.OpenDataDirectory("Phone", "", false);
  EXPECT_NE(directory_, stale);
  EXPECT_EQ(Sent(), Lines{"5: 'Phone'"});
  TDataCursor& fresh = Open();
  // The equal handles are the danger this test is about: a request from the old cursor would act
  // on the fresh one.
  EXPECT_EQ(fresh.GetRemoteHandle(), old->GetRemoteHandle());
  Server().ClearRequests();
  EXPECT_EQ(RaisedCode([&] { old->SetToBegin(); }), NOVRIX_REMOTECOMMLOST);
  // Cleanup must be silent too. A close or free sent for the old handle would close the fresh
  // cursor on the server, and the reads below would fail.
  old->CloseCursor(false);
  old.reset();
  remote_->session.CloseDataDirectory(stale, false);
  EXPECT_EQ(Sent(), Lines{});
  std::vector<std::uint8_t> record(fresh.RecordSize(), 0);
  fresh.SetToBegin();
  ASSERT_EQ(fresh.GetNextRecord(record), 0);
  EXPECT_EQ(Name(fresh, record), "Ann");
  directory_->ListTableNames(names);
  EXPECT_EQ(names, std::vector<String>{"PHONE"});
}

// The server asks the cursor's password callback (callback reply 0) for a table password its session lacks; the
// callback's own request that adds the password is served before its answer.
TEST_F(RemoteCursorTest, ATablePasswordTheSessionLacksIsAskedOfThePasswordCallback) {
  Start();
  // Creates the encrypted table. Its password is removed from the session again at the start of
  // each case.
  TDataCursor& maker = NewCursor();
  maker.SetTableName("SECRET");
  maker.SetExclusive(true);
  TableSpec spec;
  spec.Fields = {MakeField("Number", kFieldTypeInteger)};
  spec.PrimaryKey = {1};
  TTableStructure structure{TableFactory::Layout(spec)};
  structure.Layout.Data.Encrypted = true;
  structure.Layout.Data.Password = "hush";
  maker.CreateTable(structure, nullptr, false);
  // What the callback does and how often it ran. A null Supply means that it declines.
  struct TAsking {
    int Asked = 0;
    const char* Supply = nullptr;
  };
  const TPasswordCallback ask = [](std::uintptr_t data, TDataCursor& cursor) {
    TAsking& asking = *reinterpret_cast<TAsking*>(data);
    ++asking.Asked;
    // This request goes out while OpenCursor is still waiting for its own reply, so the client has
    // to be able to send from inside a callback.
    if (asking.Supply != nullptr) cursor.Directory().Session().AddPassword(asking.Supply);
    return asking.Supply != nullptr;
  };
  // Declining ends the opening after one question. A wrong password is followed by a second
  // question before the opening fails, and the right one opens the table after the first.
  const struct {
    const char* supply;
    int asked;
    std::uint16_t raised;
  } cases[] = {{nullptr, 1, NOVRIX_NOTSUFFTABLERIGHTS}, {"wrong", 2, NOVRIX_NOTSUFFTABLERIGHTS}, {"hush", 1, 0}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.supply == nullptr ? "declined" : test.supply);
    // Passwords stay in the session, so without this one added earlier could open the table and
    // the callback would not be asked.
    remote_->session.DeleteAllPasswords();
    TAsking asking{0, test.supply};
    TDataCursor& cursor = NewCursor();
    cursor.SetTableName("SECRET");
    cursor.SetPasswordCallback(reinterpret_cast<std::uintptr_t>(&asking), ask);
    Server().ClearRequests();
    EXPECT_EQ(RaisedCode([&] { cursor.OpenCursor(false); }), test.raised);
    EXPECT_EQ(asking.Asked, test.asked);
    EXPECT_EQ(cursor.Opened(), test.raised == 0);
  }
  // The record was cleared at the start of each round, so this holds the requests of the last
  // case, "hush".
  const std::vector<TRecordedRequest> sent = Server().Requests();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0].Code, REQUEST_OPENCURSOR);
  EXPECT_EQ(sent[1].Code, REQUEST_ADDPASSWORD);
  EXPECT_EQ(sent[1].Items, std::vector<Bytes>{AsBytes("hush")});
  EXPECT_EQ(sent[2].Code, REQUEST_CALLBACKRESPONSE);
  // The callback's true travels as a single byte of 1.
  EXPECT_EQ(sent[2].Items, std::vector<Bytes>{Bytes{1}});
}

// Tools change a table beside the protocol on the server's own cursor; the client learns of it through a reply.
TEST_F(RemoteCursorTest, WorkOnTheServersCursorReachesTheClientThroughItsNextReply) {
  Start();
  TDataCursor& cursor = Open();
  const std::uint32_t session = remote_->Client().RemoteSessionID();
  // The session ID and the handle together name the server's cursor, since handles are counted
  // within a session. The client takes no part in this and its connection stays idle.
  Server().OnServerCursor(session, cursor.GetRemoteHandle(),
                          [](TDataCursor& served) { TRecordLoader(served).Load(Record(served, 4, "Dan")); });
  // Still the count from the last reply: reading it asks the server nothing, so Dan shows up after
  // the refresh.
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  cursor.Refresh();
  EXPECT_EQ(cursor.GetRecordCount(), 4);
  std::vector<std::uint8_t> record(cursor.RecordSize());
  cursor.SetToEnd();
  ASSERT_EQ(cursor.GetPriorRecord(record), 0);
  EXPECT_EQ(Name(cursor, record), "Dan");

  int seen = 0;
  Server().OnServerDirectory(session, directory_->RemoteHandle(),
                             [&](TDataDirectory& served) { seen = served.UseCount(); });
  EXPECT_EQ(seen, 1);
  // Must not run: an unknown handle or an unknown session has to be refused before the function is
  // called.
  const auto nothing = [](auto&) { FAIL() << "no such object"; };
  EXPECT_EQ(RaisedCode([&] { Server().OnServerCursor(session, 999, nothing); }), NOVRIX_REMOTEINVREQUEST);
  EXPECT_EQ(RaisedCode([&] { Server().OnServerDirectory(session + 1, directory_->RemoteHandle(), nothing); }),
            NOVRIX_REMOTEINVREQUEST);
}

TEST_F(RemoteCursorTest, AReadAheadReplyAnswersLaterReadsUntilAnotherRequestMovesTheCursor) {
  Start();
  TDataCursor& cursor = Open();
  // Two records per reply, so the first read below brings Ann and Bob, and the request's last
  // number becomes 2.
  cursor.SetRemoteReadSize(2);
  EXPECT_EQ(cursor.GetRemoteReadSize(), 2);
  Server().ClearRequests();
  std::vector<std::uint8_t> record(cursor.RecordSize());
  EXPECT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(Name(cursor, record), "Ann");
  EXPECT_EQ(Sent(), Lines{"26: 2 [5] 1 0 2"});
  EXPECT_EQ(cursor.GetLastRequestCode(), REQUEST_GETNEXTRECORD);
  // Another cursor's request uses the session's buffers; this cursor's copy of its reply stays.
  TDataCursor& other = Open();
  // An empty span moves the cursor without copying a record out.
  EXPECT_EQ(other.GetNextRecord({}), 0);
  Server().ClearRequests();
  EXPECT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(Name(cursor, record), "Bob");
  // Bob came from the kept reply, yet the client's position moved on as if it had asked.
  EXPECT_EQ(cursor.GetRecordNumber(), 2);
  EXPECT_TRUE(Sent().empty());
  // The reply is used up: the next read asks again, from where the client stands.
  EXPECT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(Name(cursor, record), "Cid");
  // The request for two records found Cid and then the end. Both answers come from that one reply,
  // so the list below has a single line for the two reads.
  EXPECT_EQ(cursor.GetNextRecord(record), NOVRIX_EOF);
  EXPECT_EQ(Sent(), Lines{"26: 2 [5] 0 0 2"});
  // A request that moves the cursor ends the read-ahead, a flush does not.
  cursor.SetToBegin();
  cursor.SetRemoteReadSize(3);
  EXPECT_EQ(cursor.GetNextRecord(record), 0);
  cursor.FlushBuffers(false, false, false, false, false);
  EXPECT_EQ(cursor.GetLastRequestCode(), REQUEST_GETNEXTRECORD);
  EXPECT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(Name(cursor, record), "Bob");
  // A leftover reply would show itself here: Ann, Bob and Cid were read ahead and Cid is next in
  // it, but the record after number 1 is Bob.
  cursor.SetToRecordNumber(1);
  EXPECT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(Name(cursor, record), "Bob");
  EXPECT_EQ(Sent(), (Lines{"20: 2", "26: 2 [5] 1 0 3", "31: 2 0 0 0 0 0", "22: 2 1", "26: 2 [5] 0 0 3"}));
  cursor.SetRemoteReadSize(0);
  EXPECT_EQ(cursor.GetRemoteReadSize(), 1) << "at least one record";
}

TEST_F(RemoteCursorTest, RecordChangesTravelWholeAndComeBackAsStored) {
  Start();
  TDataCursor& cursor = Open();
  Server().ClearRequests();
  std::vector<std::uint8_t> record = Record(cursor, 4, "Dan");
  cursor.AppendRecord(record, true);
  // The record travels as its full 36-byte image, not as single fields.
  EXPECT_EQ(Sent(), Lines{"28: 2 [36] 1"});
  EXPECT_EQ(TDataCursor::GetRecordID(record), 4u); // the ID the server drew
  EXPECT_EQ(cursor.GetRecordCount(), 4);
  EXPECT_EQ(cursor.GetRecordNumber(), 4);

  ASSERT_EQ(cursor.GetCurrentRecord(record), 0);
  // The second argument asks for a lock. The request then also carries the record as the client
  // has it, and the cursor remembers the record's ID as its locked one.
  ASSERT_EQ(cursor.GetCurrentRecord(record, true), 0);
  EXPECT_EQ(Sent(), (Lines{"24: 2 [5] 0 0 0", "24: 2 [5] 0 0 1 [36]"}));
  EXPECT_EQ(cursor.LockedRecord(), 4u);
  std::vector<std::uint8_t> changed = Record(cursor, 4, "Dora");
  // Record leaves the ID zero, so the changed image gets the ID of the record it replaces.
  TDataCursor::PutRecordID(changed, TDataCursor::GetRecordID(record));
  cursor.ModifyRecord(changed, true, true);
  EXPECT_EQ(Sent(), Lines{"29: 2 [5] 0 0 [36] 1 1"});
  // The modification also ended the lock taken above.
  EXPECT_EQ(cursor.LockedRecord(), 0u);
  EXPECT_EQ(Name(cursor, changed), "Dora");

  ASSERT_EQ(cursor.GetCurrentRecord(changed), 0);
  cursor.DeleteRecord(changed, true);
  EXPECT_EQ(Sent(), (Lines{"24: 2 [5] 0 0 0", "30: 2 [5] 0 0 [36] 1"}));
  EXPECT_EQ(cursor.GetRecordCount(), 3);

  // Validity is checked before anything is sent.
  std::vector<std::uint8_t> tooShort(8, 0);
  EXPECT_EQ(RaisedCode([&] { cursor.AppendRecord(tooShort, true); }), NOVRIX_OUTOFRANGE);
  EXPECT_TRUE(Sent().empty());

  // A key violation comes back as the server's error.
  std::vector<std::uint8_t> duplicate = Record(cursor, 1, "Eve");
  EXPECT_EQ(RaisedCode([&] { cursor.AppendRecord(duplicate, true); }), NOVRIX_KEYVIOL);
}

TEST_F(RemoteCursorTest, FindRangesAndBookmarks) {
  Start();
  TDataCursor& cursor = Open();
  cursor.SetIndexName("ByName");
  EXPECT_EQ(cursor.IndexPos(), 1);
  EXPECT_EQ(cursor.KeySize(), 26); // flag, 21 characters, record ID
  Server().ClearRequests();
  std::vector<std::uint8_t> result(cursor.RecordSize());
  // The number is left at 0 because the search compares one field of the index, the name.
  const std::vector<std::uint8_t> bob = Record(cursor, 0, "Bob");
  EXPECT_TRUE(cursor.Find(false, bob, 1, false, 0, result));
  EXPECT_EQ(Sent(), Lines{"35: 2 0 [36] 1 0 0"});
  EXPECT_EQ(Name(cursor, result), "Bob");
  const std::vector<std::uint8_t> bookmark = cursor.GetBookmark();
  // A bookmark is as long as the active index's key. Taking it needs no request: the next one
  // recorded is the range.
  EXPECT_EQ(bookmark.size(), 26u);

  cursor.SetRange(false, Record(cursor, 0, "B"), 1, Record(cursor, 0, "C"), 1);
  EXPECT_EQ(Sent(), Lines{"36: 2 0 [36] 1 [36] 1"});
  EXPECT_EQ(cursor.GetRecordCount(), 1);
  cursor.ResetRange();
  EXPECT_EQ(Sent(), Lines{"37: 2"});
  EXPECT_EQ(cursor.GetRecordCount(), 3);

  // Moves away from Bob first, so that finding him again is the bookmark's doing.
  cursor.SetToEnd();
  Server().ClearRequests();
  EXPECT_TRUE(cursor.SetToBookmark(bookmark, false, false));
  EXPECT_EQ(Sent(), Lines{"34: 2 [26] 0"});
  EXPECT_EQ(cursor.GetCurrentRecord(result), 0);
  EXPECT_EQ(Name(cursor, result), "Bob");
}

TEST_F(RemoteCursorTest, AClonesServerCursorStandsWhereTheSourceStands) {
  Start();
  TDataCursor& cursor = Open();
  std::vector<std::uint8_t> record(cursor.RecordSize());
  cursor.GetNextRecord(record);
  cursor.GetNextRecord(record);
  Server().ClearRequests();
  std::unique_ptr<TDataCursor> clone = cursor.CloneCursor();
  // The position goes along with the request, so the copy starts at Bob, where the two reads above
  // left the client.
  EXPECT_EQ(Sent(), Lines{"17: 2 [5] 0 0"});
  EXPECT_TRUE(clone->Opened());
  EXPECT_EQ(clone->GetRemoteHandle(), 3u);
  EXPECT_EQ(clone->FieldCount(), 2);
  ASSERT_EQ(clone->GetCurrentRecord(record), 0);
  EXPECT_EQ(Name(*clone, record), "Bob");
  clone.reset();
  // The clone was still open, so destroying it both closes it and frees its handle.
  EXPECT_EQ(Sent(), (Lines{"24: 3 [5] 0 0 0", "16: 3", "18: 3"}));
}

TEST_F(RemoteCursorTest, OpeningReadsTheStaticInformationEveryServerVersionSends) {
  // Before 30500 every open carries it; from 30500 only the first cursor's on the table; from 30600 also every
  // result set or source table; from 30800 with the read-only flag. A client that expected other items would fail
  // to read the cursor information after them.
  for (const std::optional<std::int64_t> version : {std::optional<std::int64_t>{}, {30400}, {30500}, {30600},
                                                    {30800}}) {
    // Zero in a failure message stands for the reply that carries no version at all.
    SCOPED_TRACE(version.value_or(0));
    Start(Versioned(version));
    Open();
    // The second cursor on the same table and the clone are the cases in which the versions
    // differ, so both are opened for each version. The counts come after the variable part of the
    // reply and are right only if that was read correctly.
    TDataCursor& second = Open();
    EXPECT_EQ(second.FieldCount(), 2);
    EXPECT_EQ(second.GetRecordCount(), 3);
    std::unique_ptr<TDataCursor> clone = second.CloneCursor();
    EXPECT_EQ(clone->GetRecordCount(), 3);
    // The clone is a local outside cursors_, so it is released here while its session still
    // exists.
    clone.reset();
    cursors_.clear();
  }
}

TEST_F(RemoteCursorTest, CancelRecordIsSentFrom30900) {
  for (const std::int64_t version : {30800, 30900}) {
    SCOPED_TRACE(version);
    Start(Versioned(version));
    TDataCursor& cursor = Open();
    Server().ClearRequests();
    cursor.CancelRecord();
    // An older server does not know the request, so the client leaves it out instead of getting an
    // error back.
    EXPECT_EQ(Sent(), version >= 30900 ? Lines{"124: 2"} : Lines{});
    cursors_.clear();
  }
}

// An Internet session asks the server nothing about record locks: the record this cursor holds for its edit is
// known locked from the table's own bookkeeping, and free again once the edit is cancelled.
TEST_F(RemoteCursorTest, AnInternetSessionKnowsTheRecordItsCursorHolds) {
  // The second argument makes this an Internet session.
  Start({}, false);
  TDataCursor& cursor = Open();
  std::vector<std::uint8_t> record(cursor.RecordSize());
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_FALSE(cursor.RecordIsLocked());
  // Reading the current record with the lock flag is what starts the edit and takes the lock.
  ASSERT_EQ(cursor.GetCurrentRecord(record, true), 0);
  Server().ClearRequests();
  EXPECT_TRUE(cursor.RecordIsLocked());
  cursor.CancelRecord();
  EXPECT_FALSE(cursor.RecordIsLocked());
  EXPECT_EQ(Server().Count(REQUEST_RECORDISLOCKED), 0u);
}

TEST_F(RemoteCursorTest, LocksAndFlushesGoToTheServerAndTheTableKeepsTheirBookkeeping) {
  Start();
  TDataCursor& cursor = Open();
  TDataCursor& other = Open();
  std::vector<std::uint8_t> record(cursor.RecordSize());
  cursor.GetNextRecord(record);
  // Two reads put the other cursor on Bob, so that taking over its position below shows as record
  // number 2.
  other.GetNextRecord(record);
  other.GetNextRecord(record);
  Server().ClearRequests();
  EXPECT_FALSE(cursor.TableIsLocked());
  cursor.UserWriteLockTable();
  EXPECT_TRUE(cursor.TableIsLocked()); // known locally: no request
  cursor.UserWriteUnlockTable();
  EXPECT_TRUE(cursor.UserLockSemaphore(7));
  EXPECT_TRUE(cursor.UserUnlockSemaphore(7));
  EXPECT_FALSE(cursor.RecordIsLocked());
  cursor.FlushBuffers(true, false, true, false, false);
  cursor.FlushOSBuffers();
  EXPECT_EQ(cursor.SetToDataCursor(other), 0);
  EXPECT_EQ(cursor.GetRecordNumber(), 2);
  // The lines follow the calls above one by one. The first question about the table lock goes out
  // as 38; the second, asked while the lock is held, has no line. The last one names the other
  // cursor's handle, 3, and its position.
  EXPECT_EQ(Sent(), (Lines{"38: 2", "40: 2", "41: 2", "43: 2 7", "44: 2 7", "39: 2 1", "31: 2 1 0 1 0 0",
                           "32: 2", "23: 2 3 [5] 0 0"}));
  // The built record has no record ID, yet it leads to Cid at record number 3.
  EXPECT_EQ(cursor.SetToRecordBuffer(Record(cursor, 3, "Cid"), false), 0);
  EXPECT_EQ(cursor.GetRecordNumber(), 3);
  EXPECT_EQ(Sent(), Lines{"128: 2 [36] 0"});
}

// The system clock, except that a sleep of kParkedSleepMs parks its thread until the test opens the gate: the
// pause between two tries of a lock, whose waiter the test can then see waiting.
class GateClock final : public qv::Clock {
public:
  // Has to equal the lock wait the test gives the waiting session. Sleeps of other lengths go to
  // the system clock and are not held up.
  static constexpr std::uint32_t kParkedSleepMs = 777;
  qv::TDateTime Now() const override { return system_.Now(); }
  std::uint32_t TickCount() const override { return system_.TickCount(); }
  std::int64_t MonotonicMs() const override { return system_.MonotonicMs(); }
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t ms,
               const std::function<bool()>& ready) override {
    return system_.WaitFor(cv, lock, ms, ready);
  }
  void Sleep(std::uint32_t ms) override {
    if (ms != kParkedSleepMs) return system_.Sleep(ms);
    // Waiting on the condition releases the mutex, so AwaitParked and Open can run while this
    // thread is parked. Once the gate is open, later sleeps of this length return at once.
    std::unique_lock lock(mutex_);
    ++parked_;
    changed_.notify_all();
    // Only a server that cannot serve the holder meanwhile leaves the gate shut this long; the gate then stays open,
    // so that such a server fails the test at once instead of at every further try.
    if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; })) open_ = true;
  }
  // Waits until a thread is parked; false when none came in 20 seconds.
  bool AwaitParked() {
    std::unique_lock lock(mutex_);
    // parked_ is not counted down again, so this also succeeds when the thread has already moved
    // on.
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return parked_ > 0; });
  }
  // Opens the gate for good; there is no way to shut it again.
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

private:
  qv::SystemClock system_;
  std::mutex mutex_;
  // Serves both directions, a thread that has parked and a gate that has opened, which is why both
  // sides use notify_all.
  std::condition_variable changed_;
  int parked_ = 0;
  bool open_ = false;
};

// The server serves each connection on a thread of its own. A session waiting between two tries of a table lock
// that another session holds from one request to the next must not keep the holder's next request, its unlock,
// from running: the unlock is answered while the other waits, whose next try then takes the lock.
TEST_F(RemoteCursorTest, ASessionWaitingForATableLockLetsItsHolderUnlock) {
  // The server runs in this process, so a clock replaced here reaches its threads too. It is in
  // place before Start creates the server.
  GateClock clock;
  const qv::ScopedClock scoped(clock);
  Start();
  TDataCursor& holder = Open();
  holder.UserWriteLockTable();

  // A session of its own with its own connection. Through the fixture's session both cursors would
  // share one connection, and the unlock could not overtake the waiting request.
  TDataSession other(false);
  other.SetIsLAN(true);
  other.SetIsRemote(true);
  other.RemoteSettings = remote_->session.RemoteSettings;
  other.Client().Login();
  // Set after the login, so it goes to the server as session parameters. The server then pauses
  // 777 ms between two tries, which is the sleep that the clock recognizes.
  other.SetLockWait(GateClock::kParkedSleepMs);
  TDataCursor waiter(other.OpenDataDirectory("Phone", "", false), false);
  waiter.SetTableName("PHONE");
  waiter.OpenCursor(false);
  // A value that no successful run leaves: 0 will mean that the lock was taken without an error.
  std::uint16_t waited = 0xFFFF;
  // Until the join, the waiter belongs to this thread alone; the test thread works with the
  // holder.
  std::thread waiting([&] { waited = RaisedCode([&] { waiter.UserWriteLockTable(); }); });

  const bool parked = clock.AwaitParked();
  // EXPECT and not ASSERT: leaving the test here would destroy a thread that was not joined, which
  // ends the whole process.
  EXPECT_TRUE(parked);
  // This has to return while the other session is parked. The gate opens after it, so the waiter's
  // next try finds the table free.
  holder.UserWriteUnlockTable();
  EXPECT_FALSE(holder.TableIsLocked());
  clock.Open();
  waiting.join();
  EXPECT_EQ(waited, 0);
  EXPECT_TRUE(waiter.TableIsLocked());
  waiter.UserWriteUnlockTable();
  waiter.CloseCursor(false);
}

TEST_F(RemoteCursorTest, TablesAndIndexesAreMadeAndChangedByTheServer) {
  Start();
  TDataCursor& cursor = NewCursor();
  cursor.SetTableName("NOTES");
  cursor.SetExclusive(true);
  TTableStructure structure;
  structure.Layout.Data.Fields = {MakeField("Number", kFieldTypeInteger), MakeField("Text", kFieldTypeString, 40)};
  // The field numbers are filled in by hand, and before KeyOver builds the key from these fields.
  structure.Layout.Data.Fields[0].FieldNumber = 1;
  structure.Layout.Data.Fields[1].FieldNumber = 2;
  structure.Layout.Primary = TableFactory::KeyOver(structure.Layout.Data.Fields, "", {1}, true);
  Server().ClearRequests();
  cursor.CreateTable(structure, nullptr, false);
  const Lines created = Sent();
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0], "46: 1 'NOTES' 0"); // the directory asks whether it exists
  // The two fields travel as two images of 768 bytes.
  EXPECT_EQ(created[1], "48: 2 'NOTES' 0 0 0 0 0 0 0 [0] [0] 0 2 [768] [768] 0 [120] [120] 4294967295 [0] [0] 0 0");
  EXPECT_TRUE(std::filesystem::exists(folder_ + "NOTES.DAT"));
  // Creating a table leaves the cursor closed; it is opened separately below.
  EXPECT_FALSE(cursor.Opened());

  cursor.OpenCursor(false);
  std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
  // A single empty record, so that building the index and emptying the table have something to
  // work on.
  cursor.AppendRecord(record, true);
  TIndexDefinition byText = TableFactory::KeyOver(structure.Layout.Data.Fields, "ByText", {2}, false);
  cursor.AddSecondaryIndex(byText, false);
  cursor.SetIndexName("ByText");
  EXPECT_EQ(cursor.IndexPos(), 1);
  // The flag byte, 40 characters with their terminator, and the 4-byte record ID: 1 + 41 + 4 = 46.
  EXPECT_EQ(cursor.KeySize(), 46);
  cursor.DeleteIndex("ByText", true);
  // The deleted index was the active one, so the cursor falls back to the primary index and its
  // key of 5 bytes.
  EXPECT_EQ(cursor.IndexPos(), 0);
  EXPECT_EQ(cursor.KeySize(), 5);
  cursor.EmptyTable();
  EXPECT_EQ(cursor.GetRecordCount(), 0);
  // Renaming and deleting are done on the closed cursor, which takes over the new name, so
  // DeleteTable removes MEMOS.
  cursor.CloseCursor(false);
  cursor.RenameTable("MEMOS");
  EXPECT_EQ(cursor.TableName(), "MEMOS");
  EXPECT_TRUE(std::filesystem::exists(folder_ + "MEMOS.DAT"));
  cursor.DeleteTable();
  EXPECT_FALSE(std::filesystem::exists(folder_ + "MEMOS.DAT"));
}

TEST_F(RemoteCursorTest, MaintenanceRunsOnTheServerAndReportsThroughCallbackReplies) {
  Start();
  TDataCursor& cursor = NewCursor();
  cursor.SetTableName("PHONE");
  cursor.SetExclusive(true);
  // The callbacks get the addresses of these vectors as plain integers, so the vectors must
  // outlive the calls that report.
  std::vector<std::string> lines;
  cursor.SetRepairLogCallback(reinterpret_cast<std::uintptr_t>(&lines),
                              [](std::uintptr_t data, TDataCursor&, std::string_view line) {
                                reinterpret_cast<std::vector<std::string>*>(data)->emplace_back(line);
                                return true;
                              });
  std::vector<std::uint16_t> percents;
  cursor.SetOptimizeProgressCallback(reinterpret_cast<std::uintptr_t>(&percents),
                                     [](std::uintptr_t data, TDataCursor&, std::uint16_t percent) {
                                       reinterpret_cast<std::vector<std::uint16_t>*>(data)->push_back(percent);
                                       return true;
                                     });
  Server().ClearRequests();
  EXPECT_TRUE(cursor.RepairTable(true, false, false, true, false));
  EXPECT_FALSE(lines.empty());
  cursor.OptimizeTable("ByName", true, true);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  TDataHeader header;
  cursor.GetDataHeader(header);
  EXPECT_EQ(header.FieldCount(), 2);
  // Three calls, three requests. Log lines and percentages arrive between request and reply and
  // are not answered, so no callback response is among them.
  EXPECT_EQ(Sent(), (Lines{"50: 2 'PHONE' 0 1 0 0 1 0", "55: 2 'PHONE' 0 'ByName' 1 1", "45: 2 'PHONE' 0"}));
}

TEST_F(RemoteCursorTest, BlobValuesLiveOnTheServerAndTheRecordCarriesTheirHandles) {
  // Servers from 3.11 let the client keep the values (remote_blob_test.cpp).
  Start(Versioned(30900));
  TDataCursor& creator = NewCursor();
  creator.SetTableName("NOTES");
  creator.SetExclusive(true);
  TTableStructure structure;
  structure.Layout.Data.Fields = {MakeField("Number", kFieldTypeInteger), MakeField("Note", kFieldTypeBlob, 0, 1)};
  structure.Layout.Data.Fields[0].FieldNumber = 1;
  structure.Layout.Data.Fields[1].FieldNumber = 2;
  structure.Layout.Primary = TableFactory::KeyOver(structure.Layout.Data.Fields, "", {1}, true);
  creator.CreateTable(structure, nullptr, false);
  // A second cursor on the same table, which is why the requests below name handle 3.
  TDataCursor& cursor = NewCursor();
  cursor.SetTableName("NOTES");
  cursor.OpenCursor(false);
  std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
  cursor.InitRecord(record);
  std::int32_t size = -1;
  Server().ClearRequests();
  ASSERT_EQ(cursor.OpenBlob(2, record, 2, false, true, size), 0);
  // The record is new and not stored yet, so its value starts empty.
  EXPECT_EQ(size, 0);
  const std::string text = "a note of some length";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  ASSERT_EQ(cursor.PutBlob(2, record, 0, std::ssize(bytes), bytes, false), 0);
  cursor.AppendRecord(record, true);
  // The text goes to the server by itself, 21 bytes in one request. The record that follows is 23
  // bytes and does not contain it.
  EXPECT_EQ(Sent(), (Lines{"62: 3 [5] 1 1 2 [23] 2 0 1", "68: 3 2 [23] 0", "66: 3 2 [23] 0 21 'a note of some length' 0",
                           "28: 3 [23] 1"}));

  std::vector<std::uint8_t> stored(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(stored), 0);
  ASSERT_EQ(cursor.OpenBlob(2, stored, 0, false, false, size), 0);
  EXPECT_EQ(size, std::ssize(text));
  std::vector<std::uint8_t> value(100, 0);
  std::int32_t read = 0;
  // Four bytes from offset 2 of "a note of some length" are "note".
  EXPECT_EQ(cursor.GetBlob(2, stored, 2, 4, value, read, false), 0);
  EXPECT_EQ(read, 4);
  EXPECT_EQ(std::string(value.begin(), value.begin() + read), "note");
  // From offset 18 just 21 - 18 = 3 bytes are left of the 10 asked for. They are delivered, and
  // the status says that the value ended.
  EXPECT_EQ(cursor.GetBlob(2, stored, 18, 10, value, read, false), NOVRIX_ENDOFBLOB);
  EXPECT_EQ(read, 3);
  // A count larger than the caller's buffer is refused before anything is sent.
  Server().ClearRequests();
  // The buffer holds 100 bytes, one fewer than asked for.
  EXPECT_EQ(cursor.GetBlob(2, stored, 0, 101, value, read, false), NOVRIX_INVALIDBLOBLEN);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(cursor.FreeBlob(2, stored, false), 0);
  // Freeing ends the handle in the record, so even asking for the size is an error afterwards.
  EXPECT_EQ(cursor.GetBlobSize(2, stored, false, size), NOVRIX_INVALIDBLOBHANDLE);
}

TEST_F(RemoteCursorTest, RecordBlocksAreReadAndChangedByOneRequestEach) {
  Start();
  TDataCursor& cursor = Open();
  const std::size_t size = cursor.RecordSize();
  std::vector<std::uint8_t> records(4 * size);
  // Four bookmarks of 5 bytes, the length of the primary key.
  std::vector<std::uint8_t> bookmarks(4 * 5);
  const auto names = [&](std::int32_t count) {
    std::string text;
    for (std::int32_t slot = 0; slot < count; ++slot) {
      text += (slot > 0 ? " " : "") + Name(cursor, std::span(records).subspan(slot * size, size));
    }
    return text;
  };
  Server().ClearRequests();
  // The count goes in as the slots wanted and comes out as the records read: 4 become 3 here, with
  // the end as status. It is therefore set again before each further call.
  std::int32_t count = 4;
  EXPECT_EQ(cursor.ReadFirstRecordBlock(count, records, bookmarks), NOVRIX_EOF);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(names(3), "Ann Bob Cid");
  EXPECT_TRUE(cursor.Eof());
  count = 2;
  EXPECT_EQ(cursor.ReadLastRecordBlock(count, records, bookmarks), 0);
  // The last block is still in index order, not read backwards.
  EXPECT_EQ(names(2), "Bob Cid");
  count = 2;
  EXPECT_EQ(cursor.ReadAbsoluteRecordBlock(1, count, records, bookmarks), 0);
  EXPECT_EQ(names(2), "Ann Bob");
  cursor.SetToBegin();
  count = 2;
  EXPECT_EQ(cursor.ReadRecordBlock(count, records), 0);
  EXPECT_EQ(names(2), "Ann Bob");
  EXPECT_EQ(Sent(), (Lines{"131: 2 [5] 1 0 4", "132: 2 [5] 0 1 2", "133: 2 [5] 0 0 1 2", "20: 2", "123: 2 [5] 1 0 2"}));

  count = 1;
  // Puts record number 2, Bob, and his bookmark in the first slot, which the deletion below then
  // takes as its input.
  EXPECT_EQ(cursor.ReadAbsoluteRecordBlock(2, count, records, bookmarks), 0);
  std::int32_t deleted = 0;
  cursor.DeleteRecordBlock(1, deleted, bookmarks, records);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(cursor.GetRecordCount(), 2);
  // Areas too small for the count are refused before anything is sent.
  Server().ClearRequests();
  // One slot more than the areas above have.
  count = 5;
  EXPECT_EQ(RaisedCode([&] { cursor.ReadNextRecordBlock(count, records, bookmarks); }), NOVRIX_OUTOFRANGE);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(RemoteCursorTest, EveryBlockCallRefusesAreasShortOfItsCountBeforeSendingAnything) {
  Start();
  TDataCursor& cursor = Open();
  const std::size_t size = cursor.RecordSize();
  const std::size_t mark = cursor.GetBookmarkSize();
  std::vector<std::uint8_t> records(2 * size);
  std::vector<std::uint8_t> bookmarks(2 * mark);
  // One byte short of two slots, so a check that is off by one would let it pass.
  std::vector<std::uint8_t> shortRecords(2 * size - 1);
  std::vector<std::uint8_t> shortBookmarks(2 * mark - 1);
  const std::vector<std::uint8_t> key(mark);
  const std::vector<std::uint8_t> shortKey(mark - 1);
  const std::vector<std::uint8_t> packed;
  std::int32_t count = 2;
  std::int32_t ignored = 0;
  // Each entry shortens one area and keeps the others large enough, so the error can come from
  // that area alone. "add" and "update" take no count, and their areas are short of a single slot.
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"read", [&] { cursor.ReadRecordBlock(count, shortRecords); }},
      {"first", [&] { cursor.ReadFirstRecordBlock(count, records, shortBookmarks); }},
      {"next", [&] { cursor.ReadNextRecordBlock(count, shortRecords, bookmarks); }},
      {"prior", [&] { cursor.ReadPriorRecordBlock(count, records, shortBookmarks); }},
      {"last", [&] { cursor.ReadLastRecordBlock(count, shortRecords, bookmarks); }},
      {"absolute", [&] { cursor.ReadAbsoluteRecordBlock(1, count, records, shortBookmarks); }},
      {"bookmark, short records", [&] { cursor.ReadBookmarkRecordBlock(0, key, false, count, bookmarks, shortRecords); }},
      {"bookmark, short key", [&] { cursor.ReadBookmarkRecordBlock(0, shortKey, false, count, bookmarks, records); }},
      {"refresh", [&] { cursor.RefreshRecordBlock(count, records, shortBookmarks); }},
      {"delete", [&] { cursor.DeleteRecordBlock(count, ignored, bookmarks, shortRecords); }},
      {"add", [&] { cursor.AddRecordBlock(ignored, packed, bookmarks, std::span(records).first(size - 1)); }},
      {"update", [&] { cursor.UpdateRecordBlock(ignored, packed, std::span(bookmarks).first(mark - 1), records); }},
  };
  Server().ClearRequests();
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    // The calls take the count by reference and may change it, so each round starts from 2 again.
    count = 2;
    EXPECT_EQ(RaisedCode(call), NOVRIX_OUTOFRANGE);
  }
  // A negative count is no count of slots either.
  count = -1;
  EXPECT_EQ(RaisedCode([&] { cursor.ReadNextRecordBlock(count, records, bookmarks); }), NOVRIX_OUTOFRANGE);
  // The requests were cleared before the loop, so this covers all the calls above, not just the
  // last one.
  EXPECT_TRUE(Sent().empty());
}

// Runs in the client although the server does the filtering: the record arrives in a callback
// reply, and the result goes back as the answer. `data` is the address of a counter, so a test can
// tell how often it was asked.
bool OnlyCid(std::uintptr_t data, TDataCursor& cursor, std::span<const std::uint8_t> record, std::uint32_t) {
  ++*reinterpret_cast<int*>(data);
  std::vector<std::uint8_t> value(251, 0);
  bool isNull = false;
  cursor.GetField(2, record, value, isNull);
  return std::string(reinterpret_cast<const char*>(value.data())) == "Cid";
}

TEST_F(RemoteCursorTest, FiltersLiveOnTheServerAndCallbackFiltersAskTheClient) {
  for (const std::int64_t version : {30300, 32500}) {
    SCOPED_TRACE(version);
    Start(Versioned(version));
    TDataCursor& cursor = Open();
    Server().ClearRequests();
    const TFilterHandle byName = cursor.AddFilter("Name = 'Bob'", {});
    cursor.ActivateFilter(byName);
    EXPECT_EQ(cursor.GetRecordCount(), 1);
    std::vector<std::uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(record), 0);
    EXPECT_EQ(Name(cursor, record), "Bob");
    cursor.DeactivateFilter(byName);
    const Lines sent = Sent();
    // Five requests: add, activate, to the beginning, next and deactivate. The record count came
    // with a reply and has none.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_TRUE(sent[0].starts_with("69: 2 [")) << sent[0];
    EXPECT_TRUE(sent[0].ends_with("] 0 0 0")) << sent[0];
    // The server gave the filter a handle of its own; the request uses that one and not the
    // client's.
    EXPECT_EQ(sent[1], "72: 2 " + std::to_string(cursor.FindFilter(byName)->RemoteHandle()));

    int asked = 0;
    const TFilterHandle callback = cursor.AddFilter(reinterpret_cast<std::uintptr_t>(&asked), OnlyCid, {});
    cursor.ActivateFilter(callback);
    // Activation puts each of the three records to the client once.
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(cursor.GetRecordCount(), 1);
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(record), 0);
    EXPECT_EQ(Name(cursor, record), "Cid");
    // Zero drops both filters, the inactive one by name and the active callback filter, so all
    // three records are back.
    cursor.DropFilter(0);
    EXPECT_EQ(cursor.FilterCount(), 0u);
    EXPECT_EQ(cursor.GetRecordCount(), 3);
    cursors_.clear();
  }
}

TEST_F(RemoteCursorTest, TextIndexParametersComeFromServersOf30400On) {
  for (const std::int64_t version : {30300, 30400}) {
    SCOPED_TRACE(version);
    Start(Versioned(version));
    TDataCursor& cursor = Open();
    Server().ClearRequests();
    const TLanguageStringList& words = cursor.GetTextStopWords();
    // An older server has no such parameters. The client then answers with empty ones and sends
    // nothing.
    if (version < 30400) {
      EXPECT_EQ(words.Count(), 0);
      EXPECT_TRUE(cursor.GetTextSpaceChars().none());
      EXPECT_TRUE(Sent().empty());
    } else {
      EXPECT_GT(words.Count(), 0);
      EXPECT_TRUE(cursor.GetTextSpaceChars().test(' '));
      // One reply brings the stop words and the space characters together, so the second getter
      // finds them already there.
      EXPECT_EQ(Sent(), Lines{"120: 2"});
    }
    // Only a table's creation or restructuring stores them on the server: a set that would be lost is refused.
    const std::vector<String> words2{"X"};
    EXPECT_EQ(RaisedCode([&] { cursor.SetTextIndexParams(&words2, {}, {}); }), NOVRIX_REMOTEINVREQUEST);
    EXPECT_TRUE(Sent().empty());
    cursors_.clear();
  }
}

TEST_F(RemoteCursorTest, TheTablesImageTravelsWholeBothWays) {
  Start();
  TDataCursor& cursor = Open(true);
  Server().ClearRequests();
  // The size is known after the load has begun, so the buffer is allocated between the two calls.
  cursor.BeginBufferLoad();
  std::vector<std::uint8_t> image(cursor.GetBufferSize());
  // Here "load" copies the table into the caller's buffer and "save" writes the buffer back to the
  // table. The image taken now therefore still contains the record deleted below.
  EXPECT_EQ(cursor.LoadFromBuffer(image, 0), image.size());
  cursor.EndBufferLoad();
  EXPECT_GT(image.size(), 0u);
  std::vector<std::uint8_t> record(cursor.RecordSize());
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  cursor.DeleteRecord(record, true);
  EXPECT_EQ(cursor.GetRecordCount(), 2);
  Server().ClearRequests();
  cursor.BeginBufferSave();
  // Writing the image back undoes the deletion: Ann is the first record again, and the count is 3.
  cursor.SaveToBuffer(image, 0);
  cursor.EndBufferSave();
  // The bytes go in one request, with their number in front of them.
  EXPECT_EQ(Sent(), (Lines{"85: 2", "86: 2 " + std::to_string(image.size()) + " [" + std::to_string(image.size()) + "]"}));
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(Name(cursor, record), "Ann");
  EXPECT_EQ(cursor.GetActualRecordCount(), 3);
}

// The server serves each connection on a thread of its own, and a session's next request may come on another
// connection: an image begun on one connection ends on the next, the table's lock held in between, and the table
// stays usable afterwards.
TEST_F(RemoteCursorTest, ATablesImageEndsOnTheNextConnection) {
  Start();
  TDataCursor& cursor = Open();
  // Looks at the locks of the server's own table, past the client, so a lock left behind on the
  // server cannot hide behind the client's bookkeeping. The result is empty when no lock is held.
  const auto tableLocks = [&] {
    std::string held;
    Server().OnServerCursor(remote_->Client().RemoteSessionID(), cursor.GetRemoteHandle(), [&](TDataCursor& served) {
      held = std::string(served.Table()->ReadLocked() ? "read" : "") + (served.Table()->WriteLocked() ? "write" : "");
    });
    return held;
  };
  cursor.BeginBufferLoad();
  std::vector<std::uint8_t> image(cursor.GetBufferSize());
  EXPECT_EQ(cursor.LoadFromBuffer(image, 0), image.size());
  EXPECT_EQ(tableLocks(), "read");
  // Cuts the connection on which the image was begun. The next request resumes the session on a
  // new one and must find the lock there and be able to release it.
  Server().DropConnections();
  cursor.EndBufferLoad();
  EXPECT_EQ(tableLocks(), "");
  std::vector<std::uint8_t> record(cursor.RecordSize());
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  // Also shows that the table can be written again after the read lock, and leaves a difference
  // for the image to restore.
  cursor.DeleteRecord(record, true);

  cursor.BeginBufferSave();
  // Writing an image takes the write lock from the beginning, where reading one took a read lock.
  EXPECT_EQ(tableLocks(), "write");
  Server().DropConnections();
  cursor.SaveToBuffer(image, 0);
  cursor.EndBufferSave();
  EXPECT_EQ(tableLocks(), "");
  EXPECT_EQ(cursor.GetActualRecordCount(), 3);
  cursor.SetToBegin();
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(Name(cursor, record), "Ann");
}

TEST_F(RemoteCursorTest, VersionGatesSwitchTheItemsOfTableRequests) {
  // The item counts are those of the whole request. A server reads items one after another, so one
  // too many or too few for its version would shift all that follow.
  const struct {
    const char* name;
    std::int64_t version;
    std::uint16_t code;
    std::size_t items;
  } cases[] = {
      {"create before 3.04: no text index", 30300, REQUEST_CREATETABLE, 19},
      {"create from 3.04: slot 32 and its parameters", 30400, REQUEST_CREATETABLE, 23},
      {"repair before 3.08: no force flag", 30700, REQUEST_REPAIRTABLE, 7},
      {"repair from 3.08", 30800, REQUEST_REPAIRTABLE, 8},
      {"export before 3.04: no formats", 30300, REQUEST_EXPORTTABLE, 10},
      {"export from 3.04", 30400, REQUEST_EXPORTTABLE, 13},
      {"export from 3.11: the first-line flag", 31100, REQUEST_EXPORTTABLE, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(Versioned(c.version));
    TDataCursor& cursor = NewCursor();
    cursor.SetExclusive(true);
    if (c.code == REQUEST_CREATETABLE) {
      cursor.SetTableName("NOTES");
      TTableStructure structure;
      structure.Layout.Data.Fields = {MakeField("Number", kFieldTypeInteger), MakeField("Text", kFieldTypeString, 9)};
      structure.Layout.Data.Fields[0].FieldNumber = 1;
      structure.Layout.Data.Fields[1].FieldNumber = 2;
      structure.Layout.Primary = TableFactory::KeyOver(structure.Layout.Data.Fields, "", {1}, true);
      Server().ClearRequests();
      // The last argument is true because the folder outlives the round: the second creation case
      // meets the table that the first one left.
      cursor.CreateTable(structure, nullptr, true);
    } else if (c.code == REQUEST_REPAIRTABLE) {
      cursor.SetTableName("PHONE");
      Server().ClearRequests();
      cursor.RepairTable(true, false, false, false, true);
    } else {
      cursor.SetTableName("PHONE");
      cursor.OpenCursor(false);
      // The column list ends with a null pointer; one field is exported.
      const TFieldDefinition* columns[] = {&cursor.FieldDefinition(1), nullptr};
      Server().ClearRequests();
      cursor.ExportTable(folder_ + "out.txt", ',', columns, "yyyy-mm-dd", "hh:nn", '.', false, false);
      EXPECT_TRUE(std::filesystem::exists(folder_ + "out.txt"));
    }
    const std::vector<TRecordedRequest> requests = Server().Requests();
    // Other requests may surround the one under test, so it is looked up by its code and not by
    // its place.
    const auto sent = std::find_if(requests.begin(), requests.end(),
                                   [&](const TRecordedRequest& r) { return r.Code == c.code; });
    ASSERT_NE(sent, requests.end());
    EXPECT_EQ(sent->Items.size(), c.items);
    cursors_.clear();
  }
}

// A reply frame of result 0 holding the items.
TRemoteReply ReplyOf(const std::vector<Bytes>& items) {
  // Builds what a server would send, without one. Each item is its 4-byte length followed by its
  // bytes, so a single 3-byte item gives a payload of 7 and a frame of 17.
  Bytes payload;
  for (const Bytes& item : items) {
    const auto size = static_cast<std::uint32_t>(item.size());
    payload.insert(payload.end(), reinterpret_cast<const std::uint8_t*>(&size),
                   reinterpret_cast<const std::uint8_t*>(&size) + 4);
    payload.insert(payload.end(), item.begin(), item.end());
  }
  // The header starts as zeros, and its result bytes stay that way. The total length goes to
  // offset 0 and the payload length to offset 6.
  Bytes frame(10, 0);
  const auto total = static_cast<std::uint32_t>(10 + payload.size());
  const auto length = static_cast<std::uint32_t>(payload.size());
  std::memcpy(frame.data(), &total, 4);
  std::memcpy(frame.data() + 6, &length, 4);
  frame.insert(frame.end(), payload.begin(), payload.end());
  TRemoteReply reply;
  reply.Assign(frame, false, kDefaultMaxMessageSize);
  return reply;
}

TEST_F(RemoteCursorTest, ResultSetRepliesGiveTheCursorItsNameFlagsAndFields) {
  Start();
  TDataCursor& cursor = NewCursor();
  TRemoteCursor& remote = *cursor.Remote();
  // The first item is the handle, 9 in four bytes with the low byte first, and the second is the
  // table name. The rest are single-byte flags.
  TRemoteReply info = ReplyOf({{9, 0, 0, 0}, AsBytes("RESULT"), {0}, {1}, {1}, {1}, {0}});
  remote.UnpackResultSetInfo(info);
  EXPECT_EQ(cursor.GetRemoteHandle(), 9u);
  EXPECT_EQ(cursor.TableName(), "RESULT");
  EXPECT_TRUE(cursor.InMemory());
  EXPECT_TRUE(cursor.IsResultSet());

  TDataCursor& open = Open();
  std::vector<Bytes> fields{{2, 0, 0, 0}};
  // The fields are packed in reverse order, so that Name as field 1 proves that the definitions
  // came from the reply and not from the opened table.
  for (const std::uint16_t n : {2, 1}) {
    Bytes image(kFieldDefinitionSize);
    EncodeFieldDefinition(open.FieldDefinition(n), std::span<std::uint8_t, kFieldDefinitionSize>(image.data(), kFieldDefinitionSize));
    fields.push_back(image);
  }
  TRemoteReply good = ReplyOf(fields);
  open.Remote()->UnpackResultSetFields(good);
  EXPECT_EQ(open.FieldCount(), 2);
  EXPECT_EQ(open.FieldDefinition(1).FieldName, "Name");
  // A count the reply cannot hold, or above 1024, is refused before anything is allocated or changed.
  for (const Bytes& count : {Bytes{3, 0, 0, 0}, Bytes{0x01, 0x04, 0, 0}}) {
    // Replaces the count and leaves the two field images. The first count, 3, is one more than
    // there are images; the second is 0x0401, which is 1025 and one above the limit.
    fields[0] = count;
    TRemoteReply bad = ReplyOf(fields);
    EXPECT_EQ(RaisedCode([&] { open.Remote()->UnpackResultSetFields(bad); }), NOVRIX_UNCOMPRESS);
    // A refused reply leaves the fields of the good one in place.
    EXPECT_EQ(open.FieldDefinition(1).FieldName, "Name");
  }
}

// The data-lost callback's calls, and what it answers.
struct LostAnswers {
  bool goOn = true;
  std::vector<std::string> reports;
  // Static, so that it fits the callback type; the object comes in through `data`. It notes the
  // cause and the context, answers with goOn, and asks for further questions to be put as well.
  static bool Report(std::uintptr_t data, TDataCursor&, std::uint8_t cause, std::string_view context, bool& continueOn,
                     bool& stopAsking) {
    auto& self = *reinterpret_cast<LostAnswers*>(data);
    self.reports.push_back(std::to_string(cause) + " " + std::string(context));
    continueOn = self.goOn;
    stopAsking = false;
    return true;
  }
};

TEST_F(RemoteCursorTest, RestructureRunsOnTheServerAndItsDataLostQuestionsReachTheClientBothWays) {
  Start();
  TDataCursor& reader = Open();
  // Keeps the first field and the primary index and leaves Name out, so the restructuring has to
  // drop a field that holds data.
  std::vector<TFieldDefinition> fields{reader.FieldDefinition(1)};
  std::vector<TIndexDefinition> indexes{reader.GetIndexDefinition(0)};
  // The restructuring opens the table exclusively, so the reader has to be gone. What is needed
  // from it was copied above.
  cursors_.clear();
  const auto restructure = [&](LostAnswers& lost) {
    TDataCursor& cursor = NewCursor();
    cursor.SetTableName("PHONE");
    cursor.SetExclusive(true);
    cursor.SetDataLostCallback(reinterpret_cast<std::uintptr_t>(&lost), &LostAnswers::Report);
    Server().ClearRequests();
    try {
      cursor.RestructureTable(0, 0, 0, 0, false, "", "", 512, 1, fields, 0, indexes, true, -1, nullptr, {}, {}, true,
                              false, true);
    } catch (const ENOVRIXEngineError&) {
      // A stop may end in the engine's error; the table is then as it was.
    }
    // Contains the restructure request and the answers given to the questions, in the order the
    // server read them.
    return Sent();
  };
  LostAnswers stop;
  stop.goOn = false;
  const Lines stopped = restructure(stop);
  ASSERT_FALSE(stop.reports.empty());
  EXPECT_TRUE(stop.reports.front().starts_with("3 ")) << stop.reports.front(); // a field deleted
  ASSERT_GE(stopped.size(), 2u);
  EXPECT_TRUE(stopped[0].starts_with("49: ")) << stopped[0];
  EXPECT_EQ(stopped[1], "75: 0 0"); // stop, ask on
  // Opened anew to see what is stored: after the stop, both fields are still there.
  EXPECT_EQ(Open().FieldCount(), 2);
  // Releases this cursor as well, before the second run needs the table for itself.
  cursors_.clear();

  LostAnswers goOn;
  const Lines done = restructure(goOn);
  ASSERT_GE(done.size(), 2u);
  EXPECT_EQ(done[1], "75: 1 0");
  TDataCursor& after = Open();
  EXPECT_EQ(after.FieldCount(), 1);
  // The dropped field took its values with it, but no records.
  EXPECT_EQ(after.GetRecordCount(), 3);
}

// What the cursor's callbacks were called with.
struct CallbackLog {
  std::vector<std::string> calls;
  // What the password callback returns; the others have fixed answers.
  bool answer = true;
};

CallbackLog& LogOf(std::uintptr_t data) { return *reinterpret_cast<CallbackLog*>(data); }

void InstallLoggingCallbacks(TDataCursor& cursor, CallbackLog& log) {
  // The lambdas capture nothing, and the log reaches them through this integer. The log must
  // therefore live as long as the callbacks can be called.
  const auto data = reinterpret_cast<std::uintptr_t>(&log);
  cursor.SetPasswordCallback(data, [](std::uintptr_t d, TDataCursor&) {
    LogOf(d).calls.push_back("password");
    return LogOf(d).answer;
  });
  cursor.SetRepairProgressCallback(data, [](std::uintptr_t d, TDataCursor&, std::string_view s, std::uint16_t p) {
    LogOf(d).calls.push_back("repair progress " + std::string(s) + " " + std::to_string(p));
    return true;
  });
  cursor.SetRepairLogCallback(data, [](std::uintptr_t d, TDataCursor&, std::string_view line) {
    LogOf(d).calls.push_back("repair log " + std::string(line));
    return true;
  });
  cursor.SetUpgradeProgressCallback(data, [](std::uintptr_t d, TDataCursor&, std::string_view s, std::uint16_t p) {
    LogOf(d).calls.push_back("upgrade progress " + std::string(s) + " " + std::to_string(p));
    return true;
  });
  cursor.SetUpgradeLogCallback(data, [](std::uintptr_t d, TDataCursor&, std::string_view line) {
    LogOf(d).calls.push_back("upgrade log " + std::string(line));
    return true;
  });
  cursor.SetIndexProgressCallback(data, [](std::uintptr_t d, TDataCursor&, std::uint16_t p) {
    LogOf(d).calls.push_back("index " + std::to_string(p));
    return true;
  });
  cursor.SetCopyProgressCallback(data, [](std::uintptr_t d, TDataCursor&, std::uint16_t p) {
    LogOf(d).calls.push_back("copy " + std::to_string(p));
    return true;
  });
  cursor.SetOptimizeProgressCallback(data, [](std::uintptr_t d, TDataCursor&, std::uint16_t p) {
    LogOf(d).calls.push_back("optimize " + std::to_string(p));
    return true;
  });
  cursor.SetRestructureProgressCallback(data, [](std::uintptr_t d, TDataCursor&, std::uint16_t p) {
    LogOf(d).calls.push_back("restructure " + std::to_string(p));
    return true;
  });
  cursor.SetImportProgressCallback(data, [](std::uintptr_t d, TDataCursor&, std::uint16_t p) {
    LogOf(d).calls.push_back("import " + std::to_string(p));
    return true;
  });
  cursor.SetExportProgressCallback(data, [](std::uintptr_t d, TDataCursor&, std::uint16_t p) {
    LogOf(d).calls.push_back("export " + std::to_string(p));
    return true;
  });
  cursor.SetDataLostCallback(data, [](std::uintptr_t d, TDataCursor&, std::uint8_t cause, std::string_view context,
                                      bool& continueOn, bool& stopAsking) {
    // Notes the two values as they came in, before the lines below overwrite them.
    LogOf(d).calls.push_back("data lost " + std::to_string(cause) + " " + std::string(context) + " " +
                             std::to_string(continueOn) + std::to_string(stopAsking));
    // Both answers are the opposite of the 1 and 0 that the test's server sends along, so an
    // answer that merely repeated the question would be noticed.
    continueOn = false;
    stopAsking = true;
    return true;
  });
}

TEST_F(RemoteCursorTest, CallbackRepliesReachTheCursorsCallbacksAndTheirAnswersGoBack) {
  // Types 0 and 8 are questions, and their answers go back as request 75. The progress and log
  // types are reports without an answer. The client passes over 12 and 40 without a call and
  // without an error.
  const struct {
    std::uint16_t type;
    std::string call;   // "" for a type passed over
    std::string answer; // the items of request 75, "" for none
  } cases[] = {
      {0, "password", "1"},
      {2, "repair progress step 50", ""},
      {3, "repair log line", ""},
      {4, "index 50", ""},
      {5, "copy 50", ""},
      {6, "optimize 50", ""},
      {7, "restructure 50", ""},
      {8, "data lost 1 context 10", "0 1"},
      {9, "upgrade progress step 50", ""},
      {10, "upgrade log line", ""},
      {15, "import 50", ""},
      {16, "export 50", ""},
      {12, "", ""},
      {40, "", ""},
  };
  Start();
  TDataCursor& cursor = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    CallbackLog log;
    // Installed anew in each round, because the log of the round before no longer exists.
    InstallLoggingCallbacks(cursor, log);
    // Makes the server send a callback reply of this type before its real reply to the next
    // request.
    Server().SetFault({TFaultKind::Callback, c.type});
    Server().ClearRequests();
    cursor.SetToBegin();
    EXPECT_EQ(log.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    Lines expected{"20: 2"};
    if (!c.answer.empty()) expected.push_back("75: " + c.answer);
    EXPECT_EQ(Sent(), expected);
    // After the callback the client goes on reading and gets the real reply to its request, which
    // puts the cursor at the beginning.
    EXPECT_TRUE(cursor.Bof());
  }
}

TEST_F(RemoteCursorTest, ACallbackThatRaisesEndsTheRequestAndTheNextOneReconnects) {
  Start();
  TDataCursor& cursor = Open();
  // The data is 0 because this callback does not use it.
  cursor.SetIndexProgressCallback(0, [](std::uintptr_t, TDataCursor&, std::uint16_t) -> bool {
    throw std::runtime_error("stop");
  });
  Server().SetFault({TFaultKind::Callback, 4});
  EXPECT_THROW(cursor.SetToBegin(), std::runtime_error);
  // The exception leaves the real reply unread. On the same connection the next request would take
  // that reply for its own, so the client gives the connection up.
  EXPECT_FALSE(remote_->Client().Connected());
  std::vector<std::uint8_t> record(cursor.RecordSize());
  // Reconnects on its own and continues the same server session: the cursor is still open and
  // delivers its first record.
  EXPECT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(Name(cursor, record), "Ann");
}

TEST_F(RemoteCursorTest, BadCursorRepliesRaiseTheItemErrorAndTheSessionGoesOn) {
  Start();
  TDataCursor& cursor = Open();
  // One reply has an item that runs past its end, the other an item of the wrong size. Both give
  // the same error.
  for (const TFaultKind kind : {TFaultKind::PastEnd, TFaultKind::WrongSize}) {
    Server().SetFault({kind, 0});
    EXPECT_EQ(RaisedCode([&] { cursor.SetToEnd(); }), NOVRIX_UNCOMPRESS);
  }
  std::vector<std::uint8_t> record(cursor.RecordSize());
  // Both replies were read as whole frames, so the conversation is still in step and the cursor
  // works on without being opened again.
  cursor.SetToBegin();
  EXPECT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(Name(cursor, record), "Ann");
}

} // namespace
} // namespace novrix::testserver
