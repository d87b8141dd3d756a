// Feeds arbitrary modem text, in arbitrary chunks, to the passthrough parser's pieces and the caller-ID rules, the
// way the telephony object does for a call: each chunk is cut into lines (a tail kept across chunks), each line
// read as a key and a value and applied to the call record, the rules run after every chunk that carried caller
// ID, and the display forms made. Each input byte below 0x40 followed by that many bytes is one chunk. Nothing may
// throw, and the number after the rules must be letters and digits only or one of PRIVATE, OUT OF AREA,
// UNAVAILABLE, CID ERROR; anything else, or any sanitizer report, is a finding.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target modem_text_fuzz
//   build/fuzz/fuzz/modem_text_fuzz -max_total_time=300
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/telephony/caller_id.h"
#include "app/telephony/modem_text.h"

namespace {

bool IsAsciiLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void CheckNumber(const qv::String& number) {
  if (number == "PRIVATE" || number == "OUT OF AREA" || number == "UNAVAILABLE" || number == "CID ERROR") return;
  bool valid = !number.empty();
  for (const char c : number) valid = valid && IsAsciiLetterOrDigit(c);
  if (!valid) {
    std::fprintf(stderr, "number after the rules is not valid: \"%s\"\n", number.c_str());
    std::abort();
  }
}

void ApplyLines(const std::vector<qv::String>& lines, qv::TCallerIDInfo& call, qv::TPhoneBookStandIn& phoneBook) {
  bool found = false;
  for (const qv::String& text : lines) {
    if (!text.empty()) found = qv::ApplyModemLine(qv::ReadModemLine(text), call) || found;
  }
  if (!found) return;
  qv::NormalizeCallerID(call);
  CheckNumber(call.Number);
  const qv::formatOptionsStruct formatting;
  call.DisplayName = qv::FormatCallerName(call.Name, call.Number, true, formatting, phoneBook);
  call.DisplayNumber = qv::FormatCallerNumber(call.Number, false, formatting, "416");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    qv::TPhoneBookStandIn phoneBook;
    qv::TCallerIDInfo call;
    qv::TModemLineSplitter splitter;
    std::size_t at = 0;
    while (at < input.size()) {
      const auto length = static_cast<unsigned char>(input[at]);
      std::size_t chunk = 1;
      if (length < 0x40) {
        ++at;
        chunk = std::min<std::size_t>(length, input.size() - at);
      }
      ApplyLines(splitter.Take(input.substr(at, chunk)), call, phoneBook);
      at += chunk;
    }
    ApplyLines({splitter.Flush()}, call, phoneBook);
  } catch (...) {
    std::fprintf(stderr, "the parser or the rules threw\n");
    std::abort();
  }
  return 0;
}
