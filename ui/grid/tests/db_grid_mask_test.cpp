// The data grid's mask column and its editor: the open masked editor's picture, the edited value written into the
// field, and the mask column's editor under a column that has no mask.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/winsys/input.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"
#include "ui/grid/db_grid.h"
#include "ui/grid/in_place_mask_edit.h"
#include "ui/grid/tests/db_grid_fixture.h"
#include "ui/grid/tests/golden.h"

namespace qv::testing {
namespace {

// Three calls; NAME edited through a mask column, COUNT (the key) through a plain one.
class GridMaskTest : public GridFormTest {
protected:
  void SetUp() override {
    GridFormTest::SetUp();
    for (int i = 1; i <= 3; ++i) data->AddRow("", i);
    data->First();
    grid = Make<TdiVOVora>(*form, form, "Grid", {0, 0, 300, 120});
    grid->SetBorderStyle(TFormBorderStyle::bsNone);
    mask = static_cast<TdiVOVoraMaskColumn*>(grid->CreateColumn(TdiVOVoraMaskColumn::Class()));
    mask->SetFieldName("NAME");
    mask->SetWidth(90);
    mask->SetEditMask("99/99/00");
    TdiDBTreeListColumn* count = grid->CreateColumn(TdiVOVoraColumn::Class());
    count->SetFieldName("COUNT");
    count->SetWidth(60);
    grid->SetKeyField("COUNT");
    grid->SetDataSource(source.get());
    ShowForm();
    grid->SetFocus();
    grid->SetFocusedNode(grid->GetNode(0), 0, true);
    app->ProcessMessages();
  }
  void TearDown() override {
    ResetInput();
    GridFormTest::TearDown();
  }
  void Key(int vk) {
    InputKey(vk);
    app->ProcessMessages();
  }
  // The grid's pixels as the screen shows them, the editor's window painted over its cell.
  TSurface GridOnScreen() {
    RedrawWindow(grid->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    TRect r;
    GetWindowRect(grid->Handle(), r);
    std::shared_ptr<TSurface> shot = TakeScreenshot();
    TSurface part(r.Width(), r.Height());
    for (int y = 0; y < r.Height(); ++y) {
      for (int x = 0; x < r.Width(); ++x) part.SetPixel(x, y, shot->Pixel(r.Left + x, r.Top + y));
    }
    return part;
  }
  TdiInplaceDBTreeListMaskEdit* Editor() const {
    return dynamic_cast<TdiInplaceDBTreeListMaskEdit*>(grid->InplaceEditor());
  }

  TdiVOVora* grid = nullptr;
  TdiVOVoraMaskColumn* mask = nullptr;

public:
  TApplication& App() { return *app; }
  std::vector<String>& Errors() { return errors; }
};

TEST_F(GridMaskTest, TheOpenMaskedEditorShowsItsBlanks) {
  Key(VK_F2);
  ASSERT_NE(Editor(), nullptr);
  EXPECT_EQ(GetWindowText(Editor()->Handle()), "__/__/__");
  EXPECT_EQ(Editor()->GetEditingText(), "");
  ExpectMatchesGolden(GridOnScreen(), "mask_editor_open");
}

TEST_F(GridMaskTest, TabWritesTheEditedValueIntoTheField) {
  struct Case {
    const char* mask;
    const char* typed;
    const char* stored;
  };
  const Case cases[] = {
      {"99/99/00", "123456", "12/34/56"},
      {"99/99/00;0;_", "123456", "123456"},
      {"99/99/99", "1", "1 /  /  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask + std::string(" ") + c.typed);
    mask->SetEditMask(c.mask);
    data->First();
    grid->SetFocusedNode(grid->GetNode(0), 0, true);
    app->ProcessMessages();
    Key(VK_F2);
    ASSERT_NE(Editor(), nullptr);
    InputText(c.typed);
    app->ProcessMessages();
    Key(VK_TAB);
    EXPECT_TRUE(errors.empty());
    data->First();
    EXPECT_EQ(data->FieldByName("NAME").AsString(), c.stored);
    errors.clear();
    grid->CancelEditor();
    if (data->State() != TDataSetState::dsBrowse) data->Cancel();
  }
}

TEST_F(GridMaskTest, TheFieldsMaskServesWhenTheColumnHasNone) {
  mask->RestoreDefaults();
  data->FieldByName("NAME").SetEditMask("00-00");
  Key(VK_F2);
  ASSERT_NE(Editor(), nullptr);
  EXPECT_EQ(Editor()->EditMask(), "00-00");
  EXPECT_EQ(GetWindowText(Editor()->Handle()), "__-__");
}

// The form goes while the grid's editor holds a text that the editor or the field refuses: its columns go first,
// each laying the grid out again with the editor still open, and nothing may escape their destructors.
void CloseTheFormOverARefusedText(GridMaskTest& test, TdiVOVora*& grid, TForm*& form, int column, const char* typed) {
  grid->SetFocusedNode(grid->GetNode(0), column, true);
  test.App().ProcessMessages();
  InputKey(VK_F2);
  InputText(typed);
  InputKey(VK_TAB);
  test.App().ProcessMessages();
  EXPECT_EQ(grid->State(), TdiTreeListState::tsEditing);
  delete form;
  form = nullptr;
  grid = nullptr;
}

TEST_F(GridMaskTest, TheFormGoesWhileTheEditorHoldsARequiredBlank) {
  mask->SetEditMask("00/00/00");
  CloseTheFormOverARefusedText(*this, grid, form, 0, "1");
}

TEST_F(GridMaskTest, TheFormGoesWhileTheEditorHoldsADateTheFieldCannotRead) {
  auto* day = static_cast<TdiVOVoraMaskColumn*>(grid->CreateColumn(TdiVOVoraMaskColumn::Class()));
  day->SetFieldName("DAY");
  day->SetEditMask("99/99/00");
  CloseTheFormOverARefusedText(*this, grid, form, 2, "123456");
}

TEST_F(GridMaskTest, TheMaskColumnsEditorUnderAColumnWithoutAMaskRaisesAnInvalidCast) {
  Key(VK_F2);
  TdiInplaceDBTreeListMaskEdit* editor = Editor();
  ASSERT_NE(editor, nullptr);
  grid->CancelEditor();
  grid->SetFocusedNode(grid->GetNode(0), 1, true);
  EXPECT_THROW(editor->GetEditMask(), EInvalidCast);
}

} // namespace
} // namespace qv::testing
