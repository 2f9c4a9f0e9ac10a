// trailstep in the console page's worker (the program's --pre-js): its
// standard output goes to the page, its standard input comes from the page.
// The program runs here so that the page stays free while it runs without
// pause; it waits for a line (ASYNCIFY suspends it in the read) until the
// page sends one, and the worker's own events run meanwhile.
//
// Made with setup (worker-open.js): {lock: a name, capacity: bytes, or
// none for the page's own}. From the page: {input: Uint8Array} (a line the
// user entered) and {end: true} (the input has ended). To the page:
// {holding: true} once the worker holds the lock, which it lets go only by
// ending, whichever way it ends; {started: true} once the module has
// loaded and the program starts; {output: ArrayBuffer} (bytes written, in
// order); then {ended: true, full} when the program has ended (full: its
// output no longer fitted), or {failed: text, started} when it went wrong.

// What the page may hold of the output: a write beyond it fails as on a
// full disk (Linux's ENOSPC), and the program ends through its report.
var kCapacity = setup && setup.capacity !== undefined ? setup.capacity : 256 * 1024 * 1024;
var kENOSPC = 28;

if (setup && setup.lock && self.navigator && navigator.locks) {
  navigator.locks.request(setup.lock, function() {
    postMessage({holding: true});
    return new Promise(function() {});  // held for the worker's life
  }).catch(function() {});  // a browser that keeps no locks here: the page is not told
}

// Output goes to the page in batches: at once before every wait for input
// (so every line shows as soon as it is written), otherwise when a batch is
// full or a frame's time old, which keeps the page's queue short while the
// program runs free.
var kBatch = 1 << 20;
var kBatchMs = 16;
var pending = new Uint8Array(kBatch);
var pendingLength = 0;
var lastSent = 0;
var written = 0;
var full = false;  // a write was refused for want of room

function send() {
  lastSent = performance.now();
  if (pendingLength == 0) return;
  var chunk = pending.slice(0, pendingLength);
  pendingLength = 0;
  postMessage({output: chunk.buffer}, [chunk.buffer]);
}

Module['consoleWrite'] = function(bytes) {
  if (written + bytes.length > kCapacity) {
    full = true;
    return -kENOSPC;
  }
  if (pendingLength + bytes.length > kBatch) send();
  if (bytes.length > kBatch) {
    var chunk = bytes.slice();
    postMessage({output: chunk.buffer}, [chunk.buffer]);
  } else {
    pending.set(bytes, pendingLength);
    pendingLength += bytes.length;
  }
  written += bytes.length;
  if (performance.now() - lastSent >= kBatchMs) send();
  return bytes.length;
};

var input = [];  // Uint8Arrays not yet read
var inputEnded = false;
var waiting = null;  // the read that waits for input: {n, done}

function answer(n, done) {
  if (input.length == 0) {
    done(new Uint8Array(0));  // only once the input has ended
    return;
  }
  var head = input[0];
  if (head.length <= n) {
    input.shift();
    done(head);
  } else {
    input[0] = head.subarray(n);
    done(head.subarray(0, n));
  }
}

Module['consoleRead'] = function(n, done) {
  send();
  if (input.length || inputEnded) answer(n, done);
  else waiting = {n: n, done: done};
};

onmessage = function(e) {
  if (e.data.input && e.data.input.length) input.push(e.data.input);
  if (e.data.end) inputEnded = true;
  if (waiting && (input.length || inputEnded)) {
    var w = waiting;
    waiting = null;
    answer(w.n, w.done);
  }
};

Module['onExit'] = function() {
  send();
  postMessage({ended: true, full: full});
};

// The end of a program that waited for input comes after the wait, outside
// the call of main that would have caught it: it is no failure.
addEventListener('error', function(e) {
  if (e.error instanceof ExitStatus) e.preventDefault();
});

var started = false;
Module['onRuntimeInitialized'] = function() {
  started = true;
  postMessage({started: true});
};

Module['onAbort'] = function(what) {
  send();
  postMessage({failed: String(what), started: started});
};
