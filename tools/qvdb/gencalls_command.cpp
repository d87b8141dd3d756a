// The gencalls command: a call log and a phone book of chosen sizes for benchmarks and reviewers. Everything drawn
// comes from one 64-bit generator seeded by --seed, so one seed, size and "now" give the same rows.
//
// Phone book: entry k (from 0) is "<surname> <k+1>", priority B when k % 10 == 0 (the blocked callers), else H, L
// or N; its number 905NNNNNNN (N = k, seven digits) at Work, and every fourth entry also 416NNNNNNN at Home.
// Calls: in every block of 20 calls, drawn in a shuffled order, 11 known callers (a number of an entry that is not
// blocked, the caller's name in capitals), 4 unknown callers (613 and seven random digits, a name of their own),
// 2 private callers, 2 out of area and 1 blocked caller (a number of a blocked entry, CALL_PARAMS 1). Call i (0 the
// newest) falls at a random millisecond of the i-th slot of length D days / N counted back from now, so no two calls
// share a DATE and all are before now. Rings 1 to 8.
//
// Both tables are filled through open tables in one transaction each (the phone book's first); a failure rolls
// back what was not yet committed and is printed.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "platform/rtl/clock.h"
#include "tools/qvdb/qvdb.h"

namespace qv::qvdb {

namespace {

constexpr int kMaxCalls = 10'000'000;
constexpr int kMaxEntries = 1'000'000;
constexpr int kMaxDays = 36'500;
constexpr std::int64_t kMsPerDay = 86'400'000;

enum class CallerKind { Known, Unknown, Private, OutOfArea, Blocked };

// One block of the fixed shares: 11 known, 4 unknown, 2 private, 2 out of area, 1 blocked in 20.
constexpr std::array<CallerKind, 20> kShares = {
    CallerKind::Known,   CallerKind::Known,   CallerKind::Known,   CallerKind::Known,     CallerKind::Known,
    CallerKind::Known,   CallerKind::Known,   CallerKind::Known,   CallerKind::Known,     CallerKind::Known,
    CallerKind::Known,   CallerKind::Unknown, CallerKind::Unknown, CallerKind::Unknown,   CallerKind::Unknown,
    CallerKind::Private, CallerKind::Private, CallerKind::OutOfArea, CallerKind::OutOfArea, CallerKind::Blocked};

const char* const kSurnames[] = {"Smith", "Jones", "Brown", "Taylor", "Wilson", "Clark", "Lewis", "Walker",
                                 "Hall",  "Young", "King",  "Wright", "Scott",  "Green", "Baker", "Adams"};
const char* const kUnknownNames[] = {"DOE JANE",  "ROE RICHARD", "WIRELESS CALLER", "LEE KIM",   "PATEL RAJ",
                                     "NGUYEN AN", "GARCIA LUIS", "CELL PHONE",      "OKAFOR EMEKA", "MILLER TOM"};

struct GenOptions {
  int Calls = 0;
  int Days = 0;
  std::uint64_t Seed = 0;
  int Entries = 10;
};

struct Entry {
  std::string Name;
  char Priority = 'N';
  std::vector<std::string> Numbers;
};

std::string Digits7(std::uint64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%07llu", static_cast<unsigned long long>(value % 10'000'000));
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

std::vector<Entry> MakeEntries(int count) {
  std::vector<Entry> entries(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    Entry& entry = entries[static_cast<std::size_t>(k)];
    entry.Name = std::string(kSurnames[k % 16]) + " " + std::to_string(k + 1);
    entry.Priority = k % 10 == 0 ? 'B' : k % 10 == 5 ? 'H' : k % 10 == 7 ? 'L' : 'N';
    entry.Numbers.push_back("905" + Digits7(static_cast<std::uint64_t>(k)));
    if (k % 4 == 3) entry.Numbers.push_back("416" + Digits7(static_cast<std::uint64_t>(k)));
  }
  return entries;
}

GenOptions ParseGenOptions(Words words) {
  if (words.empty()) throw UsageError{"gencalls: N is required"};
  GenOptions options;
  const auto number = [](const std::string& text, long long least, long long most, const char* what) {
    long long value = 0;
    int length = 0;
    if (text.empty() || text.size() > 12 || std::sscanf(text.c_str(), "%lld%n", &value, &length) != 1 ||
        static_cast<std::size_t>(length) != text.size() || text[0] == '+' || value < least || value > most) {
      throw UsageError{"gencalls: " + std::string(what) + " must be a whole number from " + std::to_string(least) +
                       " to " + std::to_string(most) + ": " + Quote(text)};
    }
    return value;
  };
  options.Calls = static_cast<int>(number(words[0], 0, kMaxCalls, "N"));
  bool hasDays = false, hasSeed = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (i + 1 >= words.size()) throw UsageError{"gencalls: unexpected " + Quote(word)};
    const std::string& value = words[++i];
    if (word == "--days") {
      options.Days = static_cast<int>(number(value, 1, kMaxDays, "--days"));
      hasDays = true;
    } else if (word == "--seed") {
      options.Seed = static_cast<std::uint64_t>(number(value, 0, 999'999'999'999, "--seed"));
      hasSeed = true;
    } else if (word == "--entries") {
      options.Entries = static_cast<int>(number(value, 0, kMaxEntries, "--entries"));
    } else {
      throw UsageError{"gencalls: unexpected " + Quote(word)};
    }
  }
  if (!hasDays || !hasSeed) throw UsageError{"gencalls: --days and --seed are required"};
  if (options.Calls > 0 && options.Entries < 2) {
    throw UsageError{"gencalls: calls need at least 2 phone-book entries (known and blocked callers): --entries"};
  }
  return options;
}

void FillPhoneBook(Context& db, const std::vector<Entry>& entries) {
  novrix::TNOVRIXTable& names = db.Directory->QVNamesTable();
  novrix::TNOVRIXTable& numbers = db.Directory->QVNumbersTable();
  TField& name = names.FieldByName("NAME");
  TField& priority = names.FieldByName("PRIORITY");
  TField& record = names.FieldByName("RECORD_NUM");
  TField& recordOfNumber = numbers.FieldByName("RECORD_NUM");
  TField& phone = numbers.FieldByName("PHONE_NUM");
  TField& location = numbers.FieldByName("LOCATION");
  for (const Entry& entry : entries) {
    names.Append();
    name.SetAsString(entry.Name);
    priority.SetAsString(String(1, entry.Priority));
    names.Post();
    const std::int32_t recordNum = record.AsInteger();
    for (std::size_t n = 0; n < entry.Numbers.size(); ++n) {
      numbers.Append();
      recordOfNumber.SetAsInteger(recordNum);
      phone.SetAsString(entry.Numbers[n]);
      location.SetAsString(n == 0 ? "Work" : "Home");
      numbers.Post();
    }
  }
}

void FillLog(Context& db, const GenOptions& options, const std::vector<Entry>& entries, std::mt19937_64& random) {
  std::vector<std::size_t> known, blocked;
  for (std::size_t k = 0; k < entries.size(); ++k) (entries[k].Priority == 'B' ? blocked : known).push_back(k);
  novrix::TNOVRIXTable calls(nullptr);
  calls.SetDatabaseName(db.Log->DatabaseName());
  calls.SetTableName("qvlog");
  calls.Open();
  TField& date = calls.FieldByName("DATE");
  TField& name = calls.FieldByName("NAME");
  TField& number = calls.FieldByName("NUMBER");
  TField& rings = calls.FieldByName("RINGS");
  TField& params = calls.FieldByName("CALL_PARAMS");
  const std::int64_t nowMs = std::llround(GetClock().Now() * static_cast<double>(kMsPerDay));
  const std::int64_t slot = static_cast<std::int64_t>(options.Days) * kMsPerDay / std::max(options.Calls, 1);
  // At least 8 ms: N is at most 10,000,000 and D at least one day.
  std::array<CallerKind, 20> block = kShares;
  for (int i = 0; i < options.Calls; ++i) {
    if (i % 20 == 0) std::shuffle(block.begin(), block.end(), random);
    const CallerKind kind = block[static_cast<std::size_t>(i % 20)];
    std::string callerName, callerNumber;
    switch (kind) {
      case CallerKind::Known:
      case CallerKind::Blocked: {
        const std::vector<std::size_t>& pool = kind == CallerKind::Known ? known : blocked;
        const Entry& entry = entries[pool[random() % pool.size()]];
        callerNumber = entry.Numbers[random() % entry.Numbers.size()];
        callerName = Upper(entry.Name);
        break;
      }
      case CallerKind::Unknown:
        callerNumber = "613" + Digits7(random());
        callerName = kUnknownNames[random() % std::size(kUnknownNames)];
        break;
      case CallerKind::Private:
        callerNumber = callerName = "PRIVATE";
        break;
      case CallerKind::OutOfArea:
        callerNumber = callerName = "OUT OF AREA";
        break;
    }
    const std::int64_t back = static_cast<std::int64_t>(i) * slot + 1 + static_cast<std::int64_t>(random() % slot);
    calls.Append();
    date.SetAsDateTime(static_cast<double>(nowMs - back) / static_cast<double>(kMsPerDay));
    name.SetAsString(callerName);
    number.SetAsString(callerNumber);
    rings.SetAsInteger(1 + static_cast<int>(random() % 8));
    params.SetAsInteger(kind == CallerKind::Blocked ? 1 : 0);
    calls.Post();
  }
  calls.Close();
}

// Runs `fill` in one transaction of `database`; rolled back when it raises.
template <typename Fill>
void InTransaction(novrix::TNOVRIXDatabase& database, Fill fill) {
  database.StartTransaction();
  try {
    fill();
  } catch (...) {
    database.Rollback();
    throw;
  }
  database.Commit(true);
}

} // namespace

int GenCallsCommand(Context& db, Words words) {
  const GenOptions options = ParseGenOptions(words);
  std::mt19937_64 random(options.Seed);
  const std::vector<Entry> entries = MakeEntries(options.Entries);
  InTransaction(db.Directory->QVDatabaseDB(), [&] { FillPhoneBook(db, entries); });
  db.Log->Close();
  InTransaction(db.Log->QVDatabaseDB(), [&] { FillLog(db, options, entries, random); });
  std::cout << "ok calls=" << options.Calls << " entries=" << options.Entries << "\n";
  return 0;
}

} // namespace qv::qvdb
