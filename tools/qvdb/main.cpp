// qvdb [--home DIR | --db DIR] [--create] [--today YYYY-MM-DD] COMMAND ...: opens the call log and the phone book on
// a db folder as the program does and runs one command on them. `qvdb --help` prints the grammar. A command is one line of `kCommands`.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/shell/program_home.h"
#include "platform/os/os_file_info.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/exceptions.h"
#include "tools/qvdb/qvdb.h"

namespace {

using namespace qv::qvdb;

// Printed as it stands by --help. In this raw string backslashes and quotes need no escape, but a
// closing parenthesis directly followed by a double quote would end it, so the text must not
// contain that pair. Nothing ties the text to kCommands or to the parsers: a changed option, limit
// or exit code has to be changed here too.
const char* const kGrammar = R"(qvdb [--home DIR | --db DIR] [--create] [--today YYYY-MM-DD] COMMAND ...

Opens the phone book and then the call log on the db folder DIR, upgrading or repairing their tables as the program
does, and runs COMMAND. The db folder is the folder "db" in the program's folder, found as the program finds it:
--home DIR, else the folder of this tool when a quorvel.ini stands there (a portable install), else
$XDG_DATA_HOME/quorvel (~/.local/share/quorvel by default); --db names the db folder itself. A folder without the
program's tables (qvlog and qvnames) is refused (exit 4) unless --create asks to create them. "Today" and "now" are the
system clock's; --today pins the date and time at 00:00:00.000 of that day (waits for another process's hold of a
table still pass in real time). Phone-book names stand in the log's names
unless --no-phonebook-names is given; numbers are looked up as they are given (no leading "1" stripped).

Commands:
  log [--range 0|1|2|3|4] [--from DATE --to DATE] [--no-phonebook-names]
      the view's rows, newest first: DATE | NAME | NUMBER | RINGS | CALL_PARAMS | PHONEBOOK_NAME
      range 0 the last 30 days (the default), 1 the last 90, 2 the last 180, 3 the days --from to --to (both
      given choose range 3), 4 every call; DATE of --from and --to as yyyy-mm-dd
  addcall number=N name=TEXT [date=yyyy-mm-ddThh:nn:ss.zzz] [rings=N] [blocked=0|1]
      logs a finished call (date: now; rings: 0; blocked: 0); prints "ok" once it is stored, else (a failed write,
      a full disk, a folder that cannot be written) error "the call was not logged" after the policy's box, or,
      when its insert reached the log's journal, error "the call is in the log's journal: it will be written when
      the log is next opened", and exits 1. A call the log holds already (a row of its date, or of one of the next
      few milliseconds a call moves on to when its date is taken, with the same name, number, rings and blocked
      flag) is not logged again: "ok"
  deletecall DATE
      deletes the call of that DATE (yyyy-mm-ddThh:nn:ss.zzz, or with a blank for the T); prints "ok"
  addentry NAME [priority=B|L|N|H] [sound=FILE] [launch=FILE] number=N[@LOCATION]...
      adds a phone-book entry with its numbers in one transaction; prints "ok record=RECORD_NUM". NAME has 1 to
      20 characters, N 1 to 15, LOCATION up to 10, FILE up to 250; the priority (any case, stored upper case)
      defaults to N
  deleteentry NAME
      deletes the entry of that name (any case) with its numbers; prints "ok"
  phonebook
      every entry in the order of its record number, each followed by its numbers:
      entry RECORD_NUM name="NAME" priority=P sound="FILE" launch="FILE"
      number N location="LOCATION"
  lookup NUMBER
      what the caller-ID side gets for the number: the display name (GetName) and the entry (GetRecord)
      name="NAME[ - LOCATION]" priority=P sound="FILE" launch="FILE"   (priority N and empty texts when unknown)
  repair
      repairs the tables of both modules, rebuilding their indexes; prints "ok" when both modules opened again
      afterwards, else error "..." and exits 1
  optimize
      rewrites the tables of both modules in primary-index order; prints "ok" when both modules opened again
      afterwards, else error "..." and exits 1
      Both wait at most 5 seconds for other processes to let go of the tables; tables still held then (the
      running program keeps them open) end in error "repair: the tables in the folder '...' are held by another
      program, ..." (or "optimize: ...") and exit 1
  export --format csv|tsv|html [--days N] [--sort 0|1|2|3] [--asc] [--formatted] FILE
      writes the calls of the last N days (0 to 99999, default 30; 0 counts as 1, above 1000 as 1000) to FILE as the
      program's export does, sorted by 0 date (the default), 1 name, 2 number or 3 rings, newest or largest first
      unless --asc; --formatted writes a known caller's phone-book name in place of the logged name. Dates are
      written M/d/yyyy h:mm AMPM. Prints "exported N" with the number of calls written, "exported 0" when no call
      matched (FILE is not touched), or "exported -1" when FILE cannot be written, after the message box (on
      standard error, see below), and then exits 1
  gencalls N --days D --seed S [--entries M]
      adds M phone-book entries (default 10) and N calls over the D days before now (N 0 to 10000000, D 1 to 36500,
      M 0 to 1000000, at least 2 when N is not 0), the same rows for the same S, N, D, M and now (see --today);
      prints "ok calls=N entries=M". Entry k (from 0) is named "SURNAME k+1" with the number 905 and k in seven
      digits at Work (every fourth entry also 416 and k at Home); every tenth entry (k = 0, 10, ...) has priority B,
      the others N, H or L. Of every 20 calls, in a random order: 11 from entries that are not blocked (the name in
      capitals), 4 unknown (613 and seven random digits), 2 PRIVATE, 2 OUT OF AREA and 1 from a blocked entry,
      logged as blocked. Calls fall one in each of N equal slots of the D days, at a random millisecond; rings 1
      to 8. Each table is filled in one transaction; the names must not be in the book already

Texts in double quotes have \ and " escaped and bytes outside 32..126 written \xHH; in the rows of log, the
texts have \ and | escaped and such bytes written alike. Every argument is taken as UTF-8 and stored in the
tables' Windows-1252; a text the code page cannot hold is a usage error. Dates are printed
yyyy-mm-dd hh:nn:ss.zzz. A failing command prints error "TEXT" and exits 1. A message box of the database error
policy goes to standard error as box "TEXT"; when the policy ends the program, qvdb exits 3 after the command's
current step. A usage error exits 2. Exit 0 otherwise.
)";

// Run's result becomes the exit status of the process unless the database error policy ended the
// program, in which case RunCommand returns kTerminated instead.
struct Command {
  const char* Name;
  int (*Run)(Context& db, Words words);
};

// FindCommand takes the first entry whose name matches, so names must differ. Each function gets
// an opened Context and the words after the command's name, already converted to Windows-1252.
const Command kCommands[] = {
    {"log", LogCommand},
    {"addcall", AddCallCommand},
    {"deletecall", DeleteCallCommand},
    {"addentry", AddEntryCommand},
    {"deleteentry", DeleteEntryCommand},
    {"phonebook", PhoneBookCommand},
    {"lookup", LookupCommand},
    {"repair", RepairCommand},
    {"optimize", OptimizeCommand},
    {"export", ExportCommand},
    {"gencalls", GenCallsCommand},
};

// The values must stay apart from 1, a failed command, and 2, which main returns for a usage
// error, so that scripts can tell the cases apart.
constexpr int kTerminated = 3;
constexpr int kNoTables = 4;

// Names are compared exactly, so "Log" is unknown. The reference points into the static table and
// stays valid for the whole run.
const Command& FindCommand(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.Name) return command;
  }
  throw UsageError{"unknown command " + Quote(name)};
}

// Opens the modules, runs the command and turns exceptions into one error line on standard output
// with status 1. A UsageError raised while the command reads its words is not handled here; it
// travels on to main and ends as exit status 2.
int RunCommand(const Command& command, const std::string& folder, std::optional<qv::TDateTime> today, Words words) {
  // The context is built ahead of the try block because the handler for engine errors asks db.Log
  // to describe the failure.
  Context db(folder, today);
  int status = 0;
  try {
    db.Open();
    // Open may have stopped before the log was opened, so no command may run after this.
    if (db.Terminated) return kTerminated;
    status = command.Run(db, words);
  } catch (const novrix::ENOVRIXEngineError& error) {
    // A failed file operation in words: the folder, the file and the platform's reason.
    std::cout << "error " << Quote(qv::IsIOFailure(error) ? db.Log->DescribeFailure(error) : error.Message()) << "\n";
    status = 1;
  } catch (const qv::Exception& error) {
    std::cout << "error " << Quote(error.Message()) << "\n";
    status = 1;
  }
  // Termination outranks the command's own status: a command can return 0 or 1 although the policy
  // ended the program during its run.
  return db.Terminated ? kTerminated : status;
}

// Whether the folder holds the program's tables: the data files of the call log and the phone book.
// A table is there when its data file is, or when the intent record of an exchange of its files that was cut off
// is (its data file may then be under its work name): opening the table finishes or undoes the exchange.
bool HasTable(const std::string& folder, const std::string& name) {
  // Either file is enough. For "qvlog" the names tried are qvlog.DAT and then qvlog.XCH, with the
  // extension in capitals, which matters on a case-sensitive file system.
  return qv::OSFileExists(folder + "/" + name + ".DAT") || qv::OSFileExists(folder + "/" + name + ".XCH");
}

// Both tables are required, so a folder that holds only the call log counts as having none and
// needs --create.
bool HasProgramTables(const std::string& folder) { return HasTable(folder, "qvlog") && HasTable(folder, "qvnames"); }

// Arguments are settled in a fixed order: global options, command, the command's words, then the
// folder. Mistakes in the options or the command name therefore end the run before any table is
// looked for, and the folder is checked before the modules are built, so a mistyped path does not
// get new tables.
int Main(const std::vector<std::string>& args) {
  std::string folder;
  std::string home;
  bool create = false;
  std::optional<qv::TDateTime> today;
  std::size_t i = 0;
  // The loop ends at the first argument without leading dashes, which is the command. In "--db X
  // log --range 1" the --range is thus left for LogCommand, and a global option written after the
  // command is not read here.
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    if (args[i] == "--help") {
      std::cout << kGrammar;
      return 0;
    }
    if (args[i] == "--create") {
      // --create takes no value, so it has to be dealt with before the test below, which demands a
      // following argument.
      create = true;
      continue;
    }
    if (i + 1 >= args.size()) throw UsageError{args[i] + " needs a value"};
    if (args[i] == "--db") {
      folder = PathArgument(args[++i]);
    } else if (args[i] == "--home") {
      home = args[++i];
      // Called only for its check; the result is dropped. home itself stays UTF-8 until
      // ResolveProgramHome has used it, and the resolved folder is converted further down. Keeping
      // the converted text here would convert it twice and spoil letters outside ASCII.
      PathArgument(home);
    } else if (args[i] == "--today") {
      today = ParseDate(args[++i], false);
    } else {
      throw UsageError{"unknown option " + Quote(args[i])};
    }
  }
  // Emptiness stands for "not given", so an empty value for either option is treated as if the
  // option were absent.
  if (!folder.empty() && !home.empty()) throw UsageError{"--home and --db name the same folder: give one"};
  if (i >= args.size()) throw UsageError{"a command is required"};
  const Command& command = FindCommand(args[i]);
  std::vector<std::string> words;
  // i is below args.size() here, so i + 1 is at most the size and the subspan is valid, though
  // empty for a command without words. The converted copies live in this vector, which must
  // outlast RunCommand because Words is only a view of them.
  for (const std::string& word : Words(args).subspan(i + 1)) words.push_back(TextArgument(word));
  if (folder.empty()) {
    // From here on folder is in Windows-1252 whichever way it was found, as --db was converted
    // when it was read.
    folder = qv::QVDatabaseFolder(qv::String(), PathArgument(qv::ResolveProgramHome(home, qv::BinaryFolder()).Folder));
  }
  // --create only skips this refusal; a folder that already has its tables is opened in the same
  // way with or without it.
  if (!create && !HasProgramTables(folder)) {
    // The folder is converted back to UTF-8 for the message, which goes to standard error and
    // leaves standard output to the commands.
    std::cerr << "qvdb: " << qv::Cp1252ToUtf8(folder)
              << " holds no call log and phone book of the program; --create creates them there\n";
    return kNoTables;
  }
  return RunCommand(command, folder, today, words);
}

} // namespace

int main(int argc, char** argv) {
  try {
    // The first argument, the program's name, is left out, so index 0 in Main is the first real
    // argument.
    return Main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    // Usage errors from Main and from the commands' own parsing both arrive here.
    std::cerr << "qvdb: " << error.Text << " (qvdb --help prints the grammar)\n";
    return 2;
  }
}
