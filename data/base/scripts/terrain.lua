-- Loads the terrain demo scene: the level map's terrain (scenes/terrain.hmap,
-- four layers in its four quarters, grass on every block) seen from the
-- camera "eye"; the boxes fall onto the terrain and come to rest on it.
-- The game switches physics on at start-up: it goes off while the scene loads,
-- so that no box falls before the terrain's ground is there, and on again once
-- the terrain is ready (its ground and the boxes enter the world together).
gPhysicManager.Enabled = false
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
