-- The particle demo: a fire with its smoke, a fountain of sparks and a cloud
-- of GPU particles over the floor, seen through the camera "fireside".
gRenderer.ClearColor = Vector4(0.05, 0.05, 0.1, 1)
gSceneManager.Load('demo_particles.scene')
local eye = gSceneManager.Find('fireside')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('fireside')
end
gSceneManager.Camera = eye
