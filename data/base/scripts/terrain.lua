-- Loads the terrain demo scene: the level map's terrain (scenes/terrain.hmap,
-- four layers in its four quarters, grass on every block) seen from the
-- camera "eye"; once the terrain stands in the physics world, physics goes on
-- and the boxes fall onto the terrain and come to rest on it.
gSceneManager.Load('terrain.scene')
local eye = gSceneManager.Find('eye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('eye')
end
gSceneManager.Camera = eye
local map = gSceneManager.Find('Map')
while not (map and map.IsTerrainReady()) do
  Sleep(0.1)
  map = gSceneManager.Find('Map')
end
gPhysicManager.Enabled = true
