// The context, the shared word and date helpers, and the call-log and maintenance commands.
#include <cstdio>
#include <functional>

#include "engine/datasets/session.h"
#include "engine/storage/file_handler.h"
#include "platform/os/os_system.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/script_words.h"
#include "tools/qvdb/qvdb.h"

namespace qv::qvdb {

// A given date is put in force as the clock before the two modules are built, so they start under
// it. Without one nothing is emplaced and the clock already in force stays. The modules are built
// here but not opened; Open does that.
Context::Context(const String& folder, std::optional<TDateTime> today) {
  if (today) {
    Clock.emplace(*today);
    ClockScope.emplace(*Clock);
  }
  Formatting.PhoneBookNames = true;
  // As in the program, the engine's temporary tables (the view's result among them) go to the process's
  // temporary folder, not to the folder qvdb was started in.
  novrix::Session().SetPrivateDir(OSGetTempDirectory());
  Directory = std::make_unique<TQVDirectory>(folder, Formatting, Group, UI);
  Log = std::make_unique<TQVLog>(folder, Formatting, Group, UI);
}

// The phone book is opened first. If Terminated is set by then, the log is never refreshed or
// opened, so a caller must test Terminated before it touches the log, as RunCommand does.
void Context::Open() {
  Directory->Open();
  if (Terminated) return;
  Log->Refresh(true);
  Log->Open();
}

std::string Escape(std::string_view text, char special) { return EscapeToolText(text, special); }

// The inner quotes are escaped before the outer pair is added, so a quote within the text cannot
// be read as its end.
std::string Quote(std::string_view text) { return "\"" + Escape(text, '"') + "\""; }

// A character the code page lacks raises a usage error instead of being replaced, because a path
// with a replaced letter would name another folder.
String PathArgument(const std::string& text) {
  const std::optional<String> path = TryUtf8ToCp1252(text);
  if (!path) throw UsageError{"not a path the program can use: " + Quote(text)};
  return *path;
}

String TextArgument(const std::string& text) {
  const std::optional<String> converted = TryUtf8ToCp1252(text);
  if (!converted) throw UsageError{"not UTF-8 text the program can store: " + Quote(text)};
  return *converted;
}

// The shape is checked character by character first, since sscanf alone would take short fields,
// signs and blanks. Ranges are left to the encoders: "2024-2-30" fails on its length, while
// "2024-02-30" fits the mask and is refused by TryEncodeDate.
TDateTime ParseDate(const std::string& text, bool withTime) {
  // '#' a digit, '?' the T or a blank.
  const std::string_view mask = withTime ? "####-##-##?##:##:##.###" : "####-##-##";
  bool shaped = text.size() == mask.size();
  // The equal length tested above keeps text[i] in range, and the loop ends at the first character
  // that does not fit.
  for (std::size_t i = 0; shaped && i < mask.size(); ++i) {
    const char c = text[i];
    shaped = mask[i] == '#' ? (c >= '0' && c <= '9') : mask[i] == '?' ? (c == 'T' || c == ' ') : c == mask[i];
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  if (shaped) {
    std::sscanf(text.c_str(), "%4d-%2d-%2d", &year, &month, &day);
    // The time starts at offset 11: ten characters of date and one for the T or blank.
    if (withTime) std::sscanf(text.c_str() + 11, "%2d:%2d:%2d.%3d", &hour, &minute, &second, &ms);
  }
  TDateTime date = 0, time = 0;
  // Without a time the four time fields are still 0, so the result is midnight of that day.
  if (!shaped || !TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, ms, time)) {
    throw UsageError{"not a date: " + Quote(text)};
  }
  // The date counts days and the time is a fraction of one, so 06:00 adds 0.25.
  return date + time;
}

// Milliseconds are written because deletecall needs them: a date printed by the log command can be
// given back to ParseDate as it stands, blank included.
std::string FormatDate(TDateTime value) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  DecodeDateTime(value, year, month, day, hour, minute, second, ms);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, hour, minute, second, ms);
  return text;
}

// The word is split at its first '=', so a value may hold more of them: "name=A=B" gives "name"
// and "A=B". "name=" gives an empty value, which is left to the caller to accept or refuse.
std::pair<std::string, std::string> KeyValue(const std::string& word) {
  const std::size_t equals = word.find('=');
  if (equals == std::string::npos) throw UsageError{"expected KEY=VALUE: " + Quote(word)};
  return {word.substr(0, equals), word.substr(equals + 1)};
}

void ExpectWords(Words words, std::size_t count, const char* command) {
  if (words.size() != count) throw UsageError{std::string(command) + ": wrong number of arguments"};
}

// %n stores how many characters were read, and this must be the whole text: "12x" reads 2 of 3 and
// is refused. At most five characters are let in, so the value cannot overflow an int before it is
// compared with the limit.
int ParseCount(const std::string& text, int limit, const char* what) {
  int value = 0;
  int length = 0;
  if (text.empty() || text.size() > 5 || std::sscanf(text.c_str(), "%d%n", &value, &length) != 1 ||
      static_cast<std::size_t>(length) != text.size() || value < 0 || value > limit) {
    throw UsageError{std::string(what) + " out of range: " + Quote(text)};
  }
  return value;
}

int LogCommand(Context& db, Words words) {
  std::optional<int> range;
  std::optional<TDateTime> from, to;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // An option that needs a value but stands last matches none of the branches below and is
    // reported as unexpected.
    const bool hasValue = i + 1 < words.size();
    if (word == "--no-phonebook-names") {
      db.Formatting.PhoneBookNames = false;
    } else if (word == "--range" && hasValue) {
      range = ParseCount(words[++i], 4, "range");
    } else if (word == "--from" && hasValue) {
      from = ParseDate(words[++i], false);
    } else if (word == "--to" && hasValue) {
      to = ParseDate(words[++i], false);
    } else {
      throw UsageError{"log: unexpected " + Quote(word)};
    }
  }
  if (from.has_value() != to.has_value()) throw UsageError{"log: --from and --to go together"};
  // Dates without --range pass, as the missing range counts as 3 here; dates with --range 1 are
  // refused.
  if (from && range.value_or(3) != 3) throw UsageError{"log: --from and --to choose range 3"};
  // An empty range compares unequal to 3, so a plain "log" gets past this test.
  if (range == 3 && !from) throw UsageError{"log: range 3 needs --from and --to"};
  TQVLog& log = *db.Log;
  if (from) {
    // The days are set before SetViewRange is called, so that they are in place when range 3 is
    // chosen.
    log.RangeStart = *from;
    log.RangeEnd = *to;
    range = 3;
  }
  // With no option given this is range 0. The second argument is the negated flag: true means
  // without phone-book names.
  log.SetViewRange(static_cast<TLogViewRange>(range.value_or(0)), !db.Formatting.PhoneBookNames);
  novrix::TNOVRIXQuery& view = log.QVLogQuery();
  if (!view.Active()) {
    std::cout << "error " << Quote("the log's view is not open") << "\n";
    return 1;
  }
  for (view.First(); !view.Eof(); view.Next()) {
    std::cout << FormatDate(view.FieldByName("DATE").AsDateTime());
    for (const char* field : {"NAME", "NUMBER", "RINGS", "CALL_PARAMS", "PHONEBOOK_NAME"}) {
      // Escaping '|' in the texts keeps the column separators unambiguous for whoever splits the
      // row.
      std::cout << " | " << Escape(view.FieldByName(field).AsString(), '|');
    }
    std::cout << "\n";
  }
  return 0;
}

int AddCallCommand(Context& db, Words words) {
  TCallerIDInfo call;
  // The time is taken before the words are read, so that a date= among them replaces it.
  call.DateTime = GetClock().Now();
  bool hasNumber = false, hasName = false;
  for (const std::string& word : words) {
    const auto [key, value] = KeyValue(word);
    if (key == "number") {
      call.Number = value;
      hasNumber = true;
    } else if (key == "name") {
      call.Name = value;
      hasName = true;
    } else if (key == "date") {
      call.DateTime = ParseDate(value, true);
    } else if (key == "rings") {
      // The limit of 65535 is the largest value of the 16-bit field, so the cast loses nothing.
      call.Rings = static_cast<std::uint16_t>(ParseCount(value, 65535, "rings"));
    } else if (key == "blocked") {
      call.Blocked = ParseCount(value, 1, "blocked") == 1;
    } else {
      throw UsageError{"addcall: unknown key " + Quote(key)};
    }
  }
  // The flags record that a key was given, not that it has text, so "name=" with nothing after it
  // meets this test.
  if (!hasNumber || !hasName) throw UsageError{"addcall: number= and name= are required"};
  // The program's own check keeps a call handed again (after a failed try whose insert reached the journal) from
  // being logged twice. A call the log keeps for later is lost when qvdb ends unless its insert is in the journal.
  TQVLog& log = *db.Log;
  if (log.AddCall(call, true) != TCallLogging::Stored) {
    // The last kept call is taken to be this one. The count is tested first so that the index
    // cannot fall below zero.
    const bool journal = log.PendingCalls() > 0 && log.KeptCallInJournal(log.PendingCalls() - 1);
    std::cout << "error "
              << Quote(journal ? "the call is in the log's journal: it will be written when the log is next opened"
                               : "the call was not logged")
              << "\n";
    return 1;
  }
  std::cout << "ok\n";
  return 0;
}

namespace {

// The line after a maintenance of both modules: "ok" only when both opened again.
int MaintenanceDone(Context& db, const char* what) {
  if (!db.Log->IsOpen() || !db.Directory->IsOpen()) {
    std::cout << "error " << Quote(std::string(what) + ": the tables could not be opened afterwards") << "\n";
    return 1;
  }
  std::cout << "ok\n";
  return 0;
}

// Runs the maintenance `work`. Tables another process still held after the maintenance's wait (the running
// program above all, which keeps them open) are said in words, with what to do.
int Maintain(Context& db, const char* what, const std::function<void()>& work) {
  try {
    work();
  } catch (const novrix::ENOVRIXEngineError& error) {
    // Only tables held elsewhere are explained here; other engine errors go on to RunCommand,
    // which prints them and sets status 1.
    if (!novrix::HeldByAnotherProcess(error)) throw;
    std::cout << "error "
              << Quote(std::string(what) + ": the tables in the folder '" + db.Log->Directory() +
                       "' are held by another program, most likely Quorvel running on that folder. Close it and run "
                       "the " + what + " again; while it runs, Quorvel repairs damaged tables itself.")
              << "\n";
    return 1;
  }
  return MaintenanceDone(db, what);
}

} // namespace

int DeleteCallCommand(Context& db, Words words) {
  ExpectWords(words, 1, "deletecall");
  // The time down to the millisecond is required, because the DATE is all that tells the call to
  // delete.
  db.Log->DeleteCall(ParseDate(words[0], true));
  std::cout << "ok\n";
  return 0;
}

int RepairCommand(Context& db, Words words) {
  ExpectWords(words, 0, "repair");
  return Maintain(db, "repair", [&db] { db.Log->Repair(); });
}

int OptimizeCommand(Context& db, Words words) {
  ExpectWords(words, 0, "optimize");
  // The phone book goes first; if its rewriting raises, the log's is not started.
  return Maintain(db, "optimize", [&db] {
    db.Directory->Optimize();
    db.Log->Optimize();
  });
}

} // namespace qv::qvdb
