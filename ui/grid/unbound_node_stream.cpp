// The unbound tree list's node stream (docs/node-stream-format.md): writing, checked reading, files and copies.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "platform/rtl/exceptions.h"
#include "ui/grid/unbound_tree_list.h"

namespace qv {
namespace {

// The smallest record: the length word and a header block of the minimum length.
constexpr std::int64_t kMinRecordBytes = 4 + kNodeHeaderLength;
constexpr std::size_t kMaxStringBytes = 255;

[[noreturn]] void ReadError() { throw EReadError("Stream read error"); }

void PutInt(std::uint8_t* at, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::int32_t GetInt(const std::uint8_t* at) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  return static_cast<std::int32_t>(bits);
}

std::int32_t ReadInt(TStream& stream) {
  std::uint8_t bytes[4];
  stream.ReadBuffer(bytes, 4);
  return GetInt(bytes);
}

void WriteInt(TStream& stream, std::int32_t value) {
  std::uint8_t bytes[4];
  PutInt(bytes, value);
  stream.WriteBuffer(bytes, 4);
}

std::int64_t Remaining(TStream& stream) { return stream.Size() - stream.Position(); }

// A count of records that the bytes left cannot hold raises before anything is made for them.
void CheckRecordCount(TStream& stream, std::int32_t count) {
  if (count < 0 || count > Remaining(stream) / kMinRecordBytes) ReadError();
}

// Whether a node of the subtree of `node`, which lies at `depth` (top-level nodes at 0), lies as deep as the
// reader refuses; looks no deeper than that.
bool TooDeepToRead(TdiTreeListNode* node, int depth) {
  if (depth >= kNodeDepthMax) return true;
  for (int i = 0; i < node->GetCount(); ++i) {
    if (TooDeepToRead(node->GetItem(i), depth + 1)) return true;
  }
  return false;
}

} // namespace

void TdiTreeList::WriteData(TStream& stream) {
  // A stream the reader would refuse is not written at all, and the writing never recurses without bound.
  for (int i = 0; i < GetCount(); ++i) {
    if (TooDeepToRead(GetNode(i), 0)) throw EWriteError("The node tree is deeper than the node stream allows");
  }
  WriteInt(stream, GetCount());
  for (int i = 0; i < GetCount(); ++i) WriteNode(stream, GetNode(i));
}

void TdiTreeList::WriteNode(TStream& stream, TdiTreeListNode* node) {
  const auto data = static_cast<std::intptr_t>(node->Data());
  if (data < std::numeric_limits<std::int32_t>::min() || data > std::numeric_limits<std::int32_t>::max()) {
    throw EWriteError("Node data does not fit in the node stream");
  }
  TdiTreeListTextNode& text = *Text(node);
  std::array<std::uint8_t, 4 + kNodeHeaderLength> header{};
  PutInt(&header[0], kNodeHeaderLength);
  PutInt(&header[4], GetNodeImageIndex(node));
  PutInt(&header[8], GetNodeSelectedIndex(node));
  PutInt(&header[12], GetNodeStateIndex(node));
  PutInt(&header[16], static_cast<std::int32_t>(data));
  PutInt(&header[20], node->GetCount());
  PutInt(&header[24], text.StringCount());
  stream.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
  for (int i = 0; i < text.StringCount(); ++i) {
    const String value = text.GetString(i);
    const std::size_t length = std::min(value.size(), kMaxStringBytes);
    const auto lengthByte = static_cast<std::uint8_t>(length);
    stream.WriteBuffer(&lengthByte, 1);
    stream.WriteBuffer(value.data(), static_cast<std::int64_t>(length));
  }
  for (int i = 0; i < node->GetCount(); ++i) WriteNode(stream, node->GetItem(i));
}

void TdiTreeList::ReadData(TStream& stream) {
  ClearNodes();
  const std::int32_t count = ReadInt(stream);
  CheckRecordCount(stream, count);
  for (std::int32_t i = 0; i < count; ++i) ReadNode(stream, nullptr, 0);
}

void TdiTreeList::ReadNode(TStream& stream, TdiTreeListNode* parent, int depth) {
  if (depth >= kNodeDepthMax) ReadError();
  const std::int32_t length = ReadInt(stream);
  if (length < kNodeHeaderLength || length > kNodeHeaderLengthMax || length > Remaining(stream)) ReadError();
  std::array<std::uint8_t, kNodeHeaderLength> header;
  stream.ReadBuffer(header.data(), kNodeHeaderLength);
  // The bytes beyond the six fields lie within the stream (checked above) and are skipped.
  stream.Seek(length - kNodeHeaderLength, soFromCurrent);
  const std::int32_t children = GetInt(&header[16]);
  const std::int32_t strings = GetInt(&header[20]);
  // Every string takes at least its length byte.
  if (strings < 0 || strings > Remaining(stream)) ReadError();
  if (children < 0) ReadError();

  TdiTreeListNode* node = parent != nullptr ? parent->AddChild() : Add();
  node->SetImageIndex(GetInt(&header[0]));
  node->SetSelectedIndex(GetInt(&header[4]));
  node->SetStateIndex(GetInt(&header[8]));
  node->SetData(static_cast<std::uintptr_t>(static_cast<std::intptr_t>(GetInt(&header[12]))));
  for (std::int32_t i = 0; i < strings; ++i) {
    std::uint8_t size = 0;
    stream.ReadBuffer(&size, 1);
    String value(size, '\0');
    stream.ReadBuffer(value.data(), size);
    node->SetValue(i, Variant(value));
  }
  CheckRecordCount(stream, children);
  for (std::int32_t i = 0; i < children; ++i) ReadNode(stream, node, depth + 1);
}

void TdiTreeList::LoadFromStream(TStream& stream) {
  UpdateGuard update(*this);
  ClearNodes();
  ReadData(stream);
}

void TdiTreeList::SaveToFile(const String& fileName) {
  // The whole stream is made first: a node that cannot be written leaves an existing file as it was.
  TMemoryStream bytes;
  WriteData(bytes);
  TFileStream file(fileName, fmCreate);
  bytes.SaveToStream(file);
}

void TdiTreeList::LoadFromFile(const String& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TdiTreeList::AssignNodes(TPersistent* source) {
  auto* other = dynamic_cast<TdiTreeList*>(source);
  if (other == nullptr) {
    Assign(source);
    return;
  }
  // The source is written before anything is cleared, so that a list can take its own nodes.
  TMemoryStream bytes;
  other->WriteData(bytes);
  bytes.SetPosition(0);
  UpdateGuard update(*this);
  ClearNodes();
  ReadData(bytes);
}

} // namespace qv
