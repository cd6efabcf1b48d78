// The main menu's campaign screen: the campaign, its episode and, online, the
// lobby's permission; NEXT goes on to the lobby (online hosting the game).
#pragma once
#include <cstdint>

#include "game/menus/MenuScreens.h"

namespace Corvane {
namespace MainMenuCampaign {

extern const char* const kCampaignNames[MenuScreens::CAMPAIGN_COUNT];
extern const char* const kPermissionNames[2];

}  // namespace MainMenuCampaign
}  // namespace Corvane
