/*
 * Wraps one libzip handle with its pass phrase, path and open flags. The opening methods for files
 * meet in OpenArchive, and the flags stored there later decide whether CloseArchive and Commit
 * write or discard. Calls by name go through Locate to an entry index, and ReadFile and
 * GetFileSize then use the index versions. Changes stay pending in the handle until Commit or
 * closing. Sizes from the archive directory pass PlausibleSize before they are reported or used
 * for reading.
 */
#include "engine/resources/filesystem/FilePak.h"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/foundation/Log.h"
#include "engine/resources/filesystem/DataPath.h"
#include "engine/resources/filesystem/FileSystem.h"

namespace Corvane {

namespace {

// Deflate cannot expand data by more than about 1032 to 1; other methods get a
// fixed ceiling. A larger size in the directory is a lie.
bool PlausibleSize(const zip_stat_t& st) {
  // For stored and deflated entries the limit follows from the compressed size: 100 bytes allow up
  // to 100 * 1032 + 1024 = 104224. Anything else may announce at most 1 GiB.
  if (!(st.valid & ZIP_STAT_SIZE)) return false;
  // Keeps each accepted size within 32 bits, which the cast in GetFileSize relies on.
  if (st.size >= std::numeric_limits<uint32_t>::max()) return false;
  if ((st.valid & ZIP_STAT_COMP_SIZE) && (st.valid & ZIP_STAT_COMP_METHOD) &&
      (st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE))
    return st.size <= st.comp_size * 1032u + 1024u;
  return st.size <= (1ull << 30);
}

}  // namespace

FilePak::~FilePak() { CloseArchive(); }

void FilePak::CloseArchive() {
  if (!m_pArchive) return;
  if (m_iOpenFlags & ZIP_RDONLY) {
    // Discarding frees the handle without writing anything.
    zip_discard(m_pArchive);
  } else if (zip_close(m_pArchive) != 0) {
    CV_LOG(LOG_ERROR, "Corvane::FilePak::Close(38)->ERROR: %s", "Cannot write archive '%s': %s",
           PrintableName(m_sName).c_str(), zip_strerror(m_pArchive));
    // A failed zip_close leaves the handle allocated, so it must still be discarded, and only
    // after its error text has been read.
    zip_discard(m_pArchive);
  }
  m_pArchive = nullptr;
}

bool FilePak::OpenArchive(const char* archiveName, const char* password, int flags) {
  // A null name returns before the close and leaves the current archive open; a name refused
  // further down has already closed it.
  if (!archiveName) return false;
  CloseArchive();
  std::string canonical;
  FileSystem* fs = FileSystem::Get();
  if (!fs || !CanonicalDataName(archiveName, canonical)) return false;
  m_sName = canonical;
  m_sPassword = password ? password : "";
  m_sPath = fs->GetRoot() + canonical;
  // CloseArchive and Commit read these flags later, so they must match the handle opened next.
  m_iOpenFlags = flags;
  int error = 0;
  m_pArchive = zip_open(m_sPath.c_str(), flags, &error);
  if (!m_pArchive) {
    // Without a handle there is only an error code, which needs a temporary zip_error_t to become
    // text.
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    CV_LOG(LOG_ERROR, "Corvane::FilePak::Open(60)->ERROR: %s", "Cannot open archive '%s': %s",
           PrintableName(canonical).c_str(), zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return false;
  }
  return true;
}

bool FilePak::Create(const char* archiveName, const char* password) {
  return OpenArchive(archiveName, password, ZIP_CREATE);
}

bool FilePak::Open(const char* archiveName, const char* password) { return OpenArchive(archiveName, password, 0); }

bool FilePak::OpenReadOnly(const char* archiveName, const char* password) {
  return OpenArchive(archiveName, password, ZIP_RDONLY);
}

bool FilePak::OpenFromMemory(const void* data, size_t size, const char* password) {
  CloseArchive();
  m_sName = "(memory)";
  // The empty path marks a memory archive; Commit recognises it by this and does not try to reopen
  // a file.
  m_sPath.clear();
  m_sPassword = password ? password : "";
  m_iOpenFlags = ZIP_RDONLY;
  if (!data || size == 0) return false;
  void* copy = std::malloc(size);
  if (!copy) return false;
  std::memcpy(copy, data, size);
  zip_error_t ze;
  zip_error_init(&ze);
  // The 1 hands the copy to the source, which frees it when it is released. If no source is
  // created, the copy is still ours and is freed below.
  zip_source_t* source = zip_source_buffer_create(copy, size, 1, &ze);
  if (!source) {
    std::free(copy);
    zip_error_fini(&ze);
    return false;
  }
  m_pArchive = zip_open_from_source(source, ZIP_RDONLY, &ze);
  if (!m_pArchive) {
    CV_LOG(LOG_ERROR, "Corvane::FilePak::OpenFromMemory(96)->ERROR: %s", "Cannot open archive from memory: %s",
           zip_error_strerror(&ze));
    // zip_open_from_source takes the source over only on success. After a failure, freeing the
    // source here frees the copied bytes too.
    zip_source_free(source);
  }
  zip_error_fini(&ze);
  return m_pArchive != nullptr;
}

bool FilePak::Commit() {
  if (!m_pArchive) return false;
  if (m_sPath.empty()) return true;  // memory archives hold no changes
  const bool readOnly = (m_iOpenFlags & ZIP_RDONLY) != 0;
  bool ok = true;
  // zip_close writes the changes and frees the handle on success, which is why the archive has to
  // be opened again. Entry indexes obtained before a commit must be looked up anew, since deleted
  // entries are gone afterwards.
  if (!readOnly && zip_close(m_pArchive) != 0) {
    CV_LOG(LOG_ERROR, "Corvane::FilePak::Commit(110)->ERROR: %s", "Cannot write archive '%s': %s",
           PrintableName(m_sName).c_str(), zip_strerror(m_pArchive));
    zip_discard(m_pArchive);
    // The pending changes are lost, yet the archive is reopened below. The caller gets false
    // although IsOpen may be true.
    ok = false;
  } else if (readOnly) {
    zip_discard(m_pArchive);
  }
  int error = 0;
  // Reopen: an archive emptied by the commit no longer exists, so allow creation.
  m_pArchive = zip_open(m_sPath.c_str(), readOnly ? ZIP_RDONLY : ZIP_CREATE, &error);
  return ok && m_pArchive != nullptr;
}

// Gives a negative value for a missing entry as well as for a closed archive or a null name. An
// index of 0 or more therefore proves that the handle is valid, and DeleteFile and GetFileSize
// depend on that.
int64_t FilePak::Locate(const char* name) const {
  if (!m_pArchive || !name) return -1;
  return zip_name_locate(m_pArchive, name, ZIP_FL_NOCASE);
}

uint32_t FilePak::GetNumEntries() const {
  if (!m_pArchive) return 0;
  const zip_int64_t n = zip_get_num_entries(m_pArchive, 0);
  return n < 0 ? 0 : static_cast<uint32_t>(std::min<zip_int64_t>(n, std::numeric_limits<uint32_t>::max()));
}

std::string FilePak::GetName(uint64_t index) const {
  if (!m_pArchive) return std::string();
  const char* name = zip_get_name(m_pArchive, index, 0);
  return name ? std::string(name) : std::string();
}

bool FilePak::AddDirectory(const char* name) {
  if (!m_pArchive || !name) return false;
  // Zip directories are stored with a trailing slash, so "maps" is also looked up as "maps/". An
  // existing entry counts as success.
  if (Locate(name) >= 0 || Locate((std::string(name) + "/").c_str()) >= 0) return true;
  return zip_dir_add(m_pArchive, name, ZIP_FL_ENC_UTF_8) >= 0;
}

bool FilePak::DeleteDirectory(const char* name) {
  if (!m_pArchive || !name) return false;
  int64_t index = Locate(name);
  if (index < 0) index = Locate((std::string(name) + "/").c_str());
  // Removes only the directory's own entry. Zip names are flat, so entries such as "maps/a.txt"
  // stay.
  return index >= 0 && zip_delete(m_pArchive, static_cast<zip_uint64_t>(index)) == 0;
}

bool FilePak::DirectoryExists(const char* name) {
  if (!name) return false;
  return Locate(name) >= 0 || Locate((std::string(name) + "/").c_str()) >= 0;
}

bool FilePak::WriteFile(const char* name, const void* data, uint32_t size) {
  if (!m_pArchive || !name || (size > 0 && !data)) return false;
  // malloc(0) may return null, which would look like a lack of memory, so an empty entry asks for
  // one byte.
  void* copy = std::malloc(size ? size : 1);
  if (!copy) return false;
  if (size) std::memcpy(copy, data, size);
  // libzip reads the source only when the archive is written, long after the caller's data may be
  // gone, hence the copy.
  zip_source_t* source = zip_source_buffer(m_pArchive, copy, size, 1);
  if (!source) {
    std::free(copy);
    return false;
  }
  const int64_t index = Locate(name);
  // A replaced entry keeps its index and its stored spelling, even if name differs in case. On
  // success the archive owns the source; on failure it remains ours and is freed below.
  const bool ok = index >= 0 ? zip_file_replace(m_pArchive, static_cast<zip_uint64_t>(index), source, 0) == 0
                             : zip_file_add(m_pArchive, name, source, ZIP_FL_ENC_UTF_8) >= 0;
  if (!ok) {
    CV_LOG(LOG_ERROR, "Corvane::FilePak::WriteFile(176)->ERROR: %s", "Cannot add '%s' to archive '%s': %s",
           PrintableName(name).c_str(), PrintableName(m_sName).c_str(), zip_strerror(m_pArchive));
    zip_source_free(source);
  }
  return ok;
}

bool FilePak::DeleteFile(const char* name) {
  const int64_t index = Locate(name);
  return index >= 0 && zip_delete(m_pArchive, static_cast<zip_uint64_t>(index)) == 0;
}

bool FilePak::FileExists(const char* name) { return Locate(name) >= 0; }

uint32_t FilePak::GetFileSize(const char* name) {
  const int64_t index = Locate(name);
  return index < 0 ? 0 : static_cast<uint32_t>(GetEntrySize(static_cast<uint64_t>(index)));
}

bool FilePak::ReadFile(const char* name, void* buffer, uint64_t capacity) {
  const int64_t index = Locate(name);
  if (index < 0) {
    // A closed archive or a null name fails without a log line; only a real miss is reported.
    if (m_pArchive && name)
      CV_LOG(LOG_ERROR, "Corvane::FilePak::ReadFile(198)->ERROR: %s", "No entry '%s' in archive '%s'",
             PrintableName(name).c_str(), PrintableName(m_sName).c_str());
    return false;
  }
  return ReadEntry(static_cast<uint64_t>(index), buffer, capacity);
}

uint64_t FilePak::GetEntrySize(uint64_t index, bool logBad) const {
  if (!m_pArchive) return 0;
  zip_stat_t st;
  zip_stat_init(&st);
  // A size of 0 passes PlausibleSize, so an empty entry returns 0 through the last line and is not
  // logged as bad.
  if (zip_stat_index(m_pArchive, index, 0, &st) != 0 || !PlausibleSize(st)) {
    if (logBad) {
      const char* entry = zip_get_name(m_pArchive, index, 0);
      CV_LOG(LOG_ERROR, "Corvane::FilePak::GetFileSize(214)->ERROR: %s", "Entry '%s' of archive '%s' has no valid size",
             PrintableName(entry ? entry : "?").c_str(), PrintableName(m_sName).c_str());
    }
    return 0;
  }
  return st.size;
}

bool FilePak::ReadEntry(uint64_t index, void* buffer, uint64_t capacity) {
  if (!m_pArchive || !buffer) return false;
  const char* entry = zip_get_name(m_pArchive, index, 0);
  const std::string label = PrintableName(entry ? entry : "?");
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(m_pArchive, index, 0, &st) != 0 || !PlausibleSize(st) || st.size == 0) {
    CV_LOG(LOG_ERROR, "Corvane::FilePak::ReadFile(221)->ERROR: %s", "Entry '%s' of archive '%s' has no valid size",
           label.c_str(), PrintableName(m_sName).c_str());
    return false;
  }
  // Must precede the read loop, which writes exactly st.size bytes into buffer.
  if (st.size > capacity) {
    CV_LOG(LOG_ERROR, "Corvane::FilePak::ReadFile(226)->ERROR: %s", "Entry '%s' (%llu bytes) exceeds the buffer",
           label.c_str(), static_cast<unsigned long long>(st.size));
    return false;
  }
  // Methods this libzip cannot decode are refused here (its own failure path
  // for them does not release what it allocated).
  const char* refusal = nullptr;
  if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
    refusal = "is compressed with an unsupported method";
  else if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    if (!zip_encryption_method_supported(st.encryption_method, 0))
      refusal = "is encrypted with an unsupported method";
    else if (m_sPassword.empty())
      refusal = "is encrypted and no pass phrase is set";
  }
  if (refusal) {
    CV_LOG(LOG_ERROR, "Corvane::FilePak::ReadFile(242)->ERROR: %s", "Cannot open entry '%s' of archive '%s': it %s",
           label.c_str(), PrintableName(m_sName).c_str(), refusal);
    return false;
  }
  zip_file_t* file = m_sPassword.empty() ? zip_fopen_index(m_pArchive, index, 0)
                                         : zip_fopen_index_encrypted(m_pArchive, index, 0, m_sPassword.c_str());
  if (!file) {
    CV_LOG(LOG_ERROR, "Corvane::FilePak::ReadFile(233)->ERROR: %s", "Cannot open entry '%s' of archive '%s': %s",
           label.c_str(), PrintableName(m_sName).c_str(), zip_strerror(m_pArchive));
    return false;
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint64_t done = 0;
  bool ok = true;
  while (done < st.size) {
    const zip_int64_t n = zip_fread(file, out + done, st.size - done);
    // zip_fread may deliver less than asked, so reading continues from done. A return of 0 here
    // means that the data ended before the announced size.
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<uint64_t>(n);
  }
  // One more read reaches the end of the entry, where the checksum is tested.
  uint8_t extra = 0;
  // The expected result is 0. A positive one means more data than announced, a negative one a
  // failed check. On failure the buffer may already be filled and must not be used.
  if (ok && zip_fread(file, &extra, 1) != 0) ok = false;
  // The error text belongs to the file handle, so it is read before zip_fclose releases it.
  if (!ok)
    CV_LOG(LOG_ERROR, "Corvane::FilePak::ReadFile(251)->ERROR: %s", "Entry '%s' of archive '%s' is damaged: %s",
           label.c_str(), PrintableName(m_sName).c_str(), zip_file_strerror(file));
  if (zip_fclose(file) != 0) ok = false;
  return ok;
}

}  // namespace Corvane
