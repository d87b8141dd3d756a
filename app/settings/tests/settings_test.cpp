/*
 * Drives the settings object through start-up, its savers and its on-demand getters, and compares
 * the fields and the INI file with exact expected values. A test may first write quorvel.ini into
 * the fixture's fresh folder, then calls Start(), whose constructor run reads the file, corrects
 * the values and writes most sections back. Start-up failures land in the fixture's errors list,
 * while failures of a later save are thrown to the caller. Clock and monitors are replaced where a
 * result depends on them, so dates and window positions can be worked out by hand.
 */
#include "app/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/settings/tests/settings_test_support.h"
#include "platform/config/inifile.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/dates.h"
#include "platform/winsys/screen.h"

namespace qv {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class Settings : public testing::SettingsFixture {};

// The exact bytes of the file after a start in an empty folder. The comparison is on the whole
// text, so section order, key order, the CRLF line ends and the blank line between sections all
// count. A new key or a changed default has to be entered here too. [AutoExport] and [UI] are
// absent because start-up does not write them.
const char* const kFirstStartFile =
    "[PROGRAM]\r\n"
    "SystemService=0\r\n"
    "HighPriority=32\r\n"
    "CIDLogFont=DejaVu Sans,8,0000,clWindowText\r\n"
    "AutoSaveLog=1\r\n"
    "LogConfirmDel=1\r\n"
    "FormatName=0\r\n"
    "PhoneBookNames=1\r\n"
    "FormatNumber=1\r\n"
    "StripAreaCode=1\r\n"
    "PBFont=DejaVu Sans,8,0000,clWindowText\r\n"
    "PBConfirmDel=1\r\n"
    "PBStripDir=1\r\n"
    "AreaCodeRule=1\r\n"
    "AreaCodeLength=10\r\n"
    "StripOne=1\r\n"
    "SeparatorRule=1\r\n"
    "SeparatorLength=3\r\n"
    "SeparatorChar=45\r\n"
    "\r\n"
    "[MODEM]\r\n"
    "LineID=-1\r\n"
    "LineOpen=1\r\n"
    "WarnError=1\r\n"
    "Passthrough=0\r\n"
    "ReinitAfterCall=0\r\n"
    "\r\n"
    "[POPUP]\r\n"
    "Enabled=1\r\n"
    "Position=2\r\n"
    "Monitor=1\r\n"
    "StartMinimized=0\r\n"
    "OnTop=1\r\n"
    "AutoClose=1\r\n"
    "CloseOptions=0\r\n"
    "CloseSeconds=15\r\n"
    "EasyClose=0\r\n"
    "NameFont=DejaVu Sans,24,0000,clWindowText\r\n"
    "NumberFont=DejaVu Sans,24,0000,clWindowText\r\n"
    "TimeFont=DejaVu Sans,12,0000,clWindowText\r\n"
    "\r\n"
    "[SOUND]\r\n"
    "Enabled=1\r\n"
    "AnnounceRing=1\r\n"
    "AnnounceNumber=1\r\n"
    "PhoneBookSounds=1\r\n"
    "VolumeMode=0\r\n"
    "VolumeLevel=50\r\n"
    "\r\n"
    "[CallHandling]\r\n"
    "RunPrograms=1\r\n"
    "BlockSelectedCalls=1\r\n"
    "BlockPrivateCalls=0\r\n"
    "\r\n"
    "[CallAlert]\r\n"
    "Enabled=1\r\n"
    "AlertType=0\r\n"
    "NumRings=4\r\n"
    "AutoCancel=1\r\n"
    "\r\n"
    "[SleepMode]\r\n"
    "Popup=0\r\n"
    "Sounds=1\r\n"
    "RunProgram=1\r\n";

TEST_F(Settings, FirstStartWritesEveryStartSectionWithItsDefaults) {
  const auto settings = Start();
  EXPECT_EQ(ReadFile(IniPath()), kFirstStartFile);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(settings->GetIniFileName(), IniPath());

  EXPECT_FALSE(settings->ProgOptions.SystemService);
  EXPECT_EQ(settings->ProgOptions.HighPriority, 32);
  EXPECT_EQ(TIniPlus::FontToString(settings->ProgOptions.CIDLogFont), "DejaVu Sans,8,0000,clWindowText");
  // Characters are stored as decimal codes, so SeparatorChar=45 in the file is '-' in the field.
  EXPECT_EQ(settings->Formatting.SeparatorChar, '-');
  EXPECT_EQ(settings->LineID, -1);
  EXPECT_TRUE(settings->LineOpen);
  EXPECT_TRUE(settings->PopupEnabled);
  EXPECT_EQ(settings->PopupOptions.TimeFont.Name(), "DejaVu Sans") << "the family that draws Arial";
  EXPECT_EQ(settings->PopupOptions.TimeFont.Size(), 12);
  EXPECT_EQ(settings->NumRings, 4);
  // The automatic export is read (with its defaults) but not written.
  EXPECT_FALSE(settings->AutoExportEnabled);
  EXPECT_EQ(settings->AutoExport.NumDays, 30);
  EXPECT_EQ(settings->AutoExport.FileFormat, TExportFormat::efHTML);
  EXPECT_TRUE(settings->AutoExport.FormatNames);
  EXPECT_EQ(settings->AutoExport.Range, TExportRange::erLastDays);
}

// Writing must be stable: a start on a file that the savers produced may not change a byte of it.
// Each group of fields needs its own saver call, since one saver does not write another's keys.
TEST_F(Settings, ASecondStartReadsEverythingBackUnchanged) {
  {
    const auto first = Start();
    first->ProgOptions.PBFont.SetStyle(unsigned(TFontStyle::fsItalic));
    first->ProgOptions.PBFont.SetColor(clLime);
    first->SaveProgramOptions();
    // A character above 127 checks the sign handling. '\xC8' is 200 as an unsigned byte and -56 as
    // a signed one, and it must come back as the same byte after passing through decimal text.
    first->Formatting.SeparatorChar = '\xC8';
    first->SaveFormattingOptions();
    first->PopupOptions.Position = 4;
    first->BlockPrivateCalls = true;
    first->SaveNotificationOptions();
  }
  // Taken before the second start, because that start writes the file again and would hide a
  // difference.
  const std::string file = ReadFile(IniPath());
  const auto second = Start();
  EXPECT_EQ(ReadFile(IniPath()), file);
  EXPECT_EQ(second->ProgOptions.PBFont.Style(), unsigned(TFontStyle::fsItalic));
  EXPECT_EQ(second->ProgOptions.PBFont.Color(), clLime);
  EXPECT_EQ(second->Formatting.SeparatorChar, '\xC8');
  EXPECT_EQ(second->PopupOptions.Position, 4);
  EXPECT_TRUE(second->BlockPrivateCalls);
}

// A value found in the file and the value that start-up writes back in its place.
TEST_F(Settings, StoredValuesAreNormalisedAtStart) {
  // Values kept in one byte wrap before they are written back: AreaCodeRule 258 becomes 258 - 256
  // = 2, and Position 300 becomes 44. The byte is signed, so Position 255 gives -1 and
  // SeparatorChar 200 gives -56.
  struct Case {
    const char* section;
    const char* key;
    const char* stored;
    const char* written;
  };
  // Text that is no number gives the default ("abc" gives 10), while a number out of range moves
  // to the nearer limit: area code lengths stay in 5 to 15, so 2 gives 5 and 99999 gives 15. Hex
  // is accepted as 0x or $, so $B is 11 and is then cut to 10. A font with a malformed part falls
  // back as a whole, as with a two-digit style or a comma inside the face name, but in a
  // four-character style whatever is not '1' counts as 0, so 1x1z becomes 1010.
  const Case cases[] = {
      {"PROGRAM", "SystemService", "1", "0"},
      {"PROGRAM", "HighPriority", "128", "128"},
      {"PROGRAM", "HighPriority", "64", "32"},
      {"PROGRAM", "AutoSaveLog", "7", "1"},
      {"PROGRAM", "AutoSaveLog", "no", "1"},
      {"PROGRAM", "FormatName", "-1", "1"},
      {"PROGRAM", "AreaCodeLength", "0x0C", "12"},
      {"PROGRAM", "AreaCodeLength", "abc", "10"},
      {"PROGRAM", "AreaCodeLength", "2", "5"},
      {"PROGRAM", "AreaCodeLength", "99999", "15"},
      {"PROGRAM", "AreaCodeRule", "258", "2"},
      {"PROGRAM", "SeparatorLength", "0", "1"},
      {"PROGRAM", "SeparatorLength", "$B", "10"},
      {"PROGRAM", "SeparatorChar", "47", "47"},
      {"PROGRAM", "SeparatorChar", "200", "-56"},
      {"PROGRAM", "SeparatorChar", "-56", "-56"},
      {"PROGRAM", "CIDLogFont", "Arial,12,01,clBlack", "DejaVu Sans,8,0000,clWindowText"},
      {"PROGRAM", "PBFont", "Arial,big,0000,clBlack", "DejaVu Sans,8,0000,clWindowText"},
      // A face stored by an older version loads as the family that draws it.
      {"PROGRAM", "PBFont", "Arial,10,1x1z,$000000FF", "DejaVu Sans,10,1010,clRed"},
      {"PROGRAM", "CIDLogFont", "Courier New,9,0000,clBlack", "DejaVu Sans Mono,9,0000,clBlack"},
      {"PROGRAM", "CIDLogFont", "DejaVu Serif,11,0000,clBlack", "DejaVu Serif,11,0000,clBlack"},
      {"MODEM", "LineID", "$FFFFFFFE", "-2"},
      {"MODEM", "LineOpen", "0", "0"},
      {"POPUP", "Position", "300", "44"},
      {"POPUP", "Position", "255", "-1"},
      {"POPUP", "CloseSeconds", "1", "3"},
      {"POPUP", "CloseSeconds", "86400", "900"},
      {"POPUP", "NameFont", "Odd, Face,10,0000,clBlack", "DejaVu Sans,24,0000,clWindowText"},
      {"POPUP", "NumberFont", "Times New Roman,16,0100,clRed", "DejaVu Serif,16,0100,clRed"},
      {"SOUND", "VolumeLevel", "-5", "0"},
      {"SOUND", "VolumeLevel", "101", "100"},
      {"CallAlert", "NumRings", "1", "2"},
      {"CallAlert", "NumRings", "21", "20"},
  };
  for (const Case& c : cases) {
    WriteFile(IniPath(), String("[") + c.section + "]\r\n" + c.key + "=" + c.stored + "\r\n");
    // The returned object is dropped at once: construction alone must write the corrected value,
    // without a call to a saver.
    Start();
    // The fallback text matches no expected value, so a key that start-up failed to write shows up
    // as a mismatch.
    EXPECT_EQ(TIniFile(IniPath()).ReadString(c.section, c.key, "(missing)"), c.written)
        << c.section << "/" << c.key << "=" << c.stored;
  }
}

// The table above checks the text in the file; this test checks what the program sees in the
// fields, including [AutoExport], where the two may differ.
TEST_F(Settings, FieldsHoldTheNormalisedValues) {
  WriteFile(IniPath(),
            "[PROGRAM]\r\nSeparatorChar=200\r\nAreaCodeRule=-1\r\n"
            "[POPUP]\r\nPosition=300\r\n"
            "[AutoExport]\r\nEnabled=1\r\nNumDays=0\r\nFileFormat=7\r\nSortCol=-3\r\nPath=/home/me/calls.htm\r\n");
  const auto settings = Start();
  EXPECT_EQ(settings->Formatting.SeparatorChar, '\xC8');
  // A negative rule is kept as it is: the byte wrap leaves -1 alone and no range check follows.
  EXPECT_EQ(settings->Formatting.AreaCodeRule, -1);
  EXPECT_EQ(settings->PopupOptions.Position, 44);
  EXPECT_TRUE(settings->AutoExportEnabled);
  // The lower limit is one day, so 0 is raised to 1; the second file below tests the upper limit,
  // where 5000 becomes 1000.
  EXPECT_EQ(settings->AutoExport.NumDays, 1);
  EXPECT_EQ(settings->AutoExport.FileFormat, TExportFormat::efHTML);
  // Sort columns move to the nearer end of the enumeration: -3 gives the first column and 9,
  // further down, gives escRings.
  EXPECT_EQ(settings->AutoExport.SortCol, TExportSortColumn::escDate);
  EXPECT_EQ(settings->AutoExport.Path, "/home/me/calls.htm");
  // Clamping the automatic export changes the fields only: that section is never written at start.
  EXPECT_EQ(TIniFile(IniPath()).ReadString("AutoExport", "NumDays", ""), "0");

  WriteFile(IniPath(), "[AutoExport]\r\nNumDays=5000\r\nSortCol=9\r\n");
  const auto again = Start();
  EXPECT_EQ(again->AutoExport.NumDays, 1000);
  EXPECT_EQ(again->AutoExport.SortCol, TExportSortColumn::escRings);
}

TEST_F(Settings, AFileThatCannotBeWrittenIsReportedOnceAndKeepsMonitoringOn) {
  WriteFile(IniPath(), "[MODEM]\r\nLineID=3\r\n[POPUP]\r\nCloseSeconds=20\r\n");
  // Mode 0444 leaves the file readable but takes away write permission, so start-up can load the
  // values and then fails when it writes them back.
  ASSERT_EQ(::chmod(IniPath().c_str(), 0444), 0);
  const auto settings = Start();
  // Several sections were due to be written, yet one message is expected. The assertion stops the
  // test here if the list is empty, since the next check reads errors[0].
  ASSERT_EQ(errors.size(), 1u);
  // The message is a fixed text with the bare file name, then a blank line, then the text of the
  // failure with the full path.
  EXPECT_EQ(errors[0],
            "The file 'quorvel.ini' could not be opened.\nPlease check that the file is not in use and that this "
            "account has write permissions to the file.\n\nUnable to write to " + IniPath());
  // Every section was read with its defaults before the write was tried.
  EXPECT_EQ(settings->LineID, 3);
  EXPECT_TRUE(settings->LineOpen);
  EXPECT_TRUE(settings->PopupEnabled);
  EXPECT_EQ(settings->PopupOptions.CloseSeconds, 20);
  EXPECT_TRUE(settings->SoundEnabled);
  EXPECT_TRUE(settings->CallAlertEnabled);
  EXPECT_TRUE(settings->SleepSounds);
  // Sound paths come from the registry store, so a file that cannot be written must not keep them
  // from loading.
  EXPECT_EQ(settings->SoundOptions.RingSound, Sounds() + "qvsnd-ic.wav");
  EXPECT_EQ(ReadFile(IniPath()), "[MODEM]\r\nLineID=3\r\n[POPUP]\r\nCloseSeconds=20\r\n");
  // Later saves reach the caller; the fields keep the new values.
  settings->LineOpen = false;
  // After start-up there is no collecting of messages: the saver throws, and the field keeps the
  // value set before the call, although the file still holds the old state.
  EXPECT_THROW(settings->SaveModemOptions(), EIniFileException);
  EXPECT_FALSE(settings->LineOpen);
}

TEST_F(Settings, EachSaverWritesOnlyItsOwnBlock) {
  const auto settings = Start();
  // Hand edits in every block; only the saved block's keys may be replaced.
  TIniFile hand(IniPath());
  // Start() has just written every key of these sections, so marking each one with "hand" lets the
  // test see exactly which keys a saver replaces: those lose the mark.
  for (const char* section : {"PROGRAM", "MODEM", "POPUP", "SOUND", "CallHandling", "CallAlert", "SleepMode"}) {
    for (const String& key : hand.ReadSection(section)) hand.WriteString(section, key, "hand");
  }
  // Counts the keys of a section that still carry the mark. It reads through the same TIniFile
  // object that made the edits, so that object must see what the savers write afterwards.
  const auto handKeys = [&](const char* section) {
    int count = 0;
    for (const String& key : hand.ReadSection(section)) count += hand.ReadString(section, key, "") == "hand";
    return count;
  };
  settings->SaveFormattingOptions();
  // [PROGRAM] is shared by two savers. It has 18 keys, the last six of which, from AreaCodeRule to
  // SeparatorChar, belong to the formatting block, so 18 - 6 = 12 marks remain.
  EXPECT_EQ(handKeys("PROGRAM"), 12);
  settings->SaveProgramOptions();
  EXPECT_EQ(handKeys("PROGRAM"), 0);
  // All five modem keys are still marked, which shows that saving the program options stayed
  // inside [PROGRAM].
  EXPECT_EQ(handKeys("MODEM"), 5);
  settings->SaveModemOptions();
  EXPECT_EQ(handKeys("MODEM"), 0);
  EXPECT_EQ(handKeys("POPUP"), 12);
  settings->SaveNotificationOptions();
  for (const char* section : {"POPUP", "SOUND", "CallHandling", "CallAlert", "SleepMode"}) {
    EXPECT_EQ(handKeys(section), 0) << section;
  }
  // Neither start-up nor the savers called so far may create these two sections.
  EXPECT_FALSE(hand.SectionExists("AutoExport"));
  EXPECT_FALSE(hand.SectionExists("UI"));

  settings->AutoExport.Path = "/home/me/calls.csv";
  settings->SaveAutoExportOptions();
  // The saver writes all seven keys in this order, defaults included. FileFormat stays 2, the
  // number of the HTML default, although the path ends in .csv: the format does not follow the
  // file name.
  EXPECT_EQ(hand.ReadSectionValues("AutoExport"),
            (std::vector<String>{"Enabled=0", "NumDays=30", "FileFormat=2", "SortCol=0", "Ascending=0", "Format=1",
                                 "Path=/home/me/calls.csv"}));
}

TEST_F(Settings, InterfaceKeysAreReadAndWrittenOnDemand) {
  // Day 45000 at 0.75 of a day, that is 18:00. The time part is there on purpose, to show that the
  // default dates drop it.
  VirtualClock clock(45000.75);
  ScopedClock useClock(clock);
  const auto settings = Start();
  EXPECT_EQ(settings->GetGridView(), 0);
  EXPECT_TRUE(settings->GetStatusBar());
  EXPECT_FALSE(settings->GetOnTop());
  EXPECT_EQ(settings->GetDateRange(), 1);
  // The default start is today's date less seven days: 45000 - 7 = 44993, without the time.
  EXPECT_EQ(settings->GetDateStart(), 44993.0);
  EXPECT_EQ(settings->GetDateEnd(), 45000.0);
  EXPECT_EQ(settings->GetSleepEndDate(), 0.0);
  // The default start date follows the day of each call.
  clock.Advance(24 * 60 * 60 * 1000);
  // The clock moved by 86,400,000 ms, one day, to 45001.75, so the default is now 45001 - 7 =
  // 44994. A default worked out once at start would fail here.
  EXPECT_EQ(settings->GetDateStart(), 44994.0);
  // Reading a default must not store it, otherwise the start date would stop following the clock.
  EXPECT_FALSE(TIniFile(IniPath()).SectionExists("UI"));

  settings->SetGridView(1);
  settings->SetStatusBar(false);
  settings->SetOnTop(true);
  settings->SetDateRange(3);
  settings->SetDateStart(44000.0);
  settings->SetDateEnd(44100.5);
  settings->SetSleepEndDate(45001.25);
  EXPECT_EQ(settings->GetGridView(), 1);
  EXPECT_FALSE(settings->GetStatusBar());
  EXPECT_TRUE(settings->GetOnTop());
  EXPECT_EQ(settings->GetDateRange(), 3);
  EXPECT_EQ(settings->GetDateStart(), 44000.0);
  // Stored dates keep their time part; only the defaults are whole days.
  EXPECT_EQ(settings->GetDateEnd(), 44100.5);
  EXPECT_EQ(settings->GetSleepEndDate(), 45001.25);

  // A hand edit made while running is seen by the next read; a value that does not convert gives the default.
  TIniFile(IniPath()).WriteString("UI", "DateEnd", "yesterday");
  // The fallback is the current day, which is 45001 since the clock was advanced, and not the
  // 44100.5 stored earlier.
  EXPECT_EQ(settings->GetDateEnd(), 45001.0);
}

TEST_F(Settings, TheWindowPositionDefaultsToTheWindowsOwnBounds) {
  const auto settings = Start();
  WindowBounds window{100, 50, 800, 600};
  // Nothing is stored yet, so the call has to leave the caller's bounds as they came in.
  settings->LoadWindowPos(window);
  EXPECT_EQ(window, (WindowBounds{100, 50, 800, 600}));
  // The saver stores the bounds unchanged, even partly off the screen; moving them into view is
  // left to the load.
  settings->SaveWindowPos(WindowBounds{-4, -4, 1032, 776});
  EXPECT_EQ(TIniFile(IniPath()).ReadString("UI", "SizePos", ""), "-4,-4,1032,776");
  settings->LoadWindowPos(window);
  EXPECT_EQ(window, (WindowBounds{0, 0, 1032, 776})); // brought onto the default monitor
  TIniFile(IniPath()).WriteString("UI", "SizePos", "10,20,640");
  // Three numbers instead of four make the entry invalid as a whole, so the window keeps its
  // earlier bounds and does not take over 10 and 20.
  settings->LoadWindowPos(window);
  EXPECT_EQ(window, (WindowBounds{0, 0, 1032, 776}));
}

// Two monitors side by side, the second one higher; each work area leaves a task bar of 40 pixels.
class SettingsOnTwoMonitors : public testing::SettingsFixture {
protected:
  SettingsOnTwoMonitors() {
    // Each entry pairs a monitor's full bounds with its work area. Usable space on the second one
    // runs from x 1920 to 3200 and from y -200 to 784, which are the limits behind the expected
    // positions below.
    SetMonitors({{Bounds(0, 0, 1920, 1080), Bounds(0, 0, 1920, 1040)},
                 {Bounds(1920, -200, 1280, 1024), Bounds(1920, -200, 1280, 984)}});
  }
  // The monitor list is set outside the fixture, so it is emptied here to keep it from reaching
  // the tests that follow.
  ~SettingsOnTwoMonitors() override { SetMonitors({}); }
};

TEST_F(SettingsOnTwoMonitors, StoredWindowPositionsAreBroughtOntoAMonitor) {
  const auto settings = Start();
  struct Case {
    const char* stored;
    WindowBounds expected;
  };
  // A window from x 1700 to 2100 has 220 pixels on the first monitor and 180 on the second, so it
  // goes to the first, at 1920 - 400 = 1520. One hanging off the second is pushed back to its far
  // corner: 3200 - 800 = 2400 and 784 - 600 = 184. The size is cut to the work area before the
  // position is settled, and the entries at the integer limits check that right and bottom edges
  // are computed without overflow.
  const Case cases[] = {
      {"100,50,800,600", {100, 50, 800, 600}},                     // on the first monitor: kept
      {"2000,-150,800,600", {2000, -150, 800, 600}},               // on the second: kept
      {"1700,0,400,300", {1520, 0, 400, 300}},                     // across both: onto the one it is mostly on
      {"3000,900,800,600", {2400, 184, 800, 600}},                 // hanging off the second: moved in
      {"-100000,-100000,500,400", {0, 0, 500, 400}},               // far away: onto the nearest
      {"90000,500,500,400", {2700, 384, 500, 400}},
      {"10,10,40000,30000", {0, 0, 1920, 1040}},                   // too large: shrunk to the work area
      {"2147483647,2147483647,2147483647,2147483647", {1920, -200, 1280, 984}},
      {"-2147483648,-2147483648,-5,-5", {0, 0, 0, 0}},             // no overflow; a negative size counts as 0
  };
  for (const Case& c : cases) {
    // These starting bounds equal none of the expected ones, so a load that did nothing would fail
    // in every case.
    WindowBounds window{0, 0, 500, 200};
    TIniFile(IniPath()).WriteString("UI", "SizePos", c.stored);
    settings->LoadWindowPos(window);
    EXPECT_EQ(window, c.expected) << c.stored;
  }
}

TEST_F(SettingsOnTwoMonitors, ThePopupMonitorAndStoredDatesAreRangeChecked) {
  struct MonitorCase {
    const char* stored;
    int expected;
  };
  // Monitor numbers start at 1. With two monitors only 1 and 2 are kept; anything else becomes 1
  // and not the nearest number, so 3 gives 1.
  const MonitorCase monitors[] = {{"1", 1}, {"2", 2}, {"3", 1}, {"0", 1}, {"-7", 1}, {"2147483647", 1}};
  for (const MonitorCase& c : monitors) {
    TIniFile(IniPath()).WriteString("POPUP", "Monitor", c.stored);
    // The monitor number is checked during start-up, so each case needs a new settings object.
    EXPECT_EQ(Start()->PopupOptions.Monitor, c.expected) << c.stored;
  }

  VirtualClock clock(45000.75);
  ScopedClock useClock(clock);
  const auto settings = Start();
  struct DateCase {
    const char* stored;
    TDateTime start, sleepEnd; // what GetDateStart and GetSleepEndDate answer
  };
  // Both limits are tested from either side. The last day counts in full, so 2958465.5 is accepted
  // and 2958466 is the first value refused. Text such as NAN or INF may convert to a number but
  // has to be refused as a date.
  const DateCase dates[] = {
      {"45001.25", 45001.25, 45001.25},
      {"-693593", -693593, -693593},          // 1 January of year 1
      {"2958465.5", 2958465.5, 2958465.5},    // 31 December 9999
      {"-693594", 44993, 0},                  // before the year 1
      {"2958466", 44993, 0},                  // after the year 9999
      {"1E300", 44993, 0},
      {"NAN", 44993, 0},
      {"INF", 44993, 0},
  };
  for (const DateCase& c : dates) {
    TIniFile ini(IniPath());
    ini.WriteString("UI", "DateStart", c.stored);
    ini.WriteString("UI", "DateEnd", c.stored);
    ini.WriteString("SleepMode", "EndDate", c.stored);
    EXPECT_EQ(settings->GetDateStart(), c.start) << c.stored;
    // An expected start of 44993 marks a refused value. The end date then falls back to today,
    // 45000, where the start date falls back to a week earlier.
    EXPECT_EQ(settings->GetDateEnd(), c.start == 44993 ? 45000 : c.start) << c.stored;
    EXPECT_EQ(settings->GetSleepEndDate(), c.sleepEnd) << c.stored;
  }
}

} // namespace
} // namespace qv
