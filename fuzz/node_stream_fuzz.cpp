// Loads arbitrary bytes as an unbound tree list's node stream (docs/node-stream-format.md). Findings: a sanitizer
// report; an error other than the stream read error; an update bracket left open; a stream that was read whole but
// whose nodes, written and read again, do not write the same bytes.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target node_stream_fuzz
//   build/fuzz/fuzz/node_stream_fuzz -max_total_time=300 fuzz/seeds/node_stream
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/canvas/text_engine.h"
#include "platform/forms/forms.h"
#include "platform/rtl/exceptions.h"
#include "ui/grid/unbound_tree_list.h"

namespace {

using namespace qv;

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "node_stream_fuzz: %s\n", what);
  std::abort();
}

struct Environment {
  TFixedTextEngine textEngine{8, 10, 3};
  ScopedTextEngine installed{textEngine};
  TScreen screen{nullptr};
  TApplication app{nullptr};
  TForm* form = nullptr;
  TdiTreeList* list = nullptr;
  TdiTreeList* copy = nullptr;

  Environment() {
    form = CreateNewForm<TForm>(app);
    list = new TdiTreeList(form);
    list->SetParent(form);
    copy = new TdiTreeList(form);
    copy->SetParent(form);
    for (TdiTreeList* each : {list, copy}) {
      for (const char* caption : {"Name", "Number", "Date"}) each->Columns().Add().SetCaption(caption);
    }
  }
};

bool SameBytes(TMemoryStream& a, TMemoryStream& b) {
  return a.Size() == b.Size() && std::memcmp(a.Memory(), b.Memory(), static_cast<std::size_t>(a.Size())) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment env;
  TMemoryStream input;
  input.WriteBuffer(data, static_cast<std::int64_t>(size));
  input.SetPosition(0);
  bool whole = true;
  try {
    env.list->LoadFromStream(input);
  } catch (const EReadError&) {
    whole = false;
  } catch (...) {
    Finding("an error other than the stream read error");
  }
  if (env.list->UpdateCount() != 0) Finding("the update bracket stayed open");
  if (!whole) return 0;
  TMemoryStream first, second;
  env.list->SaveToStream(first);
  first.SetPosition(0);
  env.copy->LoadFromStream(first);
  env.copy->SaveToStream(second);
  if (!SameBytes(first, second)) Finding("the nodes read do not write the same bytes twice");
  return 0;
}
