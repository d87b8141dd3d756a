/*
 * Checks that a script line splits at blanks outside quotes, that malformed quoting is refused,
 * and that quoted text splits back into the same bytes.
 */
#include <gmock/gmock.h>

#include "platform/rtl/script_words.h"

namespace qv {
namespace {

using Words = std::vector<std::string>;

TEST(ScriptWords, SplitBlanksQuotesEscapesAndComments) {
  // A quote may open inside a word: name="SMITH JOHN" stays one word and loses its quotes. A pair
  // of quotes alone still makes an empty word, and # starts a comment only outside quotes.
  struct Case {
    const char* line;
    Words words;
  } cases[] = {
      {"", {}},
      {"  ring\t3\r", {"ring", "3"}},
      {"callerid number=905 name=\"SMITH JOHN\"", {"callerid", "number=905", "name=SMITH JOHN"}},
      {"modem \"NMBR\\x3D1\\r\\n\" # the modem's text", {"modem", "NMBR=1\r\n"}},
      {"set A.B \"a#b\" \"\\\"q\\\\\"", {"set", "A.B", "a#b", "\"q\\"}},
      {"# only a comment", {}},
      {"empty \"\"", {"empty", ""}},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(SplitScriptWords(c.line, error), c.words) << c.line;
  }
  for (const char* bad : {"modem \"open", "modem \"\\x4\"", "modem \"\\xG1\""}) {
    std::string error;
    EXPECT_EQ(SplitScriptWords(bad, error), std::nullopt) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(ScriptWords, QuotingReadsBackAsTheSameWord) {
  // The NUL is added as a char because a C string literal would end at it.
  const std::string text = std::string("a\"b\\c\r\n\t") + '\0' + "\x80\xFF z";
  EXPECT_EQ(QuoteScriptText(text), "\"a\\\"b\\\\c\\r\\n\\t\\x00\\x80\\xFF z\"");
  std::string error;
  EXPECT_EQ(SplitScriptWords("w " + QuoteScriptText(text), error), (Words{"w", text}));
}

} // namespace
} // namespace qv
