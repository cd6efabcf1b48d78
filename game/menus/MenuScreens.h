// The rules of the campaign, mission-end, ending and credits screens, apart
// from their drawing: which map a choice starts, which buttons a mission end
// offers, how the credits text is read and how far it has scrolled.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CharacterMap;

namespace MenuScreens {

constexpr uint32_t CAMPAIGN_COUNT = 3;
constexpr uint32_t EPISODE_COUNT = 3;
// The map index of the campaign's last mission; the ending's texts are those of the entry after it.
constexpr int32_t LAST_MISSION = 8;
constexpr int32_t ENDING_TEXTS = 9;
// Campaign c holds maps 3c to 3c + 2 of the map list.
int32_t CampaignMapIndex(uint32_t campaign, uint32_t episode);
// The mission of map index map has a best score in the statistics (never
// without the achievements).
bool IsMissionDone(int32_t map);

// What the mission end offers.
struct MissionEndButtons {
  bool restartVisible = false;  // "RESTART_MISSION", the next mission
  bool restartEnabled = false;
  bool lobbyVisible = false;    // "BACK_TO_LOBBY", the same mission again
  bool ending = false;          // "RESTART_MISSION" leads to the ending
};
// won: the objectives were met; gameType 0 offline, 1 online; client: a peer
// connected to a host that is not the host itself (it gets the main menu only).
MissionEndButtons ChooseMissionEndButtons(bool won, int32_t mapIndex, int32_t gameType, bool client);

// The credits file read into lines: leading blanks and '$' dropped, a '$'
// among them makes the line a heading; line ends dropped; each line in font text.
struct CreditsText {
  std::vector<std::string> lines;
  std::vector<bool> headings;
};
// Longest line kept, in bytes; longer ones are cut with a warning naming the file.
constexpr size_t CREDITS_LINE_LIMIT = 4095;
CreditsText ReadCreditsText(const std::string& bytes, const char* fileName, const CharacterMap& characters);

// The credits scroll 40 units a second from 1300; a heading takes 45 units, a line 40.
constexpr float CREDITS_START_Y = 1300.0f;
constexpr float CREDITS_SPEED = 40.0f;
constexpr float CREDITS_END_Y = -100.0f;
float CreditsHeight(const std::vector<bool>& headings);
// The y below the last line after seconds; the credits end once it is below CREDITS_END_Y.
float CreditsBottom(const std::vector<bool>& headings, float seconds);
// A frame advances the credits at least a thirtieth of a second.
float CreditsStep(float frameSeconds);

// The ending: 10 seconds, two to fade in and two to fade out.
constexpr float ENDING_SECONDS = 10.0f;
float EndingAlpha(float seconds);

}  // namespace MenuScreens
