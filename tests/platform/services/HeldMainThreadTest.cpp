// The platform client against the service program while the thread that
// runs its callbacks is held longer than the service waits for a silent
// connection (a loaded machine's start-up, a map load): the connection is
// still there afterwards and answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/Waits.h"
#include "platform/services/SteamServices.h"
#include "support/FacilitatorProcess.h"

namespace PS = Platform::Services;

namespace {

struct Lists {
  int answered = 0;
  void OnList(LobbyMatchList_t*, bool ioFailure) { answered += ioFailure ? 0 : 1; }
};

}  // namespace

TEST(ServiceClientHeld, KeepsTheServiceThroughAThreadHeldLongerThanTheServiceWaits) {
  char folder[] = "/tmp/service-held-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  CorvaneTest::FacilitatorProcess service;
  // The service's waits shortened (the program's defaults: a ping after 5 s
  // of quiet, lost after 10 to 30 s): it pings after 0.5 s and takes a
  // connection that acknowledges nothing for 2 to 4 s for lost.
  ASSERT_TRUE(service.StartService(SERVICE_BINARY, folder,
                                   {"--ping-interval-ms", "500", "--lost-min-ms", "2000", "--lost-max-ms", "4000"}));
  PS::ClientSettings settings;
  settings.port = service.Port();
  settings.nickname = "held";
  PS::Configure(settings);
  ASSERT_TRUE(SteamAPI_Init());
  SteamAPI_RunCallbacks();
  // Longer than the service's ping and lost times together.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  SteamAPI_RunCallbacks();
  EXPECT_TRUE(PS::IsConnected());
  Lists lists;
  CCallResult<Lists, LobbyMatchList_t> list;
  const SteamAPICall_t call = SteamMatchmaking()->RequestLobbyList();
  ASSERT_NE(call, k_uAPICallInvalid);
  list.Set(call, &lists, &Lists::OnList);
  CorvaneTest::WaitLimit wait(std::chrono::seconds(20));
  while (lists.answered == 0 && PS::IsConnected() && wait.Waiting("the lobby list after the hold")) {
    SteamAPI_RunCallbacks();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(lists.answered, 1) << "the service still knows the connection";
  EXPECT_TRUE(PS::IsConnected());
  SteamAPI_Shutdown();
  EXPECT_EQ(service.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}
