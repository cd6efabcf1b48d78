-- Loads hill.scene and, once its camera "hillEye" is there, makes it the
-- active camera: the hill height map, lit by the sun.
gSceneManager.Load('hill.scene')
local eye = gSceneManager.Find('hillEye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('hillEye')
end
gSceneManager.Camera = eye
