// Commits and maintenance of a table on disk when the platform fails its reads and writes: for each operation
// family, every read, write, end-of-file set and flush the operation makes (counted by a fault-free run) is failed
// in turn with EIO, and the writes also with a full disk, once or from then on. Whatever point fails, the error
// raised is the platform's (read or write error, or the full disk, with its errno); the table then holds either
// the rows from before or the rows the operation makes, each once; once the fault clears, an operation that did
// not go through goes through when run again, the table verifies, the next commit is stored, and no file is left
// beside the table's own (no backup, work or journal file of the failed operation).
//
// CI runs a spread of fault points per kind; QUORVEL_FAULTS_ALL=1 runs every point (check-long).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "engine/datasets/query.h"
#include "engine/datasets/tests/table_fixture.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/testing/file_faults.h"

namespace novrix::testing {
namespace {

constexpr int kStartRows = 24;
constexpr int kSpreadPoints = 3;

void AppendCall(TNOVRIXTable& table, int n, const char* name) {
  table.Append();
  table.FieldByName("DATE").SetAsDateTime(40000.0 + n / 24.0);
  table.FieldByName("NAME").SetAsString(name);
  table.FieldByName("NUMBER").SetAsString("555" + std::to_string(1000 + n));
  table.FieldByName("RINGS").SetAsInteger(n % 5);
  table.Post();
}

// One operation family on the closed table.
struct FaultedOperation {
  const char* name;
  std::function<void(TNOVRIXTable&)> run;
  // Whether running it again after it went through is still one operation that succeeds (maintenance).
  bool repeatable;
};

const FaultedOperation kOperations[] = {
    {"Insert",
     [](TNOVRIXTable& t) {
       t.Open();
       AppendCall(t, 100, "NEW CALL");
       t.Close();
     },
     false},
    {"Update",
     [](TNOVRIXTable& t) {
       t.Open();
       t.First();
       t.Edit();
       t.FieldByName("NAME").SetAsString("CHANGED");
       t.Post();
       t.Close();
     },
     false},
    {"Delete",
     [](TNOVRIXTable& t) {
       t.Open();
       t.First();
       t.Delete();
       t.Close();
     },
     false},
    {"Optimize", [](TNOVRIXTable& t) { t.OptimizeTable("", true); }, true},
    {"Repair", [](TNOVRIXTable& t) { t.RepairTable(true); }, true},
    {"Restructure",
     [](TNOVRIXTable& t) {
       DefineLogRestructure(t);
       t.RestructureTable(0, 0, 1, 0, false, "", "QVLOG", 512, -1, true);
     },
     true},
    {"AddIndex", [](TNOVRIXTable& t) { t.AddIndex("IDX_NAME", "NAME", {}); }, false},
};

struct FaultKind {
  FaultOp op;
  int error;
  const char* text;
};

const FaultKind kKinds[] = {
    {FaultOp::Read, EIO, "read EIO"},         {FaultOp::Write, EIO, "write EIO"},
    {FaultOp::Write, ENOSPC, "write ENOSPC"}, {FaultOp::SetEnd, ENOSPC, "set end ENOSPC"},
    {FaultOp::Flush, EIO, "flush EIO"},
};

// The fault points of a kind the operation meets `count` times: every one in the long mode, else a spread that
// holds the first and the last.
std::set<int> Points(int count) {
  std::set<int> points;
  if (count == 0) return points;
  const char* all = std::getenv("QUORVEL_FAULTS_ALL");
  if ((all != nullptr && std::string(all) == "1") || count <= kSpreadPoints) {
    for (int n = 1; n <= count; ++n) points.insert(n);
    return points;
  }
  for (int i = 0; i < kSpreadPoints; ++i) points.insert(1 + i * (count - 1) / (kSpreadPoints - 1));
  return points;
}

class TableFaultsTest : public TableTest, public ::testing::WithParamInterface<FaultedOperation> {
protected:
  // A table of `kStartRows` calls in its own folder, copied for each run.
  void MakeTemplate() {
    templateFolder = folder + "/template";
    std::filesystem::create_directories(templateFolder);
    TNOVRIXTable table(nullptr);
    table.SetDatabaseName(templateFolder);
    table.SetTableName("qvlog");
    DefineLog(table);
    table.CreateTable();
    table.Open();
    for (int n = 0; n < kStartRows; ++n) AppendCall(table, n, ("CALLER " + std::to_string(n)).c_str());
    table.Close();
  }
  String FreshCopy() {
    const String run = folder + "/run" + std::to_string(runs++);
    std::filesystem::copy(templateFolder, run);
    return run;
  }
  // The rows in primary-index order and the index names.
  static std::string State(TNOVRIXTable& table) {
    table.Open();
    std::string state = Rows(table, "DATE;NAME;NUMBER;RINGS");
    table.Close();
    qv::TStringList names;
    table.GetIndexNames(names);
    state += " indexes:";
    for (int i = 0; i < names.Count(); ++i) state += " " + names[i];
    return state;
  }
  // The names of the files in the folder.
  static std::set<std::string> Files(const String& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
  }
  static void CloseQuietly(TNOVRIXTable& table) {
    try {
      table.Close();
    } catch (const qv::Exception&) {
      // The close of a table whose last write failed; the next open sees what the files hold.
    }
  }

  ScopedFaultyFileList faulty;
  String templateFolder;
  int runs = 0;
};

TEST_P(TableFaultsTest, AFailedReadOrWriteLosesOrDoublesNothingAndTheOperationGoesThroughOnceItClears) {
  const FaultedOperation& operation = GetParam();
  MakeTemplate();
  TNOVRIXTable table(nullptr);
  table.SetTableName("qvlog");

  // A fault-free run: the states before and after, and how many calls of each kind the operation makes.
  table.SetDatabaseName(FreshCopy());
  const std::string before = State(table);
  std::vector<std::size_t> counters;
  for (const FaultKind& kind : kKinds) counters.push_back(faulty.plan.Add({"", kind.op, 0, false, kind.error}));
  operation.run(table);
  std::vector<int> counts;
  for (std::size_t counter : counters) counts.push_back(faulty.plan.Seen(counter));
  faulty.plan.Clear();
  const std::string after = State(table);
  const std::set<std::string> files = Files(table.DatabaseName());

  int points = 0;
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    const FaultKind& kind = kKinds[k];
    for (const int nth : Points(counts[k])) {
      for (const bool onward : {false, true}) {
        SCOPED_TRACE(std::string(kind.text) + " call " + std::to_string(nth) + (onward ? " onward" : " once"));
        ++points;
        table.SetDatabaseName(FreshCopy());
        faulty.plan.Add({"", kind.op, nth, onward, kind.error});
        bool raised = false;
        try {
          operation.run(table);
        } catch (const ENOVRIXEngineError& error) {
          raised = true;
          const std::uint16_t code = error.ErrorCode();
          EXPECT_TRUE(code == NOVRIX_READERR || code == NOVRIX_WRITEERR || code == NOVRIX_OSUNKNOWN)
              << error.Message();
          EXPECT_EQ(error.OSErrorCode(), kind.error) << error.Message();
        }
        CloseQuietly(table);
        faulty.plan.Clear();
        try {
          const std::string state = State(table);
          if (!raised) {
            EXPECT_EQ(state, after);
          } else {
            EXPECT_TRUE(state == before || state == after) << state;
          }
          if (state == before || operation.repeatable) operation.run(table);
          EXPECT_EQ(State(table), after);
          EXPECT_TRUE(table.VerifyTable());
          table.Open();
          AppendCall(table, 200, "NEXT CALL");
          table.Close();
          EXPECT_NE(State(table).find("NEXT CALL"), std::string::npos);
          EXPECT_EQ(Files(table.DatabaseName()), files);
        } catch (const qv::Exception& error) {
          ADD_FAILURE() << "after the fault cleared: " << error.Message();
          CloseQuietly(table);
        }
      }
    }
  }
  RecordProperty("FaultPoints", points);
  EXPECT_GT(points, 0);
}

// A single-row INSERT with COMMIT FLUSH is on the disk when it returns: outside a transaction its table's files are
// synced; in the caller's transaction its commit decides. A journal sync that fails raises, and the table keeps its
// rows from before: the entry written whole before its sync failed is not replayed by the next open.
TEST_F(TableFaultsTest, AFlushedInsertIsSyncedOrRaisesWithTheRowsFromBefore) {
  MakeTemplate();
  TNOVRIXTable table(nullptr);
  table.SetTableName("qvlog");
  table.SetDatabaseName(FreshCopy());
  const std::size_t syncs = faulty.plan.Add({"qvlog.DAT", FaultOp::Flush, 0});
  const auto run = [&](const std::string& sql) {
    TNOVRIXQuery query(nullptr);
    query.SetDatabaseName(table.DatabaseName());
    query.SQL().SetText(sql);
    query.ExecSQL();
  };
  // A call of the day `day` of January 2026 (the date is the table's key).
  const auto insert = [](int day, const std::string& name) {
    return "INSERT INTO qvlog (DATE, NAME) VALUES ('2026-01-" + std::to_string(10 + day) + "', '" + name + "')";
  };
  struct Step {
    std::string sql;
    bool synced;
  };
  const Step steps[] = {
      {insert(1, "PLAIN"), false},
      {insert(2, "FLUSHED") + " COMMIT FLUSH", true},
      {"START TRANSACTION; " + insert(3, "IN A TRANSACTION") + " COMMIT FLUSH", false},
      {"COMMIT FLUSH", true},
  };
  for (const Step& step : steps) {
    const int before = faulty.plan.Seen(syncs);
    run(step.sql);
    EXPECT_EQ(faulty.plan.Seen(syncs) > before, step.synced) << step.sql;
  }
  const std::string rows = State(table);
  for (const char* name : {"PLAIN", "FLUSHED", "IN A TRANSACTION"}) EXPECT_NE(rows.find(name), std::string::npos);

  faulty.plan.Add({"qvlog.JNL", FaultOp::Flush, 1});
  std::uint16_t code = 0;
  try {
    run(insert(4, "LOST") + " COMMIT FLUSH");
  } catch (const ENOVRIXEngineError& error) {
    code = error.ErrorCode();
  }
  EXPECT_EQ(code, NOVRIX_WRITEERR);
  faulty.plan.Clear();
  EXPECT_EQ(State(table), rows) << "the entry whose sync failed is not replayed";
  EXPECT_TRUE(table.VerifyTable());
}

INSTANTIATE_TEST_SUITE_P(Families, TableFaultsTest, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<FaultedOperation>& info) { return info.param.name; });

} // namespace
} // namespace novrix::testing
