-- Loads shadermat.scene and, once its camera "shaderEye" is there, makes it the
-- active camera: a cube drawn with the shader material's own shaders stands
-- green in the middle.
gSceneManager.Load('shadermat.scene')
local eye = gSceneManager.Find('shaderEye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('shaderEye')
end
gSceneManager.Camera = eye
