-- The AI's side in Lua: the scripts of the "Scripted" AI type by creature
-- type (AI.Script), the translation of a script into the instruction list
-- that the scripted behaviour steps through (AI.ParseScript), the
-- instructions it hands back (AI.Process), and the calls its dialog and
-- action instructions make (ShowDialog, RunAction, RunActionInt).
--
-- A script is a list of statements; a statement is a word followed by its
-- values, separated by blanks, commas or line ends; text in quotes is one
-- value. "~n" is n added to the creature's x or z where it stood when the
-- script was read.
--   WAIT s               stand for s seconds
--   SAY "text"           show a line of dialog
--   ACTION id [value]    run an action (ACTIONINT: integer values); PAUSE s after it waits
--   GOTO x z [limit]     walk to (x, z), giving up after limit seconds (60)
--   DO name ["params"]   push a behaviour; UNTIL cond [args] and ALSO cond [args]
--                        after it end it; without UNTIL it runs inside the script
--   PUSH name ["params"] push a behaviour, WITH child ["params"] beside it, UNTIL ...
--   REPLACE name ...     the same, ending the script and every behaviour below
--   TARGET name          target a scene object, or "Closest enemy", "Closest friend", "Closest player"
--   LABEL name, JUMP name
--   IF cond [args] [AND cond [args]] ... [ELSE ...] ENDIF
--   WHILE cond [args] [AND ...] ... LOOP
--   ON OnTakenDamage|OnStageChanged [event] ... RETURN   the handler, run when the event fires
--   LUA "code"           run Lua with the creature as this
--   STOP                 end the script
AI = AI or {}
AI.Script = AI.Script or {}
AI.Dialog = {}

local WORDS = {
  WAIT = 1, JUMP = 3, LABEL = 4, STOP = 5, SAY = 6, ACTION = 7, PAUSE = 8, DO = 9, UNTIL = 10, TARGET = 12,
  REPLACE = 13, PUSH = 14, IF = 15, ELSE = 16, LOOP = 18, AND = 19, WITH = 19, ALSO = 20, WHILE = 15,
  ON = 22, RETURN = 23, LUA = 24, ACTIONINT = 25, GOTO = 9, ENDIF = 0,
}

-- Words and quoted values, with the line each starts on.
local function Tokens(text)
  local tokens, i, line, n = {}, 1, 1, #text
  while i <= n do
    local c = text:sub(i, i)
    if c == '\n' then
      line = line + 1
      i = i + 1
    elseif c:match('[%s,]') then
      i = i + 1
    elseif c == '"' or c == "'" then
      local close = text:find(c, i + 1, true)
      if not close then error(string.format('AI script line %d: a quote is not closed', line), 0) end
      tokens[#tokens + 1] = {text = text:sub(i + 1, close - 1), quoted = true, line = line}
      local _, breaks = text:sub(i, close):gsub('\n', '')
      line = line + breaks
      i = close + 1
    else
      local j = i
      while j <= n and not text:sub(j, j):match('[%s,"\']') do j = j + 1 end
      tokens[#tokens + 1] = {text = text:sub(i, j - 1), line = line}
      i = j
    end
  end
  return tokens
end

-- Statements: a word and the values up to the next word.
local function Statements(text)
  local list = {}
  for _, token in ipairs(Tokens(text)) do
    local word = not token.quoted and WORDS[token.text:upper()] and token.text:upper()
    if word then
      list[#list + 1] = {word = word, values = {}, line = token.line}
    elseif #list == 0 then
      error(string.format("AI script line %d: '%s' is no instruction", token.line, token.text), 0)
    else
      local values = list[#list].values
      values[#values + 1] = token.text
    end
  end
  return list
end

-- A coordinate: a number, or "~n" from the creature's place.
local function Coordinate(value, base, line)
  local relative = value:sub(1, 1) == '~'
  local number = tonumber(relative and (value:sub(2) == '' and '0' or value:sub(2)) or value)
  if not number then error(string.format("AI script line %d: '%s' is no coordinate", line, value), 0) end
  return relative and base + number or number
end

local function Number(value, line)
  if tonumber(value) == nil then error(string.format("AI script line %d: '%s' is no number", line, tostring(value)), 0) end
  return value
end

-- The instruction list of a script (instruction indexes count from 0).
local function Compile(text, here)
  local list, open = {}, {}
  local function Emit(op, params)
    list[#list + 1] = {Instruction = op, Params = params or {}}
    return #list - 1
  end
  local function Set(index, value) list[index + 1].Params[1] = tostring(value) end
  local statements = Statements(text)
  local i = 1
  while i <= #statements do
    local s = statements[i]
    local v, word = s.values, s.word
    if word == 'WAIT' or word == 'PAUSE' then
      Emit(WORDS[word], {Number(v[1] or '0', s.line)})
    elseif word == 'SAY' or word == 'LUA' or word == 'TARGET' or word == 'LABEL' or word == 'JUMP' then
      Emit(WORDS[word], {v[1] or ''})
    elseif word == 'ACTION' or word == 'ACTIONINT' then
      for _, value in ipairs(v) do Number(value, s.line) end
      Emit(WORDS[word], {v[1] or '0', v[2]})
    elseif word == 'GOTO' then
      local limit = Number(v[3] or '60', s.line)
      local x, z = Coordinate(v[1] or '~', here.x, s.line), Coordinate(v[2] or '~', here.z, s.line)
      Emit(9, {'Goto', string.format('%s,%s,0,%s', x, z, limit)})
      Emit(10, {'TimeRunningIsHigherThan', limit})
    elseif word == 'DO' or word == 'PUSH' or word == 'REPLACE' or word == 'WITH' or word == 'UNTIL'
        or word == 'ALSO' or word == 'ON' then
      Emit(WORDS[word], {v[1] or '', v[2] or (word == 'UNTIL' or word == 'ALSO') and '' or nil})
      if word == 'ON' then
        for k = 2, #v do Emit(20, {v[k]}) end
        open[#open + 1] = {kind = 'ON', target = Emit(17, {'0'}), line = s.line}
      end
    elseif word == 'RETURN' then
      local block = table.remove(open)
      if not block or block.kind ~= 'ON' then error(string.format('AI script line %d: RETURN without ON', s.line), 0) end
      Emit(23)
      Set(block.target, #list)
    elseif word == 'IF' or word == 'WHILE' then
      local at = Emit(15, {v[1] or '', table.concat(v, ',', 2)})
      while statements[i + 1] and statements[i + 1].word == 'AND' do
        i = i + 1
        local a = statements[i].values
        Emit(19, {a[1] or '', table.concat(a, ',', 2)})
      end
      open[#open + 1] = {kind = word, at = at, finish = Emit(17, {'0'}), other = Emit(17, {'0'}), line = s.line}
    elseif word == 'ELSE' then
      local block = open[#open]
      if not block or block.kind ~= 'IF' or block.elsed then
        error(string.format('AI script line %d: ELSE without IF', s.line), 0)
      end
      Emit(16)
      Set(block.other, #list)
      block.elsed = true
    elseif word == 'ENDIF' or word == 'LOOP' then
      local block = table.remove(open)
      local kind = word == 'ENDIF' and 'IF' or 'WHILE'
      if not block or block.kind ~= kind then
        error(string.format('AI script line %d: %s without %s', s.line, word, kind), 0)
      end
      if word == 'LOOP' then Emit(18, {tostring(block.at + 2)}) end
      Set(block.finish, #list)
      if not block.elsed then Set(block.other, #list) end
    elseif word == 'STOP' then
      Emit(5)
    else
      error(string.format("AI script line %d: '%s' is not used here", s.line, word), 0)
    end
    i = i + 1
  end
  if #open > 0 then error(string.format('AI script line %d: %s is not closed', open[#open].line, open[#open].kind), 0) end
  return list
end

-- The scripted behaviour's parser: the list under keys 1, 2, ... of
-- {Instruction = opcode, Params = {values}}; a script with a mistake is
-- refused with the reason (the behaviour gets an empty list).
function AI.ParseScript(id, text, full)
  local here = {x = 0, z = 0}
  if type(this) == 'table' and this.Pos ~= nil then
    local ok, pos = pcall(function() return this.Pos end)
    if ok and type(pos) ~= 'number' then here.x, here.z = pos.x, pos.z end
  end
  return Compile(tostring(text or ''), here)
end

-- Instructions the behaviour does not know itself: none are used here.
function AI.Process(opcode)
  return true
end

-- A line of dialog: kept, printed and shown on the notice line for 5 s. The
-- mission's own lines show one after another, each its full time. A
-- creature's call-out (SAY, which passes wait) is ambient: the same line shows
-- at most once every AI.CallOutCooldown seconds, and never over the mission's
-- own dialogue while that is on screen or waiting. The times are the game's
-- (Delay), so a paused or fast-stepped game keeps them.
AI.CallOutCooldown = 30
AI.DialogSeconds = 5
AI.MissionDialogShowing = false
AI.MissionDialogQueue = {}
AI.CallOutWaiting = {}
AI.CallOutLines = {}
-- Delays from before AI.ResetDialog() find a newer epoch and do nothing.
AI.DialogEpoch = 0

local function ShowLine(line)
  print('Dialog: ' .. line)
  if gGame ~= nil then gGame.ShowNotice(line, AI.DialogSeconds) end
end

-- The next waiting line of the mission, once the one before has had its time.
function AI.NextMissionDialog()
  local line = table.remove(AI.MissionDialogQueue, 1)
  if line == nil then return end
  AI.MissionDialogShowing = true
  ShowLine(line)
  Delay(AI.DialogSeconds, 'AI.MissionDialogDone(' .. AI.DialogEpoch .. ')')
end

function AI.MissionDialogDone(epoch)
  if epoch ~= AI.DialogEpoch then return end
  AI.MissionDialogShowing = false
  AI.NextMissionDialog()
end

-- The call-out numbered n may show again.
function AI.CallOutCooled(n, epoch)
  if epoch ~= AI.DialogEpoch or AI.CallOutLines[n] == nil then return end
  AI.CallOutWaiting[AI.CallOutLines[n]] = nil
end

-- Leaving play: no line waits and none is on screen.
function AI.ResetDialog()
  AI.DialogEpoch = AI.DialogEpoch + 1
  AI.MissionDialogShowing = false
  AI.MissionDialogQueue = {}
  AI.CallOutWaiting = {}
  AI.CallOutLines = {}
end

function ShowDialog(text, wait)
  AI.Dialog[#AI.Dialog + 1] = text
  if text == nil then return end
  local line = tostring(text)
  if wait then
    if AI.MissionDialogShowing or #AI.MissionDialogQueue > 0 or AI.CallOutWaiting[line] then return end
    AI.CallOutLines[#AI.CallOutLines + 1] = line
    AI.CallOutWaiting[line] = true
    Delay(AI.CallOutCooldown, 'AI.CallOutCooled(' .. #AI.CallOutLines .. ', ' .. AI.DialogEpoch .. ')')
    ShowLine(line)
    return
  end
  table.insert(AI.MissionDialogQueue, line)
  if not AI.MissionDialogShowing then AI.NextMissionDialog() end
end

function RunAction(...)
  this.RunAction(...)
end

function RunActionInt(...)
  this.RunActionInt(...)
end

-- The demo's scripted creature (type 12): it walks between two points near
-- where it appeared, waiting and calling out; hurt, it flees for 3 s.
AI.Script[12] = [[
ON OnTakenDamage
  DO Flee
  UNTIL TimeRunningIsHigherThan 3
RETURN
LABEL patrol
WAIT 1
GOTO ~-4 ~0 8
WAIT 1
SAY "Who goes there?"
GOTO ~0 ~0 8
JUMP patrol
]]

-- A guard: a zombie with the shotgun that holds its ground ("Hold ground
-- ranged") round the place it was set. Its values are given once it is in
-- the scene (entering, a zombie takes its type's values).
AI.Guards = {}
function AI.Guard(guard)
  if type(guard) == 'number' then return nil end
  AI.Guards[#AI.Guards + 1] = guard.Name
  Delay(0.5, 'AI.ArmGuards()')
  return guard
end

function AI.ArmGuards()
  for _, name in ipairs(AI.Guards) do
    local guard = gSceneManager.Find(name)
    if guard then
      guard.AIType = 14
      guard.Weapon = gWeaponManager.Find('Demo/Shotgun')
    end
  end
  AI.Guards = {}
end
