/*
 * Exercises memory and file streams through the interface they share: seek, read, write, resize
 * and copy. Read and Write report a short count, while ReadBuffer, WriteBuffer and CopyFrom turn
 * one into an exception. Every transfer starts at the stream's position and moves it, so most
 * tests depend on the order of their calls and rewind before reading back. The file tests work in
 * a temporary directory of their own.
 */
#include "platform/rtl/streams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"

namespace qv {
namespace {

// Reads from the current position to the end, so callers rewind first to get the whole content.
String ReadAll(TStream& stream) {
  String text(static_cast<std::size_t>(stream.Size() - stream.Position()), '\0');
  stream.ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  return text;
}

TEST(TMemoryStream, SeekOriginsReadsAndWrites) {
  TMemoryStream stream;
  stream.WriteBuffer("0123456789", 10);
  const struct {
    std::int64_t offset;
    TSeekOrigin origin;
    std::int64_t position;
    std::int64_t readCount;
    const char* read;
  } cases[] = {
      {0, soFromBeginning, 0, 3, "012"},
      {2, soFromCurrent, 5, 2, "56"},   // from 3
      {-3, soFromEnd, 7, 5, "789"},     // short read at the end
      {0, soFromEnd, 10, 4, ""},
      {20, soFromBeginning, 20, 4, ""}, // beyond the end
      {-30, soFromCurrent, -10, 4, ""}, // before the start
  };
  // The cases share one stream and run in order, each starting where the last read stopped: the
  // first leaves position 3, so an offset of 2 from there gives 5. Reads beyond the end move
  // nothing, so -30 from 20 gives -10.
  for (const auto& c : cases) {
    EXPECT_EQ(stream.Seek(c.offset, c.origin), c.position);
    char buffer[8] = {};
    const std::int64_t n = stream.Read(buffer, c.readCount);
    EXPECT_EQ(String(buffer, static_cast<std::size_t>(n)), c.read) << c.position;
  }
  EXPECT_EQ(stream.Write("x", 1), 0);  // at a negative position
  EXPECT_EQ(stream.Size(), 10);
}

TEST(TMemoryStream, WritingPastTheEndFillsTheGapWithZeros) {
  TMemoryStream stream;
  // Moving past the end does not grow the stream; the write does, giving three zero bytes, two
  // letters and a size of 5.
  stream.SetPosition(3);
  stream.WriteBuffer("ab", 2);
  EXPECT_EQ(stream.Size(), 5);
  EXPECT_EQ(String(reinterpret_cast<const char*>(stream.Memory()), 5), String("\0\0\0ab", 5));
  stream.SetSize(2);
  // The position was 5 and is pulled back to the new end.
  EXPECT_EQ(stream.Position(), 2);
  stream.SetSize(4);
  // Index 3 held 'a' before the stream shrank to 2, so growing has to clear the regained bytes
  // rather than uncover the old ones.
  EXPECT_EQ(stream.Memory()[3], 0);
  EXPECT_THROW(stream.SetSize(-1), EStreamError);
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Position(), 0);
}

TEST(TMemoryStream, GrowthThatCannotBeMetRaisesTheStreamsOwnError) {
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  // 2^62 + 1 still fits in 64 bits, so it is the memory request that fails here, not the
  // arithmetic.
  stream.SetPosition(std::int64_t{1} << 62);
  try {
    stream.WriteBuffer("x", 1);
    ADD_FAILURE() << "a write at 2^62 was accepted";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "Out of memory while expanding memory stream");
  }
  EXPECT_THROW(stream.SetSize(std::numeric_limits<std::int64_t>::max()), EStreamError);
  EXPECT_EQ(stream.Size(), 3) << "the stream keeps what it held";
  // The position has to come back from 2^62 before the stream can be written again.
  stream.SetPosition(3);
  stream.WriteBuffer("d", 1);
  EXPECT_EQ(String(reinterpret_cast<const char*>(stream.Memory()), 4), "abcd");
}

TEST(TMemoryStream, ShortTransfersRaiseStreamErrors) {
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  stream.SetPosition(1);
  char buffer[4];
  try {
    // Two bytes remain from position 1, so a demand for three is short.
    stream.ReadBuffer(buffer, 3);
    ADD_FAILURE() << "short read accepted";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  // A request for nothing cannot fall short, wherever the failed read left the position.
  stream.ReadBuffer(buffer, 0);

  TMemoryStream source;
  source.WriteBuffer("hello world", 11);
  TMemoryStream target;
  // A count of 0 means everything, although the write left the source standing at its end.
  EXPECT_EQ(target.CopyFrom(source, 0), 11);  // whole source, from its start
  // Any other count copies from the source's current position: five bytes from 6 are "world".
  source.SetPosition(6);
  EXPECT_EQ(target.CopyFrom(source, 5), 5);
  target.SetPosition(0);
  EXPECT_EQ(ReadAll(target), "hello worldworld");
  source.SetPosition(8);
  EXPECT_THROW(target.CopyFrom(source, 5), EReadError);
}

class TFileStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array.
    char pattern[] = "/tmp/qv-streams-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  String PathOf(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST_F(TFileStreamTest, CreateWriteReopenAndRead) {
  const String name = PathOf("data.bin");
  {
    // The inner scope closes the file before it is opened again for reading.
    TFileStream stream(name, fmCreate);
    stream.WriteBuffer("0123456789", 10);
    stream.SetSize(8);
    EXPECT_EQ(stream.Position(), 8);
  }
  TFileStream stream(name, fmOpenRead | fmShareDenyNone);
  EXPECT_EQ(stream.Size(), 8);
  EXPECT_EQ(stream.Seek(-2, soFromEnd), 6);
  EXPECT_EQ(ReadAll(stream), "67");
  stream.SetPosition(0);
  TMemoryStream copy;
  EXPECT_EQ(copy.CopyFrom(stream, 0), 8);
  EXPECT_EQ(String(reinterpret_cast<const char*>(copy.Memory()), 8), "01234567");
  // A stream opened for reading refuses writes.
  EXPECT_THROW(stream.WriteBuffer("x", 1), EWriteError);
  // CopyFrom left the stream at its end, so even one byte is too many.
  char buffer[4];
  EXPECT_THROW(stream.ReadBuffer(buffer, 1), EReadError);
}

TEST_F(TFileStreamTest, AnsiFileNamesReachTheSystemAsUtf8) {
  {
    // 0xE9 is the Windows-1252 code of an accented e, which UTF-8 writes as the two bytes C3 A9.
    TFileStream stream(PathOf("caf\xE9.txt"), fmCreate);
    stream.WriteBuffer("x", 1);
  }
  EXPECT_TRUE(std::filesystem::exists(dir_ / "caf\xC3\xA9.txt"));
  TFileStream again(PathOf("caf\xE9.txt"), fmOpenRead);
  EXPECT_EQ(again.Size(), 1);
}

TEST_F(TFileStreamTest, OpenAndCreateErrorsNameTheFile) {
  const String missing = PathOf("missing.txt");
  const String inMissingDir = PathOf("nodir/new.txt");
  // The last case names a directory: POSIX lets one be opened for reading, so the stream has to
  // refuse it itself.
  const struct {
    String name;
    std::uint16_t mode;
    String prefix;
  } cases[] = {
      {missing, fmOpenRead, "Cannot open file \"" + missing + "\". "},
      {missing, fmOpenReadWrite | fmShareExclusive, "Cannot open file \"" + missing + "\". "},
      {inMissingDir, fmCreate, "Cannot create file \"" + inMissingDir + "\". "},
      {dir_.string(), fmOpenRead, "Cannot open file \"" + dir_.string() + "\". "},
  };
  for (const auto& c : cases) {
    try {
      TFileStream stream(c.name, c.mode);
      ADD_FAILURE() << c.name << " opened";
    } catch (const EStreamError& e) {
      EXPECT_EQ(e.Message().substr(0, c.prefix.size()), c.prefix);
      // The reason after the prefix comes from outside the table, so only its presence is checked.
      EXPECT_GT(e.Message().size(), c.prefix.size());
      if (c.mode == fmCreate) {
        EXPECT_NE(dynamic_cast<const EFCreateError*>(&e), nullptr);
      } else {
        EXPECT_NE(dynamic_cast<const EFOpenError*>(&e), nullptr);
      }
    }
  }
}

TEST_F(TFileStreamTest, FilesOfMemoryStreamsAndStringLists) {
  const String name = PathOf("list.txt");
  TStringList list;
  list.SetText("first\nsecond");
  list.SaveToFile(name);
  TMemoryStream bytes;
  bytes.LoadFromFile(name);
  EXPECT_EQ(bytes.Position(), 0);
  // Saving ends every line with CR LF, the last one included.
  EXPECT_EQ(ReadAll(bytes), "first\r\nsecond\r\n");

  // Shrinking to 0 also takes the position to 0, so the next write starts the content afresh.
  bytes.SetSize(0);
  bytes.WriteBuffer("a\nb\rc", 5);
  bytes.SaveToFile(name);
  TStringList back;
  back.LoadFromFile(name);
  // A lone LF and a lone CR each end a line, and the last line needs no ending.
  EXPECT_EQ(back.Count(), 3);
  EXPECT_EQ(back[2], "c");
  EXPECT_THROW(back.LoadFromFile(PathOf("none")), EFOpenError);
  // The failed load leaves the three lines in place.
  EXPECT_EQ(back.Count(), 3);
}

} // namespace
} // namespace qv
