// Implements the settings-file format of docs/settings-file.md.
#include "platform/config/inifile.h"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "platform/config/atomic_file.h"
#include "platform/config/file_lock.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/strings.h"

namespace qv {
namespace {

constexpr std::size_t kMaxValueLength = 2047;
constexpr mode_t kNewFileMode = 0644;

// --- text helpers -------------------------------------------------------------------------------------------

std::string_view TrimView(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool IsQuote(char c) { return c == '"' || c == '\''; }

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool BlankAtAnEnd(std::string_view text) { return !text.empty() && (IsBlank(text.front()) || IsBlank(text.back())); }

// Whether a key name written as "<name>=" reads back as itself and as a key.
bool HoldableKeyName(std::string_view name) {
  return !name.empty() && !HasLineBreak(name) && !BlankAtAnEnd(name) && name.find('=') == std::string_view::npos &&
         name.front() != ';' && name.front() != '[';
}

// Whether a section name written as "[<name>]" reads back as itself.
bool HoldableSectionName(std::string_view name) {
  return !HasLineBreak(name) && !BlankAtAnEnd(name) && name.find(']') == std::string_view::npos;
}

bool SurroundedByQuotes(std::string_view text) {
  return text.size() >= 2 && IsQuote(text.front()) && text.back() == text.front();
}

// A value as it is written: a line break would split the line and could forge keys or sections, so it becomes a
// blank; a value that reading would change (blanks at an end are trimmed, surrounding quotes removed) is put
// between double quotes, which reading removes again.
String ValueText(std::string_view value) {
  String text(value);
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  if (BlankAtAnEnd(text) || SurroundedByQuotes(text)) return '"' + text + '"';
  return text;
}

// A value as it is read: the trimmed text, without one pair of surrounding quotes.
std::string_view ReadValueText(std::string_view text) {
  return SurroundedByQuotes(text) ? text.substr(1, text.size() - 2) : text;
}

// --- lines of the file ---------------------------------------------------------------------------------------

enum class LineKind { Section, Key, Other };

struct ParsedLine {
  LineKind kind = LineKind::Other;
  std::string_view name;
  std::string_view value;
};

ParsedLine Parse(std::string_view line) {
  const std::string_view text = TrimView(line);
  if (text.empty() || text.front() == ';') return {};
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    return {LineKind::Section, TrimView(text.substr(1, close == std::string_view::npos ? close : close - 1)), {}};
  }
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return {};
  const std::string_view name = TrimView(text.substr(0, equals));
  if (name.empty()) return {};
  return {LineKind::Key, name, TrimView(text.substr(equals + 1))};
}

using Lines = std::vector<String>;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::size_t FindSection(const Lines& lines, std::string_view section, std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    const ParsedLine parsed = Parse(lines[i]);
    if (parsed.kind == LineKind::Section && AnsiSameText(parsed.name, section)) return i;
  }
  return kNone;
}

// One past the last line of the section whose header is at `header`.
std::size_t SectionEnd(const Lines& lines, std::size_t header) {
  std::size_t i = header + 1;
  while (i < lines.size() && Parse(lines[i]).kind != LineKind::Section) ++i;
  return i;
}

std::size_t FindKey(const Lines& lines, std::size_t header, std::string_view ident) {
  const std::size_t end = SectionEnd(lines, header);
  for (std::size_t i = header + 1; i < end; ++i) {
    const ParsedLine parsed = Parse(lines[i]);
    if (parsed.kind == LineKind::Key && AnsiSameText(parsed.name, ident)) return i;
  }
  return kNone;
}

Lines SplitLines(const std::string& data) {
  Lines lines;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::size_t lineEnd = end;
    if (lineEnd > start && data[lineEnd - 1] == '\r') --lineEnd;
    lines.emplace_back(data.substr(start, lineEnd - start));
    start = end + 1;
  }
  return lines;
}

std::string JoinLines(const Lines& lines) {
  std::string data;
  for (const String& line : lines) {
    data += line;
    data += "\r\n";
  }
  return data;
}

std::string CanonicalOsPath(const String& fileName) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path path = fs::absolute(fs::path(Cp1252ToUtf8(fileName)), error);
  if (error) return Cp1252ToUtf8(fileName);
  const fs::path canonical = fs::weakly_canonical(path, error);
  return (error ? path.lexically_normal() : canonical).string();
}

} // namespace

// The parsed lines of one file, shared by every TIniFile on that path.
class IniImage {
public:
  // A change of the lines; answers whether it changed anything. It is applied again to newer lines when the file
  // changed meanwhile, so it holds its arguments by value.
  using Change = std::function<bool(Lines&)>;

  explicit IniImage(std::string osPath) : osPath_(std::move(osPath)) {}

  // Runs `read` on the current lines.
  template <typename Result, typename Fn>
  Result Read(Fn read) {
    std::lock_guard guard(mutex_);
    Refresh();
    return read(static_cast<const Lines&>(lines_));
  }

  // Outside a batch: runs `change` on a copy of the newest lines and writes the result, all under an exclusive
  // lock of the file (taken before the file is read again, released after the new file was renamed into place),
  // so that writers in other processes never lose each other's changes; on failure nothing changes and it raises.
  // Inside a batch: applies it to the lines in memory and holds it for the batch's end.
  void Write(const String& fileName, Change change) {
    std::lock_guard guard(mutex_);
    if (batchDepth_ > 0) {
      Refresh();
      if (change(lines_)) held_.push_back(std::move(change));
      return;
    }
    WriteThrough(fileName, {std::move(change)});
  }

  void BeginBatch() {
    std::lock_guard guard(mutex_);
    ++batchDepth_;
  }

  // Ends a batch; the outermost writes the held changes in one read-modify-write (`commit`) or drops them.
  void EndBatch(const String& fileName, bool commit) {
    std::lock_guard guard(mutex_);
    if (batchDepth_ == 0 || --batchDepth_ > 0) return;
    std::vector<Change> held = std::move(held_);
    held_.clear();
    // The lines in memory hold the changes: read the file again whatever comes next.
    loaded_ = false;
    if (commit && !held.empty()) WriteThrough(fileName, std::move(held));
  }

private:
  void WriteThrough(const String& fileName, std::vector<Change> changes) {
    TFileLock lock;
    if (lock.Lock(osPath_, kNewFileMode) != TFileLockResult::Locked) {
      throw EIniFileException("Unable to write to " + fileName);
    }
    // A file made only to be locked is removed again unless the new image replaces it.
    bool replaced = false;
    const auto removeMadeFile = [&] {
      if (lock.Created() && !replaced) ::unlink(osPath_.c_str());
    };
    try {
      Refresh();
      Lines updated = lines_;
      bool changed = false;
      for (const Change& change : changes) changed = change(updated) || changed;
      // Changes that undo each other (a section erased and written again as it stood) leave the file alone too.
      if (changed && updated != lines_) {
        const std::optional<struct stat> status = StatFile(osPath_);
        if (unreadable_ || (status && !WritableByModeBits(*status)) ||
            !ReplaceFile(osPath_, JoinLines(updated), kNewFileMode)) {
          throw EIniFileException("Unable to write to " + fileName);
        }
        replaced = true;
        lines_ = std::move(updated);
      }
    } catch (...) {
      removeMadeFile();
      throw;
    }
    removeMadeFile();
    // The new file is at the path without the lock, which stays on the file it replaced: another writer may have
    // replaced it again already, so a stamp taken now could pair its file with these lines. Read it again instead.
    if (replaced) loaded_ = false;
  }

  // Reads the file again when it changed on disk since it was last read or written; the changes a batch holds
  // are applied again to what was read.
  void Refresh() {
    const std::optional<FileStamp> stamp = StampOfFile(osPath_);
    if (loaded_ && stamp == stamp_) return;
    loaded_ = true;
    stamp_ = stamp;
    lines_.clear();
    unreadable_ = false;
    if (stamp) {
      if (const std::optional<std::string> data = ReadRegularFile(osPath_)) {
        lines_ = SplitLines(*data);
      } else {
        unreadable_ = true;
      }
    }
    for (const Change& change : held_) change(lines_);
  }

  std::mutex mutex_;
  std::string osPath_;
  Lines lines_;
  std::optional<FileStamp> stamp_;
  bool loaded_ = false;
  // The file exists but could not be read (or is no regular file): writing would replace what we never saw.
  bool unreadable_ = false;
  // The open batches (of every object on the path) and the changes they hold, in order.
  int batchDepth_ = 0;
  std::vector<Change> held_;
};

namespace {

std::shared_ptr<IniImage> ImageFor(const String& fileName) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<IniImage>> images;
  const std::string path = CanonicalOsPath(fileName);
  std::lock_guard guard(mutex);
  std::erase_if(images, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<IniImage>& slot = images[path];
  std::shared_ptr<IniImage> image = slot.lock();
  if (!image) {
    image = std::make_shared<IniImage>(path);
    slot = image;
  }
  return image;
}

std::optional<String> FindValue(const Lines& lines, const String& section, const String& ident) {
  const std::size_t header = FindSection(lines, section);
  if (header == kNone) return std::nullopt;
  const std::size_t key = FindKey(lines, header, ident);
  if (key == kNone) return std::nullopt;
  return String(ReadValueText(Parse(lines[key]).value).substr(0, kMaxValueLength));
}

std::vector<String> KeyNames(const Lines& lines, const String& section) {
  std::vector<String> names;
  const std::size_t header = FindSection(lines, section);
  if (header == kNone) return names;
  const std::size_t end = SectionEnd(lines, header);
  for (std::size_t i = header + 1; i < end; ++i) {
    const ParsedLine parsed = Parse(lines[i]);
    if (parsed.kind != LineKind::Key) continue;
    bool seen = false;
    for (const String& name : names) seen |= AnsiSameText(name, parsed.name);
    if (!seen) names.emplace_back(parsed.name);
  }
  return names;
}

} // namespace

TIniFile::TIniFile(String fileName) : fileName_(std::move(fileName)), image_(ImageFor(fileName_)) {}

TIniFile::~TIniFile() {
  while (openBatches_ > 0) CancelUpdate();
}

String TIniFile::ReadString(const String& section, const String& ident, const String& defaultValue) const {
  return image_->Read<String>([&](const Lines& lines) {
    return FindValue(lines, section, ident).value_or(defaultValue.substr(0, kMaxValueLength));
  });
}

void TIniFile::WriteString(const String& section, const String& ident, const String& value) {
  // A name the format cannot hold would be written where no reader finds it, or would change the file's structure.
  if (!HoldableSectionName(section) || !HoldableKeyName(ident)) {
    throw EIniFileException("Unable to write to " + fileName_);
  }
  const String line = ident + "=" + ValueText(value);
  image_->Write(fileName_, [section, ident, line](Lines& lines) {
    const std::size_t header = FindSection(lines, section);
    if (header == kNone) {
      if (!lines.empty() && !TrimView(lines.back()).empty()) lines.emplace_back();
      lines.push_back("[" + section + "]");
      lines.push_back(line);
      return true;
    }
    const std::size_t key = FindKey(lines, header, ident);
    if (key != kNone) {
      if (lines[key] == line) return false;
      lines[key] = line;
      return true;
    }
    // After the section's last non-blank line, so that a blank line before the next section stays there.
    std::size_t at = SectionEnd(lines, header);
    while (at > header + 1 && TrimView(lines[at - 1]).empty()) --at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
    return true;
  });
}

int TIniFile::ReadInteger(const String& section, const String& ident, int defaultValue) const {
  return StrToIntDef(ReadString(section, ident, ""), defaultValue);
}

void TIniFile::WriteInteger(const String& section, const String& ident, int value) {
  WriteString(section, ident, IntToStr(value));
}

bool TIniFile::ReadBool(const String& section, const String& ident, bool defaultValue) const {
  return ReadInteger(section, ident, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const String& section, const String& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

double TIniFile::ReadFloat(const String& section, const String& ident, double defaultValue) const {
  Extended value = 0;
  return TryStrToFloat(ReadString(section, ident, ""), value) ? value : defaultValue;
}

void TIniFile::WriteFloat(const String& section, const String& ident, double value) {
  WriteString(section, ident, FloatToStr(value));
}

TDateTime TIniFile::ReadDateTime(const String& section, const String& ident, TDateTime defaultValue) const {
  return ReadFloat(section, ident, defaultValue);
}

void TIniFile::WriteDateTime(const String& section, const String& ident, TDateTime value) {
  WriteFloat(section, ident, value);
}

std::vector<String> TIniFile::ReadSection(const String& section) const {
  return image_->Read<std::vector<String>>([&](const Lines& lines) { return KeyNames(lines, section); });
}

std::vector<String> TIniFile::ReadSections() const {
  return image_->Read<std::vector<String>>([](const Lines& lines) {
    std::vector<String> names;
    for (const String& line : lines) {
      const ParsedLine parsed = Parse(line);
      if (parsed.kind != LineKind::Section) continue;
      bool seen = false;
      for (const String& name : names) seen |= AnsiSameText(name, parsed.name);
      if (!seen) names.emplace_back(parsed.name);
    }
    return names;
  });
}

std::vector<String> TIniFile::ReadSectionValues(const String& section) const {
  return image_->Read<std::vector<String>>([&](const Lines& lines) {
    std::vector<String> values;
    for (const String& name : KeyNames(lines, section)) {
      values.push_back(name + "=" + FindValue(lines, section, name).value_or(""));
    }
    return values;
  });
}

void TIniFile::ReadSection(const String& section, TStrings& strings) const {
  strings.Assign(ReadSection(section));
}

void TIniFile::ReadSections(TStrings& strings) const { strings.Assign(ReadSections()); }

void TIniFile::ReadSectionValues(const String& section, TStrings& strings) const {
  strings.Assign(ReadSectionValues(section));
}

bool TIniFile::SectionExists(const String& section) const { return !ReadSection(section).empty(); }

bool TIniFile::ValueExists(const String& section, const String& ident) const {
  return image_->Read<bool>([&](const Lines& lines) { return FindValue(lines, section, ident).has_value(); });
}

void TIniFile::EraseSection(const String& section) {
  image_->Write(fileName_, [section](Lines& lines) {
    bool erased = false;
    for (std::size_t header = FindSection(lines, section); header != kNone; header = FindSection(lines, section)) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header),
                  lines.begin() + static_cast<std::ptrdiff_t>(SectionEnd(lines, header)));
      erased = true;
    }
    return erased;
  });
}

void TIniFile::DeleteKey(const String& section, const String& ident) {
  image_->Write(fileName_, [section, ident](Lines& lines) {
    const std::size_t header = FindSection(lines, section);
    const std::size_t key = header == kNone ? kNone : FindKey(lines, header, ident);
    if (key == kNone) return false;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(key));
    return true;
  });
}

void TIniFile::BeginUpdate() {
  image_->BeginBatch();
  ++openBatches_;
}

void TIniFile::UpdateFile() {
  if (openBatches_ == 0) return;
  --openBatches_;
  image_->EndBatch(fileName_, true);
}

void TIniFile::CancelUpdate() {
  if (openBatches_ == 0) return;
  --openBatches_;
  image_->EndBatch(fileName_, false);
}

} // namespace qv
