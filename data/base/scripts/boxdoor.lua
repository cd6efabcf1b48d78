-- The pick-up box and door demo, run in the mission: a blast at the demo's
-- pick-up box breaks it and it drops its pick-ups; the demo door in the
-- wall's doorway opens by Use and shuts again. Each half second the box's
-- health, its drop and the door's state are printed.
dofile('scripts/demokit.lua')
if not DemoKit.InMission('boxdoor') then return end

local box = gSceneManager.Find('pickupBox01')
local door = gSceneManager.Find('door01')
local blast = gWeaponManager.Find('Demo/BarrelBlast')
if not box or not door or not blast then
  print('boxdoor: the demo box, door or blast is missing')
  return
end
gShootManager.Explode(box.Pos, blast, gSceneManager.Find('Map'))
door.Use(0)

local tick, seconds = 0, 0
while seconds < 4 do
  tick = tick + gApplication.GetDT()
  if tick >= 0.5 then
    tick = tick - 0.5
    seconds = seconds + 0.5
    local drop = gSceneManager.Find('ZTemp/pickupBox01/pickups')
    print(string.format('boxdoor: box health %.0f, %s, door %s', box.Health,
                        drop and 'a pick-up dropped' or 'nothing dropped', door.Open and 'open' or 'shut'))
    if seconds == 2 then door.Use(0) end
  end
  Sleep(0)
end
