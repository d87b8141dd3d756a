// The call-log frame: the grid frame over the call log's view (its data set is set by the program), with the
// columns Name, Number, Date (newest first) and Rings and the hidden phone-book flag; names and numbers shown as
// the caller-ID formatting makes them. It deletes and cuts calls in one transaction of the log's database, opens the
// program options on their call-log page, and prints the log as a plain listing: a title with the date and time,
// the four captions, then one line per row, a page number at the foot of each page.
//
// Printing takes the grid's columns 0 to 3 that exist, each as wide as its Tag in widths of "H", and refuses while
// the rows are grouped. Pages go to a print target: the program's printer unless the frame is given another one.
//
// Ownership: the frame owns its columns; the log and its view outlive it. User-interface thread only.
#pragma once

#include <functional>
#include <memory>

#include "app/dialogs/grid_frame.h"
#include "platform/canvas/graphics.h"

namespace qv {

class TQVLog;

// Where a listing is printed: one job's page size, text measurement and page operations in device units.
class TListingTarget {
public:
  virtual ~TListingTarget() = default;
  virtual void SetTitle(const String& title) = 0;
  virtual void SetFont(const TFont& font) = 0;
  virtual int PageWidth() = 0;
  virtual int PageHeight() = 0;
  virtual int PageNumber() = 0;
  virtual int TextWidth(const String& text) = 0;
  virtual int TextHeight(const String& text) = 0;
  virtual void TextOut(int x, int y, const String& text) = 0;
  virtual void BeginDoc() = 0;
  virtual void NewPage() = 0;
  virtual void EndDoc() = 0;
};

// The program's printer as a listing target.
std::unique_ptr<TListingTarget> ProgramPrinterTarget();

class TCallLogFrame : public TGridFrame {
public:
  TCallLogFrame(TComponent* owner, TSettingsSource settings, TQVLog& log);
  String ClassName() const override { return "TCallLogFrame"; }

  TdiDBTreeListColumn* NameDBCol;
  TdiDBTreeListColumn* NumberDBCol;
  TdiDBTreeListColumn* DateDBCol;
  TdiDBTreeListColumn* RingsDBCol;
  TdiDBTreeListColumn* PhoneBookDBCol;
  TTBItem* CustomizeLogPopup;
  // The absolute indexes of the columns bound to NAME, NUMBER and PHONEBOOK_NAME.
  int NameColumn = -1;
  int NumberColumn = -1;
  int PhoneBookColumn = -1;

  void DeleteSelected(bool cut) override;
  // The log is not printed while grouped.
  void CheckPrintable() override;
  // `copies` jobs of the rows (the selected ones for prSelection), unless grouped or declined as too wide.
  void Print(int copies, TPrintRange range) override;
  // The text printed for a cell: the name and number formatted (never with phone-book names), else the value.
  String GetCellText(TdiTreeListNode* node, int column);
  void CustomizeLogAction();
  // Where Print sends its jobs (the program's printer when not set).
  std::function<std::unique_ptr<TListingTarget>()> PrintTarget;

private:
  void NameDBColGetText(TdiTreeListNode* node, String& text);
  void NumberDBColGetText(String& text);
  String Value(TdiTreeListNode* node, int column);
  void PrintJob(TListingTarget& target, const std::vector<TdiTreeListNode*>& rows, const std::vector<int>& left);

  TQVLog& log_;
};

} // namespace qv
