// The per-creature-type templates of character values: one CharacterResource
// per creature type, kept by the CharacterManager (resource list
// "Characters"), filled by the game's Lua data ("ImportFromLua(%u)" and
// "SetCreatureValues(%i)"), and copied into a character when an instance of
// it is attached through the character's CharacterTemplate property.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/ResourceManager.h"

class CharacterResource : public Corvane::EntityResource {
  CV_CLASS(CharacterResource, Corvane::EntityResource)
  CV_TYPE_NAME("CharacterResource")
  CV_MASTER(CharacterResource)

 public:
  static constexpr int32_t SECONDARY_WEAPONS = 10;

  CharacterResource();
  ~CharacterResource() override;

  const char* GetClassName() const override { return "CharacterResource"; }
  void RegisterProperties(const char* typeName) override;
  const char* GetInstanceTypeName() const override { return "CharacterResourceInstance"; }

  // Fills the resource as the creature type (no argument: its own CreatureType).
  Corvane::Variant* ImportFromLuaFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  // Sets CreatureType and the name, then runs "SetCreatureValues(%i)" with the resource as this.
  void ImportFromLua(int32_t index);

  void SetCreatureTypeCB(const Corvane::Variant* value, uint32_t element);
  void SetModelCB(const Corvane::Variant* value, uint32_t element);
  void SetBloodFXCB(const Corvane::Variant* value, uint32_t element);
  void SetWeaponCB(const Corvane::Variant* value, uint32_t element);
  void SetGrenadeCB(const Corvane::Variant* value, uint32_t element);

  int32_t GetCreatureType() const { return m_iCreatureType; }
  const Corvane::String& GetPostAttachScript() const { return m_sPostAttachScript; }
  float GetHealth() const { return m_fHealth; }

 private:
  int32_t m_iCreatureType = 5;
  int32_t m_iModelVariation = 0;
  Corvane::PluginNode* m_pModel = nullptr;
  Corvane::PluginNode* m_pBloodFX = nullptr;
  Corvane::Scriptable* m_pSplatMaterial = nullptr;
  float m_fHealth = 100.0f;
  float m_fBodyHeat = 100.0f;
  float m_fBodyHeatRecovery = 0.0f;
  float m_fSpeed = 4.0f;
  float m_fTurnRate = 4.0f;
  float m_fWeight = 1.0f;
  float m_fAwarenessRadius = 50.0f;
  bool m_bInteractuable = false;
  bool m_bInvulnerable = false;
  bool m_bUnTargeteable = false;
  bool m_bShowHealth = false;
  Corvane::PluginNode* m_pWeapon = nullptr;
  Corvane::String m_sWeaponBone;
  Corvane::Scriptable* m_apSecondaryWeapons[SECONDARY_WEAPONS] = {};
  float m_fShootRange = 15.0f;
  float m_fMeleeRange = 2.0f;
  float m_fMeleeDamage = 10.0f;
  int32_t m_iMeleeDamageType = 0;
  Corvane::PluginNode* m_pGrenade = nullptr;
  int32_t m_iAIType = 0;
  float m_fPFTargetOffset = 1.0f;
  Corvane::Vector2 m_vCharSize{0.5f, 1.8f};
  Corvane::String m_sActionData;
  Corvane::String m_sPostAttachScript;
};

class CharacterResourceInstance : public Corvane::EntityResourceInstance {
  CV_CLASS(CharacterResourceInstance, Corvane::EntityResourceInstance)
  CV_TYPE_NAME("CharacterResourceInstance")
  CV_MASTER(CharacterResourceInstance)

 public:
  const char* GetClassName() const override { return "CharacterResourceInstance"; }
  bool CanDelete() override;
  // The owner takes the master's like-named properties.
  void onAttach(Corvane::Entity* entity) override;

  CharacterResource* GetCharacterResource() const { return dynamic_cast<CharacterResource*>(GetMaster()); }
};

class CharacterManager : public Corvane::EntityResourceManager {
  CV_CLASS(CharacterManager, Corvane::EntityResourceManager)
  CV_TYPE_NAME("CharacterManager")
  CV_SINGLETON()

 public:
  CharacterManager();
  ~CharacterManager() override;

  static CharacterManager* Get();

  const char* GetClassName() const override { return "CharacterManager"; }
  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  void Init() override;
  const char* GetListName() const override { return "Characters"; }
  bool HasResourceList() const override { return true; }

  // Fills the resources of all 36 creature types through "ImportFromLua(%u)".
  void ImportFromLua();
  Corvane::Variant* ImportFromLuaFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  // The resource of a creature type, or null.
  CharacterResource* FindType(int32_t creatureType);
};

// The global character manager, set in Init.
extern CharacterManager* gCharacterManager;
