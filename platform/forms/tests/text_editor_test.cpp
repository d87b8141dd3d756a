/*
 * Exercises TextEditor without a window. One test runs a table of edits, each on a fresh editor,
 * and compares the text and caret afterwards; the line mode and limit are in place before the
 * case's edits run. The other test loads one text with mixed line breaks and checks word
 * boundaries, lines and neighbouring positions against offsets in it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/forms/text_editor.h"

namespace qv::testing {
namespace {

TEST(TextEditor, InsertionsKeepToOneLineAndTheMaximumLengthAndDeletionsTakeALineBreakWhole) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    bool multiLine;
    int maxLength;
    std::function<void(TextEditor&)> act;
    std::string text;
    int caret;
  };
  // The NUL case needs the `s` suffix: a plain literal would be measured only up to the NUL, so
  // the editor would never see it. In the SetText case six characters stand against a limit of 3,
  // so "g" finds no room and Backspace then leaves five.
  const std::vector<Case> cases = {
      {"a single line stops at a line break", false, 0, [](TextEditor& e) { e.ReplaceSelection("one\r\ntwo"); }, "one", 3},
      {"a lone LF stops it too", false, 0, [](TextEditor& e) { e.ReplaceSelection("one\ntwo"); }, "one", 3},
      {"a NUL ends the text", true, 0, [](TextEditor& e) { e.ReplaceSelection("ab\0cd"s); }, "ab", 2},
      {"a memo keeps its line breaks", true, 0, [](TextEditor& e) { e.ReplaceSelection("one\r\ntwo"); }, "one\r\ntwo", 8},
      {"the maximum cuts an insertion", false, 5, [](TextEditor& e) { e.ReplaceSelection("abcdefgh"); }, "abcde", 5},
      {"a full text takes nothing more", false, 3,
       [](TextEditor& e) { e.ReplaceSelection("abc"), e.MoveCaret(1, false), e.ReplaceSelection("X"); }, "abc", 1},
      {"replacing a selection makes room", false, 3,
       [](TextEditor& e) { e.ReplaceSelection("abc"), e.Select(1, 2), e.ReplaceSelection("XYZ"); }, "aXY", 3},
      {"a longer text set in code only shrinks", false, 3,
       [](TextEditor& e) { e.SetText("abcdef"), e.MoveCaret(6, false), e.ReplaceSelection("g"), e.DeleteBack(); },
       "abcde", 5},
      {"backspace takes CR LF whole", true, 0,
       [](TextEditor& e) { e.ReplaceSelection("a\r\nb"), e.MoveCaret(3, false), e.DeleteBack(); }, "ab", 1},
      {"delete takes CR LF whole", true, 0,
       [](TextEditor& e) { e.ReplaceSelection("a\r\nb"), e.MoveCaret(1, false), e.DeleteForward(); }, "ab", 1},
      {"backspace at the start does nothing", false, 0, [](TextEditor& e) { e.DeleteBack(); }, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextEditor editor(c.multiLine);
    editor.SetMaxLength(c.maxLength);
    c.act(editor);
    EXPECT_EQ(editor.Text(), c.text);
    EXPECT_EQ(editor.Caret(), c.caret);
  }
}

TEST(TextEditor, WordsAndLines) {
  TextEditor editor(true);
  // The words start at 0, 4, 9 and 15; the breaks are CR LF at 7, LF at 14 and CR at 19, and the
  // length is 20.
  editor.SetText("one two\r\nthree\nfour\r");
  EXPECT_EQ(editor.WordStart(5), 4);
  EXPECT_EQ(editor.WordEnd(5), 7);
  EXPECT_EQ(editor.NextWordStart(0), 4);
  EXPECT_EQ(editor.PreviousWordStart(9), 4);
  const std::vector<TextEditor::Line> lines = editor.Lines();
  // Fatal on a mismatch, because lines[3] is indexed below.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].start, 9);
  EXPECT_EQ(lines[1].end, 14);
  EXPECT_EQ(lines[3].start, lines[3].end) << "an empty line after the last break";
  EXPECT_EQ(editor.LineOf(9), 1);
  EXPECT_EQ(editor.PreviousPosition(9), 7) << "before CR LF";
  EXPECT_EQ(editor.NextPosition(7), 9);
}

} // namespace
} // namespace qv::testing
