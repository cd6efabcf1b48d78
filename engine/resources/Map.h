// The level map: the level's root entity, one per level scene, named "Map".
// It owns the level's terrain (made through the terrain creator the models
// library installs), carries the visual, terrain, grass and water settings
// that the terrain and the game's materials read, and while it is the current
// map it loads, updates and draws the terrain.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/resources/GameActor.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/MapTerrain.h"

namespace Corvane {

class Actor;
class ResourceInstance;

// The mission's objectives, which live above the map: the map's restart asks
// them to choose the run once every actor has restarted.
class IMapObjectives {
 public:
  virtual ~IMapObjectives() = default;
  virtual void RestartObjectives() = 0;
};

class Map : public GameActor, public MapRegistry {
  CV_CLASS(Map, GameActor)
  CV_TYPE_NAME("Map")
  CV_MASTER(Map)

 public:
  static constexpr float DEFAULT_SIZE = 256.0f;
  static constexpr float MIN_SIZE = 32.0f;
  static constexpr float MAX_SIZE = 1024.0f;
  static constexpr int32_t MIN_BLOCK_SIZE = 4;
  static constexpr int32_t MAX_BLOCK_SIZE = 128;
  // Pass bits of the map's drawing: terrain and roads in pass 0, ground meshes
  // in passes 1 and 3, water in pass 3.
  static constexpr uint32_t PASS_TERRAIN = 1u << 0;
  static constexpr uint32_t PASS_GROUND = 1u << 1;
  static constexpr uint32_t PASS_WATER = 1u << 3;
  // The level's defaults for an empty "Material" and "WaterParts".
  static constexpr const char* DEFAULT_MATERIAL = "Intro";
  static constexpr const char* DEFAULT_WATER_PARTS = "FX/WaterParts";
  // Passes 0, 1 and 3 once in a scene.
  static constexpr uint32_t RENDER_MASK = 11;

  Map();
  ~Map() override;

  const char* GetClassName() const override { return "Map Entity"; }
  void RegisterProperties(const char* typeName) override;
  // Entity's Init, then the terrain from the installed creator.
  void Init() override;
  // While current: the terrain's update; then the entity's.
  void Update() override;
  bool CanUnload() override;
  bool CanDelete() override;
  // The bullet list emptied; the fake perspective's planes applied again.
  bool onLoad() override;
  void onUnload() override;
  void onAddToScene() override;
  void onRemoveFromScene() override;

  // Drawing for the passes in passMask; roads, ground meshes and water only with colour writes on.
  void Render(uint32_t passMask, bool colorWrites);
  // Once per frame before the passes: the terrain marks what camera sees.
  void CullBlocks(Camera* camera);

  // The current map: the first map added to a scene, until it leaves it.
  static Map* GetCurrent();
  bool IsCurrent() const { return m_bCurrent; }

  IMapTerrain* GetTerrain() const { return m_pTerrain; }
  // Script method "IsTerrainReady": the terrain is loaded and its body handed to the physics manager.
  Variant* IsTerrainReadyFN(Variant* result, uint32_t argc, Variant* argv);

  // Back to the level's start: actors, objectives and the map objects' tables.
  void Restart() override;
  // Script method "Restart".
  Variant* RestartFN(Variant* result, uint32_t argc, Variant* argv);

  // One frame of ground movement of character at velocity (vx, vz) per
  // second, offset above the ground; the new position, which the caller applies.
  static Vector3 MoveCharacter(Map* map, GameActor* character, float vx, float vz, float offset);
  // The terrain normal under (x, z); (0, 1, 0) without a terrain.
  static Vector3 GetTerrainNormal(Map* map, float x, float z);
  // How far inside the terrain's edge the playable area ends.
  static constexpr float PLAYABLE_MARGIN = 1.0f;
  // Whether (x, z) lies in the playable area: the terrain's square, centred
  // on the origin, less the margin.
  bool IsInPlayableArea(float x, float z) const;
  // Moves (x, z) to the nearest point of the playable area; true when it moved
  // (a point that is not a number goes to the middle).
  bool ClampToPlayableArea(float& x, float& z) const;
  // The far distance the game camera eases towards: "OverrideFarPlane", or 400 for 0.
  float GetFarPlaneTarget() const { return m_fOverrideFarPlane != 0.0f ? m_fOverrideFarPlane : 400.0f; }
  bool HasNavigationMap() const { return m_bNavigationMap; }
  const Vector2& GetFogParams() const { return m_vFogParams; }
  const Vector4& GetAmbient() const { return m_vAmbient; }
  ResourceInstance* GetMinimap() const { return m_pMinimap; }
  ResourceInstance* GetWaterParts() const { return m_pWaterParts; }
  ResourceInstance* GetColorCorrectionPreset() const { return m_pColorCorrectionPreset; }
  // The data name of a level file, folder + "/" + the scene's name + extension,
  // when it stays inside folder; false, with an error logged, when not.
  static bool LevelFileName(const char* folder, const std::string& sceneName, const char* extension,
                            std::string& out);

  // Property setters.
  void SetAmbientCB(const Variant* value, uint32_t element);
  void SetLightAngleCB(const Variant* value, uint32_t element);
  void SetLightColorCB(const Variant* value, uint32_t element);
  void SetMakeMinimapCB(const Variant* value, uint32_t element);
  void SetMinimapCB(const Variant* value, uint32_t element);
  void SetColorCorrectionPresetCB(const Variant* value, uint32_t element);
  void SetWaterPartsCB(const Variant* value, uint32_t element);
  void SetFogEnabledCB(const Variant* value, uint32_t element);
  void SetVerticalFogEnabledCB(const Variant* value, uint32_t element);
  void SetFogColorCB(const Variant* value, uint32_t element);
  void SetVerticalFogColorCB(const Variant* value, uint32_t element);
  void SetFogParamsCB(const Variant* value, uint32_t element);
  void SetVerticalFogParamsCB(const Variant* value, uint32_t element);
  // "EnabledFP": the frustum's top and bottom planes are not tested while on.
  void SetEnabledFPCB(const Variant* value, uint32_t element);
  // The game camera's settings: stored, then "EnabledFP" applied again.
  template <float Map::*Field>
  void SetCameraSettingCB(const Variant* value, uint32_t element);
  void SetSizeCB(const Variant* value, uint32_t element);
  void SetBlockSizeCB(const Variant* value, uint32_t element);
  void SetMaterialCB(const Variant* value, uint32_t element);
  void SetGrassMaterialCB(const Variant* value, uint32_t element);
  void SetGrassMeshCB(const Variant* value, uint32_t element);
  void SetGrassDensityCB(const Variant* value, uint32_t element);
  void SetWaterMaterialCB(const Variant* value, uint32_t element);

  // Typed setters through the property setters.
  void SetSize(const Vector2& size);
  void SetBlockSize(int32_t blockSize);
  void SetGrassDensity(int32_t density);

  // What the terrain chose, written back without the setters' effects.
  void StoreTerrainSize(const Vector2& size) { m_vSize = size; }
  void StoreGrassDensity(int32_t density) { m_iGrassDensity = density; }

  bool IsFakePerspective() const { return m_bEnabledFP; }
  float GetCameraHeight() const { return m_fCameraHeight; }
  float GetCameraOffset() const { return m_fCameraOffset; }
  float GetCameraFov() const { return m_fCameraFov; }
  float GetOrigCameraHeight() const { return m_fOrigCameraHeight; }
  float GetOrigCameraOffset() const { return m_fOrigCameraOffset; }
  // The low 16 bits of "CharGridWeight" as a signed number.
  int32_t GetCharacterGridWeight() const { return static_cast<int16_t>(m_iCharGridWeight); }

  const Vector3& GetSkyZenith() const { return m_vSkyZenith; }
  const Vector3& GetSkyHorizon() const { return m_vSkyHorizon; }
  const Vector3& GetHemiSphereSky() const { return m_vHemiSphereSky; }
  const Vector3& GetHemiSphereGround() const { return m_vHemiSphereGround; }
  const Vector3& GetRimColor() const { return m_vRimColor; }
  const Vector2& GetMapSize() const { return m_vSize; }
  int32_t GetBlockSize() const { return m_iBlockSize; }
  ResourceInstance* GetMaterial() const { return m_pMaterial; }
  ResourceInstance* GetGrassMaterial() const { return m_pGrassMaterial; }
  ResourceInstance* GetGrassMesh() const { return m_pGrassMesh; }
  int32_t GetGrassDensity() const { return m_iGrassDensity; }
  const Vector2& GetGrassSize() const { return m_vGrassSize; }
  float GetGrassVisibility() const { return m_fGrassVisibility; }
  bool IsWaterEnabled() const { return m_bEnableWater; }
  ResourceInstance* GetWaterMaterial() const { return m_pWaterMaterial; }
  float GetWaterLevel() const { return m_fWaterLevel; }

 protected:
  static std::string CurrentSceneName();
  // The level's sun "SunLight" and sky "Sky", made unless the scene has them.
  static void MakeSunAndSky();
  static Actor* FindSun();
  // The empty "Material" and "WaterParts" take the level's defaults.
  void AttachDefaults();
  // The texture "_brevin/minimap_<n>" of the picture fileName into "Minimap".
  void MakeMinimapTexture(const std::string& fileName);
  // Detaches "Minimap" and deletes its texture.
  void DeleteMinimapTexture();
  // Clears the path grid and loads the scene's navigation map (none for an empty name).
  void LoadNavigationMap(const std::string& sceneName);
  static void ApplyColorCorrection();
  // The game camera's far distance eases towards the map's; the fog ends follow it.
  void EaseFarPlaneAndFog();
  void ApplyFogDistances(float zFar);
  // Every fog setting to the renderer.
  void ApplyFog();
  // Whether a fog setter may pass its value to the renderer now (main thread);
  // otherwise the whole fog goes at the next Update.
  bool FogReachesRenderer();

  IMapTerrain* m_pTerrain = nullptr;
  bool m_bCurrent = false;

  // Objectives.
  int32_t m_iObjectivePercentage = 100;
  // Fake perspective and the game camera.
  bool m_bEnabledFP = false;
  float m_fPositionFP = 20.0f;
  float m_fHeightFP = -160.0f;
  float m_fCameraHeight = 15.0f;
  float m_fCameraOffset = 15.0f;
  float m_fCameraFov = 45.0f;
  float m_fOrigCameraHeight = 15.0f;
  float m_fOrigCameraOffset = 15.0f;
  float m_fOrigCameraFov = 45.0f;
  // Path finding.
  int32_t m_iCharGridWeight = 14;
  // Visual.
  Vector3 m_vSkyZenith{0.2f, 0.2f, 0.4f};
  Vector3 m_vSkyHorizon{0.5f, 0.5f, 0.8f};
  Vector3 m_vHemiSphereSky{0.2f, 0.2f, 0.4f};
  Vector3 m_vHemiSphereGround{0.3f, 0.3f, 0.1f};
  Vector3 m_vRimColor{1.0f, 1.0f, 1.0f};
  Vector4 m_vAmbient{0.5f, 0.5f, 0.5f, 0.5f};
  ResourceInstance* m_pColorCorrectionPreset = nullptr;
  Vector2 m_vLightAngle{0.0f, 0.0f};
  Vector3 m_vLightColor{1.0f, 1.0f, 1.0f};
  bool m_bMakeMinimap = false;
  Vector4 m_vMinimapGroundColor{0.1f, 0.2f, 0.1f, 0.5f};
  Vector4 m_vMinimapWaterColor{0.1f, 0.1f, 0.5f, 0.5f};
  ResourceInstance* m_pMinimap = nullptr;
  // Fog.
  bool m_bFogEnabled = true;
  bool m_bVerticalFogEnabled = false;
  Vector3 m_vFogColor{0.5f, 0.5f, 0.8f};
  Vector3 m_vVerticalFogColor{0.5f, 0.5f, 0.5f};
  Vector2 m_vFogParams{200.0f, 400.0f};
  Vector2 m_vVerticalFogParams{200.0f, 400.0f};
  float m_fOverrideFarPlane = 0.0f;
  // Terrain.
  float m_fWalkableSlope = 45.0f;
  Vector2 m_vSize{DEFAULT_SIZE, DEFAULT_SIZE};
  ResourceInstance* m_pMaterial = nullptr;
  int32_t m_iBlockSize = 16;
  // Grass.
  ResourceInstance* m_pGrassMaterial = nullptr;
  ResourceInstance* m_pGrassMesh = nullptr;
  int32_t m_iGrassDensity = 2;
  Vector2 m_vGrassSize{1.0f, 1.0f};
  float m_fGrassVisibility = 96.0f;
  // Water.
  bool m_bEnableWater = false;
  ResourceInstance* m_pWaterMaterial = nullptr;
  float m_fWaterLevel = -1.0f;
  ResourceInstance* m_pWaterParts = nullptr;
  float m_fMapRoadBias = -0.00001f;
  float m_fMapRoadBiasScale = -10.0f;

  bool m_bNavigationMap = false;
  // The scene grid was enabled once the terrain was ready.
  bool m_bGridEnabled = false;
  // Set by a load on a loading thread: the next update applies the plane mask.
  std::atomic<bool> m_bLoadedFP{false};
  std::atomic<bool> m_bFogPending{false};
};

}  // namespace Corvane
