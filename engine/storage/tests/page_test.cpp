#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/page.h"
#include "engine/storage/testing/storage_doubles.h"

namespace novrix {
namespace {

using testing::RaisedCode;
using Image = std::array<std::uint8_t, kIndexPageSize>;

TPageFormat Format(std::uint16_t keySize, bool unique, std::uint8_t compression) {
  TPageFormat format;
  format.KeySize = keySize;
  format.IndexNumber = 1;
  format.Unique = unique;
  format.Compression = compression;
  return format;
}

// A leaf of the given keys (records 100, 101, ...), sizes computed.
void Fill(TPage& page, const std::vector<std::string>& keys, std::uint8_t type = kPageLeaf) {
  page.SetPageType(type);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    int at = page.GetKeyEntryCount();
    page.InsertKeyEntry(reinterpret_cast<const std::uint8_t*>(keys[i].data()), at);
    page.SetRecordNumber(at, static_cast<std::uint32_t>(100 + i));
    page.SetLowerKeyEntryCount(at, static_cast<std::uint32_t>(10 + i));
  }
  page.CalculateCompressedSize();
}

// The page's image; written also over another page's bytes (a buffer the flush reuses), it must come out the same:
// every byte is written, the header's, the entries' and the zeros after them.
Image Encode(TPage& page) {
  Image image{};
  Image reused;
  reused.fill(0xA5);
  page.Write(reused);
  page.Write(image);
  EXPECT_TRUE(reused == image) << "bytes left from the buffer";
  return image;
}

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string Key(std::string text, std::size_t size) {
  text.resize(size, '\0');
  return text;
}

// Runs `body(mode, unique)` for every compression mode from `firstMode` and for unique and non-unique keys, each
// under a trace that names them.
template <class Body>
void ForEachLeafFormat(std::uint8_t firstMode, Body body) {
  for (std::uint8_t mode = firstMode; mode <= 3; ++mode) {
    for (bool unique : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "mode " << int(mode) << " unique " << unique);
      body(mode, unique);
    }
  }
}

// An empty leaf of that key size and format.
void MakeLeaf(TPage& page, std::uint16_t keySize, bool unique, std::uint8_t mode) {
  page.Bind(5, Format(keySize, unique, mode));
  page.SetPageType(kPageLeaf);
}

TEST(PageCodec, PagesRoundTripInEveryModeUniqueOrNot) {
  std::mt19937 random(7);
  for (std::uint8_t mode = 0; mode <= 3; ++mode) {
    for (bool unique : {true, false}) {
      for (std::uint16_t keySize : {12, 300}) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(mode) << " unique " << unique << " key " << keySize);
        std::vector<std::string> keys;
        for (int i = 0; i < 12; ++i) {
          // Shared beginnings, zero tails of every length, long zero runs beyond 254 and equal field parts.
          std::string key(keySize, '\0');
          std::size_t used = random() % keySize;
          for (std::size_t j = 0; j < used; ++j) key[j] = j < 3 ? 'k' : static_cast<char>('a' + random() % 3);
          if (!unique) {
            for (std::size_t j = keySize - 4; j < keySize; ++j) key[j] = static_cast<char>(i);
          }
          keys.push_back(key);
        }
        std::sort(keys.begin(), keys.end());
        TPage page;
        page.Bind(5, Format(keySize, unique, mode));
        Fill(page, keys);
        Image image = Encode(page);
        EXPECT_FALSE(page.IsModified());
        TPage back;
        back.Bind(5, Format(keySize, unique, mode));
        back.Read(image, false);
        ASSERT_EQ(back.GetKeyEntryCount(), 12);
        EXPECT_EQ(back.GetBytesUsed(), page.GetBytesUsed());
        for (int i = 1; i <= 12; ++i) {
          EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.GetKeyEntryPtr(i)), keySize), keys[i - 1]);
          EXPECT_EQ(back.GetRecordNumber(i), 100u + i - 1);
          EXPECT_LE(back.GetDuplicateCount(i), 254);
          EXPECT_LE(back.GetTrailingCount(i), 254);
        }
        EXPECT_EQ(back.GetDuplicateCount(1), 0) << "the first entry repeats nothing";
      }
    }
  }
}

// Inserts and deletes that count only the entries around the change leave every count and the bytes used as a
// full count gives, at the first entry, the last and in between, in every mode.
TEST(PageCodec, CountedInsertsAndDeletesMatchAFullCount) {
  std::mt19937 random(11);
  ForEachLeafFormat(1, [&](std::uint8_t mode, bool unique) {
    constexpr std::uint16_t kKeySize = 16;
    TPage page;
    MakeLeaf(page, kKeySize, unique, mode);
    const auto randomKey = [&] {
      std::string key(kKeySize, '\0');
      const std::size_t used = random() % (kKeySize - 4);
      for (std::size_t j = 0; j < used; ++j) key[j] = static_cast<char>('a' + random() % 2);
      for (std::size_t j = kKeySize - 4; j < kKeySize; ++j) key[j] = static_cast<char>(random() % 3);
      return key;
    };
    for (int step = 0; step < 400; ++step) {
      const bool insert = page.GetKeyEntryCount() < 4 || random() % 3 != 0;
      if (insert) {
        const std::string key = randomKey();
        int at = static_cast<int>(random() % (page.GetKeyEntryCount() + 1));
        page.InsertCountedEntry(reinterpret_cast<const std::uint8_t*>(key.data()), at);
      } else {
        int at = 1 + static_cast<int>(random() % page.GetKeyEntryCount());
        page.DeleteCountedEntry(at);
      }
      TPage full;
      full.Copy(page);
      full.CalculateCompressedSize();
      ASSERT_EQ(page.GetBytesUsed(), full.GetBytesUsed()) << "step " << step;
      for (int i = 1; i <= page.GetKeyEntryCount(); ++i) {
        ASSERT_EQ(page.GetDuplicateCount(i), full.GetDuplicateCount(i)) << "step " << step << " entry " << i;
        ASSERT_EQ(page.GetTrailingCount(i), full.GetTrailingCount(i)) << "step " << step << " entry " << i;
      }
    }
  });
}

// Deletes at the front (which move the entries before the deleted one up), at the back and in between, mixed with
// inserts, appends, a change of the entry count and copies, leave the keys and record numbers a list has, and the
// page encodes to the same bytes as one filled afresh with them, in every mode.
TEST(PageCodec, DeletesAtEitherEndKeepTheEntriesAPageFilledAfreshHas) {
  std::mt19937 random(13);
  ForEachLeafFormat(0, [&](std::uint8_t mode, bool unique) {
    constexpr std::uint16_t kKeySize = 10;
    struct TEntry {
      std::string Key;
      std::uint32_t Record;
    };
    std::vector<TEntry> model;
    std::uint32_t rank = 0;
    // Keys rising in rank, so that inserts anywhere keep the page in order.
    const auto keyOf = [&](std::uint32_t r) {
      std::string key(kKeySize, '\0');
      for (int b = 0; b < 4; ++b) key[static_cast<std::size_t>(b)] = static_cast<char>(r >> (24 - 8 * b));
      if (r % 3 == 0) key[5] = 'x';
      return key;
    };
    TPage page;
    MakeLeaf(page, kKeySize, unique, mode);
    const auto append = [&] {
      rank += 1000;
      const std::string key = keyOf(rank);
      ASSERT_TRUE(page.AppendCountedEntry(reinterpret_cast<const std::uint8_t*>(key.data()), rank));
      model.push_back({key, rank});
    };
    for (int i = 0; i < 40; ++i) append();
    for (int step = 0; step < 300 && !::testing::Test::HasFailure(); ++step) {
      const std::uint32_t action = random() % 10;
      const int count = page.GetKeyEntryCount();
      if (action < 4 && count > 0) {
        // The first, one of the first few, the last, or anywhere.
        const int choice = static_cast<int>(random() % 4);
        const int span = choice == 0 ? 1 : choice == 1 ? std::min(count, 4) : count;
        int at = choice == 2 ? count : 1 + static_cast<int>(random() % static_cast<std::uint32_t>(span));
        model.erase(model.begin() + (at - 1));
        page.DeleteCountedEntry(at);
      } else if (action < 6) {
        append();
      } else if (action < 8 && count > 0) {
        // Between two entries: a rank just above the one before.
        int at = static_cast<int>(random() % (count + 1));
        const std::uint32_t below = at == 0 ? 0 : model[static_cast<std::size_t>(at - 1)].Record;
        const std::string key = keyOf(below + 1);
        if (at < count && model[static_cast<std::size_t>(at)].Record == below + 1) continue;
        page.InsertCountedEntry(reinterpret_cast<const std::uint8_t*>(key.data()), at);
        page.SetRecordNumber(at, below + 1);
        model.insert(model.begin() + (at - 1), {key, below + 1});
      } else if (action == 8 && count > 2) {
        // The last entries cut off: the count set directly.
        page.SetNumberOfKeyEntries(count - 2);
        page.CalculateCompressedSize();
        model.resize(model.size() - 2);
      } else {
        // A copy has the same entries.
        TPage copy;
        copy.Copy(page);
        ASSERT_EQ(Encode(copy), Encode(page)) << "step " << step;
      }
      ASSERT_EQ(page.GetKeyEntryCount(), static_cast<int>(model.size())) << "step " << step;
      for (int i = 1; i <= page.GetKeyEntryCount(); ++i) {
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(page.GetKeyEntryPtr(i)), kKeySize),
                  model[static_cast<std::size_t>(i - 1)].Key) << "step " << step << " entry " << i;
        ASSERT_EQ(page.GetRecordNumber(i), model[static_cast<std::size_t>(i - 1)].Record) << "step " << step;
      }
      TPage afresh;
      MakeLeaf(afresh, kKeySize, unique, mode);
      for (const TEntry& entry : model)
        ASSERT_TRUE(afresh.AppendCountedEntry(reinterpret_cast<const std::uint8_t*>(entry.Key.data()), entry.Record));
      ASSERT_EQ(page.GetBytesUsed(), afresh.GetBytesUsed()) << "step " << step;
      ASSERT_EQ(Encode(page), Encode(afresh)) << "step " << step;
      if (model.empty()) append();
    }
  });
}

// Inserts before the first entry open a gap before the entries, and inserts in the first half move the entries
// before them down into it; mixed with deletes at the front, appends, a cut of the entry count and copies, the page
// keeps the keys and record numbers a list has and encodes to the same bytes as one filled afresh with them, in
// every mode.
TEST(PageCodec, InsertsAtTheFrontKeepTheEntriesAPageFilledAfreshHas) {
  // F: an insert before the first entry; H: one in the first half; D: the first entry deleted; E: an append;
  // C: the last two entries cut off; P: a copy compared.
  struct Case {
    const char* what;
    std::string steps;
  };
  const auto times = [](char step, int n) { return std::string(static_cast<std::size_t>(n), step); };
  const Case cases[] = {
      {"falling keys", times('F', 200)},
      {"front and first half in turn", [&] {
         std::string steps;
         for (int i = 0; i < 60; ++i) steps += "FHH";
         return steps;
       }()},
      {"front after deletes at the front", times('F', 50) + times('D', 30) + times('F', 80) + times('D', 60) + "FF"},
      {"front, appends, cuts and copies", times('F', 40) + "EECPF" + times('F', 30) + "CCP" + times('E', 20) + "PF"},
      {"a single entry", "FDFDEFP"},
  };
  ForEachLeafFormat(0, [&](std::uint8_t mode, bool unique) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      constexpr std::uint16_t kKeySize = 10;
      struct TEntry {
        std::string Key;
        std::uint32_t Record;
      };
      // Keys in the order of their rank; ranks leave room below and between them.
      const auto keyOf = [&](std::uint32_t r) {
        std::string key(kKeySize, '\0');
        for (int b = 0; b < 4; ++b) key[static_cast<std::size_t>(b)] = static_cast<char>(r >> (24 - 8 * b));
        if (r % 3 == 0) key[5] = 'x';
        return key;
      };
      std::vector<TEntry> model;
      std::uint32_t lowest = 1u << 30, highest = 1u << 30;
      TPage page;
      MakeLeaf(page, kKeySize, unique, mode);
      std::mt19937 random(17);
      const auto insert = [&](int at, std::uint32_t rank) {
        const std::string key = keyOf(rank);
        page.InsertCountedEntry(reinterpret_cast<const std::uint8_t*>(key.data()), at);
        page.SetRecordNumber(at, rank);
        model.insert(model.begin() + (at - 1), {key, rank});
      };
      for (const char step : c.steps) {
        const int count = page.GetKeyEntryCount();
        if (step == 'F' || (step == 'H' && count < 2)) {
          lowest -= 1000;
          insert(0, lowest);
        } else if (step == 'H') {
          // Just above an entry of the first half, which is not followed by that rank already.
          const int at = 1 + static_cast<int>(random() % static_cast<std::uint32_t>(count / 2));
          const std::uint32_t rank = model[static_cast<std::size_t>(at - 1)].Record + 1;
          if (model[static_cast<std::size_t>(at)].Record == rank) continue;
          insert(at, rank);
        } else if (step == 'D' && count > 0) {
          int at = 1;
          page.DeleteCountedEntry(at);
          model.erase(model.begin());
        } else if (step == 'E') {
          highest += 1000;
          const std::string key = keyOf(highest);
          ASSERT_TRUE(page.AppendCountedEntry(reinterpret_cast<const std::uint8_t*>(key.data()), highest));
          model.push_back({key, highest});
        } else if (step == 'C' && count > 2) {
          page.SetNumberOfKeyEntries(count - 2);
          page.CalculateCompressedSize();
          model.resize(model.size() - 2);
        } else if (step == 'P') {
          TPage copy;
          copy.Copy(page);
          ASSERT_EQ(Encode(copy), Encode(page));
        }
        ASSERT_EQ(page.GetKeyEntryCount(), static_cast<int>(model.size()));
        for (int i = 1; i <= page.GetKeyEntryCount(); ++i) {
          ASSERT_EQ(std::string(reinterpret_cast<const char*>(page.GetKeyEntryPtr(i)), kKeySize),
                    model[static_cast<std::size_t>(i - 1)].Key) << "entry " << i;
          ASSERT_EQ(page.GetRecordNumber(i), model[static_cast<std::size_t>(i - 1)].Record) << "entry " << i;
        }
        TPage afresh;
        MakeLeaf(afresh, kKeySize, unique, mode);
        for (const TEntry& entry : model)
          ASSERT_TRUE(afresh.AppendCountedEntry(reinterpret_cast<const std::uint8_t*>(entry.Key.data()), entry.Record));
        ASSERT_EQ(page.GetBytesUsed(), afresh.GetBytesUsed());
        ASSERT_EQ(Encode(page), Encode(afresh));
      }
    }
  });
}

// Entries appended behind the last one fill a leaf as counted inserts at its end do, up to the same entry, where the
// append refuses and leaves the page as it was; runs of equal keys included.
TEST(PageCodec, AppendedEntriesFillALeafAsInsertsAtItsEndDo) {
  std::mt19937 random(5);
  ForEachLeafFormat(0, [&](std::uint8_t mode, bool unique) {
    constexpr std::uint16_t kKeySize = 12;
    TPage inserted;
    TPage appended;
    MakeLeaf(inserted, kKeySize, unique, mode);
    MakeLeaf(appended, kKeySize, unique, mode);
    std::string key(kKeySize, '\0');
    for (std::uint32_t record = 1;; ++record) {
      if (random() % 4 == 0) key[random() % 3] = static_cast<char>('a' + random() % 3);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(key.data());
      int at = inserted.GetKeyEntryCount();
      inserted.InsertCountedEntry(bytes, at);
      const bool overflowed = inserted.PageDataOverflowed();
      if (overflowed) inserted.DeleteCountedEntry(at);
      else inserted.SetRecordNumber(at, record);
      const std::uint32_t before = appended.GetBytesUsed();
      ASSERT_EQ(appended.AppendCountedEntry(bytes, record), !overflowed) << "entry " << record;
      if (overflowed) {
        EXPECT_EQ(appended.GetBytesUsed(), before);
        break;
      }
    }
    ASSERT_GT(appended.GetKeyEntryCount(), 100);
    EXPECT_EQ(appended.GetKeyEntryCount(), inserted.GetKeyEntryCount());
    EXPECT_EQ(appended.GetBytesUsed(), inserted.GetBytesUsed());
    EXPECT_EQ(Encode(appended), Encode(inserted));
  });
}

TEST(PageCodec, GoldenPagesMatchTheFormat) {
  // Interior page of a 4-byte unique key: key, child, lower count.
  TPage interior;
  interior.Bind(1, Format(4, true, 0));
  Fill(interior, {Key("AB", 4), Key("CD", 4)}, kPageInterior);
  interior.SetLeftPageNumber(7);
  interior.SetRightPageNumber(0x0102);
  Image image = Encode(interior);
  EXPECT_EQ(Hex(image.data(), 13 + 24), "01 02 00 07 00 00 00 02 01 00 00 00 00 "
                                        "41 42 00 00 64 00 00 00 0A 00 00 00 "
                                        "43 44 00 00 65 00 00 00 0B 00 00 00");
  // Leaf in mode 3, non-unique key of 8 bytes (4 field bytes + record ID): "AB\0\0" + 80000001, "AB\0\0" + 80000002,
  // "AC\0\0" + 80000003. The second shares 7 bytes, reaching into the suffix, so it drops no zeros.
  TPage leaf;
  leaf.Bind(1, Format(8, false, 3));
  std::string k1("AB\0\0\x80\0\0\x01", 8), k2("AB\0\0\x80\0\0\x02", 8), k3("AC\0\0\x80\0\0\x03", 8);
  Fill(leaf, {k1, k2, k3}, kPageLeafRoot);
  image = Encode(leaf);
  EXPECT_EQ(Hex(image.data(), 13), "03 03 00 00 00 00 00 00 00 00 00 1E 00");
  EXPECT_EQ(Hex(image.data() + 13, 31), "00 02 41 42 80 00 00 01 64 00 00 00 "
                                        "07 00 02 65 00 00 00 "
                                        "01 02 43 80 00 00 03 66 00 00 00 00");
  // Mode 2 on a unique key keeps the key without its zero tail.
  TPage trailing;
  trailing.Bind(1, Format(6, true, 2));
  Fill(trailing, {Key("Z", 6)});
  image = Encode(trailing);
  EXPECT_EQ(Hex(image.data() + 11, 10), "06 00 05 5A 64 00 00 00 00 00");
}

TEST(PageCodec, CapacitiesFollowKeySizeAndCounts) {
  struct Case {
    std::uint16_t keySize;
    std::uint8_t type;
    std::uint8_t compression;
    std::uint8_t slot;
    bool countsOmitted;
    int maximum;
  };
  for (Case c : {Case{5, kPageLeaf, 0, 1, false, 4083 / 9}, Case{5, kPageInterior, 0, 1, false, 4083 / 13},
                 Case{68, kPageInterior, 3, kTextSlot, false, 4083 / 72},
                 Case{20, kPageInterior, 0, 1, true, 4083 / 24}, Case{20, kPageLeaf, 1, 1, false, 0}}) {
    TPageFormat format = Format(c.keySize, true, c.compression);
    format.IndexNumber = c.slot;
    format.CountsOmitted = c.countsOmitted;
    TPage page;
    page.Bind(1, format);
    page.SetPageType(c.type);
    EXPECT_EQ(page.GetMaximumKeyEntries(), c.maximum) << c.keySize;
  }
}

TEST(PageCodec, InteriorPagesWithoutCountsStoreShorterEntries) {
  TPageFormat format = Format(4, true, 0);
  format.CountsOmitted = true;
  TPage page;
  page.Bind(1, format);
  Fill(page, {Key("A", 4), Key("B", 4)}, kPageInterior);
  Image image = Encode(page);
  EXPECT_EQ(Hex(image.data() + 13, 17), "41 00 00 00 64 00 00 00 42 00 00 00 65 00 00 00 00");
  EXPECT_EQ(page.GetLowerKeyEntryCount(1), 0u);
}

TEST(PageCodec, FreeAndDataPagesKeepNoEntries) {
  TPage page;
  page.Bind(9, Format(4, true, 0));
  Fill(page, {Key("A", 4)});
  page.SetLeftPageNumber(3);
  page.SetFree(true);
  Image image = Encode(page);
  EXPECT_EQ(Hex(image.data(), 14), "02 00 00 03 00 00 00 00 00 00 00 00 00 00");
  TPage data;
  data.Bind(9, Format(4, true, 0));
  data.SetPageType(kPageData);
  data.GetPageDataPtr()[0] = 0xAB;
  data.GetPageDataPtr()[4082] = 0xCD;
  image = Encode(data);
  TPage back;
  back.Bind(9, Format(4, true, 0));
  back.Read(image, false);
  EXPECT_EQ(back.GetPageType(), kPageData);
  EXPECT_EQ(back.GetPageDataPtr()[0], 0xAB);
  EXPECT_EQ(back.GetPageDataPtr()[4082], 0xCD);
  // A page read as free keeps its links and type but no entries.
  Fill(back, {}, kPageLeaf);
  TPage leaf;
  leaf.Bind(9, Format(4, true, 0));
  Fill(leaf, {Key("A", 4), Key("B", 4)});
  leaf.SetRightPageNumber(12);
  image = Encode(leaf);
  back.Read(image, true);
  EXPECT_EQ(back.GetKeyEntryCount(), 0);
  EXPECT_EQ(back.GetRightPageNumber(), 12u);
}

TEST(PageCodec, EncryptedPagesAreScrambledWhole) {
  TPageFormat format = Format(4, true, 0);
  format.Encrypted = true;
  TPage page;
  page.Bind(1, format);
  Fill(page, {Key("AB", 4)});
  Image image = Encode(page);
  EXPECT_NE(image[0], kPageLeaf);
  TPage back;
  back.Bind(1, format);
  back.Read(image, false);
  EXPECT_EQ(back.GetRecordNumber(1), 100u);
}

TEST(PageCodec, DamagedPagesAreRefusedWithoutReadingPastThePage) {
  // Each case patches a valid page: a compressed non-unique leaf of 8-byte keys (mode 3) or a plain leaf.
  TPage plain;
  plain.Bind(1, Format(8, true, 0));
  Fill(plain, {Key("A", 8), Key("B", 8)});
  const Image plainImage = Encode(plain);
  TPage packed;
  packed.Bind(1, Format(8, false, 3));
  Fill(packed, {std::string("AB\0\0\x80\0\0\x01", 8), std::string("AC\0\0\x80\0\0\x02", 8)});
  const Image packedImage = Encode(packed);
  struct Case {
    const char* what;
    bool compressed;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
  };
  for (const Case& c : std::vector<Case>{
           {"type above 4", false, 0, {5}},
           {"more entries than the page holds", false, 1, {0x0C, 0x03}},
           {"bytes used differ from the entries", true, 11, {0x1F}},
           {"first entry with duplicates", true, 13, {1}},
           {"duplicates beyond the key", true, 13 + 12, {9}},
           {"trailing zeros where the duplicates reach the suffix", true, 13 + 12, {5, 1}},
           {"trailing zeros beyond the field bytes", true, 13 + 13, {4}},
           {"entries running past the page", true, 1, {0xFF, 0x01}},
       }) {
    Image image = c.compressed ? packedImage : plainImage;
    std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(c.offset));
    TPage page;
    page.Bind(1, c.compressed ? Format(8, false, 3) : Format(8, true, 0));
    EXPECT_EQ(RaisedCode([&] { page.Read(image, false); }), 0x2305) << c.what;
    EXPECT_EQ(page.GetKeyEntryCount(), 0) << c.what;
  }
}

// Two cursors of one key order: one that compares keys through CompareKeys, one that compares them as bytes.
std::pair<testing::FakeCursor, testing::FakeCursor> ThroughAndBytes(bool descending) {
  std::pair<testing::FakeCursor, testing::FakeCursor> cursors;
  cursors.first.descending = cursors.second.descending = descending;
  cursors.second.byteOrder = descending ? -1 : 1;
  return cursors;
}

TEST(PageSearch, ScansLeaveTheDocumentedPositions) {
  testing::FakeCursor cursor;
  TPage leaf;
  leaf.Bind(1, Format(4, true, 0));
  Fill(leaf, {Key("B", 4), Key("D", 4), Key("F", 4)});
  auto key = [](const char* text) {
    static std::string held;
    held = Key(text, 4);
    return reinterpret_cast<const std::uint8_t*>(held.data());
  };
  struct Case {
    const char* key;
    int search;    // SearchScan position
    bool found;
    int insert;    // InsertScan
    int after;     // FindScan with after
    int begin;     // BeginRangeScan
    int end;       // EndRangeScan
  };
  for (Case c : {Case{"A", 1, false, 0, 1, 1, 1}, Case{"B", 1, true, 0, 1, 1, 1}, Case{"C", 1, false, 1, 2, 2, 1},
                 Case{"D", 2, true, 1, 2, 2, 2}, Case{"G", 3, false, 3, 4, 4, 3}}) {
    int position = 0;
    EXPECT_EQ(leaf.SearchScan(cursor, key(c.key), position), c.found) << c.key;
    EXPECT_EQ(position, c.search) << c.key;
    EXPECT_EQ(leaf.InsertScan(cursor, key(c.key)), c.insert) << c.key;
    std::uint32_t count = 0;
    leaf.FindScan(cursor, key(c.key), true, position, count);
    EXPECT_EQ(position, c.after) << c.key;
    EXPECT_EQ(count, static_cast<std::uint32_t>(c.after - 1)) << c.key;
    count = 0;
    leaf.BeginRangeScan(cursor, key(c.key), position, count);
    EXPECT_EQ(position, c.begin) << c.key;
    leaf.EndRangeScan(cursor, key(c.key), position, count);
    EXPECT_EQ(position, c.end) << c.key;
  }
  TPage empty;
  empty.Bind(1, Format(4, true, 0));
  int position = 0;
  EXPECT_EQ(RaisedCode([&] { empty.SearchScan(cursor, key("A"), position); }), 0x2305);
  std::uint32_t count = 0;
  empty.BeginRangeScan(cursor, key("A"), position, count);
  EXPECT_EQ(position, 1);
}

// A cursor whose keys order as their bytes (either way round) lets a page search compare the bytes itself: every
// scan leaves the position and count a search through CompareKeys leaves, on a leaf and an interior page, ascending
// and descending, for each entry's key and keys between and beyond them that differ from the entries only in their
// last bytes, some above 0x7F; and that search calls CompareKeys for none of them. Keys of 12 bytes, and of sizes
// below, at and above the four and eight bytes the page compares at a time.
TEST(PageSearch, ACursorThatComparesAsBytesFindsWhatItsComparisonsFind) {
  for (const std::uint16_t kSize : {12, 3, 4, 5, 8, 9, 16, 21}) {
    SCOPED_TRACE(kSize);
    std::mt19937 random(11);
    const std::string tails("\x00\x01\x7F\x80\xFE\xFF" "a", 7);
    const std::string prefixes[] = {std::string(8, '\0'), "55510012", "\xFF\x80" "5551001"};
    const auto randomKey = [&] {
      std::string key = prefixes[random() % 3].substr(0, kSize - 2u);
      while (key.size() < kSize) key += tails[random() % tails.size()];
      return key;
    };
    std::set<std::string> keys;
    while (keys.size() < 60) keys.insert(randomKey());
    std::vector<std::string> probes(keys.begin(), keys.end());
    for (int i = 0; i < 60; ++i) probes.push_back(randomKey());
    probes.push_back(std::string(kSize, '\0'));
    probes.push_back(std::string(kSize, '\xFF'));
    const auto bytesOf = [](const std::string& key) { return reinterpret_cast<const std::uint8_t*>(key.data()); };
    for (const bool descending : {false, true}) {
      std::vector<std::string> ordered(keys.begin(), keys.end());
      if (descending) std::reverse(ordered.begin(), ordered.end());
      for (const std::uint8_t type : {kPageLeaf, kPageInterior}) {
        TPage page;
        page.Bind(1, Format(kSize, true, 0));
        Fill(page, ordered, type);
        auto [through, bytes] = ThroughAndBytes(descending);
        const auto scans = [&](testing::FakeCursor& cursor, const std::string& probe) {
          const std::uint8_t* key = bytesOf(probe);
          std::vector<std::int64_t> out;
          int position = 0;
          out.push_back(page.SearchScan(cursor, key, position));
          out.push_back(position);
          out.push_back(page.InsertScan(cursor, key));
          for (const bool after : {false, true}) {
            std::uint32_t count = 0;
            out.push_back(page.FindScan(cursor, key, after, position, count));
            out.insert(out.end(), {position, count});
          }
          using TScan = bool (TPage::*)(TCursorLink&, const std::uint8_t*, int&, std::uint32_t&) const;
          for (const TScan scan : {&TPage::BeginRangeScan, &TPage::EndRangeScan, &TPage::FirstRangeScan,
                                   &TPage::LastRangeScan}) {
            std::uint32_t count = 0;
            out.push_back((page.*scan)(cursor, key, position, count));
            out.insert(out.end(), {position, count});
          }
          return out;
        };
        for (const std::string& probe : probes)
          EXPECT_EQ(scans(bytes, probe), scans(through, probe)) << descending << " " << int{type} << " "
                                                                << Hex(bytesOf(probe), kSize);
        for (std::size_t i = 0; i < ordered.size(); ++i) {
          int position = 0;
          EXPECT_EQ(page.SearchScan(bytes, bytesOf(ordered[i]), position), type == kPageLeaf);
          EXPECT_EQ(position, static_cast<int>(i) + 1);
        }
        EXPECT_EQ(bytes.comparisons, 0);
        EXPECT_GT(through.comparisons, 0);
      }
    }
  }
}

// A removal's search tries the page's ends first for a cursor that compares bytes: it leaves the position (and the
// found flag) the binary search through CompareKeys leaves, on pages whose ends hold equal keys or not, on a leaf and
// an interior page, ascending and descending, for every key of the page and keys before, between and after them.
TEST(PageSearch, ARemovalsSearchTakesAnEndOnlyWhereTheBinarySearchWould) {
  constexpr std::uint16_t kSize = 9;
  const std::vector<std::string> pages[] = {
      {"B"}, {"B", "B"}, {"B", "D"}, {"B", "B", "D"}, {"B", "D", "D"}, {"B", "D", "F"},
      {"B", "B", "D", "F", "F"}, {"B", "D", "D", "D", "F"}, {"B", "D", "F", "H", "J", "L", "N"}};
  const auto bytesOf = [](const std::string& key) { return reinterpret_cast<const std::uint8_t*>(key.data()); };
  for (const std::vector<std::string>& letters : pages) {
    for (const bool descending : {false, true}) {
      std::vector<std::string> keys;
      for (const std::string& letter : letters) keys.push_back(Key("\x80" + letter, kSize));
      if (descending) std::reverse(keys.begin(), keys.end());
      for (const std::uint8_t type : {kPageLeaf, kPageInterior}) {
        SCOPED_TRACE(::testing::Message() << letters.size() << " keys from " << letters.front()
                                          << (descending ? " down" : " up") << " type " << int{type});
        TPage page;
        page.Bind(1, Format(kSize, false, 0));
        Fill(page, keys, type);
        auto [through, bytes] = ThroughAndBytes(descending);
        for (const char letter : std::string("ABCDEFGHIJKLMNO")) {
          const std::string probe = Key("\x80" + std::string(1, letter), kSize);
          int expected = 0, position = 0;
          const bool found = page.SearchScan(through, bytesOf(probe), expected);
          EXPECT_EQ(page.DeleteScan(bytes, bytesOf(probe), position), found) << letter;
          EXPECT_EQ(position, expected) << letter;
        }
      }
    }
  }
}

// The descents from the edges, and the walk of a key find within a range (stopping at the first entry above the high
// key or not below the key), on a leaf and on an interior page whose entries count 10, 11 and 12 keys below them.
TEST(PageSearch, EdgeScansAndTheRangeFindWalk) {
  testing::FakeCursor cursor;
  auto key = [](const char* text) {
    static std::string held[2];
    static int next = 0;
    next = 1 - next;
    held[next] = Key(text, 4);
    return reinterpret_cast<const std::uint8_t*>(held[next].data());
  };
  TPage leaf;
  leaf.Bind(1, Format(4, true, 0));
  Fill(leaf, {Key("B", 4), Key("D", 4), Key("F", 4)});
  TPage interior;
  interior.Bind(1, Format(4, true, 0));
  Fill(interior, {Key("B", 4), Key("D", 4), Key("F", 4)}, kPageInterior);
  TPage empty;
  empty.Bind(1, Format(4, true, 0));

  int position = 0;
  std::uint32_t count = 5;
  leaf.FirstScan(position, count);
  EXPECT_EQ(position, 1);
  EXPECT_EQ(count, 1u) << "set, not added to";
  count = 5;
  leaf.LastScan(position, count);
  EXPECT_EQ(position, 3);
  EXPECT_EQ(count, 7u);
  count = 0;
  interior.LastScan(position, count);
  EXPECT_EQ(position, 3);
  EXPECT_EQ(count, 21u);
  count = 0;
  empty.LastScan(position, count);
  EXPECT_EQ(position, 1);
  EXPECT_EQ(count, 0u);

  struct Case {
    const char* key;
    const char* high;
    bool exact;
    bool found;
    int leaf;      // position on the leaf
    int interior;  // position on the interior page
    std::uint32_t below; // keys counted below the interior position
  };
  for (const Case& c : {Case{"A", "Z", false, false, 1, 1, 0}, Case{"C", "Z", false, false, 1, 1, 0},
                        Case{"C", "Z", true, false, 2, 1, 0}, Case{"D", "Z", true, true, 2, 1, 0},
                        Case{"E", "C", false, false, 1, 1, 0}, Case{"E", "C", true, false, 2, 1, 0},
                        Case{"E", "Z", false, false, 2, 2, 10}, Case{"G", "Z", false, false, 3, 3, 21},
                        Case{"G", "Z", true, false, 4, 3, 21}}) {
    const std::string what = std::string(c.key) + " up to " + c.high + (c.exact ? " exact" : "");
    EXPECT_EQ(leaf.FindRangeScan(cursor, key(c.key), key(c.high), c.exact, position, count), c.found) << what;
    EXPECT_EQ(position, c.leaf) << what;
    count = 0;
    EXPECT_FALSE(interior.FindRangeScan(cursor, key(c.key), key(c.high), c.exact, position, count)) << what;
    EXPECT_EQ(position, c.interior) << what;
    EXPECT_EQ(count, c.below) << what;
  }
}

TEST(PageSearch, InteriorKeyCountsAndSequentialRecords) {
  testing::FakeCursor cursor;
  TPage interior;
  interior.Bind(1, Format(4, true, 0));
  Fill(interior, {Key("B", 4), Key("D", 4), Key("F", 4)}, kPageInterior); // counts 10, 11, 12
  EXPECT_EQ(interior.GetPageKeyCount(3), 21u);
  EXPECT_EQ(interior.GetTotalLowerKeyEntryCount(), 33u);
  TPage leaf;
  leaf.Bind(1, Format(4, true, 0));
  Fill(leaf, {Key("A", 4), Key("B", 4), Key("C", 4), Key("D", 4)}); // records 100..103
  leaf.SetRecordNumber(4, 200);
  std::uint32_t reached = 0;
  EXPECT_EQ(leaf.CountSequentialRecords(10, 1, 1, reached), 3);
  EXPECT_EQ(reached, 102u);
  EXPECT_EQ(leaf.CountSequentialRecords(10, 2, 3, reached), 3);
  EXPECT_EQ(reached, 100u);
  EXPECT_EQ(leaf.CountSequentialRecords(2, 1, 1, reached), 2);
  // Runs fall as well as rise (a descending key over records appended in rising order); a run keeps its way.
  struct Case {
    std::array<std::uint32_t, 4> records;
    int maximum;
    std::uint8_t direction;
    int start;
    int counted;
    std::uint32_t reached;
  };
  for (const Case& c : {Case{{103, 102, 101, 100}, 10, 1, 1, 4, 100}, Case{{103, 102, 101, 100}, 10, 2, 4, 4, 103},
                        Case{{103, 102, 101, 100}, 2, 1, 2, 2, 101}, Case{{101, 102, 101, 100}, 10, 1, 1, 2, 102},
                        Case{{100, 300, 299, 7}, 10, 1, 2, 2, 299}}) {
    for (int entry = 1; entry <= 4; ++entry) leaf.SetRecordNumber(entry, c.records[static_cast<std::size_t>(entry - 1)]);
    EXPECT_EQ(leaf.CountSequentialRecords(c.maximum, c.direction, c.start, reached), c.counted) << c.records[0];
    EXPECT_EQ(reached, c.reached) << c.records[0];
  }
}

} // namespace
} // namespace novrix
