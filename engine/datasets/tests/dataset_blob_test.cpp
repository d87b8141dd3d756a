// BLOB fields of a data set through the cursor's open BLOBs: field values, the BLOB stream, and the contexts of
// the errors they raise.
#include <gtest/gtest.h>

#include "engine/datasets/ds_messages.h"
#include "engine/datasets/tests/dataset_fixture.h"
#include "engine/datasets/tests/error_of.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"

namespace novrix::testing {
namespace {

using qv::TBlobStreamMode;

class DataSetBlobTest : public DataSetFixture {
protected:
  void SetUp() override {
    DataSetFixture::SetUp();
    TableSpec spec;
    spec.Fields = {MakeField("Number", 6), MakeField("Notes", 3, 0, 22)};
    spec.PrimaryKey = {1};
    Create("Notes", spec);
    Load("Notes", {{"1", nullptr}, {"2", nullptr}});
  }

  static std::string ReadAll(qv::TStream& stream) {
    std::string text(static_cast<std::size_t>(stream.Size()), '\0');
    stream.Seek(0, qv::soFromBeginning);
    text.resize(static_cast<std::size_t>(stream.Read(text.data(), static_cast<std::int64_t>(text.size()))));
    return text;
  }
};

TEST_F(DataSetBlobTest, FieldValuesAreWrittenWithThePostAndDroppedByCancel) {
  TableDataSet dataSet(*directory, "Notes");
  dataSet.Open();
  TField& notes = dataSet.FieldByName("Notes");
  dataSet.Edit();
  notes.SetAsString("first note");
  dataSet.Post();
  // The post writes the BLOB and lets it go: no open BLOB is left behind in the cursor.
  EXPECT_EQ(dataSet.cursor->OpenBlobCount(), 0u);
  dataSet.Edit();
  notes.SetAsString("dropped");
  dataSet.Cancel();
  EXPECT_EQ(dataSet.cursor->OpenBlobCount(), 0u);
  dataSet.Close();
  dataSet.Open();
  EXPECT_EQ(dataSet.FieldByName("Notes").AsString(), "first note");
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(dataSet.GetBlobFieldData(2, bytes), 10u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 10), "first note");
  EXPECT_EQ(dataSet.cursor->OpenBlobCount(), 0u);
  dataSet.Next();
  EXPECT_EQ(dataSet.FieldByName("Notes").AsString(), "");
}

TEST_F(DataSetBlobTest, AStreamWriteMarksTheFieldFiresOneChangeAndIsPosted) {
  TableDataSet dataSet(*directory, "Notes");
  qv::TDataSource source(nullptr);
  source.SetDataSet(&dataSet);
  dataSet.Open();
  TField& notes = dataSet.FieldByName("Notes");
  int changes = 0;
  source.OnDataChange = [&](qv::TDataSource&, TField* field) { changes += field == &notes; };
  dataSet.Edit();
  {
    auto stream = dataSet.CreateBlobStream(notes, TBlobStreamMode::bmWrite);
    EXPECT_EQ(stream->Write("0123456789", 10), 10);
    EXPECT_EQ(stream->Seek(0, qv::TSeekOrigin::soFromEnd), 10);
    EXPECT_EQ(changes, 0);
  }
  EXPECT_TRUE(notes.Modified());
  EXPECT_EQ(changes, 1);
  // A second stream on the changed field sees the unposted bytes.
  EXPECT_EQ(ReadAll(*dataSet.CreateBlobStream(notes, TBlobStreamMode::bmRead)), "0123456789");
  dataSet.Post();
  EXPECT_EQ(dataSet.cursor->OpenBlobCount(), 0u);
  dataSet.Close();
  dataSet.Open();

  auto stream = dataSet.CreateBlobStream(dataSet.FieldByName("Notes"), TBlobStreamMode::bmRead);
  EXPECT_EQ(stream->Size(), 10);
  char buffer[8] = {};
  EXPECT_EQ(stream->Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(stream->Position(), 4);
  // Beyond the end: nothing, and no error.
  stream->Seek(20, qv::soFromBeginning);
  EXPECT_EQ(stream->Read(buffer, 4), 0);
  EXPECT_EQ(stream->Position(), 20);
  stream->Seek(8, qv::soFromBeginning);
  EXPECT_EQ(stream->Read(buffer, 8), 2);
  EXPECT_EQ(stream->Position(), 10);
  stream.reset();
  EXPECT_EQ(dataSet.cursor->OpenBlobCount(), 0u);
}

// The stream's field-change event runs as the stream is freed; what its handler raises goes to the application's
// exception handler, and the written value stays in the record for its post.
TEST_F(DataSetBlobTest, AFailingChangeEventOfAFreedStreamReachesTheApplication) {
  TableDataSet dataSet(*directory, "Notes");
  qv::TDataSource source(nullptr);
  source.SetDataSet(&dataSet);
  dataSet.Open();
  TField& notes = dataSet.FieldByName("Notes");
  source.OnDataChange = [&](qv::TDataSource&, TField* field) {
    if (field == &notes) throw qv::Exception("change handler failed");
  };
  ExceptionRecorder handled;
  dataSet.Edit();
  dataSet.CreateBlobStream(notes, TBlobStreamMode::bmWrite)->Write("kept", 4);
  EXPECT_EQ(handled.messages, std::vector<std::string>{"change handler failed"});
  EXPECT_TRUE(notes.Modified());
  source.OnDataChange = nullptr;
  dataSet.Post();
  EXPECT_EQ(dataSet.FieldByName("Notes").AsString(), "kept");
}

TEST_F(DataSetBlobTest, WritingNeedsAnEditAndAModifiableField) {
  TableDataSet dataSet(*directory, "Notes");
  dataSet.Open();
  TField& notes = dataSet.FieldByName("Notes");
  EXPECT_EQ(ErrorOf([&] { dataSet.CreateBlobStream(notes, TBlobStreamMode::bmWrite); }),
            "Table is not in edit or insert mode.");
  dataSet.Edit();
  notes.SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { dataSet.CreateBlobStream(notes, TBlobStreamMode::bmReadWrite); }),
            "Field Notes cannot be modified.");
  notes.SetReadOnly(false);
  dataSet.Cancel();
  EXPECT_EQ(dataSet.cursor->OpenBlobCount(), 0u);
}

// An error raised for a bare status carries this cursor's contexts, not those of the last error raised anywhere.
TEST_F(DataSetBlobTest, BlobErrorsCarryTheCursorsContexts) {
  TableDataSet dataSet(*directory, "Notes");
  dataSet.Open();
  try {
    RaiseError(NOVRIX_KEYORRECDELETED, "", "", "Elsewhere", "Other", "Stale", "", "old text");
  } catch (const ENOVRIXEngineError&) {
  }
  std::vector<std::uint8_t> bytes;
  try {
    dataSet.GetBlobFieldData(1, bytes);
    ADD_FAILURE() << "no error";
  } catch (const ENOVRIXEngineError& e) {
    EXPECT_EQ(e.EngineCode(), NOVRIX_NOTABLOB);
    EXPECT_EQ(e.TableContext(), "Notes");
    EXPECT_EQ(e.DatabaseContext(), dataSet.cursor->GetProperDataDirectoryName());
    EXPECT_EQ(e.FieldContext(), dataSet.FieldByName("Number").Name());
    EXPECT_EQ(e.TextContext(), "");
  }
}

// The edit reads the record with the lock: a record another cursor changed since it was read is reported.
TEST_F(DataSetBlobTest, EditOfARecordChangedElsewhereIsRefused) {
  TableDataSet reader(*directory, "Notes");
  TableDataSet writer(*directory, "Notes");
  reader.Open();
  writer.Open();
  writer.Edit();
  writer.FieldByName("Notes").SetAsString("changed");
  writer.Post();
  try {
    reader.Edit();
    ADD_FAILURE() << "no error";
  } catch (const ENOVRIXEngineError& e) {
    EXPECT_EQ(e.EngineCode(), NOVRIX_KEYORRECDELETED);
    EXPECT_EQ(e.TableContext(), "Notes");
  }
  EXPECT_EQ(reader.State(), qv::TDataSetState::dsBrowse);
}

} // namespace
} // namespace novrix::testing

namespace novrix::testing {
namespace {

// A new record copied from another gets BLOBs of its own: changing one record's BLOB leaves the other's.
TEST_F(DataSetBlobTest, CopyOnAppendCopiesTheRecordWithItsBlobs) {
  TableDataSet dataSet(*directory, "Notes");
  dataSet.Open();
  dataSet.Last();
  dataSet.Edit();
  dataSet.FieldByName("Notes").SetAsString("shared");
  dataSet.Post();
  dataSet.SetCopyOnAppend(true);
  dataSet.Append();
  EXPECT_EQ(dataSet.FieldByName("Number").AsString(), "2");
  EXPECT_EQ(dataSet.FieldByName("Notes").AsString(), "shared");
  dataSet.FieldByName("Number").SetAsString("3");
  dataSet.Post();
  dataSet.Edit();
  dataSet.FieldByName("Notes").SetAsString("own");
  dataSet.Post();
  dataSet.First();
  dataSet.Insert();
  EXPECT_EQ(dataSet.FieldByName("Number").AsString(), "1");
  dataSet.Cancel();
  EXPECT_EQ(dataSet.cursor->OpenBlobCount(), 0u);
  dataSet.SetCopyOnAppend(false);
  dataSet.Append();
  EXPECT_TRUE(dataSet.FieldByName("Number").IsNull());
  dataSet.Cancel();
  dataSet.Close();
  dataSet.Open();
  std::string notes;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) notes += dataSet.FieldByName("Notes").AsString() + ";";
  EXPECT_EQ(notes, ";shared;own;");
}

} // namespace
} // namespace novrix::testing

namespace novrix::testing {
namespace {

// A read stream on a record another cursor changed refreshes once and reads the new version; a record that changes
// again under the refresh is reported.
TEST_F(DataSetBlobTest, AReadStreamRefreshesAChangedRecordOnce) {
  TableDataSet reader(*directory, "Notes");
  TableDataSet writer(*directory, "Notes");
  writer.Open();
  auto write = [&](const char* text) {
    writer.First();
    writer.Edit();
    writer.FieldByName("Notes").SetAsString(text);
    writer.Post();
  };
  write("old");
  reader.Open();
  int refreshes = 0;
  reader.AfterRefresh = [&](qv::TDataSet&) { ++refreshes; };
  write("new text");
  EXPECT_EQ(ReadAll(*reader.CreateBlobStream(reader.FieldByName("Notes"), TBlobStreamMode::bmRead)), "new text");
  EXPECT_EQ(refreshes, 1);

  write("changed");
  reader.AfterRefresh = [&](qv::TDataSet&) {
    ++refreshes;
    write("changed again");
  };
  refreshes = 0;
  try {
    reader.CreateBlobStream(reader.FieldByName("Notes"), TBlobStreamMode::bmRead);
    ADD_FAILURE() << "no error";
  } catch (const ENOVRIXEngineError& e) {
    EXPECT_EQ(e.EngineCode(), NOVRIX_KEYORRECDELETED);
  }
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(reader.cursor->OpenBlobCount(), 0u);
}

} // namespace
} // namespace novrix::testing
