-- Loads the shadowed rig scene: the demo rig, drawn with the game material,
-- lies flat under the camera "shadowRigEye"; the sun "SunLight" shines
-- in at 45 degrees past a box that shades the rig's legs while its chest and
-- arm stay in the sun.
gSceneManager.Load('shadowrig.scene')
local eye = gSceneManager.Find('shadowRigEye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('shadowRigEye')
end
gSceneManager.Camera = eye
