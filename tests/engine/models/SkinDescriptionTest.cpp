/*
 * Feeds literal text to the parser of model descriptions and compares the results with tables. The
 * tests follow a description inwards: first the text is split into keyed lines, then a line's
 * value into file and name, and last a callback line into animation, time and script. No plug-in
 * tree or file is needed.
 */
#include <gtest/gtest.h>

#include "engine/models/SkinDescription.h"

using namespace Corvane;

TEST(SkinDescription, LinesByKeyCommentsAndUnknownLines) {
  // The comment, the empty line, the unknown key and the indented line are dropped without an
  // entry. A carriage return stays in the value, and the last line counts though no newline ends
  // it.
  const std::vector<SkinDescriptionLine> lines = ParseSkinDescription(
      "# comment\nskeleton=a.csf\r\n\nmesh=b.cmf:body\nbogus=1\nanimation_ret=c.caf:run\nanimation=d.caf\n"
      " mesh=indented.cmf\nanim_skeleton=e.csf\nscale=2.5\ninclude=more.txt\nonFrame=run:12:x()\nonTime=run:0.5:y()\n"
      "onEnd=run:z()\nonLoop=run:w()");
  const struct {
    SkinDescriptionLine::Key key;
    const char* value;
  } expected[] = {{SkinDescriptionLine::SKELETON, "a.csf\r"},  {SkinDescriptionLine::MESH, "b.cmf:body"},
                  {SkinDescriptionLine::ANIMATION_RET, "c.caf:run"}, {SkinDescriptionLine::ANIMATION, "d.caf"},
                  {SkinDescriptionLine::ANIM_SKELETON, "e.csf"}, {SkinDescriptionLine::SCALE, "2.5"},
                  {SkinDescriptionLine::INCLUDE, "more.txt"},  {SkinDescriptionLine::ON_FRAME, "run:12:x()"},
                  {SkinDescriptionLine::ON_TIME, "run:0.5:y()"}, {SkinDescriptionLine::ON_END, "run:z()"},
                  {SkinDescriptionLine::ON_LOOP, "run:w()"}};
  ASSERT_EQ(lines.size(), sizeof(expected) / sizeof(expected[0]));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].eKey, expected[i].key) << i;
    EXPECT_EQ(lines[i].sValue, expected[i].value) << i;
  }
}

TEST(SkinDescription, FileSpecsAndBaseFolders) {
  std::string file, name;
  SplitSkinFileSpec("rig.cmf:body\r", file, name);
  EXPECT_EQ(file, "rig.cmf");
  EXPECT_EQ(name, "body");
  // The name still holds "body" from the call before, so this shows that a spec without a colon
  // clears it.
  SplitSkinFileSpec("rig.cmf", file, name);
  EXPECT_EQ(file, "rig.cmf");
  EXPECT_EQ(name, "");
  EXPECT_EQ(SkinDescriptionBase("models/rig/rig.txt"), "models/rig/");
  EXPECT_EQ(SkinDescriptionBase("models\\rig.txt"), "models\\");
  EXPECT_EQ(SkinDescriptionBase("rig.txt"), "");
}

TEST(SkinDescription, CallbackLinesGoodAndBad) {
  // A frame line is stored as a time line: frame 12 becomes 0.5 s, which is 24 frames a second.
  // For a refused line the failed number tells the missing part: 0 the animation, 1 the time, 2
  // the script.
  const struct {
    const char* value;
    int32_t kind;
    bool ok;
    int32_t failed;
    const char* name;
    float time;
    uint32_t stored;
    const char* script;
  } cases[] = {
      {"walk:0.5:Steps = Steps + 1", 1, true, 0, "walk", 0.5f, 1, "Steps = Steps + 1"},
      {"walk:12:f()", 0, true, 0, "walk", 0.5f, 1, "f()"},
      {"walk:f()\r", 2, true, 0, "walk", 0.0f, 2, "f()\r"},
      {"walk:f()", 3, true, 0, "walk", 0.0f, 3, "f()"},
      {"", 1, false, 0, "", 0, 0, ""},
      {"walk", 1, false, 1, "", 0, 0, ""},
      {"walk:0.5", 1, false, 2, "", 0, 0, ""},
      {"walk", 2, false, 2, "", 0, 0, ""},
      {":::", 2, false, 0, "", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SkinCallbackSpec spec;
    int32_t failed = -1;
    ASSERT_EQ(ParseSkinCallback(c.value, c.kind, spec, failed), c.ok) << c.value;
    if (!c.ok) {
      EXPECT_EQ(failed, c.failed) << c.value;
      // What a refused line leaves in the spec is not checked.
      continue;
    }
    EXPECT_EQ(spec.sAnimation, c.name);
    EXPECT_FLOAT_EQ(spec.fTime, c.time);
    EXPECT_EQ(spec.uKind, c.stored);
    EXPECT_EQ(spec.sScript, c.script);
  }
}
