// The phone-book entry editor in the running program, headless, driven by a scenario's input, read back from the
// phone book's tables; and a caller's program file started when its entry calls.
#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/records/qv_directory.h"
#include "app/records/records_ui.h"
#include "app/shell/tests/program_process.h"
#include "engine/datasets/query.h"
#include "engine/datasets/session.h"
#include "platform/os/tests/test_folder.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

std::string RunScenario(const TestFolder& home, const std::string& scenario) {
  WriteFile(home.Path() + "/quorvel.ini", "[MODEM]\nLineID=1001\n");
  WriteFile(home.Path() + "/script.scn", scenario);
  ProgramProcess program({"--home", home.Path(), "--headless", "--clock", "2026-01-05T10:00:00", "--sound", "null",
                          "--simulate", home.Path() + "/script.scn", "--events", home.Path() + "/events.txt",
                          "--exit-after-script"},
                         {"LC_ALL=C"});
  EXPECT_EQ(program.Wait(120000), 0) << program.Errors();
  return ReadFile(home.Path() + "/events.txt");
}

// The phone book of `home` as "NAME|PRIORITY|NUMBER|LOCATION" rows, by number.
std::vector<std::string> PhoneBook(const TestFolder& home) {
  TRecordingUI ui;
  TQVDatabaseGroup group;
  const formatOptionsStruct formatting;
  // The query's result table goes to the test's folder.
  const String previousPrivateDir = novrix::Session().PrivateDir();
  novrix::Session().SetPrivateDir(home.Path());
  TQVDirectory directory(home.Path() + "/db", formatting, group, ui);
  directory.Open();
  std::vector<std::string> rows;
  {
    novrix::TNOVRIXQuery query(nullptr);
    query.SetDatabaseName("QVDirectoryDB");
    query.SQL().Add("SELECT NAME, PRIORITY, PHONE_NUM, LOCATION FROM QVNames NAM, QVNumbers NUM");
    query.SQL().Add("WHERE NAM.RECORD_NUM = NUM.RECORD_NUM ORDER BY PHONE_NUM");
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
      rows.push_back(query.Fields(0).AsString() + "|" + query.Fields(1).AsString() + "|" + query.Fields(2).AsString() +
                     "|" + query.Fields(3).AsString());
    }
    query.Close();
  }
  directory.Close();
  novrix::Session().SetPrivateDir(previousPrivateDir);
  return rows;
}

TEST(ProgramEntryEditor, ANewEntryIsTypedInAndSaved) {
  TestFolder home;
  const std::string events = RunScenario(home,
                                         "phonebook 9055551234 name=\"Jones\"\n"
                                         "open entry new\n"
                                         "type Smith\n"
                                         "click PhoneBookRecordForm.PhoneNumberEdit\n"
                                         "type 5550100\n"
                                         "click PhoneBookRecordForm.LocationEdit\n"
                                         "type Home\n"
                                         "key enter\n"
                                         "type 9055551234\n"
                                         "key enter\n"
                                         "click box.OK\n"
                                         "click PhoneBookRecordForm.OKBtn\n"
                                         "open entry smith\n"
                                         "dump " + home.Path() + "/again.txt\n"
                                         "click PhoneBookRecordForm.CancelBtn\n");
  EXPECT_EQ(events,
            "box \"Quorvel\" \"The number 9055551234 already exists for entry 'Jones'\" icon=warning -> OK\n");
  EXPECT_THAT(PhoneBook(home), ::testing::ElementsAre("Smith|N|5550100|Home", "Jones|N|9055551234|"));
  EXPECT_THAT(ReadFile(home.Path() + "/again.txt"),
              ::testing::HasSubstr("window class=TPhoneBookRecordForm name=\"PhoneBookRecordForm\" "
                                   "caption=\"Smith Properties\""));
}

TEST(ProgramEntryEditor, ACallersProgramFileRuns) {
  TestFolder home;
  const std::string script = home.Path() + "/caller.sh";
  const std::string marker = home.Path() + "/ran";
  WriteFile(script, "#!/bin/sh\ntouch '" + marker + "'\n");
  fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
  const std::string events = RunScenario(home,
                                         "set CallHandling.RunPrograms 1\n"
                                         "phonebook 9055551234 name=\"Smith\" launch=\"" + script + "\"\n"
                                         "open\n"
                                         "offer\n"
                                         "callerid number=\"9055551234\" name=\"SMITH\"\n"
                                         "idle\n");
  EXPECT_THAT(events, ::testing::HasSubstr("run " + script + "\n"));
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(marker));
}

} // namespace
} // namespace qv::testing
