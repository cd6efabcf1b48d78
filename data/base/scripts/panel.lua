-- Loads the panel scene and, once its camera "panelEye" is there, makes it
-- the active camera: the textured OBJ panel fills the middle of the frame.
gSceneManager.Load('panel.scene')
local eye = gSceneManager.Find('panelEye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('panelEye')
end
gSceneManager.Camera = eye
