/*
 * Tests a table cursor on real files in a folder: opening and closing, sharing a table with other
 * cursors and sessions, callbacks, change detection and reading properties. The CallsSpec layout
 * is written by the Create helper directly through the directory, and the tests then work on it
 * through cursors, often as a list of cases run by one loop. Cursors of one directory share a
 * single table object per table, while a second session has its own object on the same files; many
 * tests turn on this difference. Cursors on the second session have to be freed before it.
 */
#include "engine/core/data_cursor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/tests/cursor_fixture.h"
#include "engine/core/tests/fake_remote.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/file_list.h"
#include "engine/storage/testing/table_factory.h"
#include "platform/rtl/strings.h"

namespace novrix {
namespace {

using testing::MakeField;
using testing::TableFactory;
using testing::TableSpec;

using testing::RaisedCode;

// Overwrites bytes of a file as damage or an old program would.
void Patch(const String& path, long offset, std::initializer_list<std::uint8_t> bytes) {
  // The mode "r+b" changes bytes in place; a "w" mode would empty the table file first. A failing
  // ASSERT here returns from this helper only, not from the test that called it.
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fseek(file, offset, SEEK_SET);
  for (std::uint8_t byte : bytes) std::fputc(byte, file);
  std::fclose(file);
}

// The default of "0" on the first field is what makes HasDefaults true later, and the blob as the
// third field serves the signature tests. With the primary key on field 1, position 0 is the
// active index after opening.
TableSpec CallsSpec() {
  TableSpec spec;
  TFieldDefinition number = MakeField("Number", kFieldTypeInteger);
  number.DefaultValue = "0";
  spec.Fields = {number, MakeField("Caller", kFieldTypeString, 20), MakeField("Note", kFieldTypeBlob, 0, 22)};
  spec.PrimaryKey = {1};
  return spec;
}

// The cursor fixture's session and folder, and a second session on demand.
class Cursors : public testing::CursorFixture {
protected:
  // The second session goes first, while the fixture it was opened beside is still whole.
  void TearDown() override {
    other.reset();
    CursorFixture::TearDown();
  }

  // The table is made without a cursor, so the tests of opening do not depend on one. The header
  // gets a last record ID of 41 and user version 2.7, the values the property tests look for.
  void Create(const std::string& name, const TableSpec& spec) {
    TDataTable* table = nullptr;
    ASSERT_EQ(directory->CreateDataTable(name, TableFactory::Layout(spec), false, false, table), 0);
    table->UpdateDataHeader(spec.Password, "", 41, 2, 7);
    // The header change is flushed before the close, so that it is in the files when a cursor
    // opens them or reads the header without opening.
    table->FlushBuffers(false, true, true, true, false);
    // Nothing may stay open here, because tests ask the directory afterwards whether it still has
    // open tables.
    ASSERT_EQ(directory->CloseDataTable(*table, false, false, false), 0);
  }

  // Without a directory argument the cursor belongs to the fixture's own. The cursor comes back
  // closed, so that flags and callbacks can still be set.
  std::unique_ptr<TDataCursor> Cursor(const std::string& name, TDataDirectory* in = nullptr) {
    auto cursor = std::make_unique<TDataCursor>(in != nullptr ? *in : *directory, false);
    cursor->SetTableName(name);
    return cursor;
  }

  // A second session on the same folder: its tables are other table objects on the same files.
  TDataDirectory& OtherDirectory() {
    // Each call replaces the earlier second session and with it the directory returned before, so
    // cursors on that one must be gone by then.
    other = std::make_unique<TDataSession>(false);
    return other->OpenDataDirectory("Calls DB", folder_, false);
  }

  std::unique_ptr<TDataSession> other;
};

// The user data is the address of the caller's counter. Returning false gives up, and the opening
// fails for want of a password.
bool Decline(std::uintptr_t calls, TDataCursor&) {
  ++*reinterpret_cast<int*>(calls);
  return false;
}

// The password goes into the session, not into the cursor, and true asks the opening to try again,
// which now finds it there.
bool Supply(std::uintptr_t calls, TDataCursor& cursor) {
  ++*reinterpret_cast<int*>(calls);
  cursor.Directory().Session().AddPassword("secret");
  return true;
}

// Each case prepares a cursor, opens it and compares the error code, the number of password
// questions and the state left behind. After a failed opening the cursor must hold no table, and
// the directory must not keep one open either.
TEST_F(Cursors, OpeningChecksNamesSharingPasswordsAndFiles) {
  Create("CALLS", CallsSpec());
  TableSpec locked = CallsSpec();
  locked.Encrypted = true;
  locked.Password = "secret";
  Create("LOCKED", locked);
  Create("RO", CallsSpec());
  Create("OLD", CallsSpec());
  Patch(folder_ + "OLD.DAT", 8, {4}); // an older table version
  Create("NOINDEX", CallsSpec());
  std::filesystem::remove(folder_ + "NOINDEX.IDX");
  // All three files lose their write permission. The opening must then succeed for reading only,
  // although nobody asked for a read-only cursor.
  for (const char* extension : {"DAT", "IDX", "BLB"}) {
    ASSERT_EQ(::chmod((folder_ + "RO." + extension).c_str(), 0444), 0);
  }
  struct Case {
    const char* what;
    const char* table;
    std::function<void(TDataCursor&)> prepare;
    std::uint16_t code;
    int passwordCalls;
    bool readOnly;
  };
  int calls = 0;
  // The holder lives outside the cases, because the exclusive cursor a prepare step opens must
  // still be there when the tested cursor tries the same table.
  std::unique_ptr<TDataCursor> holder;
  // The first case spells the table "Calls" although its files are named in capitals, so the name
  // is found without regard to case. A code of 0 stands for an opening without error.
  const std::vector<Case> cases = {
      {"shared open", "Calls", {}, 0, 0, false},
      {"missing table", "NOPE", {}, NOVRIX_OSENOENT, 0, false},
      {"exclusive elsewhere in the directory",
       "CALLS",
       [&](TDataCursor&) {
         // The holder opens the table first, so it is the tested cursor that meets the exclusive
         // use and is refused.
         holder = Cursor("CALLS");
         holder->SetExclusive(true);
         holder->OpenCursor(false);
       },
       NOVRIX_OSEACCES, 0, false},
      {"exclusive elsewhere, overridden",
       "CALLS",
       [&](TDataCursor& c) {
         // The same holder as before, but the override lets the tested cursor share the table
         // within this directory.
         holder = Cursor("CALLS");
         holder->SetExclusive(true);
         holder->OpenCursor(false);
         c.SetOverrideExclusive(true);
       },
       0, 0, false},
      {"password known to the session", "LOCKED", [&](TDataCursor&) { session->AddPassword("secret"); }, 0, 0,
       false},
      {"password given by the callback", "LOCKED",
       [&](TDataCursor& c) { c.SetPasswordCallback(reinterpret_cast<std::uintptr_t>(&calls), Supply); }, 0, 1,
       false},
      {"password declined by the callback", "LOCKED",
       [&](TDataCursor& c) { c.SetPasswordCallback(reinterpret_cast<std::uintptr_t>(&calls), Decline); },
       NOVRIX_NOTSUFFTABLERIGHTS, 1, false},
      {"no password and no callback", "LOCKED", {}, NOVRIX_NOTSUFFTABLERIGHTS, 0, false},
      {"read-only files", "RO", {}, 0, 0, true},
      {"older table version", "OLD", {}, NOVRIX_OLDVERSION, 0, false},
      {"missing index file is made anew", "NOINDEX", {}, 0, 0, false},
  };
  for (const Case& c : cases) {
    calls = 0;
    // Passwords stay in the session from one case to the next. Without this, the cases after the
    // first that added "secret" would open without asking.
    session->DeleteAllPasswords();
    auto cursor = Cursor(c.table);
    if (c.prepare) c.prepare(*cursor);
    EXPECT_EQ(RaisedCode([&] { cursor->OpenCursor(false); }), c.code) << c.what;
    EXPECT_EQ(calls, c.passwordCalls) << c.what;
    if (c.code == 0) {
      EXPECT_TRUE(cursor->Opened()) << c.what;
      EXPECT_EQ(cursor->ReadOnly(), c.readOnly) << c.what;
      EXPECT_EQ(cursor->FilesReadOnly(), c.readOnly) << c.what;
      EXPECT_EQ(cursor->FieldCount(), 3) << c.what;
    } else {
      EXPECT_FALSE(cursor->Opened()) << c.what;
      EXPECT_EQ(cursor->Table(), nullptr) << c.what;
    }
    // Both cursors must be gone before the directory is asked, or a table held by the holder would
    // look like a leak of the tested one.
    cursor.reset();
    holder.reset();
    EXPECT_FALSE(directory->GetHasOpenTables()) << c.what << ": the table is released";
  }
}

// The locale in the header is checked only when a normal opening is the first to open the table.
// Maintenance has to get at a table with such a header in order to mend it, and a table that is
// already open has its check behind it.
TEST_F(Cursors, TheFirstOpenChecksTheHeadersUnlessMaintenanceOpens) {
  Create("CALLS", CallsSpec());
  Patch(folder_ + "CALLS.DAT", 103, {0x77, 0x77}); // a locale this machine does not have
  struct Case {
    const char* what;
    std::function<void(TDataCursor&)> prepare;
    std::uint16_t code;
  };
  std::unique_ptr<TDataCursor> first;
  const std::vector<Case> cases = {
      {"first open", {}, NOVRIX_CANNOTLOADLDDRV},
      {"repair mode", [](TDataCursor& c) { c.SetRepairMode(true); }, 0},
      {"restructure mode", [](TDataCursor& c) { c.SetRestructureMode(true); }, 0},
      {"table already open",
       [&](TDataCursor&) {
         first = Cursor("CALLS");
         // The first cursor needs the repair mode itself; a normal one would be refused and leave
         // no open table for the case to join.
         first->SetRepairMode(true);
         first->OpenCursor(false);
       },
       0},
      {"table joins a transaction that locks it", [&](TDataCursor&) { directory->StartTransaction(false); }, 0},
  };
  for (const Case& c : cases) {
    auto cursor = Cursor("CALLS");
    if (c.prepare) c.prepare(*cursor);
    EXPECT_EQ(RaisedCode([&] { cursor->OpenCursor(false); }), c.code) << c.what;
    EXPECT_EQ(cursor->Opened(), c.code == 0) << c.what;
    cursor.reset();
    first.reset();
    // Only the last case starts a transaction. It is rolled back after the cursors are freed, so
    // the directory ends with no transaction and no open table.
    if (directory->InTransaction()) directory->RollbackTransaction(false);
    EXPECT_FALSE(directory->GetHasOpenTables()) << c.what;
  }
}

TEST_F(Cursors, OpenSetsUpFieldsWithTheirOrigins) {
  Create("CALLS", CallsSpec());
  auto cursor = Cursor("CALLS");
  cursor->OpenCursor(false);
  cursor->OpenCursor(false); // a second open does nothing
  // The count is 1, so the second OpenCursor did not take the table again; a second use would keep
  // the table open after the one close.
  EXPECT_EQ(cursor->Table()->UseCount(), 1);
  EXPECT_EQ(cursor->FieldDefinition(2).FieldName, "Caller");
  EXPECT_EQ(cursor->FieldDefinition(2).Origin, "CALLS.Caller");
  EXPECT_EQ(cursor->FieldDefinition(2).SourceFieldNumber, 2);
  EXPECT_EQ(cursor->FieldDefinition(2).DatabaseName, folder_);
  // True because of the default given to "Number" in CallsSpec, whose fields have neither validity
  // checks nor an auto-increment.
  EXPECT_TRUE(cursor->HasDefaults());
  EXPECT_FALSE(cursor->HasValidityChecks());
  EXPECT_FALSE(cursor->HasAutoIncField());
  EXPECT_EQ(cursor->IndexPos(), 0);
  EXPECT_FALSE(cursor->GetIsPhysicalNavigation());
  cursor->SetSuppressAutoIncValues(true); // no auto-increment field: ignored
  EXPECT_FALSE(cursor->SuppressAutoIncValues());

  auto source = Cursor("CALLS");
  // A source table is read in physical order, so its cursor opens with no active index, where the
  // one above starts on the primary at 0.
  source->SetIsSourceTable(true);
  source->OpenCursor(false);
  EXPECT_EQ(source->IndexPos(), kNoIndexPos);
  EXPECT_TRUE(source->GetIsPhysicalNavigation());
}

TEST_F(Cursors, FlagsAndNameAreFixedWhileOpen) {
  Create("CALLS", CallsSpec());
  auto cursor = Cursor("CALLS");
  cursor->OpenCursor(false);
  // Each of these calls has to raise before it changes anything, which the name checked after the
  // loop shows for SetTableName.
  const std::vector<std::function<void()>> setters = {
      [&] { cursor->SetExclusive(true); },      [&] { cursor->SetOverrideExclusive(true); },
      [&] { cursor->SetReadOnly(true); },       [&] { cursor->SetInMemory(true); },
      [&] { cursor->SetTableName("OTHER"); },   [&] { cursor->SetIsTemporary(true); },
      [&] { cursor->SetIsSourceTable(true); },  [&] { cursor->CheckNotOpen(); },
  };
  for (std::size_t i = 0; i < setters.size(); ++i) {
    EXPECT_EQ(RaisedCode(setters[i]), NOVRIX_TABLEOPEN) << i;
  }
  EXPECT_EQ(cursor->TableName(), "CALLS");
  // The cursor was opened shared, so a demand for exclusive access fails, while writing is still
  // allowed.
  EXPECT_EQ(RaisedCode([&] { cursor->CheckExclusive(); }), NOVRIX_NEEDEXCLACCESS);
  EXPECT_EQ(RaisedCode([&] { cursor->CheckNotReadOnly(); }), 0);
  cursor->CloseCursor(false);
  cursor->CloseCursor(false); // closing a closed cursor does nothing
  cursor->SetReadOnly(true);
  // The check goes by the cursor's own flag and works on a closed cursor too.
  EXPECT_EQ(RaisedCode([&] { cursor->CheckNotReadOnly(); }), NOVRIX_OSEACCES);
}

// The folder part is cut off, and the extension only when it is the data file's, in either case:
// "calls.dat" becomes "calls" but "Calls.TXT" stays whole. The case of the name itself is kept.
TEST_F(Cursors, TableNamesLoseTheirPathAndDataExtension) {
  struct Case {
    const char* given;
    const char* stored;
  };
  const Case cases[] = {{"/data/db/Calls.DAT", "Calls"}, {"calls.dat", "calls"}, {"Calls.TXT", "Calls.TXT"},
                        {"Calls", "Calls"}};
  TDataCursor cursor(*directory, false);
  for (const Case& c : cases) {
    cursor.SetTableName(c.given);
    EXPECT_EQ(cursor.TableName(), c.stored) << c.given;
  }
}

// This and the next callback are installed only so that the test can ask whether they are still
// there after the close.
bool Ignore(std::uintptr_t, TDataCursor&, std::string_view, std::uint16_t) { return true; }
bool Accept(std::uintptr_t, TDataCursor&) { return true; }

// A cursor that is used again needs its password callback set anew, since closing drops it. The
// fields go as well, so FieldCount is 0 until the next opening.
TEST_F(Cursors, CloseKeepsOnlyTheUpgradeCallbacks) {
  Create("CALLS", CallsSpec());
  auto cursor = Cursor("CALLS");
  cursor->SetPasswordCallback(1, Accept);
  cursor->SetUpgradeProgressCallback(2, Ignore);
  cursor->OpenCursor(false);
  cursor->CloseCursor(false);
  EXPECT_FALSE(cursor->HasPasswordCallback());
  EXPECT_TRUE(cursor->HasUpgradeProgressCallback());
  EXPECT_FALSE(directory->GetHasOpenTables());
  EXPECT_EQ(cursor->FieldCount(), 0);
}

// Progress reported for one maintenance operation: the user data and percent each callback received.
std::vector<std::pair<std::uintptr_t, std::uint16_t>> progressReports;

// The reports go to a global list, because the callback is a plain function and its user data is
// here part of what is being checked.
bool RecordProgress(std::uintptr_t userData, TDataCursor&, std::uint16_t percent) {
  progressReports.emplace_back(userData, percent);
  return true;
}

// Only one callback is installed at a time, and then all eight reports are fired. Exactly one
// entry may arrive, which catches both a setter that fills another operation's place and a report
// that calls another's callback.
TEST_F(Cursors, EachProgressReportReachesItsOwnCallbackOnly) {
  using Setter = void (TDataCursor::*)(std::uintptr_t, TProgressCallback);
  using Report = void (TDataCursor::*)(std::uint16_t);
  struct Case {
    const char* what;
    Setter set;
    Report report;
  };
  const std::vector<Case> cases = {
      {"index", &TDataCursor::SetIndexProgressCallback, &TDataCursor::DoIndexProgress},
      {"copy", &TDataCursor::SetCopyProgressCallback, &TDataCursor::DoCopyProgress},
      {"optimize", &TDataCursor::SetOptimizeProgressCallback, &TDataCursor::DoOptimizeProgress},
      {"restructure", &TDataCursor::SetRestructureProgressCallback, &TDataCursor::DoRestructureProgress},
      {"import", &TDataCursor::SetImportProgressCallback, &TDataCursor::DoImportProgress},
      {"export", &TDataCursor::SetExportProgressCallback, &TDataCursor::DoExportProgress},
      {"backup", &TDataCursor::SetBackupProgressCallback, &TDataCursor::DoBackupProgress},
      {"restore", &TDataCursor::SetRestoreProgressCallback, &TDataCursor::DoRestoreProgress},
  };
  // The table is not created and the cursor stays closed: installing and reporting need neither.
  auto cursor = Cursor("CALLS");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    progressReports.clear();
    (cursor.get()->*c.report)(10);
    EXPECT_TRUE(progressReports.empty()) << c.what << ": nothing installed";
    (cursor.get()->*c.set)(100 + i, RecordProgress);
    for (const Case& other : cases) (cursor.get()->*other.report)(static_cast<std::uint16_t>(i));
    // For "optimize", i is 2, so the single entry expected is the user data 102 with 2 percent.
    const std::vector<std::pair<std::uintptr_t, std::uint16_t>> once = {{100 + i, static_cast<std::uint16_t>(i)}};
    EXPECT_EQ(progressReports, once) << c.what;
    (cursor.get()->*c.set)(0, nullptr);
  }
}

// Cloning is tried with and without exclusive use and strict change detection. In all four
// combinations the clone must be open on the same table object, counted as its second user, with
// no read lock left behind.
TEST_F(Cursors, ACloneSharesTheTableWithTheSameFlags) {
  Create("CALLS", CallsSpec());
  for (bool exclusive : {false, true}) {
    for (bool strict : {false, true}) {
      session->SetStrictChangeDetection(strict);
      auto cursor = Cursor("CALLS");
      cursor->SetExclusive(exclusive);
      cursor->SetReadOnly(true);
      cursor->OpenCursor(false);
      auto clone = cursor->CloneCursor();
      EXPECT_TRUE(clone->Opened());
      EXPECT_EQ(clone->Table(), cursor->Table());
      EXPECT_EQ(clone->TableName(), "CALLS");
      EXPECT_EQ(clone->Exclusive(), exclusive);
      // The clone of an exclusive cursor also gets the override, without which it would be kept
      // out by the very cursor it was made from.
      EXPECT_EQ(clone->OverrideExclusive(), exclusive);
      EXPECT_TRUE(clone->ReadOnly());
      EXPECT_EQ(clone->Table()->UseCount(), 2);
      EXPECT_FALSE(cursor->Table()->ReadLocked()) << "the source's read lock is given back";
    }
  }
}

// Another user of the table changes its record count and writes the index header.
void ChangeRecordCount(TDataTable& table, std::uint32_t count) {
  // The count is changed and written under the write lock, as another user would do it, so a
  // reader cannot meet the change halfway.
  table.WriteLockTable();
  table.IndexFile().SetActualRecordCount(count);
  table.FlushBuffers(false, false, true, false, false);
  table.WriteUnlockTable();
}

// The cursor keeps its own copy of the record count, so a change by someone else shows only after
// a check, even if both use one table object. An exclusive cursor does not look for changes and
// keeps its old count, as the last case expects.
TEST_F(Cursors, ChangesAreDetectedAtTheNextCheck) {
  Create("CALLS", CallsSpec());
  struct Case {
    const char* what;
    bool strict;
    bool otherTableObject;
    bool exclusive;
    bool detected;
  };
  const Case cases[] = {
      {"another cursor of this table object", false, false, false, true},
      {"another cursor of this table object, strict", true, false, false, true},
      {"another table object", false, true, false, true},
      {"another table object, strict", true, true, false, true},
      {"exclusive cursor", false, false, true, false},
  };
  for (const Case& c : cases) {
    session->SetStrictChangeDetection(c.strict);
    auto cursor = Cursor("CALLS");
    cursor->SetExclusive(c.exclusive);
    cursor->OpenCursor(false);
    EXPECT_EQ(cursor->ActualRecordCount(), 0u) << c.what;
    auto writer = Cursor("CALLS", c.otherTableObject ? &OtherDirectory() : directory);
    // When the tested cursor is exclusive, the writer can get at the table only with the override.
    writer->SetOverrideExclusive(c.exclusive);
    writer->OpenCursor(false);
    ChangeRecordCount(*writer->Table(), 5);
    cursor->CheckForChangeDetection();
    // The check is paired with an unlock in each of the cases, whether or not it found a change.
    cursor->ReadUnlockTable();
    EXPECT_EQ(cursor->ActualRecordCount(), c.detected ? 5u : 0u) << c.what;
    // The second check must find nothing new where the first one caught up. For the exclusive
    // cursor its answer is left out of the expectation.
    EXPECT_FALSE(cursor->PerformChangeDetection() && c.detected) << c.what << ": stamps caught up";
    // The count goes back to 0 in the file, which is where the next case's cursor is expected to
    // start.
    ChangeRecordCount(*writer->Table(), 0);
    // The writer may belong to the second session, so it is freed before that session.
    writer.reset();
    other.reset();
  }
}

TEST_F(Cursors, RefreshRereadsTheTableUnderTheReadLock) {
  Create("CALLS", CallsSpec());
  auto cursor = Cursor("CALLS");
  cursor->OpenCursor(false);
  // The writer sits in another session and so has its own table object. The count of 3 can reach
  // the cursor only by reading the file again.
  auto writer = Cursor("CALLS", &OtherDirectory());
  writer->OpenCursor(false);
  ChangeRecordCount(*writer->Table(), 3);
  cursor->Refresh();
  EXPECT_EQ(cursor->ActualRecordCount(), 3u);
  EXPECT_FALSE(cursor->Table()->ReadLocked());
}

// The cursor keeps a key counter and a parent page for each level of its path through an index,
// numbered from 1 to 64. Changing the level only selects another pair and leaves the stored ones
// alone. No open table is needed.
TEST_F(Cursors, IndexLevelBookkeeping) {
  TDataCursor cursor(*directory, false);
  EXPECT_EQ(cursor.GetCurIndexLevel(), 1);
  cursor.DecCurIndexLevel();
  EXPECT_EQ(cursor.GetCurIndexLevel(), 1);
  cursor.SetParentPageNumber(0);
  cursor.SetIndexKeyCounter(4);
  cursor.IncCurIndexLevel();
  cursor.SetParentPageNumber(17);
  cursor.SetIndexKeyCounter(9);
  EXPECT_EQ(cursor.GetParentPageNumber(), 17u);
  // Back on level 1 the counter is again 4 and the parent 0; the 9 and 17 written on level 2 are
  // still there when that level is selected next.
  cursor.DecCurIndexLevel();
  EXPECT_EQ(cursor.GetIndexKeyCounter(), 4);
  EXPECT_EQ(cursor.GetParentPageNumber(), 0u);
  cursor.SetCurIndexLevel(2);
  EXPECT_EQ(cursor.GetIndexKeyCounter(), 9);
  cursor.ClearIndexKeyCounters();
  cursor.ClearParentPageNumbers();
  EXPECT_EQ(cursor.GetIndexKeyCounter(), 0);
  EXPECT_EQ(cursor.GetParentPageNumber(), 0u);
  // The path never leaves its 64 levels.
  cursor.SetCurIndexLevel(200);
  EXPECT_EQ(cursor.GetCurIndexLevel(), kMaxIndexLevels);
  cursor.IncCurIndexLevel();
  EXPECT_EQ(cursor.GetCurIndexLevel(), kMaxIndexLevels);
  // Writing on the highest level shows that the limited level, 64, still has a place of its own.
  // The 0 that follows is raised to 1 in the same way.
  cursor.SetIndexKeyCounter(1);
  cursor.SetCurIndexLevel(0);
  EXPECT_EQ(cursor.GetCurIndexLevel(), 1);
}

TEST_F(Cursors, RecordPrefixAndBlobSignature) {
  Create("CALLS", CallsSpec());
  auto cursor = Cursor("CALLS");
  cursor->OpenCursor(false);
  std::vector<std::uint8_t> buffer(cursor->RecordSize(), 0);
  TDataCursor::PutRecordStatus(buffer, 1);
  // The number follows the status byte with its lowest byte first: 0x01020304 puts 0x04 at byte 1
  // and 0x01 at byte 4.
  TDataCursor::PutRecordNo(buffer, 0x01020304);
  TDataCursor::PutRecordID(buffer, 77);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[1], 0x04);
  EXPECT_EQ(buffer[4], 0x01);
  EXPECT_EQ(TDataCursor::GetRecordStatus(buffer), 1);
  EXPECT_EQ(TDataCursor::GetRecordNo(buffer), 0x01020304u);
  EXPECT_EQ(TDataCursor::GetRecordID(buffer), 77u);

  const std::uint16_t offset = cursor->FieldDefinition(3).Offset;
  for (bool physical : {false, true}) {
    // The signature begins 5 bytes into the field. The physical round writes a value one higher,
    // so its low byte is 0xD5 instead of 0xD4 and the bytes of the first round cannot satisfy it.
    cursor->PutBlobSignature(3, buffer, physical, 0xA1B2C3D4u + physical);
    EXPECT_EQ(buffer[offset + 5u], 0xD4 + physical);
    EXPECT_EQ(cursor->GetBlobSignature(3, buffer, physical), 0xA1B2C3D4u + physical);
  }
  // Four bytes end before the record ID, and the call must raise instead of reading past the
  // buffer.
  std::vector<std::uint8_t> shortBuffer(4);
  EXPECT_EQ(RaisedCode([&] { TDataCursor::GetRecordID(shortBuffer); }), NOVRIX_OUTOFRANGE);
  // Cut to offset + 6, the buffer holds only the first byte of the signature, so a check of where
  // it starts would not be enough.
  EXPECT_EQ(RaisedCode([&] { cursor->GetBlobSignature(3, std::span(buffer).first(offset + 6u), false); }),
            NOVRIX_OUTOFRANGE);
  // The table has three fields, so number 4 is the first one out of range.
  EXPECT_EQ(RaisedCode([&] { cursor->GetBlobSignature(4, buffer, true); }), NOVRIX_OUTOFRANGE);
}

// The same values must come from an open table and, on a closed cursor, from the files' headers
// without leaving the table open. Reading them closed therefore meets the errors of an opening: a
// missing file, or a password not known.
TEST_F(Cursors, TablePropertiesOpenAndClosed) {
  Create("CALLS", CallsSpec());
  TableSpec locked = CallsSpec();
  locked.Encrypted = true;
  locked.Password = "secret";
  Create("LOCKED", locked);
  for (bool open : {false, true}) {
    auto cursor = Cursor("CALLS");
    if (open) cursor->OpenCursor(false);
    EXPECT_EQ(cursor->GetLastRecordID(), 41) << open;
    EXPECT_EQ(cursor->GetBlobBlockSize(), 512) << open;
    // A blob block of 512 bytes has 494 for data, the other 18 being taken by the block itself.
    EXPECT_EQ(cursor->GetBlobBlockBufferSize(), 494) << open;
    EXPECT_EQ(cursor->GetUserMajorVersion(), 2) << open;
    EXPECT_EQ(cursor->GetUserMinorVersion(), 7) << open;
    EXPECT_EQ(cursor->GetLanguageID(), 0) << open;
    EXPECT_EQ(cursor->GetVersionNum(), "3.00") << open;
    EXPECT_EQ(directory->GetHasOpenTables(), open) << "a closed cursor does not open the table";
  }
  auto missing = Cursor("NOPE");
  EXPECT_EQ(RaisedCode([&] { missing->GetLastRecordID(); }), NOVRIX_OSENOENT);
  auto encrypted = Cursor("LOCKED");
  EXPECT_EQ(RaisedCode([&] { encrypted->GetLastRecordID(); }), NOVRIX_NOTSUFFTABLERIGHTS);
  session->AddPassword("secret");
  EXPECT_EQ(encrypted->GetLastRecordID(), 41);
  EXPECT_EQ(encrypted->GetProgressPercent(), 5);
  EXPECT_FALSE(encrypted->GetIsRemote());
  EXPECT_TRUE(encrypted->GetIsLAN());
  EXPECT_FALSE(encrypted->GetConnected());
  EXPECT_EQ(encrypted->GetProperDataDirectoryName(), folder_);
}

TEST_F(Cursors, StorageIsReachedThroughTheOpenCursor) {
  Create("CALLS", CallsSpec());
  auto cursor = Cursor("CALLS");
  TPage* page = nullptr;
  // Set to true so that the false expected below must have been written by the call.
  bool retry = true;
  EXPECT_EQ(RaisedCode([&] { cursor->GetRootPage(page, retry); }), NOVRIX_NOCURRREC) << "closed";
  cursor->OpenCursor(false);
  // The calls below take pages and record numbers from the open table, so they run under its write
  // lock, held to the end of the test.
  cursor->Table()->WriteLockTable();
  EXPECT_FALSE(cursor->GetRootPage(page, retry)) << "an empty index has no root";
  EXPECT_FALSE(retry);
  EXPECT_FALSE(cursor->GetDataRootPage(page));
  EXPECT_EQ(cursor->GetNextFreeRecordNumber(), 1u);
  // Asking for the next free record number does not use it up, while each call for a record ID
  // below hands out a new one: 42 and 43 after the stored 41.
  cursor->SetNextFreeRecordNumber(3);
  EXPECT_EQ(cursor->GetNextFreeRecordNumber(), 3u);
  cursor->SetNextFreeRecordNumber(1);
  EXPECT_EQ(cursor->GetNextFreeRecordID(), 42u);
  EXPECT_EQ(cursor->GetNextFreeRecordID(), 43u);
  // From the largest signed 32-bit value the IDs start again at 1 instead of turning negative.
  cursor->SetNextFreeRecordID(0x7FFFFFFF);
  EXPECT_EQ(cursor->GetNextFreeRecordID(), 1u);
  TRecord* record = nullptr;
  ASSERT_TRUE(cursor->GetNextFreeRecord(record));
  EXPECT_EQ(record->GetRecordSize(), cursor->RecordSize());
  // A record got from the table is given back with PutRecord. The instances below go back through
  // Return calls that take the variable itself and set it to null, so it cannot be used
  // afterwards.
  cursor->PutRecord(record);
  auto instance = cursor->GetNewRecordInstance();
  cursor->ReturnRecordInstance(instance);
  EXPECT_EQ(instance, nullptr);
  auto pageInstance = cursor->GetNewPageInstance();
  cursor->ReturnPageInstance(pageInstance);
  EXPECT_EQ(pageInstance, nullptr);
  cursor->Table()->FreeBuffers(false, false);
  cursor->Table()->WriteUnlockTable();
}

TEST_F(Cursors, TheOpenTablesFileSizesAndHeaderCopies) {
  Create("CALLS", CallsSpec());
  auto cursor = Cursor("CALLS");
  TIndexHeader index;
  // The bytes set here and in the blob header show whether a call wrote to the variables: they
  // must survive the closed cursor and give way to the table's headers once it is open.
  index.Bytes()[100] = 7;
  TBlobHeader blob;
  blob.Bytes()[20] = 7;
  cursor->GetIndexHeader(index);
  cursor->GetBlobHeader(blob);
  EXPECT_EQ(index.Bytes()[100], 7) << "a closed cursor leaves the variables alone";
  EXPECT_EQ(blob.Bytes()[20], 7);
  EXPECT_EQ(RaisedCode([&] { cursor->GetDataFileSize(); }), NOVRIX_NOCURRREC);

  cursor->OpenCursor(false);
  cursor->GetIndexHeader(index);
  cursor->GetBlobHeader(blob);
  EXPECT_EQ(index.Bytes(), cursor->Table()->IndexFile().GetHeader().Bytes());
  EXPECT_EQ(blob.Bytes(), cursor->Table()->BlobFile().GetHeader().Bytes());
  // The sizes to compare with come from the file system, not from the engine.
  const auto size = [&](const char* extension) {
    return static_cast<std::int64_t>(std::filesystem::file_size(folder_ + "CALLS" + extension));
  };
  EXPECT_EQ(cursor->GetDataFileSize(), size(".DAT"));
  EXPECT_EQ(cursor->GetIndexFileSize(), size(".IDX"));
  EXPECT_EQ(cursor->GetBlobFileSize(), size(".BLB"));
  // Only a remote cursor asks for more than one record at a time.
  cursor->SetRemoteReadSize(5);
  EXPECT_EQ(cursor->GetRemoteReadSize(), 1);
}

// Two directory objects on one folder would give two table objects, each handing out record IDs by
// itself. The path is therefore compared by the folder it leads to, through dots, links and
// capitals.
TEST_F(Cursors, EverySpellingOfTheFolderReachesTheOneTable) {
  Create("CALLS", CallsSpec());
  std::filesystem::create_directory(folder_ + "sub");
  std::filesystem::create_directory_symlink(folder_, folder_ + "link");
  auto first = Cursor("CALLS");
  first->OpenCursor(false);
  for (const String& spelling : {folder_ + "./", folder_ + "sub/../", folder_ + "link/", folder_ + "link",
                                 qv::AnsiUpperCase(folder_ + "link/")}) {
    TDataDirectory& same = session->OpenDataDirectory("Calls DB", spelling, false);
    EXPECT_EQ(&same, directory) << spelling;
    auto second = Cursor("CALLS", &same);
    second->OpenCursor(false);
    EXPECT_EQ(second->Table(), first->Table()) << spelling;
    // The first cursor takes an ID and the second must get the one after it, with no flush or
    // refresh in between. That works only if both use the same table object.
    const std::uint32_t id = first->GetNextFreeRecordID();
    EXPECT_EQ(second->GetNextFreeRecordID(), id + 1) << "seen at once through the other cursor";
    second->CloseCursor(false);
    // This gives back the opening made in this round. The fixture's own directory and its cursor
    // must go on working, as the next round uses both.
    session->CloseDataDirectory(&same, false);
  }
  // The same database name on another folder gets a directory of its own: the folder decides, not
  // the name.
  EXPECT_NE(&session->OpenDataDirectory("Calls DB", folder_ + "sub/", false), directory);
}

bool RecordUserData(std::uintptr_t userData, TDataCursor& cursor) {
  // The session's password list serves as the record of the call: user data 77 leaves the password
  // "77", which the test can look for.
  cursor.Directory().Session().AddPassword(std::to_string(userData));
  return false;
}

// Every directory lists its cursors and tells them when it goes, on a server and in a local session alike: a cursor
// left open on a directory freed under it answers 0x2205 and is freed later without touching the directory's tables.
TEST_F(Cursors, ADirectoryListsItsCursorsAndDetachesThemWhenItGoes) {
  for (const bool serverSide : {true, false}) {
    SCOPED_TRACE(serverSide ? "server side" : "local");
    // The session is local to the round, as this test frees its directory under an open cursor;
    // the fixture's session is used only to create the table files.
    TDataSession session(serverSide);
    TDataDirectory* calls = &session.OpenDataDirectory("Calls DB", folder_, false);
    Create("CALLS", CallsSpec());
    auto cursor = Cursor("CALLS", calls);
    cursor->SetPasswordCallback(1, RecordUserData);
    cursor->OpenCursor(false);
    // On a server the fields name the database, in a local session the folder's path.
    EXPECT_EQ(cursor->FieldDefinition(1).DatabaseName, serverSide ? "Calls DB" : folder_);
    // CheckCallbacks replaces the user data of the cursors listed in the session's directories, so
    // the 1 installed above becomes 77. This works only if the cursor is on the list.
    session.CheckCallbacks(77);
    cursor->AskForPassword();
    EXPECT_TRUE(session.CheckForPassword("77")) << "the callback got the new user data";

    session.CloseDataDirectory(calls, false); // freed while the cursor is open
    EXPECT_FALSE(cursor->Opened());
    EXPECT_EQ(cursor->Table(), nullptr);
    std::vector<std::uint8_t> record(64);
    EXPECT_EQ(RaisedCode([&] { cursor->GetNextRecord(record); }), NOVRIX_NOCURRREC);
    EXPECT_EQ(RaisedCode([&] { cursor->SetToBegin(); }), NOVRIX_NOCURRREC);
    EXPECT_EQ(RaisedCode([&] { cursor->OpenCursor(false); }), NOVRIX_NOCURRREC);
    // Closing and freeing come after the directory is gone, so neither may reach for it. Opening,
    // by contrast, has to raise, as there is nothing left to open in.
    cursor->CloseCursor(false);
    cursor.reset();

    // A cursor freed first leaves the directory's list.
    calls = &session.OpenDataDirectory("Calls DB", folder_, false);
    Cursor("CALLS", calls).reset();
    // This walks the list again. A freed cursor that was still on it would be touched here after
    // its end.
    session.CheckCallbacks(5);
  }
}

TEST_F(Cursors, ACursorOfARemoteSessionNeedsAConnectionToAServer) {
  // Remote cursors at work are tested against the test server (tools/remoteserver/tests).
  TDataSession remote(false);
  remote.SetIsRemote(true);
  auto link = std::make_unique<testing::FakeRemote>();
  link->connected = true;
  // The session takes ownership of the link. It reports itself connected, but the cursor needs a
  // connection to a server, and this is not one.
  remote.SetRemoteLink(std::move(link));
  TDataDirectory& calls = remote.OpenDataDirectory("Calls DB", "", false);
  Create("CALLS", CallsSpec()); // a local table of that name must not be the one opened
  // The error comes while the cursor is being set up, before any attempt to open, so it cannot
  // fall back on the local table of the same name.
  EXPECT_EQ(RaisedCode([&] { Cursor("CALLS", &calls); }), NOVRIX_REMOTECONNECT);

  auto local = Cursor("CALLS");
  EXPECT_FALSE(local->GetIsRemote());
  // A cursor of a local session has no server to ask for a version and raises the same code.
  EXPECT_EQ(RaisedCode([&] { local->GetRemoteEngineVersion(); }), NOVRIX_REMOTECONNECT);
}

} // namespace
} // namespace novrix
