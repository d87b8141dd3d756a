// Feeds arbitrary bytes to the unpacking of expression trees in both layouts, as they would arrive from the network.
// Unpacking either builds a tree or raises the engine error; a tree built must pack back to the bytes it used.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target expr_unpack_fuzz
//   build/fuzz/fuzz/expr_unpack_fuzz -max_total_time=300
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/errors/engine_error.h"
#include "engine/expr/token_tree.h"

namespace {

void Check(std::span<const std::uint8_t> bytes, bool old) {
  try {
    novrix::TExpTree tree;
    const std::uint32_t end =
        old ? novrix::OldUnpackExpressionTokens(bytes, tree) : novrix::UnpackExpressionTokens(bytes, tree);
    if (end > bytes.size()) std::abort();
    if (old) novrix::ConvertFromOldExpressionTokens(tree.get());
    novrix::TExpTree copy = novrix::CopyExpressionTokens(tree.get());
    if (!novrix::CompareExpressionTokens(tree.get(), copy.get())) std::abort();
    if (!old) {
      std::vector<std::uint8_t> packed;
      const std::int32_t size = novrix::PackExpressionTokens(tree.get(), packed);
      if (static_cast<std::uint32_t>(size) != end) std::abort();
    }
  } catch (const novrix::ENOVRIXEngineError&) {
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Check(std::span(data + 1, size - 1), (data[0] & 1) != 0);
  return 0;
}
