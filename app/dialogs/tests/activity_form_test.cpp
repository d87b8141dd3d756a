// The modem log window: the lines added as a memo adds them, the cap that keeps a talking modem from growing it, the
// copy of exactly the memo's text, close hiding it with the text kept, its place above other windows with a taskbar
// entry of its own, and its picture.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "app/dialogs/activity_form.h"
#include "app/dialogs/tests/dialog_golden.h"
#include "platform/canvas/text_engine.h"
#include "platform/forms/clipboard.h"
#include "platform/forms/tests/forms_test_base.h"

namespace qv::testing {
namespace {

// Drives the real log window through its buttons and `AddLine`, and compares the log's text with
// what the memo holds. Each test makes its own form with `Make`, which also keeps the pointer in
// `form`. The tests cover line ends, the size cap, copying, closing and the painted picture.
class ActivityFormTest : public FormsTest {
protected:
  TActivityForm& Make() {
    form = CreateNewForm<TActivityForm>(*app);
    return *form;
  }
  TActivityForm* form = nullptr;
};

// Each added text gains a CR LF and is otherwise unchanged, even if it already ends in one:
// "AT#CLS=8\r" becomes "AT#CLS=8\r\r\n", and "\r\nRING\r\n" is followed by an empty line.
TEST_F(ActivityFormTest, LinesAreAddedAsTheMemoAddsThem) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"a call", {"\r\nIncoming call...", "\r\nRING\r\n", "AT#CLS=8\r", "\r\nLine idle"},
       "\r\nIncoming call...\r\n\r\nRING\r\n\r\nAT#CLS=8\r\r\n\r\nLine idle\r\n"},
      {"modem text without a line end", {"RING", "NMBR=555"}, "RING\r\nNMBR=555\r\n"},
  };
  TActivityForm& log = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One form serves all the cases, so the text of the case before must go first.
    log.ClearLog();
    for (const std::string& line : c.lines) log.AddLine(line);
    EXPECT_EQ(log.LogText(), c.text);
    EXPECT_EQ(log.LogMemo->Text(), c.text);
  }
}

TEST_F(ActivityFormTest, AModemThatNeverStopsKeepsTheLogAtItsCap) {
  TActivityForm& log = Make();
  log.AddLine("\r\nIncoming call...");
  // 40 KiB of rings, as the modem's text arrives: in chunks.
  std::string chunk;
  // 170 rings of 6 bytes make a chunk of 1,020 bytes. The next loop adds 40960 / 1020 + 1 = 41 of
  // them, 41,820 bytes before the added line ends.
  for (int i = 0; i < 170; ++i) chunk += "RING\r\n";
  for (int i = 0; i < 40 * 1024 / static_cast<int>(chunk.size()) + 1; ++i) log.AddLine(chunk);
  EXPECT_LE(log.LogText().size(), TModemActivity::kMaxSize);
  // The lower bound shows that trimming drops little more than it must: the log may end at most 15
  // bytes under the cap.
  EXPECT_GT(log.LogText().size(), TModemActivity::kMaxSize - 16);
  // The chunk's last "RING\r\n" and the line end added by `AddLine` make 8 bytes, so the last
  // match must start 8 before the end.
  EXPECT_EQ(log.LogText().rfind("RING\r\n\r\n"), log.LogText().size() - 8) << "the newest line kept";
  EXPECT_EQ(log.LogText().find("Incoming"), String::npos) << "the oldest dropped";
  EXPECT_EQ(log.LogMemo->Text(), log.LogText());
}

TEST_F(ActivityFormTest, CopyTakesExactlyTheMemosText) {
  TActivityForm& log = Make();
  log.Show();
  log.AddLine("\r\nIncoming call...");
  log.AddLine("\r\nNMBR=9055551234\r\n");
  // The caret is moved and the clipboard filled beforehand, so a copy that depends on the
  // selection, or does nothing, fails the test.
  log.LogMemo->SetSelStart(3);
  Clipboard().SetAsText("before");
  log.CopyBtn->Click();
  EXPECT_EQ(Clipboard().AsText(), log.LogMemo->Text());
}

TEST_F(ActivityFormTest, CloseHidesItAndKeepsTheText) {
  TActivityForm& log = Make();
  log.Show();
  log.AddLine("RING");
  log.CloseBtn->Click();
  // Runs the messages still waiting after the click, so the close is complete before the check.
  app->ProcessMessages();
  EXPECT_FALSE(log.Visible());
  // The same object is shown again, which works only if closing hid the form without freeing it.
  log.Show();
  EXPECT_EQ(log.LogMemo->Text(), "RING\r\n");
  EXPECT_TRUE(log.HelpBtn->Enabled()) << "its own help topic";
  EXPECT_EQ(log.HelpContext(), TActivityForm::kHelpContext);
  EXPECT_TRUE(log.CloseBtn->Cancel());
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtr(log.Handle(), GWL_EXSTYLE));
  EXPECT_NE(exStyle & WS_EX_TOPMOST, 0u) << "above other windows";
  EXPECT_NE(exStyle & WS_EX_APPWINDOW, 0u) << "its own taskbar entry";
}

TEST_F(ActivityFormTest, ItLooksAsItsGoldenPicture) {
  // The text engine and the monitor are set before the form is made, so its layout and picture do
  // not depend on the machine's fonts or screen.
  TFixedTextEngine fixed;
  const ScopedTextEngine useFixed(fixed);
  SetMonitors({{{0, 0, 1024, 768}, {0, 0, 1024, 738}}});
  TActivityForm& log = Make();
  log.AddLine("\r\nIncoming call...");
  log.AddLine("\r\nRING\r\n\r\nDATE=0310\r\nTIME=1400\r\nNMBR=9055551234\r\nNAME=SMITH JOHN\r\n");
  log.AddLine("\r\nLine idle");
  log.ShowCentered(GetDesktopWindow());
  // Lets the window paint before its picture is compared.
  app->ProcessMessages();
  EXPECT_TRUE(MatchesDialogGolden(log.Handle(), "modem_log"));
}

} // namespace
} // namespace qv::testing
