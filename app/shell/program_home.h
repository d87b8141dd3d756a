// The program's folder: where it keeps its settings file (quorvel.ini), its db folder and the default sounds it
// copies. In order: the folder the user names (--home, qvdb's --home); the program binary's folder when a
// quorvel.ini stands there (a portable install, which keeps everything beside the binary as it always did); else
// the user's data folder, $XDG_DATA_HOME/quorvel ($XDG_DATA_HOME only when it is an absolute path; else
// ~/.local/share/quorvel). Never a build folder by default, so cleaning a build keeps the user's calls.
//
// The files the program reads and never changes (the tray's images, the default sounds) are its data folder:
// "resources" and "sounds" beside the binary, or for an installed program PREFIX/share/quorvel beside PREFIX/bin.
//
// Pure functions of their arguments and the environment; all names are OS (UTF-8) names.
#pragma once

#include <string>

namespace qv {

enum class TProgramHomeKind {
  Given,     // named by the user
  Portable,  // the binary's folder, which holds a quorvel.ini
  User,      // the user's data folder
};

struct TProgramHome {
  std::string Folder;
  TProgramHomeKind Kind = TProgramHomeKind::User;
};

// The user's data folder for the program: $XDG_DATA_HOME/quorvel or ~/.local/share/quorvel.
std::string UserDataFolder();

// `given`: the folder the user named, empty when none; `binaryFolder`: the folder of the program binary.
TProgramHome ResolveProgramHome(const std::string& given, const std::string& binaryFolder);

// The folder of the running binary.
std::string BinaryFolder();

// Makes the folder with its parents where they are missing; answers "" when it is a folder the program can write
// in, else the message that names the cause: "The folder 'F' cannot be created: 'P' is a file", "... cannot be
// created: permission denied", "The folder 'F' cannot be written: permission denied".
std::string FolderProblem(const std::string& folder);

// The folder that holds the program's "resources" and "sounds": the binary's folder when it has a "sounds"
// folder, else ../share/quorvel from it when that has one, else the binary's folder.
std::string ProgramDataFolder(const std::string& binaryFolder);

} // namespace qv
