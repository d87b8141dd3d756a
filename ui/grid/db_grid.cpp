/*
 * Drives a data-bound tree list in two modes, and much of the code branches on IsGridMode. In grid
 * mode the nodes are a window onto the link's record buffer: a node's index is a buffer position,
 * and its cells are read by making that record active for a moment. Otherwise the nodes keep their
 * own text and value records. ReLoadGroupList remaps the fields and loads the rows again.
 * UpdateScrollBars matches the buffer and node count to the screen, then UpdateActive moves the
 * focus to the active record, so the count must be right first.
 */
#include "ui/grid/db_grid.h"

#include <algorithm>
#include <utility>

#include "platform/data/field_types.h"
#include "platform/rtl/strings.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/scroll_bar.h"
#include "platform/winsys/window.h"
#include "ui/grid/columns_list_box.h"
#include "ui/grid/tree_list_support.h"
#include "platform/rtl/flag_scope.h"

namespace qv {
namespace {

// Upper bound for the enumerator values tested in OptionBits; 32 of them just fill the 32-bit
// result.
constexpr int kVOVoraOptionCount = 32;
constexpr int kTreeListOptionCount = 16;

// A node's value record: what the grid keeps beside a cell's text.
struct VariantRecord final : TdiNodeObject {
  TNodeVariantData data;
};

// The tree-list option each grid option turns on (none: the grid's own).
struct OptionMap {
  TdiVOVoraOption grid;
  TdiTreeListOption list;
};
// egoEditing has no entry because it depends on a second option; TreeListOptionsOf handles it by
// itself.
constexpr OptionMap kOptionMap[] = {
    {TdiVOVoraOption::egoColumnSizing, TdiTreeListOption::aoColumnSizing},
    {TdiVOVoraOption::egoColumnMoving, TdiTreeListOption::aoColumnMoving},
    {TdiVOVoraOption::egoTabs, TdiTreeListOption::aoTabs},
    {TdiVOVoraOption::egoTabThrough, TdiTreeListOption::aoTabThrough},
    {TdiVOVoraOption::egoRowSelect, TdiTreeListOption::aoRowSelect},
    {TdiVOVoraOption::egoMultiSelect, TdiTreeListOption::aoMultiSelect},
    {TdiVOVoraOption::egoImmediateEditor, TdiTreeListOption::aoImmediateEditor},
    {TdiVOVoraOption::egoPreview, TdiTreeListOption::aoPreview},
    {TdiVOVoraOption::egoDrawEndEllipsis, TdiTreeListOption::aoDrawEndEllipsis},
    {TdiVOVoraOption::egoAutoWidth, TdiTreeListOption::aoAutoWidth},
    {TdiVOVoraOption::egoExtMultiSelect, TdiTreeListOption::aoExtMultiSelect},
    {TdiVOVoraOption::egoExtCustomizing, TdiTreeListOption::aoExtCustomizing},
    {TdiVOVoraOption::egoHideFocusRect, TdiTreeListOption::aoHideFocusRect},
};

// Starts from an empty set, so a tree-list option that no grid option turns on is absent from the
// result, whatever the tree list had before.
TdiTreeListOptions TreeListOptionsOf(TdiVOVoraOptions options) {
  TdiTreeListOptions result;
  for (const OptionMap& map : kOptionMap) {
    if (options.Contains(map.grid)) result.Include(map.list);
  }
  // Cells can't be edited while whole rows are selected: egoEditing together with egoRowSelect
  // gives aoRowSelect but no aoEditing.
  if (options.Contains(TdiVOVoraOption::egoEditing) && !options.Contains(TdiVOVoraOption::egoRowSelect)) {
    result.Include(TdiTreeListOption::aoEditing);
  }
  return result;
}

} // namespace

// Bit i stands for the enumerator whose value is i, so a set holding the values 0 and 3 gives 1 +
// 8 = 9. Renumbering the enumerators changes the meaning of the bits.
std::uint32_t OptionBits(TdiVOVoraOptions options) {
  std::uint32_t bits = 0;
  for (int i = 0; i < kVOVoraOptionCount; ++i) {
    // The 1 is unsigned and 32 bits wide, which keeps the shift by 31 well defined.
    if (options.Contains(static_cast<TdiVOVoraOption>(i))) bits |= std::uint32_t{1} << i;
  }
  return bits;
}

// Numbers its bits like the overload above, but only the low 16 can be set.
std::uint32_t OptionBits(TdiTreeListOptions options) {
  std::uint32_t bits = 0;
  for (int i = 0; i < kTreeListOptionCount; ++i) {
    if (options.Contains(static_cast<TdiTreeListOption>(i))) bits |= std::uint32_t{1} << i;
  }
  return bits;
}

// The constructor stores this set without going through SetOptions, and it gives the tree list the
// matching options itself. A change here needs the same change there.
TdiVOVoraOptions DefaultVOVoraOptions() {
  using enum TdiVOVoraOption;
  return {egoColumnSizing, egoColumnMoving,  egoEditing,         egoTabThrough, egoCanDelete,
          egoConfirmDelete, egoCanNavigation, egoCancelOnExit, egoImmediateEditor, egoCanInsert};
}

// ---- Node ----

TdiVOVoraNode::TdiVOVoraNode(TCustomDiVOVora* owner) : TdiTreeListTextNode(owner) {}

// The cast is unchecked and the owner is dereferenced, so a node of this type must belong to a
// TCustomDiVOVora, as those from CreateNode do.
TCustomDiVOVora& TdiVOVoraNode::Grid() const { return static_cast<TCustomDiVOVora&>(*Owner()); }

// Returns a copy. A cell without an object, or with an object of another type, reads as
// default-constructed data.
TNodeVariantData TdiVOVoraNode::GetVariantData(int column) const {
  if (const auto* record = dynamic_cast<const VariantRecord*>(GetObject(column))) return record->data;
  return {};
}

void TdiVOVoraNode::SetVariantData(int column, const TNodeVariantData& data) {
  // Columns count from zero, so column 2 needs three cells before an object can be put there.
  PadStrings(column + 1);
  // An existing record is overwritten even by empty data. This must stay ahead of the emptiness
  // test below, or a value once set could not be cleared.
  if (auto* record = dynamic_cast<VariantRecord*>(GetObject(column))) {
    record->data = data;
    return;
  }
  // A cell without a value reads as one without a record (a text column's, mostly): none is made for it.
  if (data.Flags.Empty() && data.Value.IsNull() && data.LookupKey.IsNull()) return;
  auto record = std::make_unique<VariantRecord>();
  record->data = data;
  SetObject(column, std::move(record));
}

Variant TdiVOVoraNode::GetVariantValue(int column) const {
  const TNodeVariantData data = GetVariantData(column);
  // The flag decides, not the value: a record flagged nadValue whose value is null returns null
  // and does not fall back to the cell's text.
  if (data.Flags.Contains(TNodeAssignedDataItem::nadValue)) return data.Value;
  return GetValue(column);
}

long double TdiVOVoraNode::GetSummaryValue() const { return Grid().GetSummaryValue(const_cast<TdiVOVoraNode*>(this)); }

// The data set deletes its current record, so this row has to be the current one before Delete is
// called. In grid mode that holds for the focused row only; otherwise LocateByNode moves the data
// set to the row first.
void TdiVOVoraNode::DeleteRecord() {
  TCustomDiVOVora& grid = Grid();
  TdiGridDataLink& link = *grid.GetDataLink();
  if (!link.Active() || link.DataSet() == nullptr) return;
  if (grid.IsGridMode()) {
    if (grid.GetFocused() != this) return;
  } else {
    // A row with children is refused, and so is any row when the grid may not navigate, since the
    // data set must move to reach the record.
    if (HasChildren() || !grid.CanNavigation()) return;
    const bool useLocate =
        grid.HasOption(TdiVOVoraOption::egoUseLocate) || grid.HasOption(TdiVOVoraOption::egoSmartRefresh);
    // The watch must exist before LocateByNode runs, because that call can free this node. No
    // member may be touched after it until the watch has been asked.
    const TCustomdiTreeList::NodeWatch self(grid, this);
    if (!grid.LocateByNode(grid.GetFocused(), this, useLocate, KeyValue)) return;
    // Moving the data set posted an edit and reloaded the rows: this row is gone, and what it stood for is not
    // known any more.
    if (self.Get() == nullptr) return;
  }
  // The row and its key are noted before the deletion, so code that runs during Delete can see
  // which row is meant. If Delete succeeds the note stays, and ForgetNode drops the node pointer
  // when the node goes.
  grid.SetEditedNode(this, KeyValue);
  try {
    link.DataSet()->Delete();
  } catch (...) {
    // A failed deletion leaves the row in place, so the note is withdrawn before the exception
    // goes on to the caller.
    grid.SetEditedNode(nullptr, Variant::MakeNull());
    throw;
  }
}

// ---- Row bracket ----

TCustomDiVOVora::RowBracket::RowBracket(TCustomDiVOVora& grid, TdiTreeListNode* node) {
  TdiGridDataLink& link = *grid.GetDataLink();
  // Outside grid mode the nodes hold their own text, so there is no record to select. link_ is
  // then not set, and the destructor leaves the link alone.
  if (node == nullptr || !link.Active() || !grid.IsGridMode()) return;
  link_ = &link;
  // The old position is saved before the move; brackets can therefore be nested, each one
  // restoring what it found.
  saved_ = link.ActiveRecord();
  link.SetActiveRecord(node->GetIndex());
}

TCustomDiVOVora::RowBracket::~RowBracket() {
  // Restoring in the destructor also covers early returns and exceptions while the row is being
  // read.
  if (link_ != nullptr) link_->SetActiveRecord(saved_);
}

// ---- Construction ----

TCustomDiVOVora::TCustomDiVOVora(TComponent* owner)
    : TCustomdiDBTreeListControl(owner), link_(*this), options_(DefaultVOVoraOptions()) {
  SetHideFocusRect(false);
  SetPaintStyle(TdiTreeListPaintStyle::psOutlook);
  SetShowGrid(true);
  // This equals TreeListOptionsOf for the default options. The base setter is called directly
  // because options_ already holds the defaults, and this class's SetOptions would return early if
  // given the same set.
  TCustomdiTreeList::SetOptions({TdiTreeListOption::aoColumnSizing, TdiTreeListOption::aoColumnMoving,
                                 TdiTreeListOption::aoEditing, TdiTreeListOption::aoTabThrough,
                                 TdiTreeListOption::aoImmediateEditor});
  // Any change to the bookmark list empties the cached entry, which might otherwise describe a
  // bookmark that has moved or gone.
  bookmarks_.OnChange = [this](TStringList&) { bkmCache_ = {}; };
  TreeListUnit::JoinGrid(*this);
}

TCustomDiVOVora::~TCustomDiVOVora() {
  // The layout is stored first, while the columns and options it describes are still whole.
  StoreLayout();
  // The rows go with the tree list, after this grid's stores are gone.
  ClearEntries();
  // Once the base destructors run, virtual calls no longer reach this class, so its ForgetNode
  // can't take the nodes out of these stores one by one.
  nodeLinks_.clear();
  editedNode_ = nullptr;
  TreeListUnit::LeaveGrid(*this);
}

void TCustomDiVOVora::Loaded() {
  // Declared before the update guard and so destroyed after it: an UpdateActive call made while
  // the update ends still finds the flag set and returns at once.
  FlagScope loading(loadingGrid_);
  UpdateGuard update(*this);
  TCustomdiDBTreeListControl::Loaded();
  RefreshGroupColumns();
  CheckSortedColumns();
  // Default widths come before the stored layout is read, so that stored widths are not
  // overwritten by them.
  RefreshDefaultColumnsWidths();
  if (!Designing()) {
    if (HasOption(TdiVOVoraOption::egoStoreToRegistry) && !RegistryPath().empty()) LoadFromRegistry(RegistryPath());
    // Read after the registry, so with both options on the ini file has the last word.
    if (HasOption(TdiVOVoraOption::egoStoreToIniFile) && !IniFileName().empty()) LoadFromIniFile(IniFileName());
  }
  if (groupColumns_.empty()) CheckSorted();
  if (HasOption(TdiVOVoraOption::egoAutoWidth) && !Designing()) StabilizeAutoWidth();
}

void TCustomDiVOVora::Notification(TComponent* component, TOperation operation) {
  TCustomdiDBTreeListControl::Notification(component, operation);
  // The data source is being freed, so the link must let go of it. SetDataSource asks for this
  // notice through FreeNotification.
  if (operation == TOperation::opRemove && component != nullptr && component == link_.DataSource()) {
    SetDataSource(nullptr);
  }
}

void TCustomDiVOVora::CreateParams(TCreateParams& params) {
  TCustomdiDBTreeListControl::CreateParams(params);
  // With these class styles Windows repaints the whole client area when its width or height
  // changes, not just the newly uncovered strip.
  params.classStyle |= CS_HREDRAW | CS_VREDRAW;
}

// ---- Mode and properties ----

bool TCustomDiVOVora::IsGridMode() const {
  // Loading all records rules grid mode out, even while the link is closed. Without that option
  // only an active link with group columns leaves grid mode, so a grouped grid returns to it when
  // its data set closes.
  if (HasOption(TdiVOVoraOption::egoLoadAllRecords)) return false;
  return !(link_.Active() && !groupColumns_.empty());
}

TdiDBTreeListColumn* TCustomDiVOVora::GroupColumn(int level) const {
  // Any level outside the group columns gives null, which callers have to expect.
  if (level < 0 || level >= GroupColumnsCount()) return nullptr;
  return groupColumns_[static_cast<std::size_t>(level)];
}

void TCustomDiVOVora::SetOptions(TdiVOVoraOptions value) {
  if (value == options_) return;
  const auto changed = [&](TdiVOVoraOption option) { return value.Contains(option) != options_.Contains(option); };
  // Both comparisons must be made before options_ takes the new value; afterwards changed() would
  // find no difference.
  const bool loadAllChanged = changed(TdiVOVoraOption::egoLoadAllRecords);
  const bool indicatorChanged = changed(TdiVOVoraOption::egoIndicator);
  {
    UpdateGuard update(*this);
    TCustomdiTreeList::SetOptions(TreeListOptionsOf(value));
    options_ = value;
    if (indicatorChanged && HandleAllocated()) {
      // Only the frame is recalculated; the other flags keep size, position, stacking order and
      // activation as they are.
      SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    // The vertical bar stays while the widths are fitted to the client.
    if (Options().Contains(TdiTreeListOption::aoAutoWidth) && HandleAllocated()) {
      SCROLLINFO info;
      info.fMask = SIF_ALL;
      GetScrollInfo(Handle(), SB_VERT, info);
      ++info.nMax;
      // The fixed widths are saved before the bar is set, since changing the bar can change the
      // client width and with it the fitted columns.
      SaveColumnFixedWidths();
      SetScrollInfo(Handle(), SB_VERT, info, true);
      StabilizeAutoWidth();
    }
    // With group columns and an active link the grid is out of grid mode whatever this option
    // says, so a reload is needed only without groups.
    if (loadAllChanged && groupColumns_.empty() && !Loading()) {
      CheckSorted();
      ReLoadGroupList();
    }
  }
  // These run after the block above has ended its update, and they work with the new options.
  CalcVisibleIndexs();
  CheckAutoWidth();
  CheckSorted();
}

void TCustomDiVOVora::SetKeyField(const String& name) {
  if (name == keyFieldName_) return;
  // Only the name is kept here; keyField_ itself is looked up in EndCustomLayout.
  keyFieldName_ = name;
  LinkActive(link_.Active());
}

void TCustomDiVOVora::SetDataSource(TDataSource* source) {
  if (source == link_.DataSource()) return;
  // The selection belongs to the old source's rows, so it is cleared while that source is still
  // linked.
  ClearSelection();
  link_.SetDataSource(source);
  if (source != nullptr) source->FreeNotification(this);
  // The mode is asked after the new source is linked, because it depends on whether the link is
  // now active.
  if (IsGridMode()) LinkActive(link_.Active());
}

void TCustomDiVOVora::SetPreviewFieldName(const String& name) {
  if (name == previewFieldName_) return;
  previewFieldName_ = name;
  AssignPreviewField();
  LinkActive(link_.Active());
}

void TCustomDiVOVora::SetPreviewLines(int lines) {
  // Clamping comes before the comparison: 9 becomes 5, and setting 9 again then changes nothing
  // and causes no new layout.
  lines = std::clamp(lines, 0, 5);
  if (lines == previewLines_) return;
  previewLines_ = lines;
  LayoutChanged();
}

// The node is not owned. ForgetNode resets the pointer when the node goes, but leaves the key.
void TCustomDiVOVora::SetEditedNode(TdiTreeListNode* node, const Variant& key) {
  editedNode_ = node;
  editedKey_ = key;
}

// ---- The grid's operations ----

void TCustomDiVOVora::DoChangeNodeEx() {
  // A grid being freed (with its form) tells nobody: the handler's form is half gone.
  if (SelectionLockCount() == 0 && link_.Active() && OnChangeNodeEx && !Destroying()) OnChangeNodeEx(this);
}

// Adds to the mapping without clearing it, so callers run ClearMapping first to avoid mapping a
// field twice.
void TCustomDiVOVora::DefineFieldMap() {
  for (int i = 0; i < GetColumnsCount(); ++i) link_.AddMapping(GetColumn(i)->FieldName());
}

// The rows are reloaded whether the link opens or closes; the flag only decides if the editor is
// closed beforehand.
void TCustomDiVOVora::LinkActive(bool active) {
  if (!active) HideEditor();
  ReLoadGroupList();
}

// The order matters: editor and selection refer to rows and go before them, and the field map is
// rebuilt before the columns and rows that rely on it.
void TCustomDiVOVora::ReLoadGroupList() {
  UpdateGuard update(*this);
  HideEditor();
  // The selection goes first: none of its entries may outlive the rows.
  ClearSelection();
  // A smart reload keeps the present nodes, so LoadGroupList must cope with rows that already
  // exist.
  if (!IsSmartReload()) ClearNodes();
  link_.ClearMapping();
  if (link_.Active()) DefineFieldMap();
  for (int i = 0; i < GetColumnsCount(); ++i) GetColumn(i)->SetFieldName(GetColumn(i)->FieldName());
  LoadGroupList(nullptr);
  // The handler still runs inside the update guard, so what it changes belongs to the same update.
  if (OnReloadGroupList) OnReloadGroupList(this);
}

void TCustomDiVOVora::DoClearNodeData() {
  if (OnClearNodeData) OnClearNodeData(this);
}

void TCustomDiVOVora::DoRefreshNodeData(TdiTreeListNode* node) {
  if (OnRefreshNodeData) OnRefreshNodeData(this, node);
}

void TCustomDiVOVora::Scroll(int distance) {
  if (!IsGridMode()) {
    UpdateActive();
  } else if (HandleAllocated()) {
    // The focused row is measured on both sides of UpdateScrollBars, which can move the focus
    // through UpdateActive. Both its old and its new place are then repainted.
    const TRect before = GetRectNode(GetFocused());
    UpdateScrollBars();
    const TRect after = GetRectNode(GetFocused());
    if (!before.IsEmpty()) ValidateRect(Handle(), &before);
    InvalidateRect(before);
    InvalidateRect(after);
    // The second argument is the distance in pixels: three rows of height 20 scroll by 60.
    if (distance != 0) VScroll(distance, GetNodeHeight(nullptr) * distance, CalcVisibleHeight());
  }
  DoChangeNodeEx();
}

// ---- Data changes ----

void TCustomDiVOVora::UpdateData() { HideEditor(); }

// Brings the focus in line with the data set's current record. Outside grid mode the row is found
// by its id; in grid mode the active buffer position is the row's number.
void TCustomDiVOVora::UpdateActive() {
  TDataSet* dataSet = link_.DataSet();
  if (!link_.Active() || loadingGrid_ || Loading() || dataSet == nullptr || !dataSet->Active()) return;
  FlagScope updating(updatingActive_);
  if (!IsGridMode()) {
    // A refresh in progress skips the search for the current row.
    if (!refreshing_) FindNodeById();
    // Outside grid mode UpdateScrollBars returns before it calls back here, so the two do not
    // recurse.
    if (HandleAllocated()) UpdateScrollBars();
    return;
  }
  if (!HandleAllocated()) return;
  const int active = link_.ActiveRecord();
  // Leaving early keeps an open editor alive when the focus is already on the right row.
  if (active == GetFocusedNumber() && GetFocused() != nullptr) return;
  HideEditor();
  // The buffer can briefly be ahead of the node count. The focus then stays put, and
  // UpdateScrollBars calls again once it has matched the nodes.
  if (active < GetAbsoluteCount()) SetFocusedNode(GetAbsoluteNode(active), GetFocusedColumn(), false);
}

// Drops the grid's pointers to a field that is going away: the summary and footer fields, the
// columns' own fields, the key field and the preview field.
void TCustomDiVOVora::FieldRemoved(TField& field) {
  bool forgot = false;
  // Both answers are taken before the pointers are reset further down, since they compare against
  // them.
  const bool keyGone = &field == keyField_ && !IsGridMode() && link_.Active();
  const bool previewGone = &field == previewField_;
  for (int i = 0; i < GetColumnsCount(); ++i) {
    TdiDBTreeListColumn& column = *GetColumn(i);
    TdiDBTreeListColumn::SummaryState& summary = column.Summary();
    if (summary.field == &field) summary.field = nullptr;
    if (summary.footerField == &field) summary.footerField = nullptr;
    if (column.GetField() == nullptr) continue;
    // Losing the key or preview field makes every bound column forget its field, not only the one
    // that showed it.
    if (column.GetField() == &field || keyGone || previewGone) {
      ForgetColumnField(column);
      forgot = true;
    }
  }
  if (&field == keyField_) keyField_ = nullptr;
  if (previewGone) previewField_ = nullptr;
  TDataSet* dataSet = link_.DataSet();
  if (!forgot || dataSet == nullptr || dataSet->ControlsDisabled()) return;
  UpdateGuard update(*this);
  // Outside grid mode the rows are identified by the key, so its loss calls for a full reload.
  if (keyGone) LinkActive(dataSet->Active());
}

// ---- Answers to the layers below ----

bool TCustomDiVOVora::GetReadOnly() const {
  // The base method is not const, hence the cast.
  auto& self = const_cast<TCustomDiVOVora&>(*this);
  if (self.TCustomdiContainer::GetReadOnly()) return true;
  const TDataSet* dataSet = link_.DataSet();
  // A data set at its beginning and its end at once has no records. Typing into such a grid would
  // need an insert, so without egoCanInsert it is read-only.
  return link_.Active() && dataSet != nullptr && dataSet->Active() && !HasOption(TdiVOVoraOption::egoCanInsert) &&
         dataSet->Bof() && dataSet->Eof();
}

bool TCustomDiVOVora::AcquireFocus() {
  // A window that can't take the focus, or one being designed, counts as success. False means the
  // focus was asked for and ended up elsewhere.
  if (!CanFocus() || Designing()) return true;
  SetFocus();
  return Focused() || IsActiveControl();
}

void TCustomDiVOVora::BeginCustomLayout() {
  TCustomdiDBTreeListControl::BeginCustomLayout();
  HideEditor();
  link_.ClearMapping();
  if (link_.Active()) DefineFieldMap();
  for (int i = 0; i < GetColumnsCount(); ++i) GetColumn(i)->SetFieldName(GetColumn(i)->FieldName());
  AssignPreviewField();
  RefreshDefaultColumnsWidths();
}

void TCustomDiVOVora::EndCustomLayout() {
  TCustomdiDBTreeListControl::EndCustomLayout();
  // Reset first, so an empty name or a closed link leaves no field pointer from an earlier layout.
  keyField_ = nullptr;
  if (link_.Active() && !keyFieldName_.empty()) keyField_ = link_.DataSet()->FindField(keyFieldName_);
  UpdateActive();
}

void TCustomDiVOVora::AssignPreviewField() {
  previewField_ = nullptr;
  if (previewFieldName_.empty() || !link_.Active()) return;
  TField* field = link_.DataSet()->FindField(previewFieldName_);
  if (field == nullptr) return;
  // Of the blob types only these three are accepted as preview text; any other leaves the preview
  // field null. Fields that are not blobs are all accepted.
  if (IsBlobType(field->DataType())) {
    const TFieldType type = field->DataType();
    if (type != TFieldType::ftBlob && type != TFieldType::ftMemo && type != TFieldType::ftFmtMemo) return;
  }
  previewField_ = field;
}

std::unique_ptr<TdiTreeListNode> TCustomDiVOVora::CreateNode() { return std::make_unique<TdiVOVoraNode>(this); }

// Takes a departing node out of the stores that hold plain pointers to it, so nothing later
// follows a pointer to a freed row.
void TCustomDiVOVora::ForgetNode(TdiTreeListNode* node) {
  TCustomdiDBTreeListControl::ForgetNode(node);
  std::erase(nodeLinks_, node);
  if (node == editedNode_) editedNode_ = nullptr;
  if (selectedRows_.contains(node)) {
    // A selected row may have no entry, in which case EntryOf gives a negative number and only the
    // set is updated.
    if (const int entry = EntryOf(node); entry >= 0) DeleteEntry(entry);
    selectedRows_.erase(node);
  }
}

TRect TCustomDiVOVora::ClientRect() {
  // Rows get what is left between the group panel and the footer: a client 300 high with a 30
  // group panel and a 20 footer leaves 250.
  TRect rect = TCustomdiDBTreeListControl::ClientRect();
  rect.Top += GetGroupPanelHeight();
  rect.Bottom -= GetFooterPanelHeight();
  return rect;
}

TPoint TCustomDiVOVora::ClientOrigin() {
  TPoint origin = TCustomdiDBTreeListControl::ClientOrigin();
  if (!Designing()) origin.Y += GetGroupPanelHeight();
  return origin;
}

int TCustomDiVOVora::GetClientHeight() {
  const TRect rect = ClientRect();
  return rect.Bottom - rect.Top;
}

// ---- Rows and values ----

TdiDBTreeListColumn* TCustomDiVOVora::RowColumn(TdiTreeListNode* node, int column) {
  // A group row shows the column of its level, whichever cell was asked for.
  if (IsGroupRow(node)) return GroupColumn(node->GetLevel());
  return GetVisibleColumn(column);
}

String TCustomDiVOVora::StoredText(TdiTreeListNode* node, int absoluteIndex) const {
  const auto* text = dynamic_cast<const TdiTreeListTextNode*>(node);
  return text != nullptr ? text->GetString(absoluteIndex) : String();
}

// A column with its own OnGetText handler is served first: the raw text is fetched, then the
// handler may rewrite it. Otherwise the base text is used, and in grid mode the column formats it.
String TCustomDiVOVora::GetNodeText(TdiTreeListNode* node, int column) {
  TdiDBTreeListColumn* shown = RowColumn(node, column);
  const bool group = IsGroupRow(node);
  if (shown != nullptr && shown->OnGetText && link_.Active()) {
    String text;
    if (!IsGridMode()) {
      // A group column need not be visible, so its text is found by its absolute index and not
      // through the visible position.
      text = StoredText(node, group ? shown->GetIndex() : GetAbsoluteColumnIndex(column));
    } else {
      // The bracket ends with this block, so the handler below runs with the previous active
      // record restored.
      RowBracket bracket(*this, node);
      text = shown->GetField() != nullptr ? shown->GetField()->AsString() : String();
    }
    shown->OnGetText(*shown, node, text);
    if (!group) return text;
    // A group row puts caption, text and summaries into one string, such as "City : Rome" followed
    // by the summary texts.
    return shown->GetCaption() + " : " + text + shown->GetSummaryText(node) + GetCustomSummaryText(node);
  }
  String text = TCustomdiDBTreeListControl::GetNodeText(node, column);
  // Empty text is left empty and is not passed to the column's formatting.
  if (IsGridMode() && link_.Active() && !group && !text.empty()) {
    if (TdiDBTreeListColumn* absolute = GetVisibleColumn(column)) {
      RowBracket bracket(*this, node);
      text = absolute->GetText(Variant(text));
    }
  }
  return text;
}

// Takes an absolute column index, unlike GetNodeText, which takes a visible one. For group rows
// the index is ignored and the level picks the column.
Variant TCustomDiVOVora::GetNodeValue(TdiTreeListNode* node, int absoluteIndex) {
  if (IsGridMode()) {
    if (absoluteIndex < 0 || absoluteIndex >= GetColumnsCount() || !link_.Active()) return Variant(String());
    RowBracket bracket(*this, node);
    return Variant(GetColumn(absoluteIndex)->GetDisplayText());
  }
  if (IsGroupRow(node)) {
    TdiDBTreeListColumn* column = GroupColumn(node->GetLevel());
    if (column == nullptr) return Variant(String());
    return Variant(column->GetCaption() + " : " + column->GetGroupText(StoredText(node, column->GetIndex())) +
                   column->GetSummaryText(node) + GetCustomSummaryText(node));
  }
  return Variant(StoredText(node, absoluteIndex));
}

// Gives a typed value where there is one: summaries as numbers, non-string columns from the value
// record, string columns as text. A typed column without a record gives null, not its text.
Variant TCustomDiVOVora::GetNodeVariant(TdiTreeListNode* node, int absoluteIndex) {
  if (absoluteIndex < 0 || absoluteIndex >= GetColumnsCount()) return Variant::MakeNull();
  TdiDBTreeListColumn& column = *GetColumn(absoluteIndex);
  if (IsSummaryColumn(absoluteIndex)) return Variant(static_cast<double>(GetSummaryValue(node)));
  if (column.GetVariantType() != kVarStringType) {
    const auto* row = dynamic_cast<const TdiVOVoraNode*>(node);
    return row != nullptr ? row->GetVariantData(absoluteIndex).Value : Variant::MakeNull();
  }
  String text = StoredText(node, absoluteIndex);
  // Upper-casing makes "abc" and "ABC" equal for whoever compares these values; the stored text is
  // unchanged.
  if (HasOption(TdiVOVoraOption::egoCaseInsensitive)) text = AnsiUpperCase(text);
  return Variant(text);
}

void TCustomDiVOVora::SetNodeValue(TdiTreeListNode* node, int absoluteIndex, const Variant& value) {
  if (auto* text = dynamic_cast<TdiTreeListTextNode*>(node)) text->SetString(absoluteIndex, value.ToString());
}

String TCustomDiVOVora::GetPreviewText(TdiTreeListNode* node) {
  String text;
  if (IsGridMode()) {
    if (!link_.Active()) return {};
    RowBracket bracket(*this, node);
    if (previewField_ != nullptr) {
      // The field's own handler takes the place of AsString and starts from empty text.
      if (previewField_->OnGetText) previewField_->OnGetText(*previewField_, text, true);
      else text = previewField_->AsString();
    }
  } else if (!IsGroupRow(node)) {
    if (const auto* row = dynamic_cast<const TdiVOVoraNode*>(node)) text = row->PreviewText;
  }
  // The grid's handler has the last word in both modes and also sees group rows. Only a closed
  // link in grid mode returns before reaching it.
  if (OnGetPreviewText) OnGetPreviewText(this, node, text);
  return text;
}

int TCustomDiVOVora::GetNodePreviewLines(TdiTreeListNode* node) { return IsGroupRow(node) ? 0 : previewLines_; }

bool TCustomDiVOVora::IsAutoPreview() { return TCustomdiDBTreeListControl::IsAutoPreview() && previewLines_ > 0; }

// ---- Columns ----

String TCustomDiVOVora::GetColumnCaption(TdiTreeListNode*, int column) {
  TdiDBTreeListColumn* shown = GetVisibleColumn(column);
  return shown != nullptr ? shown->GetCaption() : String();
}

String TCustomDiVOVora::GetAbsoluteColumnCaption(TdiTreeListNode*, int absoluteIndex) {
  if (absoluteIndex < 0 || absoluteIndex >= GetColumnsCount()) return {};
  return GetColumn(absoluteIndex)->GetCaption();
}

TAlignment TCustomDiVOVora::GetColumnAlignment(TdiTreeListNode* node, int column) {
  TdiDBTreeListColumn* shown = GetVisibleColumn(column);
  if (shown == nullptr || IsGroupRow(node)) return TAlignment::taLeftJustify;
  return shown->GetAlignment();
}

// A group row is a single cell, and GetColumnWidth gives that cell the full width of all columns.
int TCustomDiVOVora::GetColumnCount(TdiTreeListNode* node) { return IsGroupRow(node) ? 1 : GetVisibleCount(); }

int TCustomDiVOVora::GetColumnMinWidth(TdiTreeListNode*, int column) {
  TdiDBTreeListColumn* shown = GetVisibleColumn(column);
  return shown != nullptr ? shown->MinWidth() : 0;
}

TdiTreeListColumnSort TCustomDiVOVora::GetColumnSorted(TdiTreeListNode*, int column) {
  TdiDBTreeListColumn* shown = GetVisibleColumn(column);
  return shown != nullptr ? shown->Sorted() : TdiTreeListColumnSort::csNone;
}

int TCustomDiVOVora::GetColumnWidth(TdiTreeListNode* node, int column) {
  if (IsGroupRow(node)) return GetColumnsWidth();
  TdiDBTreeListColumn* shown = GetVisibleColumn(column);
  if (shown == nullptr) return 0;
  // The first visible column also covers the indentation of the group levels: width 100 with two
  // levels of 20 is drawn 140 wide.
  return shown->GetWidth() + (column == 0 ? GroupColumnsCount() * Indent() : 0);
}

int TCustomDiVOVora::GetColumnsWidth() {
  int sum = 0;
  for (int v = 0; v < GetVisibleCount(); ++v) sum += GetColumnWidth(nullptr, v);
  return sum;
}

int TCustomDiVOVora::GetAbsoluteColumnWidth(TdiTreeListNode*, int absoluteIndex) {
  if (absoluteIndex < 0 || absoluteIndex >= GetColumnsCount()) return 0;
  return GetColumn(absoluteIndex)->GetWidth();
}

void TCustomDiVOVora::ChangeRealWidth(int& width) { width -= GroupColumnsCount() * Indent(); }

bool TCustomDiVOVora::GetDisableColumnCaption(TdiTreeListNode*, int column) {
  TdiDBTreeListColumn* shown = GetVisibleColumn(column);
  return shown != nullptr && shown->DisableCaption();
}

TPersistent* TCustomDiVOVora::GetColumnObject(TdiTreeListNode*, int absoluteIndex) {
  if (absoluteIndex < 0 || absoluteIndex >= GetColumnsCount()) return nullptr;
  return GetColumn(absoluteIndex);
}

void TCustomDiVOVora::ChangedColumnWidth(TdiTreeListNode*, int column, int width) {
  TdiDBTreeListColumn* shown = GetVisibleColumn(column);
  if (shown == nullptr) return;
  // Changing widths can shift the view, so the top row is remembered here and put back at the end.
  const int top = GetTopIndex();
  // Undoes the addition in GetColumnWidth: a first column dragged to 140 with two levels of 20
  // stores 100.
  if (column == 0) width -= GroupColumnsCount() * Indent();
  if (Options().Contains(TdiTreeListOption::aoAutoWidth)) {
    // The dragged width is set first, then the other columns are corrected around it, and the
    // result is saved as the new fixed widths.
    shown->SetAutoWidth(width);
    CorrectColumnWidths(column);
    SaveColumnFixedWidths();
    StabilizeAutoWidth();
  } else if (shown->GetWidth() != width) {
    shown->SetWidth(width);
  }
  SetTopIndex(top);
}

void TCustomDiVOVora::WriteColumnWidth(TdiTreeListNode*, int absoluteIndex, int width) {
  if (absoluteIndex < 0 || absoluteIndex >= GetColumnsCount()) return;
  TdiDBTreeListColumn& column = *GetColumn(absoluteIndex);
  if (column.Sizing() && column.GetWidth() != width) column.SetAutoWidth(width);
}

void TCustomDiVOVora::ColumnMoved(int fromIndex, int toIndex) {
  if (fromIndex != toIndex) {
    const int from = GetAbsoluteColumnIndex(fromIndex);
    const int to = GetAbsoluteColumnIndex(toIndex);
    // Visible positions are translated to absolute ones, and either may have no match. The event
    // below is raised even when nothing was moved.
    if (from >= 0 && to >= 0) GetColumn(from)->SetIndex(to);
  }
  if (OnColumnMoved) OnColumnMoved(this, fromIndex, toIndex);
}

bool TCustomDiVOVora::GetColumnDisableCustomizing(TdiTreeListNode*, TPersistent* column) {
  const auto* shown = dynamic_cast<const TdiDBTreeListColumn*>(column);
  return shown != nullptr && shown->DisableCustomizing();
}

bool TCustomDiVOVora::IsColumnInListBox(TdiTreeListNode*, TPersistent* column) {
  const auto* listed = dynamic_cast<const TdiDBTreeListColumn*>(column);
  return listed != nullptr && !listed->GetVisible() && !listed->DisableCustomizing();
}

void TCustomDiVOVora::ShowColumn(int column) {
  if (!GetIsCustomizing()) return;
  // A dragged group header, else the customizing list's selected column.
  TdiDBTreeListColumn* shown = pressedGroupColumn_;
  if (TColumnsListBox* box = ColumnsListBox(); shown == nullptr && box != nullptr) {
    const int selected = box->ItemIndex();
    if (selected >= 0 && selected < box->Items().Count()) {
      shown = dynamic_cast<TdiDBTreeListColumn*>(static_cast<TPersistent*>(box->Items().GetObject(selected)));
    }
  }
  if (shown == nullptr) return;
  // The absolute place of the visible column it goes before, one less when the column itself stands before it.
  int index = GetAbsoluteColumnIndex(column);
  // Take absolute order A, H, B, C with H hidden. Showing H before C, visible position 2, starts
  // from index 3; as H itself stands earlier at 1, the target becomes 2 and the order A, B, H, C.
  if (index > column && index - 1 >= shown->GetIndex()) --index;
  // No visible column at that position means the shown one goes last.
  if (index == -1) index = GetColumnsCount() - 1;
  index = std::max(index, 0);
  {
    UpdateGuard update(*this);
    shown->SetIndex(index);
    shown->SetVisible(true);
    MakeColumnVisible(column);
    // The event is raised for columns taken from the customizing list, not for a dragged group
    // header.
    if (pressedGroupColumn_ == nullptr && OnShowColumn) OnShowColumn(this, shown);
  }
  UpdateCustomizingColumns();
}

void TCustomDiVOVora::HideColumn(int column) {
  TdiDBTreeListColumn* hidden = GetVisibleColumn(column);
  if (hidden == nullptr) return;
  // The handler runs while the column is still visible.
  if (OnHideColumn) OnHideColumn(this, hidden);
  hidden->SetVisible(false);
  UpdateCustomizingColumns();
}

void TCustomDiVOVora::StabilizeAutoWidth() {
  for (int i = 0; i < GetColumnsCount(); ++i) GetColumn(i)->StabilizeWidth();
}

// ---- The window onto the link's buffer ----

void TCustomDiVOVora::SetFocusedNumber(int index) {
  if (GetCount() == 0) return;
  if (IsGridMode()) {
    const int focused = GetFocusedNumber();
    // In grid mode the data set is moved and not the focus: from row 2 to row 5 is MoveBy(3).
    // UpdateActive then sets the focus from the active record.
    if (link_.Active() && index != focused) link_.DataSet()->MoveBy(index - focused);
    return;
  }
  index = std::clamp(index, 0, GetAbsoluteCount() - 1);
  if (index == GetFocusedNumber()) return;
  // A saved column of 0 counts as none, and the present column is used.
  const int column = savedFocusedColumn_ > 0 ? savedFocusedColumn_ : GetFocusedColumn();
  SetFocusedNode(GetAbsoluteNode(index), column, true);
}

bool TCustomDiVOVora::IsTopNode(TdiTreeListNode* node) {
  // The nodes are only a window onto the data, so the first node need not be the first record; the
  // data set is asked instead.
  if (IsGridMode() && link_.Active()) return link_.DataSet()->Bof();
  return TCustomdiDBTreeListControl::IsTopNode(node);
}

bool TCustomDiVOVora::IsLastNode(TdiTreeListNode* node) {
  if (IsGridMode() && link_.Active()) return link_.DataSet()->Eof();
  return TCustomdiDBTreeListControl::IsLastNode(node);
}

int TCustomDiVOVora::GetVisibleRowCount() {
  return IsGridMode() ? RowCount() : TCustomdiDBTreeListControl::GetVisibleRowCount();
}

void TCustomDiVOVora::UpdateRowCount() {
  TCustomdiDBTreeListControl::UpdateRowCount();
  // With preview lines the rows are higher than the core's measure; the core's counts hold otherwise.
  if (!IsAutoPreview()) return;
  if (TCustomdiDBTreeListControl::GetVisibleRowCount() == 1 && RowCount() == 1) return;
  const int height = GetClientHeight() - HeaderHeight();
  int rows = 1, visible = 1;
  if (IsGridMode()) {
    const int row = GetNodeHeight(nullptr);
    // With height 250 and rows of 60, four rows fit whole and a fifth shows in part: rows is 4 and
    // visible is 5.
    rows = height / row;
    visible = height % row != 0 ? rows + 1 : rows;
  } else {
    // Outside grid mode row heights differ, since group rows have no preview lines, so the rows
    // are counted one by one.
    CalcRowCount(TopVisibleNode(), GetClientHeight(), visible, rows);
  }
  // At least one row is kept even when the client is lower than a single row.
  SetRowCounts(std::max(rows, 1), std::max(visible, 1));
}

void TCustomDiVOVora::SetNodeCount(int count) {
  if (GetAbsoluteCount() == count) return;
  while (GetCount() < count) Add();
  while (GetCount() > count) GetNode(GetCount() - 1)->Delete();
  Invalidate();
}

void TCustomDiVOVora::UpdateScrollBars() {
  // Setting the buffer size or the focus below can lead back here; the flag stops that second
  // pass.
  if (updatingScrollBars_) return;
  FlagScope guard(updatingScrollBars_);
  TCustomdiDBTreeListControl::UpdateScrollBars();
  if (!IsGridMode()) {
    // The rows hold their own data in this mode, so one buffered record is enough.
    if (link_.Active()) link_.SetBufferCount(1);
    return;
  }
  // One node stays even without records; IsEmptyRow tells that it has nothing to show.
  int count = 1;
  if (link_.Active() && link_.RecordCount() > 0 && HandleAllocated()) {
    if (link_.BufferCount() != RowCount()) link_.SetBufferCount(RowCount());
    // The editor is closed before the nodes and the focus change beneath it.
    if (link_.ActiveRecord() != GetFocusedNumber()) HideEditor();
    count = link_.RecordCount();
  }
  // The nodes must match the buffer before UpdateActive picks one by record position.
  SetNodeCount(count);
  UpdateActive();
}

void TCustomDiVOVora::GetVScrollInfo(int& min, int& max, int& pos, int& page, UINT& mask) {
  const bool gridMode = IsGridMode();
  if (gridMode) {
    min = 0;
    page = 0;
    // Fallback range for data sets that can't number their records: the thumb stands at 0 at the
    // beginning, 4 at the end and 2 in between.
    max = 4;
    pos = 0;
    TDataSet* dataSet = link_.DataSet();
    if (link_.Active() && dataSet != nullptr && dataSet->Active() && HandleAllocated()) {
      if (dataSet->IsSequenced()) {
        min = 1;
        page = RowCount();
        // Windows lets the thumb go no further than max - page + 1, so 100 records with a page of
        // 10 give 109 and the thumb can reach 100.
        max = dataSet->RecordCount() + page - 1;
        const TDataSetState state = dataSet->State();
        // The record number is asked for only while browsing or editing, and a data set that
        // throws here leaves the thumb at 0.
        if (state == TDataSetState::dsBrowse || state == TDataSetState::dsEdit) {
          try {
            pos = dataSet->RecNo();
          } catch (const Exception&) {
            pos = 0;
          }
        }
      } else {
        pos = dataSet->Bof() ? 0 : dataSet->Eof() ? 4 : 2;
      }
    }
  } else {
    TCustomdiDBTreeListControl::GetVScrollInfo(min, max, pos, page, mask);
  }
  if (!HasOption(TdiVOVoraOption::egoAutoWidth)) return;
  // Invalid or empty values are replaced by a fixed small range, so that the bar is always given
  // something consistent.
  if (!gridMode && (max == 0 || page == 0 || pos < 0)) {
    min = 0;
    max = 1;
    pos = 0;
    page = 2;
  }
  mask = 0x1F;
}

// Keeps the vertical bar from disappearing, which would change the client width and make fitted
// columns jump.
bool TCustomDiVOVora::IsVScrollDisableHide() { return HasOption(TdiVOVoraOption::egoAutoWidth) || IsGridMode(); }

// Makes the row's record active for the whole time the row is painted. Each call needs its
// EndPaintNode before the next, as there is a single saved position.
void TCustomDiVOVora::BeginPaintNode(TdiTreeListNode* node) {
  if (!IsGridMode() || !link_.Active() || node == nullptr) return;
  savedActiveRecord_ = link_.ActiveRecord();
  link_.SetActiveRecord(node->GetIndex());
}

// In grid mode a grid whose data set has no record keeps one row (UpdateScrollBars), which shows nothing.
bool TCustomDiVOVora::IsEmptyRow(TdiTreeListNode* node) {
  (void)node;
  return IsGridMode() && (!link_.Active() || link_.RecordCount() == 0);
}

void TCustomDiVOVora::EndPaintNode(TdiTreeListNode* node) {
  // The same test as in BeginPaintNode, so the position is restored only where one was saved.
  if (!IsGridMode() || !link_.Active() || node == nullptr) return;
  link_.SetActiveRecord(savedActiveRecord_);
}

} // namespace qv
