/*
 * Exercises TRegistry over its two stores, one in memory and one in files, and the binary format
 * that the file store saves. Tests of paths, value types and messages use the memory store; those
 * that depend on disk state use FileRegistryStore in a temporary folder, with forked processes,
 * damaged bytes, a FIFO or a held lock. The format tests skip the stores and pass RegKey trees
 * straight to the encoder and decoder, since a store would refuse the broken trees they need.
 * Several TRegistry objects may share one store, while each keeps its own open key, against which
 * relative paths are resolved.
 */
#include "platform/config/registry.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/config/file_lock.h"
#include "platform/config/tests/writer_processes.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/tests/raised_message.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

// A tree that holds a nested chain `levels` deep under Software, beside a key and a value that must survive.
RegKey TreeWithChain(int levels, const String& name = "k") {
  RegKey root;
  root.subkeys.push_back({"Software", {{"Kept", REG_SZ, "1"}}, {}});
  // `level` walks down through references to the newest element. That holds because each list on
  // the way gets a single child; `After` is appended to the root only once the walk is over, since
  // growing root.subkeys may move `Software` and the chain with it.
  RegKey* level = &root.subkeys[0];
  for (int i = 0; i < levels; ++i) level = &level->subkeys.emplace_back(RegKey{name, {}, {}});
  root.subkeys.push_back({"After", {{"Also", REG_DWORD, std::string(4, '\0')}}, {}});
  return root;
}

// The store is shared so that a test can edit the tree behind `reg` or attach a second TRegistry
// to it. `reg` is initialised from `store` and must stay declared after it.
class RegistryTest : public ::testing::Test {
protected:
  std::shared_ptr<MemoryRegistryStore> store = std::make_shared<MemoryRegistryStore>();
  TRegistry reg{store};
};

using RegistryValues = RegistryTest;

TEST_F(RegistryValues, TypesAreCheckedWithTheExactMessages) {
  ASSERT_TRUE(reg.OpenKey("Software\\Quorvel", true));
  reg.WriteString("Name", "Quorvel");
  // The empty name is the key's default value, stored and listed like the others.
  reg.WriteString("", "default value");
  reg.WriteInteger("Count", -7);
  // Editing the tree directly supplies value types and an embedded NUL for the reads below.
  // FindSubkey ignores case, and its result is dereferenced unchecked because OpenKey has just
  // created both keys.
  store->Update(HKEY_CURRENT_USER, [](RegKey& root) {
    RegKey& key = *root.FindSubkey("software")->FindSubkey("QUORVEL");
    key.values.push_back({"Path", REG_EXPAND_SZ, "%WINDIR%\\media"});
    // The length of 12 (6 + 1 + 5) is passed because a string built from the bare literal would
    // end at the NUL. ReadString is then expected to stop there and return `before`.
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
  // ReadString accepts both string types and leaves %WINDIR% unexpanded. A wrong type raises,
  // except where the data is empty: `EmptyBlob` reads as an empty string, and so does a missing
  // value.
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
  // Unlike ReadString, ReadInteger has no neutral result for a missing value and raises, with a
  // different message from the one for a wrong type.
  EXPECT_EQ(RaisedMessage<ERegistryException>([&] { reg.ReadInteger("Missing"); }), "Failed to get data for 'Missing'");
  // Names come back in the order they were added, the empty one included.
  EXPECT_THAT(reg.GetValueNames(), ElementsAre("Name", "", "Count", "Path", "Cut", "Blob", "EmptyBlob"));
}

TEST_F(RegistryValues, ReadOnlyKeysAndVanishedKeysRefuseWrites) {
  ASSERT_TRUE(reg.OpenKey("AppEvents\\Schemes", true));
  reg.WriteString("Kept", "1");
  // The leading backslash makes the path start at the root; without it the lookup would begin at
  // the key already open.
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\AppEvents\\Schemes"));
  EXPECT_EQ(reg.ReadString("Kept"), "1");
  EXPECT_EQ(RaisedMessage<ERegistryException>([&] { reg.WriteString("Kept", "2"); }), "Failed to set data for 'Kept'");
  // A refused delete returns false where a refused write raises.
  EXPECT_FALSE(reg.DeleteValue("Kept"));
  EXPECT_EQ(reg.ReadString("Kept"), "1");

  TRegistry other(store);
  // Deletes the key with everything below it, although `reg` still has a subkey of it open.
  EXPECT_TRUE(other.DeleteKey("AppEvents"));
  ASSERT_FALSE(reg.KeyExists("\\AppEvents"));
  // The open key is gone, yet a string read gives the empty result of a missing value instead of
  // raising.
  EXPECT_EQ(reg.ReadString("Kept"), "");
  ASSERT_FALSE(reg.OpenKey("\\AppEvents\\Schemes", false));
  EXPECT_EQ(reg.CurrentPath(), "AppEvents\\Schemes"); // a failed open keeps the open key
  // Closing puts relative paths back at the root. Otherwise `Gone` would be looked for under the
  // vanished key, and `other`, which has no key open, would not be deleting the same one.
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKey("Gone", true));
  other.DeleteKey("Gone");
  // Writing does not bring a deleted key back; only opening with creation makes keys.
  EXPECT_EQ(RaisedMessage<ERegistryException>([&] { reg.WriteInteger("X", 1); }), "Failed to set data for 'X'");
}

TEST_F(RegistryValues, IntegersWrittenTogetherAreStoredAllOrNone) {
  ASSERT_TRUE(reg.OpenKey("Software", true));
  reg.WriteInteger("Kept", 1);
  // The second and third entries name the same value, once from the root and once relative to
  // `\Software`, so -80 is overwritten by 90. The keys `Grid` and `Name` do not exist yet and are
  // created by the call.
  const TRegIntegerWrite writes[] = {{"Grid", "Flag", 1}, {"\\Software\\Grid\\Name", "Width", -80},
                                     {"Grid\\Name", "Width", 90}};
  reg.WriteIntegers(writes);
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Grid"));
  EXPECT_EQ(reg.ReadInteger("Flag"), 1);
  ASSERT_TRUE(reg.OpenKeyReadOnly("Name"));
  EXPECT_THAT(reg.GetValueNames(), ElementsAre("Width"));
  EXPECT_EQ(reg.ReadInteger("Width"), 90) << "the later of two writes of one value";

  // One bad write stores none of them; so does a read-only key.
  RegKey before;
  // A full copy of the tree, so that the comparison at the end would catch even a stray empty key.
  store->Read(HKEY_CURRENT_USER, [&](const RegKey& root) { before = root; });
  // The first entry is valid and the second has a 256-character key name, which is too long.
  // Storing entries one at a time would have changed `Kept` to 2 before the failure.
  const TRegIntegerWrite bad[] = {{"\\Software", "Kept", 2}, {"\\Software\\" + String(256, 'k'), "Width", 3}};
  // `reg` still has a key open for reading only. Left open, it would be a second reason for
  // refusal and hide whether the long name is caught.
  reg.CloseKey();
  EXPECT_EQ(RaisedMessage<ERegistryException>([&] { reg.WriteIntegers(bad); }), "Failed to set data for 'Width'");
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software"));
  // Only the valid first entry is passed, so the read-only key is the one possible reason for the
  // exception, even though the entry's path is absolute.
  EXPECT_EQ(RaisedMessage<ERegistryException>([&] { reg.WriteIntegers(std::span(bad, 1)); }),
            "Failed to set data for 'Kept'");
  RegKey after;
  store->Read(HKEY_CURRENT_USER, [&](const RegKey& root) { after = root; });
  EXPECT_EQ(after, before);
}

using RegistryKeys = RegistryTest;

TEST_F(RegistryKeys, PathsAreRelativeToTheOpenKeyUnlessTheyStartAtTheRoot) {
  EXPECT_FALSE(reg.OpenKey("Software", false));
  // Every missing level of the path is created, not just the last.
  ASSERT_TRUE(reg.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\RunServices", true));
  reg.WriteString("Quorvel", "/opt/quorvel/quorvel");
  ASSERT_TRUE(reg.OpenKey("\\Software", false));
  EXPECT_TRUE(reg.KeyExists("microsoft\\WINDOWS"));
  EXPECT_TRUE(reg.KeyExists("\\Software\\Microsoft"));
  EXPECT_FALSE(reg.KeyExists("Software\\Microsoft")); // relative to \Software
  // A trailing backslash is tolerated and does not show up in CurrentPath, which has no leading
  // one either.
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
  // A key with subkeys can be deleted in one call and is found without regard to case; the second
  // attempt finds nothing and returns false.
  EXPECT_TRUE(reg.DeleteKey("microsoft"));
  EXPECT_FALSE(reg.DeleteKey("Microsoft"));
  EXPECT_THAT(reg.GetKeyNames(), ElementsAre("Quorvel"));

  // Roots are separate trees; changing the root closes the key.
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_EQ(reg.CurrentPath(), "");
  EXPECT_FALSE(reg.KeyExists("Software"));
  reg.WriteString("AtRoot", "1"); // no key open: the root's own values
  EXPECT_THAT(reg.GetValueNames(), ElementsAre("AtRoot"));
  // The limit on key names is below 256 characters, and a failed creation returns false instead of
  // raising.
  EXPECT_FALSE(reg.OpenKey(String(256, 'k'), true));
}

// `configFolder` is only a path at this point. The store creates the folder when it first writes,
// so a test that puts something there earlier has to make it itself.
class RegistryFiles : public ::testing::Test {
protected:
  TestFolder folder;
  std::string configFolder = folder / "quorvel";
};

TEST_F(RegistryFiles, ASecondProcessSeesSavedValuesAndNeitherLosesTheOthersWrites) {
  {
    // This registry and its store go out of scope before the others are built, so what they wrote
    // has to come back from disk.
    TRegistry reg(std::make_shared<FileRegistryStore>(configFolder));
    ASSERT_TRUE(reg.OpenKey("AppEvents\\Schemes\\Apps\\Quorvel\\QV-ring\\.Current", true));
    reg.WriteString("", "/usr/share/quorvel/sounds/qvsnd-ic.wav");
  }
  auto parentStore = std::make_shared<FileRegistryStore>(configFolder);
  TRegistry parent(parentStore);
  // Opened before the fork, so the parent may already hold the tree as it was; the later read of
  // `FromChild` must not be answered from that older state.
  ASSERT_TRUE(parent.OpenKey("AppEvents", false));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TRegistry reg(std::make_shared<FileRegistryStore>(configFolder));
    // The exit code names the step that failed: 1 for the open, 2 for the value. If the last open
    // fails the code stays 0, and the parent's ReadInteger raises instead. The child leaves
    // through _exit, which skips the destructors and exit handlers it inherited from the parent.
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
  // Written after the child's value, so saving an older tree here would drop `FromChild`.
  parent.WriteString("FromParent", "1");
  TRegistry fresh(std::make_shared<FileRegistryStore>(configFolder));
  ASSERT_TRUE(fresh.OpenKey("AppEvents", false));
  EXPECT_THAT(fresh.GetValueNames(), ElementsAre("FromChild", "FromParent"));
  EXPECT_TRUE(fresh.KeyExists("Schemes\\Apps\\Quorvel"));
  EXPECT_TRUE(std::filesystem::exists(parentStore->FileOf(HKEY_CURRENT_USER)));
  // Each root has a file of its own, and one that was never written to gets none.
  EXPECT_FALSE(std::filesystem::exists(parentStore->FileOf(HKEY_LOCAL_MACHINE)));
}

TEST_F(RegistryFiles, ADamagedFileReadsEmptyAndIsKeptAsideAtTheNextWrite) {
  // Serves only to give the path of the file.
  FileRegistryStore writer(configFolder);
  TRegistry reg(std::make_shared<FileRegistryStore>(configFolder));
  ASSERT_TRUE(reg.OpenKey("Control Panel\\Desktop", true));
  reg.WriteString("MenuShowDelay", "400");
  const std::string file = writer.FileOf(HKEY_CURRENT_USER);
  std::string bytes = ReadFile(file);
  // Flipping one bit in the middle leaves the length intact, so the damage has to be noticed from
  // the contents.
  bytes[bytes.size() / 2] ^= 0x40;
  WriteFile(file, bytes);

  TRegistry reader(std::make_shared<FileRegistryStore>(configFolder));
  EXPECT_FALSE(reader.KeyExists("Control Panel"));
  // Creating the key is the first write after the damage, which is when the unreadable bytes are
  // copied aside before the file is replaced.
  ASSERT_TRUE(reader.OpenKey("Fresh", true));
  EXPECT_EQ(ReadFile(file + ".damaged"), bytes);
  EXPECT_TRUE(reader.KeyExists("\\Fresh"));
}

TEST_F(RegistryFiles, TwoProcessesWritingTogetherKeepEveryValue) {
  constexpr int kWrites = 200;
  const int succeeded = RunWritersTogether(2, [&](int index) {
    TRegistry reg(std::make_shared<FileRegistryStore>(configFolder));
    // Both writers may try to create the key at the same moment, and both must succeed. The
    // exception keeps a writer that could not open it from passing as successful.
    if (!reg.OpenKey("Software\\Quorvel", true)) throw std::runtime_error("open failed");
    for (int i = 0; i < kWrites; ++i) reg.WriteInteger("P" + std::to_string(index) + "-" + std::to_string(i), i);
  });
  EXPECT_EQ(succeeded, 2);
  TRegistry reg(std::make_shared<FileRegistryStore>(configFolder));
  ASSERT_TRUE(reg.OpenKey("Software\\Quorvel", false));
  // The index in each name keeps the writers apart, so all 400 values (2 × 200) must be there.
  EXPECT_EQ(reg.GetValueNames().size(), 2u * kWrites);
  EXPECT_EQ(reg.ReadInteger("P1-199"), 199);
}

TEST_F(RegistryFiles, AKeyTooDeepForTheReaderIsRefusedBeforeAnythingIsWritten) {
  auto store = std::make_shared<FileRegistryStore>(configFolder);
  TRegistry reg(store);
  ASSERT_TRUE(reg.OpenKey("Software", true));
  reg.WriteString("Kept", "1");
  const std::string before = ReadFile(store->FileOf(HKEY_CURRENT_USER));

  // `\Software` is level 1 and the loop adds kMaxKeyDepth - 1 more, so `deepest` sits exactly on
  // the limit and `tooDeep` one below it.
  String deepest = "\\Software";
  for (int i = 1; i < kMaxKeyDepth; ++i) deepest += "\\k";
  String tooDeep = deepest + "\\k";
  EXPECT_FALSE(reg.OpenKey(tooDeep, true));
  EXPECT_FALSE(reg.KeyExists(tooDeep));
  // Unchanged bytes show that the refused open did not leave the upper part of the path behind.
  EXPECT_EQ(ReadFile(store->FileOf(HKEY_CURRENT_USER)), before);
  // Relative paths count from the root too.
  ASSERT_TRUE(reg.OpenKey(deepest, true));
  // The name alone is harmless; together with the open key it makes the same path as `tooDeep`.
  EXPECT_FALSE(reg.OpenKey("k", true));
  // CurrentPath drops the leading backslash, hence one character fewer. It also shows that the
  // refused open kept the previous key.
  EXPECT_EQ(reg.CurrentPath().size(), deepest.size() - 1);
  reg.WriteString("AtTheBottom", "2");

  // A tree changed directly through the store is checked the same way, in memory and in the file.
  const auto nestTooDeep = [](RegKey& root) {
    RegKey* level = &root;
    // The bound is inclusive, so the chain has kMaxKeyDepth + 1 levels below the root, one too
    // many.
    for (int i = 0; i <= kMaxKeyDepth; ++i) level = &level->subkeys.emplace_back(RegKey{"d", {}, {}});
    return true;
  };
  EXPECT_FALSE(store->Update(HKEY_CURRENT_USER, nestTooDeep));
  MemoryRegistryStore memory;
  EXPECT_FALSE(memory.Update(HKEY_CURRENT_USER, nestTooDeep));
  // The callback did change the tree it was given, so a refused update must also be undone in
  // memory.
  memory.Read(HKEY_CURRENT_USER, [](const RegKey& root) { EXPECT_TRUE(root.subkeys.empty()); });

  TRegistry fresh(std::make_shared<FileRegistryStore>(configFolder));
  ASSERT_TRUE(fresh.OpenKey(deepest, false));
  EXPECT_EQ(fresh.ReadString("AtTheBottom"), "2");
  ASSERT_TRUE(fresh.OpenKey("\\Software", false));
  EXPECT_EQ(fresh.ReadString("Kept"), "1");
  EXPECT_FALSE(std::filesystem::exists(store->FileOf(HKEY_CURRENT_USER) + ".damaged"));
}

TEST_F(RegistryFiles, AFileWithOneBadKeyKeepsTheRestAndIsCopiedAsideAtTheNextWrite) {
  FileRegistryStore writer(configFolder);
  ASSERT_TRUE(writer.Update(HKEY_CURRENT_USER, [](RegKey&) { return true; })); // makes the folder
  // `Software` is itself level 1, so the chain ends at level kMaxKeyDepth + 2, two beyond the
  // limit.
  RegKey tree = TreeWithChain(kMaxKeyDepth + 1);
  const std::string bytes = EncodeRegistryTree(tree);
  const std::string file = writer.FileOf(HKEY_CURRENT_USER);
  // Written past the store, whose Update would refuse this tree; the encoder does not check it.
  WriteFile(file, bytes);

  TRegistry reader(std::make_shared<FileRegistryStore>(configFolder));
  ASSERT_TRUE(reader.OpenKey("Software", false));
  EXPECT_EQ(reader.ReadString("Kept"), "1");
  EXPECT_TRUE(reader.KeyExists("\\After"));
  // The first write after loading. What was left out exists only in the old bytes, so these are
  // copied aside before the cleaned tree replaces them.
  reader.WriteString("New", "2");
  EXPECT_EQ(ReadFile(file + ".damaged"), bytes);
  const std::optional<DecodedRegistryTree> rewritten = DecodeRegistryTree(ReadFile(file));
  ASSERT_TRUE(rewritten);
  // The new file holds nothing the reader has to leave out, so the next load starts from a valid
  // tree.
  EXPECT_EQ(rewritten->skipped, 0u);
  EXPECT_EQ(rewritten->root.FindSubkey("Software")->values.size(), 2u);
}

TEST_F(RegistryFiles, AFifoInThePlaceOfTheFileNeverBlocksAndIsNeverReplaced) {
  auto store = std::make_shared<FileRegistryStore>(configFolder);
  // mkfifo needs the folder, and no write has created it yet.
  std::filesystem::create_directories(configFolder);
  const std::string file = store->FileOf(HKEY_CURRENT_USER);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  TRegistry reg(store);
  EXPECT_FALSE(reg.KeyExists("Software"));
  EXPECT_FALSE(reg.OpenKey("Software", true));
  EXPECT_TRUE(std::filesystem::is_fifo(file));
  // The FIFO is not treated as a damaged file either, so nothing is copied aside.
  EXPECT_FALSE(std::filesystem::exists(file + ".damaged"));
}

TEST_F(RegistryFiles, AWriteWaitsForAnotherHoldersLockABoundedTimeAndRaises) {
  VirtualClock clock;
  ScopedClock scoped(clock);
  auto store = std::make_shared<FileRegistryStore>(configFolder);
  TRegistry reg(store);
  // Creating the key takes the lock as well, so it has to happen before `other` holds it;
  // otherwise the wait would fall here and not in the write being measured.
  ASSERT_TRUE(reg.OpenKey("Software", true));
  TFileLock other; // another process's lock: flock locks of two descriptors conflict even in one process
  // The lock is a separate file next to the data, one for each root.
  ASSERT_EQ(other.Lock(configFolder + "/HKEY_CURRENT_USER.lock", 0600), TFileLockResult::Locked);
  const std::int64_t start = clock.MonotonicMs();
  EXPECT_THROW(reg.WriteString("Blocked", "1"), ERegistryException);
  EXPECT_GE(clock.MonotonicMs() - start, kFileLockWaitMs);
  // The upper bound catches a wait that is run twice or restarted on the way to the exception.
  EXPECT_LT(clock.MonotonicMs() - start, kFileLockWaitMs + 100);
  other.Unlock();
  reg.WriteString("Blocked", "1");
  EXPECT_EQ(reg.ReadString("Blocked"), "1");
}

TEST(RegistryTreeFile, RejectsEveryTruncationAndCorruption) {
  RegKey root;
  // DWORD data is four raw bytes, lowest first, so this is 7. The explicit lengths keep the NUL
  // bytes that a bare literal would lose.
  root.subkeys.push_back({"Software", {{"", REG_SZ, "default"}, {"Count", REG_DWORD, std::string("\x07\0\0\0", 4)}},
                          {{"Quorvel", {{"Bin", REG_BINARY, std::string("\0\xff", 2)}}, {}}}});
  const std::string bytes = EncodeRegistryTree(root);
  ASSERT_TRUE(DecodeRegistryTree(bytes));
  ASSERT_EQ(DecodeRegistryTree(bytes)->root, root);
  // Covers every shorter prefix, from no bytes at all up to the full image less its last byte.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(DecodeRegistryTree(bytes.substr(0, size))) << size;
  }
  EXPECT_FALSE(DecodeRegistryTree(bytes + "x"));

  // Counts and lengths beyond the bytes left are rejected even under a matching checksum.
  const auto withChecksum = [](std::string body) {
    const std::uint32_t crc = RegistryChecksum(body);
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    return body;
  };
  const std::string body = bytes.substr(0, bytes.size() - 4);
  // Proves that the helper rebuilds the encoder's own image. Without this, the rejections below
  // might come from a wrong checksum and say nothing about the counts.
  ASSERT_EQ(withChecksum(body), bytes);
  EXPECT_EQ(RegistryChecksum("123456789"), 0xCBF43926u); // the CRC-32 check value
  for (std::size_t at : {12u, 16u, 20u}) { // root value count, subkey count, first name length
    std::string broken = body;
    // Read lowest byte first, these four bytes are 0x7FFFFFFF, or 2,147,483,647, far more than the
    // image can contain.
    broken.replace(at, 4, "\xff\xff\xff\x7f");
    EXPECT_FALSE(DecodeRegistryTree(withChecksum(broken))) << at;
  }
}

// Images written by an older writer (or by hand) that break one naming or depth rule: the reader leaves out the
// one bad key or value and keeps everything else. The encoder is handed such trees directly to make the images.
TEST(RegistryTreeFile, ALeftOutKeyOrValueCostsNothingElse) {
  struct Case {
    const char* what;
    RegKey tree;
    // The number of places where something was cut, not of keys lost: a subtree dropped whole
    // counts once.
    std::size_t skipped;
  };
  RegKey duplicateKey = TreeWithChain(1);
  // Names are compared without case, so this collides with `Software`.
  duplicateKey.subkeys.push_back({"SOFTWARE", {}, {}});
  RegKey duplicateValue = TreeWithChain(1);
  duplicateValue.subkeys[0].values.push_back({"kept", REG_SZ, "2"});
  RegKey longValueName = TreeWithChain(1);
  longValueName.subkeys[0].values.push_back({String(kMaxValueNameLength + 1, 'v'), REG_SZ, "x"});
  // The chains show how the count works. With `a\b` three levels deep, the topmost bad key takes
  // the other two with it and 1 is reported; the 41 levels beyond the limit in the first case also
  // count as one.
  const Case cases[] = {
      {"too deep", TreeWithChain(kMaxKeyDepth + 40), 1},
      {"backslash", TreeWithChain(3, "a\\b"), 1},
      {"empty name", TreeWithChain(2, ""), 1},
      {"long name", TreeWithChain(1, String(kMaxKeyNameLength + 1, 'n')), 1},
      {"duplicate key", duplicateKey, 1},
      {"duplicate value", duplicateValue, 1},
      {"long value name", longValueName, 1},
  };
  for (const Case& c : cases) {
    // Makes sure that the tree really breaks a rule, so the case cannot pass on a valid one.
    EXPECT_FALSE(StorableRegistryTree(c.tree)) << c.what;
    const std::optional<DecodedRegistryTree> decoded = DecodeRegistryTree(EncodeRegistryTree(c.tree));
    ASSERT_TRUE(decoded) << c.what;
    EXPECT_EQ(decoded->skipped, c.skipped) << c.what;
    const RegKey& root = decoded->root;
    ASSERT_TRUE(root.FindSubkey("Software") && root.FindSubkey("After")) << c.what;
    // For the duplicate value this also settles which one stays: the first, "1", and not the later
    // "2".
    EXPECT_EQ(root.FindSubkey("Software")->FindValue("Kept")->data, "1") << c.what;
    EXPECT_TRUE(root.FindSubkey("After")->FindValue("Also")) << c.what;
    // Whatever the reader keeps must be acceptable to a store, or the next write after loading
    // would be refused.
    EXPECT_TRUE(StorableRegistryTree(root)) << c.what;
  }
  // The deepest key the reader accepts is kept.
  const std::optional<DecodedRegistryTree> deepest =
      DecodeRegistryTree(EncodeRegistryTree(TreeWithChain(kMaxKeyDepth - 1)));
  ASSERT_TRUE(deepest);
  EXPECT_EQ(deepest->skipped, 0u);
  // `Software` plus kMaxKeyDepth - 1 levels ends exactly on the limit.
  EXPECT_EQ(deepest->root, TreeWithChain(kMaxKeyDepth - 1));
}

TEST(RegistryTreeFile, DecodesManyValuesInOneKey) {
  RegKey root;
  RegKey& key = root.subkeys.emplace_back(RegKey{"Many", {}, {}});
  // The number is large enough to expose a slow duplicate check: comparing each name with all
  // earlier ones would take about 800 million comparisons (40,000 × 39,999 / 2).
  for (int i = 0; i < 40000; ++i) key.values.push_back({"Value" + std::to_string(i), REG_DWORD, std::string(4, 'x')});
  // Differs from `Value17` only in case, so it is the one value left out.
  key.values.push_back({"value17", REG_SZ, "duplicate"});
  const std::optional<DecodedRegistryTree> decoded = DecodeRegistryTree(EncodeRegistryTree(root));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->skipped, 1u);
  EXPECT_EQ(decoded->root.FindSubkey("many")->values.size(), 40000u);
}

TEST(RegistryFolder, FollowsXdgConfigHomeOrFallsBackToHome) {
  const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
  const char* savedHome = std::getenv("HOME");
  // Copied before the first setenv, because the text behind a getenv pointer may change once the
  // environment is modified. Afterwards the pointers serve only to tell whether a variable was
  // set.
  const std::string xdg = savedXdg ? savedXdg : "";
  const std::string home = savedHome ? savedHome : "";
  ::setenv("HOME", "/home/tester", 1);
  ::setenv("XDG_CONFIG_HOME", "/tmp/config", 1);
  EXPECT_EQ(DefaultRegistryFolder(), "/tmp/config/quorvel");
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  // A relative XDG_CONFIG_HOME is ignored as if it were unset; otherwise the folder would depend
  // on the working directory.
  EXPECT_EQ(DefaultRegistryFolder(), "/home/tester/.config/quorvel");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(DefaultRegistryFolder(), "/home/tester/.config/quorvel");
  // XDG_CONFIG_HOME has just been unset, so nothing needs restoring if it was absent at the start.
  if (savedXdg) ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  if (savedHome) ::setenv("HOME", home.c_str(), 1);
}

} // namespace
} // namespace qv::testing
