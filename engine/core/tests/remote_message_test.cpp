// The bounds of a received reply: frame rules (a frame error) and item rules (15002, the reply still readable).
#include "engine/core/remote_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/support/compression.h"

namespace novrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put32(Bytes& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

Bytes Item(const Bytes& content) {
  Bytes item;
  item.reserve(4 + content.size());
  Put32(item, static_cast<std::uint32_t>(content.size()));
  for (const std::uint8_t byte : content) item.push_back(byte);
  return item;
}

Bytes Frame(const Bytes& payload, std::uint16_t code = 0) {
  Bytes frame;
  Put32(frame, static_cast<std::uint32_t>(payload.size() + 10));
  frame.push_back(static_cast<std::uint8_t>(code));
  frame.push_back(static_cast<std::uint8_t>(code >> 8));
  Put32(frame, static_cast<std::uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::uint16_t Code(const std::function<void()>& call) {
  try {
    call();
  } catch (const ENOVRIXEngineError& error) {
    return error.EngineCode();
  }
  return 0;
}

TEST(RemoteMessageTest, RequestFrameHoldsItsItems) {
  TRemoteRequest request;
  request.SetRequestCode(REQUEST_ADDPASSWORD);
  request.BeginPack();
  request.PackText(std::string(300, 'x')); // texts are cut to 255
  request.PackValue<std::uint16_t>(7);
  request.EndPack(false);
  EXPECT_EQ(request.TotalLength(), 10u + 4 + 255 + 4 + 2);
  const Bytes frame(request.Frame().begin(), request.Frame().end());
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 10),
            (Bytes{0x13, 1, 0, 0, REQUEST_ADDPASSWORD, 0, 0x09, 1, 0, 0})); // 275 and 265
}

TEST(RemoteMessageTest, FrameRulesAreFrameErrors) {
  const Bytes good = Frame(Item({1}));
  struct Case {
    const char* name;
    Bytes frame;
    bool compressed;
    std::uint32_t cap;
  };
  Bytes badPayloadLength = good;
  badPayloadLength[6] = 4;
  Bytes wrongTotal = good;
  wrongTotal[0] = 14;
  HeapBlock bomb;
  std::int32_t bombLength = 0;
  const Bytes zeros(5000, 0);
  CompressBuffer(zeros, bomb, bombLength);
  const Case cases[] = {
      {"shorter than a header", Bytes(9, 0), false, 100},
      {"payload length not total - 10", badPayloadLength, false, 100},
      {"total not the bytes received", wrongTotal, false, 100},
      {"above the cap", good, false, 14},
      {"not a zlib stream", good, true, 100},
      {"inflates past the cap", Frame(Bytes(bomb.get(), bomb.get() + bombLength)), true, 4000},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TRemoteReply reply;
    EXPECT_THROW(reply.Assign(test.frame, test.compressed, test.cap), TRemoteFrameError);
  }
  TRemoteReply reply;
  reply.Assign(Frame(Bytes(bomb.get(), bomb.get() + bombLength)), true, 6000);
  EXPECT_EQ(reply.TotalLength(), 5010u);
  // A cap beyond what the inflater counts still lets a compressed reply in.
  reply.Assign(Frame(Bytes(bomb.get(), bomb.get() + bombLength)), true, 0xFFFFFFFFu);
  EXPECT_EQ(reply.TotalLength(), 5010u);
}

TEST(RemoteMessageTest, ItemRulesRaise15002AndKeepThePosition) {
  TRemoteReply reply;
  reply.Assign(Frame(Concat({Item({1, 2, 3}), Item(Bytes(256, 'a')), Item({5, 0, 0, 0})}), 0x2601), false, 1000);
  EXPECT_EQ(reply.GetResultCode(), 0x2601);
  // A fixed-size value must have exactly its size; a failed read leaves the item where it was.
  EXPECT_EQ(Code([&] { reply.UnpackValue<std::uint32_t>(); }), NOVRIX_UNCOMPRESS);
  EXPECT_EQ(Code([&] { reply.UnpackValue<std::uint16_t>(); }), NOVRIX_UNCOMPRESS);
  std::uint8_t small[2];
  EXPECT_EQ(Code([&] { reply.Unpack(small); }), NOVRIX_UNCOMPRESS);
  std::uint8_t three[3];
  reply.UnpackExact(three);
  EXPECT_EQ(three[2], 3);
  // A text is at most 255 characters.
  EXPECT_EQ(Code([&] { reply.UnpackText(); }), NOVRIX_UNCOMPRESS);
  EXPECT_EQ(reply.SkipUnpack(), 256u);
  // A count must fit in what is left: five items of at least 0 bytes need 20 bytes, 0 are left.
  EXPECT_EQ(Code([&] { reply.UnpackCount(0, 100); }), NOVRIX_UNCOMPRESS);
  EXPECT_EQ(reply.UnpackValue<std::uint32_t>(), 5u);
  EXPECT_TRUE(reply.AtEnd());
  EXPECT_EQ(Code([&] { reply.SkipUnpack(); }), NOVRIX_UNCOMPRESS);
}

TEST(RemoteMessageTest, ItemPastTheEndRaises15002) {
  Bytes payload = Item({1});
  Put32(payload, 1000); // claims 1000 bytes, has 2
  payload.push_back(9);
  payload.push_back(9);
  TRemoteReply reply;
  reply.Assign(Frame(payload), false, 1000);
  EXPECT_EQ(reply.UnpackValue<std::uint8_t>(), 1);
  EXPECT_EQ(Code([&] { reply.UnpackView(); }), NOVRIX_UNCOMPRESS);
  EXPECT_EQ(reply.RemainingReplySize(), 6u);
}

TEST(RemoteMessageTest, CountWithinBoundsAndLimit) {
  TRemoteReply reply;
  reply.Assign(Frame(Concat({Item({2, 0, 0, 0}), Item({'a'}), Item({'b'})})), false, 1000);
  TRemoteReply copy = reply; // a cursor's private copy reads on its own
  EXPECT_EQ(Code([&] { reply.UnpackCount(1, 1); }), NOVRIX_UNCOMPRESS); // above the limit
  EXPECT_EQ(reply.UnpackCount(1, 1024), 2u);
  EXPECT_EQ(reply.UnpackText(), "a");
  // Two items of at least 2 bytes need 12 bytes; 10 are left.
  EXPECT_EQ(Code([&] { copy.UnpackCount(2, 1024); }), NOVRIX_UNCOMPRESS);
  EXPECT_EQ(copy.UnpackCount(1, 1024), 2u);
}

TEST(RemoteMessageTest, ListCountMayBeMissingAndIsBoundedOtherwise) {
  struct Case {
    std::uint32_t count;
    std::uint16_t raised;
    std::uint32_t read;
  };
  const Case cases[] = {
      {0xFFFFFFFF, 0, 0},                // no list
      {2, 0, 2},                         // both texts follow
      {3, NOVRIX_UNCOMPRESS, 0},         // more than the reply holds
      {0xFFFFFFFE, NOVRIX_UNCOMPRESS, 0}, // another negative count is no list either
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.count);
    Bytes count;
    Put32(count, test.count);
    TRemoteReply reply;
    reply.Assign(Frame(Concat({Item(count), Item({'a'}), Item({'b'})})), false, 1000);
    std::uint32_t read = 0;
    EXPECT_EQ(Code([&] { read = reply.UnpackListCount(0, 1024); }), test.raised);
    EXPECT_EQ(read, test.read);
    if (test.raised != 0) {
      EXPECT_EQ(reply.UnpackValue<std::uint32_t>(), test.count); // the count is still there
    }
  }
}

} // namespace
} // namespace novrix
