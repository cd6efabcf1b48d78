// Template data split into statements: ';' and ';;' alike, quoted ';' and
// line feeds kept inside their statement, quotes in brackets made double,
// statements naming Template dropped, data past the work buffer refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/mapobjects/MapActorTemplate.h"

namespace {

struct SplitCase {
  const char* data;
  std::vector<std::string> statements;
};

TEST(MapActorTemplateData, SplitsIntoStatements) {
  const SplitCase cases[] = {
      {"Health = 50;ShowHealth = true", {"Health = 50", "ShowHealth = true"}},
      {"Health = 50;;ShowHealth = true;", {"Health = 50", "ShowHealth = true"}},
      {";;", {}},
      {"", {}},
      {"Name = 'a;b'", {"Name = 'a b'"}},
      {"Name = 'a\nb';Health = 1", {"Name = 'a b'", "Health = 1"}},
      {"Pos = Vector3(1,2,3); Find('x;y')", {"Pos = Vector3(1,2,3)", " Find(\"x y\")"}},
      {"Template = 3;Health = 2;SetTemplate = true", {"Health = 2"}},
      // An unclosed quote runs to the end: nothing after it splits.
      {"Name = 'open;Health = 2", {"Name = 'open Health = 2"}},
      // A closing bracket first takes the depth below 0, which is not 0 either.
      {") 'x;y'", {") \"x y\""}},
  };
  for (const SplitCase& c : cases) {
    std::vector<std::string> out{"stale"};
    EXPECT_TRUE(MapActorTemplate::SplitData(c.data, &out)) << c.data;
    EXPECT_EQ(out, c.statements) << c.data;
  }
}

TEST(MapActorTemplateData, DataPastTheBufferIsRefused) {
  std::vector<std::string> out{"stale"};
  const std::string fits(MapActorTemplate::DATA_BUFFER - 1, 'a');
  EXPECT_TRUE(MapActorTemplate::SplitData(fits, &out));
  EXPECT_EQ(out.size(), 1u);
  const std::string tooLong(MapActorTemplate::DATA_BUFFER, 'a');
  EXPECT_FALSE(MapActorTemplate::SplitData(tooLong, &out));
  EXPECT_TRUE(out.empty()) << "nothing of refused data runs";
}

}  // namespace
