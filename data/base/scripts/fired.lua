-- Loads the game-material cube scene and, once its camera "firedEye" is
-- there, makes it the active camera: a cube drawn with the game material, lit
-- from the left by one directional light.
gSceneManager.Load('fired.scene')
local eye = gSceneManager.Find('firedEye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('firedEye')
end
gSceneManager.Camera = eye
