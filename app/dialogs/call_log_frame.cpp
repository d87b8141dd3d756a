#include "app/dialogs/call_log_frame.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/dialogs/program_options.h"
#include "app/records/qv_log.h"
#include "app/settings/settings.h"
#include "app/telephony/telephony.h"
#include "platform/forms/message_box.h"
#include "platform/print/printer.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_datetime.h"

namespace qv {

namespace {

// The number of printed columns: the grid's first four.
constexpr int kPrintedColumns = 4;

// Forwards each listing operation to a printer. Measuring and drawing use the same canvas, so the
// font must be set before any width is taken.
class PrinterTarget final : public TListingTarget {
public:
  explicit PrinterTarget(TPrinter& printer) : printer_(printer) {}
  void SetTitle(const String& title) override { printer_.Title = title; }
  void SetFont(const TFont& font) override { printer_.Canvas().Font().Assign(font); }
  int PageWidth() override { return printer_.PageWidth(); }
  int PageHeight() override { return printer_.PageHeight(); }
  int PageNumber() override { return printer_.PageNumber(); }
  int TextWidth(const String& text) override { return printer_.Canvas().TextWidth(text); }
  int TextHeight(const String& text) override { return printer_.Canvas().TextHeight(text); }
  void TextOut(int x, int y, const String& text) override { printer_.Canvas().TextOut(x, y, text); }
  void BeginDoc() override { printer_.BeginDoc(); }
  void NewPage() override { printer_.NewPage(); }
  void EndDoc() override { printer_.EndDoc(); }

private:
  // Borrowed, not owned: destroying the target leaves the printer in place.
  TPrinter& printer_;
};

} // namespace

std::unique_ptr<TListingTarget> ProgramPrinterTarget() { return std::make_unique<PrinterTarget>(Printer()); }

TCallLogFrame::TCallLogFrame(TComponent* owner, TSettingsSource settings, TQVLog& log)
    : TGridFrame(owner, std::move(settings)), log_(log) {
  SetName("CallLogFrame");
  QVGrid->SetKeyField("DATE");
  NameDBCol = AddColumn("NameDBCol", "NAME", "Name", 25, 101);
  // The tag is the printed width in widths of "H", apart from the screen width given to AddColumn.
  // The four printed columns take 20 + 15 + 20 + 5 = 60 of them.
  NameDBCol->SetTag(20);
  // The text arrives by reference and the handler rewrites it in place; leaving it alone keeps the
  // text as it came.
  NameDBCol->OnGetText = [this](TdiDBTreeListColumn&, TdiTreeListNode* node, String& text) {
    NameDBColGetText(node, text);
  };
  NumberDBCol = AddColumn("NumberDBCol", "NUMBER", "Number", 25, 89);
  NumberDBCol->SetTag(15);
  NumberDBCol->OnGetText = [this](TdiDBTreeListColumn&, TdiTreeListNode*, String& text) { NumberDBColGetText(text); };
  DateDBCol = AddColumn("DateDBCol", "DATE", "Date", 25, 98);
  DateDBCol->SetTag(20);
  DateDBCol->SetSorted(TdiTreeListColumnSort::csDown);
  RingsDBCol = AddColumn("RingsDBCol", "RINGS", "Rings", 25, 52);
  RingsDBCol->SetTag(5);
  // Hidden, but still a grid column, so each row's value can be read when the name is formatted.
  PhoneBookDBCol = AddColumn("PhoneBookDBCol", "PHONEBOOK_NAME", "", 0, 50);
  PhoneBookDBCol->SetVisible(false);
  AddMenuSeparator();
  CustomizeLogPopup = AddMenuItem("CustomizeLogPopup", "Customize &Log", [this] { CustomizeLogAction(); });
  QVGrid->Font().Assign(settings_().ProgOptions.CIDLogFont);
  QVGrid->HeaderFont().Assign(settings_().ProgOptions.CIDLogFont);
  // Looked up only after every AddColumn call, since the columns must exist to be found.
  NameColumn = QVGrid->FindColumnByFieldName("NAME")->GetIndex();
  NumberColumn = QVGrid->FindColumnByFieldName("NUMBER")->GetIndex();
  PhoneBookColumn = QVGrid->FindColumnByFieldName("PHONEBOOK_NAME")->GetIndex();
}

// Answers an empty text for a null node or an index outside the node's values, which includes the
// -1 the index fields start with.
String TCallLogFrame::Value(TdiTreeListNode* node, int column) {
  if (node == nullptr || column < 0 || column >= node->GetCountValues()) return {};
  return node->GetValue(column).ToString();
}

void TCallLogFrame::NameDBColGetText(TdiTreeListNode* node, String& text) {
  const CTelephony& telephony = AppTelephony();
  const String phoneBook = Value(node, PhoneBookColumn);
  // With phone-book names switched on, a flag that is neither empty nor "0" keeps the name as it
  // is. A flag of "0", an empty one, or the option being off sends the name through the formatter.
  if (telephony.Formatting().PhoneBookNames && !phoneBook.empty() && phoneBook != "0") return;
  text = telephony.FormatCallerName(text, Value(node, NumberColumn), false);
}

void TCallLogFrame::NumberDBColGetText(String& text) { text = AppTelephony().FormatCallerNumber(text, false); }

// Starts from the row's stored values rather than the grid's displayed text, and does not look at
// the phone-book flag, so a printed name can differ from the one on screen.
String TCallLogFrame::GetCellText(TdiTreeListNode* node, int column) {
  const CTelephony& telephony = AppTelephony();
  if (column == NameColumn) return telephony.FormatCallerName(Value(node, NameColumn), Value(node, NumberColumn), false);
  if (column == NumberColumn) return telephony.FormatCallerNumber(Value(node, NumberColumn), false);
  return Value(node, column);
}

void TCallLogFrame::CustomizeLogAction() { TProgramForm::Execute(OwnerWindow(), 2, settings_()); }

// ---- Delete

void TCallLogFrame::DeleteSelected(bool cut) {
  // With nothing to delete, neither the question nor the deletion is reached.
  if (RowsToDeleteCount() == 0) return;
  if (settings_().ProgOptions.LogConfirmDel &&
      MessageBox(OwnerWindow(), String("Permanently ") + (cut ? "cut" : "delete") + " selected calls?", "Quorvel",
                 MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
    // Abort raises the silent exception, so a declined question leaves before DeleteRows and the
    // caller's following steps are skipped too.
    Abort();
  }
  DeleteRows(cut, log_.QVDatabaseDB(), [] {}, [this] { log_.Refresh(false); });
}

// ---- Print

void TCallLogFrame::CheckPrintable() {
  if (QVGrid->GroupColumnsCount() == 0) return;
  MessageBox(OwnerWindow(), "You cannot print the log while grouping by column(s).", "Quorvel",
             MB_OK | MB_ICONINFORMATION);
  Abort();
}

void TCallLogFrame::Print(int copies, TPrintRange range) {
  // Checked before a target is made, so a grouped grid never gets as far as the printer.
  CheckPrintable();
  std::unique_ptr<TListingTarget> target = PrintTarget ? PrintTarget() : ProgramPrinterTarget();
  target->SetTitle("Quorvel Log");
  // Must precede the measurement of "H", or the columns would be sized for another font.
  target->SetFont(QVGrid->Font());
  const int w = target->TextWidth("H");
  // The left edges of the printed columns, then the right edge.
  std::vector<int> left{50};
  const int columns = std::min(kPrintedColumns, QVGrid->GetColumnsCount());
  for (int c = 0; c < columns; ++c) {
    // Each edge is the previous one plus tag times w. With w = 10 and tags 20, 15, 20 and 5 the
    // edges are 50, 250, 400, 600 and 650: one more than there are columns, the last being the
    // right edge checked against the page width.
    left.push_back(left.back() + static_cast<int>(QVGrid->GetColumn(c)->Tag()) * w);
  }
  if (left.back() > target->PageWidth() &&
      MessageBox(OwnerWindow(),
                 "This print job exceeds the current page width (try reducing the log's font size).  Continue?",
                 "Quorvel", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
    Abort();
  }
  std::vector<TdiTreeListNode*> rows;
  if (range == TPrintRange::prSelection) {
    for (int i = 0; i < QVGrid->GetSelectedCount(); ++i) rows.push_back(QVGrid->GetSelectedItem(i));
    // With no row selected, the focused row stands for the selection.
    if (rows.empty() && QVGrid->GetFocused() != nullptr) rows.push_back(QVGrid->GetFocused());
  } else {
    for (int i = 0; i < QVGrid->GetCount(); ++i) rows.push_back(QVGrid->GetNode(i));
  }
  // An empty view shows no row of the data.
  const TDataSet* view = DataSource().DataSet();
  if (view == nullptr || !view->Active() || view->IsEmpty()) rows.clear();
  // Each copy is a job of its own with its own page numbers; a count of zero prints nothing.
  for (int copy = 0; copy < copies; ++copy) PrintJob(*target, rows, left);
}

// Prints one job: date line, captions, rows, and a footer on each page. The captions appear on the
// first page only.
void TCallLogFrame::PrintJob(TListingTarget& target, const std::vector<TdiTreeListNode*>& rows,
                             const std::vector<int>& left) {
  const int h = target.TextHeight("H");
  const int columns = static_cast<int>(left.size()) - 1;
  // Reads the page number when called, so it has to run before NewPage to number the page being
  // finished.
  const auto footer = [&] {
    target.TextOut(50, target.PageHeight() - h - 50, "Page " + std::to_string(target.PageNumber()));
  };
  target.BeginDoc();
  int y = 50;
  target.TextOut(50, y, "Call log printed on " + DateTimeToStr(Now()));
  y += 2 * h;
  for (int c = 0; c < columns; ++c) target.TextOut(left[c], y, QVGrid->GetColumn(c)->GetCaption());
  y += 2 * h;
  for (TdiTreeListNode* row : rows) {
    for (int c = 0; c < columns; ++c) target.TextOut(left[c], y, GetCellText(row, c));
    y += h;
    // Tested after a row is drawn, to keep the next one clear of the footer. With h = 20 and a
    // page height of 1000 the limit is 860: the row at 850 moves y to 870 and ends the page, whose
    // footer stands at 930.
    if (y > target.PageHeight() - 2 * h - 100) {
      footer();
      target.NewPage();
      y = 50;
    }
  }
  footer();
  target.EndDoc();
}

} // namespace qv
