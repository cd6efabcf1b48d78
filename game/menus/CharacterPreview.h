// The lobby's character preview: where it goes on the screen (a viewport in
// back-buffer pixels), how opaque it is, and its turn, which follows the
// clock so that it turns at the same speed at any frame rate. It draws the
// chosen character's skinned model (and the weapon in its hand) from a scene
// of its own into that viewport.
#pragma once
#include <cstdint>

namespace Corvane {

class Actor;
class Camera;
class RenderScene;
class Scene;
class SkinModel;
class SkinModelInstance;

class CharacterPreview {
 public:
  // Radians a second.
  static constexpr float TURN_SPEED = 0.8f;
  static constexpr const char* WEAPON_MODEL = "Weapons/AK47";
  static constexpr const char* WEAPON_BONE = "grip_r";

  CharacterPreview() = default;
  ~CharacterPreview();
  CharacterPreview(const CharacterPreview&) = delete;
  CharacterPreview& operator=(const CharacterPreview&) = delete;

  void Place(int32_t x, int32_t y, int32_t width, int32_t height, float alpha);
  void Switch(bool on) { m_bEnabled = on; }
  bool IsEnabled() const { return m_bEnabled; }
  const int32_t* GetViewport() const { return m_aViewport; }
  float GetAlpha() const { return m_fAlpha; }
  // The character shown and its turn after seconds more (the turn starts
  // again from 0 when the character changes); then, with a renderer, the
  // model drawn into the viewport.
  void Render(int32_t character, float seconds);
  int32_t GetCharacter() const { return m_iCharacter; }
  float GetAngle() const { return m_fAngle; }
  // The skinned model's name of a chosen character (0..3, else the question mark).
  static const char* ModelName(int32_t character);
  // The character's model instance once it is shown (null while its model is missing).
  SkinModelInstance* GetModelInstance() const;
  // The weapon's model instance while the character holds it (null otherwise).
  SkinModelInstance* GetWeaponInstance() const;
  // Whether the character holds the weapon (on by default).
  void SetWeaponShown(bool shown) { m_bWeaponShown = shown; }
  // Whether a model was drawn into the viewport by the last Render.
  bool WasDrawn() const { return m_bDrawn; }

 private:
  bool MakeScene();
  void FreeScene();
  // Sets the character's model and the weapon; false without a model.
  bool ChooseModel(int32_t character);
  void PlaceWeapon(SkinModelInstance* instance);
  void Draw();

  bool m_bEnabled = false;
  int32_t m_aViewport[4] = {0, 0, 0, 0};
  float m_fAlpha = 1.0f;
  int32_t m_iCharacter = -1;
  float m_fAngle = 0.0f;
  bool m_bDrawn = false;
  bool m_bWeaponShown = true;
  bool m_bSceneFailed = false;
  Scene* m_pScene = nullptr;
  RenderScene* m_pRenderScene = nullptr;
  Camera* m_pCamera = nullptr;
  Actor* m_pCharacter = nullptr;
  Actor* m_pWeapon = nullptr;
  // The models last drawn, for the log.
  const SkinModel* m_pShownModel = nullptr;
  const SkinModel* m_pShownWeapon = nullptr;
};

}  // namespace Corvane
