-- Loads the skinned-model demo scene: the demo rig walks in front of its
-- camera "skinEye". The basic material does not skin on the graphics card, so
-- the rig is skinned on the processor.
gSkinModelManager.ForceSoftwareSkinning = true
gSceneManager.Load('skins.scene')
local eye = gSceneManager.Find('skinEye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('skinEye')
end
gSceneManager.Camera = eye
