// The common controls: `TPageControl` with its `TTabSheet`s, `TProgressBar`, `TTrackBar`, `TUpDown`, `TStatusBar`,
// `TMonthCalendar` and `TDateTimePicker`.
//
// Like the standard controls they paint on the canvas in the classic look and take input through the framework's
// event paths. A page control shows the active sheet in the area below its row of tabs and hides the others; a
// sheet whose tab is hidden gets no tab and is skipped by a click and by Ctrl+Tab (Ctrl+Shift+Tab backwards), which
// work while the focus is inside the page control and move the focus to the new page's first control. User changes
// ask OnChanging and tell OnChange; setting the active page in code tells nothing.
//
// An up-down bound to an edit (`Associate`) sits at the edit's right edge, writes its position into the edit (with
// the locale's thousands separator only when `Thousands`), reads what the user typed there (clamped to Min..Max)
// before it steps, and takes the edit's Up and Down keys; it stops at Min and Max unless `Wrap`. An arrow held down
// with the mouse repeats on the window system's timers.
//
// The calendar and the date-time picker read the date and time names and formats of the run-time library's format
// settings and today's date from the injectable clock. A month calendar with `MultiSelect` selects a range of days
// (Shift extends it from the first day chosen) of at most `MaxSelectRange` days; `Date` is its first day, `EndDate`
// its last. A date picker edits the fields of its format (day, month, year, and the hour, minute, second and AM/PM
// of a time picker) with the arrows and digits, and drops down a calendar (F4, Alt+Down or its button) in a popup
// window owned by the form that never takes the focus. Stepping a field wraps within the field and carries nothing
// into the others: the hour going from 23 to 0 keeps the date. No edit or choice makes the date earlier than
// `MinDate` or later than `MaxDate` (0: no bound). Every user change of the value runs OnChange; setting it in code
// runs nothing.
//
// Ownership: controls belong to their owner component; a page control does not own its sheets (their owner does),
// a status bar owns its panels and a picker its drop-down calendar. Threads: the user-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/forms/stdctrls.h"
#include "platform/rtl/dates.h"

namespace qv {

class TPageControl;

class TTabSheet : public TCustomControl {
public:
  explicit TTabSheet(TComponent* owner);
  ~TTabSheet() override;
  String ClassName() const override { return "TTabSheet"; }

  TPageControl* PageControl() const { return pageControl_; }
  // Puts the sheet last on the page control's pages (and makes it its child); null takes it off.
  void SetPageControl(TPageControl* control);
  bool TabVisible() const { return tabVisible_; }
  void SetTabVisible(bool value);
  // The position among the page control's pages, or -1.
  int PageIndex() const;

protected:
  void Dispatch(TMessage& message) override;

private:
  friend class TPageControl;
  TPageControl* pageControl_ = nullptr;
  bool tabVisible_ = true;
};

using TTabChangingEvent = std::function<void(TComponent* sender, bool& allowChange)>;

class TPageControl : public TCustomControl {
public:
  explicit TPageControl(TComponent* owner);
  ~TPageControl() override;
  String ClassName() const override { return "TPageControl"; }

  int PageCount() const { return static_cast<int>(pages_.size()); }
  TTabSheet* Pages(int index) const { return pages_.at(static_cast<std::size_t>(index)); }
  TTabSheet* ActivePage() const { return activePage_; }
  // Shows the sheet (one of the pages, or null) and hides the others; no events.
  void SetActivePage(TTabSheet* page);
  int ActivePageIndex() const { return activePage_ != nullptr ? activePage_->PageIndex() : -1; }
  void SetActivePageIndex(int index);
  // The page after (before) `current` in page order, wrapping; with `checkTabVisible` only pages with a tab.
  TTabSheet* FindNextPage(TTabSheet* current, bool forward, bool checkTabVisible) const;
  // The user's step to the next (previous) page with a tab: OnChanging, the change, OnChange.
  void SelectNextPage(bool forward);
  // The tab of a page (client coordinates), empty when its tab is hidden; the page with the tab at a point, or null.
  TRect TabRect(int index);
  TTabSheet* PageAtPos(TPoint point);

  TNotifyEvent OnChange;
  TTabChangingEvent OnChanging;

protected:
  void AdjustClientRect(TRect& rect) override;
  void AlignControls(TControl* control, TRect& rect) override;
  void Paint() override;
  void Dispatch(TMessage& message) override;

private:
  friend class TTabSheet;
  int TabHeight();
  // Whether Ctrl+Tab with `focused` holding the focus turns this control's pages: the focus is on it or in its pages,
  // or elsewhere on its form outside every page control (the dialog's buttons).
  bool TakesCtrlTab(TWinControl* focused);
  // A user change to `page`: answers whether it happened.
  bool ChangeByUser(TTabSheet* page);
  void InsertPage(TTabSheet* page);
  void RemovePage(TTabSheet* page);

  std::vector<TTabSheet*> pages_;
  TTabSheet* activePage_ = nullptr;
};

class TProgressBar : public TCustomControl {
public:
  explicit TProgressBar(TComponent* owner);
  String ClassName() const override { return "TProgressBar"; }
  int Min() const { return min_; }
  int Max() const { return max_; }
  void SetRange(int min, int max);
  void SetMin(int value) { SetRange(value, max_ < value ? value : max_); }
  void SetMax(int value) { SetRange(min_ > value ? value : min_, value); }
  int Position() const { return position_; }
  // Clamped to Min..Max.
  void SetPosition(int value);
  int Step() const { return step_; }
  void SetStep(int value) { step_ = value; }
  // Advances by Step, starting again at Min past Max.
  void StepIt();
  void StepBy(int delta) { SetPosition(position_ + delta); }
  bool Smooth() const { return smooth_; }
  void SetSmooth(bool value);

protected:
  void Paint() override;

private:
  int min_ = 0, max_ = 100, position_ = 0, step_ = 10;
  bool smooth_ = false;
};

enum class TTickStyle { tsNone, tsAuto };

class TTrackBar : public TCustomControl {
public:
  explicit TTrackBar(TComponent* owner);
  String ClassName() const override { return "TTrackBar"; }
  int Min() const { return min_; }
  void SetMin(int value);
  int Max() const { return max_; }
  void SetMax(int value);
  int Position() const { return position_; }
  // Clamped to Min..Max; OnChange when it changed.
  void SetPosition(int value);
  int PageSize() const { return pageSize_; }
  void SetPageSize(int value) { pageSize_ = value; }
  int LineSize() const { return lineSize_; }
  void SetLineSize(int value) { lineSize_ = value; }
  // A tick every Frequency positions (tsAuto).
  int Frequency() const { return frequency_; }
  void SetFrequency(int value);
  TTickStyle TickStyle() const { return tickStyle_; }
  // The thumb's rectangle and the x of a position (client coordinates).
  TRect ThumbRect();
  int PositionX(int position);

  TNotifyEvent OnChange;

protected:
  void Paint() override;
  void Dispatch(TMessage& message) override;

private:
  int PositionAt(int x);
  TRect Channel();

  int min_ = 0, max_ = 10, position_ = 0, pageSize_ = 2, lineSize_ = 1, frequency_ = 1;
  TTickStyle tickStyle_ = TTickStyle::tsAuto;
  bool dragging_ = false;
};

enum class TUDBtnType { btNext, btPrev };
using TUDClickEvent = std::function<void(TComponent* sender, TUDBtnType button)>;

class TUpDown : public TCustomControl {
public:
  explicit TUpDown(TComponent* owner);
  ~TUpDown() override;
  String ClassName() const override { return "TUpDown"; }

  int Min() const { return min_; }
  void SetMin(int value);
  int Max() const { return max_; }
  void SetMax(int value);
  // The position; with an associate, what the user typed there (a number, clamped) becomes the position first.
  int Position();
  void SetPosition(int value);
  int Increment() const { return increment_; }
  void SetIncrement(int value) { increment_ = value; }
  bool Thousands() const { return thousands_; }
  void SetThousands(bool value);
  bool Wrap() const { return wrap_; }
  void SetWrap(bool value) { wrap_ = value; }
  bool ArrowKeys() const { return arrowKeys_; }
  void SetArrowKeys(bool value) { arrowKeys_ = value; }
  TWinControl* Associate() const { return associate_; }
  void SetAssociate(TWinControl* control);
  // One step up (btNext) or down (btPrev), as a click does: the position moves and OnClick runs.
  void StepBy(TUDBtnType button);

  TUDClickEvent OnClick;

protected:
  void Paint() override;
  void Dispatch(TMessage& message) override;
  void Notification(TComponent* component, TOperation operation) override;

private:
  void ReadAssociate();
  void WriteAssociate();
  String PositionText() const;
  void Unhook();

  int min_ = 0, max_ = 100, position_ = 0, increment_ = 1;
  bool thousands_ = true;
  bool wrap_ = false;
  bool arrowKeys_ = true;
  TWinControl* associate_ = nullptr;
  TWndMethod associateProc_;
  int pressed_ = 0;  // 1 up, -1 down, 0 none
};

class TStatusBar;

enum class TStatusPanelBevel { pbNone, pbLowered, pbRaised };

class TStatusPanel {
public:
  explicit TStatusPanel(TStatusBar& bar) : bar_(bar) {}
  const String& Text() const { return text_; }
  void SetText(const String& text);
  int Width() const { return width_; }
  void SetWidth(int width);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment value);
  TStatusPanelBevel Bevel() const { return bevel_; }

private:
  TStatusBar& bar_;
  String text_;
  int width_ = 50;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  TStatusPanelBevel bevel_ = TStatusPanelBevel::pbLowered;
};

class TStatusPanels {
public:
  explicit TStatusPanels(TStatusBar& bar) : bar_(bar) {}
  TStatusPanel& Add();
  int Count() const { return static_cast<int>(panels_.size()); }
  TStatusPanel& operator[](int index) const { return *panels_.at(static_cast<std::size_t>(index)); }
  void Clear();

private:
  TStatusBar& bar_;
  std::vector<std::unique_ptr<TStatusPanel>> panels_;
};

// Panels from left to right, each as wide as its Width, the last one to the right edge; a text is clipped to its
// panel.
class TStatusBar : public TCustomControl {
public:
  explicit TStatusBar(TComponent* owner);
  String ClassName() const override { return "TStatusBar"; }
  TStatusPanels& Panels() { return panels_; }
  // The rectangle of a panel (client coordinates).
  TRect PanelRect(int index);

protected:
  void Paint() override;

private:
  TStatusPanels panels_;
};

class TMonthCalendar : public TCustomControl {
public:
  explicit TMonthCalendar(TComponent* owner);
  String ClassName() const override { return "TMonthCalendar"; }

  // The selection's first day (whole days).
  TDateTime Date() const { return date_; }
  // Selects the day alone and shows its month; SetEndDate then extends a multiple selection.
  void SetDate(TDateTime date);
  TDateTime EndDate() const { return endDate_; }
  // The selection's last day; a range longer than MaxSelectRange ends MaxSelectRange days after Date.
  void SetEndDate(TDateTime date);
  bool MultiSelect() const { return multiSelect_; }
  void SetMultiSelect(bool value);
  int MaxSelectRange() const { return maxSelectRange_; }
  TDateTime MinDate() const { return minDate_; }
  void SetMinDate(TDateTime date);
  TDateTime MaxDate() const { return maxDate_; }
  void SetMaxDate(TDateTime date);
  // The month shown.
  int ShownYear() const { return year_; }
  int ShownMonth() const { return month_; }
  // OnClick runs when the user changes the selection.

  // The day under a client point, or 0.
  TDateTime DayAtPos(TPoint point);
  // The rectangle of a day of the shown grid (client coordinates), empty when it is not shown.
  TRect DayRect(TDateTime day);
  // The client size that shows the whole month in the font (a new calendar starts at it).
  TSize RequiredSize();

protected:
  void Paint() override;
  void Dispatch(TMessage& message) override;
  // The user picked `day` (mouse or keys); `extend` grows the range from the anchor. Answers whether it changed.
  bool UserSelect(TDateTime day, bool extend);
  // Keys: arrows by a day or week, Page Up/Down by a month, Home/End to the month's first or last day.
  bool CalendarKey(int key, TShiftState shift);
  virtual void Picked() {}
  void ShowMonth(int year, int month);

private:
  struct Layout {
    int cellWidth, cellHeight, titleHeight, gridLeft, gridTop;
  };
  Layout GetLayout();
  TDateTime GridStart() const;
  bool Allowed(TDateTime day) const;

  TDateTime date_;
  TDateTime endDate_;
  TDateTime anchor_;
  bool multiSelect_ = false;
  int maxSelectRange_ = 31;
  TDateTime minDate_ = 0;
  TDateTime maxDate_ = 0;
  int year_ = 0, month_ = 0;
  bool selecting_ = false;
};

enum class TDateTimeKind { dtkDate, dtkTime };
enum class TDTDateFormat { dfShort, dfLong };

class TPickerCalendar;

class TDateTimePicker : public TCustomControl {
public:
  explicit TDateTimePicker(TComponent* owner);
  String ClassName() const override { return "TDateTimePicker"; }

  TDateTimeKind Kind() const { return kind_; }
  void SetKind(TDateTimeKind value);
  TDTDateFormat DateFormat() const { return dateFormat_; }
  void SetDateFormat(TDTDateFormat value);
  // A format of the run-time library's patterns; empty: the short or long date format, or the long time format.
  const String& Format() const { return format_; }
  void SetFormat(const String& format);
  TDateTime DateTime() const { return value_; }
  void SetDateTime(TDateTime value);
  TDateTime Date() const;
  // Keeps the time of day.
  void SetDate(TDateTime date);
  TDateTime Time() const;
  // Keeps the date.
  void SetTime(TDateTime time);
  TDateTime MinDate() const { return minDate_; }
  void SetMinDate(TDateTime date);
  TDateTime MaxDate() const { return maxDate_; }
  void SetMaxDate(TDateTime date);
  // The text shown, and the field being edited (index among the editable fields).
  String DisplayText();
  int CurrentField() const { return field_; }
  bool DroppedDown() const;
  void SetDroppedDown(bool value);
  // The drop-down calendar while it is open, or null.
  TMonthCalendar* DropDownCalendar() const;

  TNotifyEvent OnChange;
  TNotifyEvent OnDropDown;
  TNotifyEvent OnCloseUp;

protected:
  void CreateParams(TCreateParams& params) override;
  void Paint() override;
  void Dispatch(TMessage& message) override;
  virtual void Change();

private:
  friend class TPickerCalendar;
  enum class FieldKind { Literal, Day, Month, MonthName, Year, DayName, Hour, Minute, Second, AmPm };
  struct Field {
    FieldKind kind;
    String text;
    // The pattern letters (2 for "dd"), and for an hour whether it shows 1 to 12.
    int count = 0;
    bool twelveHour = false;
    int left = 0, right = 0;
  };
  void ParseFormat(std::string_view format, int depth, std::vector<Field>& fields) const;
  String FieldText(const Field& field) const;
  String EffectiveFormat() const;
  std::vector<Field> Fields();
  std::vector<int> EditableFields();
  // A user change of the value: refused outside MinDate..MaxDate; OnChange when it changed.
  bool TryChange(TDateTime value);
  void StepField(int delta);
  void TypeDigit(int digit);
  void TypeAmPm(bool pm);
  TRect ButtonRect();
  void CloseUp(bool accept);

  TDateTimeKind kind_ = TDateTimeKind::dtkDate;
  TDTDateFormat dateFormat_ = TDTDateFormat::dfShort;
  String format_;
  TDateTime value_;
  TDateTime minDate_ = 0;
  TDateTime maxDate_ = 0;
  int field_ = 0;
  String typed_;
  // Owned as a component of the picker.
  TPickerCalendar* calendar_ = nullptr;
};

} // namespace qv
