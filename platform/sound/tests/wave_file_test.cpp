/*
 * Checks the wave reader on files built in memory, then the file-backed source on real files. Two
 * tables hold the header rules: one lists files that must be accepted with their format and frame
 * count, the other lists files that must be refused with an exact message. Both feed ReadWave
 * through TWaveMemory, and TWaveFile runs the same parser, so the file tests deal mainly with
 * opening. The remaining tests cover reading frames near the end of the data and the format of the
 * sounds that ship with the program.
 */
#include "platform/sound/wave_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "platform/os/testing/test_folder.h"
#include "platform/sound/tests/wave_builder.h"

namespace qv {
namespace {

using test::Bytes;
using test::Chunk;
using test::Fmt;
using test::FmtExtensible;
using test::Riff;

// Frames is the count after the data length has been cut to the file and rounded down to whole
// frames. Truncated is about the first step only: 7 bytes of 4-byte frames give 1 frame and false.
struct AcceptedCase {
  const char* Name;
  Bytes File;
  std::uint32_t Rate;
  unsigned Bits;
  unsigned Channels;
  std::uint64_t Frames;
  bool Truncated;
};

TEST(WaveReader, AcceptedFilesGiveTheirFormatAndFrameCount) {
  // 0x80 is the midpoint of unsigned 8-bit samples, that is, silence.
  const Bytes four(4, 0x80);
  // In the case near 2^32 the 9-byte body gets a pad byte, so 10 bytes are left after the data
  // header; at 4 bytes a frame that gives 2 frames. A pad byte can thus count as data when the
  // stated length is too long, but not when the length is right.
  const AcceptedCase cases[] = {
      {"8-bit mono", Riff({{"fmt ", Fmt(1, 1, 8000, 8)}, {"data", Bytes(100, 0x80)}}), 8000, 8, 1, 100, false},
      {"16-bit stereo", Riff({{"fmt ", Fmt(1, 2, 44100, 16)}, {"data", Bytes(40, 0)}}), 44100, 16, 2, 10, false},
      {"extensible PCM", Riff({{"fmt ", FmtExtensible(2, 48000, 16, 1)}, {"data", Bytes(16, 0)}}), 48000, 16, 2, 4,
       false},
      {"fmt chunk longer than 16 bytes", Riff({{"fmt ", [] { Bytes b = Fmt(1, 1, 22050, 16); b.resize(18); return b; }()},
                                               {"data", Bytes(8, 0)}}), 22050, 16, 1, 4, false},
      {"chunks before and after fmt skipped",
       Riff({{"LIST", Bytes(10, 'x')}, {"fmt ", Fmt(1, 1, 11025, 8)}, {"fact", Bytes(4, 0)}, {"data", four}}), 11025,
       8, 1, 4, false},
      {"odd-length chunk before data skipped with its pad byte",
       Riff({{"fmt ", Fmt(1, 1, 16000, 8)}, {"LIST", Bytes(3, 'x')}, {"data", four}}), 16000, 8, 1, 4, false},
      {"data longer than the file cut to what is there",
       Riff({{"fmt ", Fmt(1, 1, 8000, 16)}, {"data", Bytes(6, 0), 1000}}), 8000, 16, 1, 3, true},
      {"data length near 2^32", Riff({{"fmt ", Fmt(1, 2, 8000, 16)}, {"data", Bytes(9, 0), 0xFFFFFFFF}}), 8000, 16,
       2, 2, true},
      {"data length not a whole number of frames", Riff({{"fmt ", Fmt(1, 2, 8000, 16)}, {"data", Bytes(7, 0)}}),
       8000, 16, 2, 1, false},
      {"empty data", Riff({{"fmt ", Fmt(1, 1, 8000, 8)}, {"data", {}}}), 8000, 8, 1, 0, false},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TWaveRead read = ReadWave(TWaveMemory(c.File));
    // Must stop the test on failure, because Info is dereferenced below.
    ASSERT_TRUE(read.Info) << read.Reason;
    EXPECT_EQ(read.Info->Format.SampleRate, c.Rate);
    EXPECT_EQ(read.Info->Format.BitsPerSample, c.Bits);
    EXPECT_EQ(read.Info->Format.Channels, c.Channels);
    EXPECT_EQ(read.Info->Frames, c.Frames);
    EXPECT_EQ(read.Info->Truncated, c.Truncated);
    // The invariant that frame reads rely on: the counted frames lie inside the file, whatever
    // length the header states. Near 2^32 the data starts at 44, and 44 + 2 * 4 = 52 is within the
    // 54 bytes.
    EXPECT_LE(read.Info->DataOffset + read.Info->Frames * read.Info->Format.BlockAlign, c.File.size());
  }
}

// Reason is compared as a whole, so a reworded message in the reader needs the same change here.
struct RefusedCase {
  const char* Name;
  Bytes File;
  const char* Reason;
};

TEST(WaveReader, FaultyFilesAreRefusedWithAReason) {
  const Bytes data(8, 0);
  Bytes cutHeader = Riff({{"fmt ", Fmt(1, 1, 8000, 8)}, {"data", data}});
  // Ten bytes are fewer than the 12 of the RIFF header.
  cutHeader.resize(10);
  Bytes cutFmt = Riff({{"fmt ", Fmt(1, 1, 8000, 8)}});
  // The uncut file has 36 bytes: 12 of RIFF header, 8 of chunk header and 16 of body. At 30 bytes
  // the chunk header is whole but only 10 bytes of the body remain.
  cutFmt.resize(30);
  // Where a file breaks two rules, the order of the checks decides the message: the float file
  // also has 32-bit samples, yet it is refused for its format. In the last case the 3-byte LIST
  // body ends at 47 and the reader goes on at 48, one byte into the id "data". It sees an unknown
  // chunk of length 0, then fewer than 8 bytes, and reports that there is no data chunk.
  const RefusedCase cases[] = {
      {"empty file", {}, "truncated header"},
      {"truncated RIFF header", cutHeader, "truncated header"},
      {"not RIFF", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a RIFF file"},
      {"RIFF but not WAVE", Riff({{"fmt ", Fmt(1, 1, 8000, 8)}, {"data", data}}, "AVI "), "not a WAVE file"},
      {"fmt chunk cut by the end of the file", cutFmt, "chunk 'fmt ' runs past the end of the file"},
      {"fmt chunk shorter than 16 bytes", Riff({{"fmt ", Bytes(14, 1)}, {"data", data}}),
       "fmt chunk of 14 bytes (at least 16 needed)"},
      {"float samples", Riff({{"fmt ", Fmt(3, 1, 8000, 32)}, {"data", data}}), "format 3 is not PCM"},
      {"MPEG layer 3", Riff({{"fmt ", Fmt(85, 1, 8000, 0, 1)}, {"data", data}}), "format 85 is not PCM"},
      {"extensible float", Riff({{"fmt ", FmtExtensible(1, 8000, 16, 3)}, {"data", data}}), "format 3 is not PCM"},
      {"extensible fmt chunk of 18 bytes",
       Riff({{"fmt ", [] { Bytes b = Fmt(0xFFFE, 1, 8000, 16); b.resize(18); return b; }()}, {"data", data}}),
       "extensible fmt chunk shorter than 40 bytes"},
      {"zero channels", Riff({{"fmt ", Fmt(1, 0, 8000, 16, 2)}, {"data", data}}), "0 channels (1 or 2 are played)"},
      {"six channels", Riff({{"fmt ", Fmt(1, 6, 8000, 16)}, {"data", data}}), "6 channels (1 or 2 are played)"},
      {"24-bit samples", Riff({{"fmt ", Fmt(1, 1, 8000, 24)}, {"data", data}}),
       "24 bits per sample (8 or 16 are played)"},
      {"rate 0", Riff({{"fmt ", Fmt(1, 1, 0, 16)}, {"data", data}}), "rate 0 Hz (8000 to 48000 are played)"},
      {"rate 1,000,000", Riff({{"fmt ", Fmt(1, 1, 1000000, 16)}, {"data", data}}),
       "rate 1000000 Hz (8000 to 48000 are played)"},
      {"zero block alignment", Riff({{"fmt ", [] { Bytes b = Fmt(1, 2, 8000, 16); b[12] = b[13] = 0; return b; }()},
                                     {"data", data}}),
       "block alignment 0 (4 expected)"},
      {"no fmt chunk", Riff({{"LIST", data}}), "no fmt chunk"},
      {"data before fmt", Riff({{"data", data}, {"fmt ", Fmt(1, 1, 8000, 8)}}), "data chunk before the fmt chunk"},
      {"no data chunk", Riff({{"fmt ", Fmt(1, 1, 8000, 8)}}), "no data chunk"},
      {"chunk length near 2^32 before data",
       Riff({{"fmt ", Fmt(1, 1, 8000, 8)}, {"LIST", Bytes(4, 0), 0xFFFFFFFE}, {"data", data}}),
       "chunk 'LIST' runs past the end of the file"},
      {"odd chunk written without its pad byte",
       Riff({{"fmt ", Fmt(1, 1, 8000, 8)}, {"LIST", Bytes(3, 0), std::nullopt, false}, {"data", data}}),
       "no data chunk"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TWaveRead read = ReadWave(TWaveMemory(c.File));
    EXPECT_FALSE(read.Info);
    EXPECT_EQ(read.Reason, c.Reason);
  }
}

TEST(WaveReader, FramesAreReadWithinTheDataThatIsThere) {
  Bytes samples;
  // Sample i has the value i, so the bytes read back tell which frames they came from.
  for (unsigned i = 0; i < 10; ++i) test::Put16(samples, i);
  // The header states 100 bytes but 20 are there, so the frame count must come out as 10, not 50.
  const Bytes file = Riff({{"fmt ", Fmt(1, 1, 8000, 16)}, {"data", samples, 100}});
  const TWaveMemory source(file);
  const TWaveInfo info = *ReadWave(source).Info;
  ASSERT_EQ(info.Frames, 10u);
  // The filler shows which bytes of the buffer a read leaves untouched.
  Bytes out(8, 0xEE);
  EXPECT_EQ(ReadWaveFrames(source, info, 8, 4, out), 2u); // the last two, not past the end
  EXPECT_EQ(out, (Bytes{8, 0, 9, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
  // Frame 10 is one past the last, so nothing is read and the buffer is not touched.
  EXPECT_EQ(ReadWaveFrames(source, info, 10, 4, out), 0u);
  EXPECT_EQ(ReadWaveFrames(source, info, 0, 100, out), 4u); // no more than the buffer holds
}

TEST(WaveFile, OpensOnlyReadableRegularFiles) {
  const qv::testing::TestFolder folder;
  const std::string& dir = folder.Path();
  test::WriteFile(dir + "/ok.wav", test::Wave16Mono(Bytes(20, 0)));
  // A named pipe with no writer: a plain blocking open for reading would hang on it.
  const std::string fifo = dir + "/pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const TWaveFile ok(dir + "/ok.wav");
  ASSERT_TRUE(ok.Info());
  // 20 bytes of 16-bit mono are 10 frames; 22050 Hz is the default rate of Wave16Mono.
  EXPECT_EQ(DescribeWave(*ok.Info()), "pcm 22050 Hz 16 bit 1 ch 10 frames");
  // The reason for the missing file is the system's own error text, so the comparison expects the
  // default locale.
  const struct {
    std::string Path;
    const char* Reason;
  } refused[] = {
      {"", "no file name"},
      {dir + "/missing.wav", "No such file or directory"},
      {dir, "not a regular file"},
      {fifo, "not a regular file"}, // and opening it does not wait for a writer
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Path);
    const TWaveFile file(c.Path);
    EXPECT_FALSE(file.Info());
    EXPECT_EQ(file.Reason(), c.Reason);
  }
}

TEST(WaveFile, ShippedSoundsAre16BitMono22050Hz) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QV_SHIPPED_SOUNDS)) {
    // The comparison is case-sensitive, so a file ending in ".WAV" would be neither checked nor
    // counted.
    if (entry.path().extension() != ".wav") continue;
    SCOPED_TRACE(entry.path().string());
    ++count;
    const TWaveFile file(entry.path().string());
    ASSERT_TRUE(file.Info()) << file.Reason();
    EXPECT_EQ(file.Info()->Format.SampleRate, 22050u);
    EXPECT_EQ(file.Info()->Format.BitsPerSample, 16u);
    EXPECT_EQ(file.Info()->Format.Channels, 1u);
    EXPECT_FALSE(file.Info()->Truncated);
    // 22050 / 10 is 2205 frames, so a sound must last longer than a tenth of a second.
    EXPECT_GT(file.Info()->Frames, 22050u / 10);
  }
  // Without the count, a folder with no wave files would pass the loop unchecked. Adding or
  // removing a shipped sound means changing this number.
  EXPECT_EQ(count, 14);
}

} // namespace
} // namespace qv
