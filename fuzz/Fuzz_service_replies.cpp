// The platform client's side: any bytes as a reply or event from the service,
// through the checks, then the callbacks they queued. Nothing may read past
// the bytes; the accessors keep within what was taken.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/services/SteamServices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool s_bStarted = [] {
    Platform::Services::SetClientLog([](int, const char*) {});
    Platform::Services::StartDetachedForTest(0x0110000100000001ull, "ana");
    return true;
  }();
  (void)s_bStarted;
  Platform::Services::HandleReplyForTest(data, size);
  SteamAPI_RunCallbacks();
  if (ISteamMatchmaking* matchmaking = SteamMatchmaking()) {
    for (int i = 0; i < 4; ++i) {
      const uint64_t lobby = matchmaking->GetLobbyByIndex(i);
      if (!lobby) break;
      if (matchmaking->GetNumLobbyMembers(lobby) > 4) std::abort();
      if (std::strlen(matchmaking->GetLobbyData(lobby, "address")) != 0) std::abort();  // members only
    }
  }
  if (ISteamNetworking* networking = SteamNetworking()) {
    uint32_t n = 0;
    uint8_t buffer[2048];
    uint64_t remote = 0;
    while (networking->ReadP2PPacket(buffer, sizeof buffer, &n, &remote, 0))
      if (n > sizeof buffer || remote == 0) std::abort();
  }
  return 0;
}
