/*
 * Trims, cuts and joins path text and answers which files exist. The path functions work on views
 * of the caller's text and copy only at the end, through CutToShortString, so their results are
 * short strings. Questions about existing files go to the installed catalog when there is one,
 * else to the OS layer, which has no in-memory files. GetTempFileName builds on both halves: it
 * joins paths with AddBS and, for in-memory names, probes with FileNameExists.
 */
#include "engine/support/path_utilities.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <limits>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/support/text_utilities.h"
#include "platform/os/os_errors.h"
#include "platform/os/os_file_info.h"
#include "platform/os/os_locale.h"
#include "platform/os/os_system.h"

namespace novrix {
namespace {

constexpr char kSeparator = '/';

std::atomic<TFileCatalog*> installedCatalog{nullptr};

// The cast to unsigned char matters where plain char is signed: a UTF-8 byte such as 0xC3 would be
// negative there, compare below the blank and be stripped. The result is a view into the caller's
// text.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  // The size test must come first: this form of std::equal reads as many characters from b as a
  // has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return qv::UpperCaseUS(static_cast<unsigned char>(x)) == qv::UpperCaseUS(static_cast<unsigned char>(y));
         });
}

// Position of the extension's "." of the name, or npos when the last "." is not after the last "/".
std::size_t ExtensionStart(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.rfind(kSeparator);
  // In "/data.v1/orders" the last dot lies before the last slash, so the name has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::string_view::npos;
  }
  return dot;
}

} // namespace

// Takes no ownership and does not wait for calls that have already loaded the old pointer, so a
// replaced catalog must outlive them.
TFileCatalog* SetFileCatalog(TFileCatalog* catalog) { return installedCatalog.exchange(catalog); }

String AddBS(std::string_view path) {
  const std::string_view trimmed = Trimmed(path);
  // An empty path stays empty; adding the separator would turn it into the root directory.
  if (trimmed.empty() || trimmed.back() == kSeparator) {
    return CutToShortString(trimmed);
  }
  return CutToShortString(String(trimmed) + kSeparator);
}

String RemoveBS(std::string_view path) {
  std::string_view trimmed = Trimmed(path);
  if (!trimmed.empty() && trimmed.back() == kSeparator) trimmed.remove_suffix(1);
  return CutToShortString(trimmed);
}

String RemoveLeadingBS(std::string_view path) {
  std::string_view trimmed = Trimmed(path);
  if (!trimmed.empty() && trimmed.front() == kSeparator) trimmed.remove_prefix(1);
  return CutToShortString(trimmed);
}

String RemoveAllTrailingBS(std::string_view path) {
  std::string_view trimmed = Trimmed(path);
  while (!trimmed.empty() && trimmed.back() == kSeparator) trimmed.remove_suffix(1);
  return CutToShortString(trimmed);
}

String RemoveAllLeadingBS(std::string_view path) {
  std::string_view trimmed = Trimmed(path);
  while (!trimmed.empty() && trimmed.front() == kSeparator) trimmed.remove_prefix(1);
  return CutToShortString(trimmed);
}

String RemoveAllBS(std::string_view path) { return RemoveAllTrailingBS(RemoveAllLeadingBS(path)); }

String AddFS(std::string_view path) { return AddBS(path); }

String RemoveFS(std::string_view path) { return RemoveBS(path); }

String RemoveLastDir(std::string_view path) {
  // The path is searched untrimmed, and a trailing slash counts as the last one: "/data/old/"
  // gives "/data/old".
  const std::size_t slash = path.rfind(kSeparator);
  return CutToShortString(slash == std::string_view::npos ? path : path.substr(0, slash));
}

String RemoveDriveRoot(std::string_view path) {
  const std::size_t slash = path.find(kSeparator);
  return CutToShortString(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool ContainsDirectory(std::string_view name) {
  return name.empty() || name.find(kSeparator) != std::string_view::npos;
}

String ExtractFileRoot(std::string_view name, std::string_view extension) {
  const std::size_t dot = ExtensionStart(name);
  if (dot == std::string_view::npos ||
      (!extension.empty() && !SameTextIgnoringCase(name.substr(dot), extension))) {
    return CutToShortString(name);
  }
  return CutToShortString(name.substr(0, dot));
}

String StripFilePathAndExtension(std::string_view name, std::string_view extension) {
  const std::size_t slash = name.rfind(kSeparator);
  return ExtractFileRoot(slash == std::string_view::npos ? name : name.substr(slash + 1), extension);
}

String EnsureFileExt(std::string_view name, std::string_view oldExtension, std::string_view newExtension) {
  const std::string_view trimmed = Trimmed(name);
  const std::size_t dot = ExtensionStart(trimmed);
  // "orders.DAT" with ".dat" and ".idx" gives "orders.idx", while "orders.txt" keeps its own
  // extension and becomes "orders.txt.idx".
  if (dot != std::string_view::npos && SameTextIgnoringCase(trimmed.substr(dot), oldExtension)) {
    return CutToShortString(String(trimmed.substr(0, dot)) + String(newExtension));
  }
  return CutToShortString(String(trimmed) + String(newExtension));
}

bool FileNameExists(std::string_view name, bool inMemory) {
  if (const TFileCatalog* catalog = installedCatalog.load()) {
    return catalog->FileExists(name, inMemory);
  }
  return !inMemory && DiskFileNameExists(Trimmed(name));
}

bool DiskFileNameExists(std::string_view name) {
  if (qv::OSFileExists(name)) return true;
  if (qv::OSLastError() != ENOENT) RaiseError(qv::OSLastNativeError(), "", "", "", name, "", "", "");
  return false;
}

void ListFiles(std::vector<String>& list, std::string_view mask, bool inMemory, bool withExtension) {
  if (const TFileCatalog* catalog = installedCatalog.load()) {
    catalog->GetFileNames(inMemory, mask, withExtension, list);
  } else if (inMemory) {
    // Drops names left from an earlier call, in line with the catalog's rule of replacing the
    // list.
    list.clear();
  } else {
    qv::OSListFiles(list, mask, withExtension);
  }
}

String GetTempFileName(std::string_view directory, std::string_view extension, bool inMemory) {
  if (!inMemory) {
    String name;
    if (!qv::OSTempFileName(directory, extension, name)) {
      RaiseError(qv::OSLastNativeError(), "", "", "", AddBS(directory), "", "", "");
    }
    return name;
  }
  // Process and thread id keep concurrent callers apart. Nothing is reserved here, so the name
  // counts as free until the caller creates the file.
  const String prefix = AddBS(directory) + std::to_string(::getpid()) + "_" + std::to_string(::gettid()) + "_";
  // The counter is wider than 16 bits so that it can pass 65535 and end the loop; a 16-bit one
  // would wrap to 0 and never stop.
  for (std::uint32_t counter = 0; counter <= std::numeric_limits<std::uint16_t>::max(); ++counter) {
    const String name = CutToShortString(prefix + std::to_string(counter) + String(extension));
    if (!FileNameExists(name, true)) {
      return name;
    }
  }
  RaiseError(NOVRIX_OSEACCES, "", "", "", AddBS(directory), "", "", "");
}

} // namespace novrix
