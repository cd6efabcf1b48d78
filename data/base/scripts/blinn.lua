-- Loads the lit cube scene and, once its camera "blinnEye" is there, makes it
-- the active camera: a Blinn cube lit from the left by one directional light.
gSceneManager.Load('blinn.scene')
local eye = gSceneManager.Find('blinnEye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('blinnEye')
end
gSceneManager.Camera = eye
