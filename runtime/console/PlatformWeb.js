// The run-time's console in a web browser, the JavaScript half of
// PlatformWeb.cpp (linked with --js-library). The script that embeds the
// program says where the bytes go and where input comes from, on Module:
//
//   Module.consoleWrite(bytes): the bytes of one write (a view into the
//     program's memory, to be copied if kept); returns how many it took, or
//     minus an error number in Linux's numbering.
//   Module.consoleRead(n, done): asks for up to n bytes of input; done(r),
//     now or later, with a Uint8Array (empty: the input has ended) or minus
//     an error number. Built with ASYNCIFY the program waits for done; built
//     without, done must come at once.
//
// Without them output goes nowhere and the input has ended.
//
// (addToLibrary is the newer emscripten's name for mergeInto into the library.)
(typeof addToLibrary == 'function' ? addToLibrary : (lib) => mergeInto(LibraryManager.library, lib))({
  kelvara_console_write: function(bytes, n) {
    var write = Module['consoleWrite'];
    return write ? write(HEAPU8.subarray(bytes, bytes + n)) : n;
  },

  kelvara_console_read: function(buffer, n) {
    var read = Module['consoleRead'];
    if (!read) return 0;
    function take(r) {
      if (typeof r == 'number') return r;
      var k = Math.min(r.length, n);
      HEAPU8.set(r.subarray(0, k), buffer);
      return k;
    }
#if ASYNCIFY
    return Asyncify.handleSleep(function(wakeUp) {
      read(n, function(r) { wakeUp(take(r)); });
    });
#else
    var got = -5, late = false;  // EIO: no input to be had without waiting
    read(n, function(r) { if (!late) got = take(r); });
    late = true;
    return got;
#endif
  },

  // Code in a page has no addresses to show: the reports' addresses are 0
  // (with ImageBase 0) instead of the abort that __builtin_return_address
  // meets without emscripten's offset converter.
  emscripten_return_address__deps: [],
  emscripten_return_address: function(level) {
    return 0;
  },
});
