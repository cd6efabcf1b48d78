// A data file opened whole into memory or as a disk stream, and the disk mount
// of the file system: the master under the file system is the mount, every
// successful FileSystem::Open hands out a new File.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "engine/foundation/PluginNode.h"

namespace Corvane {

class File : public PluginNode {
  CV_CLASS(File, PluginNode)
  CV_TYPE_NAME("File")
  CV_MASTER(File)

 public:
  // Open flags: the stream bit keeps a disk file open instead of reading it whole.
  static constexpr uint32_t FLAG_STREAM = 2;
  // Seek origins.
  static constexpr int32_t SEEK_FROM_START = 0;
  static constexpr int32_t SEEK_FROM_CURRENT = 1;
  static constexpr int32_t SEEK_FROM_END = 2;

  File() = default;
  ~File() override;

  const char* GetClassName() const override { return "FileBase"; }

  // Memory mode: the position moves within [0, size]; 0, or -1 when the
  // target lies outside the content (the position then stays). Stream mode:
  // the C stream's seek.
  virtual int32_t Seek(int64_t offset, int32_t origin);
  // Copies up to count bytes from the position on and advances it; returns
  // the number of bytes copied (0 at or past the end).
  virtual uint32_t Read(uint32_t count, void* destination);
  virtual int64_t Tell();
  // The disk mount needs no mounting.
  virtual void Mount() {}
  virtual void Unmount() {}
  // Mount order: the disk 0, the archives 10. (Not the plug-in priority.)
  virtual int32_t GetPriority() const { return 0; }
  // True when the data name opens as a regular file on disk. Logs only refusals.
  virtual bool Exists(const char* name);
  // Opens a data name from the disk into this object; success shows as GetDataSize() > 0.
  virtual void Open(const char* name, uint32_t flags);
  // Fills this object with the decompressed content of a compressed file
  // (a 4-byte little-endian size, then a zlib stream) read through the file system.
  virtual void OpenCompressed(const char* name, uint32_t flags);

  // Opens an absolute disk path (already checked by the caller) into this object.
  void OpenPath(const char* path, uint32_t flags);

  // Memory mode: the content, owned by this object (null in stream mode).
  const uint8_t* GetData() const { return m_pData; }
  uint32_t GetDataSize() const { return m_uSize; }
  uint32_t GetFlags() const { return m_uFlags; }
  bool IsStream() const { return m_pStream != nullptr; }
  // The content as text (memory mode), not terminated.
  std::string_view GetText() const {
    return m_pData ? std::string_view(reinterpret_cast<const char*>(m_pData), m_uSize) : std::string_view();
  }

 protected:
  // Drops whatever is open: frees the content, closes the stream.
  void Close();
  // Takes ownership of a malloc'd buffer as the content.
  void Adopt(uint8_t* data, uint32_t size, uint32_t flags);

  uint8_t* m_pData = nullptr;
  std::FILE* m_pStream = nullptr;
  uint32_t m_uFlags = 0;
  uint32_t m_uSize = 0;
  int64_t m_iPos = 0;
};

}  // namespace Corvane
