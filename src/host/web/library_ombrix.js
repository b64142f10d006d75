// The page's side of the browser host (web_host.cpp): each call goes to the
// run object that the page passes as Module.ombrixPage (ombrix-page.js). The
// three waits sleep through Asyncify until the page wakes the program.
mergeInto(LibraryManager.library, {
  ombrix_set_title: function (title) {
    Module.ombrixPage.setTitle(UTF8ToString(title));
  },
  ombrix_open_canvas: function (width, height) {
    Module.ombrixPage.openCanvas(width, height);
  },
  ombrix_present: function (pixels, width, height) {
    Module.ombrixPage.present(new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4), width, height);
  },
  ombrix_wait_retrace: function (paced) {
    return Asyncify.handleSleep(function (wakeUp) {
      Module.ombrixPage.waitRetrace(paced !== 0, wakeUp);
    });
  },
  ombrix_wait_key: function () {
    return Asyncify.handleSleep(function (wakeUp) {
      Module.ombrixPage.waitKey(wakeUp);
    });
  },
  // The debugger stopped the machine: the page wakes it when it goes on.
  ombrix_debug_wait: function () {
    return Asyncify.handleSleep(function (wakeUp) {
      Module.ombrixPage.debugWait(wakeUp);
    });
  },
  // The end of the run: the page is told, and the program is never woken.
  ombrix_end: function (exitCode) {
    return Asyncify.handleSleep(function () {
      Module.ombrixPage.end(exitCode);
    });
  },
});
