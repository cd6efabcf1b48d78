// The end screens' rules: the campaign's map and its done mark, the mission
// end's buttons by result, map and role, the credits text as read from its
// file, the credits' and the ending's clocks, the speech box's layout and the
// screen fade's step.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/ServiceSlot.h"
#include "game/app/Achievements.h"
#include "game/app/CharacterMap.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuScreens.h"
#include "game/menus/GUINotice.h"

using namespace MenuScreens;

namespace {

// Statistics with a best score for the missions named.
class FakeAchievements : public IAchievements {
 public:
  // Puts this object into the service slot where the tested code finds its statistics, so it must
  // stay alive for as long as that code is called.
  explicit FakeAchievements(std::set<uint32_t> scored) : m_Scored(std::move(scored)) {
    Corvane::ServiceSlot<IAchievements>::Set(this);
  }
  // Takes the object out of the slot again; NoStatisticsMarkNoMissionDone depends on finding no
  // statistics there.
  ~FakeAchievements() override { Corvane::ServiceSlot<IAchievements>::Clear(this); }
  bool CompleteAchievement(const char*) override { return false; }
  bool HasMissionScore(uint32_t mission) const override { return m_Scored.count(mission) > 0; }

 private:
  std::set<uint32_t> m_Scored;
};

TEST(MenuScreens, CampaignAndEpisodeChooseTheMapAndItsDoneMark) {
  // One scored map in each campaign, so that each campaign shows both a done and an undone
  // mission.
  FakeAchievements stats({1, 5, 8});
  struct Case {
    uint32_t campaign, episode;
    int32_t map;
    bool done;
  };
  const Case cases[] = {
      {0, 0, 0, false}, {0, 1, 1, true},  {0, 2, 2, false}, {1, 0, 3, false}, {1, 2, 5, true},
      {2, 0, 6, false}, {2, 2, 8, true},  {7, 9, 8, true},  // out of range: the last campaign's last episode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "campaign " << c.campaign << " episode " << c.episode);
    // Three episodes make a campaign, so campaign 1, episode 2 is map 1 x 3 + 2 = 5. Campaign 7,
    // episode 9 has to give 2 x 3 + 2 = 8, not 30.
    const int32_t map = CampaignMapIndex(c.campaign, c.episode);
    EXPECT_EQ(map, c.map);
    EXPECT_EQ(IsMissionDone(map), c.done);
  }
}

TEST(MenuScreens, NoStatisticsMarkNoMissionDone) {
  // No FakeAchievements is alive here. The range also takes in -1 and 9, one step outside the maps
  // 0 to 8, which must answer false as well.
  for (int32_t map = -1; map < 10; ++map) EXPECT_FALSE(IsMissionDone(map)) << map;
}

TEST(MenuScreens, MissionEndButtonsByResultMapAndRole) {
  struct Case {
    const char* what;
    bool won;
    // The game type is 0 in the offline rows and 1 for both host and client, which only the client
    // flag tells apart.
    int32_t map, gameType;
    bool client;
    bool restartVisible, restartEnabled, lobbyVisible, ending;
  };
  const Case cases[] = {
      {"offline, won map 7", true, 7, 0, false, true, true, true, false},
      {"offline, won map 8 (the last)", true, 8, 0, false, true, true, true, true},
      {"offline, lost", false, 4, 0, false, true, false, true, false},
      {"offline, lost map 8", false, 8, 0, false, true, false, true, false},
      {"host, won map 7", true, 7, 1, false, true, true, true, false},
      {"host, won map 8", true, 8, 1, false, true, false, true, true},
      {"host, lost", false, 2, 1, false, true, false, true, false},
      {"client, won map 7", true, 7, 1, true, false, false, false, false},
      {"client, lost", false, 2, 1, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A loss leaves the restart button visible but disabled, and a client gets neither button
    // whatever the result. Map 8 differs by role: its offline winner keeps an enabled restart
    // button, the winning host does not.
    const MissionEndButtons b = ChooseMissionEndButtons(c.won, c.map, c.gameType, c.client);
    EXPECT_EQ(b.restartVisible, c.restartVisible);
    EXPECT_EQ(b.restartEnabled, c.restartEnabled);
    EXPECT_EQ(b.lobbyVisible, c.lobbyVisible);
    // The ending flag is compared only where the restart button is enabled; in the other rows the
    // table's last column does not affect the result.
    if (c.restartEnabled) {
      EXPECT_EQ(b.ending, c.ending);
    }
  }
}

TEST(MenuScreens, CreditsLinesHeadingsAndEnds) {
  const CharacterMap characters;
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
    // Runs parallel to the lines: entry i says whether line i is a heading, so both lists must
    // have the same length.
    std::vector<bool> headings;
  };
  const Case cases[] = {
      {"a heading with blanks and two '$' before it", "  $$Title\nbody\n", {"Title", "body"}, {true, false}},
      {"a line of '$' and blanks is an empty heading", "$ $ \n", {""}, {true}},
      {"'$' after the text stays", "cost $5\n", {"cost $5"}, {false}},
      {"empty lines keep their place", "a\n\n\nb\n", {"a", "", "", "b"}, {false, false, false, false}},
      {"no final line feed", "a\nlast", {"a", "last"}, {false, false}},
      {"CR LF ends", "a\r\n$b\r\n", {"a", "b"}, {false, true}},
      {"a byte-order mark is dropped", "\xEF\xBB\xBF$Head\n", {"Head"}, {true}},
      {"UTF-8 becomes font text", "Zesp\xC3\xB3\xC5\x82\n", {characters.Utf8ToFontText("Zesp\xC3\xB3\xC5\x82")}, {false}},
      {"an empty file has no lines", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Blanks and '$' before the text are stripped in any mix, and a '$' among them makes the line
    // a heading: "  $$Title" leaves "Title". A line feed ends a line without opening another, so
    // "body\n" adds no empty line after it.
    const CreditsText text = ReadCreditsText(c.bytes, "loc/credits.en.txt", characters);
    EXPECT_EQ(text.lines, c.lines);
    EXPECT_EQ(text.headings, c.headings);
  }
}

TEST(MenuScreens, ACreditsLineOf5000BytesIsCutWithAWarningNamingTheFile) {
  const CharacterMap characters;
  const Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  // Two-byte characters, so that the cut must fall between them.
  std::string longLine = "x";
  while (longLine.size() < 5000) longLine += "\xC3\xA9";
  // The single 'x' in front puts the two-byte characters at odd offsets, so a cut after an even
  // number of bytes would split one.
  const CreditsText text = ReadCreditsText("$Head\n" + longLine + "\nafter\n", "loc/credits.po.txt", characters);
  // Exactly three lines: the part cut off is dropped instead of becoming a line of its own, so
  // "after" keeps index 2.
  ASSERT_EQ(text.lines.size(), 3u);
  EXPECT_LE(text.lines[1].size(), CREDITS_LINE_LIMIT);
  EXPECT_GE(text.lines[1].size(), 2000u) << "the start of the line is kept";
  EXPECT_EQ(text.lines[1].find('?'), std::string::npos) << "no character was split by the cut";
  EXPECT_EQ(text.lines[2], "after");
  EXPECT_EQ(log.CountContaining("loc/credits.po.txt", Corvane::LOG_WARNING), 1u);
  // A line of exactly the limit is kept whole and quiet.
  Corvane::Test::ScopedLogCapture quiet;
  // Plain ASCII without a line feed: one line whose length is the limit itself. It gets a capture
  // of its own because the first one already holds a warning.
  const CreditsText whole = ReadCreditsText(std::string(CREDITS_LINE_LIMIT, 'a'), "loc/credits.en.txt", characters);
  EXPECT_EQ(whole.lines.front().size(), CREDITS_LINE_LIMIT);
  EXPECT_EQ(quiet.CountContaining("credits"), 0u);
}

TEST(MenuScreens, CreditsScrollAtLeastAThirtiethOfASecondAFrame) {
  // The step has a lower bound: 1/60 is raised to 1/30, while 0.1 passes unchanged.
  EXPECT_FLOAT_EQ(CreditsStep(1.0f / 60.0f), 1.0f / 30.0f) << "at 60 frames a second twice as fast";
  EXPECT_FLOAT_EQ(CreditsStep(0.1f), 0.1f);
  // Without lines the end comes after 35 seconds.
  EXPECT_FALSE(CreditsBottom({}, 35.0f) < CREDITS_END_Y);
  // The credits end only once their bottom is strictly below the limit, so 35.0 s is still running
  // and 35.1 s is over.
  EXPECT_TRUE(CreditsBottom({}, 35.1f) < CREDITS_END_Y);
  // A heading takes 45 units, a line 40: one more second and an eighth.
  const std::vector<bool> headings = {true, false};
  EXPECT_FLOAT_EQ(CreditsHeight(headings), 85.0f);
  // 40 units take a second, so 85 units add 85 / 40 = 2.125 s to the 35. The end falls at 37.125
  // s, between the two times tried.
  EXPECT_FALSE(CreditsBottom(headings, 37.1f) < CREDITS_END_Y);
  EXPECT_TRUE(CreditsBottom(headings, 37.2f) < CREDITS_END_Y);
}

TEST(MenuScreens, TheEndingFadesInAndOutOverTwoSeconds) {
  const float cases[][2] = {{0.0f, 0.0f}, {1.0f, 0.5f}, {2.0f, 1.0f}, {5.0f, 1.0f},
                            {8.0f, 1.0f}, {9.0f, 0.5f}, {10.0f, 0.0f}, {11.0f, 0.0f}};
  // Rises as t / 2 up to 2 s, stays at 1 until 8 s, then falls as (10 - t) / 2, which gives 0.5 at
  // 9 s. Past 10 s it must stay at 0 and not turn negative.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(EndingAlpha(c[0]), c[1]) << "at " << c[0] << " s";
}

TEST(MenuScreens, ANoticesPlaceOnTheScreenByKindAndHeight) {
  // The notice hangs 40 pixels below the top and spans the screen; a text 300
  // wide. Plain: 240 s from the top; a speech box 128 s down, its text at 200 s;
  // every text centred plus 48 s.
  struct Case {
    int32_t kind;
    float W, H, textX, textY, boxX, boxY;
  } cases[] = {
      {0, 1920, 1080, 1920 / 2.0f - 150 + 48, 240, 0, 0},
      {0, 1280, 720, 640 - 100 + 32, 160, 0, 0},
      {3, 1920, 1080, 1920 / 2.0f - 150 + 48, 200, 576, 128},
      {2, 1280, 720, 640 - 100 + 32, 133.33f, 640 - 256, 85.33f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " at " + std::to_string(int(c.H)));
    // Sizes scale with the height over 1080. At 720 the factor is 2/3: the 300 wide text becomes
    // 200, so half of it is 100, the shift of 48 becomes 32 and the 240 from the top becomes 160.
    const Corvane::GUINotice::Placement p = Corvane::GUINotice::Place(c.kind, 0, 40, c.W, c.H, 1.0f, c.W, 300);
    EXPECT_NEAR(p.ScreenX(p.textX), c.textX, 0.5f);
    EXPECT_NEAR(p.ScreenY(p.textY), c.textY, 0.5f);
    if (c.kind == 0) continue;
    // The expected left edge is that of a centred box 768 units wide: 960 - 384 = 576 at 1080, 640
    // - 256 = 384 at 720.
    EXPECT_NEAR(p.ScreenX(p.boxX), c.boxX, 0.5f);
    EXPECT_NEAR(p.ScreenY(p.boxY), c.boxY, 0.5f);
    EXPECT_NEAR(p.s * 768.0f, 768.0f * c.H / 1080.0f, 0.01f);
  }
}

TEST(MenuScreens, ANoticeFadesInWhileItsTimeRunsAndANewOneReplacesIt) {
  Corvane::GUINotice notice("GUINotice");
  notice.Show("Over here!", 5.0f, 11);  // kind 11 arrives as 3
  EXPECT_EQ(notice.GetKind(), 3);
  // Each step covers a fifth of what is left to 1: 0.2, then 0.2 + 0.8 / 5 = 0.36, then 0.36 +
  // 0.64 / 5 = 0.488.
  const float expected[] = {0.2f, 0.36f, 0.488f};
  for (float fade : expected) {
    notice.Step(1.0f / 60.0f);
    EXPECT_NEAR(notice.GetFade(), fade, 1e-4f);
  }
  notice.Step(4.9f);  // under 0.05 s left: fading out
  const float fading = notice.GetFade();
  notice.Step(1.0f / 60.0f);
  EXPECT_LT(notice.GetFade(), fading);
  // A new notice replaces text, time and kind at once and fades back in from where it is.
  notice.Show("hidden", 2.0f, 7);
  EXPECT_EQ(notice.GetKind(), 7);
  EXPECT_EQ(notice.GetText(), "hidden");
  const float before = notice.GetFade();
  notice.Step(1.0f / 60.0f);
  EXPECT_GT(notice.GetFade(), before);
  notice.Show("Reloading", 2.0f, 0);
  EXPECT_EQ(notice.GetKind(), 0);
  // No step has run since Show, so the full 2 s must be there, not the time left over from
  // "hidden".
  EXPECT_FLOAT_EQ(notice.GetRemaining(), 2.0f);
}

TEST(MenuScreens, TheScreenFadeMovesNinetyNinePercentAFrame) {
  const Corvane::Vector4 next = GameGUI::StepFade(Corvane::Vector4(0, 0, 0, 0), Corvane::Vector4(0, 0, 0, 1));
  EXPECT_FLOAT_EQ(next.w, 0.99f);
  // Each step leaves a hundredth of the gap: from 0.99 towards 0 that is 0.99 - 0.99 x 0.99 =
  // 0.0099, so the fade comes close to its target without landing on it.
  const Corvane::Vector4 back = GameGUI::StepFade(next, Corvane::Vector4(0, 0, 0, 0));
  EXPECT_NEAR(back.w, 0.0099f, 1e-6f);
}

}  // namespace
