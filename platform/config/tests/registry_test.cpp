#include "platform/config/registry.h"

#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os/tests/test_folder.h"
#include "platform/rtl/tests/raised_message.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

class RegistryTest : public ::testing::Test {
protected:
  std::shared_ptr<MemoryRegistryStore> store = std::make_shared<MemoryRegistryStore>();
  TRegistry reg{store};
};

using RegistryValues = RegistryTest;

TEST_F(RegistryValues, TypesAreCheckedWithTheExactMessages) {
  ASSERT_TRUE(reg.OpenKey("Software\\Quorvel", true));
  reg.WriteString("Name", "Quorvel");
  reg.WriteString("", "default value");
  reg.WriteInteger("Count", -7);
  store->Update(HKEY_CURRENT_USER, [](RegKey& root) {
    RegKey& key = *root.FindSubkey("software")->FindSubkey("QUORVEL");
    key.values.push_back({"Path", REG_EXPAND_SZ, "%WINDIR%\\media"});
    key.values.push_back({"Cut", REG_SZ, std::string("before\0after", 12)});
    key.values.push_back({"Blob", REG_BINARY, "\x01\x02"});
    key.values.push_back({"EmptyBlob", REG_BINARY, ""});
    return true;
  });

  struct Case {
    const char* name;
    TRegDataType type;
    String readString; // or the message ReadString raises
  };
  const Case cases[] = {
      {"name", TRegDataType::rdString, "Quorvel"},
      {"", TRegDataType::rdString, "default value"},
      {"Path", TRegDataType::rdExpandString, "%WINDIR%\\media"},
      {"Cut", TRegDataType::rdString, "before"},
      {"Count", TRegDataType::rdInteger, "Invalid data type for 'Count'"},
      {"Blob", TRegDataType::rdBinary, "Invalid data type for 'Blob'"},
      {"EmptyBlob", TRegDataType::rdBinary, ""},
      {"Missing", TRegDataType::rdUnknown, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reg.GetDataType(c.name), c.type) << c.name;
    String read;
    try {
      read = reg.ReadString(c.name);
    } catch (const ERegistryException& e) {
      read = e.Message();
    }
    EXPECT_EQ(read, c.readString) << c.name;
  }
  EXPECT_EQ(reg.ReadInteger("COUNT"), -7);
  EXPECT_EQ(RaisedMessage<ERegistryException>([&] { reg.ReadInteger("Name"); }), "Invalid data type for 'Name'");
  EXPECT_EQ(RaisedMessage<ERegistryException>([&] { reg.ReadInteger("Missing"); }), "Failed to get data for 'Missing'");
  EXPECT_THAT(reg.GetValueNames(), ElementsAre("Name", "", "Count", "Path", "Cut", "Blob", "EmptyBlob"));
}

TEST_F(RegistryValues, ReadOnlyKeysAndVanishedKeysRefuseWrites) {
  ASSERT_TRUE(reg.OpenKey("AppEvents\\Schemes", true));
  reg.WriteString("Kept", "1");
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\AppEvents\\Schemes"));
  EXPECT_EQ(reg.ReadString("Kept"), "1");
  EXPECT_EQ(RaisedMessage<ERegistryException>([&] { reg.WriteString("Kept", "2"); }), "Failed to set data for 'Kept'");
  EXPECT_FALSE(reg.DeleteValue("Kept"));
  EXPECT_EQ(reg.ReadString("Kept"), "1");

  TRegistry other(store);
  EXPECT_TRUE(other.DeleteKey("AppEvents"));
  ASSERT_FALSE(reg.KeyExists("\\AppEvents"));
  EXPECT_EQ(reg.ReadString("Kept"), "");
  ASSERT_FALSE(reg.OpenKey("\\AppEvents\\Schemes", false));
  EXPECT_EQ(reg.CurrentPath(), "AppEvents\\Schemes"); // a failed open keeps the open key
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKey("Gone", true));
  other.DeleteKey("Gone");
  EXPECT_EQ(RaisedMessage<ERegistryException>([&] { reg.WriteInteger("X", 1); }), "Failed to set data for 'X'");
}

using RegistryKeys = RegistryTest;

TEST_F(RegistryKeys, PathsAreRelativeToTheOpenKeyUnlessTheyStartAtTheRoot) {
  EXPECT_FALSE(reg.OpenKey("Software", false));
  ASSERT_TRUE(reg.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\RunServices", true));
  reg.WriteString("Quorvel", "/opt/quorvel/quorvel");
  ASSERT_TRUE(reg.OpenKey("\\Software", false));
  EXPECT_TRUE(reg.KeyExists("microsoft\\WINDOWS"));
  EXPECT_TRUE(reg.KeyExists("\\Software\\Microsoft"));
  EXPECT_FALSE(reg.KeyExists("Software\\Microsoft")); // relative to \Software
  ASSERT_TRUE(reg.OpenKey("Microsoft\\Windows\\CurrentVersion\\RunServices\\", false));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices");
  EXPECT_TRUE(reg.DeleteValue("QUORVEL"));
  EXPECT_FALSE(reg.DeleteValue("Quorvel")); // missing: no error

  ASSERT_TRUE(reg.OpenKey("\\Software\\Quorvel\\Sub", true));
  ASSERT_TRUE(reg.OpenKey("\\Software", false));
  EXPECT_THAT(reg.GetKeyNames(), ElementsAre("Microsoft", "Quorvel"));
  TStringList names;
  names.Add("stale");
  reg.GetKeyNames(names);
  EXPECT_EQ(names.CommaText(), "Microsoft,Quorvel");
  EXPECT_TRUE(reg.DeleteKey("microsoft"));
  EXPECT_FALSE(reg.DeleteKey("Microsoft"));
  EXPECT_THAT(reg.GetKeyNames(), ElementsAre("Quorvel"));

  // Roots are separate trees; changing the root closes the key.
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_EQ(reg.CurrentPath(), "");
  EXPECT_FALSE(reg.KeyExists("Software"));
  reg.WriteString("AtRoot", "1"); // no key open: the root's own values
  EXPECT_THAT(reg.GetValueNames(), ElementsAre("AtRoot"));
  EXPECT_FALSE(reg.OpenKey(String(256, 'k'), true));
}

class RegistryFiles : public ::testing::Test {
protected:
  TestFolder folder;
  std::string configFolder = folder / "quorvel";
};

TEST_F(RegistryFiles, ASecondProcessSeesSavedValuesAndNeitherLosesTheOthersWrites) {
  {
    TRegistry reg(std::make_shared<FileRegistryStore>(configFolder));
    ASSERT_TRUE(reg.OpenKey("AppEvents\\Schemes\\Apps\\Quorvel\\QV-ring\\.Current", true));
    reg.WriteString("", "/usr/share/quorvel/sounds/qvsnd-ic.wav");
  }
  auto parentStore = std::make_shared<FileRegistryStore>(configFolder);
  TRegistry parent(parentStore);
  ASSERT_TRUE(parent.OpenKey("AppEvents", false));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TRegistry reg(std::make_shared<FileRegistryStore>(configFolder));
    int code = 0;
    if (!reg.OpenKey("AppEvents\\Schemes\\Apps\\Quorvel\\QV-ring\\.Current", false)) code = 1;
    else if (reg.ReadString("") != "/usr/share/quorvel/sounds/qvsnd-ic.wav") code = 2;
    else if (reg.OpenKey("\\AppEvents", false)) reg.WriteInteger("FromChild", 42);
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(parent.ReadInteger("FromChild"), 42);
  parent.WriteString("FromParent", "1");
  TRegistry fresh(std::make_shared<FileRegistryStore>(configFolder));
  ASSERT_TRUE(fresh.OpenKey("AppEvents", false));
  EXPECT_THAT(fresh.GetValueNames(), ElementsAre("FromChild", "FromParent"));
  EXPECT_TRUE(fresh.KeyExists("Schemes\\Apps\\Quorvel"));
  EXPECT_TRUE(std::filesystem::exists(parentStore->FileOf(HKEY_CURRENT_USER)));
  EXPECT_FALSE(std::filesystem::exists(parentStore->FileOf(HKEY_LOCAL_MACHINE)));
}

TEST_F(RegistryFiles, ADamagedFileReadsEmptyAndIsKeptAsideAtTheNextWrite) {
  FileRegistryStore writer(configFolder);
  TRegistry reg(std::make_shared<FileRegistryStore>(configFolder));
  ASSERT_TRUE(reg.OpenKey("Control Panel\\Desktop", true));
  reg.WriteString("MenuShowDelay", "400");
  const std::string file = writer.FileOf(HKEY_CURRENT_USER);
  std::string bytes = ReadFile(file);
  bytes[bytes.size() / 2] ^= 0x40;
  WriteFile(file, bytes);

  TRegistry reader(std::make_shared<FileRegistryStore>(configFolder));
  EXPECT_FALSE(reader.KeyExists("Control Panel"));
  ASSERT_TRUE(reader.OpenKey("Fresh", true));
  EXPECT_EQ(ReadFile(file + ".damaged"), bytes);
  EXPECT_TRUE(reader.KeyExists("\\Fresh"));
}

TEST(RegistryTreeFile, RejectsEveryTruncationAndCorruption) {
  RegKey root;
  root.subkeys.push_back({"Software", {{"", REG_SZ, "default"}, {"Count", REG_DWORD, std::string("\x07\0\0\0", 4)}},
                          {{"Quorvel", {{"Bin", REG_BINARY, std::string("\0\xff", 2)}}, {}}}});
  const std::string bytes = EncodeRegistryTree(root);
  ASSERT_EQ(DecodeRegistryTree(bytes), root);
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(DecodeRegistryTree(bytes.substr(0, size))) << size;
  }
  EXPECT_FALSE(DecodeRegistryTree(bytes + "x"));

  // Well-checksummed images that break the rules: duplicate names, a "\" in a key name, huge counts.
  const auto withChecksum = [](RegKey tree) { return EncodeRegistryTree(tree); };
  RegKey duplicate = root;
  duplicate.subkeys.push_back({"SOFTWARE", {}, {}});
  EXPECT_FALSE(DecodeRegistryTree(withChecksum(duplicate)));
  RegKey slashed = root;
  slashed.subkeys[0].name = "Soft\\ware";
  EXPECT_FALSE(DecodeRegistryTree(withChecksum(slashed)));
  RegKey deep;
  RegKey* level = &deep;
  for (int i = 0; i <= kMaxKeyDepth; ++i) level = &level->subkeys.emplace_back(RegKey{"k", {}, {}});
  EXPECT_FALSE(DecodeRegistryTree(withChecksum(deep)));
}

TEST(RegistryFolder, FollowsXdgConfigHomeOrFallsBackToHome) {
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  const char* savedHome = std::getenv("HOME");
  const std::string xdg = savedXdg ? savedXdg : "";
  const std::string home = savedHome ? savedHome : "";
  ::setenv("HOME", "/home/tester", 1);
  ::setenv("XDG_CONFIG_HOME", "/tmp/config", 1);
  EXPECT_EQ(DefaultRegistryFolder(), "/tmp/config/quorvel");
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(DefaultRegistryFolder(), "/home/tester/.config/quorvel");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(DefaultRegistryFolder(), "/home/tester/.config/quorvel");
  if (savedXdg) ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  if (savedHome) ::setenv("HOME", home.c_str(), 1);
}

} // namespace
} // namespace qv::testing
