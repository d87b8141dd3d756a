// enginetrace: adding and deleting the indexes of an open table.
#include <cctype>
#include <charconv>

#include "tools/enginetrace/engine_trace.h"

namespace novrix {

namespace {

[[noreturn]] void Wrong(const std::string& message) { throw TScriptError{message}; }

std::uint32_t Count(const std::string& text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) Wrong("not a number: " + text);
  return value;
}

// FIELDNO... and the flags of `addindex`, from word 3 on.
TIndexDefinition Definition(const std::vector<std::string>& words) {
  TIndexDefinition definition;
  std::size_t fields = 0;
  for (std::size_t i = 3; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (std::isdigit(static_cast<unsigned char>(word[0])) != 0) {
      if (fields == kMaxKeyFields) Wrong("at most 16 key fields");
      definition.KeyFields[fields++] = static_cast<std::uint16_t>(Count(word));
    } else if (word.starts_with("compress=")) {
      definition.Compression = static_cast<std::uint8_t>(Count(word.substr(9)));
    } else {
      std::uint8_t* flag = word == "unique"      ? &definition.Unique
                           : word == "desc"      ? &definition.Descending
                           : word == "nocase"    ? &definition.CaseInsensitive
                           : word == "temporary" ? &definition.Temporary
                                                 : nullptr;
      if (flag == nullptr) Wrong("unknown index option '" + word + "'");
      *flag = 1;
    }
  }
  return definition;
}

} // namespace

void TEngineTrace::AddIndexCommand(const std::vector<std::string>& words) {
  if (words.size() < 4) Wrong("'addindex' needs more arguments");
  TCursorState& state = State(words[1]);
  InstallCallbacks(state);
  TIndexDefinition definition = Definition(words);
  if (words[2] == "primary") {
    state.Cursor->AddPrimaryIndex(definition, false);
  } else {
    definition.Name = words[2];
    state.Cursor->AddSecondaryIndex(definition, false);
  }
  out_ << "ok\n";
}

void TEngineTrace::DropIndexCommand(const std::vector<std::string>& words) {
  if (words.size() < (words[0] == "dropindex" ? 3u : 2u)) Wrong("'" + words[0] + "' needs more arguments");
  TDataCursor& cursor = Cursor(words[1]);
  if (words[0] == "dropindex") {
    cursor.DeleteIndex(words[2], true);
  } else {
    cursor.DeleteAllIndexes();
  }
  out_ << "ok\n";
}

} // namespace novrix
