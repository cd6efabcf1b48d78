// Small helpers shared by the character's sources.
#pragma once
#include "engine/foundation/MathTypes.h"
#include "engine/foundation/Reflection.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/resources/EntityResource.h"

namespace Corvane {
class MaterialInstance;
}

namespace CharacterHelpers {

// The model instance's world matrix.
inline Corvane::Matrix ModelWorld(Corvane::SkinModelInstance* model) {
  return static_cast<Corvane::EntityResourceInstance*>(model)->GetWorldMatrix();
}

// Whether object is of the registered type typeName or derived from it
// (for classes of libraries above the characters).
bool IsOfType(const Corvane::Scriptable* object, const char* typeName);

// The model instance's material; a model without one first takes its resource's.
Corvane::MaterialInstance* MaterialOrResources(Corvane::PluginNode* instance);

}  // namespace CharacterHelpers
