-- Marks on the ground: the demo terrain seen from above through the camera
-- "eye", with a red road laid across it in front and a magenta ground mark
-- (a GroundMesh) behind it, both following the slope.
gSceneManager.Load('groundmarks.scene')
local eye = gSceneManager.Find('eye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('eye')
end
gSceneManager.Camera = eye
