-- The render script of the menu and loading states: a dark screen until the
-- mission is ready (the loading screen's picture comes with the menus).
SetRenderTarget()
ClearTarget(0)
ClearDepthStencil()
