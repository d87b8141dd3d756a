/*
 * Drives a data-bound edit and combo box on a shown form with simulated keys and clicks, and
 * checks how they exchange values with a memory data set. The fixture builds the chain from the
 * data set over the data source to the controls. The tests move, post or close the set and read
 * the controls, or type and choose in the controls and read the fields. Typed text stays in the
 * edit until it loses the focus or the set is posted, so a test has to do one of the two before
 * the field shows it.
 */
#include <gmock/gmock.h>

#include <functional>

#include "controls_fixture.h"
#include "platform/data/memory_dataset.h"
#include "platform/forms/dbctrls.h"

namespace qv::testing {
namespace {

// A phone book of three entries (NAME, PRIORITY) behind a data source, an edit on NAME, an owner-drawn combo with
// fixed items on PRIORITY and a plain edit to move the focus to.
class DataControls : public ControlsTest {
protected:
  // The fields are defined before the set is opened, and the cursor goes back to the first record
  // after the appends, so a test starts on Ann with priority N.
  void SetUp() override {
    ControlsTest::SetUp();
    names.FieldDefs().Add("NAME", TFieldType::ftString, 20);
    names.FieldDefs().Add("PRIORITY", TFieldType::ftString, 1);
    names.Open();
    for (const auto& [name, priority] : {std::pair{"Ann", "N"}, {"Bob", "H"}, {"Cy", "L"}}) {
      names.AppendRecord({Variant(name), Variant(priority)});
    }
    names.First();
    source.SetDataSet(&names);
    edit = Add<TDBEdit>(form, "NameEdit", Bounds(10, 10, 150, 21));
    edit->SetDataSource(&source);
    edit->SetDataField("NAME");
    combo = Add<TDBComboBox>(form, "PriorityCombo", Bounds(10, 40, 80, 21));
    combo->SetStyle(TComboBoxStyle::csOwnerDrawFixed);
    // The order gives the indexes the tests count on: B is 0, L is 1, N is 2 and H is 3.
    for (const char* item : {"B", "L", "N", "H"}) combo->Items().Add(item);
    combo->SetDataSource(&source);
    combo->SetDataField("PRIORITY");
    other = Add<TEdit>(form, "Other", Bounds(10, 70, 150, 21));
    ShowForm();
  }
  // The bound controls are deleted while the source and the set still exist: those two are members
  // and are destroyed with the fixture, after TearDown.
  void TearDown() override {
    delete edit;
    delete combo;
    ControlsTest::TearDown();
  }
public:
  String Name() { return names.FieldByName("NAME").AsString(); }
  String Priority() { return names.FieldByName("PRIORITY").AsString(); }

  // Public, because the lock functions in the table of cases reach these members through a
  // DataControls reference, which protected access would not allow from a derived test class. The
  // set is declared before the source, so the source that points to it is destroyed first.
  TMemoryDataSet names;
  TDataSource source{nullptr};
  TDBEdit* edit = nullptr;
  TDBComboBox* combo = nullptr;
  TEdit* other = nullptr;
};

TEST_F(DataControls, BothShowTheActiveRecordAndFollowEveryScroll) {
  EXPECT_EQ(edit->Text(), "Ann");
  EXPECT_EQ(combo->Text(), "N");
  names.Next();
  EXPECT_EQ(edit->Text(), "Bob");
  // Bob's priority H is the last of the four items.
  EXPECT_EQ(combo->ItemIndex(), 3);
  names.Last();
  EXPECT_EQ(edit->Text(), "Cy");
  EXPECT_EQ(combo->Text(), "L");
  names.Close();
  EXPECT_EQ(edit->Text(), "");
  EXPECT_EQ(combo->ItemIndex(), -1);
}

TEST_F(DataControls, TypingEditsTheSetLeavingWritesTheFieldAndPostStoresIt) {
  Focus(edit);
  // End puts the caret behind the text, so the letters are appended whatever the focus selected:
  // Ann becomes Annie.
  Keys({VK_END});
  Type("ie");
  EXPECT_EQ(names.State(), TDataSetState::dsEdit);
  EXPECT_EQ(Name(), "Ann") << "the field is written when the control is left";
  Focus(other);
  EXPECT_EQ(Name(), "Annie");
  names.Post();
  // Scrolling away and back makes the record be read again, so the checks see what was stored and
  // not what was left in the edit.
  names.Next();
  names.First();
  EXPECT_EQ(Name(), "Annie");
  EXPECT_EQ(edit->Text(), "Annie");
}

TEST_F(DataControls, PostWritesTheTextOfTheFocusedControlAndCancelOrEscShowsTheFieldAgain) {
  Focus(edit);
  Keys({VK_END});
  Type("x");
  names.Post();
  EXPECT_EQ(Name(), "Annx");

  // The edit kept the focus through Post, so typing goes on behind the x and starts a new edit of
  // the record.
  Type("y");
  EXPECT_EQ(edit->Text(), "Annxy");
  names.Cancel();
  EXPECT_EQ(edit->Text(), "Annx");
  EXPECT_EQ(names.State(), TDataSetState::dsBrowse);

  Keys({VK_END});
  Type("z");
  Keys({VK_ESCAPE});
  EXPECT_EQ(edit->Text(), "Annx");
  // Leaving the control and posting after Escape must not bring the dropped z back into the field.
  Focus(other);
  names.Post();
  EXPECT_EQ(Name(), "Annx");
}

// The edit takes no more characters than its string field holds; a length of its own set by the caller stays.
TEST_F(DataControls, TheEditTakesNoMoreThanTheFieldsSize) {
  EXPECT_EQ(edit->MaxLength(), 20);
  Focus(edit);
  Keys({VK_END});
  // Ann takes 3 of the 20 places, so 17 of the 30 letters get in.
  Type(std::string(30, 'n'));
  EXPECT_EQ(edit->Text().size(), 20u);
  Focus(other);
  EXPECT_EQ(Name().size(), 20u);

  edit->SetDataField("PRIORITY");
  EXPECT_EQ(edit->MaxLength(), 1);
  edit->SetDataField("");
  EXPECT_EQ(edit->MaxLength(), 0) << "no field, no limit";
  edit->SetMaxLength(5);
  edit->SetDataField("NAME");
  EXPECT_EQ(edit->MaxLength(), 5);
}

// Browsing, the edit waits for the first key to edit and looks editable; a read-only one looks read-only.
TEST_F(DataControls, TheEditLooksReadOnlyOnlyWhenItCannotEdit) {
  Render();
  // The pixel lies near the upper right corner, away from the short text, and so shows the
  // background.
  EXPECT_EQ(Pixel(edit, {edit->ClientWidth() - 3, 3}), ColorToRGB(clWindow));
  edit->SetReadOnly(true);
  Render();
  EXPECT_EQ(Pixel(edit, {edit->ClientWidth() - 3, 3}), ColorToRGB(clBtnFace));
}

TEST_F(DataControls, TheComboWritesTheChosenItemsText) {
  Focus(combo);
  Keys({VK_HOME});
  EXPECT_EQ(combo->Text(), "B");
  EXPECT_EQ(names.State(), TDataSetState::dsEdit);
  // Down goes from B at 0 to L at 1, and Post collects it while the combo still has the focus.
  Keys({VK_DOWN});
  names.Post();
  EXPECT_EQ(Priority(), "L");
  names.Next();
  EXPECT_EQ(combo->Text(), "H");
}

TEST_F(DataControls, NothingIsTypedOrChosenWhenTheSetTheFieldOrTheControlCannotBeEdited) {
  struct Case {
    const char* name;
    std::function<void(DataControls&)> lock;
  };
  const std::vector<Case> cases = {
      {"read-only data set", [](DataControls& t) { t.names.SetReadOnly(true); }},
      {"auto-edit off", [](DataControls& t) { t.source.SetAutoEdit(false); }},
      {"read-only fields",
       [](DataControls& t) {
         t.names.FieldByName("NAME").SetReadOnly(true);
         t.names.FieldByName("PRIORITY").SetReadOnly(true);
       }},
      {"read-only controls",
       [](DataControls& t) {
         t.edit->SetReadOnly(true);
         t.combo->SetReadOnly(true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.lock(*this);
    Focus(edit);
    Keys({VK_END});
    Type("q");
    Keys({VK_BACK, VK_DELETE});
    Chord({VK_CONTROL}, 'X');
    Focus(combo);
    Keys({VK_DOWN});
    ClickCenter(combo);
    // Whether a click opens the list depends on the lock. If it does, Home and Return try to
    // choose B and close the list again.
    if (combo->DroppedDown()) Keys({VK_HOME, VK_RETURN});
    Focus(other);
    EXPECT_EQ(edit->Text(), "Ann");
    EXPECT_EQ(combo->Text(), "N");
    EXPECT_EQ(names.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Name(), "Ann");
    EXPECT_EQ(Priority(), "N");
    // All locks are undone, so the next case is tested with its own lock alone.
    names.SetReadOnly(false);
    source.SetAutoEdit(true);
    names.FieldByName("NAME").SetReadOnly(false);
    names.FieldByName("PRIORITY").SetReadOnly(false);
    edit->SetReadOnly(false);
    combo->SetReadOnly(false);
  }
}

TEST_F(DataControls, ADataSetInEditStateWithAutoEditOffStillTakesTyping) {
  // Auto-edit off keeps the controls from starting an edit; here the program starts it with Edit.
  source.SetAutoEdit(false);
  names.Edit();
  Focus(edit);
  Keys({VK_END});
  Type("a");
  Focus(other);
  names.Post();
  EXPECT_EQ(Name(), "Anna");
}

TEST_F(DataControls, ADataSourceFreedFirstLeavesTheControlsEmpty) {
  // On the heap, so that it can be destroyed while the edit is still bound to it.
  auto* gone = new TDataSource(nullptr);
  gone->SetDataSet(&names);
  edit->SetDataSource(gone);
  EXPECT_EQ(edit->Text(), "Ann");
  delete gone;
  EXPECT_EQ(edit->DataSource(), nullptr);
  EXPECT_EQ(edit->Text(), "");
}

} // namespace
} // namespace qv::testing
