/*
 * Moves frames over a socket and packs and unpacks the items inside them. ReadFrame takes a
 * ten-byte header and the payload it announces and inflates it where the connection compresses;
 * EncodeFrame builds the same layout for WriteAll to send. An item is a four-byte little-endian
 * size and its bytes: TItemWriter appends them, and TItemReader walks them in the same order over
 * a payload it does not own. A lost connection shows as false, malformed data as TCodecError.
 */
#include "tools/remoteserver/server_codec.h"

#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <cerrno>

namespace novrix::testserver {

namespace {

// The largest frame the server takes from a client.
constexpr std::uint32_t kMaxFrame = 64u * 1024 * 1024;

// Lowest byte first: 0A 01 00 00 is 266. Each byte is widened before its shift, since a promoted
// int could overflow at 24 bits.
std::uint32_t U32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

void PutU32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// recv may deliver less than asked, so it loops until count is reached. An interrupted call is
// repeated; a close or an error gives false.
bool ReadAll(int fd, std::uint8_t* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t read = ::recv(fd, bytes + done, count - done, 0);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) return false;
    done += static_cast<std::size_t>(read);
  }
  return true;
}

} // namespace

Bytes Deflate(std::span<const std::uint8_t> plain, int level) {
  // compressBound gives the worst case; compress2 then stores the real length in size, to which
  // out is cut.
  uLongf size = compressBound(plain.size());
  Bytes out(size);
  if (compress2(out.data(), &size, plain.data(), plain.size(), level) != Z_OK) throw TCodecError("deflate failed");
  out.resize(size);
  return out;
}

Bytes Inflate(std::span<const std::uint8_t> packed, std::size_t limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw TCodecError("inflate failed");
  Bytes out;
  stream.next_in = const_cast<std::uint8_t*>(packed.data());
  stream.avail_in = static_cast<uInt>(packed.size());
  int status = Z_OK;
  while (status == Z_OK) {
    std::uint8_t chunk[16384];
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
    // Checked after each chunk, so a small stream that inflates hugely stops at most one chunk
    // past the limit. The status ends the loop and leads to the exception.
    if (out.size() > limit) status = Z_BUF_ERROR;
    // Input used up with room left in the chunk means the stream was cut short. A full chunk may
    // have more output waiting, so it gets another pass.
    if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) status = Z_BUF_ERROR;
  }
  // Comes before the throw, so that zlib's state is released on failure too.
  inflateEnd(&stream);
  if (status != Z_STREAM_END || stream.avail_in != 0) throw TCodecError("broken zlib stream");
  return out;
}

bool ReadFrame(int fd, bool compressing, TFrame& frame) {
  std::uint8_t header[10];
  if (!ReadAll(fd, header, sizeof header)) return false;
  const std::uint32_t total = U32(header);
  // The header holds the total at 0, the code at 4 and the payload size at 6: 25 payload bytes
  // need a total of 35. The lower bound keeps total - 10 from wrapping, and the upper one holds
  // before memory is taken.
  if (total < 10 || total > kMaxFrame || U32(header + 6) != total - 10) throw TCodecError("bad request frame");
  frame.Code = static_cast<std::uint16_t>(header[4] | header[5] << 8);
  Bytes payload(total - 10);
  if (!ReadAll(fd, payload.data(), payload.size())) return false;
  frame.Payload = compressing && !IsParameterCode(frame.Code) ? Inflate(payload, kMaxFrame) : std::move(payload);
  return true;
}

Bytes EncodeFrame(std::uint16_t code, std::span<const std::uint8_t> items, bool compress) {
  const Bytes payload = compress ? Deflate(items) : Bytes(items.begin(), items.end());
  Bytes out;
  // Both sizes count the payload as sent, after compression.
  PutU32(out, static_cast<std::uint32_t>(payload.size() + 10));
  out.push_back(static_cast<std::uint8_t>(code));
  out.push_back(static_cast<std::uint8_t>(code >> 8));
  PutU32(out, static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process.
    const ssize_t written = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

TItemWriter& TItemWriter::Add(std::span<const std::uint8_t> bytes) {
  PutU32(data_, static_cast<std::uint32_t>(bytes.size()));
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return *this;
}

TItemWriter& TItemWriter::Text(std::string_view text) {
  return Add({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TItemWriter& TItemWriter::TextList(const std::vector<std::string>& texts) {
  Value<std::uint32_t>(static_cast<std::uint32_t>(texts.size()));
  for (const std::string& text : texts) Text(text);
  return *this;
}

std::span<const std::uint8_t> TItemReader::Next() {
  if (payload_.size() - position_ < 4) throw TCodecError("item header past the end");
  const std::uint32_t size = U32(payload_.data() + position_);
  // Compares with what is left instead of adding to the position, so a huge size cannot overflow.
  if (size > payload_.size() - position_ - 4) throw TCodecError("item past the end");
  const std::span<const std::uint8_t> item = payload_.subspan(position_ + 4, size);
  position_ += 4 + size;
  return item;
}

std::string TItemReader::Text() {
  const std::span<const std::uint8_t> item = Next();
  if (item.size() > 255) throw TCodecError("text longer than 255");
  return std::string(item.begin(), item.end());
}

std::vector<std::string> TItemReader::TextList() {
  const auto count = Value<std::uint32_t>();
  std::vector<std::string> texts;
  // The count is not used to reserve memory; one larger than the items present ends in the
  // exception from Next.
  for (std::uint32_t i = 0; i < count; ++i) texts.push_back(Text());
  return texts;
}

std::vector<Bytes> SplitItems(std::span<const std::uint8_t> payload) {
  TItemReader reader(payload);
  std::vector<Bytes> items;
  while (!reader.AtEnd()) {
    const std::span<const std::uint8_t> item = reader.Next();
    items.emplace_back(item.begin(), item.end());
  }
  return items;
}

} // namespace novrix::testserver
