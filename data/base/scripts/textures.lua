-- Loads the demo textures of the texture list: the loader threads read the
-- pictures and the renderer makes their device textures as they arrive.
for _, name in ipairs({'Demo/Gradient', 'Demo/Checker', 'Demo/Photo', 'Demo/Stone', 'Demo/Panel', 'Demo/White',
                       'Demo/HalfScreen'}) do
  local texture = gTextureManager.Find(name)
  if texture then
    texture.Load()
  end
end
