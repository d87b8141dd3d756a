// Feeds arbitrary modem text, in arbitrary chunks, to the modem text reader and the caller-ID rules, the way the
// telephony object does for a passthrough call: each chunk is cut into complete lines (a tail kept across chunks and
// dropped at the end), each line read and applied to the call record, the rules run after every chunk that carried
// caller ID, and the display forms made; the same lines are gathered as a provider does. Each input byte below 0x40
// followed by that many bytes is one chunk. Nothing may throw. The number after the rules must be letters and
// digits only or one of PRIVATE, OUT OF AREA, UNAVAILABLE, CID ERROR; every number item a line gives must hold no
// control byte, and one that the line's text shows was sent as digits must be digits only (a letter from a cut-off
// checksum or a misread length is a finding); anything else, or any sanitizer report, is a finding.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQUORVEL_FUZZ=ON
//         -DQUORVEL_TESTS=OFF && cmake --build build/fuzz --target modem_text_fuzz
//   build/fuzz/fuzz/modem_text_fuzz -dict=fuzz/modem_text.dict -max_total_time=300
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/telephony/caller_id.h"
#include "platform/telephony/modem_text.h"

namespace {

[[noreturn]] void Finding(const char* what, const qv::String& text) {
  std::fprintf(stderr, "%s: \"%s\"\n", what, text.c_str());
  std::abort();
}

bool IsAsciiLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void CheckNumber(const qv::String& number) {
  if (number == "PRIVATE" || number == "OUT OF AREA" || number == "UNAVAILABLE" || number == "CID ERROR") return;
  // Letters and digits, after a "+" that an international number keeps.
  const std::string_view kept = std::string_view(number).substr(number.starts_with('+') ? 1 : 0);
  bool valid = !kept.empty();
  for (const char c : kept) valid = valid && IsAsciiLetterOrDigit(c);
  if (!valid) Finding("number after the rules is not valid", number);
}

bool IsDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A number line whose value holds only digits and blanks, or a MESG number parameter (03, a length, no blanks) whose
// pairs within its length are all digit codes (0x30 to 0x39), was sent as a number of digits: its number items must
// be digits. Whatever follows the length (a checksum) must not reach the number.
bool SentAsDigits(const qv::TModemLine& line) {
  const qv::String& value = line.Value;
  if (line.Kind == qv::TModemKey::mkNumber) {
    qv::String digits = value;
    std::erase(digits, ' ');
    return !digits.empty() && IsDigits(digits);
  }
  if (line.Kind != qv::TModemKey::mkMesg || value.size() < 6 || !value.starts_with("03") ||
      value.find_first_of(" \t") != qv::String::npos || HexValue(value[2]) < 0 || HexValue(value[3]) < 0) {
    return false;
  }
  const std::size_t length = static_cast<std::size_t>(HexValue(value[2]) * 16 + HexValue(value[3]));
  if (length == 0 || value.size() < 4 + 2 * length) return false;
  for (std::size_t i = 4; i < 4 + 2 * length; i += 2) {
    if (value[i] != '3' || value[i + 1] < '0' || value[i + 1] > '9') return false;
  }
  return true;
}

void CheckItems(const qv::TModemLine& line) {
  for (const qv::TCallerIDItem& item : line.Items) {
    for (const char c : item.Value) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) Finding("a control byte in an item", item.Value);
    }
  }
  if (!SentAsDigits(line)) return;
  // Further keys on the line give items of their own: only the first key's value is looked at.
  for (const qv::TCallerIDItem& item : qv::ReadModemLine(line.Key + "=" + line.Value).Items) {
    qv::String digits = item.Value;
    std::erase(digits, ' ');
    // Zeros alone are a withheld caller: they come out as the private marker (from a number line or a message).
    const bool withheld = item.Value == "P";
    if (item.Field == qv::TCallerIDField::cfNumber && !IsDigits(digits) && !withheld) {
      Finding("a number sent as digits came out with something else", item.Value);
    }
  }
}

void ApplyLines(const std::vector<qv::String>& lines, qv::TCallerIDInfo& call, qv::TModemCallerID& report,
                qv::TPhoneBookStandIn& phoneBook) {
  bool found = false;
  for (const qv::String& text : lines) {
    if (text.empty()) continue;
    const qv::TModemLine line = qv::ReadModemLine(text);
    CheckItems(line);
    report.Apply(line);
    found = qv::ApplyModemLine(line, call) || found;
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
    qv::TModemCallerID report;
    qv::TModemLineSplitter splitter;
    std::size_t at = 0;
    while (at < input.size()) {
      const auto length = static_cast<unsigned char>(input[at]);
      std::size_t chunk = 1;
      if (length < 0x40) {
        ++at;
        chunk = std::min<std::size_t>(length, input.size() - at);
      }
      ApplyLines(splitter.Take(input.substr(at, chunk)), call, report, phoneBook);
      at += chunk;
    }
    // The call ends: a line never finished is dropped, never read.
    splitter.Clear();
  } catch (...) {
    std::fprintf(stderr, "the parser or the rules threw\n");
    std::abort();
  }
  return 0;
}
