-- Loads the shadow scene and, once its camera "shadowEye" is there, makes it
-- the active camera: the game renderer draws the sun's shadow maps from the
-- light "SunLight", straight above, and the box's shadow falls on the floor.
gSceneManager.Load('shadows.scene')
local eye = gSceneManager.Find('shadowEye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('shadowEye')
end
gSceneManager.Camera = eye
