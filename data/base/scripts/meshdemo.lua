-- The mesh demo: loads the scene of generated and imported meshes and looks
-- through its camera "showcase" once it is there.
gSceneManager.Load('demo_meshes.scene')
local eye = gSceneManager.Find('showcase')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('showcase')
end
gSceneManager.Camera = eye
