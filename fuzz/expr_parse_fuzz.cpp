// Feeds arbitrary text to the expression lexer and parser under every option set. The first byte picks the parse
// options; the rest is the expression. A parse either builds a tree or raises the engine error; any crash, leak or
// sanitizer report is a finding. Each tree built is also packed, unpacked and copied; the copy must be equal.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target expr_parse_fuzz
//   build/fuzz/fuzz/expr_parse_fuzz -max_total_time=300
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/errors/engine_error.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/token_tree.h"

namespace {

class FuzzStatement final : public novrix::TExpressionStatement {
public:
  void AddParameter(novrix::TExpToken&) override {}
  void ParseSubSelect(novrix::TExpressionParser& parser, novrix::TExpToken&) override {
    parser.NextToken();
    columns.push_back(parser.ParseExpression1(0x1F));
  }
  std::vector<novrix::TExpTree> columns;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto options = static_cast<novrix::TParseOptions>(data[0] & 0x1F);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  FuzzStatement statement;
  novrix::TExpressionParser parser((data[0] & 0x20) != 0 ? &statement : nullptr);
  parser.ErrorCode = 11949;
  parser.ClauseText = "SQL statement";
  try {
    parser.SetExpression(text);
    parser.NextToken();
    novrix::TExpTree tree = parser.ParseExpression1(options);
    std::vector<std::uint8_t> packed;
    novrix::PackExpressionTokens(tree.get(), packed);
    novrix::TExpTree back;
    novrix::UnpackExpressionTokens(packed, back);
    novrix::TExpTree copy = novrix::CopyExpressionTokens(tree.get());
    if (!novrix::CompareExpressionTokens(tree.get(), copy.get())) std::abort();
    while (parser.TokenKind() != 0) parser.NextToken();
  } catch (const novrix::ENOVRIXEngineError&) {
  }
  return 0;
}
