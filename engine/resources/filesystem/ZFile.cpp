/*
 * Serves data files out of the archives that lie in the data root. Mount lists them by name, and
 * MountArchive opens each through several handles and enters its names in s_Entries, which gives
 * the archive and entry number for a name. Open looks up the canonical name, claims a free handle,
 * reads the entry into a malloc buffer and passes that to Adopt. The tables stay fixed while
 * readers run, so readers contend only for an archive's busy flags.
 */
#include "engine/resources/filesystem/ZFile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/filesystem/DataPath.h"
#include "engine/resources/filesystem/FilePak.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "platform/os/Os.h"

namespace Corvane {

namespace {

// iArchive is a position in s_aArchives, so single archives can't be erased or reordered while
// entries refer to them.
struct EntryRef {
  int32_t iArchive;
  uint64_t uIndex;
};

// Filled by Mount and emptied by Unmount on the main thread while no reader
// runs; read without a lock in between.
std::vector<std::unique_ptr<ZFileArchive>> s_aArchives;
std::map<std::string, EntryRef> s_Entries;

// The match is case-sensitive and needs a character before the extension: "a.zip" passes, while
// "a.ZIP" and a bare ".zip" do not.
bool IsArchiveName(const std::string& name) {
  if (name.size() <= 4 || name[0] == '.') return false;  // dot files are hidden
  const std::string ext = name.substr(name.size() - 4);
  return ext == ".zip" || ext == ".pak";
}

FilePak* NewHandle() {
  if (FilePak* pak = GetPlugin<FilePak>()) return pak;
  FilePak* pak = new FilePak();
  pak->Init();
  return pak;
}

}  // namespace

void ZFile::Mount() {
  FileSystem* fs = FileSystem::Get();
  if (!fs) return;
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(fs->GetRoot().c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (!IsArchiveName(name)) continue;
      struct stat st;
      // A directory called "x.zip" is dropped here. If the root can't be listed, names stays empty
      // and nothing is mounted.
      if (::stat((fs->GetRoot() + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
    }
    ::closedir(dir);
  }
  // The listing order decides which archive owns a shared name: sorted, so it is repeatable.
  std::sort(names.begin(), names.end());
  // The result is ignored on purpose of order: an archive that fails to open takes no index, and
  // the next ones still mount.
  for (const std::string& name : names) MountArchive(name, fs->GetPassword());
}

void ZFile::Unmount() { UnmountAll(); }

bool ZFile::MountArchive(const std::string& name, const std::string& password) {
  auto archive = std::make_unique<ZFileArchive>();
  archive->sName = name;
  for (int32_t i = 0; i < ZFileArchive::HANDLES; ++i) {
    FilePak* pak = NewHandle();
    if (!pak->OpenReadOnly(name.c_str(), password.c_str())) {
      pak->Delete();
      if (i == 0) return false;  // the open logged why
      archive->aBusy[i].store(1);  // an empty slot is never handed out
      continue;
    }
    archive->aHandles[i] = pak;
  }
  // The position that push_back below will give this archive; nothing returns in between, so the
  // entries written in the loop stay right.
  const int32_t index = static_cast<int32_t>(s_aArchives.size());
  FilePak* first = archive->aHandles[0];
  const uint32_t count = first->GetNumEntries();
  for (uint32_t e = 0; e < count; ++e) {
    std::string entry = first->GetName(e);
    if (entry.empty() || entry.size() > MAX_DATA_NAME) continue;
    // Keys are kept in lower case with '/', so a stored "Maps\A.XML" is found as "maps/a.xml".
    for (char& c : entry) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c == '\\') c = '/';
    }
    // Assignment overwrites: when archives 0 and 1 both hold "a.xml", the entry ends as archive 1.
    s_Entries[entry] = EntryRef{index, e};
  }
  s_aArchives.push_back(std::move(archive));
  CV_LOG(LOG_INFO, "Corvane::ZFile::Mount(96)->Info: %s", "Mounted %s (%u entries)", PrintableName(name).c_str(),
         count);
  return true;
}

void ZFile::UnmountAll() {
  for (auto& archive : s_aArchives)
    for (FilePak*& pak : archive->aHandles) {
      if (pak) pak->Delete();
      pak = nullptr;
    }
  // Both tables go together, since an entry left behind would point to an archive that no longer
  // exists.
  s_aArchives.clear();
  s_Entries.clear();
}

size_t ZFile::GetArchiveCount() { return s_aArchives.size(); }

std::string ZFile::GetArchiveName(size_t archive) {
  return archive < s_aArchives.size() ? s_aArchives[archive]->sName : std::string();
}

int32_t ZFile::FindEntry(const std::string& name) {
  auto it = s_Entries.find(name);
  return it == s_Entries.end() ? -1 : it->second.iArchive;
}

namespace {

int32_t TryClaim(ZFileArchive& a) {
  for (int32_t slot = 0; slot < ZFileArchive::HANDLES; ++slot) {
    // Set anew for each slot, because a failed exchange stores the value it found (1) in expected.
    int32_t expected = 0;
    if (a.aBusy[slot].compare_exchange_strong(expected, 1)) return slot;
  }
  return -1;
}

}  // namespace

int32_t ZFile::AcquireHandle(size_t archive) {
  if (archive >= s_aArchives.size()) return -1;
  ZFileArchive& a = *s_aArchives[archive];
  // The usual case takes no lock. A slot returned from here must go back through ReleaseHandle, or
  // it stays busy.
  int32_t slot = TryClaim(a);
  if (slot >= 0) return slot;
  CV_LOG(LOG_INFO, "Corvane::ZFile::Open(166)->Info: %s", "%s", "");
  // Tried again under the lock that a release takes before it notifies, so a
  // release between the try and the wait is never missed.
  std::unique_lock<std::mutex> lock(a.waitLock);
  while ((slot = TryClaim(a)) < 0) a.released.wait(lock);
  return slot;
}

void ZFile::ReleaseHandle(size_t archive, int32_t slot) {
  if (archive >= s_aArchives.size() || slot < 0 || slot >= ZFileArchive::HANDLES) return;
  ZFileArchive& a = *s_aArchives[archive];
  // The flag is freed before the lock is taken: a waiter holding the lock then either finds the
  // slot on its try or is already asleep when the notify comes.
  a.aBusy[slot].fetch_sub(1);
  { std::lock_guard<std::mutex> lock(a.waitLock); }
  a.released.notify_one();
}

void ZFile::Open(const char* name, uint32_t flags) {
  // Closed first, so a name that isn't found leaves the object without its earlier content.
  Close();
  std::string canonical;
  if (!name || !CanonicalDataName(name, canonical)) return;
  auto it = s_Entries.find(canonical);
  if (it == s_Entries.end()) return;
  const size_t archive = static_cast<size_t>(it->second.iArchive);
  const int32_t slot = AcquireHandle(archive);
  if (slot < 0) return;
  FilePak* pak = s_aArchives[archive]->aHandles[slot];
  const uint64_t size = pak->GetEntrySize(it->second.uIndex, true);
  uint8_t* data = nullptr;
  bool ok = false;
  if (size > 0) {
    data = static_cast<uint8_t*>(std::malloc(size));
    if (!data)
      CV_LOG(LOG_ERROR, "Corvane::ZFile::Open(200)->ERROR: %s", "Out of memory reading '%s' (%llu bytes)",
             PrintableName(canonical).c_str(), static_cast<unsigned long long>(size));
    ok = data && pak->ReadEntry(it->second.uIndex, data, size);
  }
  // Given back before the result is looked at, so the failure path can't keep the handle.
  ReleaseHandle(archive, slot);
  if (!ok) {
    // A zero-length entry (or a directory) is simply not found; a failed read was logged.
    std::free(data);
    return;
  }
  // On success the buffer is not freed here. The stream flag is removed because the content is in
  // memory.
  Adopt(data, static_cast<uint32_t>(size), flags & ~FLAG_STREAM);
}

}  // namespace Corvane
