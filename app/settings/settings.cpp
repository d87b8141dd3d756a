// The settings file's layout is described in docs/settings-file.md; the keys and defaults are in the loaders.
#include "app/settings/settings.h"

#include <algorithm>
#include <cmath>

#include "app/settings/monitor_placement.h"
#include "platform/canvas/text_engine.h"
#include "platform/os/os_system.h"
#include "platform/rtl/dates.h"

namespace qv {

namespace {

// Looked for in the executable's folder, and named in the error report.
constexpr const char* kIniFileName = "quorvel.ini";
// Section names of the settings file. Loaders and savers share them, and changing one would orphan
// the values users have already stored.
constexpr const char* kProgram = "PROGRAM";
constexpr const char* kAutoExport = "AutoExport";
constexpr const char* kModem = "MODEM";
constexpr const char* kPopup = "POPUP";
constexpr const char* kSound = "SOUND";
constexpr const char* kCallHandling = "CallHandling";
constexpr const char* kCallAlert = "CallAlert";
constexpr const char* kSleepMode = "SleepMode";
constexpr const char* kUI = "UI";

// The two values HighPriority can have after loading; LoadProgramOptions turns any number other
// than the high one into the normal one.
constexpr int kNormalPriority = 32;
constexpr int kHighPriority = 128;

// An 8-bit field keeps the low 8 bits of what was read.
std::int8_t LowByte(int value) { return static_cast<std::int8_t>(value); }

// The folder part of a path, with its trailing "/" ("" when there is none).
String FolderOf(const String& path) {
  const std::size_t slash = path.rfind('/');
  // "/opt/app/prog" gives "/opt/app/". With no slash the result is empty, and the settings file is
  // then looked for relative to the current directory.
  return slash == String::npos ? String() : path.substr(0, slash + 1);
}

// A date-time key outside the years 1 to 9999 (a hand edit, a damaged file) gives its default.
TDateTime ReadDate(const TIniPlus& ini, const char* section, const char* ident, TDateTime defaultValue) {
  static const TDateTime first = EncodeDate(1, 1, 1);
  // The day after the last valid date, used as an exclusive limit so that any time of day on 31
  // December 9999 still passes.
  static const TDateTime pastLast = EncodeDate(9999, 12, 31) + 1;
  const TDateTime value = ini.ReadDateTime(section, ident, defaultValue);
  // Rejects infinities and NaN as well as dates outside the range. The default is returned without
  // being checked itself.
  return std::isfinite(value) && value >= first && value < pastLast ? value : defaultValue;
}

// Sets face and size and leaves style and colour as the font has them.
void SetFontDefault(TFont& font, const char* name, int size) {
  font.SetName(name);
  font.SetSize(size);
}

// Reads a font key over its default face and size; the face, defaulted or stored by an older version ("Arial",
// "MS Sans Serif"), becomes the family the text engine draws it with, which is what is shown and stored from then on.
void ReadFontOver(const TIniPlus& ini, const String& section, const String& ident, TFont& font, const char* face,
                  int size) {
  // Has to come before ReadFont, which falls back on whatever the font holds when the key is
  // missing or malformed. Style and colour are not reset, so on a Reload a missing key keeps the
  // current ones.
  SetFontDefault(font, face, size);
  ini.ReadFont(section, ident, font);
  // Done last so that it covers the default face and a stored one alike.
  font.SetName(MappedFamily(font.Name()));
}

} // namespace

// The surroundings of the running program: the executable's path, which decides where the settings
// file lies, the registry store, and a message box for errors. A caller of the TSettings
// constructor can pass others instead.
SettingsEnvironment ProcessSettingsEnvironment() {
  return {OSGetModuleFileName(), GetRegistryStore(),
          [](const String& text) { OSMessage(text, "Quorvel"); }};
}

TSettings::TSettings(SettingsEnvironment environment) : environment_(std::move(environment)) {
  // Uses the member, because the parameter has already been moved from.
  IniFile = std::make_unique<TIniPlus>(FolderOf(environment_.ExeName) + kIniFileName);
  // Everything is read with its defaults before anything is written, so a file that cannot be written costs
  // nothing but the one report.
  if (LoadOptions()) {
    // Writes back what was just read, so missing keys appear with their defaults, and clamped
    // numbers and mapped font names replace the stored ones. This is skipped when loading failed,
    // which keeps half-loaded values out of the file. The first failing save ends the block, hence
    // a single report. The automatic export options are not among those written.
    try {
      SaveProgramOptions();
      SaveFormattingOptions();
      SaveModemOptions();
      SaveNotificationOptions();
    } catch (const Exception& error) {
      Report(error);
    }
  }
  try {
    // Has its own handler, so sound files are still loaded when the options could not be read or
    // written.
    LoadSoundFiles();
  } catch (const Exception& error) {
    Report(error);
  }
}

// Reads everything again but writes nothing back, unlike the constructor. The result of
// LoadOptions can be ignored because it has already reported a failure.
void TSettings::Reload() {
  LoadOptions();
  try {
    LoadSoundFiles();
  } catch (const Exception& error) {
    Report(error);
  }
}

// Loads the groups in turn and stops at the first exception. Groups loaded before it keep their
// new values, later ones keep what they had, and the false result tells the constructor not to
// save.
bool TSettings::LoadOptions() {
  try {
    LoadProgramOptions();
    LoadFormattingOptions();
    LoadAutoExportOptions();
    LoadModemOptions();
    LoadNotificationOptions();
    return true;
  } catch (const Exception& error) {
    Report(error);
    return false;
  }
}

void TSettings::Report(const Exception& error) const {
  // An environment without an error callback makes failures silent; they are still caught by the
  // callers.
  if (!environment_.ShowError) return;
  environment_.ShowError(String("The file '") + kIniFileName +
                         "' could not be opened.\nPlease check that the file is not in use and that this account "
                         "has write permissions to the file.\n\n" +
                         error.Message());
}

void TSettings::LoadProgramOptions() {
  TIniPlus& ini = *IniFile;
  // Not read from the file: it is false after each load, and the constructor's save then replaces
  // a stored true.
  ProgOptions.SystemService = false;
  // An exact match is needed for high priority, so 64 or 129 count as normal.
  ProgOptions.HighPriority =
      ini.ReadInteger(kProgram, "HighPriority", kNormalPriority) == kHighPriority ? kHighPriority : kNormalPriority;
  ReadFontOver(ini, kProgram, "CIDLogFont", ProgOptions.CIDLogFont, "MS Sans Serif", 8);
  ProgOptions.AutoSaveLog = ini.ReadBool(kProgram, "AutoSaveLog", true);
  ProgOptions.LogConfirmDel = ini.ReadBool(kProgram, "LogConfirmDel", true);
  // These four flags belong to the formatting options but are loaded and saved with the program
  // options. LoadFormattingOptions handles the rest of the structure, from the same section.
  Formatting.FormatName = ini.ReadBool(kProgram, "FormatName", false);
  Formatting.PhoneBookNames = ini.ReadBool(kProgram, "PhoneBookNames", true);
  Formatting.FormatNumber = ini.ReadBool(kProgram, "FormatNumber", true);
  Formatting.StripAreaCode = ini.ReadBool(kProgram, "StripAreaCode", true);
  ReadFontOver(ini, kProgram, "PBFont", ProgOptions.PBFont, "MS Sans Serif", 8);
  ProgOptions.PBConfirmDel = ini.ReadBool(kProgram, "PBConfirmDel", true);
  ProgOptions.PBStripDir = ini.ReadBool(kProgram, "PBStripDir", true);
}

void TSettings::SaveProgramOptions() {
  TIniPlus& ini = *IniFile;
  // Each save method opens its update before the first write and commits after the last one. A
  // write that throws leaves the method before Commit is reached.
  TIniUpdate update(ini);
  ini.WriteBool(kProgram, "SystemService", ProgOptions.SystemService);
  ini.WriteInteger(kProgram, "HighPriority", ProgOptions.HighPriority);
  // Stores the family that ReadFontOver mapped the face to, not the name the file held before.
  ini.WriteFont(kProgram, "CIDLogFont", ProgOptions.CIDLogFont);
  ini.WriteBool(kProgram, "AutoSaveLog", ProgOptions.AutoSaveLog);
  ini.WriteBool(kProgram, "LogConfirmDel", ProgOptions.LogConfirmDel);
  ini.WriteBool(kProgram, "FormatName", Formatting.FormatName);
  ini.WriteBool(kProgram, "PhoneBookNames", Formatting.PhoneBookNames);
  ini.WriteBool(kProgram, "FormatNumber", Formatting.FormatNumber);
  ini.WriteBool(kProgram, "StripAreaCode", Formatting.StripAreaCode);
  ini.WriteFont(kProgram, "PBFont", ProgOptions.PBFont);
  ini.WriteBool(kProgram, "PBConfirmDel", ProgOptions.PBConfirmDel);
  ini.WriteBool(kProgram, "PBStripDir", ProgOptions.PBStripDir);
  update.Commit();
}

void TSettings::LoadFormattingOptions() {
  const TIniPlus& ini = *IniFile;
  // Narrowed to a signed 8-bit value with no range check: 257 becomes 1 and 200 becomes -56.
  // SeparatorRule is treated the same way.
  Formatting.AreaCodeRule = LowByte(ini.ReadInteger(kProgram, "AreaCodeRule", 1));
  // Out-of-range lengths move to the nearest limit: 2 becomes 5 and 20 becomes 15.
  Formatting.AreaCodeLength = std::clamp(ini.ReadInteger(kProgram, "AreaCodeLength", 10), 5, 15);
  Formatting.StripOne = ini.ReadBool(kProgram, "StripOne", true);
  Formatting.SeparatorRule = LowByte(ini.ReadInteger(kProgram, "SeparatorRule", 1));
  Formatting.SeparatorLength = std::clamp(ini.ReadInteger(kProgram, "SeparatorLength", 3), 1, 10);
  // The separator is stored as its character code, so a "-" appears in the file as 45.
  Formatting.SeparatorChar = static_cast<char>(ini.ReadInteger(kProgram, "SeparatorChar", '-'));
}

void TSettings::SaveFormattingOptions() {
  TIniPlus& ini = *IniFile;
  TIniUpdate update(ini);
  ini.WriteInteger(kProgram, "AreaCodeRule", Formatting.AreaCodeRule);
  ini.WriteInteger(kProgram, "AreaCodeLength", Formatting.AreaCodeLength);
  ini.WriteBool(kProgram, "StripOne", Formatting.StripOne);
  ini.WriteInteger(kProgram, "SeparatorRule", Formatting.SeparatorRule);
  ini.WriteInteger(kProgram, "SeparatorLength", Formatting.SeparatorLength);
  // Going through signed char gives the same number whether or not plain char is signed. The byte
  // 0xB7 is written as -73, and the cast in LoadFormattingOptions turns that back into the same
  // byte.
  ini.WriteInteger(kProgram, "SeparatorChar", static_cast<signed char>(Formatting.SeparatorChar));
  update.Commit();
}

void TSettings::LoadAutoExportOptions() {
  const TIniPlus& ini = *IniFile;
  AutoExportEnabled = ini.ReadBool(kAutoExport, "Enabled", false);
  // Fixed rather than read; the file holds just the number of days that goes with it.
  AutoExport.Range = TExportRange::erLastDays;
  AutoExport.NumDays = std::clamp(ini.ReadInteger(kAutoExport, "NumDays", 30), 1, 1000);
  // Narrowed first and clamped second, so 258 gives 2, while 200 becomes -56 and then 0. The cast
  // to the enum therefore never sees a value below 0 or above efHTML. SortCol follows the same
  // steps with its own last value.
  AutoExport.FileFormat = static_cast<TExportFormat>(std::clamp<std::int8_t>(
      LowByte(ini.ReadInteger(kAutoExport, "FileFormat", 2)), 0, static_cast<std::int8_t>(TExportFormat::efHTML)));
  AutoExport.SortCol = static_cast<TExportSortColumn>(std::clamp<std::int8_t>(
      LowByte(ini.ReadInteger(kAutoExport, "SortCol", 0)), 0, static_cast<std::int8_t>(TExportSortColumn::escRings)));
  AutoExport.Ascending = ini.ReadBool(kAutoExport, "Ascending", false);
  AutoExport.FormatNames = ini.ReadBool(kAutoExport, "Format", true);
  // Taken as stored; neither the folder's existence nor its form is checked here.
  AutoExport.Path = ini.ReadString(kAutoExport, "Path", "");
}

// The constructor does not call this as it does the other four group savers, so values corrected
// while loading reach the file when a caller saves them.
void TSettings::SaveAutoExportOptions() {
  TIniPlus& ini = *IniFile;
  TIniUpdate update(ini);
  ini.WriteBool(kAutoExport, "Enabled", AutoExportEnabled);
  ini.WriteInteger(kAutoExport, "NumDays", AutoExport.NumDays);
  ini.WriteInteger(kAutoExport, "FileFormat", static_cast<int>(AutoExport.FileFormat));
  ini.WriteInteger(kAutoExport, "SortCol", static_cast<int>(AutoExport.SortCol));
  ini.WriteBool(kAutoExport, "Ascending", AutoExport.Ascending);
  ini.WriteBool(kAutoExport, "Format", AutoExport.FormatNames);
  ini.WriteString(kAutoExport, "Path", AutoExport.Path);
  update.Commit();
}

void TSettings::LoadModemOptions() {
  const TIniPlus& ini = *IniFile;
  // Kept as read, with no range check; a missing key gives -1.
  LineID = ini.ReadInteger(kModem, "LineID", -1);
  LineOpen = ini.ReadBool(kModem, "LineOpen", true);
  WarnError = ini.ReadBool(kModem, "WarnError", true);
  Passthrough = ini.ReadBool(kModem, "Passthrough", false);
  ReinitAfterCall = ini.ReadBool(kModem, "ReinitAfterCall", false);
}

// The constructor calls this right after loading, which puts missing modem keys into the file with
// their defaults.
void TSettings::SaveModemOptions() {
  TIniPlus& ini = *IniFile;
  TIniUpdate update(ini);
  ini.WriteInteger(kModem, "LineID", LineID);
  ini.WriteBool(kModem, "LineOpen", LineOpen);
  ini.WriteBool(kModem, "WarnError", WarnError);
  ini.WriteBool(kModem, "Passthrough", Passthrough);
  ini.WriteBool(kModem, "ReinitAfterCall", ReinitAfterCall);
  update.Commit();
}

void TSettings::LoadNotificationOptions() {
  const TIniPlus& ini = *IniFile;
  popupWindowStruct& popup = PopupOptions;
  PopupEnabled = ini.ReadBool(kPopup, "Enabled", true);
  popup.Position = LowByte(ini.ReadInteger(kPopup, "Position", 2));
  // The number of a monitor that is not present becomes 1. The constructor then saves that, so
  // starting with one monitor attached turns a stored 2 into 1 for good.
  popup.Monitor = ExistingMonitorNumber(ini.ReadInteger(kPopup, "Monitor", 1));
  popup.StartMinimized = ini.ReadBool(kPopup, "StartMinimized", false);
  popup.OnTop = ini.ReadBool(kPopup, "OnTop", true);
  popup.AutoClose = ini.ReadBool(kPopup, "AutoClose", true);
  popup.CloseOptions = LowByte(ini.ReadInteger(kPopup, "CloseOptions", 0));
  // Between 3 seconds and 15 minutes; a stored 0 becomes 3.
  popup.CloseSeconds = std::clamp(ini.ReadInteger(kPopup, "CloseSeconds", 15), 3, 900);
  popup.EasyClose = ini.ReadBool(kPopup, "EasyClose", false);
  // The three popup fonts are independent keys, each with its own fallback, so one malformed font
  // does not affect the others.
  ReadFontOver(ini, kPopup, "NameFont", popup.NameFont, "Arial", 24);
  ReadFontOver(ini, kPopup, "NumberFont", popup.NumberFont, "Arial", 24);
  ReadFontOver(ini, kPopup, "TimeFont", popup.TimeFont, "Arial", 12);

  // The key "Enabled" occurs in several sections, and the section name alone tells this one from
  // the popup's and the call alert's.
  SoundEnabled = ini.ReadBool(kSound, "Enabled", true);
  SoundOptions.AnnounceRing = ini.ReadBool(kSound, "AnnounceRing", true);
  SoundOptions.AnnounceNumber = ini.ReadBool(kSound, "AnnounceNumber", true);
  SoundOptions.PhoneBookSounds = ini.ReadBool(kSound, "PhoneBookSounds", true);
  SoundOptions.VolumeMode = LowByte(ini.ReadInteger(kSound, "VolumeMode", 0));
  // Limited to 0 to 100, so a stored 150 is read as 100.
  SoundOptions.VolumeLevel = std::clamp(ini.ReadInteger(kSound, "VolumeLevel", 50), 0, 100);

  RunPrograms = ini.ReadBool(kCallHandling, "RunPrograms", true);
  BlockSelectedCalls = ini.ReadBool(kCallHandling, "BlockSelectedCalls", true);
  BlockPrivateCalls = ini.ReadBool(kCallHandling, "BlockPrivateCalls", false);

  CallAlertEnabled = ini.ReadBool(kCallAlert, "Enabled", true);
  AlertType = LowByte(ini.ReadInteger(kCallAlert, "AlertType", 0));
  // At least 2 and at most 20; a stored 1 is read as 2.
  NumRings = std::clamp(ini.ReadInteger(kCallAlert, "NumRings", 4), 2, 20);
  AutoCancel = ini.ReadBool(kCallAlert, "AutoCancel", true);

  // The section's EndDate key is not loaded here: GetSleepEndDate reads it from the file object on
  // each call.
  SleepPopup = ini.ReadBool(kSleepMode, "Popup", false);
  SleepSounds = ini.ReadBool(kSleepMode, "Sounds", true);
  SleepRunProgram = ini.ReadBool(kSleepMode, "RunProgram", true);
}

// Covers five sections under one update, so a new notification option needs a read in
// LoadNotificationOptions and a write here with the same section, key and type.
void TSettings::SaveNotificationOptions() {
  TIniPlus& ini = *IniFile;
  TIniUpdate update(ini);
  const popupWindowStruct& popup = PopupOptions;
  ini.WriteBool(kPopup, "Enabled", PopupEnabled);
  ini.WriteInteger(kPopup, "Position", popup.Position);
  ini.WriteInteger(kPopup, "Monitor", popup.Monitor);
  ini.WriteBool(kPopup, "StartMinimized", popup.StartMinimized);
  ini.WriteBool(kPopup, "OnTop", popup.OnTop);
  ini.WriteBool(kPopup, "AutoClose", popup.AutoClose);
  ini.WriteInteger(kPopup, "CloseOptions", popup.CloseOptions);
  ini.WriteInteger(kPopup, "CloseSeconds", popup.CloseSeconds);
  ini.WriteBool(kPopup, "EasyClose", popup.EasyClose);
  ini.WriteFont(kPopup, "NameFont", popup.NameFont);
  ini.WriteFont(kPopup, "NumberFont", popup.NumberFont);
  ini.WriteFont(kPopup, "TimeFont", popup.TimeFont);

  ini.WriteBool(kSound, "Enabled", SoundEnabled);
  ini.WriteBool(kSound, "AnnounceRing", SoundOptions.AnnounceRing);
  ini.WriteBool(kSound, "AnnounceNumber", SoundOptions.AnnounceNumber);
  ini.WriteBool(kSound, "PhoneBookSounds", SoundOptions.PhoneBookSounds);
  ini.WriteInteger(kSound, "VolumeMode", SoundOptions.VolumeMode);
  ini.WriteInteger(kSound, "VolumeLevel", SoundOptions.VolumeLevel);

  ini.WriteBool(kCallHandling, "RunPrograms", RunPrograms);
  ini.WriteBool(kCallHandling, "BlockSelectedCalls", BlockSelectedCalls);
  ini.WriteBool(kCallHandling, "BlockPrivateCalls", BlockPrivateCalls);

  ini.WriteBool(kCallAlert, "Enabled", CallAlertEnabled);
  ini.WriteInteger(kCallAlert, "AlertType", AlertType);
  ini.WriteInteger(kCallAlert, "NumRings", NumRings);
  ini.WriteBool(kCallAlert, "AutoCancel", AutoCancel);

  ini.WriteBool(kSleepMode, "Popup", SleepPopup);
  ini.WriteBool(kSleepMode, "Sounds", SleepSounds);
  ini.WriteBool(kSleepMode, "RunProgram", SleepRunProgram);
  update.Commit();
}

// The view settings from here on have no member holding their value: each getter asks the file
// object and each setter writes to it straight away, outside any TIniUpdate. Exceptions are not
// reported here but reach the caller.
int TSettings::GetGridView() const { return IniFile->ReadInteger(kUI, "GridView", 0); }
void TSettings::SetGridView(int value) { IniFile->WriteInteger(kUI, "GridView", value); }
bool TSettings::GetStatusBar() const { return IniFile->ReadBool(kUI, "StatusBar", true); }
void TSettings::SetStatusBar(bool value) { IniFile->WriteBool(kUI, "StatusBar", value); }
bool TSettings::GetOnTop() const { return IniFile->ReadBool(kUI, "OnTop", false); }
void TSettings::SetOnTop(bool value) { IniFile->WriteBool(kUI, "OnTop", value); }
// No range check, so a caller can receive any integer the file holds.
int TSettings::GetDateRange() const { return IniFile->ReadInteger(kUI, "DateRange", 1); }
void TSettings::SetDateRange(int value) { IniFile->WriteInteger(kUI, "DateRange", value); }
// The default is worked out on each call as seven days before today, so it moves with the calendar
// until a start date is stored.
TDateTime TSettings::GetDateStart() const { return ReadDate(*IniFile, kUI, "DateStart", Date() - 7); }
void TSettings::SetDateStart(TDateTime value) { IniFile->WriteDateTime(kUI, "DateStart", value); }
TDateTime TSettings::GetDateEnd() const { return ReadDate(*IniFile, kUI, "DateEnd", Date()); }
void TSettings::SetDateEnd(TDateTime value) { IniFile->WriteDateTime(kUI, "DateEnd", value); }
// The default 0 is the zero of TDateTime, and a damaged or out-of-range date gives it too.
TDateTime TSettings::GetSleepEndDate() const { return ReadDate(*IniFile, kSleepMode, "EndDate", 0); }
void TSettings::SetSleepEndDate(TDateTime value) { IniFile->WriteDateTime(kSleepMode, "EndDate", value); }
void TSettings::LoadWindowPos(WindowBounds& window) const {
  // The caller's bounds serve as the default and stay in place when the key is missing or
  // malformed.
  IniFile->ReadWinPos(kUI, "SizePos", window);
  // Applied to the caller's own bounds as well when nothing usable was stored, so the result fits
  // a present monitor in either case.
  window = BringOntoMonitor(window);
}
void TSettings::SaveWindowPos(const WindowBounds& window) { IniFile->WriteWinPos(kUI, "SizePos", window); }
bool TSettings::GetWindowMaximized() const { return IniFile->ReadBool(kUI, "Maximized", false); }
// False is stored by removing the key, which GetWindowMaximized reads as false by default. The
// existence check avoids a delete when there is nothing to remove.
void TSettings::SetWindowMaximized(bool value) {
  if (value) {
    IniFile->WriteBool(kUI, "Maximized", true);
  } else if (IniFile->ValueExists(kUI, "Maximized")) {
    IniFile->DeleteKey(kUI, "Maximized");
  }
}

} // namespace qv
