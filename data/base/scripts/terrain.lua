-- Loads the terrain demo scene: the level map's terrain (scenes/terrain.hmap,
-- four layers in its four quarters) seen from the camera "eye", with physics
-- on so that the boxes fall onto the terrain and come to rest on it.
gSceneManager.Load('terrain.scene')
local eye = gSceneManager.Find('eye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('eye')
end
gSceneManager.Camera = eye
gPhysicManager.Enabled = true
