// Map actor templates: an entity resource naming a map actor class and a list
// of script statements that configure it ("Health = 200; Destroyable = true").
// Setting a map actor's Template runs the statements on it; a template placed
// on an entity makes a live map actor of its class that follows the entity.
#pragma once
#include <string>
#include <vector>

#include "engine/foundation/String.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/TransformableEntityResourceInstance.h"

class MapActor;

class MapActorTemplate : public Corvane::EntityResource {
  CV_CLASS(MapActorTemplate, Corvane::EntityResource)
  CV_TYPE_NAME("MapActorTemplate")
  CV_MASTER(MapActorTemplate)

 public:
  // The work buffer of the data; longer data is refused.
  static constexpr size_t DATA_BUFFER = 16384;

  const char* GetClassName() const override { return "MapActorTemplate"; }
  void RegisterProperties(const char* typeName) override;
  const char* GetInstanceTypeName() const override { return "MapActorTemplateInstance"; }
  bool IntersectRay(Corvane::EntityResourceInstance* instance, const Corvane::Vector3& start,
                    const Corvane::Vector3& end, float* t) override;

  // Runs the data on the actor, statement by statement, with the actor as `this`.
  void ApplyData(MapActor* actor);
  // A new map actor of the template's class (a plain "MapActor" when object
  // is not a template) named name, in the current scene, configured by it.
  static MapActor* CreateMapActor(Corvane::Scriptable* object, const char* name);
  // The statements of data: quoted ';' and line feeds become spaces, quotes
  // inside brackets double quotes, empty pieces and those naming "Template"
  // are dropped. False (nothing out) when the data does not fit the buffer.
  // The data as the script language gets it: a single quote inside brackets
  // becomes a double quote, ';' and line feeds between single quotes become
  // spaces. False, unchanged, when it does not fit the buffer.
  static bool RewriteData(std::string& text);
  static bool SplitData(const std::string& data, std::vector<std::string>* statements);

  const Corvane::String& GetObjectType() const { return m_sObjectType; }
  const Corvane::String& GetData() const { return m_sData; }

  void SetIgnoredCB(const Corvane::Variant* value, uint32_t element) {}

 private:
  Corvane::String m_sObjectType;
  Corvane::String m_sData;
  bool m_bSetTemplate = false;
  bool m_bSelectUsers = false;
};

class MapActorTemplateInstance : public Corvane::TransformableEntityResourceInstance {
  CV_CLASS(MapActorTemplateInstance, Corvane::TransformableEntityResourceInstance)
  CV_TYPE_NAME("MapActorTemplateInstance")
  CV_MASTER(MapActorTemplateInstance)

 public:
  ~MapActorTemplateInstance() override;
  const char* GetClassName() const override { return "MapActorTemplateInstance"; }
  void onAttach(Corvane::Entity* entity) override;
  void onDetach(Corvane::Entity* entity) override;
  void Update() override;

  MapActor* GetActor() const { return m_pActor; }

 private:
  MapActor* m_pActor = nullptr;
};
