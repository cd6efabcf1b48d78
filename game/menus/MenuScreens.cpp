/*
 * Holds the decision and timing rules of the menu screens as free functions that keep no state
 * between calls. Campaign and mission-end choices work on a flat map index, and only the
 * best-score query reaches outside, to the achievements. Credits text is parsed once into parallel
 * line and heading lists; the heading list alone then gives the height and scroll position.
 */
#include "game/menus/MenuScreens.h"

#include <algorithm>

#include "engine/foundation/Log.h"
#include "game/app/Achievements.h"
#include "game/app/CharacterMap.h"

namespace MenuScreens {

// Out-of-range choices clamp to the last campaign or episode: campaign 5, episode 1 gives 2 * 3 +
// 1 = 7.
int32_t CampaignMapIndex(uint32_t campaign, uint32_t episode) {
  return int32_t(std::min(campaign, CAMPAIGN_COUNT - 1) * EPISODE_COUNT + std::min(episode, EPISODE_COUNT - 1));
}

// The sign test must come before the cast, which would turn -1 into a huge mission number.
bool IsMissionDone(int32_t map) {
  IAchievements* achievements = GetAchievements();
  return map >= 0 && achievements && achievements->HasMissionScore(uint32_t(map));
}

MissionEndButtons ChooseMissionEndButtons(bool won, int32_t mapIndex, int32_t gameType, bool client) {
  MissionEndButtons b;
  const bool last = mapIndex >= LAST_MISSION;
  if (gameType == 0) {
    // Offline the won last mission leads on to the ending.
    b.restartVisible = b.lobbyVisible = true;
    b.restartEnabled = won;
    b.ending = won && last;
    return b;
  }
  // Online, a client gets neither button, and a won last mission leaves restart disabled, unlike
  // offline.
  b.restartVisible = b.lobbyVisible = !client;
  b.restartEnabled = !client && won && mapIndex != LAST_MISSION;
  b.ending = last;
  return b;
}

namespace {

// At most limit bytes of a UTF-8 line, not ending inside a character.
size_t CutUtf8(const std::string& line, size_t limit) {
  if (line.size() <= limit) return line.size();
  // line[end] is the first byte dropped. While it is a continuation byte the cut moves back to the
  // character's lead byte: "abc" plus a two-byte character, cut at 4, keeps 3 bytes.
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

CreditsText ReadCreditsText(const std::string& bytes, const char* fileName, const CharacterMap& characters) {
  CreditsText text;
  size_t start = 0;
  bool warned = false;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    // Taken before end is adjusted, so the next line starts past the '\n' even when a '\r' is
    // trimmed. Blank lines stay as empty entries, but a final '\n' adds none.
    const size_t next = end == std::string::npos ? bytes.size() : end + 1;
    if (end == std::string::npos) end = bytes.size();
    if (end > start && bytes[end - 1] == '\r') --end;
    std::string line = bytes.substr(start, end - start);
    start = next;
    // The font text is made of whole characters; NUL would end it early.
    line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
    if (line.size() > CREDITS_LINE_LIMIT) {
      if (!warned)
        CV_LOG(Corvane::LOG_WARNING, "Warning: %s", "%s: line %zu is longer than %zu bytes and is cut", fileName ? fileName : "",
               text.lines.size() + 1, CREDITS_LINE_LIMIT);
      warned = true;
      line.resize(CutUtf8(line, CREDITS_LINE_LIMIT));
    }
    std::string font = characters.Utf8ToFontText(line.c_str());
    // The limit is applied again because the converted text need not be as long as its UTF-8
    // source.
    if (font.size() > CREDITS_LINE_LIMIT) font.resize(CREDITS_LINE_LIMIT);
    // "$ Title" skips two characters and becomes the heading "Title"; a '$' after the first other
    // character stays in the text.
    size_t skip = 0;
    bool heading = false;
    while (skip < font.size() && (font[skip] == ' ' || font[skip] == '$')) heading |= font[skip++] == '$';
    text.lines.push_back(font.substr(skip));
    text.headings.push_back(heading);
  }
  return text;
}

float CreditsHeight(const std::vector<bool>& headings) {
  float height = 0.0f;
  for (bool heading : headings) height += heading ? 45.0f : 40.0f;
  return height;
}

// A heading and a line are 85 high, so after 10 seconds the bottom is at 1300 - 400 + 85 = 985.
float CreditsBottom(const std::vector<bool>& headings, float seconds) {
  return CREDITS_START_Y - CREDITS_SPEED * seconds + CreditsHeight(headings);
}

float CreditsStep(float frameSeconds) { return std::max(frameSeconds, 1.0f / 30.0f); }

// Rises to 1 at 2 seconds and falls from 8: both 1 and 9 seconds give 0.5. The clamp holds the
// middle at 1 and keeps times past the end at 0.
float EndingAlpha(float seconds) {
  const float a = seconds < ENDING_SECONDS * 0.5f ? seconds * 0.5f : (ENDING_SECONDS - seconds) * 0.5f;
  return std::clamp(a, 0.0f, 1.0f);
}

}  // namespace MenuScreens
