-- The gameplay camera over the level map: loads the terrain demo scene (its
-- map draws the terrain, fog and sky), adds the game actor "walker" (network
-- id 1, the player the cameras follow), the game camera node and "GameCam",
-- and looks through it while the walker circles over the terrain. The camera
-- turns a quarter now and then, shakes, and blends over to the fixed node
-- "overview" and back. Physics is off while the scene loads and goes on once
-- the terrain is ready, so that nothing falls before the ground is there.
gPhysicManager.Enabled = false
gSceneManager.Load('terrain.scene')
local map = gSceneManager.Find('Map')
while not map do
  Sleep(0.1)
  map = gSceneManager.Find('Map')
end
local walker = gSceneManager.Create('walker', 'GameActor')
walker.NetworkID = 1
walker.ActivationType = 2
local overview = gSceneManager.Create('overview', 'CameraNode')
overview.Pos = Vector3(0, 40, -40)
overview.Rot = Quaternion(0.382683, 0, 0, 0.92388)
gSceneManager.Create('GameCameraNode', 'GameCameraNode')
local cam = gSceneManager.Create('GameCam', 'GameCamera')
Sleep(0)
gSceneManager.Camera = cam
cam.SetCamera('GameCameraNode', 0)

local t = 0
local turn = 0
local step = 0
local physicsOn = false
while gSceneManager.Find('walker') == walker do
  local dt = gApplication.GetDT()
  t = t + dt
  walker.Pos = Vector3(20 * math.sin(t * 0.4), 0, 20 * math.cos(t * 0.4))
  if not physicsOn and map.IsTerrainReady() then
    physicsOn = true
    gPhysicManager.Enabled = true
  end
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
