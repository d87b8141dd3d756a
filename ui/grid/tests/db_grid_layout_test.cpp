// The data grid's stored column layout: the settings-file bytes, replacing only the grid's own sections, loading
// stored values (order, grouping, bad values), the registry form, the automatic load and save, and a layout made
// with the mouse coming back pixel for pixel on a new grid.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/config/registry.h"
#include "platform/config/registry_store.h"
#include "platform/rtl/strings.h"
#include "platform/winsys/exception_handler.h"
#include "platform/winsys/input.h"
#include "ui/grid/db_grid.h"
#include "ui/grid/tests/db_grid_fixture.h"
#include "ui/grid/tests/golden.h"

namespace qv::testing {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Lines joined the way the settings file ends them.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

class LayoutGrid : public TdiVOVora {
public:
  using TdiVOVora::TdiVOVora;
  using TdiVOVora::Loaded;
};

// A grid named QVGrid on the form CallLogFrame over five calls, in load-all mode, with the columns Name, Count,
// Kind and Note (a BLOB), 80 pixels wide; the settings files go to a temporary folder.
class GridLayoutTest : public GridFormTest {
protected:
  void SetUp() override {
    GridFormTest::SetUp();
    char pattern[] = "/tmp/qv-grid-layout-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    ini = folder + "/settings.ini";
    form->SetName("CallLogFrame");
    for (const auto& [text, kind] : std::vector<std::pair<const char*, int>>{
             {"B", 1}, {"A", 2}, {"B", 2}, {"C", 1}, {"A", 1}}) {
      data->AddRow(text, data->RecordCount() + 1, kind);
    }
    data->First();
    grid = MakeGrid();
    ShowForm();
  }
  void TearDown() override {
    ResetInput();
    GridFormTest::TearDown();
    std::filesystem::remove_all(folder);
  }
  // With a file name or a key path the grid stores its layout there by itself and is loaded (Loaded) before its data source is
  // set, as a grid read from a form description is.
  LayoutGrid* MakeGrid(const String& iniFile = "", const String& registryPath = "") {
    auto* made = Make<LayoutGrid>(*form, form, "QVGrid", {0, 0, 400, 200});
    made->SetBorderStyle(TFormBorderStyle::bsNone);
    for (const char* field : {"NAME", "COUNT", "KIND", "NOTE"}) {
      TdiDBTreeListColumn* column = made->CreateColumn(TdiVOVoraColumn::Class());
      column->SetName(String(1, field[0]) + AnsiLowerCase(String(field + 1)));
      column->SetFieldName(field);
      column->SetWidth(80);
    }
    TdiVOVoraOptions options = made->GetOptions();
    options.Include(TdiVOVoraOption::egoLoadAllRecords);
    if (!iniFile.empty()) options.Include(TdiVOVoraOption::egoStoreToIniFile);
    if (!registryPath.empty()) options.Include(TdiVOVoraOption::egoStoreToRegistry);
    made->SetOptions(options);
    made->SetIniFileName(iniFile);
    made->SetRegistryPath(registryPath);
    made->SetKeyField("COUNT");
    if (!iniFile.empty() || !registryPath.empty()) made->Loaded();
    made->SetDataSource(source.get());
    return made;
  }
  TdiDBTreeListColumn* Column(const char* name) { return grid->ColumnByName(name); }
  // The columns in column order, each "Name" with "-" when hidden, "g<level>" when grouped, its width when not 80
  // and "^"/"v" for an ascending/descending mark.
  std::string Layout() {
    std::string out;
    for (int i = 0; i < grid->GetColumnsCount(); ++i) {
      const TdiDBTreeListColumn& column = *grid->GetColumn(i);
      if (!out.empty()) out += " ";
      out += column.Name();
      if (!column.GetVisible()) out += "-";
      if (column.GroupIndex() != -1) out += "g" + std::to_string(column.GroupIndex());
      if (column.GetWidth() != 80) out += "w" + std::to_string(column.GetWidth());
      if (column.Sorted() == TdiTreeListColumnSort::csUp) out += "^";
      if (column.Sorted() == TdiTreeListColumnSort::csDown) out += "v";
    }
    return out;
  }
  static std::string ColumnSection(const std::string& column, const std::string& visible, const std::string& index,
                                   const std::string& group, const std::string& width, const std::string& sorted) {
    return Lines({"[CallLogFrame_QVGrid\\" + column + "]", "Visible=" + visible, "Index=" + index,
                  "GroupIndex=" + group, "Width=" + width, "Sorted=" + sorted});
  }

  std::string folder;
  std::string ini;
  LayoutGrid* grid = nullptr;
};

TEST_F(GridLayoutTest, SavingWritesEveryColumnInColumnOrder) {
  Column("Kind")->SetIndex(0);
  Column("Name")->SetGroupIndex(0);
  Column("Note")->SetVisible(false);
  Column("Count")->SetWidth(95);
  Column("Count")->SetSorted(TdiTreeListColumnSort::csDown);
  grid->SetShowGroupPanel(true);
  grid->SaveToIniFile(ini);
  EXPECT_EQ(ReadFile(ini), Lines({"[CallLogFrame_QVGrid]", "ShowGroupPanel=1", ""}) +
                               ColumnSection("Kind", "1", "0", "-1", "80", "0") + "\r\n" +
                               ColumnSection("Name", "0", "1", "0", "80", "2") + "\r\n" +
                               ColumnSection("Count", "1", "2", "-1", "95", "1") + "\r\n" +
                               ColumnSection("Note", "0", "3", "-1", "80", "0"));

  // Saved again after a change: the same sections, rewritten in place.
  grid->SetShowGroupPanel(false);
  grid->SaveToIniFile(ini);
  EXPECT_NE(ReadFile(ini).find("[CallLogFrame_QVGrid]\r\nShowGroupPanel=0\r\n"), std::string::npos);

  // Without a parent the prefix is "_" and the grid's name.
  grid->SetParent(nullptr);
  EXPECT_EQ(grid->LayoutSectionPrefix(), "_QVGrid");
}

TEST_F(GridLayoutTest, SavingReplacesOnlyTheGridsOwnSections) {
  form->SetName("LogFrame");
  grid->SetName("Grid");
  const std::string others = Lines({"[Settings]", "Port=COM2", "", "[LogFrame_Grid2]", "ShowGroupPanel=1", "",
                                    "[LogFrame_Grid2\\Name]", "Width=33", ""});
  WriteFile(ini, others + Lines({"[logframe_grid\\Gone]", "Width=1", "", "[LogFrame_Grid]", "ShowGroupPanel=1"}));
  Column("Note")->SetName("");
  grid->SaveToIniFile(ini);
  const std::string saved = ReadFile(ini);
  EXPECT_EQ(saved.substr(0, others.size()), others) << "another grid's and the program's sections stay";
  EXPECT_EQ(saved.find("Gone"), std::string::npos) << "a section of a column that no longer exists goes";
  EXPECT_NE(saved.find("[LogFrame_Grid]\r\nShowGroupPanel=0\r\n"), std::string::npos);
  for (const char* column : {"Name", "Count", "Kind"}) {
    EXPECT_NE(saved.find(std::string("[LogFrame_Grid\\") + column + "]"), std::string::npos) << column;
  }
  EXPECT_EQ(saved.find("[LogFrame_Grid\\]"), std::string::npos) << "an unnamed column writes nothing";
}

TEST_F(GridLayoutTest, LoadingAppliesTheStoredValues) {
  struct Case {
    const char* what;
    std::string file;
    std::string layout;
  } cases[] = {
      {"missing file", "", "Name Count^ Kind Note"},
      {"other sections only", Lines({"[Settings]", "Port=1"}), "Name Count^ Kind Note"},
      {"indexes order the columns",
       Lines({"[CallLogFrame_QVGrid\\Name]", "Index=5", "[CallLogFrame_QVGrid\\Count]", "Index=2",
              "[CallLogFrame_QVGrid\\Kind]", "Index=9", "[CallLogFrame_QVGrid\\Note]", "Index=12"}),
       "Count^ Name Kind Note"},
      {"equal indexes keep column order",
       Lines({"[CallLogFrame_QVGrid\\Name]", "Index=1", "[CallLogFrame_QVGrid\\Count]", "Index=1",
              "[CallLogFrame_QVGrid\\Kind]", "Index=0"}),
       "Kind Name Count^ Note"},
      {"shown and grouped ends hidden", Lines({"[CallLogFrame_QVGrid\\Kind]", "Visible=1", "GroupIndex=0"}),
       "Name Count^ Kind-g0^ Note"},
      {"bad width and sort mark", Lines({"[CallLogFrame_QVGrid\\Count]", "Width=abc", "Sorted=7"}),
       "Name Count Kind Note"},
      {"width and mark", Lines({"[CallLogFrame_QVGrid\\Count]", "Width=120", "Sorted=1"}),
       "Name Countw120v Kind Note"},
      {"a BLOB column is not grouped", Lines({"[CallLogFrame_QVGrid\\Note]", "GroupIndex=0"}),
       "Name Count^ Kind Note"},
      {"names without case", Lines({"[calllogframe_qvgrid\\NAME]", "visible=0"}), "Name- Count^ Kind Note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(ini);
    if (!c.file.empty()) WriteFile(ini, c.file);
    Column("Count")->SetSorted(TdiTreeListColumnSort::csUp);
    grid->LoadFromIniFile(ini);
    EXPECT_EQ(Layout(), c.layout);
    // Back to the built layout for the next case.
    for (const char* name : {"Name", "Count", "Kind", "Note"}) {
      TdiDBTreeListColumn* column = Column(name);
      column->SetGroupIndex(-1);
      column->SetVisible(true);
      column->SetWidth(80);
      column->SetSorted(TdiTreeListColumnSort::csNone);
    }
    for (int i = 0; const char* name : {"Name", "Count", "Kind", "Note"}) Column(name)->SetIndex(i++);
  }
}

TEST_F(GridLayoutTest, TheWholeLoadReadsTheRecordsOnce) {
  WriteFile(ini, Lines({"[CallLogFrame_QVGrid\\Name]", "GroupIndex=0", "[CallLogFrame_QVGrid\\Kind]",
                        "GroupIndex=1", "[CallLogFrame_QVGrid\\Count]", "Sorted=1", "Index=0"}));
  int reads = data->reads;
  grid->ReLoadGroupList();
  const int reload = data->reads - reads;
  reads = data->reads;
  grid->LoadFromIniFile(ini);
  EXPECT_EQ(data->reads - reads, reload) << "one reload";
  EXPECT_EQ(Layout(), "Name-g0^ Countv Kind-g1^ Note") << "Count's 0 and Name's own index: column order";
  EXPECT_EQ(grid->GroupColumnsCount(), 2);
  // A mark read while loading orders the rows: the groups' first rows by descending count.
  TdiTreeListNode* a = grid->GetNode(0);
  ASSERT_EQ(a->GetCount(), 2);
  EXPECT_EQ(static_cast<TdiVOVoraNode*>(a->GetItem(0)->GetItem(0))->KeyValue.ToInteger(), 5);
}

TEST_F(GridLayoutTest, TheRegistryFormRoundTrips) {
  const std::shared_ptr<RegistryStore> store = std::make_shared<MemoryRegistryStore>();
  const std::shared_ptr<RegistryStore> previous = SetRegistryStore(store);
  Column("Kind")->SetIndex(0);
  Column("Count")->SetWidth(110);
  Column("Name")->SetSorted(TdiTreeListColumnSort::csDown);
  Column("Note")->SetVisible(false);
  grid->SetShowGroupPanel(true);
  const std::string saved = Layout();
  grid->SaveToRegistry("Software\\Quorvel\\CallLog");
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\Quorvel\\CallLog\\Count"));
  EXPECT_EQ(registry.GetValueNames(), (std::vector<String>{"Visible", "Index", "GroupIndex", "Width", "Sorted"}));
  EXPECT_EQ(registry.ReadInteger("Width"), 110);

  for (const char* name : {"Name", "Count", "Kind", "Note"}) {
    Column(name)->SetSorted(TdiTreeListColumnSort::csNone);
    Column(name)->SetVisible(true);
  }
  Column("Kind")->SetIndex(3);
  Column("Count")->SetWidth(80);
  grid->SetShowGroupPanel(false);
  const std::string changed = Layout();
  grid->LoadFromRegistry("Software\\Quorvel\\Missing");
  EXPECT_EQ(Layout(), changed) << "a missing key changes nothing";
  grid->LoadFromRegistry("Software\\Quorvel\\CallLog");
  EXPECT_EQ(Layout(), saved);
  EXPECT_TRUE(grid->ShowGroupPanel());
  SetRegistryStore(previous);
}

// A memory registry that refuses every change while `refuse` is set, as a store whose file cannot be written does.
class RefusingRegistry final : public RegistryStore {
public:
  void Read(HKEY root, const std::function<void(const RegKey&)>& read) override { store.Read(root, read); }
  bool Update(HKEY root, const std::function<bool(RegKey&)>& change) override {
    return !refuse && store.Update(root, change);
  }
  // The whole tree of the current user's root.
  RegKey Tree() {
    RegKey tree;
    store.Read(HKEY_CURRENT_USER, [&](const RegKey& root) { tree = root; });
    return tree;
  }
  MemoryRegistryStore store;
  bool refuse = false;
};

class GridRegistryLayoutTest : public GridLayoutTest {
protected:
  void SetUp() override {
    GridLayoutTest::SetUp();
    previous = SetRegistryStore(registry);
  }
  void TearDown() override {
    SetRegistryStore(previous);
    GridLayoutTest::TearDown();
  }
  std::shared_ptr<RefusingRegistry> registry = std::make_shared<RefusingRegistry>();
  std::shared_ptr<RegistryStore> previous;
};

TEST_F(GridRegistryLayoutTest, AFailedSaveRaisesAndKeepsTheStoredLayout) {
  grid->SaveToRegistry("Software\\Quorvel\\CallLog");
  const RegKey stored = registry->Tree();
  Column("Count")->SetWidth(120);
  grid->SetShowGroupPanel(true);
  registry->refuse = true;
  EXPECT_THROW(grid->SaveToRegistry("Software\\Quorvel\\CallLog"), ERegistryException);
  registry->refuse = false;
  EXPECT_EQ(registry->Tree(), stored) << "a refused change";

  // A key the store can hold whose column subkeys would nest too deep: not even the group panel flag is written.
  String deep = "Software";
  for (int level = 1; level < kMaxKeyDepth; ++level) deep += "\\k";
  EXPECT_THROW(grid->SaveToRegistry(deep), ERegistryException);
  EXPECT_EQ(registry->Tree(), stored) << "subkeys too deep";
  EXPECT_THROW(grid->SaveToRegistry("Software\\" + String(kMaxKeyNameLength + 1, 'n')), ERegistryException);
  EXPECT_EQ(registry->Tree(), stored) << "a name too long";
}

TEST_F(GridRegistryLayoutTest, LoadedAppliesTheKeyAndDestructionSavesIt) {
  const String path = "Software\\Quorvel\\CallLog";
  Column("Kind")->SetIndex(0);
  Column("Kind")->SetWidth(60);
  Column("Name")->SetSorted(TdiTreeListColumnSort::csUp);
  grid->SaveToRegistry(path);
  delete grid;
  grid = MakeGrid("", path);
  EXPECT_EQ(Layout(), "Kindw60 Name^ Count Note");
  EXPECT_EQ(grid->GetNodeText(grid->GetNode(0), 1), "A") << "the mark read while loading sorts the rows";

  Column("Count")->SetWidth(70);
  delete grid;
  TRegistry reader;
  ASSERT_TRUE(reader.OpenKeyReadOnly("\\Software\\Quorvel\\CallLog\\Count"));
  EXPECT_EQ(reader.ReadInteger("Width"), 70);

  // A save that fails at destruction reaches the application's exception handler and changes nothing stored.
  std::vector<String> errors;
  const ExceptionHandler handler = SetExceptionHandler([&](const Exception& error) { errors.push_back(error.Message()); });
  grid = MakeGrid("", path);
  Column("Count")->SetWidth(75);
  const RegKey stored = registry->Tree();
  registry->refuse = true;
  delete grid;
  grid = nullptr;
  SetExceptionHandler(handler);
  registry->refuse = false;
  EXPECT_EQ(errors, std::vector<String>{"Failed to set data for 'ShowGroupPanel'"});
  EXPECT_EQ(registry->Tree(), stored);
}

TEST_F(GridLayoutTest, LoadedAppliesTheFileAndDestructionSavesIt) {
  delete grid;
  WriteFile(ini, Lines({"[CallLogFrame_QVGrid\\Kind]", "Index=0", "Width=60", "[CallLogFrame_QVGrid\\Name]",
                        "Index=1", "Sorted=2"}));
  grid = MakeGrid(ini);
  EXPECT_EQ(Layout(), "Kindw60 Name^ Count Note");
  EXPECT_EQ(grid->GetNodeText(grid->GetNode(0), 1), "A") << "the mark read while loading sorts the rows";

  Column("Count")->SetWidth(70);
  delete grid;
  EXPECT_NE(ReadFile(ini).find(ColumnSection("Count", "1", "2", "-1", "70", "0")), std::string::npos);

  // Closing the form, which destroys the columns before the grid, saves every column too.
  grid = MakeGrid(ini);
  Column("Count")->SetWidth(75);
  delete form;
  form = nullptr;
  EXPECT_NE(ReadFile(ini).find(ColumnSection("Count", "1", "2", "-1", "75", "0")), std::string::npos);
  EXPECT_NE(ReadFile(ini).find("[CallLogFrame_QVGrid\\Note]"), std::string::npos);
  form = app->CreateForm<TForm>();
  form->SetName("CallLogFrame");
  form->SetBounds(0, 0, 800, 700);
  ShowForm();

  // In grid mode the ungrouped marks read from the file go.
  grid = MakeGrid(ini);
  TdiVOVoraOptions gridMode = grid->GetOptions();
  gridMode.Exclude(TdiVOVoraOption::egoLoadAllRecords);
  grid->SetOptions(gridMode);
  grid->Loaded();  // as a grid built for grid mode is
  EXPECT_EQ(Layout(), "Kindw60 Name Countw75 Note");
}

// A column moved by a header drag or by a call tells the grid's handler once, with the visible positions before
// the move; a hidden column counts in neither.
TEST_F(GridLayoutTest, AMovedColumnTellsTheHandler) {
  std::vector<std::string> moved;
  grid->OnColumnMoved = [&](TComponent* sender, int from, int to) {
    EXPECT_EQ(sender, grid);
    moved.push_back(std::to_string(from) + ">" + std::to_string(to) + " " + Layout());
  };
  const auto at = [this](int x, int y) { return grid->ClientToScreen({x, y}); };
  InputMouseMove(at(120, 8));
  InputMouseDown(MouseButton::Left, at(120, 8));
  for (int x = 110; x >= 10; x -= 20) InputMouseMove(at(x, 8));
  InputMouseUp(MouseButton::Left, at(10, 8));
  app->ProcessMessages();
  Column("Name")->SetVisible(false);
  grid->ColumnMoved(0, 2);
  grid->ColumnMoved(1, 1);
  EXPECT_EQ(moved, (std::vector<std::string>{"1>0 Count Name Kind Note", "0>2 Name- Kind Note Count",
                                             "1>1 Name- Kind Note Count"}));
}

// Columns moved and sized with the mouse, one grouped, one sorted by a header click: a new grid that loads the
// saved layout looks the same.
TEST_F(GridLayoutTest, ALayoutMadeWithTheMouseComesBackOnANewGrid) {
  const auto at = [this](int x, int y) { return grid->ClientToScreen({x, y}); };
  const auto drag = [&](TPoint from, TPoint to) {
    InputMouseMove(at(from.X, from.Y));
    InputMouseDown(MouseButton::Left, at(from.X, from.Y));
    for (int step = 1; step <= 8; ++step) {
      InputMouseMove(at(from.X + (to.X - from.X) * step / 8, from.Y + (to.Y - from.Y) * step / 8));
    }
    InputMouseUp(MouseButton::Left, at(to.X, to.Y));
    app->ProcessMessages();
  };
  drag({120, 8}, {10, 8});  // Count before Name
  ASSERT_EQ(grid->GetVisibleColumn(0), Column("Count"));
  drag({79, 8}, {119, 8});  // Count's right edge: 120 wide
  ASSERT_EQ(Column("Count")->GetWidth(), 120);
  Column("Kind")->SetGroupIndex(0);
  grid->FullExpand();
  InputClick(MouseButton::Left, at(150, 8));  // Name, second now
  app->ProcessMessages();
  ASSERT_EQ(Column("Name")->Sorted(), TdiTreeListColumnSort::csUp);
  grid->SaveToIniFile(ini);
  // The focus is no part of the layout: both grids have it, on the first record row.
  const auto focusFirstRow = [this] {
    grid->SetFocus();
    grid->SetFocusedNode(grid->GetNode(0)->GetItem(0), 0, true);
    app->ProcessMessages();
  };
  focusFirstRow();
  const std::shared_ptr<TSurface> before = RenderWindow(grid->Handle());

  delete grid;
  grid = MakeGrid();
  grid->LoadFromIniFile(ini);
  grid->FullExpand();
  focusFirstRow();
  EXPECT_EQ(Layout(), "Countw120 Name^ Kind-g0^ Note");
  EXPECT_TRUE(MatchesGolden(*before, "layout_round_trip"));
  ExpectMatchesGolden(grid->Handle(), "layout_round_trip");
}

} // namespace
} // namespace qv::testing
