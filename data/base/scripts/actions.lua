-- The actions demo (console: gScriptManager.Run('actions')): on the mission's
-- map three creatures run their actions: one walks (Move), one turns by 90
-- degrees every two seconds (Turn) and one fades out (Fade out) and ends.
local map = gSceneManager.Find('Map')
if not map then
  print('actions: start a mission first')
  return
end
local walker = gGame.Spawn(5, Vector3(-3, 0, 4), 90)
local turner = gGame.Spawn(6, Vector3(0, 0, 4), 0)
local fader = gGame.Spawn(12, Vector3(3, 0, 4), 180)
local walkerName, turnerName = walker.Name, turner.Name
Sleep(0.5)
fader.RunAction(16)
print('actions: walking, turning, fading out')
local heading, elapsed, turnTime = 0, 0, 0
while gSceneManager.Find(walkerName) and gSceneManager.Find(turnerName) and elapsed < 20 do
  walker.RunAction(1)
  if turnTime <= 0 then
    heading = (heading + 90) % 360
    -- Target and current heading as two 16-bit values.
    turner.RunActionInt(31, heading, turner.GetYaw(), 0)
    turnTime = 2
  end
  local dt = gApplication.GetDT()
  elapsed = elapsed + dt
  turnTime = turnTime - dt
  Sleep(0)
end
print('actions: done')
