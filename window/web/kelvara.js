// The window program's page: the window system under window/FormsWeb.cpp.
// It starts the module, shows the client area the module paints, turns
// the browser's key events into characters by the desktop's rules, and
// shows the failure box, or the program's report when it cannot start.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const frame = $('frame'), place = $('place'), canvas = $('canvas'), keys = $('keys');
  const modal = $('modal'), boxOk = $('box-ok');
  const context = canvas.getContext('2d', { alpha: false });
  const decoder = new TextDecoder(), reportDecoder = new TextDecoder();
  const MODULE = 'trailplot';

  let looping = false;  // main has handed over its window
  let failed = false;
  let boxUp = false;
  let paintPending = false;
  let report = '';  // what the program wrote to its standard output
  // When the canvas was painted (performance.now()): first, last, how often;
  // for the tests and bench/web_measure.py.
  const shown = (window.kelvaraShown = { paints: 0, first: 0, last: 0 });

  // --- the program's report when it cannot go on -----------------------------

  // The last-chance report, for a failure the module cannot tell of itself
  // (it never started, or stopped without a word): made at build time by
  // the program's own code (web/page_texts.cpp).
  const REPORTS = {
    stopped: @REPORT:The program stopped@,
    ended: @REPORT:The program ended@,
    notStarted: @REPORT:The program could not be started@,
    noModule: @REPORT:The program's module trailplot.wasm could not be loaded@,
    noScript: @REPORT:The program's script trailplot.js could not be loaded@,
    noWebAssembly: @REPORT:This browser cannot run WebAssembly.@,
  };

  function fail(text) {
    if (failed) return;
    failed = true;
    $('failure').textContent = text;
    document.body.classList.add('failed');
  }

  // --- key rules -----------------------------------------------------------
  // What the desktop does with a key, as far as the browser hands it to the
  // page: every character key gives its characters (letters, digits,
  // punctuation, space, Enter, Escape, Backspace, Ctrl with a letter); Tab,
  // arrows, function keys, modifiers alone, Delete and Alt combinations give
  // none. The browser's own shortcuts stay the browser's: a key that the
  // page does not take is left to it (never prevented).

  // Ctrl+key shortcuts of the browser's that reach the page at all.
  const BROWSER_CTRL = new Set(['r', 'w', 't', 'l', 'n', 'q', 'f4', 'tab', 'pageup', 'pagedown']);
  const BROWSER_CTRL_SHIFT = new Set(['i', 'j', 'c', 'r', 'n', 't', 'w', 'q', 'delete', 'tab']);

  function units(text) {
    const u = [];
    for (let i = 0; i < text.length; i++) u.push(text.charCodeAt(i));
    return u;
  }

  // The characters of a key event (an array of UTF-16 units, maybe empty)
  // when the page takes the key, or null when it is left to the browser.
  function charactersOf(e) {
    if (e.isComposing || e.keyCode === 229) return null;  // an input method's; its text comes at the end
    if (e.metaKey) return null;
    const key = e.key;
    const altGraph = e.getModifierState && e.getModifierState('AltGraph');
    if (altGraph && key.length <= 2 && [...key].length === 1) return units(key);
    if (e.altKey) return null;
    switch (key) {
      case 'Enter': return [13];
      case 'Escape': return [27];
      case 'Backspace': return [8];
    }
    if (e.ctrlKey) {
      const lower = key.toLowerCase();
      if ((e.shiftKey ? BROWSER_CTRL_SHIFT : BROWSER_CTRL).has(lower)) return null;
      if (/^[a-zA-Z]$/.test(key)) return [key.toUpperCase().charCodeAt(0) & 0x1f];
      if (/^[@[\\\]^_]$/.test(key)) return [key.charCodeAt(0) & 0x1f];
      return null;
    }
    if (key === 'Tab') return [];  // taken, so that the focus stays; draws nothing
    if ([...key].length === 1) return units(key);  // one character, maybe two UTF-16 units
    return null;  // a named key: arrows, F1..F12, Delete, Shift, Dead, ...
  }

  function type(codes) {
    if (!looping || boxUp || failed) return;
    ended(() => {
      for (const c of codes) Module._kelvara_character(c);
      paint();  // the key's picture on the canvas now, not a frame later
    });
  }

  // Runs a call into the program; if the program ends in it (its
  // last-chance report, a trap), the page shows that instead.
  function ended(call) {
    try {
      call();
    } catch (e) {
      console.error(e);
      fail(report || REPORTS.stopped);
    }
  }

  keys.addEventListener('keydown', (e) => {
    const codes = charactersOf(e);
    if (codes === null) return;
    e.preventDefault();
    type(codes);
  });
  // An input method's result, and text that comes without a key of its own
  // (a virtual keyboard's), arrive as text: each UTF-16 unit a character.
  keys.addEventListener('compositionend', (e) => {
    type(units(e.data || ''));
    keys.value = '';
  });
  keys.addEventListener('input', (e) => {
    if (!e.isComposing && e.inputType === 'insertText' && e.data) type(units(e.data));
    if (!e.isComposing) keys.value = '';
  });
  keys.addEventListener('focus', () => frame.classList.remove('inactive'));
  keys.addEventListener('blur', () => frame.classList.add('inactive'));
  // The keys' element lies over the picture, so a click on the picture
  // gives it the focus back; the mouse draws nothing.

  // --- the buttons beneath the picture ---------------------------------------

  for (const button of [$('key'), $('save')]) {
    // A mouse click leaves the focus where the keys go.
    button.addEventListener('mousedown', (e) => e.preventDefault());
  }
  // For a device without a keyboard: one key press.
  $('key').addEventListener('click', () => type([32]));
  // The client area as the program painted it, pixel for pixel.
  $('save').addEventListener('click', () => {
    canvas.toBlob((blob) => {
      if (!blob) return;
      const link = document.createElement('a');
      link.href = URL.createObjectURL(blob);
      link.download = 'kelvara.png';
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    }, 'image/png');
  });

  // --- fitting the frame to the screen ---------------------------------------
  // At its own size when it fits; on a narrower screen smaller by a whole
  // factor of device pixels per picture pixel (never an uneven resampling),
  // or, when even one device pixel per picture pixel is too wide, at its
  // own size with scrolling.
  function fit() {
    const width = frame.offsetWidth, height = frame.offsetHeight;
    const room = document.documentElement.clientWidth - 32;
    const ratio = window.devicePixelRatio || 1;
    let scale = 1;
    if (width > room) {
      for (let n = Math.ceil(ratio) - 1; n >= 1; n--) {
        if (n / ratio < 1 && (width * n) / ratio <= room) {
          scale = n / ratio;
          break;
        }
      }
    }
    frame.style.transform = scale === 1 ? '' : 'scale(' + scale + ')';
    place.style.width = width * scale + 'px';
    place.style.height = height * scale + 'px';
  }
  window.addEventListener('resize', fit);

  // --- the module's side (window/FormsWeb.cpp) -------------------------------

  const page = {
    open(width, height, caption) {
      canvas.width = width;
      canvas.height = height;
      canvas.style.width = width + 'px';
      canvas.style.height = height + 'px';
      $('caption').textContent = decoder.decode(caption);
      fit();
    },
    present(pixels, width, height) {
      context.putImageData(new ImageData(pixels, width, height), 0, 0);
      shown.last = performance.now();
      if (!shown.paints++) shown.first = shown.last;
    },
    invalidate() {
      if (paintPending) return;
      paintPending = true;
      requestAnimationFrame(paint);
    },
    // Painted at once: the canvas never shows a frame without the picture.
    show() {
      keys.focus();
      Module._kelvara_paint();
    },
    write(bytes) {
      const text = reportDecoder.decode(bytes, { stream: true });  // a character may span two writes
      report += text;
      console.log(text);
    },
    prepareBox(caption) {
      $('box-caption').textContent = decoder.decode(caption);
    },
    showBox(caption, text) {
      $('box-caption').textContent = decoder.decode(caption);
      $('box-text').textContent = decoder.decode(text);
      boxUp = true;
      modal.classList.add('up');
      boxOk.focus();
      return true;
    },
    looping() {
      looping = true;
    },
  };

  // A repaint the program asked for, at most one a frame otherwise.
  function paint() {
    if (!paintPending || failed) return;
    paintPending = false;
    ended(() => Module._kelvara_paint());
  }

  function closeBox() {
    if (!boxUp) return;
    boxUp = false;
    modal.classList.remove('up');
    keys.focus();
    ended(() => Module._kelvara_box_closed());
  }
  boxOk.addEventListener('click', closeBox);
  modal.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' || e.key === 'Enter') {
      e.preventDefault();
      closeBox();
    } else if (e.key === 'Tab') {
      e.preventDefault();  // the box keeps the focus while it is up
    }
  });

  // --- start-up ------------------------------------------------------------

  function started() {
    try {
      Module.callMain([]);
    } catch (e) {
      console.error(e);
      fail(report || (looping ? REPORTS.stopped : REPORTS.notStarted));
      return;
    }
    // The start returned without handing over a window: the program has ended.
    if (!looping) fail(report || REPORTS.ended);
  }

  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    fail(REPORTS.noWebAssembly);
    return;
  }

  window.Module = {
    kelvaraPage: page,
    onRuntimeInitialized: started,
    onAbort(what) {
      console.error(what);
      fail(report || (looping ? REPORTS.stopped : REPORTS.noModule));
    },
    // The program's standard output (the run-time's console): the report.
    consoleWrite(bytes) {
      page.write(bytes);
      return bytes.length;
    },
    print(text) {
      console.log(text);
    },
    printErr(text) {
      console.warn(text);
    },
  };
  const script = document.createElement('script');
  script.src = MODULE + '.js';
  script.onerror = () => fail(REPORTS.noScript);
  document.body.appendChild(script);
})();
