// Feeds arbitrary text through the expression pipeline of the check tool: parse, verify over its fixed schema,
// evaluate for both records and build the filter tree. The first byte picks the owner, the parse options and the
// flags; the rest is the expression. Engine and conversion errors are expected; any other exception, crash, leak or
// sanitizer report is a finding.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target expr_eval_fuzz
//   build/fuzz/fuzz/expr_eval_fuzz -max_total_time=300
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/rtl/exceptions.h"
#include "tools/exprcheck/expr_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  novrix::TExprCheckRequest request;
  request.Owner = (choice & 0x80) != 0 ? "sql:WHERE clause" : "filter";
  request.Opts = (choice & 0x01) != 0 ? "EAP*S" : "E";
  request.Flags = (choice & 0x02) != 0 ? "TC" : "T";
  if ((choice & 0x04) != 0) request.Flags += "I";
  if ((choice & 0x08) != 0) request.Flags += "N";
  request.Input = std::string_view(reinterpret_cast<const char*>(data + 1), size - 1);
  for (const char* mode : {"verify", "eval", "fold"}) {
    request.Mode = mode;
    for (const char* record : {"R0", "R1"}) {
      request.Record = record;
      novrix::String output;
      novrix::String usage;
      if (!novrix::RunExpressionCheck(request, output, usage)) std::abort();
    }
  }
  return 0;
}
