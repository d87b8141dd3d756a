// A remote session without an `OnRemoteLogin` handler asks for its login through the forms' login dialog once that
// is installed as the sessions' login prompt: what is typed there logs in on the test server; Esc declines, and so
// does a session with no prompt installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dialogs/password_window.h"
#include "engine/datasets/session.h"
#include "engine/errors/error_codes.h"
#include "platform/forms/forms.h"
#include "platform/winsys/testing/key_words.h"
#include "platform/winsys/testing/winsys_fixture.h"
#include "tools/remoteserver/test_server.h"

// Fontconfig keeps its caches to the end of the process: the dialog's text leaves them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace novrix::testserver {
namespace {

class RemoteLoginDialogTest : public qv::testing::WinsysTest {
protected:
  void SetUp() override {
    WinsysTest::SetUp();
    screen = std::make_unique<qv::TScreen>(nullptr);
    app = std::make_unique<qv::TApplication>(nullptr);
    session.SetSessionName("RemoteLoginDialog");
    session.SetSessionType(TSessionType::stRemote);
    session.SetRemotePort(server.Port());
  }
  void TearDown() override {
    session.Close();
    app.reset();
    screen.reset();
    WinsysTest::TearDown();
  }
  // Typed text; a key word ("TAB", "ENTER", "ESC", ...) presses that key.
  static void Queue(const std::vector<std::string>& input) {
    for (const std::string& item : input) {
      qv::KeyWord key;
      if (item.size() > 1 && qv::ParseKeyWord(item, key)) {
        qv::TypeKey(key);
      } else {
        qv::InputText(item);
      }
    }
  }

  TTestServer server;
  std::unique_ptr<qv::TScreen> screen;
  std::unique_ptr<qv::TApplication> app;
  TNOVRIXSession session{nullptr};
};

TEST_F(RemoteLoginDialogTest, TheDialogAsksForWhatTheSessionLacks) {
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    std::vector<std::string> input;
    bool loggedIn;
  };
  // The dialog starts on the password when the user is known; a refused login clears both and asks again.
  const Case cases[] = {
      {"password asked", "admin", "", {"secret", "ENTER"}, true},
      {"both asked", "", "", {"admin", "TAB", "secret", "ENTER"}, true},
      {"refused, then asked", "admin", "wrong", {"admin", "TAB", "secret", "ENTER"}, true},
      {"escape declines", "admin", "", {"ESC"}, false},
  };
  TLoginPrompt previous = qv::InstallLoginDialog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session.SetRemoteUser(c.user);
    session.SetRemotePassword(c.password);
    Queue(c.input);
    if (c.loggedIn) {
      session.Open();
      EXPECT_TRUE(session.Handle()->GetLoggedIn());
      EXPECT_EQ(session.GetCurrentRemoteUser(), "admin");
    } else {
      EXPECT_THROW(session.Open(), qv::EAbort);
      EXPECT_FALSE(session.Active());
    }
    EXPECT_EQ(qv::Screen->FormCount(), 0);
    session.Close();
  }
  SetLoginPrompt(std::move(previous));
  EXPECT_TRUE(errors.empty());
}

TEST_F(RemoteLoginDialogTest, WithoutAPromptOrAHandlerTheLoginIsDeclined) {
  session.SetRemoteUser("admin");
  EXPECT_THROW(session.Open(), qv::EAbort);
  EXPECT_FALSE(session.Active());
  EXPECT_EQ(server.Count(REQUEST_LOGIN), 0u);
}

} // namespace
} // namespace novrix::testserver
