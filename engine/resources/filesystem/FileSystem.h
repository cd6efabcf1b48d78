// The one gateway to data files. At creation the folder "base" under the
// working directory becomes the data root and the working directory; Init
// orders the mounts (the disk, then the archives of the root) and Open asks
// them in that order. Also the foundation's file access (XML documents).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/FileReplace.h"
#include "engine/foundation/PluginNode.h"
#include "engine/resources/filesystem/File.h"

namespace Corvane {

class FileSystem : public PluginNode, public IFileAccess {
  CV_CLASS(FileSystem, PluginNode)
  CV_TYPE_NAME("FileSystem")
  CV_SINGLETON()

 public:
  static constexpr int32_t PRIORITY = -50;

  // Fixes the data root (see SetRootOverride), publishes the file system as the
  // process's file system and as the foundation's file access.
  FileSystem();
  ~FileSystem() override;

  // The file system of the process, or null.
  static FileSystem* Get();
  // A folder to use as the data root instead of "base" under the working
  // directory (created when missing; the working directory is left alone).
  // For tools and tests; null or empty restores the standard root.
  static void SetRootOverride(const char* folder);

  const char* GetClassName() const override { return "FileSystemBase"; }
  void onCreate() override;
  void Init() override;
  void Uninit() override;

  // The pass phrase of encrypted archive entries. It must be set before Init,
  // where the archives are opened with it. Its default comes from the
  // environment variable CORVANE_ARCHIVE_PASSWORD (empty when unset); it is
  // never logged.
  virtual void SetPassword(const char* password);
  virtual const std::string& GetPassword() const { return m_sPassword; }
  // True when the data name is a file on disk (archives are not asked).
  virtual bool Exists(const char* name);
  // A new File holding the named data file, from the disk or else from the
  // archives; null (with "File not found: %s" at Info level) when none has it.
  // The caller ends its life with Delete. Flags: File::FLAG_STREAM for a disk stream.
  virtual File* Open(const char* name, uint32_t flags);
  // A new File holding the decompressed content of a compressed file; its
  // size is 0 when nothing was opened.
  virtual File* OpenCompressed(const char* name, uint32_t flags);
  // Compresses the disk file source (data name) into the data name destination.
  virtual bool CompressFile(const char* source, const char* destination, int32_t level);
  // Compresses data into the data name destination.
  virtual bool WriteCompressed(const void* data, uint32_t size, const char* destination, int32_t level);

  // The fixed files outside the data root ("../config.xml"): only those names
  // are accepted here, and only their own callers use these two.
  File* OpenFixedOutside(const char* name, uint32_t flags);
  bool WriteFixedOutside(const char* name, const void* data, size_t size);

  // Writes a data name (replaced through a temporary file and a rename).
  bool WriteFile(const char* name, const void* data, size_t size);

  // IFileAccess: data names, and the fixed outside names.
  bool ReadWholeFile(const char* name, std::string& out) override;
  bool WriteWholeFile(const char* name, const std::string& data) override;

  // The data root's absolute path, ending in '/'.
  const std::string& GetRoot() const { return m_szRoot; }
  const std::vector<File*>& GetMounts() const { return m_aMounts; }

  // Writes size bytes to the absolute path through "<path>.tmp" and a rename
  // (ReplaceFile), so a failed or killed write never leaves a half-written file.
  static bool WriteAtomically(const std::string& path, const void* data, size_t size) {
    return ReplaceFile(path, data, size);
  }

 private:
  bool WriteCompressedTo(const std::string& path, const void* data, size_t size, int32_t level);

  std::string m_szRoot;
  std::vector<File*> m_aMounts;
  std::string m_sPassword;
};

}  // namespace Corvane
