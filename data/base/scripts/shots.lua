-- The shots demo, run in the mission: a creature holds a beam gun on
-- another, a second one sprays flame at it, and a third throws grenades that
-- burst into fire bombs and leave burning ground; a fourth holds the lock-on
-- gun on a group, whose hit chains lock beams to the creatures beside it.
-- Each second the live beams, sprays and fire volumes are printed.
dofile('scripts/demokit.lua')
if not DemoKit.InMission('shots') then return end

local function Creature(x, z, yaw, team)
  local c = DemoKit.Spawn(5, x, z, yaw, team)
  c.ActivationType = 2
  return c
end
local target = Creature(6, 10, 180, 2)
target.Invulnerable = true
local beamer = Creature(2, 0, 0, 1)
local flamer = Creature(6, 5, 0, 1)
local thrower = Creature(10, 0, 0, 1)
local group = Creature(-4, 12, 180, 2)
group.Invulnerable = true
for _, x in ipairs({-5, -3}) do Creature(x, 15, 180, 2).Invulnerable = true end
local locker = Creature(-4, 2, 0, 1)
locker.Weapon = gWeaponManager.Find('Tesla_Gun/1_Launcher')
beamer.Weapon = gWeaponManager.Find('Demo/BeamGun')
flamer.Weapon = gWeaponManager.Find('Demo/Flamer')
thrower.Weapon = gWeaponManager.Find('Demo/Grenade')
local beamerName = beamer.Name
Sleep(0)

local second, throw = 0, 0
while gSceneManager.Find(beamerName) do
  local aim = target.Pos + Vector3(0, 1, 0)
  for _, c in ipairs({beamer, flamer}) do
    local held = c.Weapon
    if type(held) ~= 'number' then held.OpenFire(aim, 0, false) end
  end
  local locking = locker.Weapon
  if type(locking) ~= 'number' then locking.OpenFire(group.Pos + Vector3(0, 1, 0), 0, false) end
  throw = throw + gApplication.GetDT()
  if throw >= 2 then
    throw = throw - 2
    local held = thrower.Weapon
    if type(held) ~= 'number' then
      held.OpenFire(aim, 0, false)
      held.StopShooting()
    end
  end
  second = second + gApplication.GetDT()
  if second >= 1 then
    second = second - 1
    local n = gShootManager.GetCounts()
    print(string.format('shots: beams %d, sprays %d, bullets %d', n.Beams, n.Sprays, n.Bullets))
  end
  Sleep(0)
end
