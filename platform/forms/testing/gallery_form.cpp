/*
 * Builds a tabbed form that shows the framework's controls, dialogs and data-bound controls, one
 * page for each group. The constructor makes the status bar and the page control, then each Build
 * method fills the page that AddPage returns. Add gives new controls handlers that lead to Note,
 * which extends the trace and calls UpdateStatus to show the page, the focus and the last event.
 * UpdateStatus needs the page control and three status panels, so both come before the pages. The
 * form owns what it creates, which lets handlers hold plain pointers to it and to its components.
 */
#include "platform/forms/testing/gallery_form.h"

#include <functional>
#include <type_traits>
#include <utility>

#include "platform/data/memory_dataset.h"
#include "platform/forms/dbctrls.h"
#include "platform/forms/dialogs.h"
#include "platform/forms/message_box.h"

#include "platform/rtl/dates.h"
#include "platform/rtl/format_settings.h"
#include "platform/winsys/focus.h"

namespace qv {

namespace {

// A 12 x 12 glyph on a transparent (bottom-left) background: a triangle for Play, a square for Stop.
void DrawGlyph(TBitmap& glyph, bool triangle) {
  // The size comes first because it gives the bitmap the pixels that the canvas draws on.
  glyph.SetSize(12, 12);
  TCanvas& canvas = glyph.Canvas();
  // Both shapes stay clear of the bottom-left pixel, so it keeps the fuchsia that marks the
  // transparent colour. The square fills 2 up to but not including 10, which is 8 by 8 with a
  // border of 2.
  canvas.Brush().SetColor(clFuchsia);
  canvas.FillRect({0, 0, 12, 12});
  canvas.Brush().SetColor(triangle ? clGreen : clBlack);
  // The polygon is outlined with the pen as well as filled with the brush, so both need the same
  // colour.
  canvas.Pen().SetColor(triangle ? clGreen : clBlack);
  if (triangle) {
    const TPoint points[] = {{3, 1}, {9, 6}, {3, 11}};
    canvas.Polygon(points);
  } else {
    canvas.FillRect({2, 2, 10, 10});
  }
}

} // namespace

GalleryForm::GalleryForm(TComponent* owner) : TForm(owner) {
  SetCaption("Forms gallery");
  SetColor(clBtnFace);
  SetBounds(80, 60, 560, 420);
  status = new TStatusBar(this);
  status->SetName("Status");
  status->SetParent(this);
  // UpdateStatus addresses these panels by index: 0 is the page, 1 the focus and 2 the last event.
  for (int width : {70, 200, 400}) status->Panels().Add().SetWidth(width);
  pages = new TPageControl(this);
  pages->SetName("Pages");
  pages->SetParent(this);
  pages->SetAlign(TAlign::alClient);
  // This handler uses the active page without a null test, while UpdateStatus allows for there
  // being none.
  pages->OnChange = [this](TComponent*) { Note("page " + pages->ActivePage()->Caption()); };
  pages->OnEnter = [this](TComponent*) { UpdateStatus(); };
  BuildButtons(AddPage("Buttons"));
  BuildText(AddPage("Text"));
  BuildLists(AddPage("Lists"));
  BuildRanges(AddPage("Ranges"));
  BuildDates(AddPage("Dates"));
  BuildDialogs(AddPage("Dialogs"));
  BuildData(AddPage("Data"));
  // A page without a tab gives ShownPages something to leave out. It comes last, so the indexes of
  // the other pages do not depend on it.
  AddPage("Hidden")->SetTabVisible(false);
  pages->SetActivePageIndex(0);
  // What building the controls changed is no user event.
  trace.clear();
  // Set directly and not through Note, which would put an entry back into the trace; that is why
  // UpdateStatus has to be called next.
  lastEvent_ = "(none)";
  UpdateStatus();
}

// Walks the pages in tab order and builds a new list on each call, so a later change of TabVisible
// shows up in the next call. The pointers still belong to the form.
std::vector<TTabSheet*> GalleryForm::ShownPages() const {
  std::vector<TTabSheet*> shown;
  for (int i = 0; i < pages->PageCount(); ++i) {
    if (pages->Pages(i)->TabVisible()) shown.push_back(pages->Pages(i));
  }
  return shown;
}

void GalleryForm::ShowPage(TTabSheet* page) {
  pages->SetActivePage(page);
  // Refreshes the status here so that it does not depend on OnChange being fired for a page set in
  // code.
  UpdateStatus();
}

TTabSheet* GalleryForm::AddPage(const String& caption) {
  auto* page = new TTabSheet(this);
  // The suffix keeps page names apart from control names, since the form owns both: the caption
  // "Buttons" gives "ButtonsPage".
  page->SetName(caption + "Page");
  page->SetCaption(caption);
  page->SetPageControl(pages);
  return page;
}

template <typename T>
T* GalleryForm::Add(TWinControl* parent, const String& name, TRect bounds, const String& caption) {
  T* control = new T(this);
  control->SetName(name);
  // An empty caption is not assigned, so the control keeps whatever text it has by then.
  if (!caption.empty()) control->SetCaption(caption);
  control->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  control->SetParent(parent);
  // The generic parameter list lets one lambda fit the OnClick of every T, whatever arguments that
  // event passes. The name is captured by value because the handler outlives this call.
  control->OnClick = [this, name](auto&&...) { Note("click " + name); };
  // Checked at compile time, so a type without an OnChange member still builds and simply gets no
  // change event.
  if constexpr (requires { control->OnChange; }) control->OnChange = [this, name](TComponent*) { Note("change " + name); };
  // Controls without a window cannot take the focus and are skipped. Entering a control refreshes
  // the status but is not written to the trace.
  if constexpr (std::is_base_of_v<TWinControl, T>) control->OnEnter = [this](TComponent*) { UpdateStatus(); };
  return control;
}

void GalleryForm::Note(const std::string& event) {
  // The text is stored before UpdateStatus runs, because that method reads lastEvent_.
  trace.push_back(event);
  lastEvent_ = event;
  UpdateStatus();
}

void GalleryForm::UpdateStatus() {
  status->Panels()[0].SetText(pages->ActivePage() != nullptr ? pages->ActivePage()->Caption() : String());
  // The focus is asked for on each call and not remembered, so the panel is right as of the last
  // update. Null means that no control of the framework has it.
  TWinControl* focused = TWinControl::FindControl(GetFocus());
  status->Panels()[1].SetText("Focus: " + (focused != nullptr ? focused->Name() : std::string("(none)")));
  status->Panels()[2].SetText("Last event: " + lastEvent_);
}

void GalleryForm::BuildButtons(TTabSheet* page) {
  auto* ok = Add<TButton>(page, "OK", Bounds(10, 10, 75, 25), "&OK");
  ok->SetDefault(true);
  auto* cancel = Add<TButton>(page, "Cancel", Bounds(95, 10, 75, 25), "Cancel");
  // Cancel also gets a modal result, while OK is given none here and just answers to Enter as the
  // default button.
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
  Add<TButton>(page, "Disabled", Bounds(180, 10, 75, 25), "Disabled")->SetEnabled(false);
  auto* play = Add<TSpeedButton>(page, "Play", Bounds(270, 10, 25, 25));
  DrawGlyph(play->Glyph(), true);
  play->SetFlat(true);
  auto* stop = Add<TSpeedButton>(page, "Stop", Bounds(300, 10, 25, 25));
  DrawGlyph(stop->Glyph(), false);
  stop->SetDown(true);
  Add<TCheckBox>(page, "Check", Bounds(10, 50, 150, 17), "&Check box")->SetChecked(true);
  Add<TCheckBox>(page, "Check2", Bounds(170, 50, 150, 17), "Check &two");
  // The radio buttons have their group box as parent, so their bounds count from its corner, and
  // each group can have a checked button of its own: Radio1 in the first, Radio4 in the second.
  auto* group1 = Add<TGroupBox>(page, "Group1", Bounds(10, 80, 200, 75), " &First group ");
  Add<TRadioButton>(group1, "Radio1", Bounds(10, 20, 150, 17), "Radio &one")->SetChecked(true);
  Add<TRadioButton>(group1, "Radio2", Bounds(10, 45, 150, 17), "Radio t&wo");
  auto* group2 = Add<TGroupBox>(page, "Group2", Bounds(220, 80, 200, 75), " &Second group ");
  Add<TRadioButton>(group2, "Radio3", Bounds(10, 20, 150, 17), "Radio th&ree");
  Add<TRadioButton>(group2, "Radio4", Bounds(10, 45, 150, 17), "Radio &four")->SetChecked(true);
  // A link in looks alone: the colour, underline and cursor are set here, and a click does no more
  // than note "click Link".
  auto* link = Add<TLabel>(page, "Link", Bounds(10, 170, 10, 10), "www.quorvel.example");
  link->Font().SetColor(clBlue);
  link->Font().SetStyle(static_cast<TFontStyles>(TFontStyle::fsUnderline));
  link->SetCursor(crHandPoint);
  auto* warning = Add<TLabel>(page, "Warning", Bounds(10, 195, 300, 10), "A red label that wraps its words at its width");
  warning->Font().SetColor(clRed);
  warning->SetWordWrap(true);
  // Replaces the width of 300 passed to Add, so the caption wraps at 180.
  warning->SetWidth(180);
}

void GalleryForm::BuildText(TTabSheet* page) {
  auto* label = Add<TLabel>(page, "EditLabel", Bounds(10, 14, 10, 10), "&Edit:");
  auto* edit = Add<TEdit>(page, "Edit", Bounds(90, 10, 150, 21), "Some text");
  // A label cannot take the focus itself, so its accelerator, Alt+E, goes to the edit named here.
  label->SetFocusControl(edit);
  Add<TLabel>(page, "PasswordLabel", Bounds(10, 44, 10, 10), "Password:");
  auto* password = Add<TEdit>(page, "Password", Bounds(90, 40, 150, 21), "secret");
  // Changes what is shown and not what is stored: the text is still read back in plain form.
  password->SetPasswordChar('*');
  Add<TLabel>(page, "SampleLabel", Bounds(10, 74, 10, 10), "Read-only:");
  auto* sample = Add<TEdit>(page, "Sample", Bounds(90, 70, 150, 21), "Arial (10 pts)");
  sample->SetReadOnly(true);
  auto* number = Add<TEdit>(page, "Number", Bounds(90, 100, 60, 21));
  number->SetMaxLength(15);
  auto* memo = Add<TMemo>(page, "Memo", Bounds(260, 10, 250, 120));
  // Read-only stops the user from typing but not the code below from adding lines.
  memo->SetReadOnly(true);
  memo->SetScrollBars(TScrollStyle::ssVertical);
  memo->Lines().Add("\r\nIncoming call...");
  for (const char* line : {"RING", "DATE = 1212", "TIME = 0930", "NMBR = 5550100", "NAME = DOE JOHN", "RING"})
    memo->Lines().Add(line);
  memo->Lines().Add("\r\nLine idle");
  auto* list = Add<TListBox>(page, "List", Bounds(10, 140, 230, 100));
  for (const char* item : {"First item", "Second item", "Third item", "Fourth item", "Fifth item", "Sixth item",
                           "Seventh item"})
    list->Items().Add(item);
  // Indexes start at 0, so this selects "Second item"; the items have to be there first.
  list->SetItemIndex(1);
}

void GalleryForm::BuildLists(TTabSheet* page) {
  Add<TLabel>(page, "PositionLabel", Bounds(10, 14, 10, 10), "&Position:");
  auto* position = Add<TComboBox>(page, "Position", Bounds(90, 10, 140, 21));
  position->SetStyle(TComboBoxStyle::csDropDownList);
  for (const char* item : {"Top Left", "Top Right", "Center", "Bottom Left", "Bottom Right", "Full Screen"})
    position->Items().Add(item);
  // Index 4 is "Bottom Right". The selection follows the loop because it needs the item to exist.
  position->SetItemIndex(4);
  Add<TLabel>(page, "SeparatorLabel", Bounds(10, 44, 10, 10), "&Separator:");
  auto* separator = Add<TComboBox>(page, "Separator", Bounds(90, 40, 50, 21));
  separator->Items().Add("-");
  separator->Items().Add("/");
  // Limits text typed into the box to one character, the length of the two items offered.
  separator->SetMaxLength(1);
  separator->SetItemIndex(0);
  Add<TLabel>(page, "PriorityLabel", Bounds(10, 74, 10, 10), "P&riority:");
  auto* priority = Add<TComboBox>(page, "Priority", Bounds(90, 70, 100, 21));
  priority->SetStyle(TComboBoxStyle::csOwnerDrawFixed);
  // The items hold one-letter codes and the draw handler shows words for them. The order here must
  // match names below: index 2 is "N" and is drawn as "Normal".
  for (const char* item : {"B", "L", "N", "H"}) priority->Items().Add(item);
  priority->SetItemIndex(2);
  priority->OnDrawItem = [priority](TWinControl*, int index, TRect rect, TOwnerDrawState) {
    static const char* const names[] = {"Blocked", "Low", "Normal", "High"};
    priority->Canvas()->FillRect(rect);
    // The row is filled before this test, so an index of -1, for no selection, leaves a blank row
    // and does not read outside the array.
    if (index >= 0 && index < 4) priority->Canvas()->TextOut(rect.Left + 1, rect.Top + 1, names[index]);
  };
}

void GalleryForm::BuildRanges(TTabSheet* page) {
  auto* progress = Add<TProgressBar>(page, "Progress", Bounds(10, 10, 200, 16));
  progress->SetSmooth(true);
  // Position 4 of 11 fills a little over a third of the bar, about 73 of its 200 pixels.
  progress->SetRange(0, 11);
  progress->SetPosition(4);
  auto* blocks = Add<TProgressBar>(page, "Blocks", Bounds(10, 35, 200, 16));
  blocks->SetPosition(60);
  auto* track = Add<TTrackBar>(page, "Volume", Bounds(10, 60, 200, 45));
  track->SetMax(100);
  track->SetPageSize(10);
  track->SetFrequency(10);
  track->SetPosition(70);
  auto* seconds = Add<TEdit>(page, "Seconds", Bounds(10, 115, 60, 21));
  auto* updown = Add<TUpDown>(page, "SecondsUpDown", Bounds(0, 0, 15, 21));
  // The range is set before the position so that 15 is checked against 3 to 900, and the edit is
  // associated last, when the values are final.
  updown->SetMin(3);
  updown->SetMax(900);
  updown->SetThousands(false);
  updown->SetPosition(15);
  updown->SetAssociate(seconds);
  auto* panel = Add<TPanel>(page, "Panel", Bounds(230, 10, 200, 60), "A raised panel");
  panel->SetBevelInner(TBevelCut::bvLowered);
  panel->SetBorderWidth(2);
  auto* image = Add<TImage>(page, "Image", Bounds(230, 80, 32, 32));
  image->Bitmap().SetSize(32, 32);
  image->Bitmap().Canvas().Brush().SetColor(clNavy);
  image->Bitmap().Canvas().FillRect({0, 0, 32, 32});
  image->Bitmap().Canvas().Brush().SetColor(clYellow);
  // A yellow square of 16 by 16 in the middle of the navy one, with 8 pixels left on each side.
  image->Bitmap().Canvas().FillRect({8, 8, 24, 24});
}

void GalleryForm::BuildDates(TTabSheet* page) {
  // Read once so that the controls agree even if midnight passes while the page is built. The
  // qualified name selects the namespace's function over any member called Date.
  const TDateTime today = ::qv::Date();
  auto* shortDate = Add<TDateTimePicker>(page, "ShortDate", Bounds(10, 10, 120, 21));
  shortDate->SetDate(today);
  // The minimum equals the date just set, so that date stays valid while earlier ones are ruled
  // out.
  shortDate->SetMinDate(today);
  auto* longDate = Add<TDateTimePicker>(page, "LongDate", Bounds(10, 40, 220, 21));
  longDate->SetDateFormat(TDTDateFormat::dfLong);
  longDate->SetDate(today);
  auto* time = Add<TDateTimePicker>(page, "Time", Bounds(10, 70, 120, 21));
  // The kind is chosen before the format and the value, which are both for a time of day.
  time->SetKind(TDateTimeKind::dtkTime);
  time->SetFormat(DefaultFormatSettings().ShortTimeFormat);
  time->SetTime(EncodeTime(23, 0, 0, 0));
  auto* calendar = Add<TMonthCalendar>(page, "Calendar", Bounds(250, 10, 220, 170));
  // Multiple selection has to be on before a range is given. From today - 3 to today covers four
  // days, both ends included.
  calendar->SetMultiSelect(true);
  calendar->SetDate(today - 3);
  calendar->SetEndDate(today);
}

} // namespace qv

namespace qv {

void GalleryForm::BuildDialogs(TTabSheet* page) {
  auto* open = new TOpenDialog(this);
  // A filter alternates description and pattern, separated by bars; this one has two such pairs.
  open->Filter = "CSV files (*.csv)|*.csv|All files|*";
  open->Options = {TOpenOption::ofHideReadOnly, TOpenOption::ofPathMustExist, TOpenOption::ofFileMustExist,
                   TOpenOption::ofEnableSizing};
  auto* save = new TSaveDialog(this);
  save->Filter = open->Filter;
  save->DefaultExt = "csv";
  save->Options = {TOpenOption::ofHideReadOnly, TOpenOption::ofOverwritePrompt};
  auto* font = new TFontDialog(this);
  // The limits of 8 and 16 below count because fdLimitSize is among the options.
  font->Options = {TFontDialogOption::fdEffects, TFontDialogOption::fdLimitSize};
  font->MinFontSize = 8;
  font->MaxFontSize = 16;
  auto* print = new TPrintDialog(this);
  print->Options = {TPrintDialogOption::poSelection};
  auto* find = new TFindDialog(this);
  // Each search is noted with its text, apart from the result that Execute reports through the
  // button.
  find->OnFind = [this, find](TComponent*) { Note("find " + find->FindText); };
  // Gives every dialog the same form of event: a confirmed font dialog is noted as "font ok", a
  // dismissed one as "font cancel".
  const auto report = [this](const String& name, bool confirmed) { Note(name + (confirmed ? " ok" : " cancel")); };
  const std::pair<const char*, std::function<void()>> buttons[] = {
      {"MessageBox",
       [this] {
         const int answer = MessageBox(Handle(), "Delete the selected entries?", "Quorvel",
                                       MB_OKCANCEL | MB_ICONQUESTION);
         // Any answer other than IDOK counts as cancel, including the 0 that a failed box returns.
         Note(answer == IDOK ? "message ok" : "message cancel");
       }},
      {"Open", [=] { report("open " + open->FileName, open->Execute()); }},
      {"Save", [=] { report("save " + save->FileName, save->Execute()); }},
      {"Font", [=] { report("font", font->Execute()); }},
      {"Print", [=] { report("print", print->Execute()); }},
      {"Find", [=] { report("find", find->Execute()); }},
  };
  int top = 10;
  for (const auto& [name, run] : buttons) {
    auto* button = Add<TButton>(page, String(name) + "Button", Bounds(10, top, 100, 25), name);
    // Replaces the handler from Add, so the trace gets the dialog's result and no "click" entry.
    // The function is copied because the buttons array is gone when this method returns.
    button->OnClick = [run = run](TComponent*) { run(); };
    top += 32;
  }
}

void GalleryForm::BuildData(TTabSheet* page) {
  auto* names = new TMemoryDataSet(this);
  names->SetName("Names");
  // The fields are defined before Open, since the open dataset takes its structure from them.
  names->FieldDefs().Add("NAME", TFieldType::ftString, 30);
  names->FieldDefs().Add("PRIORITY", TFieldType::ftString, 1);
  names->Open();
  // Only the first element names std::pair; the list's type is deduced from it and the other
  // braces convert to it.
  for (const auto& [name, priority] : {std::pair{"Ann Archer", "N"}, {"Bob Baker", "H"}, {"Cy Carter", "L"}})
    names->AppendRecord({Variant(name), Variant(priority)});
  // Appending leaves the last record current, so this goes back to "Ann Archer" before the
  // controls are connected.
  names->First();
  auto* source = new TDataSource(this);
  source->SetDataSet(names);
  auto* edit = Add<TDBEdit>(page, "NameDBEdit", Bounds(10, 10, 200, 21));
  // The edit and the combo share one source, so moving through the dataset updates both together.
  edit->SetDataSource(source);
  edit->SetDataField("NAME");
  auto* combo = Add<TDBComboBox>(page, "PriorityDBCombo", Bounds(220, 10, 60, 21));
  combo->SetStyle(TComboBoxStyle::csOwnerDrawFixed);
  for (const char* item : {"B", "L", "N", "H"}) combo->Items().Add(item);
  combo->SetDataSource(source);
  combo->SetDataField("PRIORITY");
  const std::pair<const char*, std::function<void()>> buttons[] = {
      {"Prior", [names] { names->Prior(); }}, {"Next", [names] { names->Next(); }},
      {"Post", [names] { names->Post(); }},   {"Cancel", [names] { names->Cancel(); }}};
  int left = 10;
  for (const auto& [name, run] : buttons) {
    // The suffix matters here: the form already owns a "Cancel" from the Buttons page, and this
    // one becomes "CancelButton".
    auto* button = Add<TButton>(page, String(name) + "Button", Bounds(left, 45, 65, 25), name);
    button->OnClick = [this, name = name, run = run](TComponent*) {
      // The dataset call runs before Note, so a call that throws leaves no click in the trace.
      run();
      Note(std::string("click ") + name + "Button");
    };
    // A step of 72 with buttons 65 wide leaves gaps of 7: they start at 10, 82, 154 and 226.
    left += 72;
  }
}

} // namespace qv
