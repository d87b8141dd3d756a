// Shared fixture of the notification tests: the program's start-up order in small. A temporary home holds the
// settings file and the shipped sounds (where the sound scheme's defaults point); the scenario world swaps in a
// registry in memory, the simulated line provider and a virtual clock, as the program's does; sounds go to the recording backend (every file plays in no
// time unless a test says otherwise), the shell is a recorder, and popups and exports are doubles that write down
// what they are asked (the popup factory also when it is asked to prepare). A main window stand-in forwards every
// telephony message to the notification object after noting it, as the program's window does; scenario lines drive
// the line as in the program's --simulate.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/notify/notify.h"
#include "app/telephony/scenario_runner.h"
#include "app/telephony/scenario_world.h"
#include "app/telephony/telephony.h"
#include "platform/config/registry_store.h"
#include "platform/os/shell_exec.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/dates.h"
#include "platform/sound/play_sound.h"
#include "platform/sound/recording_backend.h"
#include "platform/telephony/simulated_provider.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"

namespace qv::testing {

namespace fs = std::filesystem;

// What the popup doubles were asked, in order, across all of them: "show NAME", "rings N", "caller NAME", "close".
struct PopupJournal {
  std::vector<std::string> Events;
  bool CloseWhenIdle = true;
};

class PopupDouble final : public TCallPopup {
public:
  PopupDouble(PopupJournal& journal, const TCallerIDInfo& call, std::function<void()> closed)
      : journal_(journal), call_(call), closed_(std::move(closed)) {}
  void Show(const popupWindowStruct&) override {
    visible_ = true;
    journal_.Events.push_back("show " + call_.DisplayName);
  }
  void UpdateRings(const TCallerIDInfo& call) override { journal_.Events.push_back("rings " + std::to_string(call.Rings)); }
  void UpdateCaller(const TCallerIDInfo& call, const popupWindowStruct&) override {
    journal_.Events.push_back("caller " + call.DisplayName);
  }
  void Close() override {
    journal_.Events.push_back("close");
    visible_ = false;
    if (closed_) std::exchange(closed_, nullptr)();
  }
  bool Visible() const override { return visible_; }
  bool CloseWhenIdle() const override { return journal_.CloseWhenIdle; }

private:
  PopupJournal& journal_;
  TCallerIDInfo call_;
  std::function<void()> closed_;
  bool visible_ = false;
};

class PopupFactoryDouble final : public TCallPopupFactory {
public:
  TCallPopup& Create(const TCallerIDInfo& call, std::function<void()> closed) override {
    return *popups.emplace_back(std::make_unique<PopupDouble>(journal, call, std::move(closed)));
  }
  // Notes how many popup events came before each preparation.
  void Prepare(const popupWindowStruct&) override { prepared.push_back(journal.Events.size()); }
  PopupJournal journal;
  std::vector<std::size_t> prepared;
  std::vector<std::unique_ptr<PopupDouble>> popups;
};

// What the export doubles saw: the silent flag and the cursor at the time of each run.
struct ExportJournal {
  std::vector<bool> Silent;
  std::vector<HCURSOR> Cursor;
  std::vector<String> Path;
  bool Raise = false;
  // What each run answers, and the reason it gives for -1.
  int Result = 0;
  String FailureText;
};

class ExportDouble final : public TCallExport {
public:
  ExportDouble(ExportJournal& journal, const exportCallsStruct& options) : journal_(journal), options_(options) {}
  int Execute(bool silent) override {
    journal_.Silent.push_back(silent);
    journal_.Cursor.push_back(GetCursor());
    journal_.Path.push_back(options_.Path);
    if (journal_.Raise) throw Exception("disk full");
    return journal_.Result;
  }
  String Failure() const override { return journal_.FailureText; }

private:
  ExportJournal& journal_;
  exportCallsStruct options_;
};

// One telephony message as the main window stand-in saw it, noted once the notification object handled it (a
// message sent while another is handled is noted first).
struct SeenMessage {
  UINT Message = 0;
  WPARAM WParam = 0;
  std::int64_t Before = 0;  // the clock when it arrived
  std::int64_t After = 0;   // the clock once the notification object handled it
  bool Blocked = false;     // the call's mark once handled
};

class NotifyFixture : public ::testing::Test, public TScenarioHost {
protected:
  NotifyFixture() {
    char pattern[] = "/tmp/qvnotify-XXXXXX";
    home_ = ::mkdtemp(pattern);
    fs::copy(QV_SHIPPED_SOUNDS, home_ / "sounds");
    previousShell_ = SetShellService(shell_);
    auto backend = std::make_unique<TRecordingBackend>();
    sound_ = backend.get();
    SetSoundBackend(std::move(backend));
    for (const auto& entry : fs::directory_iterator(home_ / "sounds")) sound_->SetDuration(entry.path().string(), 0);
    world_.UseRegistry(std::make_shared<MemoryRegistryStore>());
    world_.UseSettings(SettingsEnvironment{(home_ / "quorvel").string(), world_.Registry(),
                                          [](const String& text) { ADD_FAILURE() << text; }});
    TScenarioRunner::LeaveModemAnswersToScenario(world_.UseSimulatedProvider());
    world_.SetPhoneBook(phoneBook_);
    world_.StartTelephony();
    notify_ = std::make_unique<AppNotifyScope>(Services());
    window_ = CreateWindow({"TMainForm", "Quorvel", nullptr, nullptr,
                            [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
                              return MainWindowProc(window, message, wParam, lParam);
                            }});
  }

  ~NotifyFixture() override {
    DestroyWindow(window_);
    notify_.reset();
    world_.Close();
    SetSoundBackend(std::make_unique<TNullBackend>());
    SetShellService(previousShell_);
    std::error_code ignored;
    fs::permissions(home_ / "quorvel.ini", fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(home_, ignored);
  }

  TNotifyServices Services() {
    return {[this]() -> TSettings& { return world_.Settings(); }, popups_,
            [this](const exportCallsStruct& options) -> std::unique_ptr<TCallExport> {
              return std::make_unique<ExportDouble>(exports_, options);
            }};
  }

  // ---- The scenario host

  TPhoneBookStandIn& PhoneBook() { return *phoneBook_; }
  void AddPhoneBookEntry(const String& number, const TPhoneBookRecord& entry) override {
    phoneBook_->Add(number, entry);
  }
  HWND MainWindow() override { return window_; }
  void OpenConfiguredLine() override { world_.OpenConfiguredLine(window_, {}); }
  std::string ScratchFolder() override { return home_.string(); }
  void Advance(std::uint32_t ms) override { world_.Advance(ms); }

  // Runs scenario lines, one per line of `script`.
  void Run(const std::string& script) {
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
      const std::vector<std::string> words = TScenarioRunner::Words(line);
      if (!words.empty()) runner_.Run(words);
    }
  }

  // ---- Reading back

  // Waits until the sound thread is done; answers the sound events so far with the sounds folder left out.
  std::vector<std::string> Sounds() {
    if (TSoundThread* thread = AppNotify().SoundThread(); thread && thread->Started()) thread->WaitFor();
    std::vector<std::string> events;
    const std::string folder = (home_ / "sounds").string() + "/";
    for (String event : sound_->Events()) {
      if (const std::size_t at = event.find(folder); at != String::npos) event.erase(at, folder.size());
      events.push_back(event);
    }
    return events;
  }
  // The digit plays of a display number, e.g. "play qvsnd-5.wav" for each digit.
  static std::vector<std::string> DigitPlays(const std::string& digits) {
    std::vector<std::string> plays;
    for (const char c : digits) plays.push_back(std::string("play qvsnd-") + c + ".wav");
    return plays;
  }
  std::vector<UINT> Seen() const {
    std::vector<UINT> numbers;
    for (const SeenMessage& seen : seen_) numbers.push_back(seen.Message);
    return numbers;
  }
  const SeenMessage* Find(UINT message) const {
    for (const SeenMessage& seen : seen_) {
      if (seen.Message == message) return &seen;
    }
    return nullptr;
  }
  String Path(const std::string& name) const { return (home_ / name).string(); }
  void WriteFile(const std::string& name) const { std::ofstream(home_ / name) << "x"; }
  TSettings& Settings() { return world_.Settings(); }

  // The clock, the registry, the settings, the simulated line and the telephony object.
  TScenarioWorld world_;
  VirtualClock& clock_ = world_.UseVirtualClock(EncodeDate(2003, 3, 10) + EncodeTime(14, 0, 0, 0));
  fs::path home_;
  std::shared_ptr<ShellRecorder> shell_ = std::make_shared<ShellRecorder>();
  TRecordingBackend* sound_ = nullptr;
  std::shared_ptr<TPhoneBookStandIn> phoneBook_ = std::make_shared<TPhoneBookStandIn>();
  std::shared_ptr<PopupFactoryDouble> popups_ = std::make_shared<PopupFactoryDouble>();
  ExportJournal exports_;
  std::unique_ptr<AppNotifyScope> notify_;
  HWND window_ = nullptr;
  std::vector<SeenMessage> seen_;
  std::ostringstream out_;
  TScenarioRunner runner_{world_, *this, out_};

private:
  LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (*TelephonyMessageName(message) == '\0') return DefWindowProc(window, message, wParam, lParam);
    SeenMessage seen{message, wParam, clock_.MonotonicMs()};
    SendMessage(AppNotify().Handle(), message, wParam, lParam);
    seen.After = clock_.MonotonicMs();
    seen.Blocked = AppTelephony().CallerID().Blocked;
    seen_.push_back(seen);
    return 0;
  }

  std::shared_ptr<ShellService> previousShell_;
};

} // namespace qv::testing
