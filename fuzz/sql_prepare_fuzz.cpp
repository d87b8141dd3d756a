// Feeds arbitrary text to a statement's preparation over the application's tables in the "Memory" directory:
// parsing, name resolution and the INSERT checks must build a prepared statement or raise an engine error, never
// anything else, and every token taken from the pool must come back when the statement is freed (the pool is kept
// full, so a token that stays out shows as a shorter pool).
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target novrix_sql_prepare_fuzz
//   build/fuzz/fuzz/novrix_sql_prepare_fuzz -dict=fuzz/sql.dict -max_total_time=300
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/engine_start.h"
#include "engine/errors/engine_error.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/query_statement.h"
#include "tools/novrix-sql/app_tables.h"

namespace {

novrix::TDataDirectory& Directory() {
  static novrix::TDataDirectory* directory = [] {
    novrix::InitializeNOVRIX();
    novrix::TDataDirectory& memory = novrix::GetCurrentDataSession()->OpenDataDirectory("Memory", "", false);
    novrix::CreateAppTables(memory);
    return &memory;
  }();
  return *directory;
}

// Tops the pool up to its capacity.
void FillPool() {
  std::vector<novrix::TExpTree> tokens;
  while (novrix::ExpTokenStack()->FreeCount() + tokens.size() < novrix::TExpTokenStack::kCapacity)
    tokens.push_back(novrix::GetNewExpTokenInstance());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  novrix::TDataDirectory& directory = Directory();
  FillPool();
  {
    novrix::TQueryStatement statement(directory);
    try {
      statement.PrepareStatement(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const novrix::ENOVRIXEngineError&) {
    }
  }
  if (novrix::ExpTokenStack()->FreeCount() != novrix::TExpTokenStack::kCapacity) std::abort();
  return 0;
}
