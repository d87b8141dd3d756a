// The engines a script or a generated statement runs on: NOVRIX over a fresh scratch folder of its own, and SQLite
// over an in-memory database as the reference peer. Each turns one SQL statement into an outcome: rows of plain
// values, or the error text. Engine types map to the record format's values: integers and booleans to integers,
// floats and BCD to reals, strings to texts (NULL stays NULL), dates and times to their text.
//
// A peer owns its folder or database and is used from one thread. The NOVRIX peer needs the engine started
// (InitializeNOVRIX) for its whole life; it closes its directory and removes its folder when it ends.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sqllogic/slt_record.h"

namespace novrix::sqllogic {

struct TOutcome {
  bool Ok = true;
  std::string Error; // "E<code> <message>" or the peer's message
  std::vector<std::vector<TValue>> Rows;
  std::size_t Columns = 0;
};

class TSqlPeer {
public:
  virtual ~TSqlPeer() = default;
  virtual TOutcome Run(std::string_view sql) = 0;
};

class TNovrixPeer final : public TSqlPeer {
public:
  TNovrixPeer();
  ~TNovrixPeer() override;
  TNovrixPeer(const TNovrixPeer&) = delete;
  TNovrixPeer& operator=(const TNovrixPeer&) = delete;

  // Asks for live results (the result cursor over the source table where the engine can give one).
  void SetLive(bool live) { live_ = live; }
  // A SELECT is prepared once and executed this many times (at least once); an execution whose rows differ from
  // the first's, as sorted rows, or that fails makes the outcome a failure that says so.
  void SetSelectExecutions(int executions) { selectExecutions_ = executions; }
  TOutcome Run(std::string_view sql) override;

private:
  struct TState;
  std::unique_ptr<TState> state_;
  bool live_ = false;
  int selectExecutions_ = 1;
};

class TSqlitePeer final : public TSqlPeer {
public:
  TSqlitePeer();
  ~TSqlitePeer() override;
  TSqlitePeer(const TSqlitePeer&) = delete;
  TSqlitePeer& operator=(const TSqlitePeer&) = delete;

  TOutcome Run(std::string_view sql) override;

private:
  struct TState;
  std::unique_ptr<TState> state_;
};

} // namespace novrix::sqllogic
