// One scenario run of the program for the tests that drive the running program from a scenario file: the program
// starts with a home of its own (the test's folder), a settings file written before the start, the virtual clock,
// and the scenario, and the test reads back what the run left: the dumps the scenario asked for, the events, the
// settings file, the sounds, the telephony messages pictures were taken after, and standard error. Also: whether
// windows a scenario opens look the same headless and under X.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/records/qv_log.h"
#include "app/records/records_ui.h"
#include "app/shell/tests/program_process.h"
#include "app/shell/tests/window_pixels.h"
#include "engine/datasets/session.h"
#include "platform/os/testing/test_folder.h"

namespace qv::testing {

struct TProgramScenario {
  std::string display;          // under X on this display when given, else headless
  bool exitAfterScript = true;  // false: only the program's own Exit ends it
  bool keepIni = false;         // the settings file as the last run left it, instead of the one written
  std::string clock = "2003-03-10T14:00:00";
  bool logSounds = false;       // the sounds played go to home/sounds.txt (else to no device)
  std::string shots;            // the folder under home for the pictures ("." the home itself); empty: none
  std::string printer;          // the folder under home printed PDF files go to; empty: the machine's printers
  std::string before;           // scenario lines that run before the test's own
  std::vector<std::string> environment;  // further NAME=VALUE entries of the program's environment
};

struct TProgramScenarioRun {
  std::map<std::string, std::string> dumps;  // by the scenario's dump names
  int exitCode = -1;
  std::string events;
  std::string errors;
  std::string ini;     // the settings file once the program ended
  std::string sounds;  // with logSounds
  // The telephony messages the program took a picture after, in order ("UM_RING", ...).
  std::vector<std::string> shown;
};

// Runs `body` (records UI, database group, formatting) where the program opens its databases: on the home's db
// folder (home.Path() + "/db"), with the engine session's private directory (where a query's result table goes) in
// the home for the while.
template <class Body>
void WithHomeDatabases(const TestFolder& home, Body body) {
  TRecordingUI ui;
  TQVDatabaseGroup group;
  const formatOptionsStruct formatting;
  const String previousPrivateDir = novrix::Session().PrivateDir();
  novrix::Session().SetPrivateDir(home.Path());
  body(ui, group, formatting);
  novrix::Session().SetPrivateDir(previousPrivateDir);
}

// Logs a call from 5550100 with two rings for each (caller's name, time) in the home's db folder, as the program
// logs a call, before the program starts.
inline void LogCallsInHome(const TestFolder& home, const std::vector<std::pair<std::string, TDateTime>>& calls) {
  WithHomeDatabases(home, [&](TRecordingUI& ui, TQVDatabaseGroup& group, const formatOptionsStruct& formatting) {
    TQVLog log(home.Path() + "/db", formatting, group, ui);
    log.Open();
    for (const auto& [name, time] : calls) {
      TCallerIDInfo call;
      call.Name = name;
      call.Number = "5550100";
      call.Rings = 2;
      call.DateTime = time;
      log.AddCall(call);
    }
    log.Close();
  });
}

// A picture the program took after a telephony message: "NN-UM_NAME.png".
inline bool IsMessagePicture(const std::string& name) {
  return name.size() > 7 && name[2] == '-' && name.ends_with(".png");
}

// The telephony messages the program took a picture after into `folder`, in order ("UM_RING", ...).
inline std::vector<std::string> MessagesShown(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (IsMessagePicture(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name = name.substr(3, name.size() - 7);
  return names;
}

// Runs `scenario` after `options.before` in the program with `home` as its folder, whose settings file starts with
// `ini` (after "[MODEM]\nLineID=1001\n"); each `dump NAME` line of the scenario becomes dumps[NAME] (`dump /PATH`
// stays as written).
inline TProgramScenarioRun RunScenarioInProgram(const TestFolder& home, const std::string& ini, std::string scenario,
                                                const TProgramScenario& options = {}) {
  namespace fs = std::filesystem;
  if (!options.keepIni) WriteFile(home.Path() + "/quorvel.ini", "[MODEM]\nLineID=1001\n" + ini);
  std::vector<std::string> names;
  for (std::size_t at = scenario.find("dump "); at != std::string::npos; at = scenario.find("dump ", at)) {
    const std::size_t end = scenario.find('\n', at);
    const std::string name = scenario.substr(at + 5, end - at - 5);
    if (name.starts_with('/')) {  // a file of the test's own choosing
      at = end;
      continue;
    }
    names.push_back(name);
    const std::string file = home.Path() + "/" + name + ".txt";
    scenario.replace(at + 5, end - at - 5, file);
    at += 5 + file.size();
  }
  WriteFile(home.Path() + "/script.scn", options.before + scenario);
  std::vector<std::string> arguments{"--home", home.Path(), "--clock", options.clock, "--simulate",
                                     home.Path() + "/script.scn", "--events", home.Path() + "/events.txt"};
  const std::string sounds = home.Path() + "/sounds.txt";
  fs::remove(sounds);
  arguments.insert(arguments.end(), {"--sound", options.logSounds ? "log:" + sounds : "null"});
  const std::string shots = home.Path() + "/" + options.shots;
  if (!options.shots.empty()) {
    // The pictures of an earlier run in the same home are not this run's.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(shots, ignored)) {
      if (IsMessagePicture(entry.path().filename().string())) fs::remove(entry.path());
    }
    arguments.insert(arguments.end(), {"--shots", shots});
  }
  if (!options.printer.empty()) arguments.insert(arguments.end(), {"--printer", "pdf:" + home.Path() + "/" + options.printer});
  if (options.exitAfterScript) arguments.push_back("--exit-after-script");
  std::vector<std::string> environment{"LC_ALL=C"};
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  if (options.display.empty()) {
    arguments.push_back("--headless");
  } else {
    environment.push_back("DISPLAY=" + options.display);
  }
  ProgramProcess program(std::move(arguments), std::move(environment));
  TProgramScenarioRun run;
  run.exitCode = program.Wait(180000);
  run.errors = program.Errors();
  for (const std::string& name : names) run.dumps[name] = ReadFile(home.Path() + "/" + name + ".txt");
  run.events = ReadFile(home.Path() + "/events.txt");
  run.ini = ReadFile(home.Path() + "/quorvel.ini");
  if (fs::exists(sounds)) run.sounds = ReadFile(sounds);
  if (!options.shots.empty()) run.shown = MessagesShown(shots);
  return run;
}

// One window of a look-alike check: its name and the scenario lines that open it, with NAME where its picture and
// dump are taken (and those that close it, where the next one needs that).
struct TWindowLines {
  std::string name;
  std::string lines;
};

// Runs the windows' lines one after the other headless and under X on `display` (each run in a home of its own
// whose settings file starts with `ini`) and expects each window to look the same in both: the same size and the
// same pixels (where it is centred may differ with the work areas, so its own pixels are compared).
inline void ExpectWindowsLookAlike(const std::string& display, const std::string& ini,
                                   const std::vector<TWindowLines>& windows, TProgramScenario options = {}) {
  std::string scenario;
  for (const auto& [name, lines] : windows) {
    std::string text = lines;
    text.replace(text.find("NAME"), 4, "shot " + name + "\ndump " + name);
    scenario += text;
  }
  options.shots = ".";
  const TestFolder headless;
  options.display.clear();
  const TProgramScenarioRun a = RunScenarioInProgram(headless, ini, scenario, options);
  ASSERT_EQ(a.exitCode, 0) << a.errors;
  const TestFolder x;
  options.display = display;
  const TProgramScenarioRun b = RunScenarioInProgram(x, ini, scenario, options);
  ASSERT_EQ(b.exitCode, 0) << b.errors;
  for (const auto& [name, lines] : windows) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(SameTopWindow(a.dumps.at(name), headless.Path() + "/" + name + ".png", b.dumps.at(name),
                              x.Path() + "/" + name + ".png"));
  }
}

} // namespace qv::testing
