/*
 * Runs whole print jobs against a spooler that only takes notes, and checks the result from
 * outside: the files left on disk, the argument vector handed over and the text read back from the
 * PDF. The fixture points TMPDIR at the folder the tests also print into, so one directory listing
 * shows both finished output and any temporary document left behind. The job read back as text
 * needs the pdfinfo and pdftotext tools on the machine. The last tests check the two parsers of
 * spooler output and how the paper follows the chosen printer.
 */
#include "platform/print/printer.h"

#include <gmock/gmock.h>

#include <optional>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/shell_exec.h"

namespace qv {
namespace {

using ::testing::ElementsAre;

// Notes each submission and what the spooler found at the file it was given.
class RecordingSpooler final : public TPrintSpooler {
public:
  std::vector<String> Printers() override { return printers; }
  // The head is read during the call, since the document is deleted once the job has been
  // submitted. The path is the last argument. If the file cannot be read, the noted head stays
  // four NUL characters and the later comparison with "%PDF" fails.
  int Submit(const std::vector<std::string>& argv) override {
    calls.push_back(argv);
    std::ifstream file(argv.back(), std::ios::binary);
    std::string head(4, '\0');
    file.read(head.data(), 4);
    heads.push_back(head);
    return status;
  }
  // Only "Lab" names a paper, so "Office" covers the case of a printer without a default.
  std::optional<TPaperSize> DefaultPaper(const String& printer) override {
    return printer == "Lab" ? std::optional(TPaperSize::Letter) : std::nullopt;
  }
  std::vector<String> printers{"Office", "Lab"};
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> heads;
  // The answer to the next submissions; anything but 0 plays a spooler that refuses the job.
  int status = 0;
};

// Gives each test an empty folder of its own. The process id in the name keeps test processes
// running at the same time apart.
class Printing : public ::testing::Test {
protected:
  void SetUp() override {
    folder = std::filesystem::path(::testing::TempDir()) / ("qv_print_" + std::to_string(::getpid()));
    // A folder left by an earlier run with the same process id would spoil the file listings.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    setenv("TMPDIR", folder.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    std::filesystem::remove_all(folder);
  }
  std::vector<std::string> FilesInFolder() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // A directory is listed in no particular order; sorting lets the tests compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The title, some lines and the footer "Page n" on each of three pages.
  static void PrintSample(TPrinter& printer) {
    printer.Title = "Quorvel Log";
    printer.BeginDoc();
    TPrinterCanvas& canvas = printer.Canvas();
    // The line height in device units drives the layout: on page 1 the caller lines stand at 50 +
    // 2h and 50 + 3h, on the later pages at 50 and 50 + h.
    const int h = canvas.TextHeight("H");
    for (int page = 1; page <= 3; ++page) {
      // BeginDoc has already opened page 1, so three pages take two calls of NewPage.
      if (page > 1) printer.NewPage();
      int y = 50;
      if (page == 1) {
        canvas.TextOut(50, y, "Call log printed on 12/12/2026");
        y += 2 * h;
      }
      for (int line = 1; line <= 2; ++line) {
        canvas.TextOut(50, y, "Caller " + std::to_string(page) + "." + std::to_string(line));
        y += h;
      }
      // The footer's cell ends 50 units above the bottom edge, whatever the paper. Its number
      // comes from the printer, not from the loop, so the page count is checked as well.
      canvas.TextOut(50, printer.PageHeight() - h - 50, "Page " + std::to_string(printer.PageNumber()));
    }
    printer.EndDoc();
  }
  static std::string Run(const std::vector<std::string>& argv) {
    std::string output;
    // A function that returns a value cannot use ASSERT; a failing tool is noted and the test goes
    // on with the output it got.
    EXPECT_EQ(RunProcess(argv, output), 0) << argv[0];
    return output;
  }

  std::filesystem::path folder;
  // Shared with the printer, so the test can still read the notes and change the status after
  // handing it over.
  std::shared_ptr<RecordingSpooler> spooler = std::make_shared<RecordingSpooler>();
};

TEST_F(Printing, AThreePageJobToAFileReadsBackItsTextsInOrder) {
  TPrinter printer(spooler);
  EXPECT_THAT(printer.Printers(), ElementsAre("Office", "Lab", kPrintToFile));
  // Two spooler printers take indexes 0 and 1, which puts the file entry at 2.
  printer.SetPrinterIndex(2);
  printer.FileName = (folder / "log.pdf").string();
  PrintSample(printer);
  EXPECT_FALSE(printer.Printing());
  // The folder is TMPDIR too, so this also shows that no temporary document was left.
  EXPECT_THAT(FilesInFolder(), ElementsAre("log.pdf"));
  EXPECT_TRUE(spooler->calls.empty());
  EXPECT_THAT(Run({"pdfinfo", printer.FileName}), ::testing::HasSubstr("Pages:           3"));
  std::istringstream text(Run({"pdftotext", "-layout", printer.FileName, "-"}));
  std::vector<std::string> lines;
  // The -layout option indents lines with blanks, and the form feed that ends a page lands in
  // front of the next page's first line. Both are stripped and empty lines skipped, which leaves
  // just the printed texts.
  for (std::string line; std::getline(text, line);) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\f')) line.erase(0, 1);
    if (!line.empty()) lines.push_back(line);
  }
  EXPECT_THAT(lines, ElementsAre("Call log printed on 12/12/2026", "Caller 1.1", "Caller 1.2", "Page 1", "Caller 2.1",
                                 "Caller 2.2", "Page 2", "Caller 3.1", "Caller 3.2", "Page 3"));
}

TEST_F(Printing, PagesAndTextAreMeasuredAt300UnitsPerInch) {
  TPrinter printer(spooler);
  EXPECT_EQ(printer.PageWidth(), 2480);
  // A4 is 210 x 297 mm: 210 / 25.4 * 300 = 2480.3 and 297 / 25.4 * 300 = 3507.9, rounded to whole
  // units. Letter, 8.5 x 11 inches, comes out even at 2550 x 3300.
  EXPECT_EQ(printer.PageHeight(), 3508);
  printer.Paper = TPaperSize::Letter;
  EXPECT_EQ(printer.PageWidth(), 2550);
  EXPECT_EQ(printer.PageHeight(), 3300);
  TPrinterCanvas& canvas = printer.Canvas();
  canvas.Font().SetSize(72);  // one inch of em
  const int inch = canvas.TextHeight("H");
  // 72 points make one inch, or 300 units, but the text cell may be taller than the em, hence a
  // range.
  EXPECT_GE(inch, 300);
  EXPECT_LE(inch, 400);
  canvas.Font().SetSize(12);
  // 12 points are a sixth of 72; the two units of slack allow for rounding.
  EXPECT_NEAR(canvas.TextHeight("H"), inch / 6.0, 2);
  EXPECT_NEAR(canvas.TextWidth("HHHHHH"), 6 * canvas.TextWidth("H"), 2);
  // Measuring is the same while printing.
  printer.SetPrinterIndex(2);
  printer.FileName = (folder / "m.pdf").string();
  printer.BeginDoc();
  EXPECT_NEAR(canvas.TextHeight("H"), inch / 6.0, 2);
  printer.Abort();
}

TEST_F(Printing, TheSpoolerGetsAnArgumentVectorAndTheDocumentIsGoneAfterwards) {
  TPrinter printer(spooler);
  printer.SetPrinterIndex(1);
  printer.Copies = 2;
  PrintSample(printer);
  ASSERT_EQ(spooler->calls.size(), 1u);
  const std::vector<std::string>& argv = spooler->calls[0];
  // Seven fixed arguments and the document's path, which is compared apart because its name is not
  // known beforehand.
  ASSERT_EQ(argv.size(), 8u);
  EXPECT_THAT(std::vector<std::string>(argv.begin(), argv.end() - 1),
              ElementsAre("lp", "-d", "Lab", "-n", "2", "-t", "Quorvel Log"));
  EXPECT_EQ(std::filesystem::path(argv.back()).parent_path(), folder);
  EXPECT_EQ(spooler->heads[0], "%PDF");
  EXPECT_THAT(FilesInFolder(), ::testing::IsEmpty());

  // A refusing spooler is reported, and the document is gone too.
  spooler->status = 1;
  EXPECT_THROW(PrintSample(printer), EPrinter);
  EXPECT_FALSE(printer.Printing());
  EXPECT_THAT(FilesInFolder(), ::testing::IsEmpty());
}

TEST_F(Printing, AbortLeavesNoFileAndAnExistingFileUntouched) {
  std::ofstream(folder / "old.pdf") << "old";
  TPrinter printer(spooler);
  // Index 0 is a job for the spooler and 2 a job to a file; the second has the existing file as
  // its target, which must survive an aborted job.
  for (int printerIndex : {0, 2}) {
    printer.SetPrinterIndex(printerIndex);
    printer.FileName = (folder / "old.pdf").string();
    printer.BeginDoc();
    printer.Canvas().TextOut(50, 50, "Half a job");
    printer.NewPage();
    printer.Abort();
    EXPECT_FALSE(printer.Printing());
    EXPECT_TRUE(printer.Aborted());
    EXPECT_THAT(FilesInFolder(), ElementsAre("old.pdf"));
  }
  EXPECT_TRUE(spooler->calls.empty());
  std::ifstream old(folder / "old.pdf");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
}

TEST_F(Printing, MisuseRaisesEPrinter) {
  TPrinter printer(spooler);
  EXPECT_THROW(printer.Canvas().TextOut(0, 0, "x"), EPrinter);
  EXPECT_THROW(printer.NewPage(), EPrinter);
  EXPECT_THROW(printer.EndDoc(), EPrinter);
  // The list has three entries, so 3 is the first index past its end.
  EXPECT_THROW(printer.SetPrinterIndex(3), EPrinter);
  EXPECT_THROW(printer.SetPrinterIndex(-1), EPrinter);
  printer.SetPrinterIndex(2);
  EXPECT_THROW(printer.BeginDoc(), EPrinter) << "printing to a file needs a file name";
  printer.SetPrinterIndex(0);
  printer.BeginDoc();
  EXPECT_THROW(printer.BeginDoc(), EPrinter);
  // The refused second BeginDoc must leave the running job as it was, still on page 1.
  EXPECT_EQ(printer.PageNumber(), 1);
  printer.Abort();
}

TEST(PrinterList, TheSpoolersNamesOneALineWithoutBlanksOddNamesLeftOut) {
  // The bytes C3 A9 are a letter that Windows-1252 holds as E9, while D0 96 is a Cyrillic letter
  // it lacks, so that name is dropped. "-o" would read as an option on a command line. "Last"
  // shows that the final line needs no line break.
  EXPECT_THAT(ParsePrinterList("Office\n  Lab \n\n-o\nCaf\xC3\xA9\n\xD0\x96uk\r\nLast"),
              ElementsAre("Office", "Lab", "Caf\xE9", "Last"));
  EXPECT_THAT(ParsePrinterList(""), ::testing::IsEmpty());
  // Without a spooler the only printer is the file.
  TPrinter printer(nullptr);
  // The chosen index starts at 0, which is the file entry here, so the printer prints to a file
  // without any choice made.
  EXPECT_THAT(printer.Printers(), ElementsAre(kPrintToFile));
  EXPECT_TRUE(printer.PrintingToFile());
}

// The paper follows the chosen printer's default media; a printer that names none leaves the paper as it was.
TEST(PrinterPaper, TheChosenPrintersDefaultMediaIsThePaper) {
  const struct {
    const char* output;
    std::optional<TPaperSize> paper;
  } cases[] = {
      {"copies=1 media=iso_a4_210x297mm sides=one-sided", TPaperSize::A4},
      {"media=na_letter_8.5x11in", TPaperSize::Letter},
      {"job-sheets=none media=Letter", TPaperSize::Letter},
      {"media=A4\n", TPaperSize::A4},
      {"media=a4", TPaperSize::A4},
      {"media=iso_a5_148x210mm", std::nullopt},
      {"sides=one-sided", std::nullopt},
      {"", std::nullopt},
  };
  // An empty optional equals only another empty one, so the A5 case fails if any paper is
  // answered.
  for (const auto& c : cases) EXPECT_EQ(ParseDefaultMedia(c.output), c.paper) << c.output;

  TPrinter printer(std::make_shared<RecordingSpooler>());
  EXPECT_EQ(printer.Paper, TPaperSize::A4);
  printer.SetPrinterIndex(1);
  EXPECT_EQ(printer.Paper, TPaperSize::Letter);
  EXPECT_EQ(printer.PageWidth(), 2550);
  printer.SetPrinterIndex(0);
  EXPECT_EQ(printer.Paper, TPaperSize::Letter) << "no default named: the paper stays";
}

} // namespace
} // namespace qv
