// enginetrace: adding and deleting indexes, record blocks and read-ahead counts.
#include <cctype>
#include <charconv>
#include <cstdio>

#include "tools/enginetrace/engine_trace.h"
#include "tools/enginetrace/engine_trace_args.h"

namespace novrix {

namespace {

// Runs the script's index commands and prints the records and bookmarks that the engine's block
// reads return. Numbers in the commands go through Amount, which raises a script error unless the
// whole word is a 32-bit decimal number. The block commands size their buffers from the requested
// count, let the cursor fill them, print the status and then walk the filled slots.
// BlockRecordText prints each slot, and the multi-block reads add the slot's bookmark in hex.
std::int32_t Amount(const std::string& text) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) ScriptFail("not a number: " + text);
  return value;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  char pair[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  return text;
}

// FIELDNO... and the flags of `addindex`, from word 3 on.
TIndexDefinition Definition(const std::vector<std::string>& words) {
  TIndexDefinition definition;
  std::size_t fields = 0;
  for (std::size_t i = 3; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A leading digit marks a key field number, and the order of these words is the order of the
    // key's fields. "3x" also lands here and is then refused by Amount. The cast is needed because
    // isdigit is undefined for negative char values.
    if (std::isdigit(static_cast<unsigned char>(word[0])) != 0) {
      // The test comes before the store, so one field too many raises instead of writing past the
      // end of KeyFields.
      if (fields == kMaxKeyFields) ScriptFail("at most 16 key fields");
      definition.KeyFields[fields++] = static_cast<std::uint16_t>(Amount(word));
    } else if (word.starts_with("compress=")) {
      // "compress=" is 9 characters long, so "compress=2" passes "2" to Amount.
      definition.Compression = static_cast<std::uint8_t>(Amount(word.substr(9)));
    } else {
      // The option word selects the byte to set, and a null pointer marks a word that is no
      // option.
      std::uint8_t* flag = word == "unique"      ? &definition.Unique
                           : word == "desc"      ? &definition.Descending
                           : word == "nocase"    ? &definition.CaseInsensitive
                           : word == "temporary" ? &definition.Temporary
                                                 : nullptr;
      if (flag == nullptr) ScriptFail("unknown index option '" + word + "'");
      *flag = 1;
    }
  }
  return definition;
}

} // namespace

void TEngineTrace::AddIndexCommand(const std::vector<std::string>& words) {
  if (words.size() < 4) ScriptFail("'addindex' needs more arguments");
  TCursorState& state = State(words[1]);
  InstallCallbacks(state);
  TIndexDefinition definition = Definition(words);
  // "primary" is a reserved word here, so a secondary index of that name cannot be added by this
  // command. A primary index gets no name from the script.
  if (words[2] == "primary") {
    state.Cursor->AddPrimaryIndex(definition, false);
  } else {
    definition.Name = words[2];
    state.Cursor->AddSecondaryIndex(definition, false);
  }
  out_ << "ok\n";
}

void TEngineTrace::DropIndexCommand(const std::vector<std::string>& words) {
  // `dropindex` needs a cursor and an index name, while the command that deletes all indexes needs
  // just the cursor.
  if (words.size() < (words[0] == "dropindex" ? 3u : 2u)) ScriptFail("'" + words[0] + "' needs more arguments");
  TDataCursor& cursor = Cursor(words[1]);
  if (words[0] == "dropindex") {
    cursor.DeleteIndex(words[2], true);
  } else {
    cursor.DeleteAllIndexes();
  }
  out_ << "ok\n";
}

std::string TEngineTrace::BlockRecordText(TDataCursor& cursor, std::span<const std::uint8_t> record) const {
  // A block's record carries its own number; the cursor stands elsewhere.
  const std::string text = RecordText(cursor, record);
  // Everything before " id=" is replaced, so a text "rec 4 id=9" for a record that carries number
  // 7 becomes "rec 7 id=9". This relies on RecordText always writing " id=".
  return "rec " + std::to_string(TDataCursor::GetRecordNo(record)) + text.substr(text.find(" id="));
}

void TEngineTrace::BlockCommand(const std::vector<std::string>& words) {
  if (words.size() < 4 || words[2] != "read") ScriptFail("block C read N");
  TDataCursor& cursor = Cursor(words[1]);
  std::int32_t count = Amount(words[3]);
  // A negative count would become a huge size in the cast below, and the upper limit bounds the
  // buffer that a script can ask for.
  if (count < 0 || count > 100000) ScriptFail("block count out of range");
  std::vector<std::uint8_t> records(static_cast<std::size_t>(count) * cursor.RecordSize());
  const std::uint16_t status = cursor.ReadRecordBlock(count, records);
  out_ << "status " << status << " count=" << count << "\n";
  for (std::int32_t slot = 0; slot < count; ++slot) {
    out_ << BlockRecordText(cursor, std::span(records).subspan(static_cast<std::size_t>(slot) * cursor.RecordSize(),
                                                               cursor.RecordSize()))
         << "\n";
  }
}

void TEngineTrace::BlocksCommand(const std::vector<std::string>& words) {
  if (words.size() < 4) ScriptFail("'blocks' needs more arguments");
  TDataCursor& cursor = Cursor(words[1]);
  const bool absolute = words[2] == "absolute";
  if (absolute && words.size() < 5) ScriptFail("blocks C absolute REC N");
  // `absolute` has the record number in word 3, which moves the count to word 4; the other forms
  // have the count in word 3.
  std::int32_t count = Amount(words[absolute ? 4 : 3]);
  if (count < 0 || count > 100000) ScriptFail("block count out of range");
  const std::size_t size = cursor.RecordSize(), mark = cursor.GetBookmarkSize();
  // Both areas have one slot per requested record, and the same slot number in each belongs to the
  // same record.
  std::vector<std::uint8_t> records(static_cast<std::size_t>(count) * size), bookmarks(count * mark);
  std::uint16_t status = 0;
  if (words[2] == "first") {
    status = cursor.ReadFirstRecordBlock(count, records, bookmarks);
  } else if (words[2] == "next") {
    status = cursor.ReadNextRecordBlock(count, records, bookmarks);
  } else if (words[2] == "prior") {
    status = cursor.ReadPriorRecordBlock(count, records, bookmarks);
  } else if (words[2] == "last") {
    status = cursor.ReadLastRecordBlock(count, records, bookmarks);
  } else if (absolute) {
    status = cursor.ReadAbsoluteRecordBlock(Amount(words[3]), count, records, bookmarks);
  } else {
    ScriptFail("blocks C first|next|prior|last N, or blocks C absolute REC N");
  }
  out_ << "status " << status << " count=" << count << "\n";
  // A backward fill leaves its records at the end of the areas.
  const std::size_t first = words[2] == "prior" ? bookmarks.size() / mark - static_cast<std::size_t>(count) : 0;
  for (std::size_t slot = first; slot < first + static_cast<std::size_t>(count); ++slot) {
    out_ << BlockRecordText(cursor, std::span(records).subspan(slot * size, size)) << " bm="
         << Hex(std::span(bookmarks).subspan(slot * mark, mark)) << "\n";
  }
}

void TEngineTrace::ReadAheadCommand(const std::vector<std::string>& words) {
  // The direction has to be spelled exactly, since the call below treats anything other than
  // "forward" as backward.
  if (words.size() < 4 || (words[3] != "forward" && words[3] != "back")) ScriptFail("readahead C MAX forward|back");
  TDataCursor& cursor = Cursor(words[1]);
  out_ << "ok " << cursor.GetNumReadAheadRecords(Amount(words[2]), words[3] == "forward" ? 1 : 2) << "\n";
}

} // namespace novrix
