-- The decals and lights scene: a floor seen from above at 45 degrees through
-- its camera "decalEye", lit by a weak fill light. Spot lights, decals and the post
-- process's effects are shown on it.
gSceneManager.Load('decals.scene')
local eye = gSceneManager.Find('decalEye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('decalEye')
end
gSceneManager.Camera = eye
