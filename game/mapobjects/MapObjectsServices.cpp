#include "game/mapobjects/MapObjectsServices.h"

#include "game/characters/CharacterServices.h"
#include "game/mapobjects/GroundMesh.h"

using namespace Corvane;

namespace {

class GroundMarks final : public IGroundMarks {
 public:
  void QueueGroundQuad(PluginNode* material, float x0, float z0, float x1, float z1, float angle, float height,
                       float r, float g, float b, float a) override {
    GroundMesh::Entry entry;
    entry.vCorner0 = Vector3(x1, height, z1);
    entry.vCorner1 = Vector3(x0, height, z0);
    entry.fAngle = angle;
    entry.vColor = Vector4(r, g, b, a);
    entry.fHeight = height;
    GroundMesh::QueueGroundMesh(material, entry);
  }
};

GroundMarks g_Marks;

}  // namespace

namespace MapObjectsServices {

void Install() { ServiceSlot<IGroundMarks>::Set(&g_Marks); }

}  // namespace MapObjectsServices
