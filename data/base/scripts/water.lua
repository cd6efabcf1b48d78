-- Loads the water demo scene: the demo terrain with its water level at -1,
-- so the low, near half of the slope lies under a rippling blue surface and
-- the high, far half stands dry, seen from the camera "eye".
gSceneManager.Load('water.scene')
repeat
  Sleep(0.1)
  local eye = gSceneManager.Find('eye')
  if eye then gSceneManager.Camera = eye end
until eye
