-- The demo mission's lessons: how to fire, reload, dash and throw a grenade,
-- each told once (Texts of loc/texts_*.script, the player's language), at the
-- moment it helps. The mission's scene starts them (LoadSceneScript) and the
-- objectives name some of them (OnActivate).
Lessons = {Told = {}, Epoch = 0}

-- Tells the lesson of key unless it was told in this mission.
function Lesson(key)
  if Lessons.Told[key] then return end
  Lessons.Told[key] = true
  ShowDialog(Texts[key] or key)
end

-- The local player's live character, else nil.
local function LocalPlayer()
  local player = gGame.GetLocalPlayer()
  if player == nil or type(player) == 'number' or player.Health <= 0 then return nil end
  return player
end

-- Counted by LessonSee: creatures of another team near the player.
local Near = {}
function LessonSee()
  local player = Near.player
  if this == nil or type(this) == 'number' or player == nil or this.Health <= 0 then return end
  if this.TeamID == player.TeamID then return end
  local at, p = this.Pos, player.Pos
  local d = math.sqrt((at.x - p.x) ^ 2 + (at.z - p.z) ^ 2)
  if d < 5 then Near.close = Near.close + 1 end
  if d < 12 then Near.around = Near.around + 1 end
end

-- Twice a second while the mission runs: what the player faces now.
function LessonsWatch(epoch)
  if epoch ~= Lessons.Epoch then return end
  local player = LocalPlayer()
  if player ~= nil then
    Near = {player = player, close = 0, around = 0}
    gGame.CharactersRunScript('LessonSee()')
    Near.player = nil
    -- The crate broken, its shots spent: the clip before the fight.
    local box = gSceneManager.Find('yardBox')
    local broken = box ~= nil and type(box) ~= 'number' and type(box.Health) == 'number' and box.Health <= 0
    if broken then Lesson('tipReload') end
    if Near.close > 0 then Lesson('tipDash') end
    if Near.around > 1 then Lesson('tipGrenade') end
  end
  Delay(0.5, 'LessonsWatch(' .. epoch .. ')')
end

-- Entering play: nothing told yet.
function LessonsStart()
  Lessons.Epoch = Lessons.Epoch + 1
  Lessons.Told = {}
  Delay(0.5, 'LessonsWatch(' .. Lessons.Epoch .. ')')
end

-- Leaving play: the watch ends.
function LessonsStop()
  Lessons.Epoch = Lessons.Epoch + 1
end
