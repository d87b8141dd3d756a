/*
 * Drives the standard controls with simulated mouse and keyboard input and checks their state, the
 * events they fire and the pixels they paint. The tests are grouped under aliases of one fixture,
 * which supplies the form, the input helpers and the event log. A test adds its controls, shows
 * the form, sets the focus and then sends input, because keys go to the focused window. Tests that
 * look at pixels call Render after the last change. Table tests delete their controls at the end
 * of a round so the next one starts on an empty spot.
 */
#include <gmock/gmock.h>

#include <functional>

#include "controls_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

using Buttons = ControlsTest;

// Runs the four ways of pressing first with the button enabled, then disabled. An enabled button
// must click once and hand mrOk to the form; a disabled one must do neither.
TEST_F(Buttons, ClickSpaceEnterEscAndTheAcceleratorPressOnceAndADisabledButtonIgnoresThem) {
  struct Case {
    const char* name;
    bool focusFirst;
    std::function<void(Buttons&, TButton*)> act;
  };
  const std::vector<Case> cases = {
      {"mouse click", false, [](Buttons& t, TButton* b) { t.ClickCenter(b); }},
      {"space on the focused button", true, [](Buttons& t, TButton*) { t.Keys({VK_SPACE}); }},
      {"enter on the focused button", true, [](Buttons& t, TButton*) { t.Keys({VK_RETURN}); }},
      {"alt with the accelerator", false, [](Buttons& t, TButton*) { t.AltKey('G'); }},
  };
  for (bool enabled : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (enabled ? "" : " (disabled)"));
      auto* button = Add<TButton>(form, "Go", Bounds(10, 10, 75, 25), "&Go");
      auto* other = Add<TEdit>(form, "Other", Bounds(10, 50, 100, 21));
      button->SetModalResult(mrOk);
      int clicks = 0;
      button->OnClick = [&](TComponent*) { ++clicks; };
      ShowForm();
      // The mouse and accelerator cases start with the focus in the edit, which shows that the
      // button does not need it for them.
      Focus(c.focusFirst ? static_cast<TWinControl*>(button) : other);
      // Disabled after it was given the focus, so the space and enter cases also cover a button
      // that is disabled while focused.
      button->SetEnabled(enabled);
      app->ProcessMessages();
      // Cleared right before the press, so the result read below can only come from this round.
      form->SetModalResult(mrNone);
      c.act(*this, button);
      EXPECT_EQ(clicks, enabled ? 1 : 0);
      EXPECT_EQ(form->ModalResult(), enabled ? mrOk : mrNone);
      delete button;
      delete other;
    }
  }
}

// Enter in the edit reaches the default button and Esc the cancel button. Once Cancel has the
// focus, Enter presses Cancel itself, hence the second "cancel" in the log.
TEST_F(Buttons, EnterPressesTheDefaultButtonUnlessAnotherButtonHasTheFocusAndEscTheCancelButton) {
  auto* ok = Add<TButton>(form, "OK", Bounds(10, 10, 75, 25), "OK");
  auto* cancel = Add<TButton>(form, "Cancel", Bounds(90, 10, 75, 25), "Cancel");
  auto* edit = Add<TEdit>(form, "Edit", Bounds(10, 50, 100, 21));
  ok->SetDefault(true);
  cancel->SetCancel(true);
  ok->OnClick = [&](TComponent*) { events.push_back("ok"); };
  cancel->OnClick = [&](TComponent*) { events.push_back("cancel"); };
  ShowForm();
  Focus(edit);
  Keys({VK_RETURN, VK_ESCAPE});
  Focus(cancel);
  Keys({VK_RETURN});
  EXPECT_THAT(events, ElementsAre("ok", "cancel", "cancel"));
}

TEST_F(Buttons, AButtonTellsWhereItWasPressed) {
  auto* browse = Add<TButton>(form, "Browse", Bounds(10, 10, 25, 21), "...");
  browse->OnMouseDown = [&](TComponent*, TMouseButton button, TShiftState, int x, int y) {
    events.push_back((button == TMouseButton::mbLeft ? "left " : "other ") + std::to_string(x) + "," + std::to_string(y));
  };
  ShowForm();
  // The handler must report the same (7, 9), so the coordinates count from the button's own
  // corner, not from the form's or the screen's.
  ClickAt(browse, {7, 9});
  EXPECT_THAT(events, ElementsAre("left 7,9"));
}

TEST_F(Buttons, ASpeedButtonShowsItsGlyphMovesItWhilePressedAndStaysDownInItsGroup) {
  auto* play = Add<TSpeedButton>(form, "Play", Bounds(10, 10, 24, 24));
  auto* stop = Add<TSpeedButton>(form, "Stop", Bounds(40, 10, 24, 24));
  play->SetFlat(true);
  // An 8 by 8 glyph in a 24 by 24 button is centred at (24 - 8) / 2 = 8, so it covers pixels 8 to
  // 15 both ways and (16, 16) is already face.
  play->Glyph().SetSize(8, 8);
  play->Glyph().Canvas().Brush().SetColor(clRed);
  play->Glyph().Canvas().FillRect({0, 0, 8, 8});
  // The bottom left pixel of the glyph. It lands on (8, 15) of the button, where the face must
  // show through.
  play->Glyph().Canvas().SetPixel(0, 7, clLime);  // the transparent colour
  int clicks = 0;
  play->OnClick = [&](TComponent*) { ++clicks; };
  ShowForm();
  Render();
  EXPECT_EQ(Pixel(play, {8, 8}), clRed);
  EXPECT_EQ(Pixel(play, {15, 15}), clRed);
  EXPECT_EQ(Pixel(play, {16, 16}), ColorToRGB(clBtnFace));
  EXPECT_EQ(Pixel(play, {8, 15}), ColorToRGB(clBtnFace)) << "the glyph's transparent colour shows the face";

  // Press and release are sent apart, so the button can be rendered while it is held down.
  InputMouseDown(MouseButton::Left, play->ClientToScreen({12, 12}));
  app->ProcessMessages();
  EXPECT_TRUE(play->Pressed());
  Render();
  // Shifted by one, the glyph covers 9 to 16, so the pixel that was face before is now red.
  EXPECT_EQ(Pixel(play, {16, 16}), clRed) << "the glyph moves by a pixel while pressed";
  InputMouseUp(MouseButton::Left, play->ClientToScreen({12, 12}));
  app->ProcessMessages();
  EXPECT_FALSE(play->Pressed());
  EXPECT_EQ(clicks, 1);

  // Sharing a group index other than 0 makes the two buttons exclusive: pressing one lets the
  // other up.
  play->SetGroupIndex(1);
  stop->SetGroupIndex(1);
  ClickCenter(play);
  EXPECT_TRUE(play->Down());
  ClickCenter(stop);
  EXPECT_FALSE(play->Down());
  EXPECT_TRUE(stop->Down());
  ClickCenter(stop);
  EXPECT_TRUE(stop->Down()) << "without AllowAllUp the down button stays down";
}

using CheckAndRadio = ControlsTest;

// The log reads: click on, space off, code on, accelerator off. The second SetChecked(true)
// changes nothing and so fires nothing.
TEST_F(CheckAndRadio, ACheckBoxTogglesAndClicksFromTheMouseTheSpaceBarAndCode) {
  auto* box = Add<TCheckBox>(form, "Box", Bounds(10, 10, 120, 17), "&Ticked");
  box->OnClick = [&](TComponent*) { events.push_back(box->Checked() ? "on" : "off"); };
  ShowForm();
  ClickCenter(box);
  // The click moved the focus to the box, which is what lets the space bar reach it next.
  EXPECT_EQ(GetFocus(), box->Handle());
  Keys({VK_SPACE});
  box->SetChecked(true);
  box->SetChecked(true);
  AltKey('T');
  EXPECT_THAT(events, ElementsAre("on", "off", "on", "off"));
}

TEST_F(CheckAndRadio, RadioButtonsExcludeEachOtherWithinTheirBoxAndArrowsMoveAndCheck) {
  auto* box1 = Add<TGroupBox>(form, "Box1", Bounds(10, 10, 200, 100), "One");
  auto* box2 = Add<TGroupBox>(form, "Box2", Bounds(220, 10, 200, 100), "Two");
  auto* a1 = Add<TRadioButton>(box1, "A1", Bounds(10, 20, 150, 17), "A1");
  auto* b1 = Add<TRadioButton>(box1, "B1", Bounds(10, 45, 150, 17), "B1");
  auto* a2 = Add<TRadioButton>(box2, "A2", Bounds(10, 20, 150, 17), "A2");
  auto* b2 = Add<TRadioButton>(box2, "B2", Bounds(10, 45, 150, 17), "B2");
  // The button is captured by value, because the loop variable is gone when the handler runs.
  for (TRadioButton* r : {a1, b1, a2, b2}) r->OnClick = [&, r](TComponent*) { events.push_back(r->Name()); };
  ShowForm();
  // Gives one digit per button in the order A1, B1, A2, B2, so "0110" means B1 and A2 are checked.
  auto states = [&] {
    std::string s;
    for (TRadioButton* r : {a1, b1, a2, b2}) s += r->Checked() ? '1' : '0';
    return s;
  };
  struct Step {
    const char* name;
    std::function<void()> act;
    std::string checked;
  };
  // The steps build on each other, so their order matters. A2 is checked from code, which takes
  // the check from B2 and leaves the first box alone. The click on B1 after it puts the arrow keys
  // to work in the first box.
  const std::vector<Step> steps = {
      {"click A1", [&] { ClickCenter(a1); }, "1000"},
      {"click B2", [&] { ClickCenter(b2); }, "1001"},
      {"click B1", [&] { ClickCenter(b1); }, "0101"},
      {"code checks A2", [&] { a2->SetChecked(true); }, "0110"},
      {"click B1 again", [&] { ClickCenter(b1); }, "0110"},
      {"down arrow from B1 wraps to A1", [&] { Keys({VK_DOWN}); }, "1010"},
      {"up arrow back to B1", [&] { Keys({VK_UP}); }, "0110"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(states(), step.checked);
  }
  // Seven steps but six events: clicking B1 while it is already checked fires nothing.
  EXPECT_THAT(events, ElementsAre("A1", "B2", "B1", "A2", "A1", "B1"));
  EXPECT_EQ(GetFocus(), b1->Handle());
  EXPECT_TRUE(b1->TabStop());
  EXPECT_FALSE(a1->TabStop()) << "only the checked button of a group is a tab stop";
}

using Labels = ControlsTest;

TEST_F(Labels, TheAcceleratorFocusesTheFocusControlAndAutoSizeFitsTheCaption) {
  // Added at 10 by 10, far too small for its caption, so the size checked below must come from
  // AutoSize.
  auto* label = Add<TLabel>(form, "Label", Bounds(10, 10, 10, 10), "&Name:");
  auto* edit = Add<TEdit>(form, "Edit", Bounds(80, 10, 100, 21));
  auto* button = Add<TButton>(form, "Button", Bounds(10, 50, 75, 25), "Button");
  label->SetFocusControl(edit);
  ShowForm();
  Focus(button);
  AltKey('N');
  EXPECT_EQ(GetFocus(), edit->Handle());
  // Measured without the ampersand, which marks the accelerator and takes no room.
  const TSize extent = TextExtentOf(label->Font(), "Name:");
  EXPECT_EQ(label->Width(), extent.cx);
  EXPECT_EQ(label->Height(), extent.cy);

  label->SetCaption("a much longer caption");
  EXPECT_EQ(label->Width(), TextExtentOf(label->Font(), "a much longer caption").cx);
  // With word wrap on, the width stays at the given 40 and the caption change lets only the height
  // grow.
  label->SetWordWrap(true);
  label->SetWidth(40);
  label->SetCaption("one two three four");
  EXPECT_EQ(label->Width(), 40);
  EXPECT_GE(label->Height(), 3 * extent.cy) << "wrapped to its width";
  // Deleting the edit must clear the label's reference to it, or the accelerator would go to a
  // freed control.
  delete edit;
  EXPECT_EQ(label->FocusControl(), nullptr);
}

TEST_F(Labels, AlignmentPlacesTheCaptionInTheBounds) {
  struct Case {
    TAlignment alignment;
    int left, right;  // where the caption's pixels may be
  };
  const int width = TextExtentOf(form->Font(), "Wide").cx;
  // The caption has to lie between left and right. When centred, one pixel more is allowed on the
  // right for rounding: a caption 31 wide may take from (200 - 31) / 2 = 84 up to 231 / 2 + 1 =
  // 116.
  const std::vector<Case> cases = {{TAlignment::taLeftJustify, 0, width},
                                   {TAlignment::taCenter, (200 - width) / 2, (200 + width) / 2 + 1},
                                   {TAlignment::taRightJustify, 200 - width, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.alignment));
    auto* label = Add<TLabel>(form, "Label", Bounds(10, 10, 200, 20), "Wide");
    // Turned off before the bounds are set again, because an auto-sized label fits its caption and
    // would leave no room to align in.
    label->SetAutoSize(false);
    label->SetBounds(10, 10, 200, 20);
    label->SetAlignment(c.alignment);
    ShowForm();
    Render();
    EXPECT_TRUE(AnyPixel(label, {c.left, 0, c.right, 20}, clWindowText));
    // Nothing may be painted beside the caption. For left alignment this rectangle is empty, and
    // for right alignment the next one is.
    EXPECT_FALSE(AnyPixel(label, {0, 0, c.left, 20}, clWindowText));
    EXPECT_FALSE(AnyPixel(label, {c.right, 0, 200, 20}, clWindowText));
    delete label;
  }
}

TEST_F(Labels, ALinkLabelClicksShowsTheHandCursorAndPaintsInItsFontColour) {
  auto* link = Add<TLabel>(form, "Link", Bounds(10, 10, 10, 10), "www.example.com");
  link->Font().SetColor(clRed);
  link->Font().SetStyle(TFontStyle::fsUnderline | TFontStyle::fsBold);
  link->SetCursor(crHandPoint);
  link->OnClick = [&](TComponent*) { events.push_back("link"); };
  ShowForm();
  Render();
  EXPECT_TRUE(AnyPixel(link, link->ClientRect(), clRed));
  // The cursor changes in answer to the mouse move, so the messages have to be processed before it
  // is read.
  InputMouseMove(link->ClientToScreen({5, 5}));
  app->ProcessMessages();
  EXPECT_EQ(GetCursor(), LoadCursor(IDC_HAND));
  ClickAt(link, {5, 5});
  EXPECT_THAT(events, ElementsAre("link"));
}

using Edits = ControlsTest;

TEST_F(Edits, KeysMoveTheCaretExtendTheSelectionAndEditTheText) {
  struct Case {
    const char* name;
    std::function<void(Edits&)> keys;
    String text;
    int selStart, selLength;
  };
  // Backspace and delete: "abcd" with the caret moved back to 2 loses b, then c, leaving "ad" with
  // the caret at 1. Ctrl+Left goes from 7 to 4, the start of "two". In the last case Right
  // collapses the selection from 0 to 3 onto its end, 3.
  const std::vector<Case> cases = {
      {"typing", [](Edits& t) { t.Type("hello"); }, "hello", 5, 0},
      {"home then type", [](Edits& t) { t.Type("ab"), t.Keys({VK_HOME}), t.Type("X"); }, "Xab", 1, 0},
      {"backspace and delete", [](Edits& t) { t.Type("abcd"), t.Keys({VK_LEFT, VK_LEFT, VK_BACK, VK_DELETE}); }, "ad", 1, 0},
      {"shift+left selects", [](Edits& t) { t.Type("abcd"), t.Chord({VK_SHIFT}, VK_LEFT), t.Chord({VK_SHIFT}, VK_LEFT); },
       "abcd", 2, 2},
      {"typing replaces the selection", [](Edits& t) { t.Type("abcd"), t.Chord({VK_SHIFT}, VK_HOME), t.Type("z"); }, "z", 1, 0},
      {"shift+end from home", [](Edits& t) { t.Type("abc"), t.Keys({VK_HOME}), t.Chord({VK_SHIFT}, VK_END); }, "abc", 0, 3},
      {"ctrl+left goes by words", [](Edits& t) { t.Type("one two"), t.Chord({VK_CONTROL}, VK_LEFT); }, "one two", 4, 0},
      {"left collapses a selection", [](Edits& t) { t.Type("abc"), t.Chord({VK_SHIFT}, VK_HOME), t.Keys({VK_RIGHT}); },
       "abc", 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* edit = Add<TEdit>(form, "Edit", Bounds(10, 10, 200, 21));
    ShowForm();
    Focus(edit);
    c.keys(*this);
    EXPECT_EQ(edit->Text(), c.text);
    EXPECT_EQ(edit->SelStart(), c.selStart);
    EXPECT_EQ(edit->SelLength(), c.selLength);
    delete edit;
  }
}

TEST_F(Edits, ClipboardMaxLengthReadOnlyAndPasswordRules) {
  struct Case {
    const char* name;
    std::function<void(TEdit*)> prepare;
    std::function<void(Edits&)> keys;
    String text;
    String clipboard;
  };
  // A paste into a limited edit takes what still fits: "xyz" leaves 15 - 3 = 12 places, so
  // "0123456789AB" goes in. The clipboard itself keeps its full text, also when a paste stops at a
  // line break.
  const std::vector<Case> cases = {
      {"copy", {}, [](Edits& t) { t.Type("abc"), t.Chord({VK_SHIFT}, VK_LEFT), t.Chord({VK_CONTROL}, 'C'); }, "abc", "c"},
      {"cut", {}, [](Edits& t) { t.Type("abc"), t.Chord({VK_SHIFT}, VK_HOME), t.Chord({VK_CONTROL}, 'X'); }, "", "abc"},
      {"paste", {}, [](Edits& t) { t.Type("ab"), t.Chord({VK_CONTROL}, 'V'); }, "abclip", "clip"},
      {"paste from code", [](TEdit* e) { e->SetText("ab"), e->SetSelStart(2), e->PasteFromClipboard(); },
       [](Edits&) {}, "abclip", "clip"},
      {"paste stops at a line break", [](TEdit*) { Clipboard().SetAsText("one\r\ntwo"); },
       [](Edits& t) { t.Chord({VK_CONTROL}, 'V'); }, "one", "one\r\ntwo"},
      {"max length refuses the 16th character", [](TEdit* e) { e->SetMaxLength(15); },
       [](Edits& t) { t.Type("1234567890abcdef"); }, "1234567890abcde", "clip"},
      {"max length cuts a paste", [](TEdit* e) { e->SetMaxLength(15); Clipboard().SetAsText("0123456789ABCDEFGH"); },
       [](Edits& t) { t.Type("xyz"), t.Chord({VK_CONTROL}, 'V'); }, "xyz0123456789AB", "0123456789ABCDEFGH"},
      {"read-only takes no typing, cut or paste but copies", [](TEdit* e) { e->SetText("fixed"), e->SetReadOnly(true); },
       [](Edits& t) {
         // The x must not replace anything, and cut and paste must leave the text alone. Copy
         // comes last, so the clipboard ends up with the selected "fixed".
         t.Type("x"), t.Chord({VK_SHIFT}, VK_END), t.Chord({VK_CONTROL}, 'X'), t.Chord({VK_CONTROL}, 'V'),
             t.Chord({VK_CONTROL}, 'C');
       },
       "fixed", "fixed"},
      {"password copies and cuts nothing", [](TEdit* e) { e->SetPasswordChar('*'); },
       [](Edits& t) {
         // The whole text is selected, yet the clipboard must keep the "clip" put there by the
         // loop and the text must survive the cut.
         t.Type("secret"), t.Chord({VK_SHIFT}, VK_HOME), t.Chord({VK_CONTROL}, 'C'), t.Chord({VK_CONTROL}, 'X');
       },
       "secret", "clip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a known clipboard. The prepare step runs after it and may put its own text
    // there.
    Clipboard().SetAsText("clip");
    auto* edit = Add<TEdit>(form, "Edit", Bounds(10, 10, 200, 21));
    // An empty std::function throws when called, so cases without a preparation are skipped here.
    if (c.prepare) c.prepare(edit);
    ShowForm();
    Focus(edit);
    c.keys(*this);
    EXPECT_EQ(edit->Text(), c.text);
    EXPECT_EQ(Clipboard().AsText(), c.clipboard);
    delete edit;
  }
}

// A read-only edit shows the face colour where an editable one shows the window colour; a colour of its own stays.
TEST_F(Edits, AReadOnlyEditLooksReadOnly) {
  // The face colour replaces clWindow only; yellow stays yellow on a read-only edit.
  const struct {
    const char* name;
    bool readOnly;
    TColor color;
    TColor shown;
  } cases[] = {{"editable", false, clWindow, clWindow},
               {"read-only", true, clWindow, clBtnFace},
               {"read-only in a colour of its own", true, clYellow, clYellow}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* edit = Add<TEdit>(form, "Edit", Bounds(10, 10, 200, 21));
    edit->SetColor(c.color);
    edit->SetReadOnly(c.readOnly);
    ShowForm();
    Render();
    // Three pixels in from the right edge and the top, inside the border; the edit is empty, so no
    // text is in the way.
    EXPECT_EQ(Pixel(edit, {edit->ClientWidth() - 3, 3}), ColorToRGB(c.shown));
    delete edit;
  }
}

TEST_F(Edits, APasswordEditShowsItsCharacterInPlaceOfTheText) {
  // Two edits of the same size, one hiding "abc" and one really holding "***", must look alike
  // pixel for pixel.
  auto* secret = Add<TEdit>(form, "Secret", Bounds(10, 10, 200, 21));
  auto* stars = Add<TEdit>(form, "Stars", Bounds(10, 40, 200, 21));
  secret->SetPasswordChar('*');
  secret->SetText("abc");
  stars->SetText("***");
  auto* button = Add<TButton>(form, "Button", Bounds(10, 70, 75, 25), "Button");
  ShowForm();
  // The focus goes to a button, so neither edit shows a caret or a selection that would make the
  // pictures differ.
  Focus(button);
  Render();
  for (int y = 0; y < secret->ClientHeight(); ++y) {
    // ASSERT stops at the first differing pixel instead of reporting thousands.
    for (int x = 0; x < secret->ClientWidth(); ++x) ASSERT_EQ(Pixel(secret, {x, y}), Pixel(stars, {x, y})) << x << "," << y;
  }
}

TEST_F(Edits, MouseSetsTheCaretDragsASelectionAndADoubleClickSelectsAWord) {
  auto* edit = Add<TEdit>(form, "Edit", Bounds(10, 10, 300, 21), "alpha beta gamma");
  ShowForm();
  const int y = edit->ClientHeight() / 2;
  // Turns a text prefix into the x where it ends: the text starts 2 pixels in, and the prefix's
  // width in the edit's font is added. "alpha be" has 8 characters, hence the caret at 8.
  auto xOf = [&](const char* prefix) { return 2 + TextExtentOf(edit->Font(), prefix).cx; };
  ClickAt(edit, {xOf("alpha be"), y});
  EXPECT_EQ(GetFocus(), edit->Handle());
  EXPECT_EQ(edit->SelStart(), 8);
  // Pressing after "al" and releasing after "alpha" selects characters 2 to 5, "pha".
  InputMouseDown(MouseButton::Left, edit->ClientToScreen({xOf("al"), y}));
  InputMouseMove(edit->ClientToScreen({xOf("alpha"), y}));
  InputMouseUp(MouseButton::Left, edit->ClientToScreen({xOf("alpha"), y}));
  app->ProcessMessages();
  EXPECT_EQ(edit->SelText(), "pha");
  // Moves the test clock on, so the earlier clicks do not count towards the double click. The two
  // clicks below follow without a pause and at the same place.
  clock.Advance(1000);
  app->ProcessMessages();
  ClickAt(edit, {xOf("alpha be"), y});
  ClickAt(edit, {xOf("alpha be"), y});
  EXPECT_EQ(edit->SelText(), "beta");
}

TEST_F(Edits, OnChangeRunsForEveryChangeAndEnterAndExitFollowTheFocus) {
  auto* edit = Add<TEdit>(form, "Edit", Bounds(10, 10, 200, 21));
  auto* next = Add<TEdit>(form, "Next", Bounds(10, 40, 200, 21));
  // Changes are logged with the text as it is at that moment, so the log also shows that the event
  // comes after the change.
  edit->OnChange = [&](TComponent*) { events.push_back("change " + edit->Text()); };
  edit->OnEnter = [&](TComponent*) { events.push_back("enter"); };
  edit->OnExit = [&](TComponent*) { events.push_back("exit"); };
  ShowForm();
  Focus(edit);
  Type("ab");
  Keys({VK_LEFT, VK_LEFT});  // no change
  edit->SetText("code");
  Keys({VK_TAB});
  EXPECT_EQ(GetFocus(), next->Handle());
  // Checked before the focus comes back, since returning to the edit logs further events.
  EXPECT_THAT(events, ElementsAre("enter", "change a", "change ab", "change code", "exit"));
  // Coming back by the keyboard selects the whole text; a click places the caret instead.
  ShiftTab();
  EXPECT_EQ(edit->SelLength(), 4);
  Keys({VK_TAB});
  // At x = 2 the click falls before the first letter, so the caret goes to 0 and the selection of
  // all 4 characters is dropped.
  ClickAt(edit, {2, edit->ClientHeight() / 2});
  EXPECT_EQ(edit->SelLength(), 0);
  EXPECT_EQ(edit->SelStart(), 0);
}

TEST_F(Edits, AReadOnlyMemoAppendsLinesScrollsToTheEndAndCopiesAllItsText) {
  auto* memo = Add<TMemo>(form, "Memo", Bounds(10, 10, 200, 80));
  memo->SetReadOnly(true);
  memo->SetScrollBars(TScrollStyle::ssVertical);
  ShowForm();
  // Add ends what it appends with a line break. As this text also starts with one, a single call
  // makes two lines: an empty one and the message.
  memo->Lines().Add("\r\nIncoming call...");
  EXPECT_EQ(memo->Text(), "\r\nIncoming call...\r\n");
  EXPECT_EQ(memo->Lines().Count(), 2);
  EXPECT_EQ(memo->Lines()[1], "Incoming call...");
  for (int i = 0; i < 20; ++i) memo->Lines().Add("line " + std::to_string(i));
  // 2 lines from before and 20 new ones; the last has index 21.
  EXPECT_EQ(memo->Lines().Count(), 22);
  EXPECT_EQ(memo->Lines()[21], "line 19");
  // The memo is 80 pixels high and shows a few lines at a time, so the first visible one must have
  // moved well down.
  EXPECT_GT(memo->TopLine(), 10) << "scrolled to the end";
  EXPECT_EQ(GetScrollPos(memo->Handle(), SB_VERT), memo->TopLine());
  Focus(memo);
  Type("x");
  Keys({VK_RETURN});
  EXPECT_EQ(memo->Lines().Count(), 22) << "read-only";
  memo->SelectAll();
  memo->CopyToClipboard();
  EXPECT_EQ(Clipboard().AsText(), memo->Text());
  // ReadOnly stops the user, not the code: lines can still be deleted and inserted. The empty
  // first line is exchanged while the second stays where it is.
  memo->Lines().Delete(0);
  memo->Lines().Insert(0, "first");
  EXPECT_EQ(memo->Lines()[0], "first");
  EXPECT_EQ(memo->Lines()[1], "Incoming call...");
}

TEST_F(Edits, AMemoTakesEnterAndMovesBetweenLines) {
  auto* memo = Add<TMemo>(form, "Memo", Bounds(10, 10, 200, 80));
  auto* ok = Add<TButton>(form, "OK", Bounds(10, 100, 75, 25), "OK");
  // The default button is there to catch an Enter that the memo lets through to the form.
  ok->SetDefault(true);
  ok->OnClick = [&](TComponent*) { events.push_back("ok"); };
  ShowForm();
  Focus(memo);
  Type("ab");
  Keys({VK_RETURN});
  Type("cd");
  // Up keeps the column: from after "cd" the caret goes to after "ab", so X gives "abX".
  Keys({VK_UP});
  Type("X");
  EXPECT_EQ(memo->Text(), "abX\r\ncd");
  Keys({VK_DOWN, VK_END, VK_BACK});
  EXPECT_EQ(memo->Text(), "abX\r\nc");
  // From the start of the second line, one backspace removes both characters of the line break and
  // joins the lines.
  Keys({VK_HOME, VK_BACK});
  EXPECT_EQ(memo->Text(), "abXc") << "a line break is deleted whole";
  EXPECT_TRUE(events.empty()) << "Enter stays in the memo";
}

using Lists = ControlsTest;

TEST_F(Lists, ADropDownListOpensWithAltDownAndTheMouseChoosesWithKeysOrAClickAndEscChangesNothing) {
  auto* combo = Add<TComboBox>(form, "Combo", Bounds(10, 10, 150, 21));
  auto* cancel = Add<TButton>(form, "Cancel", Bounds(200, 10, 75, 25), "Cancel");
  // Esc must close the open list without reaching this button; the log below holds no "cancel".
  cancel->SetCancel(true);
  cancel->OnClick = [&](TComponent*) { events.push_back("cancel"); };
  combo->SetStyle(TComboBoxStyle::csDropDownList);
  for (const char* item : {"Top Left", "Top Right", "Center", "Bottom Left"}) combo->Items().Add(item);
  combo->SetItemIndex(1);
  combo->OnChange = [&](TComponent*) { events.push_back("change " + combo->Text()); };
  ShowForm();
  Focus(combo);
  struct Step {
    const char* name;
    std::function<void()> act;
    bool dropped;
    int itemIndex;
  };
  // The steps run on one combo and start from item 1. Reopening starts from the chosen item, not
  // from the highlight that Esc gave up: two downs from 1 give 3. On the closed list Up moves 3 to
  // 2 at once. A typed b goes from 0 to "Bottom Left", 3. The last Up moves the highlight alone,
  // so the press elsewhere leaves 3.
  const std::vector<Step> steps = {
      {"alt+down opens", [&] { Chord({VK_MENU}, VK_DOWN); }, true, 1},
      {"down moves the highlight only", [&] { Keys({VK_DOWN}); }, true, 1},
      {"esc closes without a change", [&] { Keys({VK_ESCAPE}); }, false, 1},
      {"f4 opens", [&] { Keys({VK_F4}); }, true, 1},
      {"enter chooses the highlight", [&] { Keys({VK_DOWN, VK_DOWN, VK_RETURN}); }, false, 3},
      {"down on the closed list changes at once", [&] { Keys({VK_UP}); }, false, 2},
      {"a click on the box opens", [&] { ClickCenter(combo); }, true, 2},
      {"a click on an item chooses it", [&] {
         // The list window is asked for at the time of the click, since it is there only while the
         // list is open. A y of 3 falls in the first row, item 0.
         TWinControl* list = combo->DropDownWindow();
         ASSERT_NE(list, nullptr);
         ClickAt(list, {10, combo->ItemHeight() * 0 + 3});
       }, false, 0},
      {"a typed letter selects the next item starting with it", [&] { Type("b"); }, false, 3},
      {"f4 opens again", [&] { Keys({VK_F4, VK_UP}); }, true, 3},
      {"a press elsewhere closes without a change", [&] { ClickAt(form, {400, 300}); }, false, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    // The window's kind is checked in the steps that leave the list open; otherwise there is no
    // window to ask.
    if (TWinControl* list = combo->DropDownWindow()) {
      // The kind of window the presenters keep from taking the focus: an owned tool popup.
      EXPECT_EQ(GetWindow(list->Handle(), GW_OWNER), form->Handle());
      EXPECT_TRUE(GetWindowLongPtr(list->Handle(), GWL_STYLE) & WS_POPUP);
      EXPECT_TRUE(GetWindowLongPtr(list->Handle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    }
    EXPECT_EQ(combo->DroppedDown(), step.dropped);
    EXPECT_EQ(combo->ItemIndex(), step.itemIndex);
    EXPECT_EQ(GetFocus(), combo->Handle()) << "the list never takes the focus";
    EXPECT_EQ(GetActiveWindow(), form->Handle());
  }
  // One change each for Enter, the arrow on the closed list, the click and the typed letter.
  // Moving the highlight and closing without a choice log nothing.
  EXPECT_THAT(events, ElementsAre("change Bottom Left", "change Center", "change Top Left", "change Bottom Left"));
  combo->SetItemIndex(2);
  EXPECT_EQ(combo->Text(), "Center");
  EXPECT_EQ(events.size(), 4u) << "code fires nothing";
  combo->SetDroppedDown(true);
  Focus(cancel);
  EXPECT_FALSE(combo->DroppedDown()) << "losing the focus closes the list";
}

TEST_F(Lists, AnEditableComboKeepsItsMaxLengthAndTellsItsExit) {
  auto* combo = Add<TComboBox>(form, "Separator", Bounds(10, 10, 60, 21));
  auto* next = Add<TEdit>(form, "Next", Bounds(10, 40, 100, 21));
  combo->Items().Add("-");
  combo->Items().Add("/");
  combo->SetMaxLength(1);
  // The handler itself replaces an empty text by a space, so the log shows that an exit handler
  // can still correct the text.
  combo->OnExit = [&](TComponent*) {
    if (combo->Text().empty()) combo->SetText(" ");
    events.push_back("exit '" + combo->Text() + "'");
  };
  ShowForm();
  Focus(combo);
  // With a limit of one character the b is refused.
  Type("ab");
  EXPECT_EQ(combo->Text(), "a");
  Keys({VK_BACK});
  Keys({VK_TAB});
  EXPECT_EQ(GetFocus(), next->Handle());
  Focus(combo);
  // The text " " matches no item, so Down starts at the first one.
  Keys({VK_DOWN});
  EXPECT_EQ(combo->Text(), "-");
  EXPECT_EQ(combo->ItemIndex(), 0);
  // The limit of one is already used up by "-", so the new character can only get in by replacing
  // the selection.
  Type(".");
  EXPECT_EQ(combo->Text(), ".") << "focus selected the text, which the character replaced";
  // A single exit: after the second Focus the combo keeps the focus to the end.
  EXPECT_THAT(events, ElementsAre("exit ' '"));
}

TEST_F(Lists, AnOwnerDrawnComboDrawsEachItemThroughOnDrawItemWithItsRectangleAndState) {
  auto* combo = Add<TComboBox>(form, "Priority", Bounds(10, 10, 120, 21));
  combo->SetStyle(TComboBoxStyle::csOwnerDrawFixed);
  for (const char* item : {"B", "L", "N", "H"}) combo->Items().Add(item);
  combo->SetItemIndex(2);
  struct Drawn {
    int index;
    TRect rect;
    bool selected, edit;
  };
  std::vector<Drawn> drawn;
  combo->OnDrawItem = [&](TWinControl* control, int index, TRect rect, TOwnerDrawState state) {
    // The state is stored with the rectangle, because the same handler draws both the box itself
    // and the rows of the list, and odComboBoxEdit tells them apart.
    drawn.push_back({index, rect, state.Contains(TOwnerDrawStateItem::odSelected),
                     state.Contains(TOwnerDrawStateItem::odComboBoxEdit)});
    auto* self = static_cast<TComboBox*>(control);
    self->Canvas()->FillRect(rect);
    self->Canvas()->TextOut(rect.Left + 1, rect.Top, index == 0 ? "Blocked" : "other");
  };
  ShowForm();
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back().index, 2);
  EXPECT_TRUE(drawn.back().edit);
  // Forgets the drawing of the closed box, so what follows belongs to the open list.
  drawn.clear();
  Focus(combo);
  Keys({VK_F4});
  app->ProcessMessages();
  // RDW_UPDATENOW paints before the call returns, so the rows are recorded when the loop reads
  // them.
  RedrawWindow(combo->DropDownWindow()->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  std::vector<int> listed;
  for (const Drawn& d : drawn) {
    if (d.edit) continue;
    listed.push_back(d.index);
    // Row n spans n to n + 1 item heights. The right edge is taken from the rectangle itself, so
    // the width is not tested.
    EXPECT_EQ(d.rect, (TRect{0, d.index * combo->ItemHeight(), d.rect.Right, (d.index + 1) * combo->ItemHeight()}));
    EXPECT_EQ(d.selected, d.index == 2);
  }
  // A superset, because rows may be drawn more than once.
  EXPECT_THAT(listed, ::testing::IsSupersetOf({0, 1, 2, 3}));
}

TEST_F(Lists, AListBoxChoosesByClickAndArrowsAndClicksOncePerChange) {
  auto* list = Add<TListBox>(form, "List", Bounds(10, 10, 120, 60));
  for (int i = 0; i < 10; ++i) list->Items().Add("item " + std::to_string(i));
  list->OnClick = [&](TComponent*) { events.push_back(std::to_string(list->ItemIndex())); };
  ShowForm();
  // Two item heights plus 2 is just inside the third row, index 2.
  ClickAt(list, {10, list->ItemHeight() * 2 + 2});
  EXPECT_EQ(GetFocus(), list->Handle());
  // Down gives 3, Home 0 and End 9. Up at the first item changes nothing, which is why the log has
  // no second "0".
  Keys({VK_DOWN, VK_HOME, VK_UP, VK_END});
  EXPECT_EQ(list->ItemIndex(), 9);
  EXPECT_GT(list->TopIndex(), 0) << "the chosen item scrolled into view";
  EXPECT_THAT(events, ElementsAre("2", "3", "0", "9"));
  // Deleting the chosen item leaves nothing chosen, rather than passing the choice to a neighbour.
  list->Items().Delete(9);
  EXPECT_EQ(list->ItemIndex(), -1);
}

using Containers = ControlsTest;

TEST_F(Containers, PanelsAndGroupBoxesGiveTheirChildrenTheAreaInsideTheirEdgesAndPanelsMeasureText) {
  auto* panel = Add<TPanel>(form, "Panel", Bounds(10, 10, 200, 100), "Caption");
  panel->SetBevelOuter(TBevelCut::bvLowered);
  panel->SetBevelInner(TBevelCut::bvRaised);
  panel->SetBorderWidth(2);
  auto* inner = Add<TPanel>(panel, "Inner", Bounds(0, 0, 10, 10));
  inner->SetAlign(TAlign::alClient);
  // The edge is 4 wide: 1 for the outer bevel, 2 for the border, 1 for the inner bevel. From 200
  // by 100 that leaves 4 to 196 and 4 to 96.
  EXPECT_EQ(inner->BoundsRect(), (TRect{4, 4, 196, 96}));
  auto* group = Add<TGroupBox>(form, "Group", Bounds(220, 10, 200, 100), "Group");
  auto* fill = Add<TPanel>(group, "Fill", Bounds(0, 0, 10, 10));
  fill->SetAlign(TAlign::alClient);
  // A group box keeps its top free for the caption, one text height.
  EXPECT_EQ(fill->Top(), TextExtentOf(group->Font(), "Group").cy);
  EXPECT_EQ(panel->TextExtent("Caption"), TextExtentOf(panel->Font(), "Caption"));
  // Enlarging the panel's own font must show in its measurement, while the group box keeps its
  // font for comparison.
  panel->Font().SetSize(24);
  EXPECT_GT(panel->TextExtent("Caption").cy, TextExtentOf(group->Font(), "Caption").cy);
  ShowForm();
  Render();
  EXPECT_EQ(Pixel(panel, {0, 0}), ColorToRGB(clBtnShadow)) << "lowered outer bevel";
  // Pixel 0 is the outer bevel, 1 and 2 are the border, so 3 is the inner bevel.
  EXPECT_EQ(Pixel(panel, {3, 3}), ColorToRGB(clBtnHighlight)) << "raised inner bevel inside the border";
}

// A panel's paint covers its whole client area, so its background is left to the paint; a control whose paint does
// not is filled with its colour first.
TEST_F(Containers, APanelLeavesItsBackgroundToItsPaint) {
  auto* panel = Add<TPanel>(form, "Panel", Bounds(10, 10, 50, 30));
  auto* group = Add<TGroupBox>(form, "Group", Bounds(70, 10, 50, 30), "");
  for (TWinControl* control : {static_cast<TWinControl*>(panel), static_cast<TWinControl*>(group)}) {
    control->SetColor(clRed);
  }
  ShowForm();
  for (const auto& [control, erased] : {std::pair<TWinControl*, bool>{panel, false}, {group, true}}) {
    SCOPED_TRACE(control->Name());
    TBitmap bitmap;
    bitmap.SetSize(50, 30);
    bitmap.Canvas().Brush().SetColor(clWhite);
    // Starts from white, so red at (5, 5) can only come from the erase message.
    bitmap.Canvas().FillRect({0, 0, 50, 30});
    // The message carries the bitmap's canvas as its device context, so the erasing happens there
    // and not on the form. SendMessage returns after the handling, while the bitmap still exists.
    const WPARAM dc = reinterpret_cast<WPARAM>(&bitmap.Canvas().Handle());
    EXPECT_EQ(SendMessage(control->Handle(), WM_ERASEBKGND, dc, 0), 1) << "the background counts as erased";
    EXPECT_EQ(bitmap.Canvas().Pixel(5, 5), erased ? clRed : clWhite);
  }
  Render();
  EXPECT_EQ(Pixel(panel, {5, 5}), ColorToRGB(clRed)) << "the panel's paint fills it";
}

// Disabling a container disables what it holds: its windowed and its graphic children take no clicks until it is
// enabled again, and they hear of the change.
TEST_F(Containers, TheChildrenOfADisabledGroupBoxTakeNoClicks) {
  auto* group = Add<TGroupBox>(form, "Group", Bounds(10, 10, 300, 150), "Group");
  auto* button = Add<TButton>(group, "Button", Bounds(10, 30, 100, 30), "Button");
  auto* check = Add<TCheckBox>(group, "Check", Bounds(10, 70, 100, 20), "Check");
  auto* label = Add<TLabel>(group, "Label", Bounds(150, 30, 100, 20), "Label");
  button->OnClick = [&](TComponent*) { events.push_back("button"); };
  label->OnClick = [&](TComponent*) { events.push_back("label"); };
  std::vector<UINT> heard;
  // The original procedure is kept because the replacement passes each message on to it; without
  // that the button would stop working.
  const TWndMethod original = button->WindowProc;
  button->WindowProc = [&](TMessage& m) {
    if (m.Msg == CM_ENABLEDCHANGED) heard.push_back(m.Msg);
    original(m);
  };
  ShowForm();
  group->SetEnabled(false);
  app->ProcessMessages();
  ClickCenter(button);
  ClickCenter(check);
  // The label has no window of its own, so the disabled group box has to keep this click from it.
  ClickAt(label, {5, 5});
  EXPECT_THAT(events, ::testing::IsEmpty());
  EXPECT_FALSE(check->Checked());
  EXPECT_THAT(heard, ElementsAre(CM_ENABLEDCHANGED));
  EXPECT_TRUE(button->Enabled()) << "its own setting stays";

  group->SetEnabled(true);
  app->ProcessMessages();
  ClickCenter(button);
  ClickAt(label, {5, 5});
  EXPECT_THAT(events, ElementsAre("button", "label"));
  // One message for disabling and one for enabling.
  EXPECT_EQ(heard.size(), 2u);
  // Put back because the replacement refers to locals of this test.
  button->WindowProc = original;
}

TEST_F(Containers, AnImageDrawsItsIconOrItsBitmapCentredOrStretched) {
  auto* image = Add<TImage>(form, "Image", Bounds(10, 10, 40, 40));
  image->Bitmap().SetSize(10, 10);
  image->Bitmap().Canvas().Brush().SetColor(clBlue);
  image->Bitmap().Canvas().FillRect({0, 0, 10, 10});
  form->SetColor(clWhite);
  ShowForm();
  Render();
  // Neither centred nor stretched, the 10 by 10 bitmap sits in the top left corner and leaves (20,
  // 20) free. Centred it covers 15 to 24, and stretched it reaches the last pixel, 39.
  EXPECT_EQ(Pixel(image, {0, 0}), clBlue);
  EXPECT_EQ(Pixel(image, {20, 20}), clWhite);
  image->SetCenter(true);
  Render();
  EXPECT_EQ(Pixel(image, {0, 0}), clWhite);
  EXPECT_EQ(Pixel(image, {20, 20}), clBlue);
  image->SetCenter(false);
  image->SetStretch(true);
  Render();
  EXPECT_EQ(Pixel(image, {39, 39}), clBlue);
  // An icon, transparent where its pixels are, goes before the bitmap.
  auto picture = std::make_shared<TSurface>(8, 8, false, 0x00000000u);
  // The single visible pixel of the icon; the others keep the zero alpha they were made with.
  picture->SetPixel(0, 0, ColorToPixel(clRed));
  TIcon icon;
  icon.SetImage(picture);
  image->SetIcon(icon);
  Render();
  EXPECT_EQ(Pixel(image, {0, 0}), clRed);
  // Stretch is still on, yet the icon is drawn at its own size: stretched from 8 to 40, the red
  // pixel would have covered (1, 1) too. White at (20, 20) shows that the bitmap is not drawn
  // beneath it.
  EXPECT_EQ(Pixel(image, {1, 1}), clWhite);
  EXPECT_EQ(Pixel(image, {20, 20}), clWhite);
}

} // namespace
} // namespace qv::testing
