// Reads arbitrary bytes as the per-user config.xml: settings and links are
// set through reflection, the result is saved and read back.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "FuzzConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Config* config = FuzzConfig::Prepare();
  const std::string path = Config::GetUserFilePath();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
  if (config->Load()) {
    config->Save();
    config->Load();
  }
  for (const std::string& link : std::vector<std::string>(config->GetLinks())) config->Unlink(link);
  return 0;
}
