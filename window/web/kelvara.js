// The window program's page: the window system under window/FormsWeb.cpp.
// It starts the module, shows the client area the module paints, turns
// the browser's key events into characters by the desktop's rules, and
// shows the failure box, or the program's report when it cannot start.
'use strict';

(function () {
  const site = window.kelvaraSite;
  const $ = (id) => document.getElementById(id);
  const frame = $('frame'), place = $('place'), canvas = $('canvas'), keys = $('keys');
  const modal = $('modal'), boxOk = $('box-ok'), said = $('said');
  const context = canvas.getContext('2d', { alpha: false });
  const decoder = new TextDecoder(), reportDecoder = new TextDecoder();
  const MODULE = 'trailplot';

  let initialized = false;  // the module has loaded
  let looping = false;  // main has handed over its window
  let failed = false;
  let boxUp = false;
  let paintPending = false;
  let report = '';  // what the program wrote to its standard output
  let drawn = 0;  // presses that drew a picture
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
    noModule: @REPORT:The program's module in trailplot.js could not be loaded@,
    noScript: @REPORT:The program's script trailplot.js could not be loaded@,
    noProgram: @REPORT:The program's script trailplot.js could not be loaded: it is not the program@,
    noWebAssembly: @REPORT:This browser cannot run WebAssembly.@,
    noExceptions: @REPORT:This browser's WebAssembly has no exception handling.@,
  };

  // The report in place of the page, and beneath it what to do.
  function fail(text, advice) {
    if (failed) return;
    failed = true;
    $('failure').textContent = text;
    $('advice-text').textContent = advice;
    document.body.classList.remove('loading');
    document.body.classList.add('failed');
    $('reload').focus();
  }

  // --- key rules -----------------------------------------------------------
  // What the desktop does with a key, as far as the browser hands it to the
  // page: every character key gives its characters (letters, digits,
  // punctuation, space, Enter, Escape, Backspace, Ctrl with a letter); Tab,
  // arrows, function keys, modifiers alone, Delete and Alt combinations give
  // none. The browser's own keys stay the browser's: a key that the page
  // does not take is left to it (never prevented), Tab and Shift+Tab too,
  // which move the focus on to the buttons and links and back.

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
    if ([...key].length === 1) return units(key);  // one character, maybe two UTF-16 units
    return null;  // a named key: Tab, arrows, F1..F12, Delete, Shift, Dead, ...
  }

  // What the picture holds after that many drawing presses, and what the
  // last of them did: presses alternate the rules, the first of each pair
  // clearing the image (docs/window.md). A press whose drawing fails (the
  // box comes up) draws nothing and leaves the rule.
  function picture(presses) {
    if (presses == 0) return 'empty';
    return presses % 2 ? "the road, the scale bar, rule 0's rear path and body lines"
                       : "the road, the scale bar, the rear paths and body lines of rules 0 and 1";
  }
  function drew(presses) {
    return presses % 2 ? 'Cleared, then drew rule 0, pull.' : 'Drew rule 1, roll, over rule 0.';
  }

  function type(codes) {
    if (!looping || boxUp || failed) return;
    ended(() => {
      const before = drawn;
      for (const c of codes) {
        if (boxUp) break;  // the box is modal: nothing more reaches the program
        Module._kelvara_character(c);
        if (!boxUp) drawn++;
      }
      paint();  // the key's picture on the canvas now, not a frame later
      if (drawn != before) {
        canvas.setAttribute('aria-label', 'The picture: ' + picture(drawn));
        site.say(said, drew(drawn));
      }
    });
  }

  // Runs a call into the program; if the program ends in it (its
  // last-chance report, a trap), the page shows that instead.
  function ended(call) {
    try {
      call();
    } catch (e) {
      console.error(e);
      fail(report || REPORTS.stopped, site.advice.restart);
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
    canvas.toBlob((blob) => blob && site.save(blob, 'kelvara.png'), 'image/png');
  });

  // --- fitting the picture to the screen ---------------------------------------
  // The canvas covers a whole number of device pixels from a whole device
  // pixel, each picture pixel a block of whole ones (the browser's nearest
  // neighbour: never a mixed colour). It is at its own size where it fits.
  // On a narrower screen it is smaller by a whole factor of device pixels per
  // picture pixel; on an upright one, where that would leave more than a
  // tenth of the width, as wide as the room, each picture pixel one or more
  // device pixels (none lost). Where even one device pixel a picture pixel is
  // too wide, it is at its own size, with scrolling.
  //
  // Its edges lie on whole CSS pixels that are whole device pixels too (a
  // layout may place a box to a fraction of a CSS pixel only, and a browser
  // may paint it snapped to whole CSS pixels): `step` CSS pixels apart, the
  // fewest that make a whole number of device pixels (2 at a ratio of 1.5).
  function step(ratio) {
    for (let s = 1; s <= 16; s++) if (Math.abs(s * ratio - Math.round(s * ratio)) < 1e-6) return s;
    return 1;
  }

  // The device pixels across: a multiple of the step's, the nearest above
  // `want` that the room takes.
  function across(room, ratio, unit) {
    const w = canvas.width, natural = Math.round(w * ratio);
    const roomDevice = Math.floor(room * ratio + 1e-6);
    let want = natural;
    if (w > room && roomDevice >= w) {
      const n = Math.floor(roomDevice / w);
      const upright = window.innerHeight > window.innerWidth;
      want = upright && n * w < 0.9 * document.documentElement.clientWidth * ratio ? roomDevice : n * w;
    }
    const up = Math.ceil(want / unit - 1e-6) * unit;
    return up > roomDevice && up - unit >= w && w <= roomDevice ? up - unit : up;
  }

  function fit() {
    const ratio = window.devicePixelRatio || 1, s = step(ratio), unit = Math.round(s * ratio);
    const body = getComputedStyle(document.body);
    const chrome = frame.getBoundingClientRect().width - canvas.getBoundingClientRect().width;
    const room = document.documentElement.clientWidth - parseFloat(body.paddingLeft) -
                 parseFloat(body.paddingRight) - chrome;
    const wide = across(room, ratio, unit);
    const high = Math.max(Math.round((canvas.height * wide) / canvas.width / unit) * unit, canvas.height);
    canvas.style.width = (wide / unit) * s + 'px';
    canvas.style.height = (high / unit) * s + 'px';
    // The frame moved on by less than a step, to put the canvas on one.
    frame.style.left = frame.style.top = '0';
    const r = canvas.getBoundingClientRect();
    const x = r.left + window.scrollX, y = r.top + window.scrollY;
    const dx = Math.ceil(x / s - 1e-6) * s - x, dy = Math.ceil(y / s - 1e-6) * s - y;
    frame.style.left = dx + 'px';
    frame.style.top = dy + 'px';
    const f = frame.getBoundingClientRect();
    place.style.width = f.width + dx + 'px';
    place.style.height = f.height + dy + 'px';
  }
  // Again when the window, the zoom or the screen's ratio changes.
  function fitted() {
    fit();
    const ratio = matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)');
    const again = () => {
      ratio.removeEventListener('change', again);
      fitted();
    };
    ratio.addEventListener('change', again);
  }
  window.addEventListener('resize', fit);

  // --- the module's side (window/FormsWeb.cpp) -------------------------------

  const page = {
    open(width, height, caption) {
      canvas.width = width;
      canvas.height = height;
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
      document.body.classList.remove('loading');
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
      $('page').inert = true;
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

  // The box is modal for the keyboard too: the page behind it is inert, a
  // click beside it leaves the focus on OK, and Enter and Escape close it
  // wherever the focus is.
  function closeBox() {
    if (!boxUp) return;
    boxUp = false;
    $('page').inert = false;
    modal.classList.remove('up');
    keys.focus();
    ended(() => Module._kelvara_box_closed());
  }
  boxOk.addEventListener('click', closeBox);
  modal.addEventListener('mousedown', (e) => {
    if (e.target !== boxOk) e.preventDefault();
  });
  document.addEventListener('keydown', (e) => {
    if (!boxUp) return;
    if (e.key === 'Escape' || e.key === 'Enter') {
      e.preventDefault();
      closeBox();
    } else if (e.key === 'Tab') {
      e.preventDefault();  // the box keeps the focus while it is up
      boxOk.focus();
    }
  }, true);

  // --- start-up ------------------------------------------------------------

  function started() {
    initialized = true;
    try {
      Module.callMain([]);
    } catch (e) {
      console.error(e);
      fail(report || (looping ? REPORTS.stopped : REPORTS.notStarted), site.advice.restart);
      return;
    }
    // The start returned without handing over a window: the program has ended.
    if (!looping) fail(report || REPORTS.ended, site.advice.restart);
  }

  fitted();
  const lacking = site.lacking();
  window.kelvaraPage = page;  // the page's scripts have run (index.html)
  $('failure').textContent = '';
  if (lacking) {
    fail(lacking == 'WebAssembly' ? REPORTS.noWebAssembly : REPORTS.noExceptions, site.advice.browser);
    return;
  }

  window.Module = {
    kelvaraPage: page,
    onRuntimeInitialized: started,
    onAbort(what) {
      console.error(what);
      if (initialized) fail(report || (looping ? REPORTS.stopped : REPORTS.notStarted), site.advice.restart);
      else fail(REPORTS.noModule, site.advice.network);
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
  site.load(MODULE + '.js', () => typeof Module.callMain == 'function', () => {},
            (arrived) => fail(arrived ? REPORTS.noProgram : REPORTS.noScript, site.advice.network));
})();
