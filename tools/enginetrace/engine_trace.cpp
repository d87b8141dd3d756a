// Implements the enginetrace scenario runner.
#include "tools/enginetrace/engine_trace.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "engine/core/engine_start.h"
#include "engine/errors/engine_error.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/journal.h"
#include "engine/support/path_utilities.h"
#include "engine/support/ansi_literals.h"
#include "engine/support/word_lists.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/script_words.h"
#include "tools/enginetrace/engine_trace_args.h"

namespace novrix {

namespace {

// Grammar returns this text unchanged. It is a raw string, so the back slashes in it are literal,
// and it ends at the first closing parenthesis directly followed by a double quote; that pair must
// not occur inside the text. A command added to Dispatch needs its line here as well, since
// nothing ties the two together.
const char* const kGrammar = R"(Each line is one command; words are separated by blanks; "..." keeps blanks and
decodes \" \\ \n \r \t \xHH (also after key=); # starts a comment. The scenario runs in a fresh temporary folder
with the engine started and the clock at 2004-01-01 10:00:00.000. Paths are relative to that folder ("." is the folder itself). Sessions,
directories and cursors are named by the scenario; "default" is the default session.

Output, one line per command: ok [key=value ...] (decimal numbers, flags 0/1, quoted texts); status N;
E<code> "<message>" for an engine error (decimal code); X "<message>" for any other exception. Lists print their
lines, then "end N". Callbacks print as they run: asked password, asked login, progress ["STEP"] N, log "LINE",
lost CAUSE "CONTEXT". A script error prints FILE:LINE: message on stderr and ends with exit code 2.

Sessions and directories:
  session S
  set S progress|retries|wait|strict|flush|protocol|private|trace VALUE
  password S add|delete|clear [T]
  opendir D S DBNAME PATH          -> ok use=N path="P"
  closedir D                       (the last close also frees the cursors on the directory)
  tables D                         -> table "NAME" lines, end N
  journal D TABLE                  -> ok bytes=N complete=0|1 [transaction=ID tables=T], then its writes as
                                      "write data|index|blob at=OFFSET length=L" or "setend FILE at=OFFSET", end W
                                      (bytes=0: no journal file, or one emptied after its last entry)
  exists D NAME [memory]           -> ok 0|1
  tempname D [memory]              -> ok "NAME"
Cursors:
  cursor C D TABLE [exclusive] [override] [readonly] [memory] [temporary] [source] [result]
  field C NAME TYPE [size=N] [dec=N] [number=N] [required] [case=lower|upper] [default=T] [min=T] [max=T]
      TYPE: string date blob memo bool smallint integer autoinc float bcd bytes time timestamp word largeint
      fixed, or CODE[/SUB]
  index C primary|NAME FIELDNO... [unique] [desc] [nocase] [compress=N]
  textindex C FIELDNO...
  structure C [nopk] [lang=L/S] [block=N] [password=T]
      -> field POS NUMBER "NAME" type=T size=S phys=P dec=D offset=O lines,
         index SLOT "NAME" keysize=K fields=F,F unique=0|1 lines, end N
  create C [overwrite] [nopk] [lang=L/S] [block=N] [encrypted=PW] [desc=T] [version=MAJ.MIN] [stop=W,W]
      [space=T] [include=T]
  drop C | rename C NEW | empty C | backup C | open C | close C | refresh C
  clone NEW C                      (the index, range, filters and position of C)
  answer C decline|goon|supply PW  (what the password callback answers)
  info C   -> ok lastid=N block=N blockdata=N lang=L/S user=MAJ.MIN version="V" encrypted=0|1 desc="T"
              password="T", and records=N pages=N blocks=N when open
  params C -> ok stop=W,W space="T" include="T"
  setparams C [stop=W,W] [space=T] [include=T]
Records and navigation (C an open cursor). Values, in and out: null; integers; floats (shortest text that reads
back); BCD as decimal text, printed with the field's scale ("-12.50"); TRUE/FALSE; YYYY-MM-DD; HH:MM:SS.mmm;
YYYY-MM-DDTHH:MM:SS.mmm; strings as words or quoted (printed quoted); bytes xHH...; a memo as its text (printed
quoted), another BLOB as xHH... (append and modify write them; load takes only null). A record prints as:
rec PHYS id=ID V1 V2 ... in field order.
  load C V...                      (one record with its keys, values in field order) -> ok phys=N id=N
  unload C PHYS                    (deletes the record with its keys)
  setindex C NAME|"#POS"           ("" the primary index, "#255" physical order)
  tobegin C | toend C
  goto C N                         -> ok found=0|1
  current|next|prior C             -> status N, and " rec ..." when N is 0
  find C [nearest] [fields=N] [partial=N] V...   (values of the key fields) -> ok found=0|1 [rec ...]
  range C [fields=N] LOW... -- [fields=N] HIGH...   (values of the key fields)
  resetrange C
  pos C                            -> ok recno=N count=N phys=N bof=0|1 eof=0|1 actual=N
  dump C [back]                    -> rec lines of every visible record in order, end N
  bookmark C NAME | tobookmark C NAME [keep] -> ok found=0|1 | comparebm C NAME NAME -> ok -1|0|1
  get C FIELD|"#POS"               -> ok V (the current record's field)
Word searches (C an open cursor; FIELD a name or "#POS"; SEARCH and TEXT quoted):
  textsearch C FIELD "SEARCH" "TEXT" -> ok 0|1 (every search word but stop words in TEXT; "w*" any word it begins)
  textoccurs C FIELD "SEARCH" "TEXT" -> ok N (how often the search words occur in TEXT)
BLOB values of the cursor's record buffer (taken from the current record when the cursor has none); FIELD a name
or "#POS"; a memo value is its text, another BLOB value xHH...:
  blob C FIELD open [MODE]         (default 2: read and write, freed at the post) -> status N size=N
  blob C FIELD size                -> status N size=N
  blob C FIELD get OFFSET COUNT    (COUNT up to 1048576) -> status N read=N V
  blob C FIELD put OFFSET V | truncate N | free -> status N
Record changes and locks (set S protocol 0|1: pessimistic or optimistic edits):
  init C                           -> rec 0 id=0 V... (a new record with the fields' defaults)
  append C V...                    (values of the first fields, the others their defaults) -> ok phys=N id=N
  edit C                           (reads the current record with the lock flag) -> status N
  modify C V... [keeplock]         (values of the first fields, the others as the cursor last read the record; no
                                    read before the change, so an optimistic edit meets another's change as E8708;
                                    a remote cursor holds no record: the others as the server reads them)
  delete C | cancel C | suppress C 0|1
  clonerec C                       -> status N, and " rec ..." when N is 0
  lock C record [N]|table|read | unlock C record [N]|table|read   (record 0 or none: the current record)
  lock C semaphore N | unlock C semaphore N -> ok 0|1
  islocked C table|record          -> ok 0|1
  flush C [force]
  tocursor C OTHER                 -> status N (stands on OTHER's record)
Filters (NAME names a filter of the cursor; "all" every filter; new filters are inactive):
  filter C NAME "EXPR" [after] [cost] [complement] [nocase] [nopartial]   -> ok level=N
  callbackfilter C NAME N          (passes the records whose ID is a multiple of N)
  activate|deactivate|dropfilter C NAME|all
  resetfilter C NAME "EXPR"        (the new expression of an active filter)
  filterlevel C                    -> ok level=N (of all the cursor's filters)
  exprlevel C "EXPR" [estimates] [cost]   -> ok level=N count=N cost=N (the expression as a filter would take it)
Indexes of an open table:
  addindex C primary|NAME FIELDNO... [unique] [desc] [nocase] [compress=N] [temporary]   -> progress N lines, ok
  dropindex C NAME                 (name with any case and surrounding blanks)
  dropindexes C
Record blocks:
  block C read N                   -> status N count=N, then the rec lines read
  blocks C first|next|prior|last N | blocks C absolute REC N   -> the same, each rec line with bm=HEX
  readahead C MAX forward|back     -> ok N (records that follow the current one without a gap, itself counted)
Maintenance (C a closed cursor; verify, repair and upgrade need it exclusive):
  damage D TABLE FAULT             (one fault in the closed table; FAULT: idxcount id0 nodeleted nokey blobref
                                    deletedblob dupkey lastid textparams noidx header noblb defscut
                                    idxreserved blbreserved nullflag)
  oldrow C V...                    (a row, values in field order, for the next oldtable; BCD with at most 4
                                    decimals, memos and BLOBs as text)
  oldtable C VERSION [encrypted=PW] [block=N]   (C's structure and rows as a table of file version 0 to 4)
  verify C | repair C [force]      -> the progress and log lines, then ok result=0|1
  upgrade C                        -> the progress and log lines, then ok
  files D                          -> file "NAME" size=N crc=XXXXXXXX lines (CRC-32 of the bytes) of the disk
                                    folder, end N; X "..." when the folder cannot be listed
Restructuring (C a closed exclusive cursor; the new structure is C's pending one, where field ... number=OLD
keeps an old field's values; options not given keep the table's):
  onlost C continue|stop [stopasking]   (what the data-lost callback answers; continue without stop-asking at first)
  restructure C [lang=L/S] [block=N] [encrypted=PW] [desc=T] [version=MAJ.MIN] [lastid=N] [stop=W,W] [nobackup]
                                   -> the progress and lost lines, then ok
Optimizing, copying and delimited text (FILE and DB relative to the folder):
  optimize C [INDEX] [nobackup]    (C closed and exclusive; INDEX "" the primary order) -> progress N lines, ok
  copy C DB TABLE [indexes]        (C open; DB "" C's own directory, "memory" in any case the in-memory one)
                                   -> progress N lines, ok
  write FILE "TEXT"                (creates or replaces the file with the text)
  cat FILE                         -> line "..." per line (split after each LF, a CR shown as \r), end N
  import C FILE [delim=C] [names] [fields=NAME,NAME] [date=FMT] [time=FMT] [decimal=C]
  export C FILE [delim=C] [names] [fields=NAME,NAME] [date=FMT] [time=FMT] [decimal=C]
                                   -> progress N lines, ok. Defaults: delim=, date=yyyy-mm-dd time=hh:mm:ss
                                   decimal=. and every field of C in order; an empty NAME in fields= skips
                                   the column (import) or leaves it empty (export); names: the first line
                                   holds the field names (import: it selects and orders the fields)
Remote sessions (against in-process test servers on 127.0.0.1; the server's port prints as PORT):
  server NAME [version=N|none] [fault=KIND[:N]]
      KIND: refuse, cut:N (bytes of the reply), lostreply, noreply, slowreply, shortframe, bigframe, badlength,
      pastend, wrongsize, badzip, zipbomb, noreconnect, badlogin:N, error:CODE, callback:TYPE, drop:N. The fault strikes
      once (badlogin N times, drop N connections); the server's database "Data" is the scenario's folder and
      its user "admin" has the password "secret".
  session S remote SERVER [internet] [user=U] [password=P] [trace] [timeout=SECONDS]
                                   (trace lines print as they come: trace "LINE")
  connect S | login S | logout S   -> ok; a declined login prints aborted
  answer S login U P|decline       (what the login callback answers; without it the callback declines)
  admin S CALL ARG...              -> ok and the reply's values (texts quoted, lists as their texts)
      CALL: GetUserNames, GetUser U, AddUser U T1 T2 FLAG, ModifyUser U T1 T2 FLAG, ModifyUserPassword U P,
      DeleteUser U, GetDatabaseNames, GetDatabase D, AddDatabase D T1 T2, ModifyDatabase D T1 T2,
      DeleteDatabase D, AddDatabaseUser D U RIGHTS, ModifyDatabaseUser D U RIGHTS, DeleteDatabaseUser D U,
      GetDatabaseUser D U, GetDatabaseUserNames D, GetConfig, ModifyConfig FLAG N1 N2 N3 N4 N5 TEXT LIST1 LIST2
      (lists comma-separated), GetLog, StartServer, StopServer, GetDateTime, GetUTCDateTime, GetUpTime,
      GetMemoryUsage, GetServerName, GetMainAddress, GetMainPort, GetAdminAddress, GetAdminPort, GetSessionCount,
      GetConnectedSessionCount, GetSessionInfo N, DisconnectSession ID, RemoveSession ID, GetEngineVersion
)";

// One row of the table that is read both ways: FieldCommand goes from the name to the codes,
// TypeText from the codes to the name.
struct TTypeName {
  const char* Name;
  std::uint8_t Type;
  std::uint8_t SubType;
};

// Both searches take the first match, so each name and each pair of codes may occur once. The pair
// matters, not the type alone: "blob" and "memo" share type 3 and differ in the subtype, as do
// "integer" and "autoinc" with type 6.
constexpr TTypeName kTypeNames[] = {
    {"string", 1, 0},   {"date", 2, 0},      {"blob", 3, 0},   {"memo", 3, 22},      {"bool", 4, 0},
    {"smallint", 5, 0}, {"integer", 6, 0},   {"autoinc", 6, 29}, {"float", 7, 0},     {"bcd", 8, 0},
    {"bytes", 9, 0},    {"time", 10, 0},     {"timestamp", 11, 0}, {"word", 12, 0},   {"largeint", 18, 0},
    {"fixed", 15, 0},
};

// Accepts a decimal number only if it fills the whole word. "12" passes; for "12x" stoll stops
// after 2 of 3 characters, and for an empty word it throws, and both end as a script error. The
// result has 64 bits, and callers convert it to the width of their field themselves.
std::int64_t Number(const std::string& text) {
  std::size_t used = 0;
  std::int64_t value = 0;
  try {
    value = std::stoll(text, &used, 10);
  } catch (...) {
    used = 0;
  }
  if (used == 0 || used != text.size()) ScriptFail("not a number: " + text);
  return value;
}

// "key=value" split; `value` empty and false for a word without "=".
bool Option(const std::string& word, std::string& key, std::string& value) {
  // Splits at the first "=", so a value may contain more of them: "desc=a=b" gives key "desc" and
  // value "a=b". The result tells "desc=" (true, empty value) from "desc" (false, empty value),
  // which is how callers refuse a value on a plain flag.
  const std::size_t eq = word.find('=');
  if (eq == std::string::npos) {
    key = word;
    value.clear();
    return false;
  }
  key = word.substr(0, eq);
  value = word.substr(eq + 1);
  return true;
}

// Reads two numbers around the first separator, as in "3/22" with "/" or "2.5" with ".". Both
// halves go through Number, so a missing half or a second separator fails: "1.2.3" leaves "2.3" as
// the second half, which is not a number.
std::pair<std::uint16_t, std::uint16_t> Pair(const std::string& text, char separator) {
  const std::size_t at = text.find(separator);
  if (at == std::string::npos) ScriptFail("expected N" + std::string(1, separator) + "N: " + text);
  return {static_cast<std::uint16_t>(Number(text.substr(0, at))),
          static_cast<std::uint16_t>(Number(text.substr(at + 1)))};
}

// Gives the short name when type and subtype both match a row, otherwise "CODE/SUB". Type 3 with
// subtype 5 has no row and prints as "3/5", a form FieldCommand takes back as a field type.
std::string TypeText(const TFieldDefinition& field) {
  for (const TTypeName& name : kTypeNames) {
    if (name.Type == field.FieldType && name.SubType == field.SubType) return name.Name;
  }
  return std::to_string(field.FieldType) + "/" + std::to_string(field.SubType);
}

std::string KeyFieldsText(const TIndexDefinition& definition) {
  std::string text;
  // Bounded by the array size as well as by the stored count, so a definition with a count that is
  // too high cannot make the loop read past KeyFields. Key fields 2 and 1 print as "2,1", in key
  // order.
  for (std::size_t k = 0; k < definition.KeyFieldCount && k < kMaxKeyFields; ++k) {
    text += (k == 0 ? "" : ",") + std::to_string(definition.KeyFields[k]);
  }
  return text;
}

// Puts a comma between the items and none at the ends, so an empty list gives an empty text.
std::string Joined(const TLanguageStringList& list) {
  std::string text;
  for (int i = 0; i < list.Count(); ++i) text += (i == 0 ? "" : ",") + list.Strings(i);
  return text;
}

// Undoes the cast made in InstallCallbacks. The number must come from there, and the state must
// still exist when a callback fires; states are held by unique_ptr in cursors_, so their addresses
// stay the same while the map changes.
TEngineTrace::TCursorState& StateOf(std::uintptr_t userData) {
  return *reinterpret_cast<TEngineTrace::TCursorState*>(userData);
}

} // namespace

// The default session is taken from the engine, so the engine has to be running before this object
// is made. It goes into sessions_ only and not into ownedSessions_, because this object does not
// own it.
TEngineTrace::TEngineTrace(std::string folder, std::ostream& out) : folder_(std::move(folder)), out_(out) {
  sessions_["default"] = GetCurrentDataSession();
}

TEngineTrace::~TEngineTrace() {
  // Cursors go first: they stand on directories that were opened through the sessions, so they
  // must not outlive the owned sessions released on the next line.
  cursors_.clear();
  ownedSessions_.clear();
}

const char* TEngineTrace::Grammar() { return kGrammar; }

std::string TEngineTrace::Quote(std::string_view text) { return qv::QuoteScriptText(text); }

// Turns one script line into words. A line the splitter refuses, which it reports by returning no
// list and filling error, becomes a script error before any command runs.
std::vector<std::string> TEngineTrace::Words(const std::string& line) {
  std::string error;
  std::optional<std::vector<std::string>> words = qv::SplitScriptWords(line, error);
  if (!words) ScriptFail(error);
  return std::move(*words);
}

// Runs one command and turns its failure into a line of output, so an engine error is part of the
// trace and the scenario goes on with the next line. Exceptions that match none of the three
// handlers pass through to the caller. An empty word list prints nothing.
void TEngineTrace::Run(const std::vector<std::string>& words) {
  if (words.empty()) return;
  try {
    Dispatch(words[0], words);
  } catch (const ENOVRIXEngineError& error) {
    out_ << "E" << error.ErrorCode() << " " << Quote(RelativeText(error.Message())) << "\n";
  } catch (const qv::Exception& error) {
    out_ << "X " << Quote(RelativeText(error.Message())) << "\n";
  } catch (const std::exception& error) {
    out_ << "X " << Quote(RelativeText(error.what())) << "\n";
  }
}

// Removes the scenario folder wherever it occurs in a message, since its location differs between
// runs and the output should not. With the folder "/tmp/t", "cannot open /tmp/t/a.dat" becomes
// "cannot open a.dat".
String TEngineTrace::RelativeText(String text) const {
  const String prefix = folder_ + "/";
  // Searches from the start again after each removal. It ends because the prefix is never empty,
  // it holds at least the "/", so each pass makes the text shorter.
  for (std::size_t at; (at = text.find(prefix)) != String::npos;) text.erase(at, prefix.size());
  return text;
}

// Looks the command up in the table first and handles the few remaining ones below. A handler from
// the table prints its whole result itself, so the function returns after it; a branch below
// either prints and returns or falls through to the common "ok" at the end.
void TEngineTrace::Dispatch(const std::string& command, const std::vector<std::string>& words) {
  using Handler = void (TEngineTrace::*)(const std::vector<std::string>&);
  // Built once, on the first call. Several commands may share a handler; it still gets the full
  // word list and tells them apart by words[0]. The map is searched before the comparisons below,
  // so a name listed here never reaches them.
  static const std::map<std::string, Handler> handlers = {
      {"session", &TEngineTrace::SessionCommand},     {"set", &TEngineTrace::SetCommand},
      {"server", &TEngineTrace::ServerCommand},       {"connect", &TEngineTrace::ConnectionCommand},
      {"login", &TEngineTrace::ConnectionCommand},    {"logout", &TEngineTrace::ConnectionCommand},
      {"admin", &TEngineTrace::AdminCommand},
      {"password", &TEngineTrace::PasswordCommand},   {"opendir", &TEngineTrace::OpenDirCommand},
      {"tables", &TEngineTrace::TablesCommand},       {"cursor", &TEngineTrace::CursorCommand},
      {"journal", &TEngineTrace::JournalCommand},
      {"field", &TEngineTrace::FieldCommand},         {"index", &TEngineTrace::IndexCommand},
      {"textindex", &TEngineTrace::TextIndexCommand}, {"structure", &TEngineTrace::StructureCommand},
      {"create", &TEngineTrace::CreateCommand},       {"info", &TEngineTrace::InfoCommand},
      {"params", &TEngineTrace::ParamsCommand},       {"setparams", &TEngineTrace::SetParamsCommand},
      {"answer", &TEngineTrace::AnswerCommand},       {"clone", &TEngineTrace::CloneCommand},
      {"load", &TEngineTrace::LoadCommand},           {"unload", &TEngineTrace::LoadCommand},
      {"setindex", &TEngineTrace::NavigateCommand},   {"tobegin", &TEngineTrace::NavigateCommand},
      {"toend", &TEngineTrace::NavigateCommand},      {"goto", &TEngineTrace::NavigateCommand},
      {"pos", &TEngineTrace::NavigateCommand},        {"get", &TEngineTrace::NavigateCommand},
      {"current", &TEngineTrace::ReadCommand},        {"next", &TEngineTrace::ReadCommand},
      {"prior", &TEngineTrace::ReadCommand},          {"find", &TEngineTrace::FindCommand},
      {"range", &TEngineTrace::RangeCommand},         {"resetrange", &TEngineTrace::RangeCommand},
      {"bookmark", &TEngineTrace::BookmarkCommand},   {"tobookmark", &TEngineTrace::BookmarkCommand},
      {"comparebm", &TEngineTrace::BookmarkCommand},  {"dump", &TEngineTrace::DumpCommand},
      {"textsearch", &TEngineTrace::WordSearchCommand}, {"textoccurs", &TEngineTrace::WordSearchCommand},
      {"blob", &TEngineTrace::BlobCommand},
      {"init", &TEngineTrace::ChangeCommand},         {"append", &TEngineTrace::ChangeCommand},
      {"edit", &TEngineTrace::ChangeCommand},         {"modify", &TEngineTrace::ChangeCommand},
      {"delete", &TEngineTrace::ChangeCommand},       {"cancel", &TEngineTrace::ChangeCommand},
      {"suppress", &TEngineTrace::ChangeCommand},     {"clonerec", &TEngineTrace::ChangeCommand},
      {"lock", &TEngineTrace::LockCommand},           {"unlock", &TEngineTrace::LockCommand},
      {"islocked", &TEngineTrace::LockCommand},       {"flush", &TEngineTrace::LockCommand},
      {"tocursor", &TEngineTrace::LockCommand},
      {"filter", &TEngineTrace::FilterCommand},       {"callbackfilter", &TEngineTrace::FilterCommand},
      {"activate", &TEngineTrace::FilterStateCommand}, {"deactivate", &TEngineTrace::FilterStateCommand},
      {"dropfilter", &TEngineTrace::FilterStateCommand}, {"resetfilter", &TEngineTrace::ResetFilterCommand},
      {"filterlevel", &TEngineTrace::FilterLevelCommand}, {"exprlevel", &TEngineTrace::FilterLevelCommand},
      {"addindex", &TEngineTrace::AddIndexCommand},   {"dropindex", &TEngineTrace::DropIndexCommand},
      {"dropindexes", &TEngineTrace::DropIndexCommand}, {"block", &TEngineTrace::BlockCommand},
      {"blocks", &TEngineTrace::BlocksCommand},       {"readahead", &TEngineTrace::ReadAheadCommand},
      {"damage", &TEngineTrace::DamageCommand},       {"oldrow", &TEngineTrace::OldRowCommand},
      {"oldtable", &TEngineTrace::OldTableCommand},   {"verify", &TEngineTrace::RepairCommand},
      {"repair", &TEngineTrace::RepairCommand},       {"upgrade", &TEngineTrace::RepairCommand},
      {"files", &TEngineTrace::FilesCommand},
      {"onlost", &TEngineTrace::OnLostCommand},       {"restructure", &TEngineTrace::RestructureCommand},
      {"optimize", &TEngineTrace::OptimizeCommand},   {"copy", &TEngineTrace::CopyCommand},
      {"write", &TEngineTrace::TextFileCommand},      {"cat", &TEngineTrace::TextFileCommand},
      {"import", &TEngineTrace::ExchangeCommand},     {"export", &TEngineTrace::ExchangeCommand},
  };
  if (const auto it = handlers.find(command); it != handlers.end()) {
    (this->*(it->second))(words);
    return;
  }
  if (command == "closedir") {
    NeedWords(words, 2);
    TDataDirectory& directory = Directory(words[1]);
    // The last close frees the directory: the cursors on it go first, as their owners would free them.
    if (directory.UseCount() == 1) {
      std::erase_if(cursors_, [&](const auto& entry) { return &entry.second->Cursor->Directory() == &directory; });
    }
    // The session is reached through the directory, so this has to come before anything that lets
    // go of it. Only the closed name is erased from the map; another name for a directory that is
    // still open keeps working.
    directory.Session().CloseDataDirectory(&directory, false);
    directories_.erase(words[1]);
  } else if (command == "exists") {
    NeedWords(words, 3);
    const bool memory = words.size() > 3 && words[3] == "memory";
    // Prints its own result and returns, because falling through would add a second "ok" line.
    out_ << "ok " << Directory(words[1]).DataTableExists(words[2], memory) << "\n";
    return;
  } else if (command == "tempname") {
    NeedWords(words, 2);
    const bool memory = words.size() > 2 && words[2] == "memory";
    out_ << "ok " << Quote(Directory(words[1]).GetTempDataTableName(memory)) << "\n";
    return;
  } else if (command == "drop" || command == "rename" || command == "empty" || command == "backup" ||
             command == "open" || command == "close" || command == "refresh") {
    // Only rename reads words[2], so it alone needs a third word.
    NeedWords(words, command == "rename" ? 3 : 2);
    TCursorState& state = State(words[1]);
    // Installed before the operation because the callbacks run during it, for example when a
    // password is asked or progress is reported, and their lines have to appear ahead of the final
    // "ok".
    InstallCallbacks(state);
    TDataCursor& cursor = *state.Cursor;
    // Exactly one of these tests holds, since command is one fixed word. An exception from the
    // call skips the "ok", and Run prints the error line instead.
    if (command == "drop") cursor.DeleteTable();
    if (command == "rename") cursor.RenameTable(words[2]);
    if (command == "empty") cursor.EmptyTable();
    if (command == "backup") cursor.InternalBackupTable();
    if (command == "open") cursor.OpenCursor(false);
    if (command == "close") cursor.CloseCursor(false);
    if (command == "refresh") cursor.Refresh();
  } else {
    ScriptFail("unknown command '" + command + "'");
  }
  out_ << "ok\n";
}

// --- Names ---

TDataSession& TEngineTrace::Session(const std::string& name) {
  const auto it = sessions_.find(name);
  if (it == sessions_.end()) ScriptFail("unknown session '" + name + "'");
  return *it->second;
}

TDataDirectory& TEngineTrace::Directory(const std::string& name) {
  const auto it = directories_.find(name);
  if (it == directories_.end()) ScriptFail("unknown directory '" + name + "'");
  return *it->second;
}

// The reference stays good until the name is given to a new cursor or the cursor is removed by
// closedir; code that replaces an entry must not use an older reference afterwards.
TEngineTrace::TCursorState& TEngineTrace::State(const std::string& name) {
  const auto it = cursors_.find(name);
  if (it == cursors_.end()) ScriptFail("unknown cursor '" + name + "'");
  return *it->second;
}

// Unlike RelativeText, strips the folder only at the start of the text. With the folder "/tmp/t",
// "/tmp/t/sub/" becomes "sub/", "/tmp/t/" becomes empty, and a path elsewhere stays as it is.
String TEngineTrace::RelativePath(const String& path) const {
  const String prefix = folder_ + "/";
  return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path;
}

// --- Sessions and directories ---

void TEngineTrace::SessionCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  // The remote form has options of its own, so it is handed over before a local session is made.
  if (words.size() > 2 && words[2] == "remote") {
    RemoteSessionCommand(words);
    return;
  }
  // ownedSessions_ holds the session while sessions_ only points to it. Using a name again
  // redirects the name, and the earlier session lives on until the destructor, so directories and
  // cursors already opened on it remain usable.
  ownedSessions_.push_back(StartDataSession(false));
  // Done before the name is registered, so a session that could not be made remote is never
  // reachable from the script.
  if (everyLan_) MakeRemote(*ownedSessions_.back());
  sessions_[words[1]] = ownedSessions_.back().get();
  out_ << "ok\n";
}

// Converts the value according to the setting. For the flags any number other than 0 counts as on.
// Text that is not a number is a script error, and the setting then stays as it was.
void TEngineTrace::SetCommand(const std::vector<std::string>& words) {
  NeedWords(words, 4);
  TDataSession& session = Session(words[1]);
  const std::string& what = words[2];
  const std::string& value = words[3];
  if (what == "private") {
    // An empty value is passed on as an empty path; anything else is placed under the scenario
    // folder, so a scenario cannot name the directory without that prefix.
    session.SetPrivateDirectory(value.empty() ? String() : String(folder_ + "/" + value));
  } else if (what == "progress") {
    session.SetProgress(static_cast<std::uint16_t>(Number(value)));
  } else if (what == "retries") {
    session.SetLockRetries(static_cast<std::uint8_t>(Number(value)));
  } else if (what == "wait") {
    session.SetLockWait(static_cast<std::uint16_t>(Number(value)));
  } else if (what == "strict") {
    session.SetStrictChangeDetection(Number(value) != 0);
  } else if (what == "flush") {
    session.SetForceBufferFlush(Number(value) != 0);
  } else if (what == "protocol") {
    // The comparison reduces the number to 0 or 1 before the cast, so 0 selects the pessimistic
    // protocol, and 1 as well as 5 the optimistic one, without ever producing another enum value.
    session.SetLockProtocol(static_cast<TLockProtocol>(Number(value) != 0));
  } else if (what == "trace") {
    session.RemoteSettings.RemoteTrace = Number(value) != 0;
  } else {
    ScriptFail("unknown setting '" + what + "'");
  }
  out_ << "ok\n";
}

void TEngineTrace::PasswordCommand(const std::vector<std::string>& words) {
  NeedWords(words, 3);
  TDataSession& session = Session(words[1]);
  if (words[2] == "clear") {
    session.DeleteAllPasswords();
  } else if (words[2] == "add" || words[2] == "delete") {
    // The fourth word is needed only for add and delete; clear works on all passwords and is
    // complete with three words.
    NeedWords(words, 4);
    if (words[2] == "add") session.AddPassword(words[3]);
    if (words[2] == "delete") session.DeletePassword(words[3]);
  } else {
    ScriptFail("password takes add, delete or clear");
  }
  out_ << "ok\n";
}

void TEngineTrace::OpenDirCommand(const std::vector<std::string>& words) {
  NeedWords(words, 5);
  // An empty path is kept empty, "." stands for the scenario folder itself, and everything else is
  // taken below it, so "sub" becomes the folder followed by "/sub".
  const String path = words[4].empty() ? String() : words[4] == "." ? String(folder_) : String(folder_ + "/" + words[4]);
  TDataSession& session = Session(words[2]);
  // Both conditions are needed: the session has to be remote and everyLan_ has to be set. Then the
  // directory is opened under the name ServedDirectory returns and with no path of its own,
  // instead of by its path.
  const bool served = session.IsRemote() && everyLan_.has_value();
  TDataDirectory& directory =
      served ? session.OpenDataDirectory(ServedDirectory(words[3], path), "", false)
             : session.OpenDataDirectory(words[3], path, false);
  directories_[words[1]] = &directory;
  // Remembers the local folder behind a directory that was opened without a path. It is stored
  // with one closing "/", added only when missing, so a file name can be appended directly; an
  // empty path stays empty.
  if (served) servedFolders_[&directory] = path.empty() || path.ends_with('/') ? path : path + "/";
  out_ << "ok use=" << directory.UseCount() << " path=" << Quote(RelativePath(FolderOf(directory))) << "\n";
}

void TEngineTrace::TablesCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  std::vector<String> names;
  Directory(words[1]).ListTableNames(names);
  // Sorted here so that the output does not depend on the order in which the engine lists the
  // tables. The comparison is by character value, so upper case letters come before lower case
  // ones.
  std::sort(names.begin(), names.end());
  for (const String& name : names) out_ << "table " << Quote(name) << "\n";
  out_ << "end " << names.size() << "\n";
}

// Reads the journal file directly and needs no cursor on the table. The first line always gives
// the size and whether a complete entry was found; without one the list is closed with "end 0".
void TEngineTrace::JournalCommand(const std::vector<std::string>& words) {
  NeedWords(words, 3);
  TFileHandler journal;
  journal.FileName = EnsureFileExt(Directory(words[1]).GetDirectoryPath() + String(words[2]), ".DAT", ".JNL");
  // Stays 0 when there is no journal file, which is why bytes=0 covers that case too.
  // ReadJournalEntry sets it through the reference even if it returns no entry, so bytes can be
  // above 0 while complete is 0.
  std::int64_t size = 0;
  std::optional<TJournalEntry> entry;
  if (journal.Exists()) {
    journal.OpenFile();
    entry = ReadJournalEntry(journal, size);
    journal.CloseFile();
  }
  out_ << "ok bytes=" << size << " complete=" << (entry ? 1 : 0);
  if (!entry) {
    out_ << "\nend 0\n";
    return;
  }
  // The transaction is printed only if the entry names participants, so its absence tells the
  // reader that the entry lists no other tables.
  if (!entry->Participants.empty()) {
    out_ << " transaction=" << entry->TransactionId << " tables=" << entry->Participants.size();
  }
  out_ << "\n";
  // Indexed by the file number of each write, so the order is fixed: 0 data, 1 index, 2 blob.
  static constexpr const char* kFiles[] = {"data", "index", "blob"};
  for (const TJournalWrite& write : entry->Writes) {
    out_ << (write.SetEnd ? "setend " : "write ") << kFiles[write.File] << " at=" << write.Offset;
    // An entry that sets the end of a file carries only the offset, so there is no length to
    // print.
    if (!write.SetEnd) out_ << " length=" << write.Bytes.size();
    out_ << "\n";
  }
  out_ << "end " << entry->Writes.size() << "\n";
}

// --- Cursors ---

void TEngineTrace::CursorCommand(const std::vector<std::string>& words) {
  NeedWords(words, 4);
  auto state = std::make_unique<TCursorState>();
  // The way back from a callback: it receives only the state's address and reaches the output
  // stream through this pointer.
  state->Trace = this;
  state->Cursor = std::make_unique<TDataCursor>(Directory(words[2]), false);
  TDataCursor& cursor = *state->Cursor;
  cursor.SetTableName(words[3]);
  for (std::size_t i = 4; i < words.size(); ++i) {
    const std::string& flag = words[i];
    if (flag == "exclusive") {
      cursor.SetExclusive(true);
    } else if (flag == "override") {
      cursor.SetOverrideExclusive(true);
    } else if (flag == "readonly") {
      cursor.SetReadOnly(true);
    } else if (flag == "memory") {
      cursor.SetInMemory(true);
    } else if (flag == "temporary") {
      cursor.SetIsTemporary(true);
    } else if (flag == "source") {
      cursor.SetIsSourceTable(true);
    } else if (flag == "result") {
      cursor.SetIsResultSet(true);
    } else {
      ScriptFail("unknown cursor flag '" + flag + "'");
    }
  }
  // Giving an existing name replaces the entry and destroys the earlier state together with its
  // cursor.
  cursors_[words[1]] = std::move(state);
  out_ << "ok\n";
}

// Gives the cursor callbacks that print as they run and answer from the cursor's state. The
// lambdas capture nothing and get the state's address as user data instead. Commands call this
// again before each operation, which merely sets the same callbacks once more, and later changes
// of the answers are seen because the state is read when the callback fires.
void TEngineTrace::InstallCallbacks(TCursorState& state) {
  TDataCursor& cursor = *state.Cursor;
  const auto data = reinterpret_cast<std::uintptr_t>(&state);
  cursor.SetPasswordCallback(data, [](std::uintptr_t userData, TDataCursor& asked) {
    TCursorState& s = StateOf(userData);
    s.Trace->out_ << "asked password\n";
    // Supply puts the password into the session before returning true, so it is there when the
    // engine tries again. GoOn returns true without adding one, and Decline returns false, so the
    // script can produce all three outcomes.
    if (s.Answer == TAnswer::Supply) asked.Directory().Session().AddPassword(s.SuppliedPassword);
    return s.Answer != TAnswer::Decline;
  });
  const TProgressCallback progress = [](std::uintptr_t userData, TDataCursor&, std::uint16_t percent) {
    StateOf(userData).Trace->out_ << "progress " << percent << "\n";
    return true;
  };
  // Repair and upgrade also report the name of the step, so they need this separate type and print
  // progress "STEP" N, where the others print progress N.
  const TSteppedProgressCallback stepped = [](std::uintptr_t userData, TDataCursor&, std::string_view step,
                                              std::uint16_t percent) {
    StateOf(userData).Trace->out_ << "progress " << Quote(step) << " " << percent << "\n";
    return true;
  };
  const TLogCallback log = [](std::uintptr_t userData, TDataCursor&, std::string_view line) {
    StateOf(userData).Trace->out_ << "log " << Quote(line) << "\n";
    return true;
  };
  cursor.SetRepairProgressCallback(data, stepped);
  cursor.SetRepairLogCallback(data, log);
  cursor.SetUpgradeProgressCallback(data, stepped);
  cursor.SetUpgradeLogCallback(data, log);
  // Works only because these setters all have the same signature, which lets their member pointers
  // share one list. A setter that takes a different callback type has to be called on its own,
  // like the four above.
  for (auto setter : {&TDataCursor::SetIndexProgressCallback, &TDataCursor::SetCopyProgressCallback,
                      &TDataCursor::SetOptimizeProgressCallback, &TDataCursor::SetRestructureProgressCallback,
                      &TDataCursor::SetImportProgressCallback, &TDataCursor::SetExportProgressCallback,
                      &TDataCursor::SetBackupProgressCallback, &TDataCursor::SetRestoreProgressCallback}) {
    (cursor.*setter)(data, progress);
  }
  cursor.SetDataLostCallback(data, [](std::uintptr_t userData, TDataCursor&, std::uint8_t cause,
                                      std::string_view context, bool& continueOn, bool& stopAsking) {
    TCursorState& s = StateOf(userData);
    // The cause is converted to int because a byte written to the stream would come out as a
    // character instead of a number.
    s.Trace->out_ << "lost " << static_cast<int>(cause) << " " << Quote(context) << "\n";
    // The answer goes back through the two reference parameters, filled from what the script chose
    // for this cursor; the return value is true in both cases.
    continueOn = s.LostContinue;
    stopAsking = s.LostStopAsking;
    return true;
  });
}

// Adds one field to the cursor's pending structure; no table is touched until a command such as
// create uses it. The field is appended after all its options were read, so a bad option does not
// leave a half-described field behind.
void TEngineTrace::FieldCommand(const std::vector<std::string>& words) {
  NeedWords(words, 4);
  TCursorState& state = State(words[1]);
  TFieldDefinition field;
  field.FieldName = words[2];
  // The default number is the position: with two fields already there, the next one gets 3. The
  // option number=N replaces it, so number and position can differ, and the structure listing
  // prints both.
  field.FieldNumber = static_cast<std::uint16_t>(state.Structure.Layout.Data.Fields.size() + 1);
  const auto named = std::find_if(std::begin(kTypeNames), std::end(kTypeNames),
                                  [&](const TTypeName& name) { return words[3] == name.Name; });
  // Names are tried before codes. Otherwise "3/22" is read as type 3 with subtype 22, and a bare
  // "3" sets the type and leaves the subtype at its initial value.
  if (named != std::end(kTypeNames)) {
    field.FieldType = named->Type;
    field.SubType = named->SubType;
  } else if (words[3].find('/') != std::string::npos) {
    const auto [type, sub] = Pair(words[3], '/');
    field.FieldType = static_cast<std::uint8_t>(type);
    field.SubType = static_cast<std::uint8_t>(sub);
  } else {
    field.FieldType = static_cast<std::uint8_t>(Number(words[3]));
  }
  for (std::size_t i = 4; i < words.size(); ++i) {
    std::string key;
    std::string value;
    const bool hasValue = Option(words[i], key, value);
    // A flag must come without "=", so "required=1" ends as an unknown option. The options with
    // numbers need no such check: "size" alone has an empty value, which Number refuses.
    if (key == "required" && !hasValue) {
      field.Required = true;
    } else if (key == "size") {
      field.Size = static_cast<std::uint8_t>(Number(value));
    } else if (key == "dec") {
      field.Decimals = static_cast<std::uint8_t>(Number(value));
    } else if (key == "number") {
      field.FieldNumber = static_cast<std::uint16_t>(Number(value));
    } else if (key == "case" && (value == "lower" || value == "upper")) {
      field.CharCase = value == "lower" ? 1 : 2;
    } else if (key == "default") {
      field.DefaultValue = value;
    } else if (key == "min") {
      field.MinValue = value;
    } else if (key == "max") {
      field.MaxValue = value;
    } else {
      ScriptFail("unknown field option '" + words[i] + "'");
    }
  }
  state.Structure.Layout.Data.Fields.push_back(std::move(field));
  out_ << "ok\n";
}

// Collects key fields and options in any order after the index name. "index C ByName 2 1 unique"
// gives KeyFields 2 and 1, a count of 2 and Unique 1; the order of the numbers is the order of the
// key.
void TEngineTrace::IndexCommand(const std::vector<std::string>& words) {
  NeedWords(words, 4);
  TCursorState& state = State(words[1]);
  TIndexDefinition definition;
  std::size_t key = 0;
  for (std::size_t i = 3; i < words.size(); ++i) {
    std::string name;
    std::string value;
    const bool hasValue = Option(words[i], name, value);
    // A word without "=" that starts with a digit is a field number, so no option name may start
    // with one. The cast is needed because isdigit is undefined for negative char values. Number
    // still checks the whole word, so "2x" is an error.
    if (!hasValue && !words[i].empty() && std::isdigit(static_cast<unsigned char>(words[i][0]))) {
      // Tested before the write, since key is then the next free position and the array has
      // kMaxKeyFields places.
      if (key == kMaxKeyFields) ScriptFail("at most 16 key fields");
      definition.KeyFields[key++] = static_cast<std::uint16_t>(Number(words[i]));
    } else if (name == "unique" && !hasValue) {
      definition.Unique = 1;
    } else if (name == "desc" && !hasValue) {
      definition.Descending = 1;
    } else if (name == "nocase" && !hasValue) {
      definition.CaseInsensitive = 1;
    } else if (name == "compress") {
      definition.Compression = static_cast<std::uint8_t>(Number(value));
    } else {
      ScriptFail("unknown index option '" + words[i] + "'");
    }
  }
  definition.KeyFieldCount = static_cast<std::uint8_t>(key);
  // There is one primary index, so defining it again replaces it, and it keeps an unset name.
  // Other indexes are appended, and their order decides the slot numbers that the structure
  // command prints.
  if (words[2] == "primary") {
    state.Structure.Layout.Primary = definition;
  } else {
    definition.Name = words[2];
    state.Structure.Layout.Secondary.push_back(definition);
  }
  out_ << "ok\n";
}

void TEngineTrace::TextIndexCommand(const std::vector<std::string>& words) {
  NeedWords(words, 3);
  TIndexDefinition& text = State(words[1]).Structure.Layout.TextIndex;
  // Starts from an empty definition, so a second textindex command replaces the first one instead
  // of adding fields to it.
  text = {};
  for (std::size_t i = 2; i < words.size(); ++i) {
    // The field numbers start at word 2, so i - 2 is the position in the key. The test runs before
    // the array is written.
    if (i - 2 == kMaxKeyFields) ScriptFail("at most 16 key fields");
    text.KeyFields[i - 2] = static_cast<std::uint16_t>(Number(words[i]));
  }
  text.KeyFieldCount = static_cast<std::uint8_t>(words.size() - 2);
  out_ << "ok\n";
}

// Reads the options that structure and create have in common, beginning at word from, into the
// given structure. Whether params is null also selects the command: null for structure, set for
// create, which takes more options. What is not named keeps the value it had, so the caller
// decides the defaults.
void TEngineTrace::StructureOptions(const std::vector<std::string>& words, std::size_t from,
                                    TTableStructure& structure, TTextIndexParams* params, bool& overwrite) {
  TDataFileLayout& data = structure.Layout.Data;
  for (std::size_t i = from; i < words.size(); ++i) {
    std::string key;
    std::string value;
    const bool hasValue = Option(words[i], key, value);
    if (key == "nopk" && !hasValue) {
      structure.NoPrimaryIndex = true;
    } else if (key == "lang") {
      // Assigns both halves of the pair at once; a value without "/" is a script error, so the
      // language is never changed without the sort order.
      std::tie(data.LanguageID, data.SortID) = Pair(value, '/');
    } else if (key == "block") {
      // The same setting has two spellings: structure calls it password=, create calls it
      // encrypted=. Each command refuses the other's word as an unknown option.
      data.BlobBlockSize = static_cast<std::uint32_t>(Number(value));
    } else if ((key == "password" && params == nullptr) || (key == "encrypted" && params != nullptr)) {
      data.Encrypted = true;
      data.Password = value;
    } else if (params != nullptr && key == "overwrite" && !hasValue) {
      overwrite = true;
    } else if (params != nullptr && key == "desc") {
      data.Description = value;
    } else if (params != nullptr && key == "version") {
      std::tie(data.UserMajorVersion, data.UserMinorVersion) = Pair(value, '.');
    } else if (params != nullptr && key == "stop") {
      // Replaces the whole list of stop words; the words given are not added to the ones already
      // there.
      params->StopWords = CommaList(value);
    } else if (params != nullptr && key == "space") {
      params->SpaceChars = StringToCharSet(value);
    } else if (params != nullptr && key == "include") {
      params->IncludeChars = StringToCharSet(value);
    } else {
      ScriptFail("unknown option '" + words[i] + "'");
    }
  }
}

void TEngineTrace::StructureCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  TCursorState& state = State(words[1]);
  // Works on a copy, so neither the options of this call nor anything the check changes in the
  // structure reaches the cursor's pending one. The same structure can be listed with different
  // options and created afterwards.
  TTableStructure structure = state.Structure;
  bool overwrite = false;
  StructureOptions(words, 2, structure, nullptr, overwrite);
  // Has to come before the printing, because the sizes and offsets listed below are taken from the
  // copy as it is after this check. If the structure is refused, the exception leaves before any
  // line is printed.
  state.Cursor->VerifyStructureInformation(structure, 0, false);
  std::size_t lines = 0;
  const auto& fields = structure.Layout.Data.Fields;
  for (std::size_t p = 0; p < fields.size(); ++p, ++lines) {
    const TFieldDefinition& f = fields[p];
    // The position counts from 1, followed by the field's own number. The byte fields are widened
    // to int, since the stream would otherwise print them as characters.
    out_ << "field " << p + 1 << " " << f.FieldNumber << " " << Quote(f.FieldName) << " type=" << TypeText(f)
         << " size=" << int{f.Size} << " phys=" << int{f.PhysicalSize} << " dec=" << int{f.Decimals}
         << " offset=" << f.Offset << "\n";
  }
  // Counts its own line, so the closing "end" covers fields and indexes together: two fields, a
  // primary and one secondary index give "end 4".
  const auto printIndex = [&](int slot, const TIndexDefinition& d) {
    out_ << "index " << slot << " " << Quote(d.Name) << " keysize=" << d.KeySize << " fields=" << KeyFieldsText(d)
         << " unique=" << (d.Unique != 0) << "\n";
    ++lines;
  };
  // A key without fields means there is no such index, so the primary and the text index are
  // listed only when they have some. Slot 0 is the primary index, the secondary ones follow from
  // 1, and the text index has the fixed slot kTextSlot.
  if (structure.Layout.Primary.KeyFieldCount != 0) printIndex(0, structure.Layout.Primary);
  for (std::size_t i = 0; i < structure.Layout.Secondary.size(); ++i) {
    printIndex(static_cast<int>(i + 1), structure.Layout.Secondary[i]);
  }
  if (structure.Layout.TextIndex.KeyFieldCount != 0) printIndex(kTextSlot, structure.Layout.TextIndex);
  out_ << "end " << lines << "\n";
}

// Builds the table from a copy of the pending structure plus the options of this call. The options
// are not kept, so a second create starts again from what the field and index commands defined.
void TEngineTrace::CreateCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  TCursorState& state = State(words[1]);
  TTableStructure structure = state.Structure;
  // Passed on even when no text option was given, in which case the engine gets the initial values
  // of this type.
  TTextIndexParams params;
  bool overwrite = false;
  StructureOptions(words, 2, structure, &params, overwrite);
  InstallCallbacks(state);
  state.Cursor->CreateTable(structure, &params, overwrite);
  out_ << "ok\n";
}

void TEngineTrace::InfoCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  TCursorState& state = State(words[1]);
  InstallCallbacks(state);
  TDataCursor& cursor = *state.Cursor;
  // The line is collected first and written at the end. Lines that callbacks print during these
  // calls therefore come out whole before it, and if a call throws, no half line is left in front
  // of the error.
  std::string line = "ok lastid=" + std::to_string(cursor.GetLastRecordID());
  line += " block=" + std::to_string(cursor.GetBlobBlockSize());
  line += " blockdata=" + std::to_string(cursor.GetBlobBlockBufferSize());
  line += " lang=" + std::to_string(cursor.GetLanguageID()) + "/" + std::to_string(cursor.GetSortID());
  line += " user=" + std::to_string(cursor.GetUserMajorVersion()) + "." + std::to_string(cursor.GetUserMinorVersion());
  line += " version=" + Quote(cursor.GetVersionNum());
  line += " encrypted=" + std::to_string(cursor.GetEncrypted() ? 1 : 0);
  line += " desc=" + Quote(cursor.GetDescription());
  line += " password=" + Quote(cursor.GetPassword());
  // The counts are added only for an open cursor, so a closed one gives a shorter line instead of
  // numbers.
  if (cursor.Opened()) {
    line += " records=" + std::to_string(cursor.GetPhysicalRecordsUsed());
    line += " pages=" + std::to_string(cursor.GetPhysicalPagesUsed());
    line += " blocks=" + std::to_string(cursor.GetPhysicalBlocksUsed());
  }
  out_ << line << "\n";
}

void TEngineTrace::ParamsCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  TDataCursor& cursor = Cursor(words[1]);
  // Joined with commas and printed without quotes, the form that stop= takes; the two character
  // sets are quoted because they may hold blanks or control characters.
  const std::string stop = Joined(cursor.GetTextStopWords());
  out_ << "ok stop=" << stop << " space=" << Quote(CharSetToString(cursor.GetTextSpaceChars()))
       << " include=" << Quote(CharSetToString(cursor.GetTextIncludeChars())) << "\n";
}

// Starts from the cursor's present values and replaces only what the script names, because the
// final call always sets all three together. Without this an omitted option would be lost.
void TEngineTrace::SetParamsCommand(const std::vector<std::string>& words) {
  NeedWords(words, 2);
  TDataCursor& cursor = Cursor(words[1]);
  const TLanguageStringList& current = cursor.GetTextStopWords();
  std::vector<String> stop;
  // Copies the words one by one, since the setter takes a vector while the cursor hands out a
  // reference to a list of another type.
  for (int i = 0; i < current.Count(); ++i) stop.push_back(current.Strings(i));
  TCharSet space = cursor.GetTextSpaceChars();
  TCharSet include = cursor.GetTextIncludeChars();
  for (std::size_t i = 2; i < words.size(); ++i) {
    std::string key;
    std::string value;
    // The result is not used, so "stop" without "=" is handled like "stop=", with an empty text.
    Option(words[i], key, value);
    if (key == "stop") {
      stop = CommaList(value);
    } else if (key == "space") {
      space = StringToCharSet(value);
    } else if (key == "include") {
      include = StringToCharSet(value);
    } else {
      ScriptFail("unknown option '" + words[i] + "'");
    }
  }
  cursor.SetTextIndexParams(&stop, space, include);
  out_ << "ok\n";
}

void TEngineTrace::AnswerCommand(const std::vector<std::string>& words) {
  NeedWords(words, 3);
  // Checked before State is called, because in this form words[1] names a session and looking it
  // up among the cursors would end in a script error.
  if (words[2] == "login") {
    LoginAnswerCommand(words);
    return;
  }
  TCursorState& state = State(words[1]);
  if (words[2] == "decline") {
    state.Answer = TAnswer::Decline;
  } else if (words[2] == "goon") {
    state.Answer = TAnswer::GoOn;
  } else if (words[2] == "supply") {
    // Only supply needs a fourth word. The password is just stored here; it reaches the session
    // when the password callback fires, so the answer has to be given before the command that
    // opens the table.
    NeedWords(words, 4);
    state.Answer = TAnswer::Supply;
    state.SuppliedPassword = words[3];
  } else {
    ScriptFail("answer takes decline, goon or supply PW");
  }
  out_ << "ok\n";
}

// The new name comes first and the source second. The callbacks go onto the source because the
// cloning runs on it and may ask or report. The clone takes over the password answer, while its
// pending structure starts out fresh.
void TEngineTrace::CloneCommand(const std::vector<std::string>& words) {
  NeedWords(words, 3);
  TCursorState& source = State(words[2]);
  InstallCallbacks(source);
  auto state = std::make_unique<TCursorState>();
  // Set by hand, as in CursorCommand, since every state needs it before a callback can print.
  state->Trace = this;
  state->Answer = source.Answer;
  state->SuppliedPassword = source.SuppliedPassword;
  state->Cursor = source.Cursor->CloneCursor();
  // Stored only after the cloning has succeeded, so a failure leaves an existing cursor with the
  // new name in place.
  cursors_[words[1]] = std::move(state);
  out_ << "ok\n";
}

} // namespace novrix
