-- A level map in fog: a flat level without its own terrain material (so the
-- map's default "Intro" material), seen low from its south edge through the
-- camera "eye". The near ground shows its colour, the far ground fades into
-- the orange fog colour, and the blue sky (the level's vertical fog colour)
-- fills the frame above the far edge. The level names the colour correction
-- "Demo/Grade" as its preset.
gSceneManager.Load('mapfog.scene')
local eye = gSceneManager.Find('eye')
while not eye do
  Sleep(0.1)
  eye = gSceneManager.Find('eye')
end
gSceneManager.Camera = eye
