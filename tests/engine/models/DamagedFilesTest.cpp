// Resources over files that are missing, empty, cut in half or overwritten at
// their start: through the loader, each load ends loaded and empty, one line
// of the resource names the file, and an instance made before the load loads
// too. The terrain's height file gives a flat grid.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/models/FiredHeightmap.h"
#include "engine/models/HeightFile.h"
#include "engine/models/Heightmap.h"
#include "engine/models/MeshResource.h"
#include "engine/models/SkinModel.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/models/SkinModelManager.h"
#include "engine/render/ImageManager.h"
#include "engine/resources/ResourceModelFixture.h"
#include "engine/resources/UserData.h"
#include "tools/makedemo/DemoRig.h"

namespace {

using namespace Corvane;
using namespace CorvaneTest;

enum Damage { MISSING, EMPTY, HALF, OVERWRITTEN };
const char* const kDamageNames[] = {"missing", "empty", "cut in half", "first 64 bytes overwritten"};

// An XML document well over 128 bytes.
std::string UserDocument() {
  std::string xml = "<Settings>\n";
  for (int i = 0; i < 8; ++i) xml += "  <Value Name=\"Entry" + std::to_string(i) + "\" Val=\"" + std::to_string(i) + "\"/>\n";
  return xml + "</Settings>\n";
}

// A cube whose vertices fill more than the first half of the file.
std::string CubeObj() {
  std::string obj;
  for (int i = 0; i < 8; ++i)
    obj += "v " + std::string(i & 1 ? "0.500000" : "-0.500000") + " " + (i & 2 ? "0.500000" : "-0.500000") + " " +
           (i & 4 ? "0.500000" : "-0.500000") + "\n";
  for (const char* face : {"1 2 4", "1 4 3", "5 7 8", "5 8 6", "1 5 6", "1 6 2", "3 4 8", "3 8 7", "1 3 7", "1 7 5",
                           "2 6 8", "2 8 4"})
    obj += std::string("f ") + face + "\n";
  return obj;
}

class DamagedFiles : public ResourceModelTest {
 protected:
  void SetUp() override {
    ResourceModelTest::SetUp();
    for (const char* dir : {"resources", "resources/userdata", "models", "textures", "scenes"}) MakeDir(dir);
    ASSERT_TRUE(WriteDemoRig(m_sRoot.c_str()));
    RegisterPlugin<ImageManager>(m_pRoot);
    m_pUserData = AddManager<UserDataManager>();
    m_pMeshes = AddManager<MeshResourceManager>();
    m_pHeightmaps = AddManager<HeightmapManager>();
    m_pSkins = AddManager<SkinModelManager>();
    RegisterPlugin<SkinModelCal>(m_pSkins);
    RegisterPlugin<SkinModelInstanceCal>(m_pSkins);
  }

  // The file's bytes after the damage, or false when it is to be removed.
  static bool Damaged(const std::string& whole, Damage damage, std::string& out) {
    switch (damage) {
      case MISSING: return false;
      case EMPTY: out.clear(); return true;
      case HALF: out = whole.substr(0, whole.size() / 2); return true;
      case OVERWRITTEN:
        out = whole;
        for (size_t i = 0; i < 64 && i < out.size(); ++i) out[i] = static_cast<char>(0xA5);
        return true;
    }
    return false;
  }
  void Spoil(const std::string& name, Damage damage) {
    const std::string whole = ReadBytes(m_sRoot + name);
    ASSERT_GT(whole.size(), 128u) << name;
    std::string damaged;
    if (Damaged(whole, damage, damaged))
      Put(name, damaged);
    else
      ASSERT_EQ(::unlink((m_sRoot + name).c_str()), 0) << name;
  }
  // Lines at warning level or above holding text.
  size_t Lines(const std::string& text) {
    return m_Log.CountContaining(text, LOG_WARNING) + m_Log.CountContaining(text, LOG_ERROR) +
           m_Log.CountContaining(text, LOG_FATAL_ERROR);
  }

  UserDataManager* m_pUserData = nullptr;
  MeshResourceManager* m_pMeshes = nullptr;
  HeightmapManager* m_pHeightmaps = nullptr;
  SkinModelManager* m_pSkins = nullptr;
};

struct Kind {
  const char* name;
  const char* file;        // the file that is damaged
  const char* ownLine;     // the resource's own line about it holds this
  bool lineWhenMissing;    // user data that does not exist yet is no fault
  std::function<Resource*()> make;             // the master, its file named
  std::function<bool(Resource*)> empty;        // loaded without content
};

TEST_F(DamagedFiles, EachResourceLoadsEmptyNamesTheFileAndItsInstancesLoad) {
  Put("resources/userdata/d.xml", UserDocument());
  Put("models/d.obj", CubeObj());
  Put("textures/d.png", ReadBytes(CORVANE_DATA_DIR "/base/textures/hill.png"));
  Put("models/rig/d.txt", "skeleton=rig.csf\nmesh=rig.cmf\nanimation=walk.caf:walk\n");
  Start();
  // A new master of the type with its file property set.
  int made = 0;
  auto create = [&made](ResourceManager* manager, const char* type, const char* property, const char* file) {
    return [=, &made] {
      Resource* r = manager->GetOrCreate((std::string(type) + std::to_string(made++)).c_str(), type);
      SetProperty(Variant(file), r, property);
      return r;
    };
  };
  const Kind kinds[] = {
      {"user data", "resources/userdata/d.xml", "cannot be read", false,
       create(m_pUserData, "UserData", "FileName", "resources/userdata/d.xml"),
       [](Resource* r) {
         ITiXMLDoc* doc = static_cast<UserData*>(r)->GetDocument();
         return doc && !doc->FirstChildElement();
       }},
      {"mesh", "models/d.obj", "Cannot load file: models/d.obj", true,
       create(m_pMeshes, "MeshResource", "FileName", "models/d.obj"),
       [](Resource* r) {
         uint32_t count = 0, stride = 0;
         auto* mesh = static_cast<MeshResource*>(r);
         return mesh->GetSubMeshCount() == 0 && !mesh->GetVertexPositions(count, stride);
       }},
      {"height map", "textures/d.png", "Image textures/d.png doesn't exist", true,
       create(m_pHeightmaps, "Heightmap", "Image", "textures/d.png"),
       [](Resource* r) {
         auto* map = static_cast<Heightmap*>(r);
         return !map->GetMesh() && map->GetTriangleCount() == 0;
       }},
      {"skinned model", "models/rig/rig.csf", "models/rig/rig.csf", true,
       create(m_pSkins, "SkinModel", "File", "models/rig/d.txt"),
       [](Resource* r) { return static_cast<SkinModelCal*>(r)->GetLod(0) == nullptr; }},
  };
  const std::vector<std::string> originals = {ReadBytes(m_sRoot + kinds[0].file), ReadBytes(m_sRoot + kinds[1].file),
                                              ReadBytes(m_sRoot + kinds[2].file), ReadBytes(m_sRoot + kinds[3].file)};
  for (size_t k = 0; k < std::size(kinds); ++k) {
    const Kind& kind = kinds[k];
    // The whole file loads with content.
    {
      SCOPED_TRACE(std::string(kind.name) + ", whole");
      Resource* master = kind.make();
      ASSERT_NE(master, nullptr);
      master->Load();
      ASSERT_TRUE(PumpUntil([&] { return Loaded(master); }));
      EXPECT_FALSE(kind.empty(master));
    }
    for (Damage damage : {MISSING, EMPTY, HALF, OVERWRITTEN}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + kDamageNames[damage]);
      Put(kind.file, originals[k]);
      Spoil(kind.file, damage);
      m_Log.Clear();
      Resource* master = kind.make();
      ASSERT_NE(master, nullptr);
      ResourceInstance* instance = master->AcquireInstance();
      ASSERT_NE(instance, nullptr);
      ASSERT_TRUE(Unloaded(master));
      instance->Load();
      EXPECT_TRUE(PumpUntil([&] { return Loaded(master) && Loaded(instance); }))
          << "master " << master->GetLoadingState() << ", instance " << instance->GetLoadingState();
      EXPECT_FALSE(master->HasLoadFailed());
      EXPECT_TRUE(kind.empty(master));
      const bool named = damage != MISSING || kind.lineWhenMissing;
      EXPECT_EQ(Lines(kind.ownLine), named ? 1u : 0u) << testing::PrintToString(m_Log.Texts());
      if (!named) {
        EXPECT_EQ(Lines(kind.file), 0u) << testing::PrintToString(m_Log.Texts());
      }
      master->ReleaseInstance(instance);
    }
    Put(kind.file, originals[k]);
  }
}

// The terrain's height file: the whole file gives its heights; a damaged one
// gives a flat grid with every weight 0 and one line naming the file.
TEST_F(DamagedFiles, ADamagedHeightFileGivesAFlatTerrain) {
  Start();
  // Values that do not compress to nothing.
  constexpr uint32_t kCells = 8, kSide = kCells + 1;
  std::vector<float> heights(kSide * kSide), weights(kSide * kSide * HeightFile::LAYERS);
  uint32_t seed = 7;
  auto next = [&seed] { return float((seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFF) / 65535.0f; };
  for (float& h : heights) h = 32.0f * next() - 16.0f;
  for (float& w : weights) w = next();
  const std::vector<uint8_t> raw = HeightFile::Write(kSide, kSide, heights, weights);
  ASSERT_TRUE(m_pFs->WriteCompressed(raw.data(), static_cast<uint32_t>(raw.size()), "scenes/d.hmap", 9));
  const std::string whole = ReadBytes(m_sRoot + "scenes/d.hmap");
  {
    std::vector<float> h(heights.size(), 0.0f), w(weights.size(), 0.0f);
    ASSERT_TRUE(FiredHeightmap::ReadHeightFile("scenes/d.hmap", kCells, kCells, h, w));
    EXPECT_EQ(h, heights);
    EXPECT_EQ(w, weights);
  }
  for (Damage damage : {MISSING, EMPTY, HALF, OVERWRITTEN}) {
    SCOPED_TRACE(kDamageNames[damage]);
    Put("scenes/d.hmap", whole);
    Spoil("scenes/d.hmap", damage);
    m_Log.Clear();
    std::vector<float> h(heights.size(), 9.0f), w(weights.size(), 9.0f);
    EXPECT_FALSE(FiredHeightmap::ReadHeightFile("scenes/d.hmap", kCells, kCells, h, w));
    EXPECT_EQ(h, std::vector<float>(heights.size(), 0.0f));
    EXPECT_EQ(w, std::vector<float>(weights.size(), 0.0f));
    EXPECT_EQ(Lines("scenes/d.hmap: "), 1u) << testing::PrintToString(m_Log.Texts());
    EXPECT_EQ(Lines("the terrain is flat"), 1u);
  }
}

}  // namespace
