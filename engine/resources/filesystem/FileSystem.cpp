/*
 * Resolves data names against an ordered list of mounts and writes files below one root folder.
 * Init collects the File children, sorts them by priority and mounts them; Open and Exists then
 * ask them in that order, so these calls find nothing before Init. Names are brought to canonical
 * form before they touch a mount or the root, and the few fixed names outside it take their own
 * path past the mounts. A File handed out belongs to the caller, who ends it with Delete.
 */
#include "engine/resources/filesystem/FileSystem.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/resources/filesystem/Compression.h"
#include "engine/resources/filesystem/DataPath.h"
#include "engine/resources/filesystem/FilePak.h"
#include "engine/resources/filesystem/ZFile.h"

namespace Corvane {

namespace {


// The lock and the text are function-local statics, built on first use, so an override can be set
// before any FileSystem exists.
std::mutex& RootOverrideLock() {
  static std::mutex s_Lock;
  return s_Lock;
}
std::string& RootOverride() {
  static std::string s_sRoot;
  return s_sRoot;
}

std::string CurrentDirectory() {
  std::string path(256, '\0');
  for (;;) {
    if (::getcwd(path.data(), path.size())) {
      path.resize(std::strlen(path.c_str()));
      return path;
    }
    // Only a buffer that is too small is worth another try. The size doubles from 256 bytes and
    // the last attempt is made with 2 MiB; any other error gives an empty string.
    if (errno != ERANGE || path.size() > (1u << 20)) return std::string();
    path.resize(path.size() * 2);
  }
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path;
}

}  // namespace

FileSystem* FileSystem::Get() { return ServiceSlot<FileSystem>::Get(); }

void FileSystem::SetRootOverride(const char* folder) {
  std::lock_guard<std::mutex> lock(RootOverrideLock());
  // The constructor copies this value, so a change affects only a FileSystem created afterwards.
  // Null or an empty text brings back the default folder.
  RootOverride() = folder ? folder : "";
}

FileSystem::FileSystem() {
  std::string override;
  {
    std::lock_guard<std::mutex> lock(RootOverrideLock());
    override = RootOverride();
  }
  if (!override.empty()) {
    if (override[0] != '/') override = WithSlash(CurrentDirectory()) + override;
    // The root ends in '/' in both branches, because names are appended to it directly everywhere
    // else. With an override the working directory stays as it is.
    m_szRoot = WithSlash(override);
    ::mkdir(m_szRoot.c_str(), 0755);
  } else {
    // The folder "base" under the working directory becomes the working directory.
    m_szRoot = WithSlash(CurrentDirectory()) + "base/";
    // Enters the folder first and creates it only if that fails, then tries once more, so an
    // existing folder costs a single call.
    if (::chdir(m_szRoot.c_str()) != 0) {
      ::mkdir(m_szRoot.c_str(), 0755);
      if (::chdir(m_szRoot.c_str()) != 0)
        CV_LOG(LOG_ERROR, "Corvane::FileSystem::FileSystem(72)->ERROR: %s", "Cannot enter the data folder %s: %s",
               PrintableName(m_szRoot).c_str(), std::strerror(errno));
    }
  }
  if (const char* password = std::getenv("CORVANE_ARCHIVE_PASSWORD")) m_sPassword = password;
  // Published after root and pass phrase are set, so code that fetches the service finds them
  // filled in.
  ServiceSlot<FileSystem>::Set(this);
  SetFileAccess(this);
}

FileSystem::~FileSystem() {
  // A tree destroyed without Uninit still closes the archives.
  ZFile::UnmountAll();
  ServiceSlot<FileSystem>::Clear(this);
  // Clears the global access only if it still points here, so a file system that has taken over
  // since is left in place.
  if (GetFileAccess() == static_cast<IFileAccess*>(this)) SetFileAccess(nullptr);
}

void FileSystem::onCreate() {
  SetPriority(PRIORITY);
  RegisterPlugin<File>(this);
  RegisterPlugin<ZFile>(this);
  RegisterPlugin<FilePak>(this);
}

void FileSystem::Init() {
  PluginNode::Init();
  // Keeps a second Init from listing the same mounts twice.
  m_aMounts.clear();
  for (auto& [key, child] : m_Children)
    if (File* mount = dynamic_cast<File*>(child)) m_aMounts.push_back(mount);
  // Lower numbers come first, so the disk at 0 is asked before archives at 10 and a loose file
  // hides an archive entry of the same name. Equal priorities keep the order of the children.
  std::stable_sort(m_aMounts.begin(), m_aMounts.end(),
                   [](const File* a, const File* b) { return a->GetPriority() < b->GetPriority(); });
  for (File* mount : m_aMounts) mount->Mount();
}

void FileSystem::Uninit() {
  // The list holds bare pointers to children, so they are unmounted and forgotten before the base
  // class shuts down.
  for (File* mount : m_aMounts) mount->Unmount();
  m_aMounts.clear();
  PluginNode::Uninit();
}

void FileSystem::SetPassword(const char* password) { m_sPassword = password ? password : ""; }

bool FileSystem::Exists(const char* name) {
  std::string canonical;
  if (!CanonicalDataName(name ? name : "", canonical)) return false;
  for (File* mount : m_aMounts)
    if (mount->Exists(canonical.c_str())) return true;
  return false;
}

File* FileSystem::Open(const char* name, uint32_t flags) {
  std::string canonical;
  if (!CanonicalDataName(name ? name : "", canonical)) return nullptr;
  for (File* mount : m_aMounts) {
    File* file = dynamic_cast<File*>(mount->CreateInstance());
    if (!file) continue;
    file->Open(canonical.c_str(), flags);
    // A file without content counts as not found: an empty file on disk is passed over and the
    // next mount may still supply the name.
    if (file->GetDataSize() > 0) return file;
    file->Delete();
  }
  CV_LOG(LOG_INFO, "Info: %s", "File not found: %s", PrintableName(name).c_str());
  return nullptr;
}

namespace {

File* NewFile(FileSystem* fs) {
  if (PluginNode* master = fs->GetChild(File::TYPE_NAME))
    if (File* file = dynamic_cast<File*>(master->CreateInstance())) return file;
  // Without a registered master the object is built directly and needs its Init call here. Callers
  // therefore never get null.
  File* file = new File();
  file->Init();
  return file;
}

}  // namespace

File* FileSystem::OpenCompressed(const char* name, uint32_t flags) {
  File* file = NewFile(this);
  file->OpenCompressed(name, flags);
  // Unlike Open, this returns an object even on failure; the caller must check GetDataSize() and
  // delete it in either case.
  return file;
}

bool FileSystem::WriteCompressedTo(const std::string& path, const void* data, size_t size, int32_t level) {
  std::vector<uint8_t> encoded;
  // Encoding is finished before the destination is touched, so a failure here leaves an existing
  // file unchanged.
  if (!EncodeCompressedFile(data, size, level, encoded)) return false;
  if (!WriteAtomically(path, encoded.data(), encoded.size())) {
    CV_LOG(LOG_ERROR, "ERROR: %s", "cannot open output file '%s' for writting.", PrintableName(path).c_str());
    return false;
  }
  return true;
}

bool FileSystem::CompressFile(const char* source, const char* destination, int32_t level) {
  std::string from, to;
  if (!CanonicalDataName(source ? source : "", from) || !CanonicalDataName(destination ? destination : "", to))
    return false;
  File* file = NewFile(this);
  file->Open(from.c_str(), 0);  // the disk only
  // Open leaves the size at 0 for a missing and for an empty file. Exists tells them apart, so an
  // empty source is still passed on to the encoder.
  const bool found = file->GetDataSize() > 0 || file->Exists(from.c_str());
  bool ok = false;
  if (!found) {
    CV_LOG(LOG_ERROR, "Corvane::FileSystem::CompressFile(168)->ERROR: %s", "Cannot read source file '%s'",
           PrintableName(source).c_str());
  } else {
    ok = WriteCompressedTo(m_szRoot + to, file->GetData(), file->GetDataSize(), level);
  }
  file->Delete();
  return ok;
}

bool FileSystem::WriteCompressed(const void* data, uint32_t size, const char* destination, int32_t level) {
  std::string to;
  if (!CanonicalDataName(destination ? destination : "", to)) return false;
  if (size > 0 && !data) return false;
  return WriteCompressedTo(m_szRoot + to, data, size, level);
}

File* FileSystem::OpenFixedOutside(const char* name, uint32_t flags) {
  std::string relative;
  if (!FixedOutsideName(name ? name : "", relative)) {
    CV_LOG(LOG_ERROR, "Corvane::FileSystem::OpenFixedOutside(188)->ERROR: %s", "Refused file name '%s': %s",
           PrintableName(name ? name : "").c_str(), "it is not a fixed file outside the data folder");
    return nullptr;
  }
  File* file = NewFile(this);
  // Goes straight to the disk path: the mounts would refuse a name that climbs out of the root.
  file->OpenPath(JoinPath(m_szRoot, relative).c_str(), flags);
  if (file->GetDataSize() > 0) return file;
  file->Delete();
  CV_LOG(LOG_INFO, "Info: %s", "File not found: %s", PrintableName(name).c_str());
  return nullptr;
}

bool FileSystem::WriteFixedOutside(const char* name, const void* data, size_t size) {
  std::string relative;
  if (!FixedOutsideName(name ? name : "", relative)) {
    CV_LOG(LOG_ERROR, "Corvane::FileSystem::WriteFixedOutside(203)->ERROR: %s", "Refused file name '%s': %s",
           PrintableName(name ? name : "").c_str(), "it is not a fixed file outside the data folder");
    return false;
  }
  // For a root of "/srv/base/" and "../config.xml" the target is "/srv/config.xml".
  const std::string path = JoinPath(m_szRoot, relative);
  if (WriteAtomically(path, data, size)) return true;
  CV_LOG(LOG_ERROR, "Corvane::FileSystem::WriteFixedOutside(209)->ERROR: %s", "Cannot write %s: %s",
         PrintableName(path).c_str(), std::strerror(errno));
  return false;
}

bool FileSystem::WriteFile(const char* name, const void* data, size_t size) {
  std::string canonical;
  if (!CanonicalDataName(name ? name : "", canonical)) return false;
  if (size > 0 && !data) return false;
  const std::string path = m_szRoot + canonical;
  if (WriteAtomically(path, data, size)) return true;
  CV_LOG(LOG_ERROR, "Corvane::FileSystem::WriteFile(220)->ERROR: %s", "Cannot write %s: %s",
         PrintableName(path).c_str(), std::strerror(errno));
  return false;
}

bool FileSystem::ReadWholeFile(const char* name, std::string& out) {
  out.clear();
  std::string relative;
  // A disk file is read as a stream straight into out; read whole into a
  // buffer first, it would be copied again (an archive entry still is).
  const uint32_t flags = File::FLAG_STREAM;
  // The fixed names are tested first because Open would refuse their "..". Both ways return null
  // for an empty file, so reading one gives false, just like a missing one.
  File* file = FixedOutsideName(name ? name : "", relative) ? OpenFixedOutside(name, flags) : Open(name, flags);
  if (!file) return false;
  bool read = true;
  if (file->IsStream()) {
    const uint32_t size = file->GetDataSize();
    out.resize(size);
    const uint32_t done = file->Read(size, out.data());
    if (done != size) {
      CV_LOG(LOG_ERROR, "Corvane::File::Open(133)->ERROR: %s", "Short read of %s: %u of %u bytes",
             PrintableName(name).c_str(), done, size);
      // Leaves no partial text behind: after false, out is empty.
      out.clear();
      read = false;
    }
  } else {
    out.assign(file->GetText());
  }
  file->Delete();
  return read;
}

bool FileSystem::WriteWholeFile(const char* name, const std::string& data) {
  std::string relative;
  // Makes the same choice as ReadWholeFile, so a name is written to the place where it is looked
  // for when read.
  if (FixedOutsideName(name ? name : "", relative)) return WriteFixedOutside(name, data.data(), data.size());
  return WriteFile(name, data.data(), data.size());
}

}  // namespace Corvane
