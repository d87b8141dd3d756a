/*
 * Checks the path string helpers, the creation of temporary file names and the file lookups.
 * String helpers are tested as tables of results against expectations. Tests that need the disk
 * work in a TempFolder, while in-memory files are played by a FakeCatalog that ScopedCatalog
 * installs and later takes out again. The catalog is process-wide state, so what a lookup answers
 * depends on which catalog is installed at the time of the call.
 */
#include "engine/support/path_utilities.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "engine/errors/engine_error.h"

namespace novrix {
namespace {

struct Case {
  String got;
  String expected;
};

void ExpectCases(std::initializer_list<Case> cases) {
  int i = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.expected) << "case " << i++;
  }
}

// Blanks around a path are trimmed before the separator is considered, so a blank path stays empty
// and does not turn into the root. The result is capped at 255 characters: for 300 letters the cap
// leaves no room for a separator. RemoveBS takes off one separator, the RemoveAll forms take off
// the whole run. RemoveDriveRoot cuts through the first separator, wherever it is, so "data/x"
// becomes "x".
TEST(PathRoutines, SeparatorsAreAddedAndRemovedOnTrimmedPaths) {
  ExpectCases({
      {AddBS(""), ""},                       {AddBS("  "), ""},
      {AddBS("/db"), "/db/"},                {AddBS(" /db/ "), "/db/"},
      {AddBS(String(300, 'd')), String(255, 'd')},
      {RemoveBS("/db//"), "/db/"},           {RemoveLeadingBS("//db"), "/db"},
      {RemoveAllTrailingBS(" /db// "), "/db"}, {RemoveAllLeadingBS("//db/"), "db/"},
      {RemoveAllBS("//remote/db//"), "remote/db"},
      {AddFS("a"), "a/"},                    {RemoveFS("a/"), "a"},
      {RemoveLastDir("/data/db/x"), "/data/db"}, {RemoveLastDir("x"), "x"},
      {RemoveDriveRoot("/data/x"), "data/x"}, {RemoveDriveRoot("data/x"), "x"}, {RemoveDriveRoot("x"), "x"},
  });
  String name = "db\\sub\\table";
  ConvertSlashes(name);
  EXPECT_EQ(name, "db/sub/table");
  // An empty name counts as containing a directory; otherwise a separator decides.
  EXPECT_TRUE(ContainsDirectory(""));
  EXPECT_TRUE(ContainsDirectory("db/qvlog"));
  EXPECT_FALSE(ContainsDirectory("qvlog"));
}

// An empty extension argument means whichever extension is there, but a dot in a directory name
// does not start one, so "/dir.x/file" is unchanged. EnsureFileExt replaces the extension if it
// matches the second argument and otherwise appends the third, which turns "name.txt" into
// "name.txt.IDX".
TEST(PathRoutines, ExtensionsAreComparedIgnoringCase) {
  ExpectCases({
      {ExtractFileRoot("table.dat", ".DAT"), "table"},
      {ExtractFileRoot("table.dat", ".IDX"), "table.dat"},
      {ExtractFileRoot("table.dat", ""), "table"},
      {ExtractFileRoot("/dir.x/file", ""), "/dir.x/file"},
      {ExtractFileRoot("/dir/table.dat", ".dat"), "/dir/table"},
      {StripFilePathAndExtension("/db/qvlog.DAT", ".dat"), "qvlog"},
      {StripFilePathAndExtension("/db/qvlog.DAT", ".idx"), "qvlog.DAT"},
      {StripFilePathAndExtension("qvlog", ""), "qvlog"},
      {EnsureFileExt("name.dat", ".DAT", ".IDX"), "name.IDX"},
      {EnsureFileExt(" name ", ".DAT", ".IDX"), "name.IDX"},
      {EnsureFileExt("name.txt", ".DAT", ".IDX"), "name.txt.IDX"},
      {EnsureFileExt("/dir.dat/name", ".DAT", ".IDX"), "/dir.dat/name.IDX"},
  });
}

// Owns a uniquely named directory for one test and removes it with its contents at the end of the
// scope.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "novrix-support-XXXXXX").string();
    // mkdtemp writes the final name over the X's in the buffer it is given, so after success the
    // pattern itself is the path. On failure the path stays empty, which a test can check before
    // going on.
    path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempFolder() {
    // The overload with an error code reports failure through it; a throw from a destructor would
    // end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

// Turns an engine exception into its code so that it can be compared; 0 means the action finished
// without one. Other exception types pass through to the test framework.
std::uint16_t ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ENOVRIXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST(TempFileNames, DiskNamesAreReservedAndUniqueAcrossThreads) {
  TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  // One list per thread, so the threads append without a lock; the lists are read after the joins
  // below.
  std::vector<String> names[4];
  std::vector<std::thread> threads;
  for (auto& list : names) {
    threads.emplace_back([&folder, &list] {
      for (int i = 0; i < 25; ++i) list.push_back(GetTempFileName(folder.Path(), ".TMP", false));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<String> unique;
  for (const auto& list : names) {
    for (const String& name : list) {
      EXPECT_TRUE(name.starts_with(folder.Path() + "/" + std::to_string(::getpid()) + "_")) << name;
      EXPECT_TRUE(name.ends_with(".TMP")) << name;
      EXPECT_TRUE(FileNameExists(name, false)) << "the name is reserved on disk: " << name;
      unique.insert(name);
    }
  }
  // Four threads with 25 names each give 100, and the set would be smaller if two threads had
  // received the same name.
  EXPECT_EQ(unique.size(), 100u);
  // A missing directory must end in an engine error and not in an endless search for a free name.
  EXPECT_NE(ErrorCodeOf([&] { GetTempFileName(folder.Path() + "/missing", ".TMP", false); }), 0);
}

// A stand-in for the shared file list: in-memory names it knows, disk lookups delegated to nothing.
class FakeCatalog : public TFileCatalog {
public:
  std::set<String> memoryFiles;
  // When set, each in-memory name counts as taken, which lets a test use up the name counter
  // without adding files.
  bool everything = false;
  bool FileExists(std::string_view name, bool inMemory) const override {
    return inMemory && (everything || memoryFiles.count(String(name)) > 0);
  }
  void GetFileNames(bool inMemory, std::string_view, bool, std::vector<String>& list) const override {
    // For disk files the range starts at its own end, so the caller's list is emptied and not left
    // as it was.
    list.assign(inMemory ? memoryFiles.begin() : memoryFiles.end(), memoryFiles.end());
  }
};

// Installs a catalog and puts the previous one back on leaving the scope. It must be declared
// after the catalog it installs, so that it is destroyed first and the installed pointer stays
// valid.
class ScopedCatalog {
public:
  explicit ScopedCatalog(TFileCatalog& catalog) : previous_(SetFileCatalog(&catalog)) {}
  ~ScopedCatalog() { SetFileCatalog(previous_); }

private:
  TFileCatalog* previous_;
};

TEST(TempFileNames, InMemoryNamesSkipKnownFilesAndStopWhenTheCounterIsUsedUp) {
  FakeCatalog catalog;
  ScopedCatalog scoped(catalog);
  const String first = GetTempFileName("Memory", ".DAT", true);
  EXPECT_TRUE(first.starts_with("Memory/")) << first;
  EXPECT_TRUE(first.ends_with("_0.DAT")) << first;
  // Registering the first name makes the number 0 taken, so the next call has to move on to 1.
  catalog.memoryFiles.insert(first);
  EXPECT_TRUE(GetTempFileName("Memory", ".DAT", true).ends_with("_1.DAT"));

  catalog.everything = true;
  // With each candidate reported as existing, the search must give up with an error once its
  // numbers run out.
  EXPECT_EQ(ErrorCodeOf([] { GetTempFileName("Memory", ".DAT", true); }), 11013);
}

TEST(FileLookups, GoThroughTheInstalledCatalogOrTheDisk) {
  TempFolder folder;
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // lookups start.
  std::ofstream(folder.Path() + "/QVLOG.DAT") << "x";
  std::ofstream(folder.Path() + "/qvnames.dat") << "x";
  // The file on disk is QVLOG.DAT, so the lookup ignores case; the same name asked for as an
  // in-memory file is not found.
  EXPECT_TRUE(FileNameExists(folder.Path() + "/qvlog.dat", false));
  EXPECT_FALSE(FileNameExists(folder.Path() + "/qvlog.dat", true));
  std::vector<String> list{"stale"};
  ListFiles(list, folder.Path() + "/*.dat", false, false);
  // The old entry "stale" must be gone: the list is replaced, not extended. Here the names come
  // without their extension.
  EXPECT_EQ(list, (std::vector<String>{"QVLOG", "qvnames"}));
  ListFiles(list, "*", true, true);
  // No catalog is installed yet, so there are no in-memory files to list.
  EXPECT_TRUE(list.empty());

  FakeCatalog catalog;
  catalog.memoryFiles = {"memnumbers.DAT"};
  ScopedCatalog scoped(catalog);
  EXPECT_TRUE(FileNameExists("memnumbers.DAT", true));
  ListFiles(list, "*", true, true);
  EXPECT_EQ(list, (std::vector<String>{"memnumbers.DAT"}));
}

} // namespace
} // namespace novrix
