/*
 * Runs TIniFile against real files in a temporary folder and checks parsing, defaults, writing,
 * batches, locking and refusal. A test seeds the file with WriteFile or leaves it absent, drives
 * one or more TIniFile objects, then compares what they read back. Tests of writing mostly look at
 * the raw bytes as well, because a value can be right in memory while the file is wrong.
 * Concurrent writers run as separate processes through RunWritersTogether, and the surviving keys
 * are counted afterwards. Both suite names are aliases of one fixture, so they differ only in how
 * the results are grouped.
 */
#include "platform/config/inifile.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/config/file_lock.h"
#include "platform/config/tests/writer_processes.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/clock.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

// GoogleTest builds a new fixture object for each test, so each starts with its own folder and no
// ini file in it.
class IniFileTest : public ::testing::Test {
protected:
  TestFolder folder;
  // Initialised from `folder`, so it has to stay declared after it.
  std::string path = folder / "quorvel.ini";
};

using IniReading = IniFileTest;

TEST_F(IniReading, FollowsThePrivateProfileRules) {
  // Line endings are mixed on purpose: most lines end in CRLF, `count=99` in a bare LF, and both
  // must parse. The second header differs from the first in case and in inner spaces, yet counts
  // as the same section name.
  WriteFile(path, "; comment=1\r\n"
                   "orphan=1\r\n"
                   "[Program]\r\n"
                   "  Name = Quorvel Caller ID  \r\n"
                   "Count=42\r\n"
                   "count=99\n"
                   "Equation=a=b\r\n"
                   "Empty=\r\n"
                   "NoEquals\r\n"
                   "[ program ]\r\n"
                   "Late=1\r\n"
                   "[Other]\r\n"
                   "Long=" + std::string(3000, 'a') + "\r\n"
                   "[Quotes]\r\n"
                   "Double=\"a b\"\r\nSingle=' x '\r\nTwice=\"\"\"x\"\"\"\r\nUnpaired=\"x'\r\n"
                   "Inner=say \"hi\"\r\nLone=\"\r\n");
  TIniFile ini(path);
  struct Case {
    const char* section;
    const char* ident;
    // A String rather than a char pointer, because the expected text of the `Long` case is built
    // at run time: 3,000 characters in the file, 2,047 expected back.
    String expected;
  };
  const Case cases[] = {
      {"PROGRAM", "name", "Quorvel Caller ID"}, // names without case, value trimmed
      {"Program", "Count", "42"},               // a duplicate key reads its first value
      {"Program", "Equation", "a=b"},           // the text after the first "="
      {"Program", "Empty", ""},                 // present but empty is not the default
      {"Program", "NoEquals", "default"},
      {"Program", "Late", "default"},           // a second section of the same name is not read
      {"", "orphan", "default"},                // keys before the first section belong to none
      {"Other", "Long", String(2047, 'a')},     // at most 2,047 characters
      {"Quotes", "Double", "a b"},              // one pair of surrounding quotes goes
      {"Quotes", "Single", " x "},
      {"Quotes", "Twice", "\"\"x\"\""},
      {"Quotes", "Unpaired", "\"x'"},
      {"Quotes", "Inner", "say \"hi\""},
      {"Quotes", "Lone", "\""},
      {"Missing", "Name", "default"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.ident, "default"), c.expected) << c.section << "/" << c.ident;
  }
  // Key names come back as the file spells them, whatever case the caller used for the section.
  // The duplicate `count` is listed once, and `NoEquals` is left out because a line without "=" is
  // no key.
  EXPECT_THAT(ini.ReadSection("program"), ElementsAre("Name", "Count", "Equation", "Empty"));
  // `[ program ]` adds no fourth entry, since a repeated section is folded into the first one's
  // name.
  EXPECT_THAT(ini.ReadSections(), ElementsAre("Program", "Other", "Quotes"));
  EXPECT_THAT(ini.ReadSectionValues("Program"),
              ElementsAre("Name=Quorvel Caller ID", "Count=42", "Equation=a=b", "Empty="));
  // The stale entry shows that the TStringList overloads replace the list's contents instead of
  // appending to them.
  TStringList list;
  list.Add("stale");
  ini.ReadSection("program", list);
  EXPECT_EQ(list.CommaText(), "Name,Count,Equation,Empty");
  ini.ReadSections(list);
  EXPECT_EQ(list.CommaText(), "Program,Other,Quotes");
  // A key with an empty value exists, while one in the repeated section does not, in line with
  // what ReadString returns for them.
  EXPECT_TRUE(ini.ValueExists("program", "EMPTY"));
  EXPECT_FALSE(ini.ValueExists("Program", "Late"));
  EXPECT_TRUE(ini.SectionExists("other"));
  EXPECT_FALSE(ini.SectionExists("Missing"));
}

TEST_F(IniReading, ConvertsNumbersOrFallsBackToTheDefault) {
  WriteFile(path, "[N]\n"
                   "Dec=-17\nDollar=$1F\nZeroX=0x1f\nAllOnes=$FFFFFFFF\nMin=-2147483648\nTooBig=2147483648\n"
                   "Junk=12abc\nBlank=\nSign=-\nTwo=2\nZero=0\n"
                   "Float=1.5\nExp=2.5E-7\nBadFloat=1,5\n");
  TIniFile ini(path);
  struct IntCase {
    const char* ident;
    int expected;
  };
  // Hexadecimal is taken as a 32-bit pattern, so $FFFFFFFF gives -1, while decimal has to fit a
  // signed int: -2147483648 is accepted and 2147483648, one past the maximum, falls back to -5.
  // Trailing junk, a blank value and a lone sign fall back too, so 12abc is not read as 12.
  const IntCase integers[] = {{"Dec", -17},        {"Dollar", 31},  {"ZeroX", 31},   {"AllOnes", -1},
                              {"Min", INT32_MIN},  {"TooBig", -5},  {"Junk", -5},    {"Blank", -5},
                              {"Sign", -5},        {"Missing", -5}};
  for (const IntCase& c : integers) EXPECT_EQ(ini.ReadInteger("N", c.ident, -5), c.expected) << c.ident;

  // Any non-zero integer would do for true, here 2. The defaults for `Two` and `Zero` are the
  // opposite of the expected results, so a silent fallback would fail the test; `Junk` is not a
  // number and does return its default.
  EXPECT_TRUE(ini.ReadBool("N", "Two", false));
  EXPECT_FALSE(ini.ReadBool("N", "Zero", true));
  EXPECT_TRUE(ini.ReadBool("N", "Junk", true));
  EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "Float", 0), 1.5);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "Exp", 0), 2.5e-7);
  // A comma is no decimal separator: the whole value is refused and 9 returned, not the 1 that
  // stands before the comma.
  EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "BadFloat", 9), 9);
  EXPECT_DOUBLE_EQ(ini.ReadDateTime("N", "Missing", 45000.25), 45000.25);
}

TEST_F(IniReading, AMissingFileGivesDefaultsAndIsNotCreated) {
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("A", "B", "x"), "x");
  EXPECT_EQ(ini.ReadInteger("A", "B", 3), 3);
  EXPECT_TRUE(ini.ReadSections().empty());
  EXPECT_FALSE(std::filesystem::exists(path));
}

using IniWriting = IniFileTest;

TEST_F(IniWriting, WritesReachTheFileAtOnceInCrLfAndKeepTheRest) {
  // The input uses bare LF throughout, so the comparison below also shows that a write converts
  // lines it did not change.
  WriteFile(path, "; settings\n[Program]\nName=Old\nKeep=1\n\n[Modem]\nLineID=7\n");
  TIniFile ini(path);
  ini.WriteString("program", "NAME", "New");
  ini.WriteInteger("Program", "Count", -3);
  ini.WriteBool("Modem", "Passthrough", true);
  ini.WriteBool("Modem", "WarnError", false);
  ini.WriteFloat("SleepMode", "EndDate", 45123.5);
  // `NAME` replaces `Name` in place and takes the caller's spelling, while the header keeps the
  // file's own. `Count` goes in after the section's last key, ahead of the blank line that
  // separates it from `[Modem]`. A new section is added at the end with one blank line before it.
  EXPECT_EQ(ReadFile(path), "; settings\r\n[Program]\r\nNAME=New\r\nKeep=1\r\nCount=-3\r\n\r\n"
                             "[Modem]\r\nLineID=7\r\nPassthrough=1\r\nWarnError=0\r\n\r\n"
                             "[SleepMode]\r\nEndDate=45123.5\r\n");

  ini.DeleteKey("PROGRAM", "keep");
  // Deleting a key that is not there is silently accepted.
  ini.DeleteKey("Program", "Missing");
  // The section goes together with its header and one separating blank line, so a single blank
  // line remains between the two neighbours.
  ini.EraseSection("modem");
  EXPECT_EQ(ReadFile(path), "; settings\r\n[Program]\r\nNAME=New\r\nCount=-3\r\n\r\n"
                             "[SleepMode]\r\nEndDate=45123.5\r\n");
}

TEST_F(IniWriting, NumbersAndLineBreaksRoundTrip) {
  TIniFile ini(path);
  // The values cover zero, a date one second before midnight (0.999988426 of a day is about 86,399
  // seconds), a negative, and both directions of exponent. None equals the default of -1, so a
  // failed parse cannot pass as a match.
  const double values[] = {0.0, 45123.999988426, -1.25, 1e20, 1.5e-7};
  for (double value : values) {
    ini.WriteDateTime("D", "V", value);
    EXPECT_DOUBLE_EQ(ini.ReadDateTime("D", "V", -1), value) << ini.ReadString("D", "V", "");
  }
  // Exponents are written with a capital E, without a plus sign or padding zeros.
  ini.WriteFloat("D", "V", 1e20);
  EXPECT_EQ(ini.ReadString("D", "V", ""), "1E20");
  ini.WriteFloat("D", "V", 1.5e-7);
  EXPECT_EQ(ini.ReadString("D", "V", ""), "1.5E-7");
  ini.WriteFloat("D", "V", 1.0 / 3.0);
  EXPECT_EQ(ini.ReadString("D", "V", ""), "0.333333333333333"); // 15 significant digits

  // A line break in a value must not forge another key or section.
  ini.WriteString("D", "Text", "one\r\n[Evil]\r\nInjected=1");
  // CR and LF each become one space, which is why two spaces stand where one CRLF was.
  EXPECT_EQ(ini.ReadString("D", "Text", ""), "one  [Evil]  Injected=1");
  EXPECT_FALSE(ini.SectionExists("Evil"));
  ini.WriteString("D", "Text", "\n[Evil]\n");
  // The outer spaces that replace the line breaks survive the read, although a bare value would be
  // trimmed.
  EXPECT_EQ(ini.ReadString("D", "Text", ""), " [Evil] ");
  EXPECT_FALSE(ini.SectionExists("Evil"));
}

TEST_F(IniWriting, NamesTheFormatCannotHoldAreRefusedAndValuesReadBack) {
  const std::string original = "[S]\r\nKey=1\r\n";
  WriteFile(path, original);
  TIniFile ini(path);
  struct Case {
    const char* section;
    String ident;
  };
  // Each of these would read back as something else: `a=b` splits at the first "=", a leading ";"
  // makes a comment, `[Evil]` a header, and padding is trimmed so the name would never be found
  // again. Line breaks would split the line.
  const Case refused[] = {
      {"S", "a=b"},   {"S", ";comment"}, {"S", "[Evil]"}, {"S", " padded"}, {"S", "padded "}, {"S", ""},
      {"S", "a\r\nb"}, {"S", String("tab\t")}, {"a]b", "Key"}, {" S", "Key"}, {"S ", "Key"}, {"a\nb", "Key"},
  };
  for (const Case& c : refused) {
    EXPECT_THROW(ini.WriteString(c.section, c.ident, "x"), EIniFileException) << c.section << "/" << c.ident;
  }
  // Twelve refused writes must not have touched the file, not even to normalise it.
  EXPECT_EQ(ReadFile(path), original);

  // What the format can hold reads back as written, however often it is written.
  const Case held[] = {{"S", "a;b"}, {"S", "a[b]"}, {"S", "x]"}, {"[a", "Key"}, {"a[b", "Key"}, {";s", "Key"}};
  // The second round has to find and overwrite the entries of the first. If a name were stored in
  // a form the lookup misses, the lists below would show it twice.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : held) {
      ini.WriteString(c.section, c.ident, "v");
      EXPECT_EQ(ini.ReadString(c.section, c.ident, "default"), "v") << c.section << "/" << c.ident;
    }
  }
  EXPECT_THAT(ini.ReadSections(), ElementsAre("S", "[a", "a[b", ";s"));
  EXPECT_THAT(ini.ReadSection("S"), ElementsAre("Key", "a;b", "a[b]", "x]"));

  // Reading trims the value and strips one pair of surrounding quotes, so writing must guard both:
  // stored bare, `"quoted"` would come back as `quoted` and the outer spaces would be lost.
  const String values[] = {"  both ends  ", "\"quoted\"", "'single'", "\"", "\"\"", "tab\t", "plain \"inner\" text"};
  for (const String& value : values) {
    ini.WriteString("Values", "V", value);
    EXPECT_EQ(ini.ReadString("Values", "V", "default"), value);
  }
}

TEST_F(IniWriting, TwoProcessesWritingTogetherKeepEveryKey) {
  constexpr int kWrites = 200;
  // The writer's index is part of each key, so the two never write the same key and a count below
  // 400 can only mean that one writer overwrote the other's work.
  const int succeeded = RunWritersTogether(2, [&](int index) {
    TIniFile ini(path);
    for (int i = 0; i < kWrites; ++i) {
      ini.WriteInteger("Keys", "P" + std::to_string(index) + "-" + std::to_string(i), i);
    }
  });
  EXPECT_EQ(succeeded, 2);
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadSection("Keys").size(), 2u * kWrites);
  EXPECT_EQ(ini.ReadInteger("Keys", "P0-199", -1), 199);
}

// A batch's writes show in reads at once, reach the file together at its end and keep what another process wrote
// meanwhile; a dropped batch leaves the file as it was.
TEST_F(IniWriting, ABatchReachesTheFileWholeAtItsEndAndKeepsOtherWritersKeys) {
  WriteFile(path, "[Grid]\nWidth0=1\n");
  TIniFile ini(path);
  // A second object on the same path, used to show that held writes are shared within the process
  // and not private to `ini`.
  TIniFile other(path);
  {
    TIniUpdate update(ini);
    for (int column = 0; column < 10; ++column) ini.WriteInteger("Grid", "Width" + std::to_string(column), 50 + column);
    // Deleting a key written in the same batch checks that the later operation wins: `Width9` must
    // be missing from the final file.
    ini.DeleteKey("Grid", "Width9");
    EXPECT_EQ(other.ReadInteger("Grid", "Width3", -1), 53) << "held writes show in this process";
    EXPECT_EQ(ReadFile(path), "[Grid]\nWidth0=1\n") << "nothing reached the file yet";
    // Another process writes meanwhile.
    EXPECT_EQ(RunWritersTogether(1, [&](int) {
                // The forked child inherited the batch; the other program has none.
                ini.CancelUpdate();
                // With the inherited batch cancelled, this write goes straight to the file while
                // the parent still holds its own.
                TIniFile(path).WriteString("Other", "Key", "kept");
              }),
              1);
    EXPECT_EQ(ini.ReadInteger("Grid", "Width5", -1), 55) << "held writes survive the file's change";
    // The commit applies the held changes to the file as it is now, not as it was when the batch
    // began; otherwise `[Other]` would be lost.
    update.Commit();
  }
  EXPECT_EQ(ReadFile(path), "[Grid]\r\nWidth0=50\r\nWidth1=51\r\nWidth2=52\r\nWidth3=53\r\nWidth4=54\r\n"
                            "Width5=55\r\nWidth6=56\r\nWidth7=57\r\nWidth8=58\r\n\r\n[Other]\r\nKey=kept\r\n");

  const std::string before = ReadFile(path);
  try {
    // The exception leaves the scope before the handler runs, so `update` is already destroyed
    // when the checks below look at the file and at memory. The valid write to `Width0` must go
    // down with the bad one.
    TIniUpdate update(ini);
    ini.WriteString("Grid", "Width0", "dropped");
    ini.WriteString("Grid", "bad]name=", "x");
    update.Commit();
  } catch (const EIniFileException&) {
  }
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(ini.ReadInteger("Grid", "Width0", -1), 50) << "a dropped batch's writes are gone from memory too";

  // A batch whose file cannot be written raises at its end and writes nothing.
  ::chmod(path.c_str(), 0444);
  // Mode bits do not stop root, for whom access() still reports the file as writable, so this part
  // runs only where the permission has an effect.
  if (::access(path.c_str(), W_OK) != 0) {
    TIniUpdate update(ini);
    ini.WriteString("Grid", "Width1", "refused");
    EXPECT_THROW(update.Commit(), EIniFileException);
    EXPECT_EQ(ReadFile(path), before);
    // The value is 51 from the first batch (50 + 1), so the failed commit took its held write back
    // out of memory.
    EXPECT_EQ(ini.ReadInteger("Grid", "Width1", -1), 51);
  }
}

// Four processes, each writing 500 keys (two of them in batches of ten, two key by key), keep all 2,000.
TEST_F(IniWriting, FourWriterProcessesInBatchesAndAloneKeepEveryKey) {
  constexpr int kWrites = 500;
  const int succeeded = RunWritersTogether(4, [&](int index) {
    TIniFile ini(path);
    for (int i = 0; i < kWrites; ++i) {
      const bool batched = index % 2 == 0;
      // Batches open at i = 0, 10, 20 and close at 9, 19, 29. kWrites must stay a multiple of ten,
      // or the last writes would remain held with no UpdateFile to store them.
      if (batched && i % 10 == 0) ini.BeginUpdate();
      ini.WriteInteger("Keys", "P" + std::to_string(index) + "-" + std::to_string(i), i);
      if (batched && i % 10 == 9) ini.UpdateFile();
    }
  });
  EXPECT_EQ(succeeded, 4);
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadSection("Keys").size(), 4u * kWrites);
  // Key 499 is each writer's last one, and for writers 0 and 2 it also shows that the final batch
  // was stored.
  for (int index = 0; index < 4; ++index) {
    EXPECT_EQ(ini.ReadInteger("Keys", "P" + std::to_string(index) + "-499", -1), 499) << index;
  }
}

TEST_F(IniWriting, AWriteWaitsForAnotherHoldersLockABoundedTime) {
  WriteFile(path, "[S]\r\nKey=1\r\n");
  // The clock is put in place before the blocked write, so the wait is measured in virtual time.
  VirtualClock clock;
  ScopedClock scoped(clock);
  TIniFile ini(path);
  TFileLock other;
  ASSERT_EQ(other.Lock(path, 0644), TFileLockResult::Locked);
  const std::int64_t start = clock.MonotonicMs();
  EXPECT_THROW(ini.WriteString("S", "Key", "2"), EIniFileException);
  EXPECT_GE(clock.MonotonicMs() - start, kFileLockWaitMs);
  // The write that timed out must not linger in memory, where reads would show a value the file
  // never received.
  EXPECT_EQ(ini.ReadString("S", "Key", ""), "1");
  other.Unlock();
  ini.WriteString("S", "Key", "2");
  EXPECT_EQ(ReadFile(path), "[S]\r\nKey=2\r\n");

  // A write that changes nothing leaves no file behind where there was none.
  TIniFile missing(folder / "missing.ini");
  missing.EraseSection("S");
  missing.DeleteKey("S", "Key");
  EXPECT_FALSE(std::filesystem::exists(folder / "missing.ini"));
  // The one entry is quorvel.ini itself, so neither the locking nor the writes left an extra file
  // in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

TEST_F(IniWriting, ObjectsOnOnePathShareTheirWrites) {
  TIniFile settings(path);
  settings.WriteString("Program", "Name", "Quorvel");
  // The same file under another spelling: sharing must go by the file meant, not by comparing path
  // strings.
  TIniFile layout(folder.Path() + "/./quorvel.ini");
  EXPECT_EQ(layout.ReadString("Program", "Name", ""), "Quorvel");
  layout.WriteString("Grid", "Width", "120");
  // `settings` writes after `layout` did. Were it to save from a copy of its own, the `Grid`
  // section would vanish here.
  settings.WriteString("Program", "Count", "2");
  EXPECT_EQ(settings.ReadString("Grid", "Width", ""), "120");
  TIniFile reopened(path);
  EXPECT_THAT(reopened.ReadSectionValues("Program"), ElementsAre("Name=Quorvel", "Count=2"));
  EXPECT_THAT(reopened.ReadSectionValues("Grid"), ElementsAre("Width=120"));

  // A change made on disk by someone else is seen, and the next write keeps it.
  WriteFile(path, ReadFile(path) + "[Manual]\r\nEdited=1\r\n");
  // The edit on disk has to be picked up before this write, and the other object then reads it
  // back.
  settings.WriteString("Program", "Count", "3");
  EXPECT_EQ(layout.ReadString("Manual", "Edited", ""), "1");
}

TEST_F(IniWriting, AReadOnlyFileRaisesAndIsLeftUntouched) {
  const std::string original = "[Program]\r\nName=Quorvel\r\n";
  WriteFile(path, original);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  TIniFile ini(path);
  // Runs one write and checks the exact message. ADD_FAILURE only records the missing exception,
  // so the remaining writes are still tried.
  const auto expectRefused = [&](const std::function<void()>& write) {
    try {
      write();
      ADD_FAILURE() << "no exception";
    } catch (const EIniFileException& e) {
      EXPECT_EQ(e.Message(), "Unable to write to " + path);
    }
  };
  expectRefused([&] { ini.WriteString("Program", "Name", "Other"); });
  expectRefused([&] { ini.WriteInteger("Program", "Count", 1); });
  expectRefused([&] { ini.EraseSection("Program"); });
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_EQ(ini.ReadString("Program", "Name", ""), "Quorvel");
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mode is unchanged as well, so the file was not swapped for a new one with default
  // permissions.
  EXPECT_EQ(status.st_mode & 0777, 0444u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1); // no temporary left
}


// A save that writes back what the file already holds (every start saves its options) must not rewrite and sync the
// file each time; a real change still replaces it.
TEST_F(IniWriting, WritesThatChangeNothingLeaveTheFileAlone) {
  const std::string original = "[Program]\r\nName=Quorvel\r\nCount=3\r\n";
  WriteFile(path, original);
  // A replacement is renamed over the old file and so brings a different inode number; comparing
  // numbers reveals a rewrite even if the bytes are identical.
  const auto inode = [&] {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_ino;
  };
  const ino_t before = inode();
  TIniFile ini(path);
  ini.WriteString("Program", "Name", "Quorvel");
  {
    TIniUpdate update(ini);
    ini.WriteInteger("Program", "Count", 3);
    ini.WriteString("Program", "Name", "Quorvel");
    update.Commit();
  }
  {
    // A section erased and written again as it stood (as a grid saves its layout at every exit).
    TIniUpdate update(ini);
    // Between the erase and the last write the batch differs from the file, so only a comparison
    // of the finished contents can tell that nothing changed.
    ini.EraseSection("Program");
    ini.WriteString("Program", "Name", "Quorvel");
    ini.WriteInteger("Program", "Count", 3);
    update.Commit();
  }
  EXPECT_EQ(inode(), before) << "an unchanged file was replaced";
  // Nothing to write: a read-only file is no obstacle.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_NO_THROW(ini.WriteString("Program", "Name", "Quorvel"));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ini.WriteInteger("Program", "Count", 4);
  EXPECT_NE(inode(), before) << "a change did not replace the file";
  EXPECT_EQ(ReadFile(path), "[Program]\r\nName=Quorvel\r\nCount=4\r\n");
}
TEST_F(IniWriting, AFifoInThePlaceOfTheFileNeverBlocksAndIsNeverReplaced) {
  // Opening a FIFO in the ordinary blocking way waits for a peer at the other end, so a plain open
  // would hang the test here.
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("A", "B", "default"), "default");
  EXPECT_THROW(ini.WriteString("A", "B", "C"), EIniFileException);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // Still a FIFO, which a rename into place would have removed.
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

TEST_F(IniWriting, AFolderThatCannotBeWrittenRaises) {
  // The parent folder does not exist and a write does not create it; the refused value is not kept
  // in memory either.
  TIniFile ini(folder / "missing/quorvel.ini");
  EXPECT_THROW(ini.WriteString("A", "B", "C"), EIniFileException);
  EXPECT_EQ(ini.ReadString("A", "B", "none"), "none");
}

} // namespace
} // namespace qv::testing
