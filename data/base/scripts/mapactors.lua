-- The map actors demo, run in the mission: the shoot manager's Explode sets
-- off a blast at the second barrel; its countdown runs, it explodes through
-- its own weapon and the blast carries on to the barrels beside it. Each
-- second the barrels' health and state are printed.
local map = gSceneManager.Find('Map')
if not map then
  print('mapactors: no mission is playing; start the game without -nogame')
  return
end
gPhysicManager.Enabled = true

local names = {'barrel01', 'barrel02', 'breakableCrate'}
local blast = gWeaponManager.Find('Demo/BarrelBlast')
local target = gSceneManager.Find('barrel02')
if not blast or not target then
  print('mapactors: the demo barrels or their blast are missing')
  return
end
gShootManager.Explode(target.Pos, blast, map)

local second, seconds = 0, 0
while seconds < 8 do
  second = second + gApplication.GetDT()
  if second >= 1 then
    second = second - 1
    seconds = seconds + 1
    local parts = {}
    for _, name in ipairs(names) do
      local a = gSceneManager.Find(name)
      if a then parts[#parts + 1] = string.format('%s %.0f', name, a.Health) end
    end
    print('mapactors: ' .. table.concat(parts, ', '))
  end
  Sleep(0)
end
