// Whether a window manager looks after the window. Fullscreen is the
// window manager's to grant: without one, SDL takes the window for the
// screen's size while the window stays as it was, so the window program
// makes it cover the screen itself.
#pragma once

#include <SDL.h>

// On X11: whether an EWMH window manager has announced itself on the root
// window (_NET_SUPPORTING_WM_CHECK). Elsewhere, or when it cannot be told,
// true.
bool windowManagerPresent(SDL_Window* window);
