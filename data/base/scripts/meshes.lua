-- Loads the mesh demo scene and, once its camera "meshEye" is there, makes it
-- the active camera: the red cube then stands in the middle of the frame.
gSceneManager.Load('meshes.scene')
local eye = gSceneManager.Find('meshEye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('meshEye')
end
gSceneManager.Camera = eye
