-- The burning shed demo, run in the mission: a shed made from the map actor
-- template "Demo/BurningShed" stands by a scorch mark on the ground, and a
-- creature sprays flame at it. The spray lights the burn point nearest to
-- it, the fire heats the ground and spreads along the shed's burn path, and
-- the shed darkens towards its burned material. Each second the shed's
-- health is printed.
dofile('scripts/demokit.lua')
if not DemoKit.InMission('shed') then return end

local shed = gSceneManager.Create('demoShed', 'MapActor')
shed.Pos = Vector3(-14, 0, -12)
shed.ActivationType = 2
shed.Template = gUserDataManager.Find('Demo/BurningShed')

local mark = gSceneManager.Create('demoScorch', 'GroundMesh')
mark.Pos = Vector3(-14, 0, -8)
mark.Size = Vector2(4, 3)
mark.Material = gMaterialManager.Find('Demo/Blood')

local flamer = DemoKit.Spawn(5, -14, -6, 180, 1)
flamer.ActivationType = 2
flamer.Weapon = gWeaponManager.Find('Demo/Flamer')
local flamerName = flamer.Name
Sleep(0)

local second, seconds = 0, 0
while seconds < 20 and gSceneManager.Find(flamerName) do
  if seconds < 3 then
    local held = flamer.Weapon
    if type(held) ~= 'number' then held.OpenFire(shed.Pos + Vector3(0, 1, 0), 0, false) end
  end
  second = second + gApplication.GetDT()
  if second >= 1 then
    second = second - 1
    seconds = seconds + 1
    print(string.format('shed: health %.0f', shed.Health))
  end
  Sleep(0)
end
