// Fixtures of the resources tests: a temporary data root, a plug-in tree with
// the file system in it, and archives written with libzip directly.
#pragma once
#include <gtest/gtest.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/TestTree.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/resources/filesystem/ZFile.h"

namespace CorvaneTest {

// A folder under /tmp removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/corvane-res-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    m_sPath = made ? made : "";
  }
  ~TempDir() {
    if (!m_sPath.empty())
      ::nftw(m_sPath.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
  }
  const std::string& Path() const { return m_sPath; }

 private:
  std::string m_sPath;
};

inline void WriteBytes(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Bytes that compress poorly, so that an entry's stored data is easy to find.
inline std::string NoisyText(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>('a' + (seed >> 16) % 26);
  }
  return s;
}

struct ZipEntrySpec {
  std::string sName;
  std::string sData;
  bool bDirectory = false;
  uint16_t uEncryption = ZIP_EM_NONE;
  std::string sPassword;
  bool bStore = false;
};

// Writes a zip archive with libzip; true when it was written.
inline bool MakeZip(const std::string& path, const std::vector<ZipEntrySpec>& entries) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) return false;
  for (const ZipEntrySpec& e : entries) {
    if (e.bDirectory) {
      if (zip_dir_add(za, e.sName.c_str(), ZIP_FL_ENC_RAW) < 0) return zip_discard(za), false;
      continue;
    }
    zip_source_t* src = zip_source_buffer(za, e.sData.data(), e.sData.size(), 0);
    const zip_int64_t index = src ? zip_file_add(za, e.sName.c_str(), src, ZIP_FL_ENC_RAW) : -1;
    if (index < 0) return zip_discard(za), false;
    if (e.bStore) zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    if (e.uEncryption != ZIP_EM_NONE &&
        zip_file_set_encryption(za, static_cast<zip_uint64_t>(index), e.uEncryption, e.sPassword.c_str()) != 0)
      return zip_discard(za), false;
  }
  return zip_close(za) == 0;
}

// A plug-in tree holding a file system whose data root is a temporary folder.
class FileSystemFixture : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    ASSERT_FALSE(m_Temp.Path().empty());
    m_sRoot = m_Temp.Path() + "/base/";
    Corvane::FileSystem::SetRootOverride(m_sRoot.c_str());
    m_pFs = Corvane::RegisterPlugin<Corvane::FileSystem>(m_pRoot);
    ASSERT_NE(m_pFs, nullptr);
  }
  void TearDown() override {
    if (m_bStarted) m_pFs->Uninit();
    TreeTest::TearDown();
    Corvane::FileSystem::SetRootOverride(nullptr);
  }
  // As the start-up does: registration closes, then Init mounts.
  void Start(const char* password = nullptr) {
    if (password) m_pFs->SetPassword(password);
    Corvane::BuildTypeMatrix();
    m_pFs->Init();
    m_bStarted = true;
  }
  void Restart() {
    m_pFs->Uninit();
    m_pFs->Init();
  }
  std::string Root(const std::string& name = "") const { return m_sRoot + name; }
  void Put(const std::string& name, const std::string& data) { WriteBytes(Root(name), data); }
  void MakeDir(const std::string& name) { ::mkdir(Root(name).c_str(), 0755); }
  // The content of a data file through the file system, or "<null>".
  std::string Content(const char* name, uint32_t flags = 0) {
    Corvane::File* f = m_pFs->Open(name, flags);
    if (!f) return "<null>";
    std::string s(f->GetText());
    f->Delete();
    return s;
  }

  // Info lines pass (the tests look for them) and go to a capture, not stderr.
  Corvane::Test::ScopedLogThreshold m_Threshold{Corvane::LOG_DEBUG};
  Corvane::Test::ScopedLogCapture m_Log;
  TempDir m_Temp;
  std::string m_sRoot;
  Corvane::FileSystem* m_pFs = nullptr;
  bool m_bStarted = false;
};

}  // namespace CorvaneTest
