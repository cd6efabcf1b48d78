-- The frame while the game loads or shows its menus: the cleared back buffer
-- and the GUI.
this:SetRenderTarget(nil, 0, 0)
this:ClearTarget(0)
this:ClearDepthStencil()
this:RenderGUI()
