// The precache list's lines, and the precache pass on the program's managers:
// the rules, the listed resources and the shader compiles of pinned materials.
#include "game/app/Precache.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "engine/foundation/Engine.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Registration.h"
#include "engine/render/HeightmapMaterial.h"
#include "engine/render/Material.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"
#include "GameRoot.h"
#include "wyx/ProgramRun.h"

using namespace Corvane;

// Checks the precache list in two stages: splitting one line into tag and name, then whole passes
// inside a running program. Each pass test writes a precache.txt into its own game root and starts
// the program with a callback that calls RunPrecache. The callback copies what it finds into a
// Seen struct through the user pointer, and the checks follow once the program has returned. Log
// captures are opened before the run so that they hold the messages of the pass.
TEST(PrecacheList, LinesAreTagColonBlanksAndAName) {
  const struct {
    // Three limits apply: 127 characters for the tag, 255 for the name and 491 for the whole line.
    // "MESH: a" has 7 characters, so 484 blanks after it make 491 and pass, while one more is
    // refused although the name is a single letter.
    std::string line;
    PrecacheParse result;
    // A null tag or name is not compared; the rows with a very long field use it.
    const char* tag;
    const char* name;
  } cases[] = {
      {"MESH: Demo/Crate", PrecacheParse::OK, "MESH", "Demo/Crate"},
      {"TEXT:  gui/a.png  trailing", PrecacheParse::OK, "TEXT", "gui/a.png"},
      {" MTRL:x\r", PrecacheParse::OK, " MTRL", "x"},
      {"SCRT:\tstart", PrecacheParse::OK, "SCRT", "start"},
      {"MESH:", PrecacheParse::NO_MATCH, "", ""},
      {"MESH:    ", PrecacheParse::NO_MATCH, "", ""},
      {":name", PrecacheParse::NO_MATCH, "", ""},
      {"no colon here", PrecacheParse::NO_MATCH, "", ""},
      {"", PrecacheParse::NO_MATCH, "", ""},
      {std::string(127, 'T') + ": n", PrecacheParse::OK, nullptr, "n"},
      {std::string(128, 'T') + ": n", PrecacheParse::TOO_LONG, "", ""},
      {"MESH: " + std::string(255, 'n'), PrecacheParse::OK, "MESH", nullptr},
      {"MESH: " + std::string(256, 'n'), PrecacheParse::TOO_LONG, "", ""},
      {"MESH: a" + std::string(484, ' '), PrecacheParse::OK, "MESH", "a"},
      {"MESH: a" + std::string(485, ' '), PrecacheParse::TOO_LONG, "", ""},
      {"MESH: " + std::string(594, 'n'), PrecacheParse::TOO_LONG, "", ""},
  };
  for (const auto& c : cases) {
    PrecacheLine parsed;
    const PrecacheParse result = ParsePrecacheLine(c.line, parsed);
    EXPECT_EQ(result, c.result) << c.line.substr(0, 40) << " (" << c.line.size() << ")";
    // The fields are compared just for a parsed line, so the empty texts in the failing rows are
    // not checked.
    if (result != PrecacheParse::OK) continue;
    if (c.tag) {
      EXPECT_EQ(parsed.sTag, c.tag);
    }
    if (c.name) {
      EXPECT_EQ(parsed.sName, c.name);
    }
  }
}

namespace {

// Gives null both when the manager is missing or of another type and when it has no such resource,
// so callers test one pointer.
Resource* FindResource(const char* manager, const char* name) {
  ResourceManager* found = dynamic_cast<ResourceManager*>(GetPluginNodeByName(manager));
  return found ? found->Find(name) : nullptr;
}

}  // namespace

TEST(PrecachePass, PinsByRuleAndByListAndCompilesThePinnedMaterialsShaders) {
  CorvaneTest::GameRoot root;
  // Seven lines, three of which count. The second is 600 characters long and is skipped; the
  // lower-case tag, the SND tag and the unknown mesh add nothing to uFileLines. The Demo/Red line
  // ends in a carriage return that must not become part of the name, and "*Pedest" has to reach
  // Demo/Pedestal by a part of its name.
  root.Write("precache.txt",
             "TEXT:  Demo/Checker\n"
             "MESH: " + std::string(594, 'x') + "\n"
             "text: Demo/Gradient\n"
             "MTRL: Demo/Red\r\n"
             "MESH: *Pedest\n"
             "SND: anything\n"
             "MESH: Nobody/Has/This\n");
  // The "Precaching" messages counted at the end are debug messages, so the threshold is lowered
  // before the program runs.
  Corvane::Test::ScopedLogThreshold threshold(LOG_DEBUG);
  Corvane::Test::ScopedLogCapture log;
  struct Seen {
    PrecacheReport first, second;
    // The crate and character flags start true, the opposite of the expected result, so a callback
    // that never ran cannot pass for a correct one.
    bool checker = false, gradient = false, red = false, pedestal = false, crate = true, shader = false, body = false,
         character = true;
  } seen;
  const int32_t status = CorvaneTest::RunProgram(
      [](uint64_t, void* user) -> bool {
        Seen* s = static_cast<Seen*>(user);
        // A stale keep flag the "fx" rule clears.
        if (Resource* crate = FindResource("MeshResourceManager", "Demo/Crate")) crate->SetKeepLoaded(true);
        s->first = RunPrecache();
        // The second pass works on the same loaded resources, which shows that permutations
        // already built are not compiled again.
        s->second = RunPrecache();
        const auto kept = [](const char* manager, const char* name) {
          // A resource that is not found reads as not kept.
          Resource* r = FindResource(manager, name);
          return r && r->IsKeepLoaded();
        };
        s->checker = kept("TextureManager", "Demo/Checker");
        s->gradient = kept("TextureManager", "Demo/Gradient");
        s->red = kept("MaterialManager", "Demo/Red");
        s->pedestal = kept("MeshResourceManager", "Demo/Pedestal");
        s->crate = kept("MeshResourceManager", "Demo/Crate");
        s->shader = kept("ShaderManager", "demo/tintVS");
        s->body = kept("PhysicManager", "Adaptables/Body/Box");
        s->character = kept("PhysicManager", "Player");
        return false;
      },
      // The shared test cache may already hold the permutations another test built.
      &seen, "-nogame -noshadercache", root.Path().c_str());
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_EQ(seen.first.uFileLines, 3u) << "TEXT, MTRL and the '*' mesh";
  EXPECT_EQ(seen.first.uSkippedLines, 1u);
  EXPECT_GT(seen.first.uShaderCompiles, 0u) << "the listed material compiled its permutations";
  EXPECT_EQ(seen.second.uShaderCompiles, 0u) << "the permutations exist the second time";
  EXPECT_TRUE(seen.checker);
  EXPECT_FALSE(seen.gradient) << "tags are compared with case";
  EXPECT_TRUE(seen.red);
  EXPECT_TRUE(seen.pedestal);
  EXPECT_FALSE(seen.crate) << "a mesh without fx in its name loses its keep flag";
  // No line of the list names a shader or a physics body, so both pins come from elsewhere in the
  // pass.
  EXPECT_TRUE(seen.shader);
  EXPECT_TRUE(seen.body);
  EXPECT_FALSE(seen.character) << "only physics bodies are pinned by rule";
  // The file is read anew by each pass, so its one long line is reported twice.
  EXPECT_EQ(log.CountContaining("precache.txt line 2 is longer than its fields allow; skipped", LOG_WARNING), 2u);
  EXPECT_EQ(log.CountContaining("Precaching Demo/Checker", LOG_DEBUG), 2u);
}

TEST(PrecachePass, ThePinnedTerrainMaterialCompilesItsPermutations) {
  CorvaneTest::GameRoot root;
  root.Write("precache.txt", "MTRL: Demo/Terrain\n");
  struct Seen {
    PrecacheReport first;
    // The expected count sums twelve sets: three passes, each with model 2 at quality 0 and model
    // 3 at qualities 0 to 2. The start values of expected and again would both fail the checks
    // below if the callback left early.
    uint32_t expected = 0, again = 1;
    bool pinned = false;
  } seen;
  const int32_t status = CorvaneTest::RunProgram(
      [](uint64_t, void* user) -> bool {
        Seen* s = static_cast<Seen*>(user);
        auto* terrain = dynamic_cast<HeightmapMaterial*>(FindResource("MaterialManager", "Demo/Terrain"));
        if (!terrain) return false;
        // Every slot's vertex masks with the two terrain formats; a pixel key does not keep the vertex format.
        for (uint16_t pass : {0, 2, 4})
          for (uint8_t model : {2, 3})
            for (uint8_t quality = 0; quality < (model == 2 ? 1 : 3); ++quality)
              s->expected += uint32_t(2 * terrain->VertexPermutations(pass, model, quality).size() +
                                      terrain->PixelPermutations(pass, model, quality).size());
        // The materials the fixed "fx" rule pins (the characters' effect blends) compile first.
        if (auto* materials = dynamic_cast<ResourceManager*>(GetPluginNodeByName("MaterialManager")))
          for (Resource* resource : materials->CopyResources()) {
            // The name is copied and put in lower case so that "fx" is found in any spelling. The
            // cast to unsigned char is needed because tolower is undefined for negative values.
            std::string name = resource->GetName().c_str();
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (auto* material = dynamic_cast<Material*>(resource))
              if (name.find("fx") != std::string::npos) material->CreateShaders();
          }
        // Runs after the loop above so that the report counts the terrain's compiles and not those
        // of the "fx" materials.
        s->first = RunPrecache();
        s->pinned = terrain->IsKeepLoaded();
        // CreateShaders returns how many permutations it had to compile, so 0 means that the pass
        // left none out.
        s->again = terrain->CreateShaders();
        return false;
      },
      // Without the user's shader cache: what an earlier run of this binary
      // finished compiling before it ended would already be there.
      &seen, "-nogame -noshadercache", root.Path().c_str());
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_TRUE(seen.pinned);
  // Without this lower bound the next check would also hold if both counts were 0.
  EXPECT_GT(seen.expected, 300u) << "four albedo layers multiply the bare sets";
  EXPECT_EQ(seen.first.uShaderCompiles, seen.expected) << "only the listed terrain material is compiled";
  EXPECT_EQ(seen.again, 0u);
}

TEST(PrecachePass, ADamagedListIsReportedByFileAndLine) {
  CorvaneTest::GameRoot root;
  // Line numbers matter below: 2 and 3 are blank, 4 to 6 are damaged in different ways, 7 to 16
  // are the repeated "#?!" lines and 17 is good again.
  std::string text = "TEXT: Demo/Checker\n"
                     "\n"
                     "   \r\n"
                     "\x89PNG\x1a\r\n"
                     "random words without a colon\n";
  // The length is given because a string made from the bare literal would end at the zero byte.
  // The 18 are 11 characters up to the slash, the zero, "Crate" and the line end.
  text += std::string("MESH: Demo/\0Crate\n", 18);
  for (int i = 0; i < 10; ++i) text += "#?!\n";
  text += "MTRL: Demo/Red\n";
  root.Write("precache.txt", text);
  Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
  Corvane::Test::ScopedLogCapture log;
  struct Seen {
    PrecacheReport report;
    bool checker = false, red = false;
  } seen;
  const int32_t status = CorvaneTest::RunProgram(
      [](uint64_t, void* user) -> bool {
        Seen* s = static_cast<Seen*>(user);
        s->report = RunPrecache();
        Resource* checker = FindResource("TextureManager", "Demo/Checker");
        Resource* red = FindResource("MaterialManager", "Demo/Red");
        s->checker = checker && checker->IsKeepLoaded();
        s->red = red && red->IsKeepLoaded();
        return false;
      },
      &seen, "-nogame", root.Path().c_str());
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_TRUE(seen.checker);
  EXPECT_TRUE(seen.red) << "the good lines after the damage still count";
  EXPECT_EQ(seen.report.uFileLines, 2u);
  EXPECT_EQ(seen.report.uDamagedLines, 13u) << "blank lines are no damage";
  EXPECT_TRUE(log.Contains("precache.txt line 4 holds bytes that are not text; skipped", LOG_WARNING));
  EXPECT_TRUE(log.Contains("precache.txt line 5 is not a \"TAG: name\" line; skipped", LOG_WARNING));
  EXPECT_TRUE(log.Contains("precache.txt line 6 holds bytes that are not text; skipped", LOG_WARNING));
  EXPECT_FALSE(log.Contains("precache.txt line 2 ")) << "a blank line";
  // Eight single warnings and the closing one for the other 5 account for all 13. The closing
  // message has a colon after the file name, so this search does not count it.
  EXPECT_EQ(log.CountContaining("precache.txt line ", LOG_WARNING), 8u) << "named one by one up to a few";
  EXPECT_TRUE(log.Contains("precache.txt: 5 more damaged lines skipped", LOG_WARNING));
}
