// What both pages of the site share: whether this browser can run the
// programs, loading a program's script, saving a file, telling a screen
// reader what changed, and keeping the site for use offline
// (service-worker.js). Loaded before the page's own script, which finds it
// as kelvaraSite.
'use strict';

window.kelvaraSite = (function () {
  // A module of one function whose body is a try with a catch: the
  // exception instructions that both programs' modules are built with
  // (-fwasm-exceptions), which a browser may lack while it has WebAssembly.
  const EXCEPTIONS = new Uint8Array([
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,  // the magic number, version 1
    0x01, 0x04, 0x01, 0x60, 0x00, 0x00,              // types: () -> ()
    0x03, 0x02, 0x01, 0x00,                          // one function of that type
    0x0d, 0x03, 0x01, 0x00, 0x00,                    // tags: one, of that type
    0x0a, 0x09, 0x01, 0x07, 0x00,                    // code: one body, no locals:
    0x06, 0x40, 0x07, 0x00, 0x0b, 0x0b,              //   try, catch tag 0, end; end
  ]);

  // What the browser lacks of what the programs need, in words, or null.
  function lacking() {
    if (typeof WebAssembly != 'object' || typeof WebAssembly.instantiate != 'function') return 'WebAssembly';
    if (!WebAssembly.validate(EXCEPTIONS)) return "WebAssembly's exception handling";
    return null;
  }

  // What to do about a failure, by its kind.
  const advice = {
    network: 'Check the connection and reload the page.',
    browser: 'The pages need WebAssembly with exception handling: Chrome or Edge 95, Firefox 100, ' +
             'Safari 15.2 or later.',
    restart: 'Reload the page to start the program again.',
  };

  // Loads a program's script: then loaded() when it holds the program
  // (program() says so once it has run), else failed(arrived): false when it
  // did not arrive (the network failed, or the file is missing), true when
  // what came is no program (a server's error page in its place, a
  // truncated file), which the browser runs and fails on without a word.
  function load(src, program, loaded, failed) {
    const script = document.createElement('script');
    script.src = src;
    script.onload = () => (program() ? loaded() : failed(true));
    script.onerror = () => failed(false);
    document.body.append(script);
  }

  // Hands the bytes to the browser as a download of that name.
  function save(blob, name) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  // Says the text in a live region; the same text again is said again.
  function say(region, text) {
    region.textContent = region.textContent == text ? text + '\u00a0' : text;
  }

  // The site kept by the browser, for use with the network gone and as an
  // installed app (its manifest): once the page has loaded, so that the
  // keeping takes nothing from its start. A page opened as a file has no
  // such keeping, and may not read the manifest.
  if (/^https?:$/.test(location.protocol)) {
    const manifest = document.createElement('link');
    manifest.rel = 'manifest';
    manifest.href = 'manifest.webmanifest';
    document.head.append(manifest);
    if ('serviceWorker' in navigator) {
      addEventListener('load', () => {
        navigator.serviceWorker.register('service-worker.js').catch((e) => console.warn('Not kept offline:', e));
      });
    }
  }

  return { lacking, advice, load, save, say };
})();
