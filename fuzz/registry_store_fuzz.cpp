// Feeds arbitrary bytes to the registry-store reader. A decoded tree must be one the writer accepts whole, and
// encoding it must give an image that decodes to the same tree with nothing left out, and encodes to the same
// bytes again. Anything else, or any sanitizer report, is a finding.
//
// Input: a whole file when it starts with the file's magic; otherwise the key data between the magic and the
// checksum, which the target adds, so that mutations reach the key decoder instead of failing the checksum.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target registry_store_fuzz
//   build/fuzz/fuzz/registry_store_fuzz -max_total_time=300 fuzz/seeds/registry_store
//
// The seeds are store files as the registry tests write them, whole and as key data alone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/config/registry_store.h"

namespace {

constexpr std::string_view kMagic{"QVREG01\n", 8};

std::string WithMagicAndChecksum(std::string body) {
  body.insert(0, kMagic);
  const std::uint32_t crc = qv::RegistryChecksum(body);
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  return body;
}

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string bytes = input.starts_with(kMagic) ? input : WithMagicAndChecksum(input);
  const std::optional<qv::DecodedRegistryTree> decoded = qv::DecodeRegistryTree(bytes);
  if (!decoded) return 0;
  if (!qv::StorableRegistryTree(decoded->root)) Finding("a decoded tree is not storable");
  const std::string image = qv::EncodeRegistryTree(decoded->root);
  const std::optional<qv::DecodedRegistryTree> again = qv::DecodeRegistryTree(image);
  if (!again) Finding("the encoded tree does not decode");
  if (again->skipped != 0) Finding("the encoded tree loses keys or values");
  if (!(again->root == decoded->root)) Finding("the encoded tree decodes to another tree");
  if (qv::EncodeRegistryTree(again->root) != image) Finding("encoding is not stable");
  return 0;
}
