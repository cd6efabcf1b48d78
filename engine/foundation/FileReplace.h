// Saving a disk file so that a reader never sees it half-written: the data go
// to "<path>.tmp", are flushed to the disk and renamed over the file. A ".tmp"
// left by an earlier save that was killed half-way is removed first, so no
// temporary file outlives the next save.
#pragma once
#include <cstddef>
#include <string>

namespace Corvane {

// The temporary file a save of path writes.
std::string GetReplaceTempPath(const std::string& path);

// Writes size bytes over path (mode 0600: what the game saves is its player's
// alone). False, with errno set and the old
// file and no temporary left, when any step fails. Saves in this process are
// serialised, and saves into one folder from several processes take turns on
// the folder's lock, so two saves of one file never share the temporary.
bool ReplaceFile(const std::string& path, const void* data, size_t size);

}  // namespace Corvane
