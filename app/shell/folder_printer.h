// The printer of `--printer pdf:DIR`: one print spooler whose only printer keeps each job it is given as
// DIR/NN-TITLE.pdf (NN counting the jobs from 01, a "/" of the title written as "_"), for scenarios and reviewers
// who read the printed pages back.
//
// Main thread only (the printer's thread); the folder is made when the first job arrives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/print/printer.h"

namespace qv {

class TFolderSpooler final : public TPrintSpooler {
public:
  static constexpr const char* kPrinterName = "PDF folder";

  explicit TFolderSpooler(std::string folder) : folder_(std::move(folder)) {}
  std::vector<String> Printers() override { return {kPrinterName}; }
  // The argument vector of `lp` (the title after "-t", the file last); 1 when the copy fails.
  int Submit(const std::vector<std::string>& argv) override;
  std::optional<TPaperSize> DefaultPaper(const String&) override { return std::nullopt; }

private:
  std::string folder_;
  int jobs_ = 0;
};

} // namespace qv
