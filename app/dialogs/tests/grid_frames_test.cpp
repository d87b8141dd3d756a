// The grid frames over a call log and a phone book in a temporary db folder: Find Next's walk (groups, collapsed
// groups, the repeated search), the call log's printed pages on a recording target, its deletes in one transaction
// (a failed one rolled back and the view read again), and the phone-book frame's texts, Enter and deletes.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/call_log_frame.h"
#include "app/dialogs/phone_book_frame.h"
#include "app/records/qv_directory.h"
#include "app/records/qv_log.h"
#include "app/records/records_ui.h"
#include "app/records/tests/records_fixture.h"
#include "app/settings/settings.h"
#include "app/telephony/telephony.h"
#include "engine/datasets/query.h"
#include "engine/datasets/session.h"
#include "platform/forms/clipboard.h"
#include "platform/forms/tests/forms_test_base.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_datetime.h"
#include "platform/winsys/input.h"
#include "platform/telephony/simulated_provider.h"
#include "ui/grid/tree_list_support.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using novrix::TNOVRIXTable;

// A listing target that records what is drawn: "H" is 10 units wide and 20 high, every other text 10 units per
// character; pages of 1000 x 1000.
class RecordingTarget final : public TListingTarget {
public:
  explicit RecordingTarget(std::vector<std::string>& lines) : lines_(lines) {}
  void SetTitle(const String& title) override { lines_.push_back("title " + title); }
  void SetFont(const TFont&) override {}
  int PageWidth() override { return 1000; }
  int PageHeight() override { return 1000; }
  int PageNumber() override { return page_; }
  int TextWidth(const String& text) override { return 10 * static_cast<int>(text.size()); }
  int TextHeight(const String&) override { return 20; }
  void TextOut(int x, int y, const String& text) override {
    lines_.push_back(std::to_string(x) + "," + std::to_string(y) + " " + text);
  }
  void BeginDoc() override {
    page_ = 1;
    lines_.push_back("begin");
  }
  void NewPage() override {
    ++page_;
    lines_.push_back("page");
  }
  void EndDoc() override { lines_.push_back("end"); }

private:
  std::vector<std::string>& lines_;
  int page_ = 0;
};

class GridFramesTest : public FormsTest {
protected:
  void SetUp() override {
    FormsTest::SetUp();
    TreeListUnit::Start();
    char pattern[] = "/tmp/qvframes-XXXXXX";
    home = ::mkdtemp(pattern);
    previousProvider = SetLineServiceProvider(provider);
    previousPrivateDir = novrix::Session().PrivateDir();
    novrix::Session().SetPrivateDir(home.string());
    telephony = std::make_unique<AppTelephonyScope>(registry);
    settings = std::make_unique<TSettings>(
        SettingsEnvironment{(home / "quorvel").string(), registry, [](const String& text) { ADD_FAILURE() << text; }});
    AppTelephony().ApplySettings(*settings);
    directory = std::make_unique<TQVDirectory>((home / "db").string(), settings->Formatting, group, ui);
    directory->Open();
    log = std::make_unique<TQVLog>((home / "db").string(), settings->Formatting, group, ui);
    log->Open();
    log->SetViewRange(TLogViewRange::All, true);
    form = app->CreateForm<TForm>();
    form->SetBounds(0, 0, 600, 400);
  }
  void TearDown() override {
    delete form;
    log->Close();
    directory->Close();
    log.reset();
    directory.reset();
    telephony.reset();
    settings.reset();
    SetLineServiceProvider(previousProvider);
    novrix::Session().SetPrivateDir(previousPrivateDir);
    fs::remove_all(home);
    TreeListUnit::Stop();
    FormsTest::TearDown();
  }

  // A call a minute after the previous one.
  void AddCall(const String& name, const String& number, int rings = 1) {
    TCallerIDInfo call;
    call.Name = name;
    call.Number = number;
    call.Rings = static_cast<std::uint16_t>(rings);
    call.DateTime = EncodeDate(2026, 1, 5) + (++calls) / 1440.0;
    log->AddCall(call);
  }
  template <typename T>
  T* Show(T* frame, TDataSet& data) {
    frame->SetParent(form);
    frame->SetAlign(TAlign::alClient);
    frame->AfterConstruction();
    frame->DataSource().SetDataSet(&data);
    form->Show();
    app->ProcessMessages();
    if (TdiTreeListNode* first = frame->QVGrid->GetTopNode()) first->SetFocused(true);
    return frame;
  }
  TSettingsSource Settings() {
    return [this]() -> TSettings& { return *settings; };
  }
  TCallLogFrame* ShowLog() { return Show(new TCallLogFrame(form, Settings(), *log), log->QVLogQuery()); }
  TPhoneBookFrame* ShowPhoneBook() {
    return Show(new TPhoneBookFrame(form, Settings(), *directory), directory->QVNamesTable());
  }
  // The first visible column's text of the focused row.
  static String Focused(TGridFrame& frame) {
    TdiTreeListNode* node = frame.QVGrid->GetFocused();
    return node != nullptr ? frame.QVGrid->GetNodeText(node, 0) : String("(none)");
  }
  // The texts of the boxes shown.
  std::vector<std::string> Told() const {
    std::vector<std::string> texts;
    for (const auto& box : messageBoxes->boxes) texts.push_back(box.text);
    return texts;
  }
  // A statement run on the database behind the frames' backs.
  static void RunSql(const char* database, const char* statement) {
    novrix::TNOVRIXQuery query(nullptr);
    query.SetDatabaseName(database);
    query.SQL().Add(statement);
    query.ExecSQL();
  }
  // qvlog's names, newest first.
  std::vector<std::string> LoggedNames() {
    std::vector<std::string> names;
    novrix::TNOVRIXQuery query(nullptr);
    query.SetDatabaseName("QVLogDB");
    query.SQL().Add("SELECT * FROM QVLog");
    query.Open();
    std::vector<std::pair<double, std::string>> rows;
    for (query.First(); !query.Eof(); query.Next()) {
      rows.emplace_back(query.FieldByName("DATE").AsDateTime(), query.FieldByName("NAME").AsString());
    }
    query.Close();
    std::sort(rows.rbegin(), rows.rend());
    for (const auto& row : rows) names.push_back(row.second);
    return names;
  }
  std::vector<std::string> ShownNames(TGridFrame& frame) {
    std::vector<std::string> names;
    for (int i = 0; i < frame.QVGrid->GetCount(); ++i) names.push_back(frame.QVGrid->GetNodeText(frame.QVGrid->GetNode(i), 0));
    return names;
  }

  fs::path home;
  std::shared_ptr<MemoryRegistryStore> registry = std::make_shared<MemoryRegistryStore>();
  std::shared_ptr<SimulatedProvider> provider = std::make_shared<SimulatedProvider>(registry);
  std::shared_ptr<LineServiceProvider> previousProvider;
  String previousPrivateDir;
  std::unique_ptr<AppTelephonyScope> telephony;
  std::unique_ptr<TSettings> settings;
  TRecordingUI ui;
  TQVDatabaseGroup group;
  std::unique_ptr<TQVDirectory> directory;
  std::unique_ptr<TQVLog> log;
  TForm* form = nullptr;
  int calls = 0;
};

TEST_F(GridFramesTest, TheCallLogShowsItsColumnsNewestFirst) {
  AddCall("SMITH JOHN", "9055551234", 2);
  AddCall("DOE JANE", "5550100", 3);
  TCallLogFrame* frame = ShowLog();
  ASSERT_EQ(frame->QVGrid->GetVisibleCount(), 4);
  std::vector<std::string> captions;
  for (int c = 0; c < 4; ++c) captions.push_back(frame->QVGrid->GetVisibleColumn(c)->GetCaption());
  EXPECT_THAT(captions, ElementsAre("Name", "Number", "Date", "Rings"));
  EXPECT_THAT(ShownNames(*frame), ElementsAre("DOE JANE", "SMITH JOHN"));
  EXPECT_EQ(frame->QVGrid->GetNodeText(frame->QVGrid->GetNode(1), 1), "905-5551234");
}

TEST_F(GridFramesTest, FindNextMovesOnAndSaysWhenNothingIsLeft) {
  for (const char* name : {"BAKER ANN", "John Smith", "DOE JANE", "Smith Ltd"}) AddCall(name, "5550100");
  TCallLogFrame* frame = ShowLog();
  // Newest first: Smith Ltd, DOE JANE, John Smith, BAKER ANN.
  std::vector<std::string> found;
  frame->QVGrid->GetNode(1)->SetFocused(true);
  frame->FindNext("smith", true);
  found.push_back(Focused(*frame));
  frame->FindNext("smith", true);
  found.push_back(Focused(*frame));
  frame->FindNext("smith", false);
  found.push_back(Focused(*frame));
  frame->FindNext("smith", false);
  found.push_back(Focused(*frame));
  EXPECT_THAT(found, ElementsAre("John Smith", "John Smith", "John Smith", "Smith Ltd"));
  EXPECT_THAT(Told(), ElementsAre("No more occurrences of \"SMITH\" found."));
}

TEST_F(GridFramesTest, FindNextWalksGroupsAndReadsNoValuePastARow) {
  for (const char* name : {"ADAMS", "BAKER", "ADAMS", "BAKER"}) AddCall(name, "5550100");
  TCallLogFrame* frame = ShowLog();
  frame->QVGrid->FindColumnByFieldName("NAME")->SetGroupIndex(0);
  frame->QVGrid->FullCollapse();
  app->ProcessMessages();
  ASSERT_EQ(frame->QVGrid->GetCount(), 2);
  TdiTreeListNode* adams = frame->QVGrid->GetNode(0);
  TdiTreeListNode* baker = frame->QVGrid->GetNode(1);
  // The rows inside the collapsed groups are searched (the values are the stored ones).
  frame->QVGrid->GetNode(0)->SetFocused(true);
  frame->FindNext("5550100", true);
  EXPECT_EQ(frame->QVGrid->GetFocused()->Parent(), adams);
  // Upwards from the first row of a group, its group row comes next.
  baker->GetItem(0)->SetFocused(true);
  frame->FindNext("BAKER", false);
  EXPECT_EQ(frame->QVGrid->GetFocused(), baker);
  // A text only past a data row's values is found nowhere.
  frame->FindNext("no such text", true);
  EXPECT_EQ(frame->QVGrid->GetFocused(), baker);
  EXPECT_EQ(frame->PriorRow(adams), nullptr);
  EXPECT_EQ(frame->NextRow(baker->GetItem(baker->GetCount() - 1)), nullptr);
}

TEST_F(GridFramesTest, PrintingLaysOutColumnsAndPages) {
  for (int i = 0; i < 40; ++i) AddCall("CALLER " + std::to_string(i), "5550100");
  TCallLogFrame* frame = ShowLog();
  std::vector<std::string> lines;
  int jobs = 0;
  frame->PrintTarget = [&] {
    ++jobs;
    return std::make_unique<RecordingTarget>(lines);
  };
  VirtualClock virtualClock(EncodeDate(2026, 1, 6));
  const ScopedClock clock(virtualClock);
  frame->Print(1, TPrintRange::prAllPages);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 7),
              ElementsAre("title Quorvel Log", "begin", "50,50 Call log printed on " + DateTimeToStr(EncodeDate(2026, 1, 6)),
                          "50,90 Name", "250,90 Number", "400,90 Date", "600,90 Rings"));
  EXPECT_EQ(lines[7], "50,130 CALLER 39");
  // Rows go on while y stays at or below 1000 - 40 - 100 = 860: 130 + 36 * 20 = 850 is the 37th, the next
  // starts page 2 at 50.
  const auto at = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
  const std::ptrdiff_t footer = at("50,930 Page 1");
  ASSERT_LT(footer, static_cast<std::ptrdiff_t>(lines.size()));
  EXPECT_EQ(lines[footer - 1], "600,850 1");
  EXPECT_EQ(lines[footer + 1], "page");
  EXPECT_EQ(lines[footer + 2], "50,50 CALLER 2");
  EXPECT_EQ(lines[lines.size() - 2], "50,930 Page 2");
  EXPECT_EQ(lines.back(), "end");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "50,90 Name"), 1) << "the captions are not repeated";

  lines.clear();
  jobs = 0;
  frame->Print(2, TPrintRange::prAllPages);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "begin"), 2);
  lines.clear();
  frame->Print(0, TPrintRange::prAllPages);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "begin"), 0);
}

TEST_F(GridFramesTest, PrintingIsRefusedWhileGroupedAndAskedWhenTooWide) {
  AddCall("SMITH", "5550100");
  TCallLogFrame* frame = ShowLog();
  std::vector<std::string> lines;
  frame->PrintTarget = [&] { return std::make_unique<RecordingTarget>(lines); };
  frame->RingsDBCol->SetTag(100);  // right edge 600 + 1000 beyond the page's 1000
  messageBoxes->answers = {IDCANCEL};
  EXPECT_THROW(frame->Print(1, TPrintRange::prAllPages), EAbort);
  EXPECT_THAT(lines, ElementsAre("title Quorvel Log"));
  frame->QVGrid->FindColumnByFieldName("NAME")->SetGroupIndex(0);
  lines.clear();
  EXPECT_THROW(frame->Print(1, TPrintRange::prAllPages), EAbort);
  EXPECT_TRUE(lines.empty());
  EXPECT_THAT(Told(),
              ElementsAre("This print job exceeds the current page width (try reducing the log's font size).  Continue?",
                          "You cannot print the log while grouping by column(s)."));
}

TEST_F(GridFramesTest, DeletingCallsAsksThenKeepsTheFocusAtTheEnd) {
  for (const char* name : {"OLDEST", "MIDDLE", "NEWEST"}) AddCall(name, "5550100");
  settings->ProgOptions.LogConfirmDel = true;
  TCallLogFrame* frame = ShowLog();
  messageBoxes->answers = {IDCANCEL, IDOK};
  frame->QVGrid->GetNode(2)->SetFocused(true);
  EXPECT_THROW(frame->DeleteSelected(true), EAbort);
  EXPECT_THAT(LoggedNames(), ElementsAre("NEWEST", "MIDDLE", "OLDEST"));
  frame->DeleteSelected(false);
  EXPECT_THAT(Told(),
              ElementsAre("Permanently cut selected calls?", "Permanently delete selected calls?"));
  EXPECT_THAT(LoggedNames(), ElementsAre("NEWEST", "MIDDLE"));
  EXPECT_THAT(ShownNames(*frame), ElementsAre("NEWEST", "MIDDLE"));
  EXPECT_EQ(Focused(*frame), "MIDDLE");
  EXPECT_TRUE(frame->QVGrid->GetFocused()->GetSelected() || frame->QVGrid->GetSelectedCount() == 0);
}

TEST_F(GridFramesTest, CutCopiesTheRowThenDeletesIt) {
  for (const char* name : {"OLDER", "NEWER"}) AddCall(name, "5550100");
  TCallLogFrame* frame = ShowLog();
  frame->QVGrid->GetNode(0)->SetFocused(true);
  frame->CutPopup->Click();
  // The row as the grid shows it (the number with its separator), no line ending in a tab.
  EXPECT_THAT(Clipboard().AsText(), ::testing::StartsWith("Name\tNumber\tDate\tRings\r\nNEWER\t555-0100\t"));
  EXPECT_THAT(Clipboard().AsText(), ::testing::Not(::testing::HasSubstr("\t\r\n")));
  EXPECT_THAT(LoggedNames(), ElementsAre("OLDER"));
  EXPECT_EQ(Screen->Cursor(), crDefault) << "the hourglass is gone";
  frame->SelectAllPopup->Click();
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

// Select All selects every call, and deleting the selection takes them all in one transaction.
TEST_F(GridFramesTest, SelectAllThenDeleteTakesEveryCall) {
  for (const char* name : {"FIRST", "SECOND", "THIRD"}) AddCall(name, "5550100");
  TCallLogFrame* frame = ShowLog();
  frame->SelectAllPopup->Click();
  EXPECT_EQ(frame->QVGrid->GetSelectedCount(), 3);
  frame->DeleteSelected(false);
  EXPECT_FALSE(log->QVDatabaseDB().InTransaction());
  EXPECT_THAT(LoggedNames(), ::testing::IsEmpty());
  EXPECT_THAT(ShownNames(*frame), ::testing::IsEmpty());
}

// A selection whose second delete fails is rolled back whole: the call deleted before it comes back.
TEST_F(GridFramesTest, ASelectionWhoseSecondDeleteFailsKeepsEveryCall) {
  for (const char* name : {"FIRST", "SECOND", "THIRD"}) AddCall(name, "5550100");
  TCallLogFrame* frame = ShowLog();
  frame->SelectAllPopup->Click();
  ASSERT_EQ(frame->QVGrid->GetSelectedCount(), 3);
  RunSql("QVLogDB", "DELETE FROM QVLog WHERE NAME = 'SECOND'");
  EXPECT_ANY_THROW(frame->DeleteSelected(false));
  EXPECT_FALSE(log->QVDatabaseDB().InTransaction());
  EXPECT_THAT(LoggedNames(), ElementsAre("THIRD", "FIRST"));
  EXPECT_THAT(ShownNames(*frame), ElementsAre("THIRD", "FIRST"));
}

// A delete that fails inside the transaction leaves every call, and the view is read again.
TEST_F(GridFramesTest, AFailedDeleteIsRolledBackAndTheViewShowsTheCalls) {
  for (const char* name : {"FIRST", "SECOND"}) AddCall(name, "5550100");
  TCallLogFrame* frame = ShowLog();
  frame->QVGrid->GetNode(0)->SetFocused(true);
  // The call goes behind the view's back: deleting it from the view finds no row.
  RunSql("QVLogDB", "DELETE FROM QVLog WHERE NAME = 'SECOND'");
  EXPECT_ANY_THROW(frame->DeleteSelected(false));
  EXPECT_FALSE(log->QVDatabaseDB().InTransaction());
  EXPECT_THAT(LoggedNames(), ElementsAre("FIRST"));
  EXPECT_THAT(ShownNames(*frame), ElementsAre("FIRST"));
}

// A logged call is one row more in the grid where a rebuild puts it, with the focus and the selection a rebuild
// gives, and every row still moves the view to its own call. Each case logs the same call twice: once joining the
// view alone, once after a change behind the view's back (a rebuild), from the same rows and the same selection.
TEST_F(GridFramesTest, ALoggedCallIsTheOneRowARebuildAddsAndEveryRowFindsItsCall) {
  const TDateTime day = EncodeDate(2026, 1, 5);
  for (const char* name : {"DELTA", "ALPHA", "CHARLIE", "FOXTROT"}) AddCall(name, "5550100");
  TCallLogFrame* frame = ShowLog();
  TdiVOVora& grid = *frame->QVGrid;
  novrix::TNOVRIXQuery& view = log->QVLogQuery();
  int reads = 0;
  CountOpens(view, reads);
  // A rebuild deletes every row before it reads them again.
  int deletions = 0;
  grid.OnDeletion = [&](TComponent*, TdiTreeListNode*) { ++deletions; };
  const auto state = [&] {
    std::string out;
    for (int i = 0; i < grid.GetCount(); ++i) {
      TdiTreeListNode* node = grid.GetNode(i);
      out += std::string(node == grid.GetFocused() ? ">" : " ") + (grid.IsNodeSelected(node) ? "*" : " ");
      for (int c = 0; c < 4; ++c) out += grid.GetNodeText(node, c) + "|";
      out += "\n";
    }
    return out + "count " + std::to_string(view.RecordCount()) + " selected " +
           std::to_string(grid.GetSelectedCount());
  };
  const auto log = [&](const char* name, TDateTime date) {
    TCallerIDInfo call;
    call.Name = name;
    call.Number = "5550100";
    call.Rings = 1;
    call.DateTime = date;
    this->log->AddCall(call);
  };
  struct Case {
    const char* what;
    const char* sortedBy;  // the column sorted up, none: the date down
    int selected;          // the row focused and selected before the call, -1: none
    const char* name;
    TDateTime date;
    bool oneRow;  // the grid adds the call's row alone: the view's first row, no selection to follow
  };
  const Case cases[] = {
      {"the newest call", nullptr, -1, "ECHO", day + 10 / 1440.0, true},
      {"a call between two", nullptr, 1, "BRAVO", day + 2.5 / 1440.0, false},
      {"the newest call sorted by name", "NAME", 2, "BETA", day + 11 / 1440.0, false},
      {"the newest call sorted by name, no row selected", "NAME", -1, "ZULU", day + 12 / 1440.0, true},
      {"an old call sorted by name", "NAME", 0, "GOLF", day - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.sortedBy != nullptr) grid.FindColumnByFieldName(c.sortedBy)->SetSorted(TdiTreeListColumnSort::csUp);
    const auto select = [&] {
      grid.ClearSelection();
      if (c.selected < 0) return;
      grid.GetNode(c.selected)->SetFocused(true);
      grid.GetNode(c.selected)->SetSelected(true);
    };
    select();
    reads = 0;
    deletions = 0;
    log(c.name, c.date);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(deletions == 0, c.oneRow);
    const std::string alone = state();
    // The same call again, after a change the view did not make.
    RunSql("QVLogDB", ("DELETE FROM QVLog WHERE NAME = '" + std::string(c.name) + "'").c_str());
    this->log->Refresh(false);
    select();
    // An entry without numbers: the phone book changed, no row of the view did.
    novrix::TNOVRIXTable& names = directory->QVNamesTable();
    if (!names.Active()) names.Open();
    names.Append();
    names.FieldByName("NAME").SetAsString(c.name);
    names.Post();
    reads = 0;
    log(c.name, c.date);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(state(), alone);
    for (int i = 0; i < grid.GetCount(); ++i) {
      TdiTreeListNode* node = grid.GetNode(i);
      node->SetFocused(true);
      const auto* row = dynamic_cast<TdiVOVoraNode*>(node);
      ASSERT_NE(row, nullptr);
      EXPECT_TRUE(SameVariant(row->KeyValue, view.FieldByName("DATE").Value())) << i;
    }
  }
}

TEST_F(GridFramesTest, ThePhoneBookShowsPrioritiesAndFileNames) {
  struct Case {
    const char* stored;
    const char* shown;
  };
  for (const Case& c : {Case{"N", "Normal"}, {"B", "Blocked"}, {"L", "Low"}, {"H", "High"}, {"X", "X"}, {"", ""}}) {
    EXPECT_EQ(TPhoneBookFrame::PriorityText(c.stored), c.shown) << c.stored;
  }
  for (const Case& c : {Case{"/home/a/Sounds/ring.wav", "ring.wav"}, {"ring.wav", "ring.wav"}, {"C:ring.wav", "C:ring.wav"},
                        {"/sounds/", ""}}) {
    EXPECT_EQ(TPhoneBookFrame::FileNameOf(c.stored), c.shown) << c.stored;
  }
  TNOVRIXTable& names = directory->QVNamesTable();
  names.Append();
  names.FieldByName("NAME").SetAsString("Smith");
  names.FieldByName("PRIORITY").SetAsString("L");
  names.FieldByName("SOUND_FILE").SetAsString("/home/a/ring.wav");
  names.Post();
  settings->ProgOptions.PBStripDir = true;
  TPhoneBookFrame* frame = ShowPhoneBook();
  TdiTreeListNode* row = frame->QVGrid->GetNode(0);
  EXPECT_EQ(frame->QVGrid->GetNodeText(row, 1), "Low");
  EXPECT_EQ(frame->QVGrid->GetNodeText(row, 2), "ring.wav");
}

TEST_F(GridFramesTest, EnterOnAnEmptyPhoneBookOpensNothing) {
  TPhoneBookFrame* frame = ShowPhoneBook();
  int key = VK_RETURN;
  frame->QVGridKeyDown(key);
  EXPECT_EQ(Screen->FormCount(), 1);
  EXPECT_FALSE(frame->Changed);
}

TEST_F(GridFramesTest, DeletingAnEntryTakesItsNumbersInOneTransaction) {
  for (const char* name : {"Adams", "Baker"}) {
    TNOVRIXTable& names = directory->QVNamesTable();
    names.Append();
    names.FieldByName("NAME").SetAsString(name);
    names.Post();
    const std::int32_t record = names.FieldByName("RECORD_NUM").AsInteger();
    EXPECT_TRUE(directory->AddNumber(record, std::string(name) == "Adams" ? "5550001" : "5550002", ""));
  }
  settings->ProgOptions.PBConfirmDel = true;
  TPhoneBookFrame* frame = ShowPhoneBook();
  frame->QVGrid->GetNode(0)->SetFocused(true);
  frame->DeleteSelected(false);
  EXPECT_THAT(Told(), ElementsAre("Permanently delete selected entries?"));
  EXPECT_TRUE(frame->Changed);
  EXPECT_THAT(ShownNames(*frame), ElementsAre("Baker"));
  EXPECT_EQ(directory->GetRecord("5550001").Name, "");
  EXPECT_EQ(directory->GetRecord("5550002").Name, "Baker");
  EXPECT_FALSE(directory->QVDatabaseDB().InTransaction());
}

// A delete that fails is rolled back (the numbers it had deleted come back) and the grid shows the table again
// rather than the rows it had before.
TEST_F(GridFramesTest, AFailedEntryDeleteIsRolledBackAndTheTableShownAgain) {
  std::int32_t adams = 0;
  for (const char* name : {"Adams", "Baker"}) {
    TNOVRIXTable& names = directory->QVNamesTable();
    names.Append();
    names.FieldByName("NAME").SetAsString(name);
    names.Post();
    if (std::string(name) == "Adams") adams = names.FieldByName("RECORD_NUM").AsInteger();
  }
  EXPECT_TRUE(directory->AddNumber(adams, "5550001", "Home"));
  TPhoneBookFrame* frame = ShowPhoneBook();
  frame->QVGrid->GetNode(0)->SetFocused(true);
  // The entry row goes behind the frame's back; its number stays.
  RunSql("QVDirectoryDB", "DELETE FROM QVNames WHERE NAME = 'Adams'");
  EXPECT_ANY_THROW(frame->DeleteSelected(false));
  EXPECT_FALSE(directory->QVDatabaseDB().InTransaction());
  EXPECT_FALSE(frame->Changed);
  EXPECT_THAT(ShownNames(*frame), ElementsAre("Baker"));
  novrix::TNOVRIXQuery numbers(nullptr);
  numbers.SetDatabaseName("QVDirectoryDB");
  numbers.SQL().Add("SELECT * FROM QVNumbers WHERE PHONE_NUM = '5550001'");
  numbers.Open();
  EXPECT_FALSE(numbers.IsEmpty()) << "the numbers' delete was rolled back";
  numbers.Close();
}

TEST_F(GridFramesTest, ThePhoneBookIsNotPrinted) {
  TPhoneBookFrame* frame = ShowPhoneBook();
  frame->Print(1, TPrintRange::prAllPages);
  EXPECT_THAT(Told(), ElementsAre("Printing from the Phone Book is not currently supported."));
}

} // namespace
} // namespace qv::testing
