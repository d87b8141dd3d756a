/*
 * Implements the data grid's columns: values that follow the bound field until they are assigned,
 * the texts of group summaries and footers, and the changes the grid must take part in. Most
 * setters store a value and then ask the control for a refresh through Changed, while sorting,
 * grouping and membership are handed to the control itself. The string entries in the grid's nodes
 * are kept in step with the column order, so moving or destroying a column walks the whole node
 * tree. While the column or its control is loading, several setters just store what they are
 * given.
 */
#include "ui/grid/db_column.h"

#include <algorithm>
#include <optional>

#include "platform/forms/control_support.h"
#include "platform/rtl/format_datetime.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/strings.h"
#include "ui/grid/db_tree_list.h"
#include "ui/grid/in_place_mask_edit.h"
#include "ui/grid/in_place_text_edit.h"

namespace qv {

namespace {

// The static local gives each column type one description, built on first use and alive until the
// program ends, so the references and pointers handed out stay valid. The name counts on the first
// call for a type only.
template <typename Column>
const TdiColumnClass& ClassOf(const char* name) {
  static const TdiColumnClass value{name, [](TComponent* owner) -> TdiDBTreeListColumn* { return new Column(owner); }};
  return value;
}

// Guards a control's update bracket; a missing control opens none.
class OwnerUpdate {
public:
  // The guard lives in an optional, so the update bracket closes with this object, also when an
  // exception leaves the scope.
  explicit OwnerUpdate(TCustomdiDBTreeListControl* control) {
    if (control != nullptr) guard_.emplace(*control);
  }

private:
  std::optional<TCustomdiTreeList::UpdateGuard> guard_;
};

} // namespace

const TdiColumnClass& TdiDBTreeListColumn::Class() { return ClassOf<TdiDBTreeListColumn>("TdiDBTreeListColumn"); }
const TdiColumnClass& TdiVOVoraColumn::Class() { return ClassOf<TdiVOVoraColumn>("TdiVOVoraColumn"); }
const TdiColumnClass& TdiDBTreeListMaskColumn::Class() {
  return ClassOf<TdiDBTreeListMaskColumn>("TdiDBTreeListMaskColumn");
}
const TdiColumnClass& TdiVOVoraMaskColumn::Class() { return ClassOf<TdiVOVoraMaskColumn>("TdiVOVoraMaskColumn"); }

const TdiColumnClass* FindColumnClass(const String& name) {
  for (const TdiColumnClass* known : {&TdiDBTreeListColumn::Class(), &TdiDBTreeListMaskColumn::Class(),
                                      &TdiVOVoraColumn::Class(), &TdiVOVoraMaskColumn::Class()}) {
    if (known->Name == name) return known;
  }
  return nullptr;
}

TdiDBTreeListColumn::TdiDBTreeListColumn(TComponent* owner)
    : TComponent(owner), headerGlyph_(std::make_unique<TBitmap>()) {}

TdiDBTreeListColumn::~TdiDBTreeListColumn() {
  TCustomdiDBTreeListControl* control = treeList_;
  if (control == nullptr) return;
  // A column going never raises, and always leaves its control: what the control cannot take in while it changes
  // (an open editor refusing its text as the layout changes) goes with the column.
  try {
    // A control that is itself being destroyed gets no regrouping and no clean-up of its nodes;
    // the column is just taken off its list.
    const bool going = control->ComponentState().Contains(TComponentStateItem::csDestroying);
    // An owner destroying its components has let go of this one already; the control may still be there (marked
    // destroying with it, but whole: it takes the column's layout in).
    if (Owner() == nullptr && control->Owner() != nullptr) control->ColumnGoing();
    if (!going && groupIndex_ != -1) control->SetGroupIndex(-1, this);
    if (!going) {
      // Read while the column is still listed; after RemoveColumn the lookup would give -1 and the
      // node entries could not be found.
      const int index = GetIndex();
      ForEachNode([index](TdiTreeListTextNode& node) { node.DeleteString(index); });
    }
  } catch (const std::exception&) {
  }
  // A block of its own, so that the column leaves the control's list even when a step above has
  // thrown.
  try {
    control->RemoveColumn(this);
  } catch (const std::exception&) {
    // RemoveColumn drops the column before it lays the control out again.
  }
}

template <typename Visit>
void TdiDBTreeListColumn::ForEachNode(Visit&& visit) const {
  if (treeList_ == nullptr) return;
  std::vector<TdiTreeListNode*> pending;
  // An explicit stack replaces recursion. Nodes are pushed last to first so that they come off in
  // order: with roots A and B, and A1 and A2 under A, the visits are A, A1, A2, B. A node that is
  // not a text node is passed over, but its children are still visited.
  for (int i = treeList_->GetCount() - 1; i >= 0; --i) pending.push_back(treeList_->GetNode(i));
  while (!pending.empty()) {
    TdiTreeListNode* node = pending.back();
    pending.pop_back();
    if (auto* text = dynamic_cast<TdiTreeListTextNode*>(node)) visit(*text);
    for (int i = node->GetCount() - 1; i >= 0; --i) pending.push_back(node->GetItem(i));
  }
}

void TdiDBTreeListColumn::SetTreeList(TCustomdiDBTreeListControl* control) {
  if (control == treeList_) return;
  // The old control lets go before the new one takes the column, so it is never listed by two. The
  // treeList_ pointer is not written here; the control, a friend of this class, looks after
  // membership.
  if (treeList_ != nullptr) treeList_->RemoveColumn(this);
  if (control != nullptr) control->AddColumn(this);
}

TComponent* TdiDBTreeListColumn::GetParentComponent() const { return treeList_; }

void TdiDBTreeListColumn::SetParentComponent(TComponent* parent) {
  if (Loading()) return;
  if (parent == nullptr) SetTreeList(nullptr);
  else if (auto* control = dynamic_cast<TCustomdiDBTreeListControl*>(parent)) SetTreeList(control);
}

bool TdiDBTreeListColumn::Loading() const {
  return ComponentState().Contains(TComponentStateItem::csLoading) ||
         (treeList_ != nullptr && treeList_->ComponentState().Contains(TComponentStateItem::csLoading));
}

bool TdiDBTreeListColumn::LinkActive() const {
  return treeList_ != nullptr && treeList_->GetDataLink() != nullptr && treeList_->GetDataLink()->Active();
}

// ---- Effective values ----

TAlignment TdiDBTreeListColumn::GetAlignment() const { return alignmentAssigned_ ? alignment_ : DefaultAlignment(); }
String TdiDBTreeListColumn::GetCaption() const { return captionAssigned_ ? caption_ : DefaultCaption(); }

bool TdiDBTreeListColumn::GetReadOnly() const {
  const bool own = readOnlyAssigned_ ? readOnly_ : DefaultReadOnly();
  // The grid can add read-only state but not lift it: a column set to false is still read-only in
  // a read-only grid. An assigned false does override a read-only field.
  if (own) return true;
  return treeList_ != nullptr && treeList_->GetReadOnly();
}

TAlignment TdiDBTreeListColumn::DefaultAlignment() const {
  return field_ != nullptr ? field_->Alignment() : TAlignment::taLeftJustify;
}

String TdiDBTreeListColumn::DefaultCaption() const {
  return field_ != nullptr ? field_->DisplayLabel() : fieldName_;
}

bool TdiDBTreeListColumn::IsAlignmentStored() const {
  return alignmentAssigned_ && alignment_ != DefaultAlignment();
}
bool TdiDBTreeListColumn::IsCaptionStored() const { return captionAssigned_ && caption_ != DefaultCaption(); }
bool TdiDBTreeListColumn::IsReadOnlyStored() const { return readOnlyAssigned_ && readOnly_ != DefaultReadOnly(); }

int TdiDBTreeListColumn::GetIndex() const {
  if (treeList_ == nullptr) return -1;
  for (int i = 0; i < treeList_->GetColumnsCount(); ++i) {
    if (treeList_->GetColumn(i) == this) return i;
  }
  return -1;
}

int TdiDBTreeListColumn::GetVariantType() const {
  if (field_ == nullptr) return kVarEmptyType;
  switch (field_->DataType()) {
  case TFieldType::ftUnknown: return kVarEmptyType;
  case TFieldType::ftSmallint: return kVarSmallintType;
  case TFieldType::ftInteger:
  case TFieldType::ftWord:
  case TFieldType::ftAutoInc: return kVarIntegerType;
  case TFieldType::ftFloat: return kVarDoubleType;
  case TFieldType::ftCurrency:
  case TFieldType::ftBCD: return kVarCurrencyType;
  case TFieldType::ftDate:
  case TFieldType::ftTime:
  case TFieldType::ftDateTime: return kVarDateType;
  // Field types not named above, text among them, are answered as strings.
  default: return kVarStringType;
  }
}

int TdiDBTreeListColumn::DefaultWidth() const {
  if (treeList_ == nullptr) return 64;
  // 64 holds only when there is neither a caption nor a field; a short caption may give less. The
  // caption is measured in the header font and the data in the grid's font, and the wider wins.
  // With a caption of 40 pixels, "0" 8 pixels wide, an overhang of 1 and a display width of 10,
  // the caption needs 45 and the data (8 - 1) * 10 + 1 + 4 = 75, so the result is 75.
  int width = 64;
  const String caption = GetCaption();
  if (!caption.empty()) width = TextMeasure(treeList_->HeaderFont()).Width(caption) + 5;
  if (field_ != nullptr) {
    TextMeasure font(treeList_->Font());
    std::unique_ptr<TDeviceContext> dc = TDeviceContext::CreateCompatible();
    dc->SelectObject(treeList_->Font().Handle());
    const int overhang = dc->GetTextMetrics().tmOverhang;
    const int width2 = (font.Width("0") - overhang) * field_->DisplayWidth() + overhang + 4;
    width = std::max(width, width2);
  }
  return width;
}

int TdiDBTreeListColumn::GetBestFit(TCanvas& canvas, const String& text) const { return canvas.TextWidth(text); }

TdiInplaceEditClass TdiDBTreeListColumn::GetdiInplaceEditClass() const {
  return {"TdiInplaceTextEdit", [](TComponent* owner) -> TdiInplaceEdit* { return new TdiInplaceTextEdit(owner); }};
}

void TdiDBTreeListColumn::DoDrawColumn(TCanvas& canvas, const TRect& rect, TdiTreeListNode* node,
                                       const String& text, TFont& font, TColor& color, bool selected, bool focused,
                                       bool& done) {
  // Without a handler, done, font and color stay as the caller passed them.
  if (OnCustomDraw) OnCustomDraw(*this, canvas, rect, node, text, font, color, selected, focused, done);
}

// ---- Setters ----

void TdiDBTreeListColumn::Changed(bool all) {
  if (treeList_ != nullptr) treeList_->UpdateColumn(all ? nullptr : this);
}

void TdiDBTreeListColumn::SetAlignment(TAlignment value) {
  // Both conditions are needed: assigning a value that equals the current one for the first time
  // must still set the mark, or the column would go on following its field.
  if (alignmentAssigned_ && alignment_ == value) return;
  alignment_ = value;
  alignmentAssigned_ = true;
  Changed(false);
}

void TdiDBTreeListColumn::SetReadOnly(bool value) {
  if (readOnlyAssigned_ && readOnly_ == value) return;
  readOnly_ = value;
  readOnlyAssigned_ = true;
  Changed(false);
}

void TdiDBTreeListColumn::SetCaption(const String& value) {
  if (captionAssigned_ && caption_ == value) return;
  caption_ = value;
  captionAssigned_ = true;
  // A width nobody assigned depends on the caption, so it is worked out again before the refresh.
  RefreshDefaultWidth();
  Changed(false);
}

void TdiDBTreeListColumn::SetWidth(int value) {
  value = std::max(value, minWidth_);
  // A width equal to the default is not recorded as assigned, so it keeps following caption and
  // field. With a default of 75, setting 75 leaves the column unassigned, while setting 90 fixes
  // it.
  if (!widthAssigned_ && value == DefaultWidth()) {
    Changed(false);
    return;
  }
  width_ = value;
  widthAssigned_ = true;
  autoWidth_ = false;
  if (treeList_ != nullptr) treeList_->SetColumnsChanged(true);
  Changed(false);
}

void TdiDBTreeListColumn::SetAutoWidth(int value) {
  width_ = std::max(value, minWidth_);
  // autoWidth_ is set only if no width was assigned before, so the order of these two lines
  // matters. A width the program chose keeps autoWidth_ false and is not recomputed later, though
  // the layout has changed its number.
  if (!widthAssigned_) autoWidth_ = true;
  widthAssigned_ = true;
}

void TdiDBTreeListColumn::SetMinWidth(int value) {
  minWidth_ = std::max(value, 0);
  // Applying the current width again lifts it to the new minimum. With an unassigned default of 64
  // and a new minimum of 80, the width becomes 80 and counts as assigned.
  SetWidth(width_);
}

void TdiDBTreeListColumn::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  // A grouped column needs a sort direction, so an unsorted one gets csUp here.
  if (groupIndex_ != -1 && sorted_ == TdiTreeListColumnSort::csNone) sorted_ = TdiTreeListColumnSort::csUp;
  Changed(false);
}

void TdiDBTreeListColumn::SetSorted(TdiTreeListColumnSort value) {
  if (sorted_ == value) return;
  if (treeList_ != nullptr && !Loading() && value != TdiTreeListColumnSort::csNone) {
    TCustomdiTreeList::UpdateGuard update(*treeList_);
    // Clearing comes before the new value is stored, so it cannot wipe that value. A grouped
    // column skips it and leaves the other columns' sorting alone.
    if (groupIndex_ == -1) treeList_->ClearSortedColumns();
    sorted_ = value;
    treeList_->SetColumnSorted(this);
    return;
  }
  sorted_ = value;
  Changed(false);
}

void TdiDBTreeListColumn::SetGroupIndex(int value) {
  if (value < -1) return;
  // Without a control, or during loading, the level is just stored; otherwise the control carries
  // out the grouping.
  if (Loading() || treeList_ == nullptr) {
    groupIndex_ = value;
    return;
  }
  treeList_->SetGroupIndex(value, this);
}

void TdiDBTreeListColumn::SetDisableGrouping(bool value) {
  if (disableGrouping_ == value) return;
  disableGrouping_ = value;
  // Disabling grouping takes a grouped column out of its group; the refresh of all columns is
  // asked for only when there is nothing to ungroup.
  if (value && groupIndex_ != -1) SetGroupIndex(-1);
  else Changed(true);
}

void TdiDBTreeListColumn::SetDisableCaption(bool value) {
  if (disableCaption_ == value) return;
  disableCaption_ = value;
  Changed(true);
}

void TdiDBTreeListColumn::SetDisableCustomizing(bool value) {
  if (disableCustomizing_ == value) return;
  disableCustomizing_ = value;
  Changed(true);
}

void TdiDBTreeListColumn::SetHeaderGlyph(const TBitmap& bitmap) {
  headerGlyph_->Assign(bitmap);
  Changed(true);
}

void TdiDBTreeListColumn::SetSummaryType(TdiSummaryType value) {
  if (summaryType_ == value) return;
  summaryType_ = value;
  // Dropped together with the summary, so choosing a summary type again later does not bring the
  // sorting by summary back.
  if (value == TdiSummaryType::cstNone) sortBySummary_ = false;
  Changed(false);
}

void TdiDBTreeListColumn::SetSummaryFooterType(TdiSummaryType value) {
  if (summaryFooterType_ == value) return;
  summaryFooterType_ = value;
  Changed(false);
}

// ---- Summary texts ----

namespace {

// The texts used when the column has no format of its own. The group and footer members are whole
// number formats for FormatFloat; the prefix members go in front of a date or time, which is
// written without a number format.
struct SummaryFormats {
  const char* group;
  const char* groupPrefix;
  const char* footer;
  const char* footerPrefix;
};

// By summary kind; cstNone has no text.
constexpr SummaryFormats kSummaryFormats[] = {
    {"", "", "", ""},
    {"(SUM=0.00)", "(SUM=", "0.00", ""},
    {"(MIN=0.00)", "(MIN=", "MIN=0.00", "MIN="},
    {"(MAX=0.00)", "(MAX=", "MAX=0.00", "MAX="},
    {"(COUNT=0)", "(COUNT=0)", "0", "0"},
    {"(AVG=0.00)", "(AVG=", "AVG=0.00", "AVG="},
};

// The enum value is the table index, so the rows must stay in the order of TdiSummaryType and a
// new kind needs a row.
const SummaryFormats& FormatsOf(TdiSummaryType type) { return kSummaryFormats[static_cast<int>(type)]; }

bool IsDateTimeField(const TField* field) {
  if (field == nullptr) return false;
  const TFieldType type = field->DataType();
  return type == TFieldType::ftDate || type == TFieldType::ftTime || type == TFieldType::ftDateTime;
}

// The value as its field's kind of date and time text.
String DateTimeText(const TField& field, long double value) {
  const auto when = static_cast<TDateTime>(value);
  switch (field.DataType()) {
    case TFieldType::ftDate: return DateToStr(when);
    case TFieldType::ftTime: return TimeToStr(when);
    default: return DateTimeToStr(when);
  }
}

} // namespace

String TdiDBTreeListColumn::GetSummaryText(TdiTreeListNode* node) const {
  if (summaryType_ == TdiSummaryType::cstNone) return {};
  const SummaryFormats& formats = FormatsOf(summaryType_);
  const long double value = treeList_ != nullptr ? treeList_->GetSummaryValue(node) : 0;
  // A count is a plain number even over a date field, so it takes the number path. A null summary
  // field does too, which is why the field can be dereferenced below.
  if (summaryType_ != TdiSummaryType::cstCount && IsDateTimeField(summary_.field)) {
    // In the date path a format of the column's own serves as literal text before the value and
    // replaces the closing bracket as well. For a cstMax over an ftDate field the built-in text is
    // " (MAX=", the date, then ")"; with "Last: " as format it is " Last: " and the date.
    const bool own = !summaryFormat_.empty();
    const String prefix = own ? summaryFormat_ : String(formats.groupPrefix);
    const String suffix = own ? String() : String(")");
    const String lead = summary_.field->DataType() == TFieldType::ftDate ? " " : "";
    return lead + prefix + DateTimeText(*summary_.field, value) + suffix;
  }
  const String format = summaryFormat_.empty() ? String(formats.group) : summaryFormat_;
  return " " + FormatFloat(format, value, DefaultFormatSettings());
}

String TdiDBTreeListColumn::GetSummaryFooterText() const {
  if (summaryFooterType_ == TdiSummaryType::cstNone) return {};
  const SummaryFormats& formats = FormatsOf(summaryFooterType_);
  // Unlike the group text, the footer does not ask the control for its value: it shows what the
  // summary pass left in summary_. It has no leading space either.
  const long double value = summary_.footerValue;
  if (summaryFooterType_ != TdiSummaryType::cstCount && IsDateTimeField(summary_.footerField)) {
    const String prefix = summaryFooterFormat_.empty() ? String(formats.footerPrefix) : summaryFooterFormat_;
    return prefix + DateTimeText(*summary_.footerField, value);
  }
  const String format = summaryFooterFormat_.empty() ? String(formats.footer) : summaryFooterFormat_;
  return FormatFloat(format, value, DefaultFormatSettings());
}

void TdiDBTreeListColumn::SetName(const String& name) {
  TComponent::SetName(name);
  // Raised after the base class has taken the name, so a handler reads the new one.
  if (OnNameChanged) OnNameChanged(*this);
}

void TdiDBTreeListColumn::ChangedReload(bool all) {
  if (treeList_ != nullptr && !Loading() && LinkActive()) treeList_->ChangedGroupColumn(all ? nullptr : this);
}

void TdiDBTreeListColumn::RestoreDefaultWidth() {
  widthAssigned_ = false;
  RefreshDefaultWidth();
}

void TdiDBTreeListColumn::RefreshDefaultWidth() {
  // A width the program assigned is left alone; one that came from the automatic layout may be
  // recomputed, but not while that layout is running.
  if (widthAssigned_ && !autoWidth_) return;
  if (autoWidth_ && treeList_ != nullptr && treeList_->AutoWidthPass()) return;
  width_ = DefaultWidth();
}

void TdiDBTreeListColumn::SetFieldName(const String& name) {
  const String old = fieldName_;
  TDataSet* dataSet = nullptr;
  if (treeList_ != nullptr && treeList_->GetDataLink() != nullptr) dataSet = treeList_->GetDataLink()->DataSet();
  const bool linked = dataSet != nullptr && !Loading();
  const bool groupedLive = groupIndex_ != -1 && LinkActive();
  // When the new name has no field in the data set, the column is ungrouped first, while it is
  // still bound to the old field.
  if (groupedLive && linked && dataSet->FindField(name) == nullptr) treeList_->SetGroupIndex(-1, this);
  TField* field = nullptr;
  // During loading or without a data set the column keeps the name alone and has no field.
  if (linked && !name.empty()) field = dataSet->FindField(name);
  fieldName_ = name;
  field_ = field;
  Changed(false);
  if (treeList_ != nullptr && !Loading() && name != old) treeList_->ChangedGroupColumn(this);
}

void TdiDBTreeListColumn::SetIndex(int index) {
  const int current = GetIndex();
  if (treeList_ == nullptr || current < 0 || index < 0 || index >= treeList_->GetColumnsCount() || index == current) {
    return;
  }
  TCustomdiTreeList::UpdateGuard update(*treeList_);
  ForEachNode([&](TdiTreeListTextNode& node) {
    // Moving an entry needs both positions to exist: a move from 1 to 4 pads every node to 5
    // strings first.
    node.PadStrings(std::max(current, index) + 1);
    node.MoveString(current, index);
  });
  auto& list = treeList_->columns_;
  // The index is the position after the move: with A, B, C, D, moving 1 to 3 first leaves A, C, D
  // and then gives A, C, D, B. After the erase, index is at most the end of the list, so the
  // insert stays in range. The node strings were moved the same way above, which keeps entries and
  // columns matched.
  list.erase(list.begin() + current);
  list.insert(list.begin() + index, this);
  Changed(true);
}

void TdiDBTreeListColumn::Assign(const TPersistent* source) {
  const auto* column = dynamic_cast<const TdiDBTreeListColumn*>(source);
  if (column == nullptr) {
    TComponent::Assign(source);
    return;
  }
  OwnerUpdate update(treeList_);
  // Starting from the defaults makes values the source never assigned follow this column's own
  // field, instead of keeping old assignments.
  RestoreDefaults();
  if (column->widthAssigned_) SetWidth(column->width_);
  if (column->alignmentAssigned_) SetAlignment(column->alignment_);
  if (column->readOnlyAssigned_) SetReadOnly(column->readOnly_);
  if (column->captionAssigned_) SetCaption(column->caption_);
  SetMinWidth(column->minWidth_);
  // Copied directly, because SetSorted would clear the sorting of the control's other columns.
  sorted_ = column->sorted_;
  SetVisible(column->visible_);
  sizing_ = column->sizing_;
  SetHeaderGlyph(*column->headerGlyph_);
  disableEditor_ = column->disableEditor_;
  SetDisableCaption(column->disableCaption_);
  SetDisableGrouping(column->disableGrouping_);
  SetFieldName(column->fieldName_);
  fixedWidth_ = column->fixedWidth_;
}

void TdiDBTreeListColumn::RestoreDefaults() {
  // The marks go first: RefreshDefaultWidth would keep a width still marked as assigned, and the
  // default width is measured from the caption in effect.
  alignmentAssigned_ = captionAssigned_ = readOnlyAssigned_ = widthAssigned_ = autoWidth_ = false;
  RefreshDefaultWidth();
  minWidth_ = 10;
  sorted_ = TdiTreeListColumnSort::csNone;
  sizing_ = true;
  headerGlyph_ = std::make_unique<TBitmap>();
  disableEditor_ = disableCaption_ = disableGrouping_ = false;
  Changed(true);
}

// ---- The mask column ----

String TdiDBTreeListMaskColumn::GetEditMask() const {
  if (editMaskAssigned_) return editMask_;
  return GetField() != nullptr ? GetField()->EditMask() : String();
}

void TdiDBTreeListMaskColumn::SetEditMask(const String& mask) {
  if (mask == editMask_) return;
  editMask_ = mask;
  editMaskAssigned_ = true;
}

bool TdiDBTreeListMaskColumn::IsEditMaskStored() const {
  // A mask equal to the field's need not be stored, since the column would show the same one
  // without it.
  return editMaskAssigned_ && (GetField() == nullptr || editMask_ != GetField()->EditMask());
}

void TdiDBTreeListMaskColumn::Assign(const TPersistent* source) {
  // The base call reaches this class's RestoreDefaults through the virtual call, so the old mask
  // is cleared before the new one is set. What is copied is the mask in effect, so a mask the
  // source takes from its field can become an assigned one here.
  TdiDBTreeListColumn::Assign(source);
  if (const auto* mask = dynamic_cast<const TdiDBTreeListMaskColumn*>(source)) SetEditMask(mask->GetEditMask());
}

TdiInplaceEditClass TdiDBTreeListMaskColumn::GetdiInplaceEditClass() const {
  return {"TdiInplaceDBTreeListMaskEdit",
          [](TComponent* owner) -> TdiInplaceEdit* { return new TdiInplaceDBTreeListMaskEdit(owner); }};
}

void TdiDBTreeListMaskColumn::RestoreDefaults() {
  TdiDBTreeListColumn::RestoreDefaults();
  // With the field's mask kept here unassigned, SetEditMask with that same mask changes nothing
  // and the column goes on following its field.
  editMask_ = GetField() != nullptr ? GetField()->EditMask() : String();
  editMaskAssigned_ = false;
}

} // namespace qv
