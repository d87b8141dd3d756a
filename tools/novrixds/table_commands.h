// The table-component commands of novrix-ds: opening a table component (with an index and a master table), key
// searches, ranges, the index list, creating and restructuring tables from a one-line definition, and verify,
// repair and optimize. The driver owns one `TableCommands` and asks it first for every command it does not know.
//
// The components belong to this object; the database belongs to the driver. One thread.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "engine/datasets/table.h"

namespace novrixds {

// Grammar of the commands, for --help.
extern const char* const kTableGrammar;

class TableCommands {
public:
  // `row` formats the current record of a data set as a "row ..." line, `cols` its fields as a "cols ..." line.
  using Format = std::function<std::string(qv::TDataSet&)>;
  TableCommands(novrix::TNOVRIXDatabase& database, Format row, Format cols);
  ~TableCommands();

  // Runs `words` when it is a table command (printing to `out`); false for any other command.
  bool Run(const std::vector<std::string>& words, std::ostream& out);
  // The data set that moves: the master when a master table is linked, else the table; null when none is open.
  novrix::TNOVRIXDataSet* Current() const;
  // With a master: its row and then the detail rows; false without a master.
  bool Print(std::ostream& out);
  void Close();

private:
  void Open(const std::vector<std::string>& words, std::ostream& out);
  void Define(const std::vector<std::string>& words, bool restructure, std::ostream& out);
  void Maintain(const std::vector<std::string>& words, std::ostream& out);
  std::unique_ptr<novrix::TNOVRIXTable> NewTable(const std::string& name) const;
  novrix::TNOVRIXTable& Table() const;
  void Position(std::ostream& out) const;

  novrix::TNOVRIXDatabase& database_;
  Format row_;
  Format cols_;
  std::unique_ptr<novrix::TNOVRIXTable> master_;
  std::unique_ptr<qv::TDataSource> masterSource_;
  std::unique_ptr<novrix::TNOVRIXTable> table_;
};

} // namespace novrixds
