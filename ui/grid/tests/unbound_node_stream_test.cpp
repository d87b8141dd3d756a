// The unbound tree list's node stream: the bytes written for small trees, round trips through streams, files and
// copies, and the reader's refusal of damaged streams.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/grid/tests/unbound_fixture.h"

namespace qv::testing {
namespace {

// Spaces are dropped before the digits are paired, so the byte tables below can be grouped freely:
// "01000000 0141" gives six bytes. The loop needs a full pair, so an odd last digit is ignored.
std::vector<std::uint8_t> Hex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Reads the stream's memory directly, so the result covers the whole stream wherever its position
// stands. The digits are lower case and unspaced, and the expected strings must be written the
// same way.
std::string HexOf(TMemoryStream& stream) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::int64_t i = 0; i < stream.Size(); ++i) {
    const std::uint8_t b = stream.Memory()[i];
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Writing leaves the position at the end; it goes back to 0 because a load reads from the current
// position.
void Fill(TMemoryStream& stream, const std::vector<std::uint8_t>& bytes) {
  stream.Clear();
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  stream.SetPosition(0);
}

// Header length 24, image 0, selected -1, state -1, data 0, no children, one string "A".
const std::string kRecordA = "18000000 00000000 ffffffff ffffffff 00000000 00000000 01000000 0141";

class NodeStreamTest : public UnboundTest {
protected:
  void SetUp() override {
    UnboundTest::SetUp();
    // Three columns matter to the tests: records with fewer strings leave cells empty, and column
    // index 2 is the last one.
    for (const char* caption : {"Name", "Number", "Date"}) AddColumn(*list, caption);
  }
  // Each node's strings, images and data word, depth first.
  static std::string Details(const TdiTreeList& source) {
    std::string out;
    source.ForEachNode([&](TdiTreeListTextNode& node) {
      // The indexes come straight from the node's fields, so they show what was loaded and not
      // what an event would answer. The signed cast makes a word of all ones print as -1.
      out += Strings(&node) + " " + std::to_string(node.ImageIndex) + "/" + std::to_string(node.SelectedIndex) +
             "/" + std::to_string(node.StateIndex) + " " + std::to_string(static_cast<std::intptr_t>(node.Data())) +
             "; ";
    });
    return out;
  }
};

TEST_F(NodeStreamTest, TheBytesOfSmallTrees) {
  TMemoryStream stream;
  list->SaveToStream(stream);
  EXPECT_EQ(HexOf(stream), "00000000") << "an empty control writes its count only";
  EXPECT_FALSE(list->IsDataStored());

  TdiTreeListTextNode* parent = AddRow(*list, {"ab", ""});
  parent->SetData(7);
  TdiTreeListTextNode* child = AddRow(*list, {"c"}, parent);
  child->ImageIndex = 2;
  child->SelectedIndex = 3;
  child->StateIndex = 4;
  stream.Clear();
  list->SaveToStream(stream);
  // Numbers are 32 bits, low byte first. The leading count is of top-level nodes only, so it is 1
  // for these two nodes. Each record has its header length (0x18 = 24, not counting itself),
  // image, selected, state, data, child count and string count. Then come the strings, each after
  // a length byte: 02 61 62 is "ab", 00 the empty string. The child's record follows its parent's
  // strings.
  EXPECT_EQ(HexOf(stream),
            "01000000"
            "18000000" "00000000" "ffffffff" "ffffffff" "07000000" "01000000" "02000000" "026162" "00"
            "18000000" "02000000" "03000000" "04000000" "00000000" "00000000" "01000000" "0163");
  EXPECT_TRUE(list->IsDataStored());
}

TEST_F(NodeStreamTest, ReadingRecordsOfOtherShapes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string tree;
  };
  // The first header is 0x1c = 28 bytes long: six known words and deadbeef, which must be stepped
  // over to reach the string 01 41. In the last case feffffff is the signed word -2, and the text
  // starts with a space because the record has no strings.
  const Case cases[] = {
      {"a header of 28 bytes: the last 4 are skipped",
       "01000000 1c000000 01000000 02000000 03000000 04000000 00000000 01000000 deadbeef 0141",
       "A 1/2/3 4; "},
      {"fewer strings than columns: the rest read as empty",
       "01000000 18000000 00000000 ffffffff ffffffff 00000000 00000000 01000000 0141", "A 0/-1/-1 0; "},
      {"a negative data word", "01000000 18000000 00000000 ffffffff ffffffff feffffff 00000000 00000000",
       " 0/-1/-1 -2; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream stream;
    Fill(stream, Hex(c.bytes));
    list->LoadFromStream(stream);
    // The same list is loaded in each round, so a count of 1 also shows that a load replaces the
    // earlier nodes.
    ASSERT_EQ(list->GetCount(), 1);
    EXPECT_EQ(Details(*list), c.tree);
    EXPECT_EQ(list->GetNodeText(list->GetNode(0), 2), "");
    // The reader must stop exactly behind the record, neither short of the skipped header bytes
    // nor past them.
    EXPECT_EQ(stream.Position(), stream.Size());
  }
}

TEST_F(NodeStreamTest, ARoundTripKeepsTheTree) {
  // A length byte holds at most 255. The first text just fits; the second has 300 characters and
  // comes back as its 255 y's, without the z's.
  const String longest(255, 'x');
  const String tooLong = String(255, 'y') + String(45, 'z');
  TdiTreeListTextNode* a = AddRow(*list, {"A", "1", "\xe9t\xe9"});
  TdiTreeListTextNode* a1 = AddRow(*list, {"A1", longest.c_str()}, a);
  TdiTreeListTextNode* a11 = AddRow(*list, {"A11", "", tooLong.c_str()}, a1);
  AddRow(*list, {"A2"}, a);
  TdiTreeListTextNode* b = AddRow(*list, {"B"});
  a->SetData(5);
  // All bits set is the signed value -1, which fits the 32-bit field and comes back widened with
  // its sign.
  a11->SetData(static_cast<std::uintptr_t>(std::intptr_t{-1}));
  b->SetData(0x7fffffff);
  a1->StateIndex = 0;
  a11->SelectedIndex = 1;
  // The images written are the ones the events answer.
  list->OnGetImageIndex = [](TComponent*, TdiTreeListNode*, int& index) { index += 10; };
  // Only B's state is replaced, so A1 must keep its own 0 and the others -1. The copy has no
  // handlers: the 10s and the 6 it holds can only have come from the stream.
  list->OnGetStateIndex = [b](TComponent*, TdiTreeListNode* node, int& index) {
    if (node == b) index = 6;
  };
  TMemoryStream stream;
  list->SaveToStream(stream);

  TdiTreeList copy(&form);
  stream.SetPosition(0);
  copy.LoadFromStream(stream);
  EXPECT_EQ(TreeText(copy), "A[A1[A11] A2] B");
  EXPECT_EQ(Details(copy), "A,1,\xe9t\xe9 10/-1/-1 5; A1," + longest + " 10/-1/0 0; A11,," + String(255, 'y') +
                               " 10/1/-1 -1; A2 10/-1/-1 0; B 10/-1/6 2147483647; ");

  // The same through a copy from list to list.
  TdiTreeList assigned(&form);
  AddRow(assigned, {"old"});
  assigned.AssignNodes(list);
  // Equal details mean that the row "old" is gone and that a direct copy, too, takes the images
  // the events answer.
  EXPECT_EQ(Details(assigned), Details(copy));
  EXPECT_EQ(assigned.UpdateCount(), 0);
}

TEST_F(NodeStreamTest, AssigningNodes) {
  AddRow(*list, {"A"});
  AddRow(*list, {"B"});
  // Source and target are the same object here; clearing the target before copying would lose the
  // nodes.
  list->AssignNodes(list);
  EXPECT_EQ(TreeText(*list), "A B") << "a list keeps its own nodes";
  TComponent other(nullptr);
  try {
    list->AssignNodes(&other);
    ADD_FAILURE() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TComponent to a TdiTreeList");
  }
  EXPECT_EQ(TreeText(*list), "A B");
}

TEST_F(NodeStreamTest, AUserWordBeyond32BitsIsNotCut) {
  if (sizeof(std::uintptr_t) <= 4) GTEST_SKIP() << "every word fits";
  AddRow(*list, {"A"});
  TdiTreeListTextNode* wide = AddRow(*list, {"B"});
  // The low 32 bits of this value are all zero, so a writer that cut it would store 0 without any
  // sign of the loss.
  wide->SetData(std::uintptr_t{1} << 32);
  TMemoryStream stream;
  EXPECT_THROW(list->SaveToStream(stream), EWriteError);
  // The count and A's record are already written when B is refused, so they stay in the stream.
  // The spaces are taken out of the record because HexOf writes none.
  EXPECT_EQ(HexOf(stream), "02000000" + [] {
    std::string s = kRecordA;
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
  }()) << "nothing of the node that does not fit";
  // One below the smallest signed 32-bit value: the range is checked at its lower end as well.
  wide->SetData(static_cast<std::uintptr_t>(std::intptr_t{INT32_MIN} - 1));
  stream.Clear();
  EXPECT_THROW(list->SaveToStream(stream), EWriteError);
}

// A chain of records each with one child, `depth` records deep.
std::string Chain(int depth) {
  // One top-level record, then each record but the last announces one child. The records have no
  // strings, so in the tree's text only the brackets show the depth.
  std::string out = "01000000";
  for (int i = 0; i < depth; ++i) {
    out += "18000000 00000000 ffffffff ffffffff 00000000 ";
    out += i + 1 < depth ? "01000000" : "00000000";
    out += " 00000000";
  }
  return out;
}

TEST_F(NodeStreamTest, DamagedStreamsRaiseAtOnceAndKeepWhatWasRead) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string tree;
  };
  // Bytes are low first: 00e1f505 is 0x05f5e100, or 100,000,000. The record cut short has 23 of
  // its 24 header bytes and leaves no node. The string cut short announces 5 characters and has 1;
  // its node already exists by then and stays with an empty text, hence "A " with a space.
  const Case cases[] = {
      {"a header length of 10", "02000000" + kRecordA + "0a000000" + std::string(56, '0'), "A"},
      {"a header length of 100,000,000", "02000000" + kRecordA + "00e1f505" + std::string(60, '0'), "A"},
      {"a count of -1", "ffffffff" + kRecordA, ""},
      {"a count of 2^31 - 1 in 40 bytes", "ffffff7f" + std::string(72, '0'), ""},
      {"a negative child count",
       "01000000 18000000 00000000 ffffffff ffffffff 00000000 ffffffff 01000000 0141", ""},
      {"more children than the bytes left hold",
       "01000000 18000000 00000000 ffffffff ffffffff 00000000 ffffff7f 00000000" + std::string(40, '0'), ""},
      {"more strings than the bytes left hold",
       "02000000" + kRecordA + "18000000 00000000 ffffffff ffffffff 00000000 00000000 ffffff7f 0142", "A"},
      {"a string cut short", "02000000" + kRecordA + "18000000 00000000 ffffffff ffffffff 00000000 00000000 "
                             "01000000 0542", "A "},
      {"a record cut short", "02000000" + kRecordA + "18000000" + std::string(46, '0'), "A"},
      {"nesting beyond the limit", Chain(kNodeDepthMax + 1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old row appears in none of the expected trees: a load that fails has still cleared the
    // list.
    AddRow(*list, {"old"});
    TMemoryStream stream;
    Fill(stream, Hex(c.bytes));
    EXPECT_THROW(list->LoadFromStream(stream), EReadError);
    const std::string tree = TreeText(*list);
    if (std::string(c.name) == "nesting beyond the limit") {
      // A bracket opens for each node with a child. The levels up to the limit are kept and the
      // deepest has no child, which makes one bracket fewer than levels.
      EXPECT_EQ(std::count(tree.begin(), tree.end(), '['), kNodeDepthMax - 1) << "every level up to the limit";
    } else {
      EXPECT_EQ(tree, c.tree);
    }
    // The update lock must be released on the way out of the exception as well, or the control
    // would stay locked.
    EXPECT_EQ(list->UpdateCount(), 0);
  }
  // The deepest tree the reader takes.
  TMemoryStream stream;
  Fill(stream, Hex(Chain(kNodeDepthMax)));
  list->LoadFromStream(stream);
  EXPECT_EQ(list->GetCount(), 1);
}

// The writer refuses a tree deeper than the reader takes, before any byte: what it writes always reads back.
TEST_F(NodeStreamTest, ATreeDeeperThanTheReaderTakesIsNotWritten) {
  TdiTreeListTextNode* deepest = nullptr;
  for (int depth = 0; depth < kNodeDepthMax; ++depth) deepest = AddRow(*list, {"x"}, deepest);
  TMemoryStream stream;
  list->SaveToStream(stream);
  stream.SetPosition(0);
  list->LoadFromStream(stream);
  const std::string tree = TreeText(*list);
  EXPECT_EQ(std::count(tree.begin(), tree.end(), 'x'), kNodeDepthMax);

  // The load replaced the nodes built above, so the pointer to the deepest one is stale and the
  // new chain is walked down from its top.
  TdiTreeListNode* last = list->GetNode(0);
  while (last->GetCount() > 0) last = last->GetItem(0);
  AddRow(*list, {"y"}, last);
  TMemoryStream refused;
  EXPECT_THROW(list->SaveToStream(refused), EWriteError);
  // Not even the count is written, unlike the refusal of a wide data word, which comes midway.
  EXPECT_EQ(refused.Size(), 0);
}

class NodeFileTest : public NodeStreamTest {
protected:
  void SetUp() override {
    NodeStreamTest::SetUp();
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    dir = std::filesystem::temp_directory_path() / ("qv_nodes_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    NodeStreamTest::TearDown();
  }
  String Path(const char* name) const { return (dir / name).string(); }
  std::filesystem::path dir;
};

TEST_F(NodeFileTest, SavingAndLoadingFiles) {
  // The inner call runs first, as its result is the parent: P is added at the top level, then A
  // below it.
  AddRow(*list, {"A"}, AddRow(*list, {"P"}));
  list->SaveToFile(Path("t.nodes"));
  TdiTreeList loaded(&form);
  AddRow(loaded, {"old"});
  EXPECT_THROW(loaded.LoadFromFile(Path("missing.nodes")), EFOpenError);
  EXPECT_EQ(TreeText(loaded), "old") << "nothing changes before the file is open";
  loaded.LoadFromFile(Path("t.nodes"));
  EXPECT_EQ(TreeText(loaded), "P[A]");

  // A save that fails leaves the file it would replace as it was.
  const auto before = std::filesystem::file_size(dir / "t.nodes");
  // The value is 2147483648, one above the largest signed 32-bit number. The new node comes last,
  // so the refusal falls after P and A have been accepted.
  AddRow(*list, {"wide"})->SetData(static_cast<std::uintptr_t>(std::intptr_t{INT32_MAX} + 1));
  EXPECT_THROW(list->SaveToFile(Path("t.nodes")), EWriteError);
  EXPECT_EQ(std::filesystem::file_size(dir / "t.nodes"), before);
  EXPECT_THROW(list->SaveToFile(Path("no/such/dir/t.nodes")), EStreamError);
}

} // namespace
} // namespace qv::testing
