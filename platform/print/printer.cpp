/*
 * Prints by drawing a PDF with Cairo and Pango, which then goes to the spooler's lp command or is
 * renamed to the file the user chose. BeginDoc opens the document, the canvas and NewPage work on
 * it, and EndDoc delivers it; Abort or the destructor drops it. A non-null document_ is what marks
 * a job as running, and drawing without one throws. Text and names are kept in code page 1252 and
 * turned into UTF-8 for Pango and the commands.
 */
#include "platform/print/printer.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/canvas/cairo_handles.h"
#include "platform/canvas/text_engine.h"
#include "platform/os/shell_exec.h"
#include "platform/rtl/cp1252.h"

namespace qv {
namespace {


// Paper sizes in inches.
constexpr double kA4Width = 210 / 25.4, kA4Height = 297 / 25.4, kLetterWidth = 8.5, kLetterHeight = 11;
// A PDF is measured in points, 72 to the inch. At 600 units per inch, for example, one unit would
// be 0.12 points.
constexpr double kPointsPerUnit = 72.0 / kPrinterUnitsPerInch;

// A layout of the text in the font, sized in device units: the context's resolution is the printer's, and the
// metrics are not hinted, so that measuring and drawing agree whatever the context draws on.
LayoutPtr MakeLayout(cairo_t* cr, const TFont& font, std::string_view text) {
  LayoutPtr layout(pango_cairo_create_layout(cr));
  PangoContext* context = pango_layout_get_context(layout.get());
  pango_cairo_context_set_resolution(context, kPrinterUnitsPerInch);
  FontOptionsPtr options(cairo_font_options_create());
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options.get());
  // The layout was created before the resolution and font options were set, so it must be told to
  // drop what it derived from the old context.
  pango_layout_context_changed(layout.get());
  DescriptionPtr description(pango_font_description_new());
  pango_font_description_set_family(description.get(), MappedFamily(font.Name()).c_str());
  // Pango takes the size in 1/1024 points; a size of 0 or less is raised to 1 point.
  pango_font_description_set_size(description.get(), std::max(1, font.Size()) * PANGO_SCALE);
  const TFontStyles style = font.Style();
  pango_font_description_set_weight(description.get(),
                                    HasStyle(style, TFontStyle::fsBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description.get(),
                                   HasStyle(style, TFontStyle::fsItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout.get(), description.get());
  // Keeps the text on one line: a line break in it does not start a new paragraph.
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  AttrListPtr attributes(pango_attr_list_new());
  // The list takes ownership of each attribute inserted, so these need no handle of their own.
  if (HasStyle(style, TFontStyle::fsUnderline))
    pango_attr_list_insert(attributes.get(), pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  if (HasStyle(style, TFontStyle::fsStrikeOut))
    pango_attr_list_insert(attributes.get(), pango_attr_strikethrough_new(TRUE));
  pango_layout_set_attributes(layout.get(), attributes.get());
  const std::string utf8 = Cp1252ToUtf8(text);
  pango_layout_set_text(layout.get(), utf8.data(), static_cast<int>(utf8.size()));
  return layout;
}

// Red sits in the lowest byte and blue in the third: 0x0000FF gives (1, 0, 0). ColorToRGB comes
// first because the channels are cut out of its result.
void SetColor(cairo_t* cr, TColor color) {
  const TColor rgb = ColorToRGB(color);
  cairo_set_source_rgb(cr, (rgb & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, ((rgb >> 16) & 0xFF) / 255.0);
}

} // namespace

// One job in progress. The surface is declared before the context, so the context is destroyed
// first.
struct TPrinter::Document {
  // The file being written; printing to a file renames it to FileName at the end.
  std::string path;
  // Decided once in BeginDoc; EndDoc reads it to choose between renaming and spooling.
  bool toFile = false;
  SurfacePtr surface;
  CairoPtr cr;
};

// ---- Spooler

std::vector<String> ParsePrinterList(std::string_view output) {
  std::vector<String> printers;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    // A last line without a line break ends with the output; start then lies past the end and the
    // loop stops.
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    // No returned name can begin with a dash and so look like an option on lp's command line.
    // Names that code page 1252 cannot hold are left out.
    if (line.empty() || line.front() == '-') continue;
    if (const std::optional<String> name = TryUtf8ToCp1252(line)) printers.push_back(*name);
  }
  return printers;
}

std::vector<String> TCupsSpooler::Printers() {
  std::string output;
  // A command that fails or cannot be started counts as no printers, not as an error.
  if (RunProcess({"lpstat", "-e"}, output) != 0) return {};
  return ParsePrinterList(output);
}

int TCupsSpooler::Submit(const std::vector<std::string>& argv) {
  std::string output;
  return RunProcess(argv, output);
}

std::optional<TPaperSize> TCupsSpooler::DefaultPaper(const String& printer) {
  std::string output;
  if (RunProcess({"lpoptions", "-p", Cp1252ToUtf8(printer)}, output) != 0) return std::nullopt;
  return ParseDefaultMedia(output);
}

std::optional<TPaperSize> ParseDefaultMedia(std::string_view output) {
  std::size_t at = 0;
  while ((at = output.find("media=", at)) != std::string_view::npos) {
    // Only an option that begins a word counts: in "copies=1 media=iso_a4_210x297mm" the value
    // gives A4, while "multi-media=a4" is passed over.
    const bool wordStart = at == 0 || std::isspace(static_cast<unsigned char>(output[at - 1]));
    at += 6;
    if (!wordStart) continue;
    std::string value;
    for (; at < output.size() && !std::isspace(static_cast<unsigned char>(output[at])); ++at) {
      value += static_cast<char>(std::tolower(static_cast<unsigned char>(output[at])));
    }
    if (value == "a4" || value.starts_with("iso_a4_")) return TPaperSize::A4;
    if (value == "letter" || value.starts_with("na_letter_")) return TPaperSize::Letter;
    // The first media option decides, even when its size is neither A4 nor Letter; later ones are
    // not looked at.
    return std::nullopt;
  }
  return std::nullopt;
}

// ---- Canvas

TSize TPrinterCanvas::TextExtent(std::string_view text) {
  // Text can be measured before a job begins: a one-pixel image stands in for the page, and
  // MakeLayout gives it the printer's resolution.
  CairoPtr scratch;
  if (printer_.document_ == nullptr) {
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
    scratch.reset(cairo_create(surface.get()));
  }
  const LayoutPtr layout = MakeLayout(scratch ? scratch.get() : printer_.document_->cr.get(), font_, text);
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  // Pango counts 1024 to the unit, so a width of 2560 is 2.5 units and rounds to 3.
  return {static_cast<int>(std::lround(static_cast<double>(logical.width) / PANGO_SCALE)),
          static_cast<int>(std::lround(static_cast<double>(logical.height) / PANGO_SCALE))};
}

int TPrinterCanvas::TextWidth(std::string_view text) { return TextExtent(text).cx; }
int TPrinterCanvas::TextHeight(std::string_view text) { return TextExtent(text).cy; }

void TPrinterCanvas::TextOut(int x, int y, std::string_view text) {
  printer_.CheckPrinting();
  cairo_t* cr = printer_.document_->cr.get();
  const LayoutPtr layout = MakeLayout(cr, font_, text);
  SetColor(cr, font_.Color());
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout.get());
  // The pen ends at the right edge of the text: 250 units written at x 100 leave it at 350, where
  // a following LineTo starts.
  pen_ = {x + TextWidth(text), y};
}

void TPrinterCanvas::MoveTo(int x, int y) { pen_ = {x, y}; }

void TPrinterCanvas::LineTo(int x, int y) {
  printer_.CheckPrinting();
  cairo_t* cr = printer_.document_->cr.get();
  SetColor(cr, font_.Color());
  // The width is in printer units and is scaled with the rest, so this comes out as exactly one
  // point on paper.
  cairo_set_line_width(cr, 1 / kPointsPerUnit);
  cairo_move_to(cr, pen_.X, pen_.Y);
  cairo_line_to(cr, x, y);
  cairo_stroke(cr);
  pen_ = {x, y};
}

// ---- Printer

TPrinter::TPrinter(std::shared_ptr<TPrintSpooler> spooler) : spooler_(std::move(spooler)), canvas_(*this) {}

// A job still open is dropped and its temporary file removed.
TPrinter::~TPrinter() { Discard(); }

// The list is fetched once and kept until Refresh. The print-to-file entry is added last, with or
// without a spooler, so the list is never empty and index 0 is valid. If a new list is shorter, an
// index past its end goes back to 0: index 3 in a list of two, for instance.
const std::vector<String>& TPrinter::Printers() {
  if (!listed_) {
    printers_ = spooler_ ? spooler_->Printers() : std::vector<String>{};
    printers_.push_back(kPrintToFile);
    listed_ = true;
    if (printerIndex_ >= static_cast<int>(printers_.size())) printerIndex_ = 0;
    TakeDefaultPaper();
  }
  return printers_;
}

// Needs a filled list and a valid index, since it reads printers_ directly; calling Printers here
// is avoided. Paper stays as it was when the printer reports no size known here.
void TPrinter::TakeDefaultPaper() {
  const String& printer = printers_[static_cast<std::size_t>(printerIndex_)];
  if (!spooler_ || printer == kPrintToFile) return;
  if (const std::optional<TPaperSize> paper = spooler_->DefaultPaper(printer)) Paper = *paper;
}

void TPrinter::Refresh() {
  listed_ = false;
  Printers();
}

// A bad index throws before anything changes. Choosing a printer may overwrite Paper with its
// default, so a caller that wants another size sets it afterwards.
void TPrinter::SetPrinterIndex(int index) {
  if (index < 0 || index >= static_cast<int>(Printers().size())) throw EPrinter("Printer selected is not valid");
  printerIndex_ = index;
  TakeDefaultPaper();
}

bool TPrinter::PrintingToFile() { return Printers()[static_cast<std::size_t>(printerIndex_)] == kPrintToFile; }

// A4 is 210 / 25.4 = 8.268 inches wide; at 600 units per inch that would round to 4961.
int TPrinter::PageWidth() const {
  return static_cast<int>(std::lround((Paper == TPaperSize::A4 ? kA4Width : kLetterWidth) * kPrinterUnitsPerInch));
}

int TPrinter::PageHeight() const {
  return static_cast<int>(std::lround((Paper == TPaperSize::A4 ? kA4Height : kLetterHeight) * kPrinterUnitsPerInch));
}

void TPrinter::CheckPrinting() const {
  if (document_ == nullptr) throw EPrinter("Printer is not currently printing");
}

void TPrinter::BeginDoc() {
  if (document_ != nullptr) throw EPrinter("Printing in progress");
  auto document = std::make_unique<Document>();
  document->toFile = PrintingToFile();
  if (document->toFile && FileName.empty()) throw EPrinter("No file to print to");
  // The document is written beside its target (or in the temporary folder) under a name of its own, so that an
  // aborted job leaves no file and never touches an existing one.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = document->toFile ? FileName + ".XXXXXX" : std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvel-print-XXXXXX";
  // mkstemp creates the file and writes its real name over the Xs in pattern. Only the name is
  // needed, because Cairo opens the file by path.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw EPrinter("The print job cannot be written: " + Utf8ToCp1252(pattern));
  ::close(fd);
  document->path = pattern;
  document->surface.reset(cairo_pdf_surface_create(document->path.c_str(), PageWidth() * kPointsPerUnit,
                                                   PageHeight() * kPointsPerUnit));
  document->cr.reset(cairo_create(document->surface.get()));
  // cairo_create does not return null on failure; a surface that could not be made shows up in the
  // context's status.
  if (cairo_status(document->cr.get()) != CAIRO_STATUS_SUCCESS) {
    ::unlink(document->path.c_str());
    throw EPrinter("The print job cannot be written: " + Utf8ToCp1252(pattern));
  }
  cairo_pdf_surface_set_metadata(document->surface.get(), CAIRO_PDF_METADATA_TITLE, Cp1252ToUtf8(Title).c_str());
  // The surface is sized in points; from here on the canvas can draw in printer units.
  cairo_scale(document->cr.get(), kPointsPerUnit, kPointsPerUnit);
  // The job becomes current only now, so a throw from any step above leaves the printer idle and
  // BeginDoc can be called again.
  document_ = std::move(document);
  pageNumber_ = 1;
  aborted_ = false;
}

void TPrinter::NewPage() {
  CheckPrinting();
  cairo_show_page(document_->cr.get());
  ++pageNumber_;
}

// The document is moved out of document_ first, so the printer is idle again even if a later step
// throws.
void TPrinter::EndDoc() {
  CheckPrinting();
  std::unique_ptr<Document> document = std::move(document_);
  cairo_show_page(document->cr.get());
  document->cr.reset();
  // Finishing writes the rest of the PDF, so write errors such as a full disk may appear only
  // here; the status has to be read after it.
  cairo_surface_finish(document->surface.get());
  const bool written = cairo_surface_status(document->surface.get()) == CAIRO_STATUS_SUCCESS;
  document->surface.reset();
  if (!written) {
    ::unlink(document->path.c_str());
    throw EPrinter("The print job could not be written");
  }
  if (document->toFile) {
    // The file lies in the same folder as its target, so the rename replaces an existing file in
    // one step.
    if (std::rename(document->path.c_str(), FileName.c_str()) != 0) {
      ::unlink(document->path.c_str());
      throw EPrinter("The print job could not be written to " + Utf8ToCp1252(FileName));
    }
    return;
  }
  // Without a spooler the list holds only the print-to-file entry, and that case has returned
  // above.
  const String printer = Printers()[static_cast<std::size_t>(printerIndex_)];
  const int status = spooler_->Submit({"lp", "-d", Cp1252ToUtf8(printer), "-n", std::to_string(std::max(1, Copies)),
                                       "-t", Cp1252ToUtf8(Title), document->path});
  ::unlink(document->path.c_str());
  // Checked after the file is deleted, so a refused job leaves nothing in the temporary folder.
  if (status != 0) throw EPrinter("The printer " + printer + " did not accept the print job");
}

// Without a job this does nothing, and the aborted mark is not set; BeginDoc clears it.
void TPrinter::Abort() {
  if (document_ == nullptr) return;
  Discard();
  aborted_ = true;
}

void TPrinter::Discard() {
  if (document_ == nullptr) return;
  std::unique_ptr<Document> document = std::move(document_);
  document->cr.reset();
  document->surface.reset();
  ::unlink(document->path.c_str());
}

namespace {

// A static inside the function is built on first use, so it is ready even during the start-up of
// other globals.
std::unique_ptr<TPrinter>& GivenPrinter() {
  static std::unique_ptr<TPrinter> given;
  return given;
}

} // namespace

// A printer that was set takes precedence; the default one is built only when first needed. A
// reference to a set printer lasts only as long as its owner keeps it.
TPrinter& Printer() {
  if (GivenPrinter()) return *GivenPrinter();
  static TPrinter printer;
  return printer;
}

// Hands the previous printer back to the caller, who then owns it; null brings the default printer
// back into use.
std::unique_ptr<TPrinter> SetPrinter(std::unique_ptr<TPrinter> printer) {
  return std::exchange(GivenPrinter(), std::move(printer));
}

} // namespace qv
