// The native single-line edit's window procedure on a bare window: its messages, the text messages and typing.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/forms/clipboard.h"
#include "platform/forms/edit_class.h"
#include "platform/forms/tests/forms_test_base.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/window.h"

namespace qv::testing {
namespace {

class EditClassTest : public FormsTest {
protected:
  // ES_AUTOHSCROLL is always added, so that typing is not limited to what fits the width of the
  // window.
  HWND MakeEdit(const String& text, DWORD style = 0) {
    WindowParams params{kEditClassName, text, nullptr, nullptr, EditWindowProc};
    params.style = style | static_cast<DWORD>(ES_AUTOHSCROLL);
    params.bounds = {10, 10, 110, 30};
    return MakeWindow(std::move(params));
  }
  // Asks through the two pointers, since the return value of EM_GETSEL has just 16 bits for each
  // position.
  static std::pair<std::uint32_t, std::uint32_t> Sel(HWND edit) {
    std::uint32_t start = 0, end = 0;
    SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
  }
  // The cast to unsigned char keeps characters above 127 from being sign-extended into huge
  // values.
  static void Type(HWND edit, std::string_view text) {
    for (char c : text) SendMessage(edit, WM_CHAR, static_cast<unsigned char>(c));
  }
};

TEST_F(EditClassTest, SelectionMessages) {
  HWND edit = MakeEdit("0123456789");
  // The text has 10 characters. Reversed ends are sorted (5, 2 gives 2 to 5), an end of -1 means
  // the end of the text, and positions beyond it are cut to 10. So 2147483647, -1 puts the caret
  // at the end without knowing the length, which later tests use.
  struct Case {
    std::intptr_t start, end;
    std::uint32_t selStart, selEnd;
  } const cases[] = {
      {2, 5, 2, 5}, {5, 2, 2, 5}, {0, -1, 0, 10}, {2147483647, -1, 10, 10}, {3, 3, 3, 3}, {4, 99, 4, 10},
  };
  for (const Case& c : cases) {
    SendMessage(edit, EM_SETSEL, static_cast<WPARAM>(c.start), static_cast<LPARAM>(c.end));
    EXPECT_EQ(Sel(edit), std::make_pair(c.selStart, c.selEnd)) << c.start << ", " << c.end;
  }
  // -1 as start keeps the caret and drops the selection.
  SendMessage(edit, EM_SETSEL, 2, 6);
  // The selection from 2 to 6 has its caret at 6, and that is where the empty selection stays.
  SendMessage(edit, EM_SETSEL, static_cast<WPARAM>(-1), 0);
  EXPECT_EQ(Sel(edit), std::make_pair(6u, 6u));
  // Without pointers both positions come back in one value, the start in the low word and the end
  // in the high word: 6 + 6 * 65536 = 393222.
  EXPECT_EQ(SendMessage(edit, EM_GETSEL), (6 | (6 << 16)));
}

TEST_F(EditClassTest, TextMessagesAndTheModifiedFlag) {
  HWND edit = MakeEdit("start");
  EXPECT_EQ(GetWindowText(edit), "start");
  EXPECT_EQ(SendMessage(edit, EM_GETMODIFY), 0);
  SendMessage(edit, EM_SETSEL, 2147483647, -1);
  Type(edit, "ed");
  EXPECT_EQ(GetWindowText(edit), "started");
  EXPECT_EQ(SendMessage(edit, EM_GETMODIFY), 1);
  // Setting the text from the program clears the flag that typing has set.
  SetWindowText(edit, "new");
  EXPECT_EQ(GetWindowText(edit), "new");
  EXPECT_EQ(SendMessage(edit, EM_GETMODIFY), 0);
  SendMessage(edit, EM_SETMODIFY, 1);
  EXPECT_EQ(SendMessage(edit, EM_GETMODIFY), 1);
  // Backspace deletes before the caret.
  SendMessage(edit, EM_SETSEL, 2147483647, -1);
  // Character 8 is the backspace.
  SendMessage(edit, WM_CHAR, 8);
  EXPECT_EQ(GetWindowText(edit), "ne");
}

TEST_F(EditClassTest, TheLimitHoldsForTypingAndPasting) {
  HWND edit = MakeEdit("");
  SendMessage(edit, EM_LIMITTEXT, 5);
  // The sixth letter is dropped and the first five stay.
  Type(edit, "abcdef");
  EXPECT_EQ(GetWindowText(edit), "abcde");
  SetWindowText(edit, "abc");
  SendMessage(edit, EM_SETSEL, 2147483647, -1);
  // With abc in place and a limit of 5 there is room for two more, so the paste is cut to XY and
  // not refused as a whole.
  Clipboard().SetAsText("XYZ");
  SendMessage(edit, WM_PASTE);
  EXPECT_EQ(GetWindowText(edit), "abcXY");
}

TEST_F(EditClassTest, ReplaceSelTakesTheSelectionsPlaceAndMarksTheEditModified) {
  // Read-only stops the user's input, but EM_REPLACESEL from the program still changes the text.
  HWND edit = MakeEdit("12/34/56", static_cast<DWORD>(ES_READONLY));
  SendMessage(edit, EM_LIMITTEXT, 8);
  SendMessage(edit, EM_SETSEL, 3, 5);
  // The text already has the 8 characters allowed, but the two selected ones make room for the two
  // new ones. The caret ends behind them at 3 + 2 = 5.
  SendMessage(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("__"));
  EXPECT_EQ(GetWindowText(edit), "12/__/56");
  EXPECT_EQ(Sel(edit), std::make_pair(5u, 5u));
  EXPECT_EQ(SendMessage(edit, EM_GETMODIFY), 1);
  // The limit holds: nothing is inserted into a full text.
  SendMessage(edit, EM_SETSEL, 8, 8);
  SendMessage(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("7"));
  EXPECT_EQ(GetWindowText(edit), "12/__/56");
  // A null text inserts nothing, and as the selection is empty nothing is removed either.
  SendMessage(edit, EM_REPLACESEL, 0, 0);
  EXPECT_EQ(GetWindowText(edit), "12/__/56");
}

TEST_F(EditClassTest, CaseReadOnlyAndPasswordStyles) {
  // The style applies to the initial text, to text set later and to typed letters alike.
  HWND upper = MakeEdit("mixed", static_cast<DWORD>(ES_UPPERCASE));
  EXPECT_EQ(GetWindowText(upper), "MIXED");
  Type(upper, "ab");
  SetWindowText(upper, "set");
  EXPECT_EQ(GetWindowText(upper), "SET");
  SendMessage(upper, EM_SETSEL, 2147483647, -1);
  Type(upper, "x");
  EXPECT_EQ(GetWindowText(upper), "SETX");

  HWND readOnly = MakeEdit("fixed");
  SendMessage(readOnly, EM_SETREADONLY, 1);
  // Everything is selected, so a key, cut or clear that got through would change the text visibly.
  SendMessage(readOnly, EM_SETSEL, 0, -1);
  Type(readOnly, "x");
  SendMessage(readOnly, WM_CUT);
  SendMessage(readOnly, WM_CLEAR);
  EXPECT_EQ(GetWindowText(readOnly), "fixed");
  SendMessage(readOnly, EM_SETREADONLY, 0);
  // The selection of the whole text is still in place, so the y replaces "fixed" instead of being
  // added to it.
  Type(readOnly, "y");
  EXPECT_EQ(GetWindowText(readOnly), "y");

  // A password edit keeps its text but copies and cuts nothing.
  HWND password = MakeEdit("secret");
  SendMessage(password, EM_SETPASSWORDCHAR, '*');
  // A known content shows afterwards that neither the copy nor the cut wrote to the clipboard.
  Clipboard().SetAsText("before");
  SendMessage(password, EM_SETSEL, 0, -1);
  SendMessage(password, WM_COPY);
  SendMessage(password, WM_CUT);
  EXPECT_EQ(Clipboard().AsText(), "before");
  EXPECT_EQ(GetWindowText(password), "secret");
}

TEST_F(EditClassTest, TheTextIsPaintedIntoAGivenDC) {
  HWND edit = MakeEdit("");
  // Counts the pixels that are not white; the mask leaves out the top byte, which is not part of
  // the colour.
  const auto inkOf = [](const TSurface& surface) {
    int ink = 0;
    for (int y = 0; y < surface.Height(); ++y) {
      for (int x = 0; x < surface.Width(); ++x) ink += (surface.Pixel(x, y) & 0xFFFFFF) != 0xFFFFFF ? 1 : 0;
    }
    return ink;
  };
  // Whatever the empty edit paints is counted first, so the comparison sees just what the text
  // adds.
  const int empty = inkOf(*RenderWindow(edit));
  SetWindowText(edit, "WWWW");
  EXPECT_GT(inkOf(*RenderWindow(edit)), empty);
}

TEST_F(EditClassTest, ClipboardMessages) {
  HWND edit = MakeEdit("hello world");
  SendMessage(edit, EM_SETSEL, 0, 5);
  SendMessage(edit, WM_COPY);
  EXPECT_EQ(Clipboard().AsText(), "hello");
  SendMessage(edit, WM_CUT);
  EXPECT_EQ(GetWindowText(edit), " world");
  // The cut left "hello" on the clipboard, so pasting at the end moves the word behind " world".
  SendMessage(edit, EM_SETSEL, 2147483647, -1);
  SendMessage(edit, WM_PASTE);
  EXPECT_EQ(GetWindowText(edit), " worldhello");
  SendMessage(edit, EM_SETSEL, 0, 1);
  // Clear removes the selected leading blank.
  SendMessage(edit, WM_CLEAR);
  EXPECT_EQ(GetWindowText(edit), "worldhello");
}

} // namespace
} // namespace qv::testing
