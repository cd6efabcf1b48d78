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
#include "game/menus/NoticePanel.h"

using namespace MenuScreens;

namespace {

// Statistics with a best score for the missions named.
class FakeAchievements : public IAchievements {
 public:
  explicit FakeAchievements(std::set<uint32_t> scored) : m_Scored(std::move(scored)) {
    Corvane::ServiceSlot<IAchievements>::Set(this);
  }
  ~FakeAchievements() override { Corvane::ServiceSlot<IAchievements>::Clear(this); }
  bool CompleteAchievement(const char*) override { return false; }
  bool HasMissionScore(uint32_t mission) const override { return m_Scored.count(mission) > 0; }

 private:
  std::set<uint32_t> m_Scored;
};

TEST(MenuScreens, CampaignAndEpisodeChooseTheMapAndItsDoneMark) {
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
    const int32_t map = CampaignMapIndex(c.campaign, c.episode);
    EXPECT_EQ(map, c.map);
    EXPECT_EQ(IsMissionDone(map), c.done);
  }
}

TEST(MenuScreens, NoStatisticsMarkNoMissionDone) {
  for (int32_t map = -1; map < 10; ++map) EXPECT_FALSE(IsMissionDone(map)) << map;
}

TEST(MenuScreens, MissionEndButtonsByResultMapAndRole) {
  struct Case {
    const char* what;
    bool won;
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
    const MissionEndButtons b = ChooseMissionEndButtons(c.won, c.map, c.gameType, c.client);
    EXPECT_EQ(b.restartVisible, c.restartVisible);
    EXPECT_EQ(b.restartEnabled, c.restartEnabled);
    EXPECT_EQ(b.lobbyVisible, c.lobbyVisible);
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
  const CreditsText text = ReadCreditsText("$Head\n" + longLine + "\nafter\n", "loc/credits.po.txt", characters);
  ASSERT_EQ(text.lines.size(), 3u);
  EXPECT_LE(text.lines[1].size(), CREDITS_LINE_LIMIT);
  EXPECT_GE(text.lines[1].size(), 2000u) << "the start of the line is kept";
  EXPECT_EQ(text.lines[1].find('?'), std::string::npos) << "no character was split by the cut";
  EXPECT_EQ(text.lines[2], "after");
  EXPECT_EQ(log.CountContaining("loc/credits.po.txt", Corvane::LOG_WARNING), 1u);
  // A line of exactly the limit is kept whole and quiet.
  Corvane::Test::ScopedLogCapture quiet;
  const CreditsText whole = ReadCreditsText(std::string(CREDITS_LINE_LIMIT, 'a'), "loc/credits.en.txt", characters);
  EXPECT_EQ(whole.lines.front().size(), CREDITS_LINE_LIMIT);
  EXPECT_EQ(quiet.CountContaining("credits"), 0u);
}

TEST(MenuScreens, CreditsScrollAtLeastAThirtiethOfASecondAFrame) {
  EXPECT_FLOAT_EQ(CreditsStep(1.0f / 60.0f), 1.0f / 30.0f) << "at 60 frames a second twice as fast";
  EXPECT_FLOAT_EQ(CreditsStep(0.1f), 0.1f);
  // Without lines the end comes after 35 seconds.
  EXPECT_FALSE(CreditsBottom({}, 35.0f) < CREDITS_END_Y);
  EXPECT_TRUE(CreditsBottom({}, 35.1f) < CREDITS_END_Y);
  // A heading takes 45 units, a line 40: one more second and an eighth.
  const std::vector<bool> headings = {true, false};
  EXPECT_FLOAT_EQ(CreditsHeight(headings), 85.0f);
  EXPECT_FALSE(CreditsBottom(headings, 37.1f) < CREDITS_END_Y);
  EXPECT_TRUE(CreditsBottom(headings, 37.2f) < CREDITS_END_Y);
}

TEST(MenuScreens, TheEndingFadesInAndOutOverTwoSeconds) {
  const float cases[][2] = {{0.0f, 0.0f}, {1.0f, 0.5f}, {2.0f, 1.0f}, {5.0f, 1.0f},
                            {8.0f, 1.0f}, {9.0f, 0.5f}, {10.0f, 0.0f}, {11.0f, 0.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(EndingAlpha(c[0]), c[1]) << "at " << c[0] << " s";
}

TEST(MenuScreens, TheSpeechBoxAndPortraitByKind) {
  // On a 1920 x 1080 screen the box is 768 x 128, centred, from 128 down.
  for (int32_t kind : {0, 1, 7, 8}) EXPECT_FALSE(NoticePanel::Layout(kind, 1920, 1080).shown) << kind;
  const NoticePanel::SpeechLayout enemy = NoticePanel::Layout(2, 1920, 1080);
  ASSERT_TRUE(enemy.shown);
  EXPECT_FLOAT_EQ(enemy.box[0], 576.0f);
  EXPECT_FLOAT_EQ(enemy.box[1], 128.0f);
  EXPECT_FLOAT_EQ(enemy.box[2], 768.0f);
  EXPECT_FLOAT_EQ(enemy.boxUV[0], 1.0f) << "the enemy's box is mirrored";
  EXPECT_FLOAT_EQ(enemy.boxUV[2], 0.0f);
  EXPECT_EQ(enemy.portraitTexture, NoticePanel::TEXTURE_ENEMY);
  EXPECT_FLOAT_EQ(enemy.portrait[0], 576.0f + 634.0f) << "its portrait at the right end";
  for (int32_t kind = 3; kind <= 6; ++kind) {
    SCOPED_TRACE(kind);
    const NoticePanel::SpeechLayout player = NoticePanel::Layout(kind, 1920, 1080);
    ASSERT_TRUE(player.shown);
    EXPECT_FLOAT_EQ(player.boxUV[0], 0.0f);
    EXPECT_EQ(player.portraitTexture, NoticePanel::TEXTURE_PORTRAITS);
    EXPECT_FLOAT_EQ(player.portrait[0], 576.0f + 34.0f) << "the player's portrait at the left end";
    EXPECT_FLOAT_EQ(player.portraitUV[0], float(kind - 3) * 0.25f) << "the character's column";
    EXPECT_FLOAT_EQ(player.portraitUV[3], 1.0f / 7.0f) << "row 0 of 7";
    EXPECT_GT(player.textX, player.portrait[0] + player.portrait[2]) << "the text beside the portrait";
  }
  // Half the height, half the sizes.
  const NoticePanel::SpeechLayout small = NoticePanel::Layout(3, 960, 540);
  EXPECT_FLOAT_EQ(small.box[2], 384.0f);
  EXPECT_FLOAT_EQ(small.box[0], 288.0f);
}

TEST(MenuScreens, ANoticeFadesInWhileItsTimeRunsAndOutAfter) {
  NoticePanel panel;
  panel.Show("Over here!", 5.0f, 11);  // kind 11 arrives as 3
  EXPECT_EQ(panel.GetDialogueKind(), 3);
  const float expected[] = {0.2f, 0.36f, 0.488f};
  for (float fade : expected) {
    panel.Refresh(1.0f / 60.0f, 1920, 1080);
    EXPECT_NEAR(panel.GetFade(), fade, 1e-4f);
  }
  EXPECT_TRUE(panel.GetLines().size() == 1 && panel.GetText().empty()) << "a dialogue shows in its box only";
  panel.Refresh(4.96f, 1920, 1080);  // under 0.05 s left: fading out
  const float fading = panel.GetFade();
  panel.Refresh(1.0f / 60.0f, 1920, 1080);
  EXPECT_LT(panel.GetFade(), fading);
  EXPECT_EQ(panel.GetDialogueKind(), 3) << "still drawn while it fades";
  for (int i = 0; i < 200; ++i) panel.Refresh(1.0f / 60.0f, 1920, 1080);
  EXPECT_EQ(panel.GetDialogueKind(), 0);
  EXPECT_EQ(panel.GetFade(), 0.0f);
  // Kinds 1 and 7 show nothing; a plain notice goes to the bottom lines.
  panel.Show("hidden", 2.0f, 1);
  panel.Show("hidden too", 2.0f, 7);
  panel.Show("Reloading", 2.0f, 0);
  EXPECT_EQ(panel.GetLines(), std::vector<std::string>({"Reloading"}));
  EXPECT_EQ(panel.GetText(), "Reloading");
}

TEST(MenuScreens, TheScreenFadeMovesNinetyNinePercentAFrame) {
  const Corvane::Vector4 next = GameGUI::StepFade(Corvane::Vector4(0, 0, 0, 0), Corvane::Vector4(0, 0, 0, 1));
  EXPECT_FLOAT_EQ(next.w, 0.99f);
  const Corvane::Vector4 back = GameGUI::StepFade(next, Corvane::Vector4(0, 0, 0, 0));
  EXPECT_NEAR(back.w, 0.0099f, 1e-6f);
}

}  // namespace
