// enginetrace: optimizing and copying tables, importing and exporting delimited text, and writing and listing the
// text files they read and write.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "tools/enginetrace/engine_trace.h"
#include "tools/enginetrace/engine_trace_args.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

// One character of a "key=C" option.
char Character(const std::string& key, const std::string& value) {
  // An empty value fails here as well, so "delim=" is an error and does not fall back to the
  // default.
  if (value.size() != 1) ScriptFail(key + "= takes one character: " + value);
  return value[0];
}

// The options of `import` and `export` after the file name.
struct TExchangeOptions {
  char Delimiter = ',';
  bool Names = false;
  // Unset means that no `fields=` was given, which ExchangeCommand treats differently from a list.
  // "fields=" with nothing after it still sets a list, holding one empty name.
  std::optional<std::vector<std::string>> Fields;
  std::string DateFormat = "yyyy-mm-dd";
  std::string TimeFormat = "hh:mm:ss";
  char DecimalSeparator = '.';
};

// Options may come in any order, and a repeated one replaces the earlier value. An unknown word
// raises a script error before the caller has touched the file.
TExchangeOptions ExchangeOptions(const std::vector<std::string>& words, std::size_t from) {
  TExchangeOptions options;
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Only the first '=' splits the word, so "delim==" sets '=' as the delimiter. Without any '='
    // the key is the whole word, and the tests of `eq` below make a bare "delim" an unknown
    // option.
    const std::size_t eq = word.find('=');
    const std::string key = word.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    if (word == "names") {
      options.Names = true;
    } else if (key == "delim" && eq != std::string::npos) {
      options.Delimiter = Character(key, value);
    } else if (key == "decimal" && eq != std::string::npos) {
      options.DecimalSeparator = Character(key, value);
    } else if (key == "date" && eq != std::string::npos) {
      options.DateFormat = value;
    } else if (key == "time" && eq != std::string::npos) {
      options.TimeFormat = value;
    } else if (key == "fields" && eq != std::string::npos) {
      // Empty names are kept because their position counts: "fields=ID,,Name" gives "ID", "" and
      // "Name", and ExchangeCommand turns the empty one into a null field.
      std::vector<std::string> names;
      std::size_t start = 0;
      for (std::size_t comma; (comma = value.find(',', start)) != std::string::npos; start = comma + 1) {
        names.push_back(value.substr(start, comma - start));
      }
      names.push_back(value.substr(start));
      options.Fields = std::move(names);
    } else {
      ScriptFail("unknown option '" + word + "'");
    }
  }
  return options;
}

} // namespace

std::string TEngineTrace::FolderFile(const std::string& name) const { return folder_ + "/" + name; }

void TEngineTrace::OptimizeCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  TCursorState& state = State(words[1]);
  InstallCallbacks(state);
  std::string index;
  bool noBackup = false;
  // Any word other than "nobackup" is taken as the index name, and the last such word wins. With
  // none, the name passed to the engine stays empty.
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (words[i] == "nobackup") {
      noBackup = true;
    } else {
      index = words[i];
    }
  }
  state.Cursor->OptimizeTable(index, noBackup, kReports);
  out_ << "ok\n";
}

void TEngineTrace::CopyCommand(const std::vector<std::string>& words) {
  NeedWords(words, 4);
  TCursorState& state = State(words[1]);
  InstallCallbacks(state);
  const std::string& database = words[2];
  // The comparison ignores case, so "Memory" counts as well. These names go to the engine as they
  // stand, while "." becomes the scenario's folder and other names a path below it.
  const bool inPlace = database.empty() || qv::AnsiSameText(database, "memory");
  const bool indexes = words.size() > 4 && words[4] == "indexes";
  // At most one option may follow the table name, and it must be "indexes". With surplus words the
  // message names the last one.
  if (words.size() > 5 || (words.size() > 4 && !indexes)) ScriptFail("unknown option '" + words.back() + "'");
  state.Cursor->CopyTable(inPlace ? database : database == "." ? folder_ : FolderFile(database), words[3], indexes,
                          kReports);
  out_ << "ok\n";
}

void TEngineTrace::TextFileCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  if (words[0] == "write") {
    NeedWords(words, 3);
    // Binary mode keeps line ends as the script wrote them; text mode would change them on
    // Windows.
    std::ofstream out(FolderFile(words[1]), std::ios::binary | std::ios::trunc);
    out << words[2];
    // A stream that failed to open stays in its failed state through the write, so this one test
    // covers both cases.
    if (!out) ScriptFail("cannot write " + words[1]);
    out_ << "ok\n";
    return;
  }
  std::ifstream in(FolderFile(words[1]), std::ios::binary);
  if (!in) ScriptFail("cannot read " + words[1]);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t count = 0;
  // "a\nb\n" gives two lines, because `start` reaches the size after the last line feed and the
  // loop ends. A last line without a line feed is still listed, since min() turns npos into the
  // size. An empty file prints just "end 0".
  for (std::size_t start = 0; start < text.size(); ++count) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out_ << "line " << Quote(std::string_view(text).substr(start, end - start)) << "\n";
    start = end + 1;
  }
  out_ << "end " << count << "\n";
}

void TEngineTrace::ExchangeCommand(const std::vector<std::string>& words) {
  NeedWords(words, 3);
  TCursorState& state = State(words[1]);
  InstallCallbacks(state);
  TDataCursor& cursor = *state.Cursor;
  const TExchangeOptions options = ExchangeOptions(words, 3);
  std::vector<const TFieldDefinition*> fields;
  // A given list is resolved name by name, in its own order. Without one, the table's fields are
  // passed in number order, except for an import with `names`, where the list stays empty and only
  // the Names flag is passed.
  if (options.Fields) {
    for (const std::string& name : *options.Fields) {
      fields.push_back(name.empty() ? nullptr : &cursor.GetFieldDefinitionByName(name));
    }
  } else if (!(words[0] == "import" && options.Names)) {
    for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) fields.push_back(&cursor.FieldDefinition(n));
  }
  const std::string file = FolderFile(words[2]);
  if (words[0] == "import") {
    cursor.ImportTable(file, options.Delimiter, fields, options.DateFormat, options.TimeFormat,
                       options.DecimalSeparator, options.Names, kReports);
  } else {
    cursor.ExportTable(file, options.Delimiter, fields, options.DateFormat, options.TimeFormat,
                       options.DecimalSeparator, options.Names, kReports);
  }
  out_ << "ok\n";
}

} // namespace novrix
