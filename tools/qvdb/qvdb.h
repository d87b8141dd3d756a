// What the qvdb commands share: the two database modules opened on one db folder (the phone book first, then the
// call log, as the program opens them), the formatting options they read, the stream user interface that writes the
// policy's boxes to standard error and remembers a Terminate, and the clock pinned by --today. Each command is one
// function of the command table in main.cpp; it reads its own words, prints its result lines to standard output and
// answers its exit status. Single-threaded; the context owns everything it names.
#pragma once

#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/records/qv_directory.h"
#include "app/records/qv_log.h"
#include "platform/rtl/forwarding_clock.h"

namespace qv::qvdb {

// A command line that does not follow the grammar: exit 2.
struct UsageError {
  std::string Text;
};

// The clock of --today: its date and time stay at the pinned moment, while ticks, sleeps and timed waits pass on
// the system clock, so that the engine's waits for another process's hold of a table still wait.
class PinnedDayClock final : public ForwardingClock {
public:
  explicit PinnedDayClock(TDateTime now) : ForwardingClock(system_), now_(now) {}
  TDateTime Now() const override { return now_; }

private:
  TDateTime now_;
  SystemClock system_;
};

struct Context {
  // Installs the pinned clock (when `today` is set) and makes, but does not open, both modules.
  Context(const String& folder, std::optional<TDateTime> today);
  // Opens the phone book, then builds the view's SQL and opens the log.
  void Open();

  std::optional<PinnedDayClock> Clock;
  std::optional<ScopedClock> ClockScope;
  formatOptionsStruct Formatting;
  bool Terminated = false;
  TStreamRecordsUI UI{std::cerr, [this] { Terminated = true; }};
  TQVDatabaseGroup Group;
  std::unique_ptr<TQVDirectory> Directory;
  std::unique_ptr<TQVLog> Log;
};

using Words = std::span<const std::string>;

// The commands; each answers 0, or 1 after printing why it failed.
int LogCommand(Context& db, Words words);
int AddCallCommand(Context& db, Words words);
int DeleteCallCommand(Context& db, Words words);
int RepairCommand(Context& db, Words words);
int OptimizeCommand(Context& db, Words words);
int AddEntryCommand(Context& db, Words words);
int DeleteEntryCommand(Context& db, Words words);
int PhoneBookCommand(Context& db, Words words);
int LookupCommand(Context& db, Words words);
int ExportCommand(Context& db, Words words);
int GenCallsCommand(Context& db, Words words);

// `text` with \ and `special` escaped by a \ and bytes outside 32..126 as \xHH.
std::string Escape(std::string_view text, char special);
// `text` in double quotes, escaped with the special character ".
std::string Quote(std::string_view text);
// A path given on the command line (UTF-8) as the system's text; a usage error when the code page cannot hold it.
String PathArgument(const std::string& text);
// A command's word given on the command line (UTF-8) as the system's text; a usage error when it is not UTF-8 or
// the code page cannot hold it.
String TextArgument(const std::string& text);
// "yyyy-mm-dd", or with the time "yyyy-mm-ddThh:nn:ss.zzz" (a blank in place of the T also); a usage error else.
TDateTime ParseDate(const std::string& text, bool withTime);
// "yyyy-mm-dd hh:nn:ss.zzz".
std::string FormatDate(TDateTime value);
// A decimal number from 0 to `limit`; a usage error naming `what` else.
int ParseCount(const std::string& text, int limit, const char* what);
// Splits "KEY=VALUE"; a usage error when there is no "=".
std::pair<std::string, std::string> KeyValue(const std::string& word);
// A usage error unless `words` has exactly `count` words.
void ExpectWords(Words words, std::size_t count, const char* command);

} // namespace qv::qvdb
