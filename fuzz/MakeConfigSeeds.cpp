// Seeds of the config reader: configurations saved by the configuration
// itself (defaults, changed settings with links, the options screen's APPLY),
// plus the demo's defaults file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "FuzzConfig.h"

namespace {

bool Copy(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::ofstream out(to, std::ios::binary);
  out << text;
  return !text.empty() && static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_make_config_seeds <corpus folder> <data folder>\n");
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/config";
  std::filesystem::create_directories(folder);
  Config* config = FuzzConfig::Prepare();
  const std::string path = Config::GetUserFilePath();
  bool ok = config->Save() && Copy(path, folder + "/defaults.xml");
  config->Link("gConfig.Width");
  config->Link("gConfig.Save()");
  Corvane::SetProperty(Corvane::Variant(int32_t(2)), config, "GfxQuality");
  Corvane::SetProperty(Corvane::Variant(int32_t(1)), config, "Language");
  config->m_sServerAddress = "a \"quoted\" & 'odd' <name>";
  ok = ok && config->Save() && Copy(path, folder + "/changed.xml");
  ok = ok && Copy(std::string(argv[2]) + "/base/config.xml", folder + "/data_defaults.xml");
  // As the options screen's APPLY saves it: its seven links and no other.
  config->Unlink("gConfig.Width");
  config->Unlink("gConfig.Save()");
  for (const char* link : {"gSoundManager.Volume[0]", "gSoundManager.Volume[1]", "gTextureManager.Quality",
                           "gPostProcess.EnableColorCorrection", "gPostProcess.EnableBloom", "gPostProcess.EnableDOF",
                           "gApplication.Fullscreen"})
    config->Link(link);
  ok = ok && config->Save() && Copy(path, folder + "/options_apply.xml");
  return ok ? 0 : 1;
}
