/*
 * Asks the X server, through Xlib functions looked up at run time, whether the root window carries
 * the window manager's property; off X11, or when a lookup fails, the answer is true.
 */
#include "host/sdl/window_manager.h"

#include <SDL_syswm.h>
#include <dlfcn.h>

bool windowManagerPresent(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    // SDL checks this version before filling the struct, so it must be set first.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return true;
    // libX11 is already loaded by SDL's X11 driver; its calls are looked up
    // there rather than linked, as SDL itself does.
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (xlib == nullptr) return true;
    using InternAtom = Atom (*)(Display*, const char*, Bool);
    using GetWindowProperty = int (*)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                                      unsigned long*, unsigned char**);
    using Free = int (*)(void*);
    const auto internAtom = reinterpret_cast<InternAtom>(dlsym(xlib, "XInternAtom"));
    const auto getWindowProperty = reinterpret_cast<GetWindowProperty>(dlsym(xlib, "XGetWindowProperty"));
    const auto free = reinterpret_cast<Free>(dlsym(xlib, "XFree"));
    bool present = true;
    if (internAtom != nullptr && getWindowProperty != nullptr && free != nullptr) {
        Display* display = info.info.x11.display;
        // True means only if it exists: an atom no client has ever named comes back as None, and
        // present becomes false without a property request.
        const Atom check = internAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // A missing property still returns Success, with zero items, so the item count decides.
        present = check != None &&
                  getWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type,
                                    &format, &items, &after, &data) == Success &&
                  items > 0;
        if (data != nullptr) free(data);
    }
    // Gives back only the reference dlopen added; SDL's own keeps the library loaded.
    dlclose(xlib);
    return present;
#else
    (void)window;
    return true;
#endif
}
