/*
 * Runs one-line text commands against a single query component. Run chooses a branch by the first
 * word: "query" builds and stores a new component, and the other commands reach it through
 * Current, which raises an error while there is none. A parameter word is split into a type and a
 * value, and the type decides how the text is converted before it is stored. Results are printed
 * as a short line or, once the query is open, handed to the caller's callback.
 */
#include "tools/novrixds/query_commands.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/data/db_errors.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/strings.h"

namespace novrixds {

using qv::String;

// The TYPE words listed here are the ones ParamType accepts, so the two lists have to change
// together.
const char* const kQueryGrammar = R"(
Query commands (one query on the database):
  query "SQL"                   a new query with that text (one line); prints "params N NAME..."
  param NAME TYPE:VALUE         give parameter NAME a value: str:TEXT, memo:TEXT, i16:N, word:N, i32:N, f64:X,
                                money:X, bcd:X, bool:TRUE|FALSE, date:YYYY-MM-DD, time:HH:MM:SS[.ZZZ],
                                ts:YYYY-MM-DDTHH:MM:SS[.ZZZ]; null:TYPE a NULL of that type
  prepare | unprepare           prepare the text once for later executions, or let the statement go; prints "ok"
  exec                          execute: a SELECT opens (cols as for open), any other statement prints
                                "ok affected N"
  open                          open the query on its result (cols as for open; rows, print, next... then work
                                on it)
  savetotable NAME              copy the open result into a new table NAME of the database; prints "ok"
)";

namespace {

// The match is exact, case included. Nothing is returned after DatabaseError, so the function
// relies on that call throwing.
qv::TFieldType ParamType(const std::string& name) {
  using enum qv::TFieldType;
  struct Entry {
    const char* name;
    qv::TFieldType type;
  };
  static constexpr Entry kTypes[] = {{"str", ftString},  {"memo", ftMemo},     {"i16", ftSmallint}, {"word", ftWord},
                                     {"i32", ftInteger}, {"f64", ftFloat},     {"money", ftCurrency},
                                     {"bcd", ftBCD},     {"bool", ftBoolean},  {"date", ftDate},    {"time", ftTime},
                                     {"ts", ftDateTime}};
  for (const Entry& entry : kTypes) {
    if (name == entry.name) return entry.type;
  }
  qv::DatabaseError("Unknown parameter type " + name);
}

// The count returned by sscanf decides whether the text fits the type; a type without a pattern
// here, or too few numbers, ends in the error.
qv::TDateTime ParseDateTime(qv::TFieldType type, const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  if (type == qv::TFieldType::ftDate && std::sscanf(text.c_str(), "%d-%d-%d", &y, &mo, &d) == 3) {
    return qv::EncodeDate(y, mo, d);
  }
  // Three numbers are enough because the milliseconds are optional: 12:30:05 leaves ms at 0, and
  // 12:30:05.250 fills it with 250.
  if (type == qv::TFieldType::ftTime && std::sscanf(text.c_str(), "%d:%d:%d.%d", &h, &mi, &s, &ms) >= 3) {
    return qv::EncodeTime(h, mi, s, ms);
  }
  if (type == qv::TFieldType::ftDateTime &&
      std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%d", &y, &mo, &d, &h, &mi, &s, &ms) >= 6) {
    return qv::EncodeDate(y, mo, d) + qv::EncodeTime(h, mi, s, ms);
  }
  qv::DatabaseError("Bad value " + text);
}

} // namespace

novrix::TNOVRIXQuery& QueryCommands::Current() const {
  if (query_ == nullptr) qv::DatabaseError("No query: use query \"SQL\" first");
  return *query_;
}

void QueryCommands::SetParam(const std::string& name, const std::string& typed) {
  // Only the first colon separates, so time:12:30:05 gives the type "time" and the value
  // "12:30:05".
  const std::size_t colon = typed.find(':');
  if (colon == std::string::npos) qv::DatabaseError("Expected TYPE:VALUE: " + typed);
  qv::TParam& param = Current().ParamByName(name);
  const std::string typeName = typed.substr(0, colon);
  const std::string value = typed.substr(colon + 1);
  // Here the part after the colon is itself a type name: null:i32 sets ftInteger and then clears
  // the value.
  if (typeName == "null") {
    param.SetDataType(ParamType(value));
    param.Clear();
    return;
  }
  const qv::TFieldType type = ParamType(typeName);
  switch (type) {
  case qv::TFieldType::ftDate:
  case qv::TFieldType::ftTime:
  case qv::TFieldType::ftDateTime:
    param.SetDataType(type);
    param.SetValue(qv::Variant::FromDate(ParseDateTime(type, value)));
    return;
  case qv::TFieldType::ftBoolean:
    // Any text other than TRUE, in whatever case, stores false.
    param.SetAsBoolean(qv::AnsiSameText(value, "TRUE"));
    return;
  case qv::TFieldType::ftString:
  case qv::TFieldType::ftMemo:
    param.SetDataType(type);
    param.SetValue(qv::Variant(String(value)));
    return;
  case qv::TFieldType::ftSmallint:
  case qv::TFieldType::ftWord:
  case qv::TFieldType::ftInteger:
    param.SetDataType(type);
    param.SetValue(qv::Variant(static_cast<std::int32_t>(std::stol(value))));
    return;
  default:
    // The types left over are f64, money and bcd, and all three are read as a double.
    param.SetDataType(type);
    param.SetValue(qv::Variant(std::stod(value)));
    return;
  }
}

bool QueryCommands::Run(const std::vector<std::string>& words,
                        const std::function<void(novrix::TNOVRIXDataSet&)>& opened) {
  const std::string& command = words[0];
  if (command == "query") {
    if (words.size() < 2) qv::DatabaseError("Missing argument of query");
    // The old query goes first and the new one is stored only at the end of the branch, so if its
    // text raises an error no query is left and later commands say so.
    query_.reset();
    auto query = std::make_unique<novrix::TNOVRIXQuery>(nullptr);
    query->SetSessionName(sessionName_);
    query->SetDatabaseName(databaseName_);
    query->SQL().SetText(words[1]);
    std::cout << "params " << query->GetParamsCount();
    for (int i = 0; i < query->GetParamsCount(); ++i) std::cout << " " << query->Params().Item(i).Name();
    std::cout << "\n";
    query_ = std::move(query);
  } else if (command == "param") {
    if (words.size() < 3) qv::DatabaseError("Missing argument of param");
    SetParam(words[1], words[2]);
  } else if (command == "prepare" || command == "unprepare") {
    Current().SetPrepare(command == "prepare");
    std::cout << "ok\n";
  } else if (command == "exec") {
    Current().ExecSQL();
    // ExecSQL serves both kinds of statement; whether the query is active afterwards tells a
    // SELECT with a result from a statement that only has a row count.
    if (Current().Active()) {
      opened(Current());
    } else {
      std::cout << "ok affected " << Current().RowsAffected() << "\n";
    }
  } else if (command == "open" && words.size() == 1) {
    Current().Open();
    opened(Current());
  } else if (command == "savetotable") {
    if (words.size() < 2) qv::DatabaseError("Missing argument of savetotable");
    Current().CheckActive();
    Current().SaveToTable("", words[1]);
    std::cout << "ok\n";
  } else {
    // "open" followed by a name also ends up here, which leaves that form to the caller.
    return false;
  }
  return true;
}

} // namespace novrixds
