// Bench data for the file benchmarks: a temporary data root with the same
// contents as loose files under "disk/" and as entries of "bench.pak".
#pragma once
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace CorvaneBench {

inline std::string DiskName(int i) { return "disk/file" + std::to_string(i) + ".txt"; }
inline std::string PakName(int i) { return "pak/file" + std::to_string(i) + ".txt"; }

// Text-like bytes that deflate about 3:1, as data files do.
inline std::string Content(int i, size_t size) {
  std::string s(size, '\0');
  uint32_t seed = 1234u + static_cast<uint32_t>(i);
  for (size_t k = 0; k < s.size(); ++k) {
    seed = seed * 1103515245u + 12345u;
    s[k] = "etaoin shrdlu\n<>=\"/"[(seed >> 16) % 19];
  }
  return s;
}

class BenchData {
 public:
  // Writes files files of size bytes; false when anything cannot be written.
  bool Create(const char* prefix, int files, size_t size) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) return false;
    m_sTemp = pattern;
    m_sRoot = m_sTemp + "/base/";
    ::mkdir(m_sRoot.c_str(), 0755);
    ::mkdir((m_sRoot + "disk").c_str(), 0755);
    std::vector<std::string> contents;
    for (int i = 0; i < files; ++i) contents.push_back(Content(i, size));
    for (int i = 0; i < files; ++i) {
      FILE* f = std::fopen((m_sRoot + DiskName(i)).c_str(), "wb");
      if (!f) return false;
      std::fwrite(contents[i].data(), 1, contents[i].size(), f);
      std::fclose(f);
    }
    int error = 0;
    zip_t* za = zip_open((m_sRoot + "bench.pak").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za) return false;
    for (int i = 0; i < files; ++i) {
      zip_source_t* src = zip_source_buffer(za, contents[i].data(), contents[i].size(), 0);
      if (zip_file_add(za, PakName(i).c_str(), src, 0) < 0) return false;
    }
    return zip_close(za) == 0;
  }

  void Remove() {
    if (m_sTemp.empty()) return;
    ::nftw(m_sTemp.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
           FTW_DEPTH | FTW_PHYS);
    m_sTemp.clear();
  }

  // The data root, ending in "/".
  const std::string& Root() const { return m_sRoot; }

 private:
  std::string m_sTemp;
  std::string m_sRoot;
};

}  // namespace CorvaneBench
