-- Loads the skinned-model demo scene: the demo rig, drawn with the game
-- material and skinned on the graphics card, walks in front of its camera
-- "skinEye", lit by the sun.
gSceneManager.Load('skins.scene')
local eye = gSceneManager.Find('skinEye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('skinEye')
end
gSceneManager.Camera = eye
