// The archive mount: at the file system's Init it opens every "*.zip" and
// "*.pak" of the data root (16 handles each, so that 16 threads read one
// archive at once) and indexes the names of all entries; the archive mounted
// last owns a name. Open reads a named entry whole into memory.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/resources/filesystem/File.h"

namespace Corvane {

class FilePak;

// One mounted archive: its handles (null where an open failed) and their busy
// flags (0 free, 1 in use), changed only atomically. Readers that find every
// handle busy sleep on the condition until one is released.
struct ZFileArchive {
  static constexpr int32_t HANDLES = 16;
  std::string sName;
  FilePak* aHandles[HANDLES] = {};
  std::atomic<int32_t> aBusy[HANDLES] = {};
  std::mutex waitLock;
  std::condition_variable released;
};

class ZFile : public File {
  CV_CLASS(ZFile, File)
  CV_TYPE_NAME("ZFile")
  CV_MASTER(ZFile)

 public:
  const char* GetClassName() const override { return "ZFile"; }
  // Opens and indexes every archive of the data root (names sorted).
  void Mount() override;
  // Closes every handle and empties the archive table.
  void Unmount() override;
  int32_t GetPriority() const override { return 10; }
  // Reads the named entry whole into this object (always memory mode).
  void Open(const char* name, uint32_t flags) override;

  // The class-wide archive table.
  // Mounts one archive of the data root with the pass phrase; false (logged)
  // when its first handle does not open.
  static bool MountArchive(const std::string& name, const std::string& password);
  static void UnmountAll();
  static size_t GetArchiveCount();
  static std::string GetArchiveName(size_t archive);
  // The archive that owns a canonical entry name, or -1.
  static int32_t FindEntry(const std::string& name);
  // Claims a free handle of the archive: its slot, or -1 for no such archive.
  // When every handle is busy the reader waits (one Info line) until one is
  // released, so as many readers as handles read at once and none gives up.
  static int32_t AcquireHandle(size_t archive);
  static void ReleaseHandle(size_t archive, int32_t slot);
};

}  // namespace Corvane
