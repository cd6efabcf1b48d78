-- Loads the physics demo scene, switches physics on and watches from the
-- camera "eye": the boxes fall onto the ground and come to rest on it, one
-- on the red rock, a static body of shape Mesh built from its cube mesh.
gSceneManager.Load('demo_physics.scene')
local eye = gSceneManager.Find('eye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('eye')
end
gSceneManager.Camera = eye
gPhysicManager.Enabled = true
