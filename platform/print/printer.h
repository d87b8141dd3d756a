// The printer object: a print job drawn page by page through `Canvas` onto a PDF document at 300 device units per
// inch on the printer's paper (A4 or Letter, the chosen printer's default media), then handed to the print spooler or kept as a file.
//
// The printers come from the spooler (`lpstat -e` when CUPS is there); the last entry is always "Print to file
// (PDF)", the only one without CUPS. `EndDoc` submits the document with `lp -d PRINTER -n COPIES -t TITLE FILE` as
// an argument vector (never a shell line) and deletes it once the spooler has taken it, or, printing to a file,
// leaves it at `FileName`. A spooler that refuses the job raises EPrinter; `Abort` ends the job and leaves no file.
// Text is Windows-1252; canvas positions and sizes are device units with (0, 0) the page's top-left corner.
//
// Ownership: the printer owns its document while printing; the spooler is shared. Threads: one at a time (the
// user-interface thread in the program).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas/graphics.h"
#include "platform/rtl/exceptions.h"

namespace qv {

class EPrinter : public Exception {
public:
  using Exception::Exception;
};

inline constexpr int kPrinterUnitsPerInch = 300;

enum class TPaperSize { A4, Letter };
inline constexpr const char* kPrintToFile = "Print to file (PDF)";

// The print spooler: its printers and the submission of a job.
class TPrintSpooler {
public:
  virtual ~TPrintSpooler() = default;
  // The names of the spooler's printers (none without one).
  virtual std::vector<String> Printers() = 0;
  // Runs the submission (argument vector, UTF-8); answers the exit status (0: the spooler took the job).
  virtual int Submit(const std::vector<std::string>& argv) = 0;
  // The paper the printer uses by default, when it names one of ours.
  virtual std::optional<TPaperSize> DefaultPaper(const String& printer) = 0;
};

// CUPS through its command-line tools.
class TCupsSpooler final : public TPrintSpooler {
public:
  std::vector<String> Printers() override;
  int Submit(const std::vector<std::string>& argv) override;
  // The destination's default media from `lpoptions -p PRINTER`.
  std::optional<TPaperSize> DefaultPaper(const String& printer) override;
};

// The printer names in `lpstat -e` output: one a line, blanks around them dropped; empty lines, names the code
// page cannot hold and names that start with "-" are left out.
std::vector<String> ParsePrinterList(std::string_view output);

// The paper of the "media=" option in `lpoptions` output: A4 for "A4" and "iso_a4_...", Letter for "Letter" and
// "na_letter_..." (letter case ignored); none for other media or no media option.
std::optional<TPaperSize> ParseDefaultMedia(std::string_view output);

class TPrinter;

// The page's canvas: text in a font, measured and drawn in device units.
class TPrinterCanvas {
public:
  TFont& Font() { return font_; }
  int TextWidth(std::string_view text);
  int TextHeight(std::string_view text);
  TSize TextExtent(std::string_view text);
  // Text with its cell's top-left corner at (x, y), in the font's colour.
  void TextOut(int x, int y, std::string_view text);
  // A line in the font's colour, one point wide.
  void MoveTo(int x, int y);
  void LineTo(int x, int y);

private:
  friend class TPrinter;
  explicit TPrinterCanvas(TPrinter& printer) : printer_(printer) {}

  TPrinter& printer_;
  TFont font_;
  TPoint pen_{};
};

class TPrinter {
public:
  explicit TPrinter(std::shared_ptr<TPrintSpooler> spooler = std::make_shared<TCupsSpooler>());
  ~TPrinter();
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  // The spooler's printers, then kPrintToFile; read once and kept until Refresh.
  const std::vector<String>& Printers();
  void Refresh();
  // The chosen printer (0 at first); EPrinter for an index outside the list. Choosing a printer takes its default
  // paper when the spooler names one.
  int PrinterIndex() { return Printers().empty() ? -1 : printerIndex_; }
  void SetPrinterIndex(int index);
  bool PrintingToFile();

  String Title;
  int Copies = 1;
  TPaperSize Paper = TPaperSize::A4;
  // The PDF file a job printed to a file is written to (an OS path); required when printing to a file.
  std::string FileName;

  int PageWidth() const;
  int PageHeight() const;
  int PageNumber() const { return pageNumber_; }
  bool Printing() const { return document_ != nullptr; }
  bool Aborted() const { return aborted_; }
  TPrinterCanvas& Canvas() { return canvas_; }

  void BeginDoc();
  void NewPage();
  void EndDoc();
  void Abort();

private:
  friend class TPrinterCanvas;
  struct Document;
  void CheckPrinting() const;
  // The chosen printer's default paper, when the spooler names one.
  void TakeDefaultPaper();
  // The document and its file are dropped.
  void Discard();

  std::shared_ptr<TPrintSpooler> spooler_;
  std::vector<String> printers_;
  bool listed_ = false;
  int printerIndex_ = 0;
  int pageNumber_ = 0;
  bool aborted_ = false;
  std::unique_ptr<Document> document_;
  TPrinterCanvas canvas_;
};

// The program's printer: the one given to SetPrinter, else a printer on the CUPS spooler.
TPrinter& Printer();
// Makes `printer` the program's printer (null: the CUPS one again); answers the one it replaces.
std::unique_ptr<TPrinter> SetPrinter(std::unique_ptr<TPrinter> printer);

} // namespace qv
