-- The actions demo (console: gScriptManager.Run('actions')): on the mission's
-- map creatures run their actions: one walks (Move), one turns by 90 degrees
-- every two seconds (Turn), one dashes and evades, one flinches and is
-- knocked back, one burns, one freezes, one is electrified, one fades out
-- (Fade out) and ends, and a boss whose Spawn flies the demo camera path.
local map = gSceneManager.Find('Map')
if not map then
  print('actions: start a mission first')
  return
end
local walker = gGame.Spawn(5, Vector3(-3, 0, 4), 90)
local turner = gGame.Spawn(6, Vector3(0, 0, 4), 0)
local fader = gGame.Spawn(12, Vector3(3, 0, 4), 180)
local dasher = gGame.Spawn(6, Vector3(-6, 0, 2), 0)
local flincher = gGame.Spawn(5, Vector3(6, 0, 2), 270)
local burner = gGame.Spawn(12, Vector3(-3, 0, 8), 180)
local freezer = gGame.Spawn(12, Vector3(0, 0, 8), 180)
local shocked = gGame.Spawn(5, Vector3(3, 0, 8), 180)
local walkerName, turnerName = walker.Name, turner.Name
-- Each model loads on the loader's threads, and its arrival starts the
-- creature afresh (its Spawn, every earlier request dropped): the actions are
-- asked for once every model is there (on a busy machine that takes a while).
local function HasModel(c)
  local bone = c.GetBoneTransform('Bip01 Spine1')
  return bone ~= nil and bone.Pos ~= nil
end
local waited = 0
while waited < 30 do
  local all = true
  for _, c in ipairs({walker, turner, fader, dasher, flincher, burner, freezer, shocked}) do
    if not HasModel(c) then all = false end
  end
  if all then break end
  waited = waited + gApplication.GetDT()
  Sleep(0)
end
Sleep(0.5)
fader.RunAction(16)
-- Hot and cold: the body heat relaxes back to its maximum at 40 a second.
burner.BodyHeatRecovery = 40
burner.BodyHeat = 250
burner.RunAction(18, 1)
freezer.BodyHeatRecovery = 40
freezer.BodyHeat = -100
freezer.RunAction(18)
shocked.RunAction(20)
-- The boss last: its spawn takes the game camera for the path's two seconds.
gGame.Spawn(35, Vector3(0, 0, 12), 180)
print('actions: walking, turning, dashing, evading, flinching, burning, freezing, electrified, fading out')
local heading, elapsed, turnTime, moveTime = 0, 0, 0, 0
local moves = 0
while gSceneManager.Find(walkerName) and gSceneManager.Find(turnerName) and elapsed < 20 do
  walker.RunAction(1)
  if turnTime <= 0 then
    heading = (heading + 90) % 360
    -- Target and current heading as two 16-bit values.
    turner.RunActionInt(31, heading, turner.GetYaw(), 0)
    turnTime = 2
  end
  -- RunAction passes its parameters as floats: headings, sides, hit directions.
  if moveTime <= 0 then
    moves = moves + 1
    if moves % 2 == 1 then
      dasher.RunAction(3, heading)
      flincher.RunAction(11, 1, 0)
    else
      -- Evade keeping the aim on north, to one side and then the other.
      dasher.RunAction(2, 0, moves % 4)
      flincher.RunAction(14, 270)
    end
    moveTime = 1.5
  end
  local dt = gApplication.GetDT()
  elapsed = elapsed + dt
  turnTime = turnTime - dt
  moveTime = moveTime - dt
  Sleep(0)
end
print('actions: done')
