-- Loads models.scene and, once its camera "modelEye" is there, makes it the
-- active camera: the crate model (the cube file drawn through the model
-- manager with the red material) stands in the middle.
gSceneManager.Load('models.scene')
local eye = gSceneManager.Find('modelEye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('modelEye')
end
gSceneManager.Camera = eye
