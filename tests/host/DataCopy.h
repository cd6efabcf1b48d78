// A copy of the demo data in a temporary folder for a run of the program over
// damaged or missing files.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace CorvaneTest {

namespace fs = std::filesystem;

// A copy of the demo data in a temporary folder, removed when it goes.
class DataCopy {
 public:
  explicit DataCopy(const char* name) {
    m_Root = fs::temp_directory_path() / (std::string("corvane-damaged-") + name + "-" + std::to_string(::getpid()));
    fs::remove_all(m_Root);
    fs::copy(HOST_DATA_DIR, m_Root, fs::copy_options::recursive);
  }
  ~DataCopy() {
    std::error_code error;
    fs::remove_all(m_Root, error);
  }
  std::string Read(const char* file) const {
    std::ifstream in(m_Root / file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void Halve(const char* file) {
    const std::string whole = Read(file);
    Write(file, whole.substr(0, whole.size() / 2));
  }
  void Write(const char* file, const std::string& contents) {
    std::ofstream out(m_Root / file, std::ios::binary | std::ios::trunc);
    out << contents;
  }
  // False when the file was not there: a case that removes nothing shows nothing.
  bool Remove(const char* file) { return fs::remove(m_Root / file); }
  // The first `from` in the file becomes `to`; false when the file lacks it.
  bool Replace(const char* file, const std::string& from, const std::string& to) {
    std::string whole = Read(file);
    const size_t at = whole.find(from);
    if (at == std::string::npos) return false;
    Write(file, whole.replace(at, from.size(), to));
    return true;
  }
  std::string Path() const { return m_Root.string(); }
  // How many materials of each type resources/material.xml holds.
  std::map<std::string, size_t> MaterialTypes() const {
    std::ifstream in(m_Root / "resources/material.xml");
    const std::string key = "<Att Name=\"TypeName\" Val=\"";
    std::map<std::string, size_t> types;
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(key);
      if (at == std::string::npos) continue;
      const size_t begin = at + key.size();
      ++types[line.substr(begin, line.find('"', begin) - begin)];
    }
    return types;
  }

 private:
  fs::path m_Root;
};

}  // namespace CorvaneTest
