-- The weapons demo, run in the mission: a creature holding the default
-- weapon, the pistol, fires at another 10 m ahead; each second the shots,
-- hits and live pool counts are printed. The shots are drawn once the shoot
-- manager draws its pools.
dofile('scripts/demokit.lua')
if not DemoKit.InMission('weapons') then return end

-- A creature on the ground at (x, z), as the game spawns them.
local function Creature(x, z, yaw, team)
  local c = DemoKit.Spawn(5, x, z, yaw, team)
  c.ActivationType = 2
  return c
end
-- Beside the player, who stands at the origin.
local shooter = Creature(-8, 0, 0, 1)
local target = Creature(-8, 10, 180, 2)
-- The target only counts hits: it neither falls back nor dies.
target.Invulnerable = true
local shooterName = shooter.Name
shooter.Weapon = gWeaponManager.Find('Desert_Eagle')
Sleep(0)
-- In the scene they have their type's AI, which would walk them to the player.
shooter.AIType = 0
target.AIType = 0

local second = 0
while gSceneManager.Find(shooterName) do
  local gun = shooter.Weapon
  if type(gun) ~= 'number' then gun.OpenFire(target.Pos + Vector3(0, 1, 0), 0, false) end
  second = second + gApplication.GetDT()
  if second >= 1 then
    second = second - 1
    local n = gShootManager.GetCounts()
    print(string.format('weapons: shots %d, hits %d (%d on actors), live bullets %d, shells %d, trails %d, beams %d, sprays %d',
                        n.Fired, n.Hits, n.ActorHits, n.Bullets, n.Shells, n.Trails, n.Beams, n.Sprays))
  end
  Sleep(0)
end
