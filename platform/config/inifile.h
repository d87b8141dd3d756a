// TIniFile: a settings file of sections and "key=value" lines (the format is described in
// docs/settings-file.md).
//
// Reads follow the private-profile rules: section and key names compare without case, the value is the text after
// the first "=" with blanks trimmed and one pair of surrounding quotes removed, at most 2,047 characters, and a
// missing file, section or key gives the caller's default. Every write outside a batch (BeginUpdate) reaches the
// file at once, and a batch reaches it whole at its end: under an exclusive lock of the file (waited for at most
// kFileLockWaitMs of the process clock) the file is read again, the changes applied and a new image written
// beside it, synced and renamed over it before the lock is released, so writers in several processes never lose
// each other's keys. A write or batch that leaves every line as it stands (the same key with the same value text,
// or a section erased and written again as it stood) does not rewrite the file. A write that cannot, that would
// replace a read-only or unreadable file, or whose section or key name the format cannot hold (see WriteString)
// raises EIniFileException "Unable to write to <path>" and leaves both the file and the in-memory image as they were.
//
// All TIniFile objects on one path in the process share one parsed image, so an object made later neither misses
// nor erases another's writes; the image is read again when the file changes on disk. Objects are owned by their
// creator; any thread may use them (the shared image is locked per operation). Creating one does not touch the
// file.
#pragma once

#include <memory>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/string_type.h"

namespace qv {

QV_DECLARE_EXCEPTION(EIniFileException, Exception);

class IniImage;

class TIniFile {
public:
  explicit TIniFile(String fileName);
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const String& FileName() const { return fileName_; }

  String ReadString(const String& section, const String& ident, const String& defaultValue) const;
  // The key name must be non-empty, without "=", line breaks or blanks at its ends, and not start with ";" or "[";
  // the section name without "]", line breaks or blanks at its ends. A value that reading would change (blanks
  // at its ends, surrounding quotes) is written between double quotes; a line break in it becomes a blank.
  void WriteString(const String& section, const String& ident, const String& value);
  // Decimal, "$" or "0x" hexadecimal, in the 32-bit range; anything else gives the default.
  int ReadInteger(const String& section, const String& ident, int defaultValue) const;
  void WriteInteger(const String& section, const String& ident, int value);
  // An integer other than 0 is true; written as "1" or "0".
  bool ReadBool(const String& section, const String& ident, bool defaultValue) const;
  void WriteBool(const String& section, const String& ident, bool value);
  // Floating-point text with up to 15 significant digits and the locale's decimal separator.
  double ReadFloat(const String& section, const String& ident, double defaultValue) const;
  void WriteFloat(const String& section, const String& ident, double value);
  // A date-time is kept as its floating-point day count.
  TDateTime ReadDateTime(const String& section, const String& ident, TDateTime defaultValue) const;
  void WriteDateTime(const String& section, const String& ident, TDateTime value);

  // The key names of the section, each once, in file order. The TStrings forms clear the list and fill it.
  std::vector<String> ReadSection(const String& section) const;
  void ReadSection(const String& section, TStrings& strings) const;
  // The section names, each once, in file order.
  std::vector<String> ReadSections() const;
  void ReadSections(TStrings& strings) const;
  // "key=value" for each key of the section.
  std::vector<String> ReadSectionValues(const String& section) const;
  void ReadSectionValues(const String& section, TStrings& strings) const;
  // A section exists when it holds at least one key.
  bool SectionExists(const String& section) const;
  bool ValueExists(const String& section, const String& ident) const;
  // Removes every section of that name with all its lines.
  void EraseSection(const String& section);
  // Removes the key's first line in the section.
  void DeleteKey(const String& section, const String& ident);
  // A batch groups the writes of one operation (a section's keys, a save): from BeginUpdate on, every write on
  // the path in this process shows in reads at once but is held; the outermost UpdateFile writes them all in one
  // read-modify-write under the file's lock (raising as a single write does, and then nothing of the batch is
  // written), CancelUpdate drops them. Batches nest; an object ends its open batches with CancelUpdate when it is
  // destroyed. UpdateFile without an open batch does nothing (every write already reached the file).
  void BeginUpdate();
  void UpdateFile();
  void CancelUpdate();

private:
  String fileName_;
  std::shared_ptr<IniImage> image_;
  int openBatches_ = 0;
};

// The batch of one scope: begun when made, written by Commit, dropped when the scope ends without it (an error).
class TIniUpdate {
public:
  explicit TIniUpdate(TIniFile& ini) : ini_(ini) { ini_.BeginUpdate(); }
  ~TIniUpdate() {
    if (!committed_) ini_.CancelUpdate();
  }
  TIniUpdate(const TIniUpdate&) = delete;
  TIniUpdate& operator=(const TIniUpdate&) = delete;
  void Commit() {
    committed_ = true;
    ini_.UpdateFile();
  }

private:
  TIniFile& ini_;
  bool committed_ = false;
};

} // namespace qv
