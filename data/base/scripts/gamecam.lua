-- The gameplay camera: loads a scene where the game actor "walker" (network
-- id 1, the player the cameras follow) walks a circle with its red body, makes
-- the game camera node and "GameCam", and looks through it. The camera turns
-- a quarter now and then, shakes, and cuts over to the fixed node "overview"
-- and back.
gSceneManager.Load('demo_gamecam.scene')
local walker = gSceneManager.Find('walker')
while not walker do
  Sleep(0.1)
  walker = gSceneManager.Find('walker')
end
local body = gSceneManager.Find('walkerBody')
gSceneManager.Create('GameCameraNode', 'GameCameraNode')
local cam = gSceneManager.Create('GameCam', 'GameCamera')
Sleep(0)
gSceneManager.Camera = cam
cam.SetCamera('GameCameraNode', 0)

local t = 0
local turn = 0
local step = 0
while gSceneManager.Find('walker') == walker do
  local dt = gApplication.GetDT()
  t = t + dt
  local x, z = 10 * math.sin(t * 0.5), 10 * math.cos(t * 0.5)
  walker.Pos = Vector3(x, 0, z)
  if body then body.Pos = Vector3(x, 0, z) end
  if t - turn > 6 then
    turn = t
    step = step + 1
    if step % 3 == 0 then
      cam.SetCamera('overview', 0.5)
    else
      cam.SetCamera('GameCameraNode', 0.5)
      cam.Rotation = (cam.Rotation + 90) % 360
      cam.Shake(0.6, 0.5)
    end
  end
  Sleep(0)
end
