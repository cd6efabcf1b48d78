// The network manager's platform client: started from the settings, the
// store requests and the mission counters passed on to the achievements.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/Log.h"
#include "game/app/Game.h"
#include "game/app/UserData.h"
#include "game/net/AchievementsManager.h"
#include "game/net/NetworkManager.h"

namespace {

// This is the callback StartPlatform gives to the service, so the service's own messages land in
// the game's log.
void ServiceLog(int level, const char* text) {
  // The levels are bands: 100 and up is an error, 50 to 99 a warning and anything lower plain
  // information.
  if (level >= 100)
    CV_LOG(Corvane::LOG_ERROR, "ERROR: %s", "Online service: %s", text);
  else if (level >= 50)
    CV_LOG(Corvane::LOG_WARNING, "Warning: %s", "Online service: %s", text);
  else
    CV_LOG(Corvane::LOG_INFO, "Info: %s", "Online service: %s", text);
}

// "host:port" into its parts; false when it is not one.
bool SplitEndpoint(const std::string& endpoint, std::string* host, uint16_t* port) {
  // Searching from the end splits at the last colon, so a host with colons of its own stays whole:
  // "::1:8080" gives "::1" and 8080.
  const size_t colon = endpoint.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= endpoint.size()) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(endpoint.c_str() + colon + 1, &end, 10);
  // Text left after the digits ("80x") makes *end non-zero and is refused, as are 0 and ports
  // above 65535. The outputs are written only past this check, so a refusal leaves them untouched.
  if (*end || value == 0 || value > 65535) return false;
  *host = endpoint.substr(0, colon);
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

void NetworkManager::StartPlatform() {
  StartLobbies();
  // Both flags go down first, so the early returns below leave the platform marked as not ready.
  m_bPlatformReady = false;
  m_bPlatformUserValid = false;
  // Settings from the environment override the defaults.
  if (const char* endpoint = std::getenv("CORVANE_SERVICE")) ServiceEndpoint = endpoint;
  if (const char* app = std::getenv("CORVANE_APP_ID")) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(app, &end, 10);
    // An empty variable also ends with *end at zero, which is why *app is tested too. A refused
    // value leaves AppId as it was.
    if (*app && !*end && value > 0 && value <= 0xFFFFFFFFul)
      AppId = static_cast<uint32_t>(value);
    else
      CV_LOG(Corvane::LOG_ERROR, "ERROR: %s", "CORVANE_APP_ID is no application id: %s", app);
  }
  if (const char* nickname = std::getenv("CORVANE_NICKNAME")) Nickname = nickname;
  // Having no endpoint is a valid setup, logged as information; the return comes before anything
  // is configured or initialised.
  if (ServiceEndpoint.empty()) {
    CV_LOG(Corvane::LOG_INFO, "Info: %s", "%s", "No online service is configured: online play is off");
    return;
  }
  Platform::Services::ClientSettings settings;
  if (!SplitEndpoint(ServiceEndpoint, &settings.host, &settings.port)) {
    CV_LOG(Corvane::LOG_ERROR, "ERROR: %s", "The online service's address is no host:port: %s",
           ServiceEndpoint.c_str());
    return;
  }
  // The service is the facilitator too.
  FacilitatorAddress = settings.host;
  FacilitatorPort = settings.port;
  settings.appId = AppId;
  settings.nickname = Nickname;
  settings.bindAddress = BindAddress;
  // The service's secret of the nickname is kept beside the user's data.
  const std::string userData = UserData::GetPath();
  // "saves/me/user.dat" gives the folder "saves/me"; a path without a slash leaves secretFolder at
  // its default.
  if (const size_t slash = userData.rfind('/'); slash != std::string::npos) settings.secretFolder = userData.substr(0, slash);
  const char* password = std::getenv("CORVANE_NET_PASSWORD");
  // A variable that is set but empty still wins over Password, since only a null pointer falls
  // back.
  settings.password = password ? password : Password;
  // The log callback and the settings must be in place before SteamAPI_Init, which starts the
  // client with them.
  Platform::Services::SetClientLog(&ServiceLog);
  Platform::Services::Configure(settings);
  m_bPlatformReady = SteamAPI_Init();
  m_bPlatformUserValid = m_bPlatformReady && SteamUser() && SteamUser()->GetSteamID() != 0;
  if (!IsSteamReady())
    CV_LOG(Corvane::LOG_WARNING, "Warning: %s", "%s", "The online service cannot be reached: online play is off");
}

// The logout comes first, while the platform still runs, and the log callback is removed only
// after the shutdown, so messages up to that point are still logged.
void NetworkManager::StopPlatform() {
  LobbyLogout();
  m_pLobbies.reset();
  SteamAPI_Shutdown();
  Platform::Services::SetClientLog(nullptr);
  m_bPlatformReady = false;
  m_bPlatformUserValid = false;
}

// Takes both flags from a platform that is already running, without configuring or initialising it
// as StartPlatform does.
void NetworkManager::AdoptPlatform() {
  m_bPlatformReady = SteamUser() != nullptr;
  m_bPlatformUserValid = m_bPlatformReady && SteamUser()->GetSteamID() != 0;
}

void NetworkManager::RequestStoreStats() {
  // The flag and the count are kept even when no achievements manager exists to do the storing.
  m_bStoreStats = true;
  ++m_uStoreRequests;
  if (AchievementsManager* achievements = AchievementsManager::Get()) achievements->StoreStats();
}

void NetworkManager::CountMissionDamage(int32_t networkId, float damage, float newHealth) {
  AchievementsManager* achievements = AchievementsManager::Get();
  Game* game = Game::Get();
  // Only hits on the local player count, and a NaN or infinite damage is kept out of the counters.
  if (!achievements || !game || networkId != game->GetLocalPlayerId() || !std::isfinite(damage)) return;
  if (damage > 0.0f) achievements->RaiseMissionCounter(AchievementsManager::FLAWLESS_VICTORY, damage);
  // newHealth + damage is the health before the hit, so only the fatal hit counts: 30 damage down
  // to -10 means 20 before and counts, while 5 more down to -15 means -10 before and does not.
  if (damage > 0.0f && newHealth <= 0.0f && newHealth + damage > 0.0f)
    achievements->RaiseMissionCounter(AchievementsManager::IMMORTAL, 1.0f);
}
