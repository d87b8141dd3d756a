// The check and repair of an index file's header against the table's fields (docs/index-file-format.md,
// "Invariants").
#include <algorithm>
#include <functional>
#include <string>

#include "engine/errors/error_codes.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_key.h"
#include "engine/storage/repair_log.h"
#include "engine/support/field_types.h"
#include "engine/support/word_lists.h"

namespace novrix {

namespace {


// A name of blanks alone trims to nothing, and testing that first keeps front() off an empty
// string.
bool ValidIndexName(std::string_view name) {
  const String trimmed = TrimIndexName(name);
  return !trimmed.empty() && IsAlpha(static_cast<std::uint8_t>(trimmed.front()));
}

bool IsTextField(const TFieldDefinition& field) {
  return field.FieldType == kFieldTypeString || (field.FieldType == kFieldTypeBlob && field.SubType == kSubTypeMemo);
}

// An index of kMaxKeyFields gives an empty range and therefore true.
bool ZerosFrom(const TIndexDefinition& d, std::size_t i) {
  return std::all_of(d.KeyFields.begin() + static_cast<std::ptrdiff_t>(i), d.KeyFields.end(),
                     [](std::uint16_t n) { return n == 0; });
}


} // namespace

// Changes nothing and stops at the first defect. RepairHeader applies largely the same rules, so a
// rule changed here usually needs its counterpart there.
void TIndexFile::CheckHeader() const {
  if (header_.Version() != kIndexFileVersion) RaiseTableError(NOVRIX_OLDVERSION);
  const int count = header_.IndexCount();
  // Has to precede the loop: a larger count would make it treat the system slots 31 and 32 as
  // ordinary secondary indexes.
  if (count > kMaxSecondaryIndexes) RaiseTableError(NOVRIX_HEADERCORRUPT);
  const std::uint32_t pages = header_.NextEndingPage() - 1;
  // Zero means no page. An ending page of 0 makes `pages` wrap to the largest number, which the
  // test for more than 1 catches; with an ending page of 4, pages 1 to 3 are valid.
  auto pageValid = [&](std::uint32_t n) { return n == 0 || (header_.NextEndingPage() > 1 && n <= pages); };
  auto check = [&](bool ok) {
    if (!ok) RaiseTableError(NOVRIX_HEADERCORRUPT);
  };
  // The extra round after the last secondary slot is for "Sys Text": a count of 2 visits slots 0,
  // 1, 2 and 32.
  for (int slot = 0; slot <= count + 1; ++slot) {
    const int s = slot <= count ? slot : kTextSlot;
    const TIndexDefinition d = header_.Definition(s);
    // A table without primary index may leave slot 0 without usable key fields, so the field and
    // key size rules below are relaxed for it.
    const bool open = s == kPrimarySlot && header_.NoPrimaryIndex();
    if (s == kPrimarySlot) {
      check(d.Name.empty() && (header_.NoPrimaryIndex() || d.Unique != 0));
    } else if (s != kTextSlot) {
      check(ValidIndexName(d.Name));
      for (int other = 1; other <= count; ++other) {
        check(other == s || !SameIndexName(header_.Definition(other).Name, d.Name));
      }
    }
    // Temporary indexes live in memory only: the flag is never on disk.
    check(d.KeyFieldCount <= kMaxKeyFields && d.Compression <= kCompressBoth && d.Temporary == 0);
    std::uint32_t segments = 0;
    for (std::size_t i = 0; i < kMaxKeyFields; ++i) {
      // The first zero ends the list, and nothing may follow it: 3, 0, 5 is refused.
      if (d.KeyFields[i] == 0) {
        check(ZerosFrom(d, i));
        break;
      }
      TFieldDefinition field;
      if (!data_.GetFieldDefinitionByNumber(d.KeyFields[i], field)) {
        check(open);
        break;
      }
      check(s == kTextSlot ? IsTextField(field) : field.FieldType != kFieldTypeBlob);
      segments += GetIndexedSize(field) + 1u;
    }
    if (s != kTextSlot) {
      check(segments <= kMaxKeySegments && (segments != 0 || open));
      // Two fields with indexed sizes 4 and 20 give segments of 5 + 21 = 26. That is the key size
      // of a primary or unique index; any other adds the 4-byte record ID and needs 30.
      if (!open) check(d.KeySize == segments + (s == kPrimarySlot || d.Unique != 0 ? 0 : kKeySuffixSize));
    }
    check(pageValid(d.RootPage) && pageValid(d.NextFreePage) && pageValid(d.DataRootPage));
  }
}

// Works on a decoded copy of each slot, which is stored back only when repairing. Indexes beyond
// repair are just marked in the loop and deleted after it, so slot numbers stay put while the loop
// runs.
bool TIndexFile::RepairHeader(TCursorLink& cursor, bool verifyOnly) {
  TRepairLog log(cursor, verifyOnly);
  const int count = std::min<int>(header_.IndexCount(), kMaxSecondaryIndexes);
  const std::uint32_t pages = header_.NextEndingPage() - 1;
  auto pageValid = [&](std::uint32_t n) { return n == 0 || (header_.NextEndingPage() > 1 && n <= pages); };

  for (int slot = 0; slot <= count + 1; ++slot) {
    const int s = slot <= count ? slot : kTextSlot;
    const bool text = s == kTextSlot;
    TIndexDefinition d = header_.Definition(s);
    // The mark decides below which indexes are deleted, so one left over in the file must not
    // count.
    d.RepairMark = 0;
    if (s == kPrimarySlot && (!d.Name.empty() || d.Unique == 0) && log.Repairing()) {
      d.Name.clear();
      d.Unique = 1;
    }
    if (s != kPrimarySlot && !text) {
      // Puts an underscore in front and cuts at 30 characters, so a name already that long loses
      // its last one.
      auto prefix = [&] { d.Name = ("_" + d.Name).substr(0, std::min(d.Name.size() + 1, kMaxIndexNameLength)); };
      if (!ValidIndexName(d.Name)) log.Report("Invalid index name for index " + d.Name, prefix);
      // The other names come from the header, where repaired lower slots are already stored. If
      // slots 1 and 2 share a name, slot 1 gets the underscore and slot 2 then no longer collides.
      for (int other = 1; other <= count; ++other) {
        if (other != s && SameIndexName(header_.Definition(other).Name, d.Name)) {
          log.Report("Duplicate index name for index " + d.Name, prefix);
        }
      }
    }

    // Key fields, in order; a defect is removed by repair and skipped by verification.
    bool noPrimary = s == kPrimarySlot && header_.NoPrimaryIndex();
    std::uint32_t segments = 0;
    int valid = 0;
    // There is no step in the loop head because a removal brings the next number into position i,
    // which must be examined too. Repairing 3, 0, 5 turns it into 3, 5 and looks at position 1
    // again.
    for (std::size_t i = 0; i < kMaxKeyFields;) {
      const std::uint16_t n = d.KeyFields[i];
      TFieldDefinition field;
      bool defect = false;
      if (n == 0) {
        if (ZerosFrom(d, i)) break;
        defect = true;
      } else if (!data_.GetFieldDefinitionByNumber(n, field)) {
        // As in CheckHeader, an unknown field number is no defect while the table is flagged as
        // having no primary index.
        if (noPrimary) break;
        defect = true;
      } else {
        defect = text ? !IsTextField(field) : field.FieldType == kFieldTypeBlob;
      }
      if (defect) {
        log.Report("Invalid field number " + std::to_string(n) + " in index " + d.Name,
                   [&] {
                     std::copy(d.KeyFields.begin() + static_cast<std::ptrdiff_t>(i) + 1, d.KeyFields.end(),
                               d.KeyFields.begin() + static_cast<std::ptrdiff_t>(i));
                     d.KeyFields.back() = 0;
                   },
                   ", error fixed and field removed from index");
        // Verification removed nothing, so without this step it would meet the same defect
        // forever.
        if (!log.Repairing()) ++i;
        continue;
      }
      // A usable key field contradicts the flag. The local copy is cleared as well, so the
      // contradiction is reported once and not again for each further field.
      if (noPrimary) {
        log.Report("Invalid internal primary index flag in header", [&] { header_.SetNoPrimaryIndex(false); });
        noPrimary = false;
      }
      segments += GetIndexedSize(field) + 1u;
      ++valid;
      ++i;
    }

    if (!text) {
      // A primary index left without fields is no reason for deletion: the table becomes one
      // without primary index. A secondary index in that state is marked for removal in the next
      // branch.
      if (segments == 0 && s == kPrimarySlot && !header_.NoPrimaryIndex()) {
        log.Report("Invalid internal primary index flag in header", [&] {
          header_.SetNoPrimaryIndex(true);
          ClearIndexDefinition(d);
        });
      } else if (segments > kMaxKeySegments || (segments == 0 && s != kPrimarySlot)) {
        log.Report("Invalid key size of " + std::to_string(segments) + " for index " + d.Name,
                   [&] { d.RepairMark = 1; }, ", error fixed and index removed");
      }
      const bool exempt = s == kPrimarySlot && header_.NoPrimaryIndex();
      const std::uint32_t expected = segments + (s == kPrimarySlot || exempt || d.Unique != 0 ? 0 : kKeySuffixSize);
      // An index about to be deleted needs no corrected key size.
      if (d.RepairMark == 0 && d.KeySize != expected) {
        log.Report("Invalid key size of " + std::to_string(d.KeySize) + " for index " + d.Name,
                   [&] { d.KeySize = static_cast<std::uint16_t>(expected); });
      }
    }
    // The open refuses an unknown compression mode; the pages are rebuilt without compression.
    if (d.Compression > kCompressBoth) {
      log.Report("Invalid key compression of " + std::to_string(d.Compression) + " for index " + d.Name,
                 [&] { d.Compression = kCompressNone; });
    }
    if (d.Temporary != 0) {
      log.Report("Invalid temporary index flag for index " + d.Name, [&] { d.Temporary = 0; });
    }
    // Compared only now because `valid` counts the fields that passed the loop above, after any
    // removals.
    if (d.KeyFieldCount != valid) {
      log.Report("Invalid key field count of " + std::to_string(d.KeyFieldCount) + " for index " + d.Name,
                 [&] { d.KeyFieldCount = static_cast<std::uint8_t>(valid); });
    }
    // Page pointers are reported without a fix, so the definition keeps them as they are.
    if (!pageValid(d.RootPage)) log.Report("Invalid root page pointer for index " + d.Name);
    if (!pageValid(d.NextFreePage)) log.Report("Invalid free page pointer for index " + d.Name);
    if (!pageValid(d.DataRootPage)) log.Report("Invalid data root page pointer for index " + d.Name);
    // Has to happen within the loop, since the duplicate name test of later slots reads the
    // header.
    if (log.Repairing()) header_.SetDefinition(s, d);
  }

  // Bytes 4 to 7 and those after the header-changed flag are zero in every file the engine writes.
  if (!header_.ZeroRange(4, 4) || !header_.ZeroRange(3980, kIndexHeaderSize - 3980)) {
    log.Report("Reserved bytes not zero in index header", [&] {
      header_.ClearRange(4, 4);
      header_.ClearRange(3980, kIndexHeaderSize - 3980);
    });
  }
  if (log.Repairing()) {
    // Runs from the last slot down because DeleteIndex moves later definitions down one. With
    // marks on 2 and 4, deleting 2 first would bring the other to slot 3, behind a rising loop.
    for (int slot = count; slot >= 0; --slot) {
      if (header_.Definition(slot).RepairMark != 0) DeleteIndex(static_cast<std::uint8_t>(slot), true);
    }
    // Byte 95 is the repair mark. All 33 slots are cleared, since DeleteIndex keeps a removed
    // definition, mark included, just after the last index.
    for (int slot = 0; slot < kIndexSlotCount; ++slot) header_.SlotBytes(slot)[95] = 0;
    // The loop above never visits this slot, so its fixed values are set here; its page numbers
    // are kept.
    TIndexDefinition deleted = header_.Definition(kDeletedSlot);
    deleted.Name = "Sys Deleted";
    deleted.KeySize = kDeletedKeySize;
    deleted.Compression = kCompressNone;
    deleted.KeyFieldCount = 0;
    deleted.KeyFields.fill(0);
    header_.SetDefinition(kDeletedSlot, deleted);
    // The key fields of "Sys Text" were already checked in the loop and stay; only its fixed
    // values are restored.
    TIndexDefinition text = header_.Definition(kTextSlot);
    text.Name = "Sys Text";
    text.KeySize = kTextKeySize;
    text.Compression = kCompressBoth;
    header_.SetDefinition(kTextSlot, text);
    header_.SetVersion(kIndexFileVersion);
    // An unforced WriteHeader would otherwise skip the repaired header.
    MarkHeaderChanged();
  }
  return log.Clean();
}

} // namespace novrix
