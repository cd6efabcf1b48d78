-- Loads the panelparts.scene and, once its camera "partsEye" is there, makes it
-- the active camera: the panel whose halves move one by one fills the middle of the frame.
gSceneManager.Load('panelparts.scene')
local eye = gSceneManager.Find('partsEye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('partsEye')
end
gSceneManager.Camera = eye
