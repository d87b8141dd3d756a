// datacheck: looks at the data classes from outside — the SQL parameter parser, the native values of the
// field types and a walk over an in-memory data set. See Usage() for the grammar.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/data/db_errors.h"
#include "platform/data/memory_dataset.h"
#include "platform/data/native_values.h"
#include "platform/data/params.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace {

// Sent to stdout with exit code 0 for --help, and to stderr with exit code 2 through UsageError,
// so a calling script can tell requested help from a bad call. The text also promises the output
// format, so the printf formats in Walk's helpers have to stay in step with it.
constexpr const char* kUsage =
    "usage: datacheck params [--no-create] \"SQL TEXT\"\n"
    "       datacheck native TYPE VALUE\n"
    "       datacheck walk ROWS [--buffer-count N] \"COMMANDS\"\n"
    "       datacheck --help\n"
    "\n"
    "params: parses the parameter references (:Name) of the text. Prints the text with each reference\n"
    "  replaced by \"?\" on the first line, then one line \"param N NAME\" per parameter (N from 1). With\n"
    "  --no-create the parameters are not collected and only the text is printed.\n"
    "native: TYPE is a field type name (ftString, ftInteger, ftDate, ftDateTime, ftBCD, ...); VALUE is text.\n"
    "  Prints \"hex XX...\" (the native bytes) and \"value TEXT\" (the value read back from them).\n"
    "walk: runs COMMANDS, separated by \";\", on an in-memory data set of ROWS rows (ID integer 1..ROWS,\n"
    "  NAME string \"Name<ID>\") seen through a data source and a recording data link whose buffer count is N\n"
    "  (default 1). Commands: first, last, next, prior, moveby N, recno N, edit FIELD=TEXT, insert,\n"
    "  append FIELD=TEXT, post, cancel, delete, locate FIELD TEXT [ci] [partial], filter ID>N (through\n"
    "  OnFilterRecord), disable, enable, print. Prints one line per event: the data set's (\"BeforeScroll\",\n"
    "  \"AfterScroll recno=12\"), the data source's (\"source DataChange\", \"source StateChange dsEdit\"), the\n"
    "  link's (\"link DataSetScrolled distance=1 active=9\"); locate prints \"found\" or \"not found\", print\n"
    "  \"record recno=N ID=.. NAME=.. state=..\". A failing command prints error \"MESSAGE\" and the walk goes on.\n"
    "\n"
    "In printed texts and names a back slash, tab, carriage return and line feed appear as \\\\, \\t, \\r and\n"
    "\\n. A failure prints error \"MESSAGE\" and exits 0; a usage error exits 2.\n";

int UsageError() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Keeps a printed text on one output line: a line feed inside SQL text becomes a back slash and an
// n. The back slash itself is doubled, since otherwise a text that really holds a back slash
// followed by n would print the same as a line feed.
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

// ParseSQL does both jobs in one call: it returns the rewritten text and fills params when create
// is true. The loop prints whatever was collected, numbering from 1 although Item counts from 0.
int Params(bool create, std::string_view sql) {
  qv::TParams params;
  const qv::String parsed = params.ParseSQL(sql, create);
  std::printf("%s\n", Escaped(parsed).c_str());
  for (int i = 0; i < params.Count(); ++i) {
    std::printf("param %d %s\n", i + 1, Escaped(params.Item(i).Name()).c_str());
  }
  return 0;
}

// A round trip: the text is turned into native bytes, and the value line is read back from those
// bytes, not from the input. A conversion that loses something therefore shows as a difference
// between VALUE and the printed value.
int Native(qv::TFieldType type, std::string_view value) {
  const qv::TNativeBytes bytes = qv::TextToNative(type, value);
  std::string hex;
  static const char* digits = "0123456789ABCDEF";
  for (std::uint8_t b : bytes) {
    // High half first, two digits for each byte: for 0x2F, b >> 4 is 2 and b & 15 is 15, which
    // gives "2F".
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  const qv::String back = qv::NativeToText(type, bytes);
  std::printf("hex %s\nvalue %s\n", hex.c_str(), Escaped(back).c_str());
  return 0;
}

const char* StateName(qv::TDataSetState state) {
  using S = qv::TDataSetState;
  // The switch has no default, so compilers that check enum switches can report a state that is
  // added later without a name here. A value outside the list falls through to "?".
  switch (state) {
  case S::dsInactive: return "dsInactive";
  case S::dsBrowse: return "dsBrowse";
  case S::dsEdit: return "dsEdit";
  case S::dsInsert: return "dsInsert";
  case S::dsSetKey: return "dsSetKey";
  case S::dsCalcFields: return "dsCalcFields";
  case S::dsFilter: return "dsFilter";
  case S::dsNewValue: return "dsNewValue";
  case S::dsOldValue: return "dsOldValue";
  case S::dsBlockRead: return "dsBlockRead";
  case S::dsInternalCalc: return "dsInternalCalc";
  }
  return "?";
}

// Prints from overridden methods rather than from assigned handlers, so it reports from the moment
// Walk attaches it, before AttachPrinters has run. The active record number is read at the time of
// the event.
class PrintingLink : public qv::TDataLink {
protected:
  void ActiveChanged() override { std::printf("link ActiveChanged\n"); }
  void DataSetChanged() override { std::printf("link DataSetChanged active=%d\n", ActiveRecord()); }
  void DataSetScrolled(int distance) override {
    std::printf("link DataSetScrolled distance=%d active=%d\n", distance, ActiveRecord());
  }
  void EditingChanged() override { std::printf("link EditingChanged\n"); }
  void LayoutChanged() override { std::printf("link LayoutChanged\n"); }
  // The field may be null, in which case "-" is printed in place of a name.
  void RecordChanged(qv::TField* field) override {
    std::printf("link RecordChanged %s\n", field != nullptr ? field->FieldName().c_str() : "-");
  }
};

// The handlers keep no reference to ds or source; each works on the object passed to it. Calling
// this late is what keeps the set-up of the data set out of the output.
void AttachPrinters(qv::TDataSet& ds, qv::TDataSource& source) {
  // Makes a handler that prints a fixed name. The inner lambda copies the pointer because the
  // outer parameter is gone when the event fires; the pointer stays valid since the names passed
  // are string literals.
  auto plain = [](const char* name) { return [name](qv::TDataSet&) { std::printf("%s\n", name); }; };
  ds.BeforeInsert = plain("BeforeInsert");
  ds.AfterInsert = plain("AfterInsert");
  ds.BeforeEdit = plain("BeforeEdit");
  ds.AfterEdit = plain("AfterEdit");
  ds.BeforePost = plain("BeforePost");
  ds.AfterPost = plain("AfterPost");
  ds.BeforeCancel = plain("BeforeCancel");
  ds.AfterCancel = plain("AfterCancel");
  ds.BeforeDelete = plain("BeforeDelete");
  ds.AfterDelete = plain("AfterDelete");
  ds.BeforeScroll = plain("BeforeScroll");
  ds.AfterScroll = [](qv::TDataSet& d) { std::printf("AfterScroll recno=%d\n", d.RecNo()); };
  source.OnDataChange = [](qv::TDataSource&, qv::TField* field) {
    if (field != nullptr) {
      std::printf("source DataChange %s\n", field->FieldName().c_str());
    } else {
      std::printf("source DataChange\n");
    }
  };
  source.OnStateChange = [](qv::TDataSource& s) { std::printf("source StateChange %s\n", StateName(s.State())); };
}

// "FIELD=TEXT" written into the current record.
void Assign(qv::TDataSet& ds, std::string_view assignment) {
  // Splits at the first "=", so "NAME=a=b" writes "a=b" into NAME, and "NAME=" writes an empty
  // text.
  const auto eq = assignment.find('=');
  if (eq == std::string_view::npos) qv::DatabaseError("expected FIELD=TEXT");
  ds.FieldByName(qv::String(assignment.substr(0, eq))).SetAsString(qv::String(assignment.substr(eq + 1)));
}

// Needs at least one word, because words[0] is read at once; Walk skips empty commands for that
// reason. Failures leave as exceptions and are printed by Walk, and the next command goes on from
// whatever state the data set is then in.
void RunCommand(qv::TDataSet& ds, const std::vector<qv::String>& words) {
  const qv::String& command = words[0];
  // Checks the index before the access, so "moveby" without a number becomes an error line instead
  // of a read past the end of words. It relies on DatabaseError not returning.
  auto argument = [&](std::size_t i) -> const qv::String& {
    if (i >= words.size()) qv::DatabaseError("missing argument to " + command);
    return words[i];
  };
  if (command == "first") {
    ds.First();
  } else if (command == "last") {
    ds.Last();
  } else if (command == "next") {
    ds.Next();
  } else if (command == "prior") {
    ds.Prior();
  } else if (command == "moveby") {
    ds.MoveBy(qv::StrToInt(argument(1)));
  } else if (command == "recno") {
    ds.SetRecNo(qv::StrToInt(argument(1)));
  } else if (command == "edit") {
    // The edit state comes first, then the field is written. The change is not posted here; that
    // takes a post command of its own. If Assign fails, nothing here cancels the edit, so the data
    // set can still be editing afterwards.
    ds.Edit();
    if (words.size() > 1) Assign(ds, words[1]);
  } else if (command == "insert") {
    ds.Insert();
  } else if (command == "append") {
    ds.Append();
    if (words.size() > 1) Assign(ds, words[1]);
  } else if (command == "post") {
    ds.Post();
  } else if (command == "cancel") {
    ds.Cancel();
  } else if (command == "delete") {
    ds.Delete();
  } else if (command == "locate") {
    qv::TLocateOptions options;
    // Options start at word 3, after the command, the field and the text. They are checked before
    // Locate runs, so an unknown option moves nothing.
    for (std::size_t i = 3; i < words.size(); ++i) {
      if (words[i] == "ci") options.Include(qv::TLocateOption::loCaseInsensitive);
      else if (words[i] == "partial") options.Include(qv::TLocateOption::loPartialKey);
      else qv::DatabaseError("unknown locate option " + words[i]);
    }
    const bool found = ds.Locate(argument(1), qv::Variant(argument(2)), options);
    std::printf("%s\n", found ? "found" : "not found");
  } else if (command == "filter") {
    const qv::String& spec = argument(1);
    // A test for "starts with". The condition has to be one word: for "ID>5", substr(3) is "5" and
    // the limit is 5, while "ID> 5" is split at the blank and leaves no number behind the ">".
    if (spec.rfind("ID>", 0) != 0) qv::DatabaseError("expected filter ID>N");
    const int limit = qv::StrToInt(spec.substr(3));
    // The limit is captured by value because the handler stays on the data set after this call has
    // returned. It is set before filtering is switched on, so the filter has its condition from
    // the start.
    ds.SetOnFilterRecord([limit](qv::TDataSet& d, bool& accept) { accept = d.FieldByName("ID").AsInteger() > limit; });
    ds.SetFiltered(true);
  } else if (command == "disable") {
    ds.DisableControls();
  } else if (command == "enable") {
    ds.EnableControls();
  } else if (command == "print") {
    std::printf("record recno=%d ID=%s NAME=%s state=%s\n", ds.RecNo(), ds.FieldByName("ID").AsString().c_str(),
                Escaped(ds.FieldByName("NAME").AsString()).c_str(), StateName(ds.State()));
  } else {
    qv::DatabaseError("unknown command " + command);
  }
}

// Splits at blanks only and swallows runs of them: "  moveby   3 " gives "moveby" and "3". There
// is no quoting, so an argument cannot contain a blank.
std::vector<qv::String> Words(std::string_view text) {
  std::vector<qv::String> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    // After trailing blanks the second loop has nothing to take and start equals i; the test keeps
    // an empty word out.
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// Fills the data set and returns to the first record before any printer is attached, so the rows'
// own insert, post and scroll events do not appear. With rows at 0 the loop is skipped and the
// walk runs on an empty data set.
int Walk(int rows, int bufferCount, std::string_view commands) {
  qv::TMemoryDataSet ds;
  ds.FieldDefs().Add("ID", qv::TFieldType::ftInteger);
  ds.FieldDefs().Add("NAME", qv::TFieldType::ftString, 40);
  ds.Open();
  for (int i = 1; i <= rows; ++i) {
    ds.Append();
    ds.FieldByName("ID").SetAsInteger(i);
    ds.FieldByName("NAME").SetAsString("Name" + qv::IntToStr(i));
    ds.Post();
  }
  ds.First();
  // The declaration order matters: locals are destroyed in reverse, so the link goes first, then
  // the source, then the data set, each before the object it points to.
  qv::TDataSource source(nullptr);
  source.SetDataSet(&ds);
  PrintingLink link;
  link.SetDataSource(&source);
  link.SetBufferCount(bufferCount);
  AttachPrinters(ds, source);
  std::size_t start = 0;
  // For "next;prior" (size 10) start goes 0, 5, 11. The "<=" lets start equal the size, as after a
  // closing ";"; substr then gives an empty text, which is skipped.
  while (start <= commands.size()) {
    const std::size_t end = std::min(commands.find(';', start), commands.size());
    const std::vector<qv::String> words = Words(commands.substr(start, end - start));
    // Moved on before the command runs, so that neither the continue nor an exception can repeat
    // the same command forever.
    start = end + 1;
    if (words.empty()) continue;
    try {
      RunCommand(ds, words);
    } catch (const qv::Exception& e) {
      std::printf("error \"%s\"\n", Escaped(e.Message()).c_str());
    }
  }
  return 0;
}

} // namespace

// Chooses the mode by its name and the exact argument count. Whatever matches no form ends in
// UsageError with code 2, while an exception from the data classes prints an error line and exits
// 0.
int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2) return UsageError();
  const std::string_view command = argv[1];
  try {
    if (command == "params") {
      // With three arguments the last one is always the SQL text, even if it reads "--no-create".
      if (argc == 3) return Params(true, argv[2]);
      if (argc == 4 && std::strcmp(argv[2], "--no-create") == 0) return Params(false, argv[3]);
      return UsageError();
    }
    if (command == "walk") {
      int bufferCount = 1;
      if (argc == 6 && std::strcmp(argv[3], "--buffer-count") == 0) {
        bufferCount = qv::StrToInt(argv[4]);
        // A number below 1 is a usage error with exit code 2, but text that StrToInt rejects
        // throws and ends as an error line with exit code 0.
        if (bufferCount < 1) return UsageError();
        return Walk(qv::StrToInt(argv[2]), bufferCount, argv[5]);
      }
      if (argc != 4) return UsageError();
      return Walk(qv::StrToInt(argv[2]), bufferCount, argv[3]);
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
