// Path and file-name routines of the engine, and its view of which files exist.
//
// The separator is "/" (the OS layer's `OSBackSlash`); a back slash written by the engine's rules is turned into it
// by `ConvertSlashes` (the OS layer's, re-exported here). There are no drive letters: "contains a directory" means
// contains a "/". Results are short strings, cut at 255 characters. A "trimmed" path has its leading and trailing
// characters at or below the blank removed.
//
// Which files exist, in memory or on disk, is known to the storage layer's shared file list. It installs itself as
// the `TFileCatalog` for the process; until it does, disk files are looked up through the OS layer and there are
// no in-memory files. Any thread may call these routines; the catalog is installed before engine threads start.
#pragma once

#include <string_view>
#include <vector>

#include "platform/os/os_paths.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::ConvertSlashes;
using qv::String;

// The file-name lookups the shared file list answers for the support routines.
class TFileCatalog {
public:
  virtual ~TFileCatalog() = default;
  // Whether a file of that kind exists with the same trimmed name, letter case ignored. Raises when the disk cannot
  // tell (a look that failed for another reason than the name's absence): such a file is never taken for absent.
  virtual bool FileExists(std::string_view name, bool inMemory) const = 0;
  // Replaces the list by the names of the files of that kind that match the mask.
  virtual void GetFileNames(bool inMemory, std::string_view mask, bool withExtension,
                            std::vector<String>& list) const = 0;
};

// Installs the process's catalog (nullptr restores the OS-layer lookups). Returns the previous one.
TFileCatalog* SetFileCatalog(TFileCatalog* catalog);

// The trimmed path with "/" appended, unless it is empty or already ends with "/".
String AddBS(std::string_view path);
// The trimmed path without one trailing / one leading "/".
String RemoveBS(std::string_view path);
String RemoveLeadingBS(std::string_view path);
// The trimmed path without any trailing / leading "/".
String RemoveAllTrailingBS(std::string_view path);
String RemoveAllLeadingBS(std::string_view path);
String RemoveAllBS(std::string_view path);
// The forward-slash forms; on this platform the same as the separator forms.
String AddFS(std::string_view path);
String RemoveFS(std::string_view path);
// The path up to (not including) its last "/"; unchanged when it has none.
String RemoveLastDir(std::string_view path);
// The path without everything up to and including its first "/"; unchanged when it has none.
String RemoveDriveRoot(std::string_view path);
// True for an empty name and for a name holding a "/".
bool ContainsDirectory(std::string_view name);
// The name without its extension when the last "." lies after the last "/"; when `extension` (with its ".") is
// given, only an extension equal to it, letter case ignored, is removed.
String ExtractFileRoot(std::string_view name, std::string_view extension);
// The file-name part of the name, then ExtractFileRoot.
String StripFilePathAndExtension(std::string_view name, std::string_view extension);
// The trimmed name with its extension replaced by `newExtension` when it equals `oldExtension` (letter case
// ignored), else with `newExtension` appended.
String EnsureFileExt(std::string_view name, std::string_view oldExtension, std::string_view newExtension);

// A name in `directory` that no file has yet, built from the process id, the full thread id and a counter. A disk
// name is reserved by creating the empty file exclusively; an in-memory name is the first the catalog does not
// know. Raises an engine error when the directory cannot take the file or every counter value is in use.
String GetTempFileName(std::string_view directory, std::string_view extension, bool inMemory);
// Whether a file of that kind has the trimmed name (through the installed catalog, else the disk). Raises when the
// disk cannot tell, like DiskFileNameExists.
bool FileNameExists(std::string_view name, bool inMemory);
// Whether a file (not a folder) has the name on disk, letter case ignored. Raises when the disk cannot tell (a look
// that failed for another reason than the name's absence): a file it cannot show is never taken for an absent one.
bool DiskFileNameExists(std::string_view name);
void ListFiles(std::vector<String>& list, std::string_view mask, bool inMemory, bool withExtension);

} // namespace novrix
