// One open zip archive over libzip. The archive mount opens each archive of
// the data root several times (one handle per concurrent reader); tools use
// the writing operations to build archives. Entry names are located without
// regard to case.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/PluginNode.h"

struct zip;

namespace Corvane {

class FilePak : public PluginNode {
  CV_CLASS(FilePak, PluginNode)
  CV_TYPE_NAME("FilePak")
  CV_MASTER(FilePak)

 public:
  FilePak() = default;
  // Closes the archive; pending changes of a writable archive are written.
  ~FilePak() override;

  const char* GetClassName() const override { return "FilePak"; }
  using PluginNode::GetName;

  // Opens the archive (a data name under the data root), creating it when
  // missing. password may be null (no pass phrase).
  virtual bool Create(const char* archiveName, const char* password);
  // Opens an existing archive for reading and writing; false for a null name.
  virtual bool Open(const char* archiveName, const char* password);
  // Opens an existing archive for reading only (the archive mount's handles).
  bool OpenReadOnly(const char* archiveName, const char* password);
  // Opens an archive held in memory (copied), for reading only.
  bool OpenFromMemory(const void* data, size_t size, const char* password);
  // Writes pending changes and opens the archive again; true once an archive was open.
  virtual bool Commit();

  virtual uint32_t GetNumEntries() const;
  // The entry's name, empty when the index has none.
  virtual std::string GetName(uint64_t index) const;
  virtual bool AddDirectory(const char* name);
  virtual bool DeleteDirectory(const char* name);
  virtual bool DirectoryExists(const char* name);
  // Adds or replaces an entry with a copy of the data. Reaches the file at
  // Commit or destruction.
  virtual bool WriteFile(const char* name, const void* data, uint32_t size);
  virtual bool DeleteFile(const char* name);
  virtual bool FileExists(const char* name);
  // The entry's uncompressed size; 0 when there is no such entry.
  virtual uint32_t GetFileSize(const char* name);
  // Reads the whole entry into buffer, which holds capacity bytes. False (with
  // an ERROR line) when the entry is missing, empty, larger than the buffer,
  // encrypted with another pass phrase, or damaged.
  virtual bool ReadFile(const char* name, void* buffer, uint64_t capacity);

  // The same by entry index. GetEntrySize gives 0 for an empty entry and,
  // with an ERROR line when logBad is set, for a missing one or one whose
  // directory record announces more than its data can hold.
  uint64_t GetEntrySize(uint64_t index, bool logBad = false) const;
  bool ReadEntry(uint64_t index, void* buffer, uint64_t capacity);

  bool IsOpen() const { return m_pArchive != nullptr; }
  const std::string& GetArchiveName() const { return m_sName; }

 private:
  bool OpenArchive(const char* archiveName, const char* password, int flags);
  void CloseArchive();
  int64_t Locate(const char* name) const;

  ::zip* m_pArchive = nullptr;
  std::string m_sPassword;
  std::string m_sName;
  std::string m_sPath;
  int m_iOpenFlags = 0;
};

}  // namespace Corvane
