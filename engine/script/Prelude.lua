-- The Lua side of the object binding, run once when the Lua state is made.
-- Its argument is the binding's private table: the metatables
-- (__CorvaneMetatable, __CorvaneVectorMetatable, __CorvaneArrayMetatable and
-- the others, whose field access the engine serves) and the engine functions
-- used here. None of them is a global: scripts reach the engine only through
-- the binding tables.
local B = ...
local rawget, rawset, type, tostring, pairs = rawget, rawset, type, tostring, pairs
local _log, _Struct = B._log, B._Struct

-- A bare name that is a method of the current context calls it on `this`.
function B.Forwarder(k)
  return function(...) return this[k](...) end
end

local ArrayMT = B.__CorvaneArrayMetatable
ArrayMT.__index = function(t, k)
  if k == "size" then return function() return rawget(t, "__size") end end
  return rawget(t, k)
end
ArrayMT.__newindex = rawset

-- Vector arithmetic always makes a Vector4.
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

local VectorMT = B.__CorvaneVectorMetatable
VectorMT.__add = function(a, b) return Apply(a, b, function(x, y) return x + y end) end
VectorMT.__sub = function(a, b) return Apply(a, b, function(x, y) return x - y end) end
VectorMT.__mul = function(a, b) return Apply(a, b, function(x, y) return x * y end) end
VectorMT.__div = function(a, b) return Apply(a, b, function(x, y) return x / y end) end
VectorMT.__pow = function(a, b)
  if IsVector(a) and type(b) == "number" then
    return Vector4(a.x ^ b, a.y ^ b, a.z ^ b, a.w ^ b)
  end
  return a
end
VectorMT.__unm = function(a) return Vector4(-a.x, -a.y, -a.z, -a.w) end
VectorMT.__eq = function(a, b) return All(a, b, function(x, y) return x == y end) end
VectorMT.__lt = function(a, b) return All(a, b, function(x, y) return x < y end) end
VectorMT.__le = function(a, b) return All(a, b, function(x, y) return x <= y end) end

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
