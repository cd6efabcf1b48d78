-- The render script of the menu and loading states: a dark screen with the
-- GUI over it (the loading screen while a mission loads).
SetRenderTarget()
ClearTarget(0)
ClearDepthStencil()
RenderGUI()
