// Where the game writes: never into its data folder, which is often read-only,
// but into the user's own folders, as the XDG base directories name them.
#pragma once
#include <string>

namespace Platform {

enum UserFolderKind {
  USER_FOLDER_CACHE,  // $XDG_CACHE_HOME/wyx/, else ~/.cache/wyx/ (the shader cache)
  USER_FOLDER_STATE,  // $XDG_STATE_HOME/wyx/, else ~/.local/state/wyx/ (crash dumps)
};

// The folder's absolute path, ending in '/'; not created here. A variable that
// is empty or not an absolute path is ignored, as the XDG rules say. Empty when
// neither the variable nor a home folder is known.
std::string GetUserFolder(UserFolderKind kind);

// Makes the folder and its missing parents, each with the user's own
// permissions (0700). True when it is a folder afterwards.
bool MakeUserFolder(const std::string& path);

}  // namespace Platform
