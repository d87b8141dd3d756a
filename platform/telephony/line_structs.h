// The line API's variable-size structures and the code that reads and writes them.
//
// Each structure is a fixed part that starts with three sizes (dwTotalSize: the bytes the caller gave,
// dwNeededSize: the bytes the whole answer needs, dwUsedSize: the bytes actually filled), followed in the same
// buffer by a variable part whose pieces the fixed part names by size and offset from the structure's start. The
// fixed parts below are laid out as 32-bit words in the order given; the layout is this stand-in's own.
//
// `LineBuffer` is what a program hands to the line API: a zeroed buffer whose first word is its total size. Its
// readers never trust the provider: the used size is cut to the buffer, every piece must lie inside the used
// size, and text ends at its first zero byte or at the end of its piece, whichever comes first.
// `FillStructure` is the provider side: it lays out the variable part, writes it only when everything fits, and
// reports the size a complete answer needs. Plain values, usable from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/rtl/string_type.h"

namespace qv {

using DWORD = std::uint32_t;

struct LINEDEVCAPS {
  DWORD dwTotalSize = 0;
  DWORD dwNeededSize = 0;
  DWORD dwUsedSize = 0;
  DWORD dwProviderInfoSize = 0;
  DWORD dwProviderInfoOffset = 0;
  DWORD dwSwitchInfoSize = 0;
  DWORD dwSwitchInfoOffset = 0;
  DWORD dwPermanentLineID = 0;
  DWORD dwLineNameSize = 0;
  DWORD dwLineNameOffset = 0;
  DWORD dwStringFormat = 0;
  DWORD dwAddressModes = 0;
  DWORD dwNumAddresses = 0;
  DWORD dwBearerModes = 0;
  DWORD dwMaxRate = 0;
  DWORD dwMediaModes = 0;
  DWORD dwDevSpecificSize = 0;
  DWORD dwDevSpecificOffset = 0;
};

struct LINECALLINFO {
  DWORD dwTotalSize = 0;
  DWORD dwNeededSize = 0;
  DWORD dwUsedSize = 0;
  DWORD dwLineDeviceID = 0;
  DWORD dwAddressID = 0;
  DWORD dwBearerMode = 0;
  DWORD dwRate = 0;
  DWORD dwMediaMode = 0;
  DWORD dwCallID = 0;
  DWORD dwOrigin = 0;
  DWORD dwReason = 0;
  DWORD dwCallerIDFlags = 0;
  DWORD dwCallerIDSize = 0;
  DWORD dwCallerIDOffset = 0;
  DWORD dwCallerIDNameSize = 0;
  DWORD dwCallerIDNameOffset = 0;
};

struct LINEPROVIDERLIST {
  DWORD dwTotalSize = 0;
  DWORD dwNeededSize = 0;
  DWORD dwUsedSize = 0;
  DWORD dwNumProviders = 0;
  DWORD dwProviderListSize = 0;
  DWORD dwProviderListOffset = 0;
};

// One record of the provider list's array; the offset counts from the start of the LINEPROVIDERLIST.
struct LINEPROVIDERENTRY {
  DWORD dwPermanentProviderID = 0;
  DWORD dwProviderFilenameSize = 0;
  DWORD dwProviderFilenameOffset = 0;
};
static_assert(sizeof(LINEPROVIDERENTRY) == 12);

struct LINETRANSLATECAPS {
  DWORD dwTotalSize = 0;
  DWORD dwNeededSize = 0;
  DWORD dwUsedSize = 0;
  DWORD dwNumLocations = 0;
  DWORD dwLocationListSize = 0;
  DWORD dwLocationListOffset = 0;
  DWORD dwCurrentLocationID = 0;
  DWORD dwNumCards = 0;
  DWORD dwCardListSize = 0;
  DWORD dwCardListOffset = 0;
  DWORD dwCurrentPreferredCardID = 0;
};

// One dialing location; offsets count from the start of the LINETRANSLATECAPS.
struct LINELOCATIONENTRY {
  DWORD dwPermanentLocationID = 0;
  DWORD dwLocationNameSize = 0;
  DWORD dwLocationNameOffset = 0;
  DWORD dwCountryCode = 0;
  DWORD dwCityCodeSize = 0;
  DWORD dwCityCodeOffset = 0;
  DWORD dwPreferredCardID = 0;
  DWORD dwLocalAccessCodeSize = 0;
  DWORD dwLocalAccessCodeOffset = 0;
  DWORD dwLongDistanceAccessCodeSize = 0;
  DWORD dwLongDistanceAccessCodeOffset = 0;
  DWORD dwTollPrefixListSize = 0;
  DWORD dwTollPrefixListOffset = 0;
  DWORD dwCountryID = 0;
  DWORD dwOptions = 0;
  DWORD dwCancelCallWaitingSize = 0;
  DWORD dwCancelCallWaitingOffset = 0;
};
static_assert(sizeof(LINELOCATIONENTRY) == 68);

struct VARSTRING {
  DWORD dwTotalSize = 0;
  DWORD dwNeededSize = 0;
  DWORD dwUsedSize = 0;
  DWORD dwStringFormat = 0;
  DWORD dwStringSize = 0;
  DWORD dwStringOffset = 0;
};
static_assert(sizeof(VARSTRING) == 24);

inline constexpr DWORD STRINGFORMAT_ASCII = 0x1;
inline constexpr DWORD STRINGFORMAT_BINARY = 0x4;

// The largest buffer a reader grows to on a provider's request; a larger needed size is not believed.
inline constexpr std::size_t kMaxLineBufferSize = 1 << 20;

// A zeroed buffer for one structure, owned by the caller of the line API.
class LineBuffer {
public:
  // `totalSize` is at least 12 (the three sizes); it is written into dwTotalSize.
  explicit LineBuffer(std::size_t totalSize);

  std::span<std::byte> Bytes() { return bytes_; }
  std::size_t Size() const { return bytes_.size(); }
  // Replaces the contents by `totalSize` zero bytes with that total size.
  void Reset(std::size_t totalSize);

  DWORD NeededSize() const { return Word(4).value_or(0); }
  // The used size as far as it lies inside the buffer.
  std::size_t UsedSize() const;
  // The provider asked for more room than the buffer has, and no more than kMaxLineBufferSize.
  bool WantsMore() const;
  // Grows the buffer to the needed size (zeroed again); answers false when WantsMore() is false.
  bool Grow();

  // The fixed part; words beyond the used size read as 0.
  template <class T>
  T Fixed() const {
    unsigned char raw[sizeof(T)] = {};
    std::memcpy(raw, bytes_.data(), std::min(sizeof(T), UsedSize()));
    T fixed;
    std::memcpy(static_cast<void*>(&fixed), raw, sizeof(T));
    return fixed;
  }
  // The 32-bit word at `offset` when it lies inside the used size.
  std::optional<DWORD> Word(std::size_t offset) const;
  // The piece [offset, offset + size) when it lies inside the used size; a piece of size 0 is empty.
  std::optional<std::span<const std::byte>> Part(DWORD offset, DWORD size) const;
  // The text of a piece, up to its first zero byte; empty for a piece outside the used size.
  String Text(DWORD offset, DWORD size) const;

private:
  std::vector<std::byte> bytes_;
};

// Bytes of a piece of the variable part; a text piece carries its terminating zero byte.
std::string TextPiece(std::string_view text);
std::string WordPiece(DWORD value);

// Where a piece of the variable part lies.
struct PiecePlace {
  DWORD size = 0;
  DWORD offset = 0;
};

// Puts the pieces' places into the fixed part; may rewrite pieces without changing their sizes.
template <class T>
using PlacePieces = std::function<void(T&, std::vector<std::string>&, const std::vector<PiecePlace>&)>;

// The buffer's own total size, cut to its real size; 0 when it cannot even hold the three sizes.
std::size_t TotalSizeOf(std::span<const std::byte> buffer);

// Answers false when the buffer (or its dwTotalSize) cannot hold the fixed part; otherwise fills it: the fixed
// part always, the pieces only when the whole answer fits. `place` puts the pieces' places into the fixed part
// (zero places when they did not fit) and may rewrite pieces of the same size (an array of records that point at
// later pieces). Sizes are set last.
template <class T>
bool FillStructure(std::span<std::byte> buffer, T fixed, std::vector<std::string> pieces,
                   const PlacePieces<T>& place) {
  const std::size_t total = TotalSizeOf(buffer);
  if (total < sizeof(T)) return false;
  std::size_t needed = sizeof(T);
  for (const std::string& piece : pieces) needed += piece.size();
  const bool fits = needed <= total;
  std::vector<PiecePlace> places(pieces.size());
  if (fits) {
    std::size_t offset = sizeof(T);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      places[i] = {static_cast<DWORD>(pieces[i].size()), static_cast<DWORD>(offset)};
      offset += pieces[i].size();
    }
  }
  place(fixed, pieces, places);
  DWORD sizes[3] = {0, static_cast<DWORD>(std::min<std::size_t>(needed, 0xFFFFFFFFu)),
                    static_cast<DWORD>(fits ? needed : sizeof(T))};
  std::memcpy(&sizes[0], buffer.data(), 4);  // the caller's dwTotalSize stays
  fixed.dwTotalSize = sizes[0];
  fixed.dwNeededSize = sizes[1];
  fixed.dwUsedSize = sizes[2];
  std::memset(buffer.data(), 0, total);
  std::memcpy(buffer.data(), &fixed, sizeof(T));
  if (fits) {
    std::size_t offset = sizeof(T);
    for (const std::string& piece : pieces) {
      std::memcpy(buffer.data() + offset, piece.data(), piece.size());
      offset += piece.size();
    }
  }
  return true;
}

} // namespace qv
