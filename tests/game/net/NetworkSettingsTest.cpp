// The network's settings in the player's config.xml, as the program reads
// them: the listening address, the host port and the online service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ProgramRun.h"
#include "engine/foundation/LogCapture.h"
#include "game/app/Config.h"
#include "game/net/NetworkManager.h"

namespace {

// One row: three attribute values written into config.xml, then what the manager must hold after
// applying them.
struct Settings {
  const char* bind;
  const char* port;
  const char* service;
  const char* wantBind;
  uint16_t wantPort;
  const char* wantService;
  bool refused;  // the port's error line
};

}  // namespace

TEST(NetworkSettings, ConfigXmlSetsTheListeningAddressHostPortAndService) {
  char folder[] = "/tmp/wyx-netconfig-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // getenv's pointer may go stale once setenv changes the variable, so the value is copied;
  // afterwards old serves only as a was-it-set test.
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string kept = old ? old : "";
  setenv("XDG_CONFIG_HOME", folder, 1);
  std::filesystem::create_directories(std::string(folder) + "/wyx");
  const Settings cases[] = {
      {"127.0.0.1", "61000", "play.example.org:60034", "127.0.0.1", 61000, "play.example.org:60034", false},
      {"", "70000", "", "", 60020, "", true},
      {"", "0", "", "", 60020, "", true},
  };
  // The callback below captures nothing, so the cases and the file path reach it through the user
  // pointer.
  struct Run {
    const Settings* cases;
    size_t count;
    std::string file;
  } run{cases, sizeof cases / sizeof cases[0], std::string(folder) + "/wyx/config.xml"};
  const int32_t status = CorvaneTest::RunProgram(
      [](uint64_t, void* user) -> bool {
        const Run& r = *static_cast<Run*>(user);
        NetworkManager* manager = NetworkManager::Get();
        Config* config = Config::Get();
        EXPECT_TRUE(manager && config);
        // EXPECT_TRUE does not stop the callback, so this return keeps null pointers from being
        // dereferenced.
        if (!manager || !config) return false;
        for (size_t i = 0; i < r.count; ++i) {
          const Settings& c = r.cases[i];
          // Each case starts from defaults, or values from the case before could linger: 61000
          // from the first row would hide whether 70000, too big for 16 bits, falls back to 60020.
          config->m_iNetHostPort = Config::DEFAULT_HOST_PORT;
          config->m_sNetBindAddress = "";
          config->m_sNetServiceAddress = "";
          manager->ServiceEndpoint.clear();
          // The stream is a temporary, closed at the end of this statement, so the whole file is
          // on disk before ApplyConfigSettings runs.
          std::ofstream(r.file, std::ios::binary)
              << "<Attributes>\n  <Attribute Name=\"NetBindAddress\" Val=\"" << c.bind
              << "\" />\n  <Attribute Name=\"NetHostPort\" Val=\"" << c.port
              << "\" />\n  <Attribute Name=\"NetServiceAddress\" Val=\"" << c.service << "\" />\n</Attributes>\n";
          // A new capture for each case keeps an earlier refusal out of this one's count.
          Corvane::Test::ScopedLogCapture log;
          manager->ApplyConfigSettings();
          EXPECT_EQ(manager->BindAddress, c.wantBind) << c.port;
          EXPECT_EQ(manager->HostPort, c.wantPort) << c.port;
          EXPECT_EQ(manager->ServiceEndpoint, c.wantService) << c.port;
          EXPECT_EQ(log.CountContaining("Setting \"NetHostPort\""), c.refused ? 1u : 0u) << c.port;
        }
        return false;
      },
      &run);
  EXPECT_EQ(status, 0);
  if (old)
    setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  std::error_code error;
  // The error_code overload reports a failed removal without throwing, so cleanup cannot fail the
  // test.
  std::filesystem::remove_all(folder, error);
}
