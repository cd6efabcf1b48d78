// The attachable family: masters and instances that entities hold in their
// resource slots. They keep the type names "Resource" and "ResourceInstance"
// (and share those type ids): registered after the plain classes, they take
// their places in the tree.
#pragma once
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"

namespace Corvane {

class EntityResource : public Resource {
 public:
  EntityResource();
  ~EntityResource() override;

  uint32_t GetSize() const override { return sizeof(EntityResource); }
};

class EntityResourceInstance : public ResourceInstance {
 public:
  // Flags the instance as an entity resource that its owner updates every frame.
  EntityResourceInstance();
  ~EntityResourceInstance() override;

  uint32_t GetSize() const override { return sizeof(EntityResourceInstance); }
};

}  // namespace Corvane
