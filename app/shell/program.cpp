#include "app/shell/program.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "app/dialogs/activity_form.h"
#include "app/dialogs/dialing_properties.h"
#include "app/dialogs/export_calls.h"
#include "app/dialogs/export_schedule.h"
#include "app/dialogs/formatting_options.h"
#include "app/dialogs/grid_frame.h"
#include "app/dialogs/modem_setup_form.h"
#include "app/dialogs/monitor_list.h"
#include "app/dialogs/notification_form.h"
#include "app/dialogs/password_window.h"
#include "app/dialogs/phone_book_record_form.h"
#include "app/dialogs/popup_form.h"
#include "app/dialogs/program_options.h"
#include "app/notify/log_export.h"
#include "app/notify/notify.h"
#include "app/records/qv_directory.h"
#include "app/records/qv_log.h"
#include "app/settings/settings.h"
#include "app/shell/event_recorders.h"
#include "app/shell/form_services.h"
#include "app/shell/heap_pages.h"
#include "app/shell/main_form.h"
#include "app/shell/folder_printer.h"
#include "app/shell/phone_book_entry.h"
#include "app/shell/program_dialogs.h"
#include "app/shell/program_help.h"
#include "app/shell/program_driver.h"
#include "app/shell/program_home.h"
#include "app/shell/program_records_ui.h"
#include "app/shell/scenario_clock.h"
#include "app/shell/single_instance.h"
#include "app/shell/stop_signals.h"
#include "app/shell/timing_stamps.h"
#include "app/telephony/line_provider_choice.h"
#include "app/telephony/scenario_runner.h"
#include "app/telephony/scenario_world.h"
#include "app/telephony/telephony.h"
#include "app/telephony/telephony_messages.h"
#include "engine/datasets/session.h"
#include "platform/config/registry_store.h"
#include "platform/forms/forms.h"
#include "platform/forms/message_box.h"
#include "platform/forms/message_form.h"
#include "platform/os/os_system.h"
#include "platform/os/os_version.h"
#include "platform/os/scratch_folder.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/thread.h"
#include "platform/sound/play_sound.h"
#include "platform/telephony/line_provider.h"
#include "platform/telephony/simulated_provider.h"
#include "platform/winsys/event_source.h"
#include "platform/winsys/exception_handler.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/presenter.h"
#include "platform/winsys/tray.h"
#include "platform/winsys/window.h"
#include "platform/winsys/x11_presenter.h"
#include "ui/grid/tree_list_support.h"

namespace qv {

const char* const kProgramUsage =
    "usage: quorvel [--home DIR] [--headless] [--clock yyyy-mm-ddThh:nn:ss[,ticks=N]] [--simulate FILE|-]\n"
    "               [--shots DIR] [--exit-after-script] [--list-modems] [--sound SPEC] [--events FILE] [--quit]\n"
    "               [--printer pdf:DIR] [--timing FILE]\n"
    "\n"
    "  --home DIR             keep the settings file, the db and sounds folders and the registry store in DIR\n"
    "                         (without it: beside the program when a quorvel.ini stands there, else\n"
    "                         $XDG_DATA_HOME/quorvel, by default ~/.local/share/quorvel)\n"
    "  --headless             draw the window off screen even when an X display is at hand\n"
    "  --clock TIME           run on a virtual clock from TIME; the scenario's `advance` then moves it at once;\n"
    "                         \",ticks=N\" after TIME starts its millisecond tick count (which wraps after\n"
    "                         4294967295) at N\n"
    "  --simulate FILE|-      play the scenario in FILE (\"-\": typed on standard input) on the simulated line;\n"
    "                         its `open` command opens the line (calltrace --help lists the commands); its\n"
    "                         text is UTF-8; the line chosen for a normal start is kept as it was\n"
    "  --shots DIR            after each telephony message is shown, save the screen as DIR/NN-UM_NAME.png\n"
    "  --exit-after-script    end the program when the scenario ends (a scenario file's line that cannot\n"
    "                         run ends it in any case, with status 2)\n"
    "  --events FILE          write a line to FILE for each help request, desktop open, beep and message box\n"
    "  --quit                 end the Quorvel that runs on the folder (see --home) and wait for its end\n"
    "  --list-modems          print the serial ports the program finds modems on, and why a port was skipped\n"
    "  --sound SPEC           play sounds through alsa (the default), alsa:DEVICE, null (nothing) or log:FILE\n"
    "                         (a line per sound event appended to FILE); alsa falls back to null\n"
    "  --printer pdf:DIR      print to one printer that writes each job to DIR as NN-TITLE.pdf\n"
    "  --timing FILE          write to FILE a line \"NAME MICROSECONDS\" (CLOCK_MONOTONIC) at start, opened (both\n"
    "                         databases open, the log's rows in the grid), ready (the loop idle, the window painted\n"
    "                         or hidden), and for each call at callinfo (caller ID reached the window), popup (its\n"
    "                         first picture shown), callended, logged (inserted, the view refreshed) and exported\n"
    "                         (the automatic export written)\n"
    "\n"
    "One Quorvel runs per folder: a later start on the same folder shows the running one's window and ends (status\n"
    "0). The scenario also drives the windows: click TARGET [right|double], drag TARGET TARGET, key SPEC, type TEXT,\n"
    "wheel TARGET N, shot NAME, dump FILE, copy FILE TO (the file as it stands then), open NAME [ARGS]. open shows a\n"
    "window: program [PAGE], formatting, notification [PAGE], sleep, modem-setup, modem-log, export,\n"
    "export-schedule, entry new|NAME, call-timer, date-range, about. frame find TEXT [up] searches the grid in front\n"
    "as Find Next does; frame print COPIES [all|selection] prints it. at HH:MM[:SS] lets the clock run on to the\n"
    "next such time of day (tomorrow's once today's has passed; the clock's own time: nothing passes), serving each\n"
    "timer as it falls due; on the virtual clock it jumps from one due timer to the next.\n"
    "\n"
    "Exit status: 0; 1 when the program ended because its folder or its database could not be used, its start\n"
    "failed, or another start on the folder did not answer; 2 for a usage or scenario error. SIGTERM, SIGHUP and\n"
    "SIGINT (Ctrl-C) end the program as its Exit command does.\n";

namespace {

// The heap made resident ahead of a call's popup: its window surface and text tiles take about a megabyte.
constexpr std::size_t kPopupHeapBytes = std::size_t{4} << 20;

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

// The ",ticks=N" that may follow the time of --clock: N a whole number below 2^32; nullopt when it is not one.
std::optional<std::uint32_t> ParseClockTicks(const std::string& text) {
  constexpr std::string_view prefix = ",ticks=";
  if (!text.starts_with(prefix) || text.size() == prefix.size() || text.size() > prefix.size() + 10) {
    return std::nullopt;
  }
  std::uint64_t ticks = 0;
  for (char c : text.substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    ticks = ticks * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (ticks > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(ticks);
}

void Say(const std::string& text) { std::cerr << "quorvel: " << text << "\n"; }

// The registry store of the home: a home the user names keeps its own in its "registry" folder; otherwise the
// process's.
std::shared_ptr<RegistryStore> HomeRegistry(const TProgramHome& home) {
  if (home.Kind == TProgramHomeKind::Given) return std::make_shared<FileRegistryStore>(home.Folder + "/registry");
  return GetRegistryStore();
}

// Scenario lines waiting to run, from a file read at once or from standard input read by a thread of their own,
// which wakes the loop for each line and at the end.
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
  bool Waiting() {
    std::lock_guard guard(mutex_);
    return !lines_.empty();
  }
  bool EndIsNext() {
    std::lock_guard guard(mutex_);
    return !lines_.empty() && lines_.front().end;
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

// Runs one step (a scenario line) each time the loop in charge, the main loop or a modal one, has nothing else to
// do: no message, input, painting or due timer is waiting. So a line's input is handled before the next line runs,
// and a line whose input opens a modal window is followed by the next line inside that window's loop. A step that
// runs a loop of its own (advance) runs no other step meanwhile.
class IdleSteps final : public TEventSource {
public:
  // `ready` answers whether a step may run now; `step` runs it.
  IdleSteps(std::function<bool()> ready, std::function<void()> step)
      : ready_(std::move(ready)), step_(std::move(step)), registration_(*this) {}

  // Answers true when a step ran, and when one is ready but the loop has something to do first, so that the loop
  // looks again instead of waiting.
  bool Pump() override {
    if (busy_ || !ready_()) return false;
    // Looking at the queue pumps the sources again: not this one meanwhile. The step itself may run loops in which
    // this source takes part.
    busy_ = true;
    TMsg waiting;
    const bool idle = !PeekMessage(waiting, nullptr, 0, 0, PM_NOREMOVE);
    busy_ = false;
    if (idle) step_();
    return true;
  }
  int EventDescriptor() const override { return -1; }

private:
  std::function<bool()> ready_;
  std::function<void()> step_;
  bool busy_ = false;
  TEventSourceRegistration registration_;
};

// An export that stamps "exported" once it wrote its file.
class StampedExport final : public TCallExport {
public:
  StampedExport(std::unique_ptr<TCallExport> exporter, TTimingStamps& stamps)
      : exporter_(std::move(exporter)), stamps_(stamps) {}
  int Execute(bool silent) override {
    const int written = exporter_->Execute(silent);
    if (written >= 0) stamps_.Stamp("exported");
    return written;
  }
  String Failure() const override { return exporter_->Failure(); }

private:
  std::unique_ptr<TCallExport> exporter_;
  TTimingStamps& stamps_;
};

class Program final : public TScenarioHost {
public:
  explicit Program(const TProgramOptions& options) : options_(options) {}

  int Run() {
    const std::int64_t started = MonotonicMicroseconds();
    SetMainThreadId();
    if (!ClaimHome()) return exitCode_;
    // A stop signal ends the program as its Exit command does, from the first loop that runs; the call in
    // progress is then logged in Stop.
    const TStopSignals stopSignals([this] { Exit(); });
    String reason;
    if (!SetSoundBackend(options_.sound, reason)) {
      Say(reason);
      return 2;
    }
    // The recorders, made next, stand in front of the help service.
    help_ = std::make_unique<TProgramHelp>([this] { return onDisplay_; },
                                           [this](const std::string& text) { TellAboutHelp(text); });
    if (!options_.events.empty()) {
      events_ = std::make_unique<TEventRecorders>(options_.events);
      if (!events_->Opened()) {
        Say("cannot write " + options_.events);
        return 2;
      }
    }
    if (!options_.timing.empty()) {
      timing_ = std::make_unique<TTimingStamps>(options_.timing);
      if (!timing_->Opened()) {
        Say("cannot write " + options_.timing);
        return 2;
      }
      timing_->Stamp("start", started);
    }
    StartClock();
    if (!options_.printer.empty()) {
      SetPrinter(std::make_unique<TPrinter>(std::make_shared<TFolderSpooler>(options_.printer.substr(4))));
    }
    StartPresenter();
    if (events_) events_->WrapMessageBoxes();
    if (options_.simulate && !StartScript()) {
      StopPresenter();
      return 2;
    }
    // Until start-up is done, the scenario's lines run only inside a box it shows, to answer it.
    starting_ = true;
    modalsAtStep_.push_back(ModalForms());
    const bool prepared = PrepareHome();
    if (prepared) {
      try {
        StartUp();
      } catch (const Exception& error) {
        // What start-up did not take itself is shown in a box, and always on standard error; the program ends.
        Say(Cp1252ToUtf8(error.Message()));
        if (FormBoxes()) Application->ShowException(error);
        exitCode_ = 1;
      }
    }
    modalsAtStep_.pop_back();
    starting_ = false;
    if (!prepared) {
      steps_.reset();
      driver_.reset();
      StopPresenter();
      return 1;
    }
    if (exitCode_ == 0) Application->Run();
    if (exitCode_ == 0 && recordsUI_.TerminateAsked()) exitCode_ = 1;
    Stop();
    return exitCode_;
  }

  // The objects and windows of the program, made in their order, and what the program then does first.
  void StartUp() {
    StartSettings();
    StartLineProvider();
    world_.StartTelephony();
    notify_ = std::make_unique<AppNotifyScope>(
        TNotifyServices{[this]() -> TSettings& { return world_.Settings(); }, MakePopupFactory(), AutoExportFactory()});
    if (driver_) RegisterOpeners();
    TNotificationForm::Services.Popup = PopupServices();
    TNotificationForm::Services.Settings = [this]() -> TSettings& { return world_.Settings(); };
    if (driver_) {
      RegisterNotificationDialogs(*driver_, [] { return MainForm->Handle(); });
      RegisterCallTimerAndAbout(
          *driver_, [] { return MainForm->Handle(); }, [this]() -> TSettings& { return world_.Settings(); },
          ResourceFolder());
    }
    // Hidden and minimised: only the tray icon shows, unless a box at start restores the application.
    Application->Minimize();
    Application->CreateForm<TMainForm>(MainFormEnvironment());
    if (timing_) {
      timing_->Stamp("opened");
      timing_->StampWhenIdle();
    }
    ShowWithoutTray();
    ConnectOptionDialogs();
    if (recordsUI_.TerminateAsked() || options_.simulate) return;
    if (!onDisplay_) SayWhatHeadlessDoes();
  }

  // What the main window asks of the program.
  TMainFormEnvironment MainFormEnvironment() {
    TMainFormEnvironment environment;
    environment.Settings = [this]() -> TSettings& { return world_.Settings(); };
    environment.CreateDatabaseModules = [this](TQVDirectory*& directory, TQVLog*& log) {
      CreateDatabaseModules();
      directory = directory_.get();
      log = log_.get();
    };
    environment.ModuleFormatting = &formatting_;
    environment.TerminateAsked = [this] { return recordsUI_.TerminateAsked(); };
    environment.Terminate = [this] { recordsUI_.Terminate(); };
    environment.ResourceFolder = ResourceFolder();
    environment.ExportCalls = LogExportFactory([this] { return ExportEnvironment(); });
    environment.FormBoxes = FormBoxes();
    environment.Simulation = options_.simulate.has_value();
    environment.NoModemsText = [this] { return NoModemsText(); };
    environment.OnLineProblem = [this](const String& problem) { lineProblem_ = problem; };
    environment.OnMessageShown = [this](UINT message) { TakeShot(message); };
    if (timing_) {
      environment.OnMessageArrived = [this](UINT message) {
        if (message == UM_CALLERID) timing_->Stamp("callinfo");
        if (message == UM_CALLENDED) timing_->Stamp("callended");
      };
      environment.OnCallLogged = [this] { timing_->Stamp("logged"); };
    }
    return environment;
  }

  // The program's Exit: the loop ends (a modal loop first), then Stop closes the line and the databases.
  void Exit() {
    if (quitting_) return;
    quitting_ = true;
    if (Application) {
      Application->Terminate();
    } else {
      PostQuitMessage(0);
    }
  }

  // A later start on the folder asked to see the program.
  void RestoreWindow() {
    if (MainForm) MainForm->Restore();
  }

  // ---- One instance per folder

  // Takes the home folder for this process, or hands the request to the instance that has it; answers whether
  // this process goes on (exitCode_ is set when it does not). A folder that cannot be made is left to PrepareHome,
  // which tells why.
  bool ClaimHome() {
    home_ = ResolveProgramHome(options_.home, BinaryFolder());
    if (options_.quit) {
      std::error_code ignored;
      if (!std::filesystem::is_directory(home_.Folder, ignored)) {
        Say("no Quorvel runs on " + home_.Folder);
        return false;
      }
      const TInstanceStart start = StartInstance(home_.Folder, TInstanceRequest::Quit);
      if (!start.message.empty()) Say(start.message);
      exitCode_ = start.kind == TInstanceStart::Kind::Failed ? 1 : 0;
      return false;
    }
    if (!FolderProblem(home_.Folder).empty()) return true;
    TInstanceStart start = StartInstance(home_.Folder, TInstanceRequest::Restore);
    switch (start.kind) {
      case TInstanceStart::Kind::Answered:
        return false;
      case TInstanceStart::Kind::Failed:
        Say(start.message);
        exitCode_ = 1;
        return false;
      case TInstanceStart::Kind::First:
        break;
    }
    instance_ = std::move(start.server);
    instance_->OnRequest = [this](TInstanceRequest request) {
      if (request == TInstanceRequest::Quit) {
        Exit();
      } else {
        RestoreWindow();
      }
    };
    return true;
  }

  // The program starts hidden, in the tray; where there is no tray to start in, the window is shown instead, and
  // the user is told once. Drawn off screen, the window is shown at start (for a scenario and its pictures).
  void ShowWithoutTray() {
    if (onDisplay_ && MainForm->TrayShown()) return;
    MainForm->Restore();
    if (onDisplay_) Say("no system tray to start in: the window is shown");
  }

  // ---- What the scenario acts on

  HWND MainWindow() override { return MainForm->Handle(); }

  void AddPhoneBookEntry(const String& number, const TPhoneBookRecord& entry) override {
    if (entry.Name.empty()) throw TScenarioError{"phonebook: an entry needs a name="};
    AddPhoneBookNumber(*directory_, number, entry);
  }

  // A changed setting is applied as the option dialogs apply theirs (the world reads the settings again into the
  // same object: an open dialog holds it).
  void SettingsChanged() override { MainForm->ApplyChangedSettings(); }

  // The option dialogs apply what they saved as WriteSetting applies a changed setting, the line API shows the
  // program's dialing properties dialog, and a scenario opens the dialogs by name: `open program PAGE`,
  // `open formatting`, `open export` (made, shown and freed as the manual export command does), `open
  // export-schedule`.
  void ConnectOptionDialogs() {
    // The line API's own dialing location, for a provider that keeps none, is edited in the program's dialog.
    previousTranslateDialog_ = InstallDialingPropertiesDialog();
    if (!driver_) return;
    driver_->RegisterWindow("program", [this](std::span<const std::string> args) {
      // A PAGE that is not a number opens the layout's page, as any page out of range does.
      const int page = args.empty() ? 0 : StrToIntDef(args[0], 0);
      TProgramForm::Execute(MainForm->Handle(), page, world_.Settings());
    });
    driver_->RegisterWindow("formatting", [this](std::span<const std::string>) {
      TFormattingOptionsForm::Execute(MainForm->Handle(), world_.Settings());
    });
    driver_->RegisterWindow("export", [this](std::span<const std::string>) {
      ExecuteExportCalls(MainForm->Handle(), LogExportFactory([this] { return ExportEnvironment(); }));
    });
    driver_->RegisterWindow("export-schedule", [this](std::span<const std::string>) {
      TExportScheduleForm::Execute(MainForm->Handle(), world_.Settings());
    });
  }

  // The scenario's `open`: the line opened as the main window opens it.
  void OpenConfiguredLine() override { MainForm->OpenConfiguredLine(); }

  // What a scenario's `open` shows: the modem setup as the program opens it, and the modem log as its menu
  // command does (centred over the window, then restored).
  void RegisterOpeners() {
    driver_->RegisterWindow("modem-setup", [](std::span<const std::string>) { MainForm->ShowModemSetup(); });
    driver_->RegisterWindow("modem-log", [](std::span<const std::string>) { MainForm->ModemLogMenuClick(); });
    driver_->RegisterWindow("entry", [this](std::span<const std::string> args) { EditEntry(args); });
    driver_->RegisterWindow("frame", [this](std::span<const std::string> args) { FrameCommand(args); });
  }

  // `frame find TEXT [up]` and `frame print COPIES [all|selection]` on the frame in front, as the find dialog and
  // the print dialog call them; they run from the loop, so a box they show does not hold up the scenario.
  void FrameCommand(std::span<const std::string> args) {
    TGridFrame* frame = MainForm ? MainForm->CurrentFrame() : nullptr;
    if (frame == nullptr || args.empty()) {
      Say("frame: find TEXT [up] or print COPIES [all|selection], once the frames are shown");
      return;
    }
    try {
      if (args[0] == "find" && args.size() >= 2) {
        const bool up = args.size() >= 3 && args.back() == "up";
        String text;
        for (std::size_t i = 1; i < args.size() - (up ? 1 : 0); ++i) {
          text += (text.empty() ? "" : " ") + Utf8ToCp1252(args[i]);
        }
        frame->FindNext(text, !up);
      } else if (args[0] == "print" && (args.size() == 2 || args.size() == 3)) {
        const int copies = std::atoi(args[1].c_str());
        const bool selection = args.size() == 3 && args[2] == "selection";
        frame->Print(copies, selection ? TPrintRange::prSelection : TPrintRange::prAllPages);
      } else {
        Say("frame: find TEXT [up] or print COPIES [all|selection]");
      }
    } catch (const Exception& error) {
      Application->HandleException(error);
    }
  }

  // `open entry new` and `open entry NAME`: the entry editor as the phone book's New and Properties open it, on a
  // new row or on the entry of that name (in any case). Its failures are shown as the application shows errors; it
  // runs from the loop, after its scenario line, so a wrong name is only said.
  void EditEntry(std::span<const std::string> args) {
    if (args.empty()) {
      Say("open entry: new or an entry's name");
      return;
    }
    const bool isNew = args.size() == 1 && args[0] == "new";
    // The look-up below would move the names table off the row an open editor is editing.
    if (TPhoneBookRecordForm::BringForward()) return;
    if (!isNew) {
      String name;
      for (const std::string& word : args) name += (name.empty() ? "" : " ") + word;
      novrix::TNOVRIXTable& names = directory_->QVNamesTable();
      bool found = false;
      for (names.First(); !names.Eof() && !found; names.Next()) {
        found = AnsiSameText(names.FieldByName("NAME").AsString(), name);
        if (found) break;
      }
      if (!found) {
        Say("open entry: no entry is called " + Cp1252ToUtf8(name));
        return;
      }
    }
    try {
      TPhoneBookRecordForm::Execute(MainForm->Handle(), isNew, *directory_, world_.Settings());
    } catch (const Exception& error) {
      Application->HandleException(error);
    }
  }

  // A sound a command started (an offered call's ring) plays before the next command can stop it (its caller ID).
  void CommandSettled() override {
    if (world_.Clock()) LetSoundsFinish();
  }

  std::string ScratchFolder() override {
    if (home_.Kind == TProgramHomeKind::Given) return home_.Folder;
    if (!scratch_) scratch_.emplace("quorvel");
    return scratch_->Path();
  }

  void Advance(std::uint32_t ms) override {
    if (world_.Clock()) {
      LetSoundsFinish();
      world_.Advance(ms);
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
    const std::shared_ptr<ModemProvider> modemProvider = world_.Modem();
    if (!modemProvider) return text;
    for (const ModemPortReport& port : modemProvider->LastScan()) {
      if (!port.Reason.empty()) text += (text.find('\n') == String::npos ? "\n\n" : "\n") + DescribeModemPort(port);
    }
    return text;
  }

  // The warning that the modem gives no caller ID, as the other caller-ID warning: only with MODEM/WarnError.
  void HookTelephony(CTelephony& telephony) {
    telephony.OnCallerIDRefused = [this](const String& text) {
      if (world_.Settings().WarnError) Tell(text, MB_OK | MB_ICONEXCLAMATION);
    };
  }

  void StartClock() {
    if (!options_.clockStart) return;
    world_.UseVirtualClock(*options_.clockStart, options_.clockTicks);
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
    if (UsesSimulatedProvider(options_.simulate.has_value(), world_.Settings())) {
      world_.UseSimulatedProvider();
    } else {
      world_.UseLineProvider(std::make_shared<ModemProvider>(ModemProviderOptions{}, world_.Registry()));
    }
    world_.OnTelephonyMade = [this](CTelephony& telephony) { HookTelephony(telephony); };
  }

  // The engine session keeps its private files in the process's temporary folder, asks for table passwords with
  // the password dialog (and for a remote login with the login dialog), and the phone book, then the call log, are
  // made on the db folder.
  void CreateDatabaseModules() {
    recordsUI_.SetWindow(MainForm->Handle());
    if (onDisplay_) {
      previousPasswordPrompt_ = InstallPasswordDialog();
      previousLoginPrompt_ = InstallLoginDialog();
    }
    const String folder = DatabaseFolder();
    directory_ = std::make_shared<TQVDirectory>(folder, formatting_, databases_, recordsUI_);
    log_ = std::make_unique<TQVLog>(folder, formatting_, databases_, recordsUI_);
    world_.SetPhoneBook(directory_);
  }

  // The call popups: Play loads the sound files and announces the popup's own call even when numbers are not
  // announced otherwise; the glyphs come from the program's resources.
  std::shared_ptr<TCallPopupFactory> MakePopupFactory() { return std::make_shared<TPopupFormFactory>(PopupServices()); }

  TPopupServices PopupServices() {
    TPopupServices services;
    services.Announce = [this](const TCallerIDInfo& call) {
      world_.Settings().LoadSoundFiles();
      AppNotify().Announce(call, true);
    };
    services.StopSound = [] { AppNotify().StopSound(); };
    services.CallInProgress = [] { return AppTelephony().IsCallInProgress(); };
    services.ResourceFolder = ResourceFolder();
    if (timing_) services.Painted = [this] { timing_->StampPresented("popup"); };
    // A popup allocates its window's surfaces and text tiles: on fresh heap pages, the first touch of each large
    // page zeroes 2 MiB, milliseconds a popup would wait for.
    services.ReserveMemory = [] { TouchHeapAhead(kPopupHeapBytes); };
    return services;
  }

  // The automatic export after a call: with --timing, each one written is stamped.
  TCallExportFactory AutoExportFactory() {
    TCallExportFactory factory = LogExportFactory([this] { return ExportEnvironment(); });
    if (!timing_) return factory;
    return [this, factory](const exportCallsStruct& options) -> std::unique_ptr<TCallExport> {
      std::unique_ptr<TCallExport> exporter = factory(options);
      if (!exporter) return nullptr;
      return std::make_unique<StampedExport>(std::move(exporter), *timing_);
    };
  }

  // What the automatic export after a call reads: the formatting and the phone book the telephony object uses, the
  // current date format, and the program's boxes.
  TExportEnvironment ExportEnvironment() {
    const CTelephony& telephony = AppTelephony();
    return {telephony.Formatting(), *directory_, telephony.LocalAreaCode(), world_.Settings().DateTimeFormat, recordsUI_};
  }

  // In the reverse order of their making; the telephony object looks nothing up after this.
  void CloseDatabaseModules() {
    if (!directory_) return;
    world_.SetPhoneBook(nullptr);
    log_->Close();
    directory_->Close();
    log_.reset();
    directory_.reset();
    if (onDisplay_) {
      novrix::SetPasswordPrompt(previousPasswordPrompt_);
      novrix::SetLoginPrompt(previousLoginPrompt_);
    }
  }

  // The X11 presenter when a display is at hand, then the forms framework in every case: its message boxes and
  // dialogs are forms someone can answer on a display, and a scenario off screen; drawn off screen without one, the
  // message boxes stay on standard error and answer their default button.
  void StartPresenter() {
    StartDisplay();
    forms_ = std::make_unique<TProgramForms>("Quorvel", FormBoxes());
    TreeListUnit::Start();
    Application->SetShowMainForm(false);
    // The application's own window is never shown: the program has no taskbar entry of its own, and minimising or
    // restoring the application leaves that window hidden.
    const auto hide = [](TComponent*) { ShowWindow(Application->Handle(), SW_HIDE); };
    Application->OnMinimize = hide;
    Application->OnRestore = hide;
    hide(nullptr);
  }

  // The desktop's tray, on the session bus or on the same display; off screen the program keeps a tray of its
  // own, as a desktop with a tray: minimising hides the window.
  void StartDisplay() {
    onDisplay_ = ConnectDisplay();
    TTrayPlaces tray;
    tray.offScreen = !onDisplay_;
    SetTrayPlaces(tray);
  }

  // The X11 presenter on the display at hand; false (and the user told why) when the window is drawn off screen.
  bool ConnectDisplay() {
    if (options_.headless) return false;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
      Say("no X display (DISPLAY is not set): the window is drawn off screen");
      return false;
    }
    std::string reason;
    std::unique_ptr<TPresenter> presenter = CreateX11Presenter("", reason);
    if (!presenter) {
      Say(reason + ": the window is drawn off screen");
      return false;
    }
    SetPresenter(std::move(presenter));
    // A display that goes away ends nothing: the windows go on off screen and the line is still monitored. The
    // tray goes off screen with them: its name is not knocked on again (a server started later under that name,
    // or one that ends while asked, is none of the program's business).
    SetDisplayLostHandler([this] {
      TTrayPlaces offScreen;
      offScreen.offScreen = true;
      SetTrayPlaces(offScreen);
      Say("the X display went away; monitoring goes on without it; calls are logged to " +
          Cp1252ToUtf8(DatabaseFolder()) + "; Ctrl-C ends");
    });
    return true;
  }

  // Whether the message boxes are forms that someone answers: on a display, or off screen a scenario's lines.
  bool FormBoxes() const { return onDisplay_ || options_.simulate.has_value(); }

  // Tells the user in a message box owned by the window.
  void Tell(const String& text, UINT flags) {
    MessageBox(MainForm ? MainForm->Handle() : nullptr, text, "Quorvel", flags);
  }

  // Where the help page is, when it could not be shown: in a box on a display, unless a scenario runs (its traces
  // stay as they are wherever an opener is missing); on standard error otherwise.
  void TellAboutHelp(const std::string& text) {
    const std::optional<String> box = TryUtf8ToCp1252(text);
    if (onDisplay_ && !options_.simulate && box) {
      Tell(*box, MB_OK | MB_ICONINFORMATION);
    } else {
      Say(text);
    }
  }

  // The program's "resources" folder.
  static std::string ResourceFolder() { return ProgramDataFolder(BinaryFolder()) + "/resources"; }

  // The program's folder and its db folder made where they are missing. A folder that cannot be made or is not
  // writable is told with its cause on standard error, and in a box when boxes are forms; the program ends.
  bool PrepareHome() {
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
    if (FormBoxes()) Tell(Utf8ToCp1252(problem), MB_OK | MB_ICONSTOP);
    return false;
  }

  void StartSettings() {
    if (home_.Kind != TProgramHomeKind::Portable) CopyDefaultSounds();
    world_.UseRegistry(HomeRegistry(home_));
    world_.UseSettings(SettingsEnvironmentOfHome());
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

  // The settings file's problems at start are shown in a box with the error icon when boxes are forms, and always
  // on standard error. Default sounds that are gone (their folder was a build folder since removed) fall back to the
  // program's own.
  SettingsEnvironment SettingsEnvironmentOfHome() {
    const String exeName = home_.Kind == TProgramHomeKind::Portable ? OSGetModuleFileName() : HomeText() + "/quorvel";
    const auto showError = [this](const String& text) {
      Say(Cp1252ToUtf8(text));
      if (FormBoxes()) Tell(text, MB_OK | MB_ICONSTOP);
    };
    return {exeName, world_.Registry(), showError, Utf8ToCp1252(ProgramDataFolder(BinaryFolder()) + "/sounds")};
  }

  // ---- Scenario

  bool StartScript() {
    lines_ = std::make_shared<ScriptLines>();
    scriptName_ = *options_.simulate == "-" ? std::string("<stdin>") : *options_.simulate;
    StartDriver();
    if (*options_.simulate == "-") {
      ReadStandardInput();
    } else {
      std::ifstream file(*options_.simulate);
      if (!file) {
        Say("cannot read " + *options_.simulate);
        return false;
      }
      int number = 0;
      for (std::string text; std::getline(file, text);) lines_->Push({++number, text, false});
      lines_->Push({number, "", true});
    }
    steps_ = std::make_unique<IdleSteps>([this] { return StepMayRun(); }, [this] { RunNextScriptLine(); });
    return true;
  }

  // Standard input is read by a thread of its own, so the window keeps working while the user types; the thread
  // may still wait for a line when the program ends (it owns nothing of the program but the shared line queue).
  void ReadStandardInput() {
    std::thread([lines = lines_] {
      int number = 0;
      for (std::string text; std::getline(std::cin, text);) {
        lines->Push({++number, text, false});
        WakeMessageLoop();
      }
      lines->Push({number, "", true});
      WakeMessageLoop();
    }).detach();
  }

  // A line runs when none is running, or inside a modal window that the running line opened (a message box it
  // caused, answered by the lines that follow); never inside another loop of a running line (an `advance`, the
  // runner's settling).
  // The scenario ends once its last line is done, a window that line opened closed; drawn off screen, where no one
  // else can answer that window, the end comes inside it (EndScript).
  bool StepMayRun() const {
    if (scriptDone_ || quitting_ || !lines_->Waiting()) return false;
    if (modalsAtStep_.empty()) return true;
    return (!lines_->EndIsNext() || !onDisplay_) && ModalForms() > modalsAtStep_.back();
  }

  // Asked at every turn of the loop.
  static int ModalForms() { return Screen ? Screen->ModalFormCount() : 0; }

  // The window opened last of those waiting for an answer: its caption, and a box's text after it.
  static std::string WaitingWindow() {
    for (int i = Screen->FormCount(); i-- > 0;) {
      const TCustomForm* form = Screen->Forms(i);
      if (!form->Modal()) continue;
      String text = form->Caption();
      if (const auto* box = dynamic_cast<const TMessageForm*>(form)) text += ": " + box->Message()->Caption();
      return Cp1252ToUtf8(TScenarioRunner::Quote(text));
    }
    return {};
  }

  void RunNextScriptLine() {
    std::optional<ScriptLines::Line> line = lines_->Pop();
    if (!line) return;
    // Within a running line (or start-up), a step runs only inside a window it opened.
    const bool insideWindow = !modalsAtStep_.empty();
    modalsAtStep_.push_back(ModalForms());
    if (line->end && insideWindow) {
      // Off screen a window the scenario left waiting would wait for ever: the program ends (a modal loop answers
      // Cancel to the end) with the scenario's error.
      std::cerr << scriptName_ << ":" << line->number << ": the scenario ended with a window waiting for its answer: "
                << WaitingWindow() << "\n";
      exitCode_ = 2;
      scriptDone_ = true;
      Exit();
    } else if (line->end) {
      EndScript();
    } else {
      RunScriptLine(*line);
    }
    modalsAtStep_.pop_back();
  }

  // A scenario's text is UTF-8, converted to the system's text here. A line that cannot run ends the program with
  // status 2 when it comes from a scenario file, with or without --exit-after-script: the lines after it would act on
  // windows the scenario did not reach, and a run no one watches must not wait for an Exit that never comes. Typed on
  // standard input, it is reported and the next line is read.
  void RunScriptLine(const ScriptLines::Line& line) {
    try {
      const std::optional<String> text = TryUtf8ToCp1252(line.text);
      if (!text) throw TScenarioError{"not UTF-8 text of characters the program can use"};
      const std::vector<std::string> words = TScenarioRunner::Words(*text);
      if (words.empty()) return;
      if (!starting_) {
        runner_.Run(words);
      } else if (!RunsDuringStartUp(words[0]) || !driver_->Run(words)) {
        throw TScenarioError{words[0] + ": runs once the program has started; answer the box it shows first"};
      }
    } catch (const TScenarioError& error) {
      std::cerr << scriptName_ << ":" << line.number << ": " << Cp1252ToUtf8(error.message) << "\n";
      if (*options_.simulate != "-") {
        exitCode_ = 2;
        scriptDone_ = true;
        Exit();
      }
    } catch (const Exception& error) {
      Say(Cp1252ToUtf8(error.Message()));
    }
  }

  // While start-up shows a box, the objects the other commands work on (the telephony object among them) may not
  // be made yet: only the driver's input and reading commands run, straight on the driver.
  static bool RunsDuringStartUp(const std::string& command) {
    for (const char* name : {"click", "drag", "key", "type", "wheel", "shot", "dump", "copy"}) {
      if (command == name) return true;
    }
    return false;
  }

  // The scenario's own commands for the windows: input from outside (XTEST on a display, the input queue
  // headless), pictures, the dump, and the tray icon as the desktop's tray reports its clicks.
  void StartDriver() {
    std::unique_ptr<TProgramInput> input;
    if (onDisplay_) {
      std::string reason;
      input = MakeXTestInput("", reason);
      if (!input) Say(reason + ": the scenario's input goes straight to the windows");
    }
    if (!input) input = MakeHeadlessInput();
    TTrayView tray;
    // Before the window is made (a box at start), there is no icon.
    tray.Line = [] { return MainForm ? MainForm->TrayLine() : std::string("tray none"); };
    tray.Click = [] {
      if (MainForm) MainForm->ClickTray();
    };
    tray.RightClick = [] {
      if (MainForm && MainForm->SystemTray) MainForm->SystemTray->RightClick(GetCursorPos());
    };
    driver_ = std::make_unique<TProgramDriver>(std::move(input), options_.shots, std::move(tray));
  }

  bool RunHostCommand(const std::vector<std::string>& words) override {
    if (!words.empty() && words[0] == "at") {
      RunClockTo(words);
      return true;
    }
    if (!driver_) return false;
    // `frame ...` runs from the loop, as `open frame ...`.
    if (!words.empty() && words[0] == "frame") {
      std::vector<std::string> open{"open"};
      open.insert(open.end(), words.begin(), words.end());
      return driver_->Run(open);
    }
    return driver_->Run(words);
  }

  // `at HH:MM[:SS]`: the clock goes on to the next such time of day, on the virtual clock from one due timer to
  // the next.
  void RunClockTo(const std::vector<std::string>& words) {
    if (words.size() != 2) throw TScenarioError{"at: one time of day, HH:MM or HH:MM:SS"};
    const std::optional<std::int64_t> time = ParseTimeOfDay(words[1]);
    if (!time) throw TScenarioError{"at: not a time of day (HH:MM or HH:MM:SS, 00:00 to 23:59:59): " + words[1]};
    const std::int64_t ms = MsUntilTimeOfDay(GetClock().Now(), *time);
    if (!world_.Clock()) {
      Advance(static_cast<std::uint32_t>(ms));
      return;
    }
    LetSoundsFinish();
    if (!RunVirtualClockFor(*world_.Clock(), ms)) {
      quitting_ = true;
    }
  }

  // On the virtual clock a sound takes no time: the sound thread plays what it was given before the clock moves on
  // and before the scenario's next command, so how fast that thread happened to run never decides whether a call
  // ending later, or a caller ID coming next, cuts its sound short.
  // A thread still playing after seconds of real time (a long file on a real device) is left to the clock.
  void LetSoundsFinish() {
    if (!notify_) return;
    TSoundThread* sound = AppNotify().SoundThread();
    if (sound == nullptr || !sound->Started()) return;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sound->Finished() && std::chrono::steady_clock::now() < giveUp) {
      if (!CheckSynchronize(0)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void EndScript() {
    scriptDone_ = true;
    if (options_.exitAfterScript) Exit();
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
    OnProgramOptionsChanged = nullptr;
    OnFormattingOptionsChanged = nullptr;
    SetTranslateDialogHook(std::move(previousTranslateDialog_));
    steps_.reset();
    driver_.reset();
    if (MainForm) {
      try {
        MainForm->LogCallInProgress();
      } catch (const Exception& error) {
        Say(Cp1252ToUtf8(error.Message()));
      }
    }
    // Its layout is saved as it goes.
    delete MainForm;
    CloseDatabaseModules();
    ClearTrayPlaces();
    notify_.reset();
    world_.Close();
    StopPresenter();
  }

  // The forms put back the message boxes they found (the recorder's), then the recorders put back theirs.
  void StopPresenter() {
    if (TreeListUnit::Started()) TreeListUnit::Stop();
    SetPrinter(nullptr);
    forms_.reset();
    events_.reset();
    SetDisplayLostHandler(nullptr);
    SetPresenter(nullptr);
  }

  const TProgramOptions& options_;
  // Declared first, so that it is the last to go: a "quit" caller waits for its connection to close.
  std::unique_ptr<TInstanceServer> instance_;
  // Before the recorders, which stand in front of it.
  std::unique_ptr<TProgramHelp> help_;
  std::unique_ptr<TEventRecorders> events_;
  std::unique_ptr<TTimingStamps> timing_;
  TProgramHome home_;
  String homeText_;
  // Why the configured line did not open.
  String lineProblem_;
  int exitCode_ = 0;
  // The clock, the registry store, the settings, the line provider and the telephony object.
  TScenarioWorld world_;
  std::optional<TScratchFolder> scratch_;
  std::unique_ptr<AppNotifyScope> notify_;
  std::unique_ptr<TProgramForms> forms_;
  bool onDisplay_ = false;
  novrix::TPasswordPrompt previousPasswordPrompt_;
  novrix::TLoginPrompt previousLoginPrompt_;
  TProgramRecordsUI recordsUI_;
  TQVDatabaseGroup databases_;
  // The modules' copy of the formatting options (PhoneBookNames, StripOne).
  formatOptionsStruct formatting_;
  std::shared_ptr<TQVDirectory> directory_;
  std::unique_ptr<TQVLog> log_;
  TTranslateDialogHook previousTranslateDialog_;
  TScenarioRunner runner_{world_, *this, std::cerr};
  std::unique_ptr<TProgramDriver> driver_;
  std::unique_ptr<IdleSteps> steps_;
  std::shared_ptr<ScriptLines> lines_;
  std::string scriptName_;
  // For each line running (a line may run inside a modal window of the one before), the modal windows there were
  // when it began.
  std::vector<int> modalsAtStep_;
  bool scriptDone_ = false;
  bool starting_ = false;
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
    } else if (arg == "--quit") {
      options.quit = true;
    } else if (arg == "--home" || arg == "--simulate" || arg == "--shots" || arg == "--clock" || arg == "--sound" ||
               arg == "--events" || arg == "--printer" || arg == "--timing") {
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
      if (arg == "--events") options.events = *text;
      if (arg == "--timing") options.timing = *text;
      if (arg == "--printer") {
        if (text->rfind("pdf:", 0) != 0 || text->size() == 4) {
          error = "--printer takes pdf:DIR";
          return std::nullopt;
        }
        options.printer = *text;
      }
      if (arg == "--clock") {
        options.clockStart = ParseClock(text->substr(0, 19));
        if (text->size() > 19) {
          options.clockTicks = ParseClockTicks(text->substr(19));
          if (!options.clockTicks) options.clockStart.reset();
        }
        if (!options.clockStart) {
          error = "--clock takes a date and time as yyyy-mm-ddThh:nn:ss[,ticks=N]: " + *text;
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
    const TProgramHome home = ResolveProgramHome(options.home, BinaryFolder());
    const std::vector<ModemPortReport> ports = ScanModemPorts(HomeRegistry(home));
    if (ports.empty()) std::cout << "No serial ports found.\n";
    for (const ModemPortReport& port : ports) std::cout << Cp1252ToUtf8(DescribeModemPort(port)) << "\n";
    return 0;
  }
  // The line providers are built into the program: their files carry its version.
  SetVersionSource(std::make_shared<UnameVersionSource>(
      std::set<String>{kModemProviderFile, kSimulatedProviderFile},
      FileVersionRecord(QUORVEL_VERSION_MAJOR, QUORVEL_VERSION_MINOR, QUORVEL_VERSION_PATCH, 0)));
  Program program(options);
  return program.Run();
}

} // namespace qv
