#include "platform/os/shell_exec.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/os/os_errors.h"
#include "platform/os/testing/test_folder.h"

namespace qv {
namespace {

using testing::TestFolder;

int WaitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST(ShellExec, ArgumentsReachTheProgramUninterpreted) {
  TestFolder folder;
  // Blanks, quotes, a command separator and a substitution stay part of one file name.
  const std::string name = folder / "a b; touch 'x' $(touch y) `z`";
  const pid_t child = StartProcess({"touch", name});
  ASSERT_GT(child, 0);
  const int status = WaitFor(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::exists(name));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

TEST(ShellExec, AMissingProgramOrNoArgumentsFail) {
  EXPECT_EQ(StartProcess({"/nonexistent/quorvel-opener", "x"}), -1);
  EXPECT_EQ(OSLastError(), ENOENT);
  EXPECT_EQ(StartProcess({}), -1);
  EXPECT_EQ(OSLastError(), EINVAL);
}

TEST(ShellExec, RunProcessCollectsTheOutputUpToTheLimitAndAnswersTheExitStatus) {
  std::string output;
  EXPECT_EQ(RunProcess({"printf", "%s|%s", "a b", "$(c)"}, output), 0);
  EXPECT_EQ(output, "a b|$(c)");
  EXPECT_EQ(RunProcess({"sh", "-c", "printf 123456789; exit 3"}, output, 4), 3);
  EXPECT_EQ(output, "1234");
  EXPECT_EQ(RunProcess({"cat"}, output), 0) << "standard input is empty";
  EXPECT_EQ(output, "");
  EXPECT_EQ(RunProcess({"/nonexistent/quorvel-tool"}, output), -1);
  EXPECT_EQ(RunProcess({"sh", "-c", "kill -9 $$"}, output), -1);
}

TEST(ShellExec, TheOpenerGetsTheTargetAsItsOnlyArgument) {
  const DesktopShellService shell;
  struct Case {
    String target;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"http://www.example.com/?a=1&b=2", {"xdg-open", "http://www.example.com/?a=1&b=2"}},
      {"/home/me/Caf\xE9 list.txt", {"xdg-open", "/home/me/Caf\xC3\xA9 list.txt"}},
      {"--help", {"xdg-open", "./--help"}},
      {"", {"xdg-open", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(shell.Arguments(c.target), c.argv) << c.target;
}

// TryOpen answers whether the opener started: an opener that is not found along PATH did not.
TEST(ShellExec, TryOpenAnswersWhetherTheOpenerStarted) {
  EXPECT_TRUE(DesktopShellService("true").TryOpen("file:///tmp/page.html#topic"));
  EXPECT_FALSE(DesktopShellService("quorvel-no-such-opener").TryOpen("file:///tmp/page.html#topic"));
}

// A program file is started itself, without the desktop's opener (which would show it in an editor, or refuse it)
// and without a shell; only an executable regular file counts as one.
TEST(ShellExec, AProgramFileIsStartedDirectly) {
  TestFolder folder;
  const std::string script = folder / "caller program";
  const std::string marker = folder / "ran";
  testing::WriteFile(script, "#!/bin/sh\ntouch '" + marker + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  const std::string document = folder / "notes.txt";
  testing::WriteFile(document, "text");
  struct Case {
    std::string path;
    bool executable;
  };
  const Case cases[] = {{script, true}, {document, false}, {folder.Path(), false}, {folder / "missing", false}};
  for (const Case& c : cases) EXPECT_EQ(IsExecutableFile(c.path), c.executable) << c.path;
  DesktopShellService().Run(script);
  // The program runs on its own: its mark is waited for, at most five seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(ShellExec, TheRecorderStandsInForTheDesktop) {
  const auto recorder = std::make_shared<ShellRecorder>();
  const std::shared_ptr<ShellService> previous = SetShellService(recorder);
  GetShellService()->Open("http://www.example.com");
  GetShellService()->Open("/tmp/readme.txt");
  GetShellService()->Run("/tmp/program");
  EXPECT_EQ(recorder->Opened(), (std::vector<String>{"http://www.example.com", "/tmp/readme.txt"}));
  EXPECT_EQ(recorder->Ran(), (std::vector<String>{"/tmp/program"}));
  SetShellService(nullptr);
  EXPECT_NE(dynamic_cast<DesktopShellService*>(GetShellService().get()), nullptr);
  SetShellService(previous);
}

} // namespace
} // namespace qv
