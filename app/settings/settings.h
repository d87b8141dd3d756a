// TSettings: the program's settings. One object (`AppSettings()`) holds every setting as a plain field that the
// rest of the program reads, and in places writes, directly; it owns the settings file "quorvel.ini" beside the
// program binary and reads the program's 14 sounds from the current user's sound-event scheme in the registry.
//
// Construction reads every section of the file (a missing key gives its default, out-of-range numbers are
// clamped to what the option dialogs allow, a popup monitor that is not present to the first), then writes the
// sections back once so that the file holds every key (the AutoExport section is only read), then loads the sound
// files. A file that cannot be written is reported
// once through the environment's `ShowError` and changes none of the values read; a sound scheme that cannot be
// read or registered is reported the same way (the files from the failing event on stay empty). Afterwards each
// saver writes its own block of keys whenever its dialog or toggle changed it; a write failure then raises
// EIniFileException to the caller. The UI keys and SleepMode/EndDate are never cached: their accessors read or
// write the file when called. The destructor writes nothing.
//
// The object also carries the system-information operations (platform, version name, file versions, temporary
// folder, opening documents through the desktop) and the sound-scheme operations; they use no settings field
// except the sound files.
//
// Main thread only; no locking. The fonts are the drawing layer's `TFont` objects, held by value; window bounds
// are `WindowBounds`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "app/settings/ini_plus.h"
#include "platform/config/registry.h"
#include "platform/os/os_version.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/string_type.h"

namespace qv {

// Program, call-log and phone-book options (section PROGRAM).
struct progOptionsStruct {
  bool SystemService = false;  // never on here: running as a system service is a Windows 95/98/Me feature
  TFont CIDLogFont;
  bool AutoSaveLog = false;
  bool LogConfirmDel = false;
  int HighPriority = 0;  // the process priority class: 32 normal, 128 high
  TFont PBFont;
  bool PBConfirmDel = false;
  bool PBStripDir = false;
};

// Name and number formatting (keys of section PROGRAM), copied whole into the telephony object.
struct formatOptionsStruct {
  bool FormatName = false;
  bool PhoneBookNames = false;
  bool FormatNumber = false;
  bool StripAreaCode = false;
  std::int8_t AreaCodeRule = 0;  // 0 never, 1 from AreaCodeLength digits on, 2 always
  int AreaCodeLength = 0;
  bool StripOne = false;
  std::int8_t SeparatorRule = 0;  // 0 no grouping, 1 a separator after SeparatorLength digits
  int SeparatorLength = 0;
  char SeparatorChar = 0;
};

enum class TExportRange : std::int8_t { erLastDays = 0, erAllCalls = 1, erDateRange = 2 };
enum class TExportFormat : std::int8_t { efCommaSeparated = 0, efTabSeparated = 1, efHTML = 2 };
enum class TExportSortColumn : std::int8_t { escDate = 0, escName = 1, escNumber = 2, escRings = 3 };

// Options of an export; the automatic export's are kept here (section AutoExport).
struct exportCallsStruct {
  TExportRange Range = TExportRange::erLastDays;  // always erLastDays for the automatic export; not stored
  int NumDays = 0;
  TDateTime StartDate = 0;  // range erDateRange only; not stored
  TDateTime EndDate = 0;    // inclusive; not stored
  TExportFormat FileFormat = TExportFormat::efCommaSeparated;
  TExportSortColumn SortCol = TExportSortColumn::escDate;
  bool Ascending = false;
  bool FormatNames = false;
  String Path;
};

// Placement and contents of the popup window (section POPUP).
struct popupWindowStruct {
  std::int8_t Position = 0;  // 0 top left, 1 top right, 2 centre, 3 bottom left, 4 bottom right, 5 full screen
  int Monitor = 0;           // counted from 1; read as 1 when that monitor is not present
  bool StartMinimized = false;
  bool OnTop = false;
  bool AutoClose = false;
  std::int8_t CloseOptions = 0;  // 0 when the ringing stops, 1 after CloseSeconds
  int CloseSeconds = 0;
  bool EasyClose = false;
  TFont NameFont;
  TFont NumberFont;
  TFont TimeFont;
};

// Sound options (section SOUND) and the 14 files of the sound-event scheme.
struct sndOptionsStruct {
  bool AnnounceRing = false;
  bool AnnounceNumber = false;
  bool PhoneBookSounds = false;
  std::int8_t VolumeMode = 0;  // 0 leave the volume, 1 play at VolumeLevel
  int VolumeLevel = 0;         // percent
  std::array<String, 10> DigitSounds;
  String RingSound;
  String OutOfAreaSound;
  String PrivateSound;
  String ErrorSound;
};

// What a settings object reaches outside itself.
struct SettingsEnvironment {
  // The program binary's full path; the settings file and the sounds folder lie beside it.
  String ExeName;
  // The current user's registry store, which holds the sound-event scheme.
  std::shared_ptr<RegistryStore> Registry;
  // Shows the start-up failure message (the text of the message box, captioned "Quorvel", error icon).
  std::function<void(const String& text)> ShowError;
  // The folder of the running program's own default sounds; empty: the sounds folder beside ExeName.
  String ProgramSounds{};
};

// The running program's environment: the binary from /proc/self/exe, the process's registry store, and the
// message written to the terminal until the window system shows message boxes.
SettingsEnvironment ProcessSettingsEnvironment();

class TSettings {
public:
  explicit TSettings(SettingsEnvironment environment);
  TSettings(const TSettings&) = delete;
  TSettings& operator=(const TSettings&) = delete;

  std::unique_ptr<TIniPlus> IniFile;
  String DateFormat;      // the system's short date format; filled by the main window
  String DateTimeFormat;  // DateFormat, a blank and the system's time format; filled by the main window
  progOptionsStruct ProgOptions;
  formatOptionsStruct Formatting;
  bool AutoExportEnabled = false;
  exportCallsStruct AutoExport;
  bool PopupEnabled = false;
  popupWindowStruct PopupOptions;
  bool SoundEnabled = false;
  sndOptionsStruct SoundOptions;
  bool CallAlertEnabled = false;
  std::int8_t AlertType = 0;  // 0 every call, 1 only calls that rang at least NumRings times
  int NumRings = 0;
  bool AutoCancel = false;
  bool RunPrograms = false;
  bool BlockSelectedCalls = false;
  bool BlockPrivateCalls = false;
  bool SleepPopup = false;
  bool SleepSounds = false;
  bool SleepRunProgram = false;
  int LineID = 0;  // permanent line ID of the configured device; -1 for none
  bool LineOpen = false;
  bool WarnError = false;
  bool Passthrough = false;
  bool ReinitAfterCall = false;

  // Reads every block of options and the sound files again, as a start does, after the file changed underneath;
  // the object stays the one every window holds. A failure is reported as at a start, the defaults standing.
  void Reload();

  // Savers: each writes its block of keys in file order; a failed write raises EIniFileException.
  void SaveProgramOptions();
  void SaveFormattingOptions();
  void SaveAutoExportOptions();
  void SaveModemOptions();
  // POPUP, SOUND, CallHandling, CallAlert and SleepMode.
  void SaveNotificationOptions();

  // Keys read and written when called.
  int GetGridView() const;  // UI/GridView: 0 call log, 1 phone book
  void SetGridView(int value);
  bool GetStatusBar() const;
  void SetStatusBar(bool value);
  bool GetOnTop() const;
  void SetOnTop(bool value);
  int GetDateRange() const;  // UI/DateRange, the call log's view range
  void SetDateRange(int value);
  // A stored date outside the years 1 to 9999 gives the default, as a missing or malformed one does.
  TDateTime GetDateStart() const;  // default: today minus 7 days, as of the call
  void SetDateStart(TDateTime value);
  TDateTime GetDateEnd() const;  // default: today
  void SetDateEnd(TDateTime value);
  TDateTime GetSleepEndDate() const;  // 0: not sleeping
  void SetSleepEndDate(TDateTime value);
  // UI/SizePos: the window's own bounds are the default; a malformed value leaves them unchanged. The bounds are
  // then brought onto a monitor (BringOntoMonitor).
  void LoadWindowPos(WindowBounds& window) const;
  void SaveWindowPos(const WindowBounds& window);
  // UI/Maximized: whether the window was maximised (SizePos then holds its restored bounds); written only while
  // it is, so a file of a window never maximised stays as it was.
  bool GetWindowMaximized() const;
  void SetWindowMaximized(bool value);

  String GetIniFileName() const { return IniFile->FileName(); }

  // Sound-event scheme. LoadSoundFiles copies the 14 current files into SoundOptions; LoadSoundEvent answers one
  // event's file, registering the scheme first when that event has no ".current" key; RegisterSoundScheme writes
  // the application key and, for every event without a ".current" key, its label and its default file. Registry
  // failures raise ERegistryException. A stored file that is the event's default file (by its name) and is gone, as
  // one in a build folder since removed is, is answered as the program's own default file when that exists.
  void LoadSoundFiles();
  String LoadSoundEvent(TRegistry& registry, const String& event);
  void RegisterSoundScheme();
  // One event's current file (as LoadSoundEvent answers it), and a new current file for it.
  String CurrentSoundFile(const String& event);
  void SaveSoundEvent(const String& event, const String& file);
  // The folder of the default sound files: the binary's folder + "/sounds/".
  String SoundsFolder() const;

  // System information, from the current version source. GetWinNTVersion: 5 NT 4 and below, 6 Windows 2000,
  // 7 XP, 10 later; 0 off the NT family. GetWindowsVersionName: the system's name (uname's system and release
  // here), a blank and the service-pack (kernel build) text.
  int GetWinNTVersion() const;
  String GetWindowsVersionName() const;
  // Raises Exception "Version info not found" when the file has no version information.
  VS_FIXEDFILEINFO GetFileVersion(const String& fileName) const;
  // The process's temporary folder as PrepareTempDirectory leaves it.
  String GetTempDirectory() const;
  // Opens a document or web address with the desktop's program for it; the outcome is not reported.
  void ShellOpen(const String& target) const;
  static String BoolToYesNo(bool value) { return value ? "yes" : "no"; }

private:
  // Every block of options; false, after reporting it, when the file could not be read.
  bool LoadOptions();
  void LoadProgramOptions();
  void LoadFormattingOptions();
  void LoadAutoExportOptions();
  void LoadModemOptions();
  void LoadNotificationOptions();
  void Report(const Exception& error) const;
  String WithProgramSound(const String& event, const String& file) const;

  SettingsEnvironment environment_;
};

// One event of the sound-event scheme: its name in the registry store, its label and its default file's name; the
// fourteen in their order ("0" to "9", "Incoming Call", "Out of Area", "Private Caller", "CID Error").
struct TSoundEventEntry {
  const char* Name;
  const char* Label;
  const char* File;
};
std::span<const TSoundEventEntry> SoundEventEntries();

// The program's settings object, made on the first call (the program's entry calls it at start, after the
// telephony and notification objects) and kept until the process ends.
TSettings& AppSettings();

// The Windows 95 family's version: 1 Windows 95, 2 Windows 98, 3 Windows Me, 10 a later one; 0 on every other
// platform (here always). Reads the current version source.
int GetWin9xVersion();

// The temporary folder as reported, trimmed, with a "/" appended; created with its parents when missing. Empty
// when it is empty or cannot be created.
String PrepareTempDirectory(const String& reported);

} // namespace qv
