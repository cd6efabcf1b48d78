#include "engine/foundation/FileReplace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace Corvane {

namespace {

std::mutex s_SaveLock;

bool WriteAll(int fd, const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The folder a path lies in, held open for the length of a save. Its lock makes
// saves into one folder from several processes take turns (they share the
// temporary name); closing it releases the lock.
class FolderHold {
 public:
  explicit FolderHold(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    m_iFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_iFd >= 0)
      while (::flock(m_iFd, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FolderHold() {
    if (m_iFd >= 0) ::close(m_iFd);
  }
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;

  // The rename reaches the disk with its folder's entry.
  void Sync() {
    if (m_iFd >= 0) ::fsync(m_iFd);
  }

 private:
  int m_iFd = -1;
};

}  // namespace

std::string GetReplaceTempPath(const std::string& path) { return path + ".tmp"; }

bool ReplaceFile(const std::string& path, const void* data, size_t size) {
  if (path.empty() || (size > 0 && !data)) {
    errno = EINVAL;
    return false;
  }
  std::lock_guard<std::mutex> hold(s_SaveLock);
  FolderHold folder(path);
  const std::string temp = GetReplaceTempPath(path);
  // What a killed save left (or anything planted there, a link included) goes;
  // the exclusive create then makes sure the file written is this save's own.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return false;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data, size) && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    errno = error;
    return false;
  }
  folder.Sync();
  return true;
}

}  // namespace Corvane
