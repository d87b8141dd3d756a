/*
 * Tests the image of a table: its data, index and BLOB files packed into one buffer, each behind a
 * four-byte size. Image copies that buffer out and Save puts one back, both between a begin and an
 * end call that also bound the table's lock. The tests compare file bytes before and after to show
 * that a good image restores the table, an empty one clears it and a damaged one changes nothing.
 */
#include "engine/storage/table_image.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/errors/error_codes.h"
#include "engine/storage/tests/blob_fixture.h"

namespace novrix {
namespace {

using testing::MakeField;
using testing::RaisedCode;

class TableImageTest : public testing::BlobTest {
protected:
  // "Load" here means out of the table: LoadFromBuffer fills the caller's span. The size is asked
  // for after BeginBufferLoad, because it is 0 once the load has ended.
  std::string Image(TDataTable& t) {
    t.BeginBufferLoad();
    std::string image(t.GetBufferSize(), '\0');
    std::size_t copied = t.LoadFromBuffer({reinterpret_cast<std::uint8_t*>(image.data()), image.size()}, 0);
    EXPECT_EQ(copied, image.size());
    t.EndBufferLoad();
    return image;
  }

  // The empty piece at position 0 resets the buffer, so nothing of an earlier save remains behind
  // a shorter image. EndBufferSave ends the save and gives up the write lock.
  void Save(TDataTable& t, const std::string& image) {
    t.BeginBufferSave();
    t.SaveToBuffer({}, 0);
    t.SaveToBuffer({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()}, 0);
    t.EndBufferSave();
  }

  std::string Bytes(const std::string& name) { return testing::MemoryFileBytes(name); }

  // Copies the bytes because sizes can lie at unaligned positions, such as 899. The caller keeps
  // `at` + 4 within the string.
  static std::uint32_t U32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
};

TEST_F(TableImageTest, AnImageIsTheFilesBehindTheirSizesRoundedTo4096) {
  testing::TableSpec spec;
  spec.Fields = {MakeField("Number", kFieldTypeInteger)};
  auto plain = factory.Create("Plain", spec);
  plain->OpenTable();
  const std::string image = Image(*plain);
  // 4 + 895 + 4 + 4096 = 4999 bytes, rounded up to the next multiple of 4096.
  EXPECT_EQ(image.size(), 8192u);
  EXPECT_EQ(U32(image, 0), 127u + 768u);
  EXPECT_EQ(U32(image, 4 + 895), 4096u);
  EXPECT_EQ(image.substr(4, 895), Bytes("Plain.DAT"));
  EXPECT_EQ(image.substr(903, 4096), Bytes("Plain.IDX"));

  plain->BeginBufferLoad();
  std::vector<std::uint8_t> piece(500);
  // Only 8192 - 8000 = 192 bytes are left for the piece of 500; from the end onwards the count is
  // 0 and nothing is raised.
  EXPECT_EQ(plain->LoadFromBuffer(piece, 8000), 192u);
  EXPECT_EQ(plain->LoadFromBuffer(piece, 8192), 0u);
  EXPECT_EQ(plain->LoadFromBuffer(piece, 9000), 0u);
  plain->EndBufferLoad();
  EXPECT_EQ(plain->GetBufferSize(), 0u);
  EXPECT_FALSE(plain->ReadLocked());
}

TEST_F(TableImageTest, SaveThenLoadReproducesTheThreeFilesAndEveryStampMoves) {
  Open();
  const std::uint32_t first = Store(Text(1500));
  Flush();
  const std::string image = Image(*table);
  const std::string dat = Bytes("Calls.DAT"), idx = Bytes("Calls.IDX"), blb = Bytes("Calls.BLB");
  Store(Text(3000, 'q'), first);
  Store(Text(100, 'r'));
  Flush();
  const std::uint32_t before = table->DataFile().GetLastUpdateStamp();
  const std::uint32_t blobBefore = table->GetLastBlobUpdateStamp();

  Save(*table, image);
  EXPECT_FALSE(table->WriteLocked());
  EXPECT_EQ(Load(first), Text(1500));
  // The stamp must pass the current one, not return to the image's older value, although the
  // contents go back.
  EXPECT_GT(table->DataFile().GetLastUpdateStamp(), before);
  EXPECT_GT(table->GetLastBlobUpdateStamp(), blobBefore);
  // Apart from the stamps and the time of the header write, the files are those of the image.
  const std::string blbAfter = Bytes("Calls.BLB");
  EXPECT_EQ(blbAfter.size(), blb.size());
  EXPECT_EQ(blbAfter.substr(4), blb.substr(4));
  EXPECT_EQ(Bytes("Calls.IDX").substr(4), idx.substr(4));
  EXPECT_EQ(Bytes("Calls.DAT").substr(4, 23), dat.substr(4, 23));
  EXPECT_EQ(Bytes("Calls.DAT").size(), dat.size());
}

TEST_F(TableImageTest, AnEmptyImageEmptiesTheTable) {
  Open();
  Store(Text(1500));
  Flush();
  // An empty image is valid and clears the table, unlike the incomplete images refused in the next
  // test.
  Save(*table, "");
  EXPECT_EQ(table->GetPhysicalBlocksUsed(), 0u);
  EXPECT_EQ(Bytes("Calls.BLB").size(), 512u);
  EXPECT_EQ(table->DataFile().GetPhysicalRecordsUsed(), 0u);
  EXPECT_FALSE(table->WriteLocked());
}

TEST_F(TableImageTest, AnImageThatIsNotWholeIsRefusedAndChangesNothing) {
  Open();
  Store(Text(1500));
  Flush();
  const std::string good = Image(*table);
  // With data size `d` and index size `i`, the index size stands at 4 + d and the BLOB size at 8 +
  // d + i.
  const std::size_t d = U32(good, 0), i = U32(good, 4 + d);
  auto patched = [&](std::size_t at, std::uint32_t value) {
    std::string image = good;
    std::memcpy(image.data() + at, &value, 4);
    return image;
  };
  testing::TableSpec plainSpec;
  plainSpec.Fields = {MakeField("Number", kFieldTypeInteger)};
  auto plain = factory.Create("Plain", plainSpec);
  plain->OpenTable();
  const std::string plainImage = Image(*plain);

  struct Case {
    const char* what;
    TDataTable* target;
    std::string image;
  };
  const std::vector<Case> cases = {
      {"data size beyond the image", table.get(), patched(0, static_cast<std::uint32_t>(good.size()))},
      {"index size beyond the image", table.get(), patched(4 + d, static_cast<std::uint32_t>(good.size()))},
      {"BLOB size beyond the image", table.get(), patched(8 + d + i, static_cast<std::uint32_t>(good.size()))},
      {"claims more than it holds", table.get(), good.substr(0, 8000)},
      {"data size disagrees with its header", table.get(), patched(0, static_cast<std::uint32_t>(d - 1))},
      {"another version", table.get(), patched(4 + 8, 4)},
      {"BLOB image into a table without", plain.get(), good},
      {"image without BLOBs into a table with", table.get(), plainImage},
  };
  const std::string dat = Bytes("Calls.DAT"), blb = Bytes("Calls.BLB"), plainDat = Bytes("Plain.DAT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RaisedCode([&] { Save(*c.target, c.image); }), NOVRIX_HEADERCORRUPT);
    // Save has no cleanup of its own for a raised error, so the table itself must drop the lock
    // and the buffer.
    EXPECT_FALSE(c.target->WriteLocked());
    EXPECT_EQ(c.target->GetBufferSize(), 0u);
  }
  EXPECT_EQ(Bytes("Calls.DAT"), dat);
  EXPECT_EQ(Bytes("Calls.BLB"), blb);
  EXPECT_EQ(Bytes("Plain.DAT"), plainDat);
  EXPECT_NO_THROW(Save(*table, good));
}

TEST_F(TableImageTest, ImagesOf2GiBOrMoreAreRefusedBeforeAnythingIsAllocated) {
  Open();
  table->BeginBufferSave();
  const std::uint8_t byte = 1;
  EXPECT_EQ(RaisedCode([&] { table->SaveToBuffer({&byte, 1}, kMaxImageSize); }), NOVRIX_TABLEFULL);
  EXPECT_EQ(table->GetBufferSize(), 0u);
  // One byte at position 10 needs 11 bytes, which round up to 4096.
  table->SaveToBuffer({&byte, 1}, 10);
  EXPECT_EQ(table->GetBufferSize(), 4096u);
  table->SaveToBuffer({}, 0);
  EXPECT_EQ(table->GetBufferSize(), 0u);
  // Closing without EndBufferSave must also give up the write lock.
  table->CloseTable(false);
  EXPECT_FALSE(table->WriteLocked());
}

} // namespace
} // namespace novrix
