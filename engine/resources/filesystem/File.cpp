/*
 * Holds one open file, either as a heap buffer with its own read position or as a C stream that
 * keeps the position itself. Open turns a data name into a path under the root and passes it to
 * OpenPath, which fills one of the two forms; OpenCompressed reads through the file system and
 * keeps the decoded bytes. Each opening starts with Close, so an object can be reused, and a
 * failure shows only as a data size of 0.
 */
#include "engine/resources/filesystem/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "engine/foundation/Log.h"
#include "engine/resources/filesystem/Compression.h"
#include "engine/resources/filesystem/DataPath.h"
#include "engine/resources/filesystem/FileSystem.h"

namespace Corvane {

File::~File() { Close(); }

// Can be called repeatedly, since the pointers are cleared after release. m_uFlags keeps its last
// value.
void File::Close() {
  if (m_pStream) std::fclose(m_pStream);
  std::free(m_pData);
  m_pStream = nullptr;
  m_pData = nullptr;
  m_uSize = 0;
  m_iPos = 0;
}

void File::Adopt(uint8_t* data, uint32_t size, uint32_t flags) {
  // Frees the present content first, so data must not be the buffer this object already holds.
  Close();
  m_pData = data;
  m_uSize = size;
  m_uFlags = flags;
  m_iPos = 0;
}

int32_t File::Seek(int64_t offset, int32_t origin) {
  if (m_pStream) {
    const int whence = origin == SEEK_FROM_END ? SEEK_END : (origin == SEEK_FROM_CURRENT ? SEEK_CUR : SEEK_SET);
    return ::fseeko(m_pStream, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
  }
  int64_t base = 0;
  if (origin == SEEK_FROM_CURRENT) base = m_iPos;
  if (origin == SEEK_FROM_END) base = m_uSize;
  const int64_t target = base + offset;
  // The end itself is a valid position. With 100 bytes, offset -10 from the end gives 90, while
  // offset 1 gives 101 and is refused.
  if (target < 0 || target > static_cast<int64_t>(m_uSize)) return -1;
  m_iPos = target;
  return 0;
}

uint32_t File::Read(uint32_t count, void* destination) {
  if (!destination || count == 0) return 0;
  if (m_pStream) return static_cast<uint32_t>(std::fread(destination, 1, count, m_pStream));
  if (!m_pData || m_iPos < 0 || m_iPos >= static_cast<int64_t>(m_uSize)) return 0;
  // The check above guarantees at least one byte here. With 10 bytes left, a request for 50 copies
  // 10.
  const uint64_t left = m_uSize - static_cast<uint64_t>(m_iPos);
  const uint32_t n = count < left ? count : static_cast<uint32_t>(left);
  std::memcpy(destination, m_pData + m_iPos, n);
  m_iPos += n;
  return n;
}

int64_t File::Tell() {
  if (m_pStream) return static_cast<int64_t>(::ftello(m_pStream));
  return m_iPos;
}

bool File::Exists(const char* name) {
  FileSystem* fs = FileSystem::Get();
  std::string canonical;
  if (!fs || !name || !CanonicalDataName(name, canonical)) return false;
  const std::string path = fs->GetRoot() + canonical;
  struct stat st;
  // An empty regular file counts as existing here although OpenPath does not load it; CompressFile
  // uses this difference.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

void File::Open(const char* name, uint32_t flags) {
  Close();
  FileSystem* fs = FileSystem::Get();
  std::string canonical;
  if (!fs || !name || !CanonicalDataName(name, canonical)) return;
  OpenPath((fs->GetRoot() + canonical).c_str(), flags);
}

void File::OpenPath(const char* path, uint32_t flags) {
  Close();
  // Non-blocking, so that a FIFO in the data folder cannot stall the reader.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st;
  // The test runs on the open descriptor, so it describes the very file that will be read, even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return;
  }
  // Sizes are kept in 32 bits, so this test must come before the cast below.
  if (static_cast<uint64_t>(st.st_size) >= std::numeric_limits<uint32_t>::max()) {
    CV_LOG(LOG_ERROR, "Corvane::File::Open(101)->ERROR: %s", "File too large: %s", PrintableName(path).c_str());
    ::close(fd);
    return;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const uint32_t size = static_cast<uint32_t>(st.st_size);
  if (flags & FLAG_STREAM) {
    // From here on the stream owns the descriptor, and fclose in Close releases both. Only when
    // fdopen fails must it be closed by hand.
    m_pStream = ::fdopen(fd, "rb");
    if (!m_pStream) {
      ::close(fd);
      return;
    }
    m_uFlags = flags;
    m_uSize = size;
    return;
  }
  uint8_t* data = static_cast<uint8_t*>(std::malloc(size));
  if (!data) {
    CV_LOG(LOG_ERROR, "Corvane::File::Open(119)->ERROR: %s", "Out of memory reading %s (%u bytes)",
           PrintableName(path).c_str(), size);
    ::close(fd);
    return;
  }
  uint32_t done = 0;
  while (done < size) {
    // read may deliver less than asked, so the loop goes on from done. An interrupted call is
    // repeated; an error or an early end of file leaves done below size, which is reported as a
    // short read.
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  ::close(fd);
  if (done != size) {
    CV_LOG(LOG_ERROR, "Corvane::File::Open(133)->ERROR: %s", "Short read of %s: %u of %u bytes",
           PrintableName(path).c_str(), done, size);
    std::free(data);
    return;
  }
  Adopt(data, size, flags);
}

void File::OpenCompressed(const char* name, uint32_t flags) {
  Close();
  FileSystem* fs = FileSystem::Get();
  if (!fs) return;
  // The stream bit is removed because the decoder needs the whole content in memory, and GetData
  // is null for a stream.
  File* raw = fs->Open(name, flags & ~FLAG_STREAM);
  if (!raw) return;
  uint8_t* content = nullptr;
  uint32_t size = 0;
  if (DecodeCompressedFile(raw->GetData(), raw->GetDataSize(), &content, &size, name))
    Adopt(content, size, flags & ~FLAG_STREAM);
  raw->Delete();
}

}  // namespace Corvane
