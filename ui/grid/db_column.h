// Data-aware columns: what one column of the data grid shows (a field of the grid's data set, by name) and how.
//
// A column is a component owned by the grid's owner and listed by the grid (`TreeList`) exactly while it is one of
// the grid's columns. Caption, width, alignment and read-only state follow the bound field until the program sets
// them; the assigned marks remember which were set, so a value equal to the field's is not kept as the program's.
// A column without a field (none bound, or the data set has no field of that name) shows its field name as caption,
// is as wide as that caption and has empty values.
//
// Invariants: `MinWidth` >= 0 and `Width` >= `MinWidth`; `SortBySummary` implies a summary type; `GroupIndex` >= -1.
// Every node of the grid keeps one string entry (with its owned object) per column index: moving a column moves
// the entries of every node, freeing one removes them.
//
// Threads: the user-interface thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/canvas/graphics.h"
#include "platform/data/fields.h"
#include "platform/rtl/components.h"
#include "ui/grid/tree_list.h"

namespace qv {

class TCustomdiDBTreeListControl;
class TdiDBTreeListColumn;

enum class TdiSummaryType { cstNone, cstSum, cstMin, cstMax, cstCount, cstAvg };

// A column class as a value: its name and how to make one owned by `owner`.
struct TdiColumnClass {
  String Name;
  TdiDBTreeListColumn* (*Create)(TComponent* owner) = nullptr;
  friend bool operator==(const TdiColumnClass& a, const TdiColumnClass& b) { return a.Name == b.Name; }
};

// The registered column classes by name (TdiDBTreeListColumn, TdiDBTreeListMaskColumn, TdiVOVoraColumn,
// TdiVOVoraMaskColumn); null for any other name.
const TdiColumnClass* FindColumnClass(const String& name);

// An in-place editor class as a value: its name and how to make one owned by `owner` (null while that editor does
// not exist yet).
struct TdiInplaceEditClass {
  String Name;
  TdiInplaceEdit* (*Create)(TComponent* owner) = nullptr;
  friend bool operator==(const TdiInplaceEditClass& a, const TdiInplaceEditClass& b) { return a.Name == b.Name; }
};

// The variant type numbers a column answers for its field's type.
inline constexpr int kVarEmptyType = 13, kVarStringType = 256, kVarSmallintType = 2, kVarIntegerType = 3,
                     kVarDoubleType = 5, kVarCurrencyType = 6, kVarDateType = 7;

using TColumnGetText = std::function<void(TdiDBTreeListColumn& sender, TdiTreeListNode* node, String& text)>;
using TCustomDrawEvent =
    std::function<void(TdiDBTreeListColumn& sender, TCanvas& canvas, const TRect& rect, TdiTreeListNode* node,
                       const String& text, TFont& font, TColor& color, bool selected, bool focused, bool& done)>;
using TCustomDrawHeaderEvent =
    std::function<void(TdiDBTreeListColumn& sender, TCanvas& canvas, TRect& rect, bool& done)>;
using TdiSummaryEvent = std::function<void(TdiDBTreeListColumn& sender, TDataSet& dataSet, long double& value)>;
// Paints a footer cell instead of the grid (set `done`), or changes its text, alignment, font and colour.
using TdiDrawSummaryFooterEvent =
    std::function<void(TdiDBTreeListColumn& sender, TCanvas& canvas, const TRect& rect, String& text,
                       TAlignment& alignment, TFont& font, TColor& color, bool& done)>;

class TdiDBTreeListColumn : public TComponent {
public:
  explicit TdiDBTreeListColumn(TComponent* owner);
  ~TdiDBTreeListColumn() override;
  String ClassName() const override { return "TdiDBTreeListColumn"; }
  static const TdiColumnClass& Class();
  virtual const TdiColumnClass& GetClass() const { return Class(); }

  TCustomdiDBTreeListControl* TreeList() const { return treeList_; }
  // Leaves the old control's column list and joins the new one's.
  void SetTreeList(TCustomdiDBTreeListControl* control);
  // A column is its control's child in a form description: the parent is the control.
  TComponent* GetParentComponent() const;
  bool HasParent() const { return true; }
  // Unless loading: joins `parent` when it is a data-aware control (leaves its control for null).
  void SetParentComponent(TComponent* parent);

  // Effective values.
  TAlignment GetAlignment() const;
  String GetCaption() const;
  bool GetReadOnly() const;
  bool GetVisible() const { return visible_; }
  int GetWidth() const { return width_; }
  int MinWidth() const { return minWidth_; }
  TField* GetField() const { return field_; }
  const String& FieldName() const { return fieldName_; }
  TdiTreeListColumnSort Sorted() const { return sorted_; }
  int GroupIndex() const { return groupIndex_; }
  bool Sizing() const { return sizing_; }
  TBitmap& HeaderGlyph() { return *headerGlyph_; }
  bool DisableEditor() const { return disableEditor_; }
  bool DisableCaption() const { return disableCaption_; }
  bool DisableGrouping() const { return disableGrouping_; }
  bool DisableCustomizing() const { return disableCustomizing_; }
  TdiSummaryType SummaryType() const { return summaryType_; }
  const String& SummaryField() const { return summaryField_; }
  void SetSummaryField(const String& name) { summaryField_ = name; }
  const String& SummaryFormat() const { return summaryFormat_; }
  void SetSummaryFormat(const String& format) { summaryFormat_ = format; }
  TdiSummaryType SummaryFooterType() const { return summaryFooterType_; }
  const String& SummaryFooterField() const { return summaryFooterField_; }
  void SetSummaryFooterField(const String& name) { summaryFooterField_ = name; }
  const String& SummaryFooterFormat() const { return summaryFooterFormat_; }
  void SetSummaryFooterFormat(const String& format) { summaryFooterFormat_ = format; }
  bool GetSortBySummary() const { return sortBySummary_ && summaryType_ != TdiSummaryType::cstNone; }
  int FixedWidth() const { return fixedWidth_; }
  void SetFixedWidth(int width) { fixedWidth_ = width; }
  // Which values the program set (and so are kept when the form is written).
  bool IsAlignmentStored() const;
  bool IsCaptionStored() const;
  bool IsReadOnlyStored() const;
  bool IsWidthStored() const { return widthAssigned_; }
  bool IsAutoWidth() const { return autoWidth_; }

  void SetAlignment(TAlignment value);
  void SetCaption(const String& value);
  void SetReadOnly(bool value);
  void SetWidth(int value);
  // The automatic-width layout's width: no notification, and a width the program never set may be recomputed.
  void SetAutoWidth(int value);
  // The current width becomes one the program assigned.
  void StabilizeWidth() {
    widthAssigned_ = true;
    autoWidth_ = false;
  }
  void SetMinWidth(int value);
  void SetVisible(bool value);
  void SetSorted(TdiTreeListColumnSort value);
  // Values below -1 are ignored.
  void SetGroupIndex(int value);
  void SetSizing(bool value) { sizing_ = value; }
  void SetHeaderGlyph(const TBitmap& bitmap);
  void SetDisableEditor(bool value) { disableEditor_ = value; }
  void SetDisableCaption(bool value);
  void SetDisableGrouping(bool value);
  void SetDisableCustomizing(bool value);
  void SetSortBySummary(bool value) { sortBySummary_ = value && summaryType_ != TdiSummaryType::cstNone; }
  void SetSummaryType(TdiSummaryType value);
  void SetSummaryFooterType(TdiSummaryType value);
  void SetName(const String& name) override;
  void Assign(const TPersistent* source) override;

  // Asks the control to reload its rows for this column (none: all) while its data link is active.
  void ChangedReload(bool all);
  void RestoreDefaultWidth();
  void RefreshDefaultWidth();

  // The virtual operations, in slot order.
  virtual void DoDrawColumn(TCanvas& canvas, const TRect& rect, TdiTreeListNode* node, const String& text,
                            TFont& font, TColor& color, bool selected, bool focused, bool& done);
  virtual TdiInplaceEditClass GetdiInplaceEditClass() const;
  virtual bool GetEnableEditor() const { return !disableEditor_; }
  virtual String GetGroupText(const String& text) const { return text; }
  // Position in the control's column list; -1 without a control.
  virtual int GetIndex() const;
  // The group summary text of a group row of this column's level: " (SUM=12.50)" and the like, or the summary
  // format's text of the row's summary value; a date, time or date-time summary field shows its value as such
  // (a date behind a leading space). Empty for cstNone. Formats use the process format settings.
  virtual String GetSummaryText(TdiTreeListNode* node) const;
  // The footer text of the column's footer value: "12.50", "AVG=4.17", or the footer format's text; empty for
  // cstNone.
  virtual String GetSummaryFooterText() const;
  virtual String GetText(const Variant& value) const { return value.ToString(); }
  virtual String GetDisplayText() const { return field_ != nullptr ? field_->DisplayText() : String(); }
  // GetDisplayText() and the field's value (Null without a field), the field read once.
  virtual String GetDisplayText(Variant& value) const {
    if (field_ == nullptr) {
      value = Variant::MakeNull();
      return String();
    }
    return field_->DisplayTextAndValue(value);
  }
  virtual int GetVariantType() const;
  virtual bool IsBlobColumn() const { return false; }
  virtual void SetFieldName(const String& name);
  virtual void SetIndex(int index);
  virtual TAlignment DefaultAlignment() const;
  virtual String DefaultCaption() const;
  virtual bool DefaultReadOnly() const { return field_ != nullptr && field_->ReadOnly(); }
  virtual int DefaultWidth() const;
  virtual int GetBestFit(TCanvas& canvas, const String& text) const;
  virtual void RestoreDefaults();

  std::function<void(TdiDBTreeListColumn& sender)> OnNameChanged;
  TCustomDrawHeaderEvent OnCustomDrawHeader;
  TCustomDrawEvent OnCustomDraw;
  TColumnGetText OnGetText;
  TdiSummaryEvent OnSummary;
  TdiSummaryEvent OnSummaryFooter;
  TdiDrawSummaryFooterEvent OnDrawSummaryFooter;

  // What a summary pass keeps on the column: the fields its summary field names resolve to (null when the data
  // set has none; forgotten before such a field goes), and the footer's running value.
  struct SummaryState {
    TField* field = nullptr;
    TField* footerField = nullptr;
    long double footerValue = 0;
    bool footerStarted = false;
  };
  SummaryState& Summary() { return summary_; }
  const SummaryState& Summary() const { return summary_; }

protected:
  // Asks the control to refresh this column (or all columns).
  void Changed(bool all);

private:
  friend class TCustomdiDBTreeListControl;
  void ClearSortedDirectly() { sorted_ = TdiTreeListColumnSort::csNone; }
  bool Loading() const;
  bool LinkActive() const;
  // The nodes of the control, every level, depth first.
  template <typename Visit>
  void ForEachNode(Visit&& visit) const;

  TCustomdiDBTreeListControl* treeList_ = nullptr;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  String caption_;
  int minWidth_ = 10;
  int width_ = 64;
  TdiTreeListColumnSort sorted_ = TdiTreeListColumnSort::csNone;
  bool readOnly_ = false;
  bool visible_ = true;
  bool alignmentAssigned_ = false;
  bool captionAssigned_ = false;
  bool readOnlyAssigned_ = false;
  bool widthAssigned_ = false;
  bool autoWidth_ = false;
  TField* field_ = nullptr;
  String fieldName_;
  int groupIndex_ = -1;
  bool sizing_ = true;
  std::unique_ptr<TBitmap> headerGlyph_;
  bool disableEditor_ = false;
  bool disableCaption_ = false;
  bool disableGrouping_ = false;
  bool disableCustomizing_ = false;
  TdiSummaryType summaryType_ = TdiSummaryType::cstNone;
  String summaryField_;
  String summaryFormat_;
  bool sortBySummary_ = false;
  int fixedWidth_ = 64;
  TdiSummaryType summaryFooterType_ = TdiSummaryType::cstNone;
  String summaryFooterField_;
  String summaryFooterFormat_;
  SummaryState summary_;
};

// The data grid's column: the grid-only properties published, no behaviour of its own.
class TdiVOVoraColumn : public TdiDBTreeListColumn {
public:
  using TdiDBTreeListColumn::TdiDBTreeListColumn;
  String ClassName() const override { return "TdiVOVoraColumn"; }
  static const TdiColumnClass& Class();
  const TdiColumnClass& GetClass() const override { return Class(); }
};

// A column with an edit mask: the assigned one, else its field's.
class TdiDBTreeListMaskColumn : public TdiDBTreeListColumn {
public:
  using TdiDBTreeListColumn::TdiDBTreeListColumn;
  String ClassName() const override { return "TdiDBTreeListMaskColumn"; }
  static const TdiColumnClass& Class();
  const TdiColumnClass& GetClass() const override { return Class(); }

  String GetEditMask() const;
  void SetEditMask(const String& mask);
  bool IsEditMaskStored() const;
  void Assign(const TPersistent* source) override;
  TdiInplaceEditClass GetdiInplaceEditClass() const override;
  void RestoreDefaults() override;

private:
  String editMask_;
  bool editMaskAssigned_ = false;
};

class TdiVOVoraMaskColumn : public TdiDBTreeListMaskColumn {
public:
  using TdiDBTreeListMaskColumn::TdiDBTreeListMaskColumn;
  String ClassName() const override { return "TdiVOVoraMaskColumn"; }
  static const TdiColumnClass& Class();
  const TdiColumnClass& GetClass() const override { return Class(); }
};

} // namespace qv
