// The tree list's columns customizing window: a tool window above the form listing the hidden columns, from which
// a column is dragged back into the header.
#include <algorithm>

#include "platform/winsys/menu.h"
#include "platform/winsys/window.h"
#include "ui/grid/columns_list_box.h"
#include "ui/grid/tree_list.h"
#include "ui/grid/tree_list_support.h"

namespace qv {

// Builds a floating tool window around a list box bound to this tree list and keeps pointers to
// both until the window closes. Opening first closes a window that is still up, and nothing opens
// while the header is hidden. Closing runs the form's OnClose handler, which saves the position
// for the next opening, clears both pointers and then fires OnEndColumnsCustomizing. The other
// methods test those pointers first, so they can be called at any time.
void TCustomdiTreeList::ColumnsCustomizing() {
  EndColumnsCustomizing();
  if (!showHeader_) return;
  auto* form = new TForm(this);
  form->SetCaption(TreeListUnit::CustomizingCaption());
  form->SetBorderStyle(TFormBorderStyle::bsToolWindow);
  form->SetFormStyle(TFormStyle::fsStayOnTop);
  form->SetClientSize(form->ClientWidth(), 10 * headerHeight_ + 4);
  form->SetWidth(180);
  // The pair (-1000, -1000) stands for no position to restore. The window then goes to the parent
  // form's bottom right corner, held at 0 or above: a parent at 100 with width 800 puts the 180
  // wide window at 720.
  if (customizingPos_.X != -1000 || customizingPos_.Y != -1000) {
    form->SetBounds(customizingPos_.X, customizingPos_.Y, form->Width(), form->Height());
  } else if (TCustomForm* parent = GetParentForm(this); parent != nullptr) {
    form->SetBounds(std::max(parent->Left() + parent->Width() - form->Width(), 0),
                    std::max(parent->Top() + parent->Height() - form->Height(), 0), form->Width(), form->Height());
  }
  form->OnActivate = [this](TComponent*) { HideEditor(); };
  form->OnClose = [this, form](TComponent*, TCloseAction& action) {
    // Read here, while the form still exists; caFree has it released after the close.
    customizingPos_ = {form->Left(), form->Top()};
    action = TCloseAction::caFree;
    customizingForm_ = nullptr;
    columnsListBox_ = nullptr;
    if (OnEndColumnsCustomizing) OnEndColumnsCustomizing(this);
  };
  auto* box = new TColumnsListBox(form);
  box->SetAlign(TAlign::alClient);
  box->Items().SetSorted(true);
  box->SetParent(form);
  box->SetTreeList(this);
  customizingForm_ = form;
  columnsListBox_ = box;
  // The window menu keeps Move and Close only.
  if (HMENU menu = GetSystemMenu(form->Handle(), false); menu != nullptr) {
    // Runs backwards because deleting by position shifts the items after it.
    for (int i = GetMenuItemCount(menu) - 1; i >= 0; --i) {
      const UINT id = GetMenuItemID(menu, i);
      if (id != SC_MOVE && id != SC_CLOSE) DeleteMenu(menu, static_cast<UINT>(i), MF_BYPOSITION);
    }
  }
  form->Show();
}

void TCustomdiTreeList::EndColumnsCustomizing() {
  if (customizingForm_ != nullptr) customizingForm_->Close();
}

bool TCustomdiTreeList::PointInCustomizingForm(TPoint screenPoint) {
  if (customizingForm_ == nullptr || !customizingForm_->Visible()) return false;
  const TPoint p = customizingForm_->ScreenToClient(screenPoint);
  return customizingForm_->ClientRect().Contains(p.X, p.Y);
}

void TCustomdiTreeList::UpdateCustomizingColumns() {
  if (columnsListBox_ != nullptr) columnsListBox_->UpdateItems();
}

} // namespace qv
