// novrix-ds's query commands: one query component on the tool's database, its text, its parameters, preparing,
// executing and opening it, and saving its result into a table. The driver prints an opened query's records as it
// prints a table's.
//
// The commands own their query; one thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/datasets/query.h"

namespace novrixds {

extern const char* const kQueryGrammar;

class QueryCommands {
public:
  QueryCommands(const qv::String& sessionName, const qv::String& databaseName)
      : sessionName_(sessionName), databaseName_(databaseName) {}

  // Runs `words` when they are a query command and answers true; `opened` receives the query once it is open on a
  // result. "open" without a table name opens the query.
  bool Run(const std::vector<std::string>& words, const std::function<void(novrix::TNOVRIXDataSet&)>& opened);
  novrix::TNOVRIXQuery* Query() const { return query_.get(); }
  void Shutdown() { query_.reset(); }

private:
  novrix::TNOVRIXQuery& Current() const;
  void SetParam(const std::string& name, const std::string& typed);

  qv::String sessionName_;
  qv::String databaseName_;
  std::unique_ptr<novrix::TNOVRIXQuery> query_;
};

} // namespace novrixds
