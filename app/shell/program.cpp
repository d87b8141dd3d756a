#include "app/shell/program.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "app/dialogs/password_window.h"
#include "app/notify/log_export.h"
#include "app/notify/notify.h"
#include "app/notify/popup_window.h"
#include "app/records/qv_directory.h"
#include "app/records/qv_log.h"
#include "app/settings/settings.h"
#include "app/shell/form_services.h"
#include "app/shell/monitor_window.h"
#include "app/shell/phone_book_entry.h"
#include "app/shell/program_home.h"
#include "app/shell/program_records_ui.h"
#include "app/shell/stop_signals.h"
#include "app/telephony/line_provider_choice.h"
#include "app/telephony/scenario_runner.h"
#include "app/telephony/telephony.h"
#include "app/telephony/telephony_messages.h"
#include "engine/datasets/session.h"
#include "platform/config/registry_store.h"
#include "platform/forms/message_box.h"
#include "platform/os/os_system.h"
#include "platform/os/scratch_folder.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/thread.h"
#include "platform/sound/play_sound.h"
#include "platform/telephony/simulated_provider.h"
#include "platform/winsys/exception_handler.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/presenter.h"
#include "platform/winsys/tray.h"
#include "platform/winsys/window.h"
#include "platform/winsys/x11_presenter.h"

namespace qv {

const char* const kProgramUsage =
    "usage: quorvel [--home DIR] [--headless] [--clock yyyy-mm-ddThh:nn:ss] [--simulate FILE|-] [--shots DIR]\n"
    "               [--exit-after-script] [--list-modems] [--sound SPEC]\n"
    "\n"
    "  --home DIR             keep the settings file, the db and sounds folders and the registry store in DIR\n"
    "                         (without it: beside the program when a quorvel.ini stands there, else\n"
    "                         $XDG_DATA_HOME/quorvel, by default ~/.local/share/quorvel)\n"
    "  --headless             draw the window off screen even when an X display is at hand\n"
    "  --clock TIME           run on a virtual clock from TIME; the scenario's `advance` then moves it at once\n"
    "  --simulate FILE|-      play the scenario in FILE (\"-\": typed on standard input) on the simulated line;\n"
    "                         its `open` command opens the line (calltrace --help lists the commands); its\n"
    "                         text is UTF-8; the line chosen for a normal start is kept as it was\n"
    "  --shots DIR            after each telephony message is shown, save the screen as DIR/NN-UM_NAME.png\n"
    "  --exit-after-script    close the window when the scenario ends\n"
    "  --list-modems          print the serial ports the program finds modems on, and why a port was skipped\n"
    "  --sound SPEC           play sounds through alsa (the default), alsa:DEVICE, null (nothing) or log:FILE\n"
    "                         (a line per sound event appended to FILE); alsa falls back to null\n"
    "\n"
    "Exit status: 0; 1 when the program ended because its folder or its database could not be used; 2 for a usage\n"
    "or scenario error. SIGTERM, SIGHUP and SIGINT (Ctrl-C) close the program as its window's close does.\n";

namespace {

// "yyyy-mm-ddThh:nn:ss" as a date and time; nullopt when it is not one.
std::optional<TDateTime> ParseClock(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char tail = 0;
  if (text.size() != 19 || std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour,
                                       &minute, &second, &tail) != 6) {
    return std::nullopt;
  }
  TDateTime date = 0;
  TDateTime time = 0;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, 0, time)) return std::nullopt;
  return date + time;
}

void Say(const std::string& text) { std::cerr << "quorvel: " << text << "\n"; }

// Scenario lines waiting to run, from a file read at once or from standard input read by a thread of their own.
// The reader posts `kScriptMessage` to the script window for each line and at the end.
class ScriptLines {
public:
  struct Line {
    int number = 0;
    std::string text;
    bool end = false;
  };

  void Push(Line line) {
    std::lock_guard guard(mutex_);
    lines_.push_back(std::move(line));
  }
  std::optional<Line> Pop() {
    std::lock_guard guard(mutex_);
    if (lines_.empty()) return std::nullopt;
    Line line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

private:
  std::mutex mutex_;
  std::deque<Line> lines_;
};

constexpr UINT kScriptMessage = 0x8000 + 1;  // WM_APP + 1: private to the program

class Program final : public TScenarioHost {
public:
  explicit Program(const TProgramOptions& options) : options_(options) {}

  int Run() {
    SetMainThreadId();
    String reason;
    if (!SetSoundBackend(options_.sound, reason)) {
      Say(reason);
      return 2;
    }
    StartClock();
    StartPresenter();
    if (!PrepareHome()) {
      forms_.reset();
      SetPresenter(nullptr);
      return 1;
    }
    StartSettings();
    StartLineProvider();
    telephony_ = std::make_unique<AppTelephonyScope>(registry_);
    HookTelephony();
    notify_ = std::make_unique<AppNotifyScope>(
        TNotifyServices{[this]() -> TSettings& { return *settings_; }, std::make_shared<TPopupWindowFactory>(),
                        LogExportFactory([this] { return ExportEnvironment(); })});
    window_ = std::make_unique<TCallMonitorWindow>();
    window_->OnMessageShown = [this](UINT message) { TakeShot(message); };
    window_->OnOpenConfiguredLine = [this] { OpenConfiguredLine(); };
    AppNotify().OnSleepStart = AppNotify().OnSleepEnd = [this] { window_->SleepModeChanged(); };
    window_->EnableTray(ResourceFolder());
    CreateDatabaseModules();
    ApplySettings();
    ApplyDateFormats();
    OpenDatabaseModules();
    if (recordsUI_.TerminateAsked()) {
      // A database that cannot be opened ends the program before the line opens.
    } else if (options_.simulate) {
      if (!StartScript()) exitCode_ = 2;
    } else {
      InitializeLineApi();
      OpenConfiguredLine();
      if (!forms_) SayWhatHeadlessDoes();
    }
    if (exitCode_ == 0) {
      // A stop signal closes the window, as the user's close does; the call in progress is then logged in Stop.
      const TStopSignals stopSignals([window = window_->Handle()] { PostMessage(window, WM_CLOSE); });
      RunMessageLoop();
    }
    if (exitCode_ == 0 && recordsUI_.TerminateAsked()) exitCode_ = 1;
    Stop();
    return exitCode_;
  }

  // ---- What the scenario acts on

  SimulatedProvider& Provider() override { return *provider_; }
  HWND MainWindow() override { return window_->Handle(); }

  void AddPhoneBookEntry(const String& number, const TPhoneBookRecord& entry) override {
    if (entry.Name.empty()) throw TScenarioError{"phonebook: an entry needs a name="};
    AddPhoneBookNumber(*directory_, number, entry);
  }

  // The settings read again and applied as the option dialogs apply theirs.
  void WriteSetting(const String& section, const String& key, const String& value) override {
    settings_->IniFile->WriteString(section, key, value);
    settings_ = MakeSettings();
    ApplyDateFormats();
    AppTelephony().ApplySettings(*settings_);
    ApplyRecordSettings();
  }

  // The main window's line opening: no devices is an error, a closed line stays closed when the settings say so,
  // and the default device takes the place of a configured one that is gone (the settings then name it).
  // A simulation keeps the stored line choice of a normal start: the replacement is used, not saved.
  void OpenConfiguredLine() override {
    CTelephony& telephony = AppTelephony();
    try {
      if (!telephony.Initialized()) InitializeLineApi();
      if (!telephony.Initialized()) {
        lineProblem_ = "the line API could not be started";
        return;
      }
      if (telephony.GetDeviceCount() == 0) throw Exception(NoModemsText());
      if (!settings_->LineOpen) {
        lineProblem_ = "the settings keep the line closed (MODEM/LineOpen=0)";
        return;
      }
      bool replaced = false;
      const int index = telephony.OpenConfiguredLine(static_cast<DWORD>(settings_->LineID), replaced);
      if (replaced) {
        const TLineDevInfo& device = telephony.GetDevice(index);
        Tell("Your default modem has changed:\n\n" + device.Name, MB_OK);
        settings_->LineID = static_cast<int>(device.PermanentLineID);
        if (!options_.simulate) settings_->SaveModemOptions();
      }
    } catch (const Exception& error) {
      lineProblem_ = error.Message();
      Tell(error.Message(), MB_OK | MB_ICONEXCLAMATION);
    }
  }

  std::string ScratchFolder() override {
    if (home_.Kind == TProgramHomeKind::Given) return home_.Folder;
    if (!scratch_) scratch_.emplace("quorvel");
    return scratch_->Path();
  }
  std::shared_ptr<RegistryStore> Registry() override { return registry_; }
  VirtualClock* ScenarioClock() override { return virtualClock_.get(); }

  // The telephony object is made anew over the provider, as at start-up.
  void UseLineProvider(std::shared_ptr<LineServiceProvider> provider) override {
    modemProvider_ = std::dynamic_pointer_cast<ModemProvider>(provider);
    SetLineServiceProvider(std::move(provider));
    telephony_.reset();
    telephony_ = std::make_unique<AppTelephonyScope>(registry_);
    HookTelephony();
    AppTelephony().SetPhoneBook(directory_);
    AppTelephony().ApplySettings(*settings_);
  }

  void Advance(std::uint32_t ms) override {
    if (virtualClock_) {
      AdvanceVirtualClock(*virtualClock_, ms);
      return;
    }
    bool due = false;
    const std::uintptr_t timer = SetTimer(nullptr, 0, ms, [&due](HWND, UINT, WPARAM, std::uint32_t) { due = true; });
    if (!RunModalLoop([&] { return due; })) quitting_ = true;
    KillTimer(nullptr, timer);
  }

private:
  // "You do not have any modems installed on your system", then why each port the modem provider looked at is none.
  String NoModemsText() const {
    String text = "You do not have any modems installed on your system";
    if (!modemProvider_) return text;
    for (const ModemPortReport& port : modemProvider_->LastScan()) {
      if (!port.Reason.empty()) text += (text.find('\n') == String::npos ? "\n\n" : "\n") + DescribeModemPort(port);
    }
    return text;
  }

  // The warning that the modem gives no caller ID, as the other caller-ID warning: only with MODEM/WarnError.
  void HookTelephony() {
    AppTelephony().OnCallerIDRefused = [this](const String& text) {
      if (settings_->WarnError) Tell(text, MB_OK | MB_ICONEXCLAMATION);
    };
  }

  void StartClock() {
    if (!options_.clockStart) return;
    virtualClock_ = std::make_unique<VirtualClock>(*options_.clockStart);
    scopedClock_.emplace(*virtualClock_);
  }

  // Drawn off screen, nothing shows what the program does: the terminal is told which line it monitors and where
  // the calls go, or why no line is open and how to find the modems.
  void SayWhatHeadlessDoes() {
    const CTelephony& telephony = AppTelephony();
    if (telephony.IsLineOpen()) {
      Say("monitoring " + Cp1252ToUtf8(telephony.LineName()) + " headless; calls are logged to " +
          Cp1252ToUtf8(DatabaseFolder()) + "; Ctrl-C ends");
    } else {
      Say("no line is monitored: " + Cp1252ToUtf8(lineProblem_) +
          "; `quorvel --list-modems` lists the serial ports and why each was skipped; Ctrl-C ends");
    }
  }

  // The simulated provider with a simulation or when the settings name the simulated modem; else the modem
  // provider over the machine's serial ports.
  void StartLineProvider() {
    if (UsesSimulatedProvider(options_.simulate.has_value(), *settings_)) {
      provider_ = std::make_shared<SimulatedProvider>(registry_);
      previousProvider_ = SetLineServiceProvider(provider_);
    } else {
      modemProvider_ = std::make_shared<ModemProvider>(ModemProviderOptions{}, registry_);
      previousProvider_ = SetLineServiceProvider(modemProvider_);
    }
  }

  // The stored settings applied at start: the telephony object's copies, the call log's view, then sleep mode
  // resumed when its stored end is still ahead.
  void ApplySettings() {
    AppTelephony().ApplySettings(*settings_);
    ApplyRecordSettings();
    AppNotify().StartSleepMode(settings_->GetSleepEndDate());
  }

  // The modules' copy of the formatting options, the log view's SQL built on it, and the view's date range
  // (UI/DateRange; a value out of range is taken as the default, the last 90 days); the view is reopened once.
  void ApplyRecordSettings() {
    formatting_ = settings_->Formatting;
    int range = settings_->GetDateRange();
    if (range < 0 || range > static_cast<int>(TLogViewRange::All)) range = static_cast<int>(TLogViewRange::Last90);
    if (range == static_cast<int>(TLogViewRange::Chosen)) {
      log_->RangeStart = settings_->GetDateStart();
      log_->RangeEnd = settings_->GetDateEnd();
    }
    log_->SetViewRange(static_cast<TLogViewRange>(range), true);
    window_->RefreshCalls();
  }

  // The engine session keeps its private files in the process's temporary folder, asks for table passwords with
  // the password dialog, and the phone book, then the call log, are made on the db folder.
  void CreateDatabaseModules() {
    recordsUI_.SetWindow(window_->Handle());
    if (forms_) previousPasswordPrompt_ = InstallPasswordDialog();
    novrix::Session().SetPrivateDir(settings_->GetTempDirectory());
    const String folder = DatabaseFolder();
    directory_ = std::make_shared<TQVDirectory>(folder, formatting_, databases_, recordsUI_);
    log_ = std::make_unique<TQVLog>(folder, formatting_, databases_, recordsUI_);
    AppTelephony().SetPhoneBook(directory_);
  }

  // What the automatic export after a call reads: the formatting and the phone book the telephony object uses, the
  // current date format, and the program's boxes.
  TExportEnvironment ExportEnvironment() {
    const CTelephony& telephony = AppTelephony();
    return {telephony.Formatting(), *directory_, telephony.LocalAreaCode(), settings_->DateTimeFormat, recordsUI_};
  }

  // The phone book, then the call log; the window lists the log's calls. A failure the modules' policy did not
  // take (a table that could not be made leaves the statements on it unprepared) is shown like theirs, and ends
  // the program as theirs do; once one asked to end, nothing more is opened or shown.
  void OpenDatabaseModules() {
    try {
      directory_->Open();
      if (!recordsUI_.TerminateAsked()) log_->Open();
    } catch (const Exception& error) {
      if (!recordsUI_.TerminateAsked()) recordsUI_.ShowError(error.Message());
      recordsUI_.Terminate();
    }
    window_->UseCallLog(*log_, [this]() -> const TSettings& { return *settings_; });
  }

  // In the reverse order of their making; the telephony object looks nothing up after this.
  void CloseDatabaseModules() {
    if (!directory_) return;
    AppTelephony().SetPhoneBook(nullptr);
    log_->Close();
    directory_->Close();
    log_.reset();
    directory_.reset();
    if (forms_) novrix::SetPasswordPrompt(previousPasswordPrompt_);
  }

  // The date formats of the status: the short date format, a blank and the short time format.
  void ApplyDateFormats() {
    const TFormatSettings& formats = DefaultFormatSettings();
    settings_->DateFormat = formats.ShortDateFormat;
    settings_->DateTimeFormat = formats.ShortDateFormat + " " + formats.ShortTimeFormat;
    window_->DateTimeFormat = settings_->DateTimeFormat;
  }

  void StartPresenter() {
    if (options_.headless) return;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
      Say("no X display (DISPLAY is not set): the window is drawn off screen");
      return;
    }
    std::string reason;
    std::unique_ptr<TPresenter> presenter = CreateX11Presenter("", reason);
    if (!presenter) {
      Say(reason + ": the window is drawn off screen");
      return;
    }
    SetPresenter(std::move(presenter));
    // The desktop's tray, on the session bus or on the same display.
    SetTrayPlaces({});
    // Message boxes and dialogs are the framework's forms where someone can answer them; drawn off screen, the
    // message boxes stay on standard error and answer their default button.
    forms_ = std::make_unique<TProgramForms>("Quorvel");
  }

  // Tells the user in a message box owned by the window.
  void Tell(const String& text, UINT flags) {
    MessageBox(window_ ? window_->Handle() : nullptr, text, "Quorvel", flags);
  }

  // The program's "resources" folder.
  static std::string ResourceFolder() { return ProgramDataFolder(BinaryFolder()) + "/resources"; }

  // The program's folder and its db folder made where they are missing. A folder that cannot be made or is not
  // writable is told in a box (on a display, else on standard error) with its cause, and the program ends.
  bool PrepareHome() {
    home_ = ResolveProgramHome(options_.home, BinaryFolder());
    const std::optional<String> text = TryUtf8ToCp1252(home_.Folder);
    std::string problem;
    if (!text) {
      problem = "The folder '" + home_.Folder + "' has characters in its name that the program cannot use.";
    } else {
      homeText_ = *text;
      problem = FolderProblem(home_.Folder);
      if (problem.empty()) problem = FolderProblem(Cp1252ToUtf8(DatabaseFolder()));
    }
    if (problem.empty()) return true;
    Say(problem);
    if (forms_) Tell(Utf8ToCp1252(problem), MB_OK | MB_ICONSTOP);
    return false;
  }

  void StartSettings() {
    if (home_.Kind != TProgramHomeKind::Portable) CopyDefaultSounds();
    if (home_.Kind == TProgramHomeKind::Given) {
      registry_ = std::make_shared<FileRegistryStore>(home_.Folder + "/registry");
      previousRegistry_ = SetRegistryStore(registry_);
    } else {
      registry_ = GetRegistryStore();
    }
    settings_ = MakeSettings();
  }

  // The home folder's name in the system's text, for what takes names in it (settings, the db folder).
  const String& HomeText() const { return homeText_; }

  String DatabaseFolder() const { return QVDatabaseFolder(String(), HomeText()); }

  // A home of its own gets the program's default sounds in its sounds folder, where the sound scheme's defaults
  // point, unless it has that folder already.
  void CopyDefaultSounds() {
    const std::filesystem::path target = std::filesystem::path(home_.Folder) / "sounds";
    const std::filesystem::path source = std::filesystem::path(ProgramDataFolder(BinaryFolder())) / "sounds";
    std::error_code ignored;
    if (!std::filesystem::exists(target, ignored)) std::filesystem::copy(source, target, ignored);
  }

  // The settings file's problems at start are shown in a box with the error icon on a display, and always on
  // standard error. Default sounds that are gone (their folder was a build folder since removed) fall back to the
  // program's own.
  std::unique_ptr<TSettings> MakeSettings() {
    const String exeName = home_.Kind == TProgramHomeKind::Portable ? OSGetModuleFileName() : HomeText() + "/quorvel";
    const auto showError = [this](const String& text) {
      Say(Cp1252ToUtf8(text));
      if (forms_) Tell(text, MB_OK | MB_ICONSTOP);
    };
    return std::make_unique<TSettings>(SettingsEnvironment{
        exeName, registry_, showError, Utf8ToCp1252(ProgramDataFolder(BinaryFolder()) + "/sounds")});
  }

  void InitializeLineApi() {
    try {
      AppTelephony().InitializeTapi(window_->Handle(), "Quorvel");
    } catch (const Exception& error) {
      Say(error.Message());
    }
  }

  // ---- Scenario

  bool StartScript() {
    scriptWindow_ = AllocateHWnd([this](TMessage& message) {
      if (message.Msg == kScriptMessage) {
        RunScriptLines();
      } else {
        message.Result = DefWindowProc(scriptWindow_, message.Msg, message.WParam, message.LParam);
      }
    });
    lines_ = std::make_shared<ScriptLines>();
    scriptName_ = *options_.simulate == "-" ? std::string("<stdin>") : *options_.simulate;
    if (*options_.simulate == "-") {
      ReadStandardInput();
      return true;
    }
    std::ifstream file(*options_.simulate);
    if (!file) {
      Say("cannot read " + *options_.simulate);
      return false;
    }
    int number = 0;
    for (std::string text; std::getline(file, text);) lines_->Push({++number, text, false});
    lines_->Push({number, "", true});
    PostMessage(scriptWindow_, kScriptMessage);
    return true;
  }

  // Standard input is read by a thread of its own, so the window keeps working while the user types; the thread
  // may still wait for a line when the program ends (it owns nothing of the program but the shared line queue).
  void ReadStandardInput() {
    std::thread([lines = lines_, window = scriptWindow_] {
      int number = 0;
      for (std::string text; std::getline(std::cin, text);) {
        lines->Push({++number, text, false});
        PostMessage(window, kScriptMessage);
      }
      lines->Push({number, "", true});
      PostMessage(window, kScriptMessage);
    }).detach();
  }

  // Runs the lines that are waiting. An `advance` runs a nested loop, in which this is called again: only the
  // outer call runs lines.
  void RunScriptLines() {
    if (runningScript_ || scriptDone_) return;
    runningScript_ = true;
    while (!quitting_ && !scriptDone_) {
      std::optional<ScriptLines::Line> line = lines_->Pop();
      if (!line) break;
      if (line->end) {
        EndScript();
        break;
      }
      RunScriptLine(*line);
    }
    runningScript_ = false;
  }

  // A scenario's text is UTF-8, converted to the system's text here. A line that cannot run ends a scenario file
  // with status 2; typed on standard input, it is reported and the next line is read.
  void RunScriptLine(const ScriptLines::Line& line) {
    try {
      const std::optional<String> text = TryUtf8ToCp1252(line.text);
      if (!text) throw TScenarioError{"not UTF-8 text of characters the program can use"};
      const std::vector<std::string> words = TScenarioRunner::Words(*text);
      if (!words.empty()) runner_.Run(words);
    } catch (const TScenarioError& error) {
      std::cerr << scriptName_ << ":" << line.number << ": " << Cp1252ToUtf8(error.message) << "\n";
      if (*options_.simulate != "-") {
        exitCode_ = 2;
        EndScript();
      }
    } catch (const Exception& error) {
      Say(Cp1252ToUtf8(error.Message()));
    }
  }

  void EndScript() {
    scriptDone_ = true;
    if (options_.exitAfterScript && window_) PostMessage(window_->Handle(), WM_CLOSE);
  }

  // ---- Pictures

  void TakeShot(UINT message) {
    if (options_.shots.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(options_.shots, ignored);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d-", ++shotCount_);
    const std::string file = options_.shots + "/" + prefix + TelephonyMessageName(message) + ".png";
    try {
      TakeDisplayScreenshot()->SavePng(file);
    } catch (const Exception& error) {
      Say(error.Message());
    }
  }

  void Stop() {
    if (scriptWindow_) DeallocateHWnd(scriptWindow_);
    if (window_) {
      try {
        window_->LogCallInProgress();
      } catch (const Exception& error) {
        Say(Cp1252ToUtf8(error.Message()));
      }
    }
    window_.reset();
    CloseDatabaseModules();
    ClearTrayPlaces();
    notify_.reset();
    telephony_.reset();
    SetLineServiceProvider(previousProvider_);
    modemProvider_.reset();
    settings_.reset();
    if (home_.Kind == TProgramHomeKind::Given) SetRegistryStore(previousRegistry_);
    forms_.reset();
    SetPresenter(nullptr);
  }

  const TProgramOptions& options_;
  TProgramHome home_;
  String homeText_;
  // Why the configured line did not open.
  String lineProblem_;
  int exitCode_ = 0;
  std::unique_ptr<VirtualClock> virtualClock_;
  std::optional<TScratchFolder> scratch_;
  std::optional<ScopedClock> scopedClock_;
  std::shared_ptr<RegistryStore> registry_;
  std::shared_ptr<RegistryStore> previousRegistry_;
  std::unique_ptr<TSettings> settings_;
  std::shared_ptr<SimulatedProvider> provider_;
  std::shared_ptr<LineServiceProvider> previousProvider_;
  // The modem provider in use, if it is one: its last scan tells why no port is a modem.
  std::shared_ptr<ModemProvider> modemProvider_;
  std::unique_ptr<AppTelephonyScope> telephony_;
  std::unique_ptr<AppNotifyScope> notify_;
  std::unique_ptr<TProgramForms> forms_;
  novrix::TPasswordPrompt previousPasswordPrompt_;
  TProgramRecordsUI recordsUI_;
  TQVDatabaseGroup databases_;
  // The modules' copy of the formatting options (PhoneBookNames, StripOne).
  formatOptionsStruct formatting_;
  std::shared_ptr<TQVDirectory> directory_;
  std::unique_ptr<TQVLog> log_;
  std::unique_ptr<TCallMonitorWindow> window_;
  TScenarioRunner runner_{*this, std::cerr};
  HWND scriptWindow_ = nullptr;
  std::shared_ptr<ScriptLines> lines_;
  std::string scriptName_;
  bool runningScript_ = false;
  bool scriptDone_ = false;
  bool quitting_ = false;
  int shotCount_ = 0;
};

} // namespace

std::optional<TProgramOptions> ParseProgramOptions(std::span<const std::string> args, std::string& error) {
  TProgramOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&]() -> const std::string* {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return nullptr;
      }
      return &args[++i];
    };
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--exit-after-script") {
      options.exitAfterScript = true;
    } else if (arg == "--list-modems") {
      options.listModems = true;
    } else if (arg == "--home" || arg == "--simulate" || arg == "--shots" || arg == "--clock" || arg == "--sound") {
      const std::string* text = value();
      if (!text) return std::nullopt;
      if (text->empty()) {
        error = arg + " needs a value";
        return std::nullopt;
      }
      if (arg == "--home") {
        if (!TryUtf8ToCp1252(*text)) {
          error = "--home names a folder whose name has characters the program cannot use: " + *text;
          return std::nullopt;
        }
        options.home = *text;
      }
      if (arg == "--simulate") options.simulate = *text;
      if (arg == "--shots") options.shots = *text;
      if (arg == "--sound") options.sound = *text;
      if (arg == "--clock") {
        options.clockStart = ParseClock(*text);
        if (!options.clockStart) {
          error = "--clock takes a date and time as yyyy-mm-ddThh:nn:ss: " + *text;
          return std::nullopt;
        }
      }
    } else {
      error = "unknown argument: " + arg;
      return std::nullopt;
    }
  }
  return options;
}

int RunProgram(const TProgramOptions& options) {
  if (options.listModems) {
    const std::vector<ModemPortReport> ports = ScanModemPorts();
    if (ports.empty()) std::cout << "No serial ports found.\n";
    for (const ModemPortReport& port : ports) std::cout << Cp1252ToUtf8(DescribeModemPort(port)) << "\n";
    return 0;
  }
  Program program(options);
  return program.Run();
}

} // namespace qv
