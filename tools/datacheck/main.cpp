// datacheck: looks at the data classes from outside — the SQL parameter parser and the native values of the
// field types. See Usage() for the grammar.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/data/native_values.h"
#include "platform/data/params.h"
#include "platform/rtl/exceptions.h"

namespace {

constexpr const char* kUsage =
    "usage: datacheck params [--no-create] \"SQL TEXT\"\n"
    "       datacheck native TYPE VALUE\n"
    "       datacheck --help\n"
    "\n"
    "params: parses the parameter references (:Name) of the text. Prints the text with each reference\n"
    "  replaced by \"?\" on the first line, then one line \"param N NAME\" per parameter (N from 1). With\n"
    "  --no-create the parameters are not collected and only the text is printed.\n"
    "native: TYPE is a field type name (ftString, ftInteger, ftDate, ftDateTime, ftBCD, ...); VALUE is text.\n"
    "  Prints \"hex XX...\" (the native bytes) and \"value TEXT\" (the value read back from them).\n"
    "\n"
    "In printed texts and names a back slash, tab, carriage return and line feed appear as \\\\, \\t, \\r and\n"
    "\\n. A failure prints error \"MESSAGE\" and exits 0; a usage error exits 2.\n";

int UsageError() {
  std::fputs(kUsage, stderr);
  return 2;
}

std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '\\': out += "\\\\"; break;
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    default: out += c;
    }
  }
  return out;
}

int Params(bool create, std::string_view sql) {
  qv::TParams params;
  const qv::String parsed = params.ParseSQL(sql, create);
  std::printf("%s\n", Escaped(parsed).c_str());
  for (int i = 0; i < params.Count(); ++i) {
    std::printf("param %d %s\n", i + 1, Escaped(params.Item(i).Name()).c_str());
  }
  return 0;
}

int Native(qv::TFieldType type, std::string_view value) {
  const qv::TNativeBytes bytes = qv::TextToNative(type, value);
  std::string hex;
  static const char* digits = "0123456789ABCDEF";
  for (std::uint8_t b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  const qv::String back = qv::NativeToText(type, bytes);
  std::printf("hex %s\nvalue %s\n", hex.c_str(), Escaped(back).c_str());
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2) return UsageError();
  const std::string_view command = argv[1];
  try {
    if (command == "params") {
      if (argc == 3) return Params(true, argv[2]);
      if (argc == 4 && std::strcmp(argv[2], "--no-create") == 0) return Params(false, argv[3]);
      return UsageError();
    }
    if (command == "native") {
      if (argc != 4) return UsageError();
      const std::optional<qv::TFieldType> type = qv::FieldTypeFromName(argv[2]);
      if (!type) return UsageError();
      return Native(*type, argv[3]);
    }
  } catch (const qv::Exception& e) {
    std::printf("error \"%s\"\n", e.Message().c_str());
    return 0;
  }
  return UsageError();
}
