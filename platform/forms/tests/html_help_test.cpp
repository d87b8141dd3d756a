/*
 * Asks the HTML help service for topics of a page on disk and checks which address it opens, what
 * it answers and what it tells the user. The fixture hands the service three callbacks: one names
 * the topic for a context number, one stands in for the viewer and one takes the message to the
 * user. The last two write into the fixture's lists, which the tests compare and clear between
 * steps.
 */
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "platform/forms/forms.h"
#include "platform/forms/html_help.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/cp1252.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A guide page in a folder whose name needs percent-encoding, a recording opener that answers `opens`, and what was
// told.
class HtmlHelp : public ::testing::Test {
protected:
  // The literal is split after \xAD because a hex escape takes in every hex digit that follows,
  // and the d and e of "de" are hex digits. The folder member is declared before the page, so its
  // path is ready when the page's path is built.
  HtmlHelp() : page(folder.Path() + "/my help/gu\xC3\xAD" "de.html") {
    std::filesystem::create_directories(folder.Path() + "/my help");
    WriteFile(page, "<html></html>");
  }

  // The callbacks hold a pointer to the fixture, so the service must not outlive it. The opener
  // reads its answer at the moment of the call, not when the service is made.
  THtmlHelpService Service() {
    // Context 0 has no topic, so its address ends without a # part; 301 becomes "t301".
    return THtmlHelpService([](std::intptr_t context) { return context == 0 ? std::string() : "t" + std::to_string(context); },
                            [this](const std::string& address) {
                              opened.push_back(address);
                              return opens;
                            },
                            [this](const std::string& text) { told.push_back(text); });
  }

  TestFolder folder;
  std::string page;
  bool opens = true;
  std::vector<std::string> opened;
  std::vector<std::string> told;
};

TEST_F(HtmlHelp, EachCommandOpensThePageAtItsTopic) {
  // The space becomes %20 and the accented letter its two UTF-8 bytes, %C3%AD.
  const std::string address = "file://" + folder.Path() + "/my%20help/gu%C3%ADde.html";
  struct Case {
    UINT command;
    std::intptr_t data;
    bool answer;
    std::vector<std::string> opened;
  } cases[] = {
      {HELP_CONTEXT, 301, true, {address + "#t301"}},
      {HELP_CONTEXTPOPUP, 501, true, {address + "#t501"}},
      {HELP_CONTEXT, 0, true, {address}},
      {HELP_FINDER, 0, true, {address}},
      {HELP_QUIT, 0, true, {}},
      {0x0102, 7, false, {}},
  };
  THtmlHelpService help = Service();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    opened.clear();
    // The page name goes in as CP1252, where the accented letter is a single byte, yet the address
    // must carry the UTF-8 form. HELP_QUIT answers true without opening anything, and the last
    // command is refused.
    EXPECT_EQ(help.Help(Utf8ToCp1252(page), c.command, c.data), c.answer);
    EXPECT_EQ(opened, c.opened);
  }
  EXPECT_THAT(told, IsEmpty());
}

// Where no viewer starts (or none is given) the user is told the page's address; a page that is not there is told
// as missing, and no viewer is started on it.
TEST_F(HtmlHelp, WithoutAViewerOrAPageTheUserIsToldWhereThePageIs) {
  opens = false;
  THtmlHelpService help = Service();
  EXPECT_FALSE(help.Help(Utf8ToCp1252(page), HELP_CONTEXT, 204));
  EXPECT_THAT(told, ElementsAre("No program is at hand to show the help. Open this page in a web browser:\n\nfile://" +
                                folder.Path() + "/my%20help/gu%C3%ADde.html#t204"));
  told.clear();
  // With a null opener the service goes straight to telling the user the address.
  THtmlHelpService noViewer([](std::intptr_t) { return std::string("a"); }, nullptr,
                            [this](const std::string& text) { told.push_back(text); });
  EXPECT_FALSE(noViewer.Help(Utf8ToCp1252(page), HELP_FINDER, 0));
  EXPECT_THAT(told, ElementsAre(::testing::EndsWith("gu%C3%ADde.html")));
  told.clear();
  opened.clear();
  // The second path exists but is a folder, so being present is not enough: it is told as missing
  // just like the first.
  for (const std::string& gone : {folder.Path() + "/gone.html", folder.Path() + "/my help"}) {
    EXPECT_FALSE(help.Help(Utf8ToCp1252(gone), HELP_CONTEXT, 301));
  }
  EXPECT_THAT(opened, IsEmpty());
  EXPECT_THAT(told, ElementsAre("The help page " + folder.Path() + "/gone.html is missing.",
                                "The help page " + folder.Path() + "/my help is missing."));
}

} // namespace
} // namespace qv::testing
