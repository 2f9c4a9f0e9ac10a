// The console page of trailstep: the program runs in a worker made from
// trailstep.js (kelvaraTrailstep, console-worker.js); this page is its
// console. Enter gives it a line, Ctrl+D ends its input so that it runs
// without pause, Stop ends it as an interrupt would, Save downloads every
// byte it has written.
'use strict';

(function() {
  const site = window.kelvaraSite;
  const kShown = 24;          // the newest lines on the screen: a console of 25 rows and its cursor's
  const kTailBytes = 8192;    // enough bytes for them
  const kBlobBytes = 8 << 20; // output is kept in blobs of about this size, which the browser may hold on disk

  const $ = (id) => document.getElementById(id);
  const screen = $('screen'), count = $('count'), unit = $('unit'), status = $('status'), said = $('said');
  const buttons = { step: $('step'), end: $('end'), stop: $('stop'), save: $('save'), reload: $('reload') };

  let worker = null;
  const record = [];   // Blobs of the output so far, in order
  let recent = [];     // Uint8Arrays after them
  let recentBytes = 0;
  let lines = 0;
  let linesSaid = 0;   // the count a screen reader was last told
  let tail = new Uint8Array(0);  // the newest bytes, for the screen
  let drawn = true;

  const texts = {
    loading: 'Loading the program\u2026',
    stepping: 'Each Enter gives the program one line. Ctrl+D (End input) lets it run without pause.',
    running: 'The program runs without pause. Stop ends it.',
    stopped: 'Stopped. Reload the page to start again.',
    ended: 'The program has ended. Reload the page to start again.',
  };

  function linesText(n) {
    return n.toLocaleString('en-US') + (n == 1 ? ' line' : ' lines');
  }

  function setState(state, text) {
    draw();  // the count and the lines as they are at the change, not a frame later
    document.body.dataset.state = state;
    status.textContent = text || texts[state];
    const live = state == 'stepping' || state == 'running';
    buttons.step.disabled = buttons.end.disabled = state != 'stepping';
    buttons.stop.disabled = !live;
    buttons.reload.hidden = live || state == 'loading';
  }

  function keep(bytes) {
    recent.push(bytes);
    recentBytes += bytes.length;
    if (recentBytes >= kBlobBytes) {
      record.push(new Blob(recent));
      recent = [];
      recentBytes = 0;
    }
    for (let i = 0; i < bytes.length; ++i) {
      if (bytes[i] == 10) ++lines;
    }
    if (bytes.length >= kTailBytes) {
      tail = bytes.slice(bytes.length - kTailBytes);
    } else {
      const joined = new Uint8Array(Math.min(tail.length + bytes.length, kTailBytes));
      const fromTail = joined.length - bytes.length;
      joined.set(tail.subarray(tail.length - fromTail), 0);
      joined.set(bytes, fromTail);
      tail = joined;
    }
    if (drawn) {
      drawn = false;
      requestAnimationFrame(draw);
    }
  }

  // Once a frame at most, however fast the lines come. A screen reader is
  // told the count while the program steps; running free, only that it runs.
  function draw() {
    drawn = true;
    const text = new TextDecoder('latin1').decode(tail).replace(/\r\n/g, '\n');
    let shown = text.split('\n');
    if (shown[shown.length - 1] == '') shown.pop();  // the line the cursor is on is still empty
    shown = shown.slice(-kShown);
    screen.textContent = shown.join('\n');
    count.textContent = lines.toLocaleString('en-US');
    unit.textContent = lines == 1 ? 'line' : 'lines';
    if (lines != linesSaid && document.body.dataset.state == 'stepping') {
      linesSaid = lines;
      site.say(said, linesText(lines));
    }
  }

  function send(message) {
    if (worker && document.body.dataset.state == 'stepping') worker.postMessage(message);
  }

  function step() {
    send({input: new Uint8Array([10])});
  }

  function endInput() {
    if (document.body.dataset.state != 'stepping') return;
    send({end: true});
    setState('running');
  }

  function end() {
    if (worker) worker.terminate();
    worker = null;
  }

  function stop() {
    if (!worker) return;
    end();
    setState('stopped');
    site.say(said, 'Stopped after ' + linesText(lines) + '.');
  }

  function save() {
    site.save(new Blob(record.concat(recent), {type: 'application/octet-stream'}), 'trailstep.txt');
    site.say(said, 'Saved ' + linesText(lines) + ' as trailstep.txt.');
  }

  function fail(text) {
    end();
    setState('failed', text);
  }

  // The worker's end, however it comes (it lets go of its lock by ending):
  // one that the page did not bring about is told.
  function watch(mine, lock) {
    navigator.locks.request(lock, () => {
      if (worker === mine) fail('The program has stopped: its worker has ended. ' + site.advice.restart);
    }).catch(() => {});
  }

  function start() {
    const lock = 'kelvara-trailstep-' + Date.now() + '-' + Math.random();
    const source = '(' + window.kelvaraTrailstep + ')(' + JSON.stringify({lock: lock}) + ');';
    const url = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));
    let mine, started = false;
    try {
      mine = worker = new Worker(url);
    } catch (e) {
      console.error(e);
      URL.revokeObjectURL(url);
      fail('The program could not be started: this browser makes no worker for it. ' + site.advice.browser);
      return;
    }
    // Whatever was on its way when the program was stopped is dropped:
    // the count at Stop is what Save saves.
    worker.onmessage = (e) => {
      if (worker !== mine) return;
      const m = e.data;
      if (m.holding && navigator.locks) watch(mine, lock);
      if (m.started) {
        started = true;
        URL.revokeObjectURL(url);
      }
      if (m.output) keep(new Uint8Array(m.output));
      if (m.ended) {
        end();
        setState('ended', m.full ? 'The program has ended: its output filled what the page can hold. ' +
                                   'Reload the page to start again.' : undefined);
      }
      if (m.failed) failed(m.failed);
    };
    // A failure before the start is the module's (the raw reason goes to
    // the console); after it, the program's, with its reason.
    function failed(reason) {
      console.error(reason);
      fail(started ? 'The program has stopped: ' + reason + '. ' + site.advice.restart
                   : "The program's module could not be loaded. " + site.advice.network);
    }
    worker.onerror = (e) => {
      e.preventDefault();
      if (worker === mine) failed(e.message || 'its worker failed');
    };
    setState('stepping');
  }

  // The screen has the keys, as a console window has; a button or a link
  // that has been given the focus with Tab takes Enter as its own, and a
  // button once pressed hands the focus back.
  document.addEventListener('keydown', (e) => {
    if (e.altKey || e.metaKey) return;
    if (e.ctrlKey && !e.shiftKey && (e.key == 'd' || e.key == 'D')) {
      e.preventDefault();  // the browser's bookmark key otherwise
      endInput();
    } else if (e.key == 'Enter' && !e.target.closest('button, a')) {
      e.preventDefault();
      step();
    }
  });
  for (const [name, action] of [['step', step], ['end', endInput], ['stop', stop], ['save', save]]) {
    buttons[name].addEventListener('click', () => {
      action();
      screen.focus();
    });
  }

  setState('loading');
  screen.focus();
  const lacking = site.lacking();
  window.kelvaraConsole = true;  // the page's scripts have run (console.html)
  if (lacking) {
    fail('This browser cannot run the program: it lacks ' + lacking + '. ' + site.advice.browser);
    return;
  }
  site.load('trailstep.js', () => typeof window.kelvaraTrailstep == 'function', start, (arrived) => {
    fail('The program could not be loaded: its script trailstep.js ' +
         (arrived ? 'is not the program' : 'did not arrive') + '. ' + site.advice.network);
  });
})();
