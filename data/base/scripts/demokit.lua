-- What the console demos share: the mission they need and creatures spawned
-- on its ground.
DemoKit = {}

-- True while a mission plays (physics on); else says so under the demo's name.
function DemoKit.InMission(name)
  if not gSceneManager.Find('Map') then
    print(name .. ': no mission is playing; start the game without -nogame')
    return false
  end
  gPhysicManager.Enabled = true
  return true
end

-- A creature of type t on the ground at (x, z), of team, with the characters' body.
function DemoKit.Spawn(t, x, z, yaw, team)
  local c = gGame.Spawn(t, Vector3(x, 0, z), yaw)
  c.TeamID = team
  c.PhysicBody = gPhysicManager.Find('Player')
  return c
end
