-- Loads the lit demo scene in the background and, once its camera "eye" is
-- there, makes it the active camera: from then on the scene updates its
-- objects and the renderer draws for that camera.
gSceneManager.Load('demo_lit.scene')
local eye = gSceneManager.Find('eye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('eye')
end
gSceneManager.Camera = eye
