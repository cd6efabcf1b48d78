-- Metatables of the engine's binding tables. Run once when the Lua state is
-- made, after the engine C functions are registered.
local rawget, rawset, type, tostring, pairs = rawget, rawset, type, tostring, pairs
local _G = _G
local _log, _isatt, _get, _set, _call, _addLocals = _log, _isatt, _get, _set, _call, _addLocals
local _getAttribArr, _setAttribArr, _getAttribArrSize = _getAttribArr, _setAttribArr, _getAttribArrSize
local _getVector, _setVector, _Copy = _getVector, _setVector, _Copy

__ObjectGC = { __gc = _gc }

-- The per-object locals table, made on first use.
local function Locals(t, p)
  local name = "__" .. tostring(p)
  local l = rawget(_G, name)
  if l == nil then
    _addLocals(rawget(t, "__type_id"), p)
    l = {}
    rawset(_G, name, l)
  end
  return l
end

__CorvaneMetatable = {
  __index = function(t, k)
    local id, p = rawget(t, "__type_id"), rawget(t, "__ptr")
    local r = _isatt(id, p, k)
    if r == 1 then return _get(id, p, k) end
    if r == 0 then return function(...) return _call(id, p, k, ...) end end
    if r == -2 then return rawget(t, k) end
    if r == -3 then return this[k] end
    if r == -4 then return function(...) return this[k](...) end end
    if k == "_L" then return Locals(t, p) end
    _log(tostring(k) .. " not found")
    return nil
  end,
  __newindex = function(t, k, v)
    local id, p = rawget(t, "__type_id"), rawget(t, "__ptr")
    local r = _isatt(id, p, k)
    if r == 1 then _set(id, p, k, v) return end
    if r == 0 or r == -4 then _log(tostring(k) .. " is a function") return end
    if r == -2 then
      if type(v) == "function" then rawset(t, k, v) else rawset(t, k, _Copy(v)) end
      return
    end
    if r == -3 then this[k] = v return end
    if k == "_L" then rawset(_G, "__" .. tostring(p), v) return end
    _log(tostring(k) .. " not found")
  end,
}

__CorvaneAttribArrayMetatable = {
  __index = function(t, k)
    local id, p, v = rawget(t, "__type_id"), rawget(t, "__ptr"), rawget(t, "__varId")
    if k == "size" then return function() return _getAttribArrSize(id, p, v) end end
    return _getAttribArr(id, p, v, k)
  end,
  __newindex = function(t, k, value)
    _setAttribArr(rawget(t, "__type_id"), rawget(t, "__ptr"), rawget(t, "__varId"), k, value)
  end,
}

__CorvaneArrayMetatable = {
  __index = function(t, k)
    if k == "size" then return function() return rawget(t, "__size") end end
    return rawget(t, k)
  end,
  __newindex = rawset,
}

-- Vectors: a view into an object (with "__ptr") or a free value whose
-- components are its own fields. Arithmetic always makes a Vector4.
local function IsVector(v) return type(v) == "table" and v.x ~= nil end

local function Apply(a, b, f)
  if type(a) == "number" and IsVector(b) then
    return Vector4(f(a, b.x), f(a, b.y), f(a, b.z), f(a, b.w))
  end
  if type(b) == "number" and IsVector(a) then
    return Vector4(f(a.x, b), f(a.y, b), f(a.z, b), f(a.w, b))
  end
  if IsVector(a) and IsVector(b) then
    return Vector4(f(a.x, b.x), f(a.y, b.y), f(a.z, b.z), f(a.w, b.w))
  end
  if IsVector(a) then return a end
  return b
end

local function All(a, b, f)
  return f(a.x, b.x) and f(a.y, b.y) and f(a.z, b.z) and f(a.w, b.w)
end

__CorvaneVectorMetatable = {
  __index = function(t, k)
    local p = rawget(t, "__ptr")
    if p == nil then return nil end
    return _getVector(rawget(t, "__size"), p, k)
  end,
  __newindex = function(t, k, v)
    local p = rawget(t, "__ptr")
    if p == nil then rawset(t, k, v) else _setVector(rawget(t, "__size"), p, k, v) end
  end,
  __add = function(a, b) return Apply(a, b, function(x, y) return x + y end) end,
  __sub = function(a, b) return Apply(a, b, function(x, y) return x - y end) end,
  __mul = function(a, b) return Apply(a, b, function(x, y) return x * y end) end,
  __div = function(a, b) return Apply(a, b, function(x, y) return x / y end) end,
  __pow = function(a, b)
    if IsVector(a) and type(b) == "number" then
      return Vector4(a.x ^ b, a.y ^ b, a.z ^ b, a.w ^ b)
    end
    return a
  end,
  __unm = function(a) return Vector4(-a.x, -a.y, -a.z, -a.w) end,
  __eq = function(a, b) return All(a, b, function(x, y) return x == y end) end,
  __lt = function(a, b) return All(a, b, function(x, y) return x < y end) end,
  __le = function(a, b) return All(a, b, function(x, y) return x <= y end) end,
}

if _getStruct then
  local _getStruct, _setStruct = _getStruct, _setStruct

  __CorvaneStructMetatable = {
    __index = function(t, k) return _getStruct(rawget(t, "__ptr"), k) end,
    __newindex = function(t, k, v) _setStruct(rawget(t, "__ptr"), k, v) end,
  }

  __StructDestructor = { __gc = _gcStruct }

  -- Copies a plain table into a struct; nested plain tables become structs.
  function __addStructValue(s, t)
    for k, v in pairs(t) do
      if type(v) == "table" and rawget(v, "__type_hint") == nil then
        local n = Struct()
        __addStructValue(n, v)
        s[tostring(k)] = n
      else
        s[tostring(k)] = v
      end
    end
  end

  function StructFromTable(t)
    if t == nil then return Struct() end
    if rawget(t, "__type_hint") == nil then
      local s = Struct()
      __addStructValue(s, t)
      return s
    end
    _log("error creating struct")
    return _Struct()
  end
end
