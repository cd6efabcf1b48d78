// A data folder of the test's own that is the demo data (linked file by file)
// with some files of the test's: a scene, a resource list or a precache list
// can be added or replaced without touching the demo data.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace CorvaneTest {

class GameRoot {
 public:
  GameRoot() {
    namespace fs = std::filesystem;
    char folder[] = "/tmp/wyx-game-XXXXXX";
    if (!mkdtemp(folder)) return;
    m_sPath = folder;
    const fs::path demo = fs::path(WYX_DATA_DIR) / "base";
    for (const fs::directory_entry& entry : fs::directory_iterator(demo)) {
      const std::string name = entry.path().filename().string();
      if (name == "precache.txt" || name == "shadercache.bin") continue;
      if (name == "scenes" || name == "scripts" || name == "resources") {
        fs::create_directory(m_sPath + "/" + name);
        for (const fs::directory_entry& file : fs::directory_iterator(entry.path()))
          fs::create_symlink(file.path(), m_sPath + "/" + name + "/" + file.path().filename().string());
        continue;
      }
      fs::create_symlink(entry.path(), m_sPath + "/" + name);
    }
  }
  ~GameRoot() {
    std::error_code error;
    if (!m_sPath.empty()) std::filesystem::remove_all(m_sPath, error);
  }
  GameRoot(const GameRoot&) = delete;
  GameRoot& operator=(const GameRoot&) = delete;

  const std::string& Path() const { return m_sPath; }
  // Writes (or replaces) a file of the folder.
  void Write(const std::string& name, const std::string& text) const {
    const std::string path = m_sPath + "/" + name;
    std::error_code error;
    std::filesystem::remove(path, error);
    std::ofstream(path, std::ios::binary) << text;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(m_sPath + "/" + name); }
  std::string Read(const std::string& name) const {
    std::ifstream in(m_sPath + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string m_sPath;
};

}  // namespace CorvaneTest
