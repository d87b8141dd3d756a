// The program's statements read their rows without an allocation per row: each statement, prepared once and run
// once over every row (so that the tables' caches hold what they will hold), is run over 100 rows and over 1,000,
// every row fetched, and the difference stays below one allocation a row. A row that allocated anew (a
// value, a key, a record of a cache, a map entry) would show as one or more allocations per row. And the small
// statements run again and again (the phone lookup, the duplicate-number COUNT) allocate a bounded number of times
// per execution, the same at the hundredth execution as at the first.
//
// Its own executable: it counts every C++ allocation of the process through a replaced operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/parameter_set.h"
#include "platform/rtl/clock.h"
#include "tools/novrix-sql/tests/sql_fixture.h"

namespace {

std::atomic<std::uint64_t> allocationCount{0};

void* CountedAllocation(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return CountedAllocation(size); }
void* operator new[](std::size_t size) { return CountedAllocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace novrix {
namespace {

constexpr int kCalls = 1000;
constexpr int kBook = 1000;

// Call i at 2003-01-01 00:00 plus i hours.
std::string CallStamp(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "ts:2003-%02d-%02dT%02d:00:00", 1 + i / (24 * 28), 1 + i / 24 % 28, i % 24);
  return text;
}
std::string PhoneNumber(int entry) { return "555" + std::to_string(1000000 + entry); }

class AllocationsPerRow : public testing::SqlFixture {
protected:
  void SetUp() override {
    SqlFixture::SetUp();
    Run("START TRANSACTION", {});
    auto name = Prepare("INSERT INTO qvnames (NAME, PRIORITY) VALUES (?, 'N')");
    auto number = Prepare("INSERT INTO qvnumbers (RECORD_NUM, PHONE_NUM, LOCATION) VALUES (?, ?, 'home')");
    for (int e = 0; e < kBook; ++e) {
      Run(*name, {"str:Person " + std::to_string(e)});
      Run(*number, {"i32:" + std::to_string(e + 1), "str:" + PhoneNumber(e)});
    }
    auto call = Prepare("INSERT INTO qvlog (\"DATE\", \"NAME\", \"NUMBER\", \"RINGS\", \"CALL_PARAMS\") VALUES (?, ?, "
                        "?, 2, 0)");
    // Seven calls in ten from numbers of the book.
    for (int i = 0; i < kCalls; ++i)
      Run(*call, {CallStamp(i), "str:Caller " + std::to_string(i % 97),
                  "str:" + (i % 10 < 7 ? PhoneNumber(i * 7919 % kBook) : "777" + std::to_string(i))});
    Run("COMMIT", {});
    // An hour on: the folder's last change (the fill's commit) lies far enough back for the look for a journal to
    // keep the folder's listing, as it does a few hundred milliseconds after a change. Without it the count would
    // depend on how many executions fit into those milliseconds.
    laterClock_.emplace(hourLater_);
  }

  std::unique_ptr<TQueryStatement> Prepare(const std::string& sql) {
    auto statement = Statement();
    statement->PrepareStatement(sql);
    return statement;
  }

  // Executes with parameters in the driver's notation and fetches every row; the rows of a SELECT.
  std::int64_t Run(TQueryStatement& statement, const std::vector<std::string>& parameters) {
    TParameterSet set;
    String error;
    for (const std::string& p : parameters) EXPECT_TRUE(AddDriverParameter(p, set, error)) << error;
    TDataCursor* cursor = nullptr;
    statement.ExecuteStatement(cursor, set.Count(), set.Definitions(), set.Buffer(), false);
    if (cursor == nullptr) return 0;
    fetched_.resize(cursor->RecordSize());
    std::int64_t rows = 0;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(fetched_) == 0) ++rows;
    return rows;
  }
  void Run(const std::string& sql, const std::vector<std::string>& parameters) { Run(*Prepare(sql), parameters); }

  // The allocations of one run, which must give `rows` rows.
  std::uint64_t Counted(TQueryStatement& statement, const std::vector<std::string>& parameters, std::int64_t rows) {
    const std::uint64_t start = allocationCount.load();
    const std::int64_t read = Run(statement, parameters);
    const std::uint64_t made = allocationCount.load() - start;
    EXPECT_EQ(read, rows);
    return made;
  }

private:
  std::vector<std::uint8_t> fetched_;
  qv::VirtualClock hourLater_{qv::SystemClock().Now() + 1.0 / 24};
  std::optional<qv::ScopedClock> laterClock_;
};

TEST_F(AllocationsPerRow, TheViewTheLookupJoinAndTheExportAllocateLessThanOnePerRow) {
  struct Case {
    const char* name;
    const char* sql;
    // The parameters for the last 100 rows and for all 1,000.
    std::vector<std::string> hundred;
    std::vector<std::string> thousand;
  };
  const std::vector<Case> cases = {
      {"the program's call-log view",
       "SELECT qvlog.date, IFNULL(qvnames.name, qvlog.name, IFNULL(qvnumbers.location, qvnames.name, qvnames.name + "
       "' - ' + qvnumbers.location)) name, qvlog.number, qvlog.rings, qvlog.call_params, IFNULL(qvnames.name, 0, 1) "
       "phonebook_name FROM qvlog LEFT OUTER JOIN qvnumbers ON qvnumbers.phone_num = qvlog.number LEFT OUTER JOIN "
       "qvnames ON qvnames.record_num = qvnumbers.record_num WHERE qvlog.date >= ? AND qvlog.date <= ? ORDER BY "
       "qvlog.date DESC",
       {CallStamp(kCalls - 100), CallStamp(kCalls)},
       {CallStamp(0), CallStamp(kCalls)}},
      {"the phone book's join of numbers to names",
       "SELECT Name, Location FROM QVNumbers NUM, QVNames NAM WHERE NUM.PHONE_NUM >= ? AND NUM.RECORD_NUM = "
       "NAM.RECORD_NUM",
       {"str:" + PhoneNumber(kBook - 100)},
       {"str:" + PhoneNumber(0)}},
      {"the export newest first", "SELECT * FROM QVLOG WHERE DATE >= ? ORDER BY DATE DESC",
       {CallStamp(kCalls - 100)},
       {CallStamp(0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto statement = Prepare(c.sql);
    ASSERT_EQ(Run(*statement, c.thousand), kCalls);
    const std::uint64_t hundred = Counted(*statement, c.hundred, 100);
    const std::uint64_t thousand = Counted(*statement, c.thousand, kCalls);
    const double perRow = (static_cast<double>(thousand) - static_cast<double>(hundred)) / (kCalls - 100);
    // No value, key, record or map entry is made per row: what grows with the rows is the result's index, a page
    // taken, split and copied every few dozen rows (0.017 to 0.021 a row under this fixture).
    EXPECT_LT(perRow, 0.05) << hundred << " allocations over 100 rows, " << thousand << " over 1,000";
  }
}

// A prepared lookup or COUNT executed 50 times and then 150 times more (after a few executions that fill the
// caches): the allocations per execution stay under a bound (what an execution sets up: its filters, key ranges and
// trees, the parameters of the call) and do not grow with the executions. Today 41 to 87 for a lookup and 59 for the
// COUNT (the first executions more, while the book's records come into the cache); dropping and creating the
// result table at every execution made some 60 more.
TEST_F(AllocationsPerRow, ALookupAndACountAllocateAFewTimesPerExecutionAndNoMoreLater) {
  struct Case {
    const char* name;
    const char* sql;
    bool count;          // takes the record number beside the phone number
    std::uint64_t bound; // allocations per execution (at most 87 and 59 measured, the same in the ASan and plain builds)
  };
  const std::vector<Case> cases = {
      {"the phone lookup, numbers first",
       "SELECT Name, Location FROM QVNumbers NUM, QVNames NAM WHERE NUM.PHONE_NUM = ? AND NUM.RECORD_NUM = "
       "NAM.RECORD_NUM",
       false, 100},
      {"the phone lookup, names first",
       "SELECT Name, Location FROM QVNames NAM, QVNumbers NUM WHERE NUM.PHONE_NUM = ? AND NUM.RECORD_NUM = "
       "NAM.RECORD_NUM",
       false, 100},
      {"the duplicate-number count",
       "SELECT COUNT(*) AS PhoneNumberCount FROM QVNumbers WHERE PHONE_NUM = ? AND RECORD_NUM <> ?", true, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto statement = Prepare(c.sql);
    const auto runs = [&](int first, int count) {
      std::uint64_t made = 0;
      for (int i = first; i < first + count; ++i) {
        const int entry = i * 7919 % kBook;
        std::vector<std::string> parameters{"str:" + PhoneNumber(entry)};
        if (c.count) parameters.push_back("i32:" + std::to_string(entry + 7));
        made += Counted(*statement, parameters, 1);
      }
      return static_cast<double>(made) / count;
    };
    runs(0, 5); // the tables' caches filled
    const double early = runs(5, 50);
    const double late = runs(55, 150);
    EXPECT_LE(early, static_cast<double>(c.bound));
    EXPECT_LE(late, static_cast<double>(c.bound));
    // Flat: nothing an execution leaves behind makes the later ones allocate more.
    EXPECT_LE(late, early + 1.0) << early << " allocations per execution in the first 50, " << late << " later";
  }
}

} // namespace
} // namespace novrix
