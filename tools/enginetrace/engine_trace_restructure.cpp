// enginetrace: restructuring a table to the cursor's pending structure, and the answers of the data-lost callback.
#include <charconv>
#include <optional>

#include "engine/support/word_lists.h"
#include "tools/enginetrace/engine_trace.h"
#include "tools/enginetrace/engine_trace_args.h"

namespace novrix {

namespace {

} // namespace

// Replaces both stored answers of the cursor named by words[1], so an earlier stopasking does not
// carry over when this command leaves the word out.
void TEngineTrace::OnLostCommand(const std::vector<std::string>& words) {
  if (words.size() < 3) ScriptFail("'onlost' needs more arguments");
  TCursorState& state = State(words[1]);
  if (words[2] != "continue" && words[2] != "stop") ScriptFail("onlost takes continue or stop");
  state.LostContinue = words[2] == "continue";
  state.LostStopAsking = false;
  for (std::size_t i = 3; i < words.size(); ++i) {
    if (words[i] != "stopasking") ScriptFail("unknown onlost option '" + words[i] + "'");
    state.LostStopAsking = true;
  }
  out_ << "ok\n";
}

// Builds the new table from two sources: options come from the table as it stands, overlaid by the
// KEY=VALUE words, while fields and indexes come from the pending structure in
// state.Structure.Layout.
void TEngineTrace::RestructureCommand(const std::vector<std::string>& words) {
  if (words.size() < 2) ScriptFail("'restructure' needs more arguments");
  TCursorState& state = State(words[1]);
  InstallCallbacks(state);
  TDataCursor& cursor = *state.Cursor;
  // Options not given keep what the table has.
  TDataFileLayout data = cursor.GetTableOptions();
  // RestructureTable receives -1 when no lastid option is given.
  std::int32_t lastID = -1;
  bool noBackup = false;
  // Empty means that no stop option was given and passes a null pointer; a given list is passed by
  // address.
  std::optional<std::vector<String>> stopWords;
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::size_t eq = words[i].find('=');
    const std::string key = words[i].substr(0, eq);
    // Only the first '=' splits, so desc=a=b sets the description to a=b.
    const std::string value = eq == std::string::npos ? std::string() : words[i].substr(eq + 1);
    if (key == "nobackup" && eq == std::string::npos) {
      noBackup = true;
    } else if (eq == std::string::npos) {
      // Rejects a known key without '=' here, so that a bare desc cannot clear the description.
      ScriptFail("unknown option '" + words[i] + "'");
    } else if (key == "lang") {
      std::tie(data.LanguageID, data.SortID) = NumberPair(value, '/');
    } else if (key == "block") {
      data.BlobBlockSize = static_cast<std::uint32_t>(WholeNumber(value));
    } else if (key == "encrypted") {
      // An empty value, as in encrypted=, turns encryption off and clears the password.
      data.Encrypted = !value.empty();
      data.Password = value;
    } else if (key == "desc") {
      data.Description = value;
    } else if (key == "version") {
      std::tie(data.UserMajorVersion, data.UserMinorVersion) = NumberPair(value, '.');
    } else if (key == "lastid") {
      lastID = static_cast<std::int32_t>(WholeNumber(value));
    } else if (key == "stop") {
      stopWords = CommaList(value);
    } else {
      ScriptFail("unknown option '" + words[i] + "'");
    }
  }
  const TTableLayout& layout = state.Structure.Layout;
  // Slot 0 holds the primary index, slots from 1 the secondary ones and kTextSlot the text index;
  // slots in between stay default-constructed.
  std::vector<TIndexDefinition> indexes(kTextSlot + 1);
  indexes[0] = layout.Primary;
  // With kTextSlot secondary indexes the last would land in the text index's slot and be
  // overwritten below.
  if (layout.Secondary.size() >= kTextSlot) ScriptFail("too many indexes");
  for (std::size_t i = 0; i < layout.Secondary.size(); ++i) indexes[i + 1] = layout.Secondary[i];
  indexes[kTextSlot] = layout.TextIndex;
  const std::vector<TFieldDefinition>& fields = layout.Data.Fields;
  cursor.RestructureTable(data.LanguageID, data.SortID, data.UserMajorVersion, data.UserMinorVersion, data.Encrypted,
                          data.Password, data.Description, static_cast<std::uint16_t>(data.BlobBlockSize),
                          static_cast<std::uint16_t>(fields.size()), fields,
                          static_cast<std::uint8_t>(layout.Secondary.size()), indexes, true, lastID,
                          stopWords ? &*stopWords : nullptr, {}, {}, noBackup, kReports, kReports);
  out_ << "ok\n";
}

} // namespace novrix
