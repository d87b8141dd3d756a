/*
 * Exercises BLOB values kept as chains of fixed-size blocks behind a 512-byte file header. Most
 * tests open a fresh table through the fixture, store values through buffers, and then inspect
 * blocks, the free chain or the raw file bytes. Damage is simulated by patching the flushed file
 * and dropping the caches, so that the next access meets the changed bytes. The tests then expect
 * either a specific error code or a specific repair log. The last test writes a real table to disk
 * and has a separate script follow its chains.
 */
#include "engine/storage/blob_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/errors/error_codes.h"
#include "engine/storage/tests/blob_fixture.h"
#include "platform/os/testing/test_folder.h"

namespace novrix {
namespace {

using testing::BlobTest;
using testing::RaisedCode;

// Block numbers start at 1, since 0 means "no block" in links. With 512-byte blocks, block n
// therefore starts at file offset n * 512.
TEST_F(BlobTest, ANewFileIsItsHeaderAndTheFirstBlockGoesRightAfterIt) {
  Open();
  Flush();
  EXPECT_EQ(FileBytes().size(), 512u);
  EXPECT_EQ(Blob().GetNextFreeBlockNumber(), 1u);
  EXPECT_EQ(Store("x"), 1u);
  Flush();
  EXPECT_EQ(FileBytes().size(), 512u + 512u);
}

TEST_F(BlobTest, AValueFillsBlocksInOrderWithItsLengthInTheFirst) {
  Open();
  const std::uint32_t first = Store(Text(1000));
  Settle();
  // A 512-byte block has 494 data bytes, so 1000 bytes split into 494 + 494 + 12. The full length
  // stands in the first block; later blocks carry 0 there.
  EXPECT_EQ(Blob().GetPhysicalBlocksUsed(), 3u);
  const auto b1 = View(first), b2 = View(b1.next), b3 = View(b2.next);
  EXPECT_EQ(b1.used, 494);
  EXPECT_EQ(b2.used, 494);
  EXPECT_EQ(b3.used, 12);
  EXPECT_EQ(b1.length, 1000u);
  EXPECT_EQ(b2.length, 0u);
  EXPECT_EQ(b3.length, 0u);
  EXPECT_EQ(b1.prev, 0u);
  EXPECT_EQ(b2.prev, first);
  EXPECT_EQ(b3.next, 0u);
  EXPECT_EQ(Load(first), Text(1000));
}

TEST_F(BlobTest, ValuesSurviveTheFileWhateverTheirSizeBlockSizeAndEncryption) {
  struct Case {
    std::uint16_t blockSize;
    bool encrypted;
    std::size_t size;
  };
  // 494 bytes fill one 512-byte block exactly and 495 spill a single byte into a second, which
  // covers both sides of the block boundary.
  for (const Case& c : {Case{512, false, 1}, Case{512, false, 494}, Case{512, false, 495}, Case{64, false, 1000},
                        Case{64, true, 4000}, Case{4096, true, 70000}}) {
    SCOPED_TRACE(::testing::Message() << c.blockSize << "/" << c.encrypted << "/" << c.size);
    // The old table must go before Open creates the next one under the same name. The assignment
    // inside Open would destroy it only after the new one had been created.
    table.reset();
    Open(c.blockSize, c.encrypted);
    const std::uint32_t first = Store(Text(c.size, 'k'));
    Settle();
    EXPECT_EQ(Load(first), Text(c.size, 'k'));
    const std::string raw = FileBytes();
    // The 40-byte pattern is short enough to lie unbroken in one block's data, even with 64-byte
    // blocks. It must show up in a plain file and must not in an encrypted one; a 1-byte value
    // cannot contain it at all.
    EXPECT_EQ(raw.find(Text(40, 'k')) != std::string::npos, !c.encrypted && c.size >= 40);
  }
}

TEST_F(BlobTest, ARewriteKeepsTheFirstBlockReusesTheChainAndFreesTheRestLastInFirstOut) {
  Open();
  const std::uint32_t other = Store(Text(600, 'o'));         // blocks 1, 2
  const std::uint32_t first = Store(Text(1400), 0, 9);       // blocks 3, 4, 5
  ASSERT_EQ(first, 3u);
  // 100 bytes need one block, so block 3 stays and 4 and 5 are released in chain order. Each goes
  // to the head of the free chain, which then reads 5, 4.
  EXPECT_EQ(Store(Text(100, 'z'), first, 9), first);
  Settle();
  EXPECT_EQ(View(first).next, 0u);
  EXPECT_EQ(View(first).length, 100u);
  EXPECT_EQ(FreeChain(), (std::vector<std::uint32_t>{5, 4}));
  EXPECT_EQ(Load(first, 9), Text(100, 'z'));

  // Freeing b1, b2 puts them in front of the old free blocks, the last freed first; new blocks come from there.
  std::uint32_t freed = other;
  // The block number is passed by reference and becomes 0 on success, so the caller no longer
  // points at released blocks.
  ASSERT_TRUE(Blob().FreeBlobBlocks(cursor, freed, 7, false));
  EXPECT_EQ(freed, 0u);
  EXPECT_EQ(FreeChain(), (std::vector<std::uint32_t>{2, 1, 5, 4}));
  // 1000 bytes need three blocks: 3 is kept, then 2 and 1 are taken from the head of the free
  // chain, which leaves 5, 4.
  EXPECT_EQ(Store(Text(1000, 'n'), first, 9), first);
  EXPECT_EQ(View(first).next, 2u);
  EXPECT_EQ(View(2).next, 1u);
  EXPECT_EQ(FreeChain(), (std::vector<std::uint32_t>{5, 4}));
  Settle();
  EXPECT_EQ(Load(first, 9), Text(1000, 'n'));
}

TEST_F(BlobTest, DamagedChainsRaiseInsteadOfReadingWrongOrEndlessData) {
  struct Case {
    const char* what;
    std::int64_t offset;
    std::string bytes;
    std::uint16_t code;
  };
  // Each case damages one field of a 1200-byte value in blocks 1 to 3, holding 494, 494 and 212
  // bytes. The field offsets used are 4 for the next link, 8 for the bytes used, 10 for the
  // signature and 14 for the value length. Length 3 * 494 + 1 is one byte more than the file's
  // three blocks can hold, and 0x80000000 is negative as a signed 32-bit number.
  const std::vector<Case> cases = {
      {"first block of another value", At(1, 10), LE<std::uint32_t>(8), NOVRIX_KEYORRECDELETED},
      {"later block of another value", At(2, 10), LE<std::uint32_t>(8), NOVRIX_KEYORRECDELETED},
      {"negative length", At(1, 14), LE<std::uint32_t>(0x80000000u), NOVRIX_MEMOCORRUPT},
      {"longer than the chain can hold", At(1, 14), LE<std::uint32_t>(3 * 494 + 1), NOVRIX_MEMOCORRUPT},
      {"link back into the chain", At(2, 4), LE<std::uint32_t>(1), NOVRIX_MEMOCORRUPT},
      {"link to itself", At(2, 4), LE<std::uint32_t>(2), NOVRIX_MEMOCORRUPT},
      {"link outside the file", At(2, 4), LE<std::uint32_t>(9), NOVRIX_MEMOCORRUPT},
      {"chain ends early", At(2, 4), LE<std::uint32_t>(0), NOVRIX_ENDOFBLOB},
      {"block holds less than its share", At(1, 8), LE<std::uint16_t>(100), NOVRIX_ENDOFBLOB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    table.reset();
    Open();
    const std::uint32_t first = Store(Text(1200));
    Patch(c.offset, c.bytes);
    EXPECT_EQ(RaisedCode([&] { Load(first); }), c.code);
  }
}

// A header that counts far more blocks than the file holds lets a damaged length pass the first check; the read
// still takes no more memory than the chain's blocks.
TEST_F(BlobTest, ADamagedLengthIsNeverAllocatedAtOnce) {
  Open();
  const std::uint32_t first = Store(Text(1200));
  // Offset 13 of the file header holds the block count. It is raised together with the value's
  // length, because the length alone would exceed what the counted blocks can hold and be refused
  // at once.
  Patch(13, LE<std::uint32_t>(0x61000014));
  Patch(At(1, 14), LE<std::uint32_t>(0x60000000));
  // The buffer is built here instead of through Load, so that it outlives the exception and its
  // size can still be checked. Which error is raised is left open; what matters is that the buffer
  // never outgrew the 1200 bytes really in the chain.
  TBlobBuffer buffer(cursor, Blob());
  buffer.BlobSignature = 7;
  buffer.FirstBlock = first;
  EXPECT_NE(RaisedCode([&] { buffer.Read(); }), 0);
  EXPECT_LE(buffer.GetSize(), 1200);
}

TEST_F(BlobTest, BlockZeroAndBlocksBeyondTheFileAreRefused) {
  Open();
  Store(Text(10));
  TBlock* block = nullptr;
  // 0 is the end marker of a chain, not a block, so asking for it is treated as corruption just
  // like a number past the end of the file.
  EXPECT_EQ(RaisedCode([&] { Blob().GetBlock(cursor, 0, false, 1, block); }), NOVRIX_MEMOCORRUPT);
  EXPECT_EQ(RaisedCode([&] { Blob().GetBlock(cursor, 3, false, 1, block); }), NOVRIX_MEMOCORRUPT);
  EXPECT_EQ(RaisedCode([&] { Load(5); }), NOVRIX_MEMOCORRUPT);
}

TEST_F(BlobTest, FreeingALoopingChainFreesNothingAndKeepsTheFreeChainClean) {
  Open();
  const std::uint32_t first = Store(Text(1200));
  Store(Text(10), 0, 8);
  std::uint32_t four = 4;
  // Block 4 is freed first so that the free chain is not empty, which lets the test see whether
  // the failed call below changes it.
  ASSERT_TRUE(Blob().FreeBlobBlocks(cursor, four, 8, false));
  Patch(At(3, 4), LE<std::uint32_t>(2));
  std::uint32_t freed = first;
  // The chain now runs 1, 2, 3, 2. The loop has to be detected before the first block is linked
  // into the free chain, otherwise an error halfway would leave live blocks there. The caller's
  // block number stays unchanged on failure.
  EXPECT_EQ(RaisedCode([&] { Blob().FreeBlobBlocks(cursor, freed, 7, false); }), NOVRIX_MEMOCORRUPT);
  EXPECT_EQ(freed, first);
  EXPECT_EQ(FreeChain(), (std::vector<std::uint32_t>{4}));

  // A free chain that leads back to its head is not handed out twice.
  Patch(At(4, 4), LE<std::uint32_t>(4));
  TBlock* block = nullptr;
  EXPECT_EQ(RaisedCode([&] { Blob().GetNextFreeBlock(cursor, block); }), NOVRIX_MEMOCORRUPT);
}

TEST_F(BlobTest, ABlockBothInAChainAndOnTheFreeChainIsNotFreedTwice) {
  Open();
  const std::uint32_t first = Store(Text(3 * 494));  // blocks 1 .. 3
  std::uint32_t other = Store(Text(2 * 494), 0, 8);  // blocks 4, 5
  ASSERT_TRUE(Blob().FreeBlobBlocks(cursor, other, 8, false));
  ASSERT_EQ(FreeChain(), (std::vector<std::uint32_t>{5, 4}));
  // Damage: the free chain runs on from block 4 into block 2 of the live value, whose chain stays intact.
  Patch(At(4, 4), LE<std::uint32_t>(2));
  std::uint32_t freed = first;
  EXPECT_EQ(RaisedCode([&] { Blob().FreeBlobBlocks(cursor, freed, 7, false); }), NOVRIX_MEMOCORRUPT);
  EXPECT_EQ(freed, first);
  // The chain continues from 2 to 3 through the live value's own link. Blocks 1 to 3 must not be
  // added again, because a block listed twice could later be handed to two values.
  EXPECT_EQ(FreeChain(), (std::vector<std::uint32_t>{5, 4, 2, 3})) << "nothing was linked in twice";

  // The other way round: the live chain runs on into a free block (a signature that repair would take over).
  Patch(At(4, 4), LE<std::uint32_t>(0));
  Patch(At(3, 4), LE<std::uint32_t>(4));
  // Passing true waives the signature check, so block 4 cannot be refused for belonging to another
  // value. The overlap with the free chain must be noticed by itself.
  EXPECT_EQ(RaisedCode([&] { Blob().FreeBlobBlocks(cursor, freed, 7, true); }), NOVRIX_MEMOCORRUPT);
  EXPECT_EQ(FreeChain(), (std::vector<std::uint32_t>{5, 4}));
}

TEST_F(BlobTest, ASurplusThatLoopsBackIntoTheKeptChainIsNotFreed) {
  Open();
  const std::uint32_t first = Store(Text(4 * 494));  // blocks 1 .. 4
  Patch(At(4, 4), LE<std::uint32_t>(2));             // 1 -> 2 -> 3 -> 4 -> 2
  // The new value needs two blocks, so 1 and 2 are kept and the surplus starts at 3. Following it
  // leads through 4 back to 2; freeing that would release a block the value still uses.
  EXPECT_EQ(RaisedCode([&] { Store(Text(2 * 494, 'q'), first); }), NOVRIX_MEMOCORRUPT);
  EXPECT_TRUE(FreeChain().empty());
}

TEST_F(BlobTest, BlockDataStaysInsideTheDataArea) {
  Open();
  TBlock* block = nullptr;
  ASSERT_TRUE(Blob().GetNextFreeBlock(cursor, block));
  TBlockHold hold(Blob(), block);
  const std::string data = Text(100);
  block->PutBlockData(0, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  std::vector<std::uint8_t> out(494, 0xEE);
  // Reads are cut to the bytes in use: with 100 stored, 50 bytes from position 90 give 10, and a
  // start at 200 gives 0.
  EXPECT_EQ(block->GetBlockData(0, std::span(out)), 100u);
  EXPECT_EQ(block->GetBlockData(90, std::span(out).first(50)), 10u);
  EXPECT_EQ(block->GetBlockData(200, std::span(out).first(10)), 0u);
  // The requested range is checked against the 494-byte data area, not against the bytes in use:
  // 400 + 95 = 495 raises instead of returning a short count. The write below fails in the same
  // way with 1 + 494.
  EXPECT_EQ(RaisedCode([&] { block->GetBlockData(400, std::span(out).first(95)); }), NOVRIX_INVALIDBLOBLEN);
  EXPECT_EQ(RaisedCode([&] { block->PutBlockData(1, {out.data(), 494}); }), NOVRIX_INVALIDBLOBLEN);
  EXPECT_EQ(RaisedCode([&] { block->TruncateBlockData(495); }), NOVRIX_INVALIDBLOBLEN);
  block->TruncateBlockData(10);
  EXPECT_EQ(block->GetBlockData(0, std::span(out)), 10u);
}

TEST_F(BlobTest, TheCacheHolds64BlocksReadsAheadUpTo16KiBAndFlushesRuns) {
  Open();
  EXPECT_EQ(Blob().BlockCacheLimit(), 64u);
  // 60 blocks stay under the cache limit of 64, so they can all wait in memory for the flush. The
  // traffic counters are cleared after the store so that they show the flush alone.
  const std::uint32_t first = Store(Text(60 * 494));
  files.traffic = {};
  Flush();
  // Blocks 1 .. 60 are one run; the header follows (the data file's header goes with it).
  std::vector<std::pair<std::int64_t, std::size_t>> blobWrites;
  for (std::size_t i = 0; i < files.traffic.writeNames.size(); ++i) {
    if (files.traffic.writeNames[i].ends_with(".BLB")) {
      blobWrites.emplace_back(files.traffic.writeOffsets[i], files.traffic.writeSizes[i]);
    }
  }
  ASSERT_EQ(blobWrites.size(), 2u);
  EXPECT_EQ(blobWrites[0], (std::pair<std::int64_t, std::size_t>{512, 60u * 512u}));
  EXPECT_EQ(blobWrites[1].first, 0);

  table->FreeBuffers(true, false);
  files.traffic = {};
  EXPECT_EQ(Load(first), Text(60 * 494));
  // The first block alone, then 32 blocks (16 KiB) in one read, then the remaining 27.
  EXPECT_EQ(files.traffic.reads, 3);
  EXPECT_LE(Blob().Cache().Count(), 64u);
}

TEST_F(BlobTest, RepairHeaderCutsAPartialBlockAndSetsCountAndFreePointer) {
  Open();
  Store(Text(900));  // blocks 1, 2
  Flush();
  // Block 2 ends at 512 + 2 * 512 = 1536, so these 256 bytes form half a block behind it. The free
  // pointer at header offset 9 is then set to block 7, which does not exist.
  Patch(512 + 2 * 512, std::string(256, 'x'));
  Patch(9, LE<std::uint32_t>(7));
  {
    testing::FakeCursor verify;
    // A verifying run reports the faults but leaves the file length alone. The block count is
    // still right here, so it is not in the log.
    EXPECT_FALSE(Blob().RepairHeader(verify, true));
    EXPECT_EQ(verify.log, (std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries",
                                                    "Invalid free BLOB block pointer in header"}));
    EXPECT_EQ(FileBytes().size(), 512u + 2 * 512 + 256);
  }
  Patch(13, LE<std::uint32_t>(9));
  testing::FakeCursor repair;
  // The result is false even though everything was fixed: it tells whether faults were found, not
  // whether any remain. Two whole blocks are left, so the next block number becomes 3.
  EXPECT_FALSE(Blob().RepairHeader(repair, false));
  EXPECT_EQ(repair.log, (std::vector<std::string>{
                            "BLOB blocks not aligned on even block size boundaries, error fixed",
                            "Physical BLOB block count not correct, error fixed",
                            "Invalid free BLOB block pointer in header, error fixed"}));
  EXPECT_EQ(FileBytes().size(), 512u + 2 * 512);
  EXPECT_EQ(Blob().GetHeader().NextBlockNumber(), 3u);
  EXPECT_EQ(Blob().GetHeader().FirstFreeBlock(), 0u);
  EXPECT_NO_THROW(Blob().CheckHeader());
  testing::FakeCursor again;
  // The repaired header has to reach the file before the second verification and its clean result
  // mean anything for the stored state.
  Flush();
  EXPECT_TRUE(Blob().RepairHeader(again, true));
}

TEST_F(BlobTest, CheckHeaderRefusesAnotherVersionAndAFreePointerOutsideTheFile) {
  Open();
  Store(Text(10));
  Patch(9, LE<std::uint32_t>(2));
  EXPECT_EQ(RaisedCode([&] { Blob().CheckHeader(); }), NOVRIX_HEADERCORRUPT);
  // The bad free pointer from the step above is still in place, so this also shows that the
  // version is checked before the pointer.
  Patch(8, std::string(1, '\4'));
  EXPECT_EQ(RaisedCode([&] { Blob().CheckHeader(); }), NOVRIX_OLDVERSION);
}

TEST_F(BlobTest, RepairBlobBlocksReportsEachFaultAndFixesOrOnlyVerifies) {
  struct Case {
    const char* what;
    std::int64_t offset;
    std::string bytes;
    const char* line;
    std::uint32_t firstAfterRepair; // 0: the field loses its value
    std::string valueAfterRepair;   // what the chain holds after the repair
  };
  const std::string v = Text(1200);
  // The value occupies blocks 1 to 3 with 494, 494 and 212 bytes. A bad link after block 2 leaves
  // 2 * 494 = 988 bytes; a block 2 that claims 300 bytes ends the value at 494 + 300 = 794. A
  // wrong length in an intact chain loses nothing, as the length is corrected to the 1200 bytes
  // found. Faults that make the first block unusable cost the whole value.
  const std::vector<Case> cases = {
      {"signature", At(1, 10), LE<std::uint32_t>(8), "Invalid BLOB offset in BLOB file for physical record # 5", 0,
       ""},
      {"zero length", At(1, 14), LE<std::uint32_t>(0), "BLOB size mismatch in BLOB file for physical record # 5", 0,
       ""},
      {"block size", At(2, 8), LE<std::uint16_t>(300), "Invalid block size in BLOB file for physical record # 5", 1,
       v.substr(0, 494 + 300)},
      {"pointer outside", At(2, 4), LE<std::uint32_t>(40),
       "Invalid intra-block pointer in BLOB file for physical record # 5", 1, v.substr(0, 988)},
      {"pointer back", At(2, 4), LE<std::uint32_t>(1),
       "Recursive intra-block pointer in BLOB file for physical record # 5", 1, v.substr(0, 988)},
      {"foreign block", At(3, 10), LE<std::uint32_t>(8),
       "Invalid intra-block pointer in BLOB file for physical record # 5", 1, v.substr(0, 988)},
      {"length", At(1, 14), LE<std::uint32_t>(1000), "BLOB size mismatch in BLOB file for physical record # 5", 1, v},
      {"empty first block", At(1, 8), LE<std::uint16_t>(0), "Invalid block size in BLOB file for physical record # 5",
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    table.reset();
    Open();
    const std::uint32_t stored = Store(v);
    Patch(c.offset, c.bytes);
    std::uint32_t first = stored;
    testing::FakeCursor verify;
    // The arguments 7 and 5 are the expected signature and the physical record number that appears
    // in the messages. Verifying must leave the first block number as it was.
    EXPECT_FALSE(Blob().RepairBlobBlocks(verify, true, first, 7, 5, false));
    ASSERT_FALSE(verify.log.empty());
    EXPECT_EQ(verify.log[0], c.line);
    EXPECT_EQ(first, stored);

    testing::FakeCursor repair;
    EXPECT_FALSE(Blob().RepairBlobBlocks(repair, false, first, 7, 5, false));
    ASSERT_FALSE(repair.log.empty());
    EXPECT_EQ(repair.log[0], std::string(c.line) + ", error fixed");
    EXPECT_EQ(first, c.firstAfterRepair);
    if (first != 0) {
      testing::FakeCursor clean;
      // The streamed message is evaluated only when the check fails, so an empty log is not
      // indexed after a clean run.
      EXPECT_TRUE(Blob().RepairBlobBlocks(clean, true, first, 7, 5, false)) << clean.log[0];
      Settle();
      EXPECT_EQ(Load(first), c.valueAfterRepair);
    }
  }
}

TEST_F(BlobTest, RepairBlobBlocksCanTakeOverForeignSignatures) {
  Open();
  const std::uint32_t first = Store(Text(1200));
  Patch(At(2, 10), LE<std::uint32_t>(8));
  std::uint32_t kept = first;
  testing::FakeCursor repair;
  // With takeover allowed, a foreign signature is not counted as a fault and the result is true.
  // Load succeeds afterwards because block 2 now carries signature 7; with 8 it would raise.
  EXPECT_TRUE(Blob().RepairBlobBlocks(repair, false, kept, 7, 5, true));
  EXPECT_EQ(kept, first);
  EXPECT_EQ(Load(first), Text(1200));
}

TEST_F(BlobTest, AppendsStopAtTheFileLimits) {
  Open(16384);
  // Moving the next block number avoids writing a file of 4 GB. Block 244140 would end at
  // 3999990272, still below the limit, while 244141 would end at 4000006656.
  Blob().SetNextBlockNumber(244141);  // 512 + 244141 * 16384 passes 4000000000
  TBlock* block = nullptr;
  EXPECT_EQ(RaisedCode([&] { Blob().GetNextFreeBlock(cursor, block); }), NOVRIX_TABLEFULL);
}

} // namespace
} // namespace novrix

namespace novrix {
namespace {

TEST(BlobFileChecker, IndependentReaderFollowsEveryChainOfTheTable) {
  std::filesystem::path script = std::filesystem::path(NOVRIX_CHECK_SCRIPT);
  if (std::system(QV_PYTHON " --version > /dev/null 2>&1") != 0) GTEST_SKIP() << QV_PYTHON " is not available";
  qv::testing::TestFolder folder;
  testing::FakeDirectory directory(folder.Path() + "/");
  testing::TableFactory factory(directory, false);
  testing::FakeCursor cursor;
  // Kept outside the block below because the block number is needed after the table is closed, to
  // find the place to damage.
  std::uint32_t shared = 0;
  {
    testing::TableSpec spec;
    spec.Fields = {testing::MakeField("ID", kFieldTypeInteger), testing::MakeField("Note", kFieldTypeBlob)};
    auto table = factory.Create("Calls", spec);
    table->OpenTable();
    const std::uint16_t offset = table->DataFile().GetFieldDefinitionByPos(2).Offset;
    auto store = [&](std::size_t size, std::uint32_t signature) {
      TBlobBuffer value(cursor, table->BlobFile());
      value.BlobSignature = signature;
      value.SetSize(static_cast<std::int32_t>(size));
      value.Write();
      return value.FirstBlock;
    };
    // A record refers to its value by a presence byte, then the first block number at offset + 1
    // and the signature at offset + 5, both little-endian. A first block of 0 gives a record
    // without a value.
    auto append = [&](std::uint32_t first, std::uint32_t signature) {
      TRecord* record = nullptr;
      ASSERT_TRUE(table->DataFile().GetNextFreeRecord(cursor, record));
      record->Initialize(true);
      std::span<std::uint8_t> bytes = record->GetRecordBuffer();
      bytes[offset] = first != 0 ? 1 : 0;
      PutLE(bytes, offset + 1u, first);
      PutLE(bytes, offset + 5u, signature);
      record->SetModified();
      table->DataFile().PutRecord(record);
    };
    const std::uint32_t s1 = table->DataFile().GetNextFreeBlobSignature();
    const std::uint32_t long1 = store(2000, s1);
    const std::uint32_t s2 = table->DataFile().GetNextFreeBlobSignature();
    std::uint32_t dropped = store(1200, s2);
    const std::uint32_t s3 = table->DataFile().GetNextFreeBlobSignature();
    shared = store(100, s3);
    // The values take blocks 1 to 5, 6 to 8 and 9. Freeing the middle one puts 6 to 8 on the free
    // chain, so the script has to account for free blocks as well as live ones.
    ASSERT_TRUE(table->BlobFile().FreeBlobBlocks(cursor, dropped, s2, false));
    append(long1, s1);
    append(0, 0);
    append(shared, s3);
    // Everything must be on disk and the table closed before another process reads the files.
    table->FlushBuffers(false, true, true, true, false);
    table->CloseTable(false);
  }
  auto run = [&] {
    std::string command = QV_PYTHON " " + script.string() + " " + (folder / "Calls.BLB") + " > " +
                          (folder / "out.txt") + " 2>&1";
    return std::system(command.c_str());
  };
  EXPECT_EQ(run(), 0) << qv::testing::ReadFile(folder / "out.txt");

  // A chain that runs into another value's blocks is found.
  std::string bytes = qv::testing::ReadFile(folder / "Calls.BLB");
  const std::uint32_t second = 2;
  // Offset 4 in the block is the next link. Block 9 now leads to block 2, which the 2000-byte
  // value already owns, so the script must fail and name the shared block.
  std::memcpy(bytes.data() + BlockOffsetOf(shared, 512) + 4, &second, 4);
  qv::testing::WriteFile(folder / "Calls.BLB", bytes);
  EXPECT_NE(run(), 0);
  EXPECT_NE(qv::testing::ReadFile(folder / "out.txt").find("also belongs"), std::string::npos)
      << qv::testing::ReadFile(folder / "out.txt");
}

} // namespace
} // namespace novrix
