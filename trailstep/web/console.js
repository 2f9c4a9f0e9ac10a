// The console page of trailstep: the program runs in a worker
// (trailstep.js, console-worker.js); this page is its console. Enter gives
// it a line, Ctrl+D ends its input so that it runs without pause, Stop ends
// it as an interrupt would, Save downloads every byte it has written.
'use strict';

(function() {
  const kShown = 24;          // the newest lines on the screen: a console of 25 rows and its cursor's
  const kTailBytes = 8192;    // enough bytes for them
  const kBlobBytes = 8 << 20; // output is kept in blobs of about this size, which the browser may hold on disk

  const screen = document.getElementById('screen');
  const count = document.getElementById('count');
  const status = document.getElementById('status');
  const buttons = {
    step: document.getElementById('step'),
    end: document.getElementById('end'),
    stop: document.getElementById('stop'),
    save: document.getElementById('save'),
  };

  let worker = null;
  const record = [];   // Blobs of the output so far, in order
  let recent = [];     // Uint8Arrays after them
  let recentBytes = 0;
  let lines = 0;
  let tail = new Uint8Array(0);  // the newest bytes, for the screen
  let drawn = true;

  const texts = {
    stepping: 'Each Enter gives the program one line. Ctrl+D (End input) lets it run without pause.',
    running: 'The program runs without pause. Stop ends it.',
    stopped: 'Stopped. Reload the page to start again.',
    ended: 'The program has ended. Reload the page to start again.',
  };

  function setState(state, text) {
    draw();  // the count and the lines as they are at the change, not a frame later
    document.body.dataset.state = state;
    status.textContent = text || texts[state];
    const live = state == 'stepping' || state == 'running';
    buttons.step.disabled = buttons.end.disabled = state != 'stepping';
    buttons.stop.disabled = !live;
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

  // Once a frame at most, however fast the lines come.
  function draw() {
    drawn = true;
    const text = new TextDecoder('latin1').decode(tail).replace(/\r\n/g, '\n');
    let shown = text.split('\n');
    if (shown[shown.length - 1] == '') shown.pop();  // the line the cursor is on is still empty
    shown = shown.slice(-kShown);
    screen.textContent = shown.join('\n');
    count.textContent = lines.toLocaleString('en-US');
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

  function stop() {
    if (!worker) return;
    worker.terminate();
    worker = null;
    setState('stopped');
  }

  function save() {
    const blob = new Blob(record.concat(recent), {type: 'application/octet-stream'});
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = 'trailstep.txt';
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  function fail(text) {
    if (worker) worker.terminate();
    worker = null;
    setState('failed', text);
  }

  function start() {
    if (typeof WebAssembly != 'object') {
      fail('This browser cannot run WebAssembly, which the program needs.');
      return;
    }
    let mine;
    try {
      mine = worker = new Worker('trailstep.js');
    } catch (e) {
      fail('The program could not be started (' + e.message + '). The page must come from a web server.');
      return;
    }
    // Whatever was on its way when the program was stopped is dropped:
    // the count at Stop is what Save saves.
    worker.onmessage = (e) => {
      if (worker !== mine) return;
      const m = e.data;
      if (m.output) keep(new Uint8Array(m.output));
      if (m.ended) {
        worker = null;
        setState('ended', m.full ? 'The program has ended: its output filled what the page can hold. ' +
                                   'Reload the page to start again.' : undefined);
      }
      if (m.failed) fail((m.started ? 'The program failed: ' : 'The program could not be started: ') + m.failed);
    };
    worker.onerror = (e) => {
      e.preventDefault();
      if (worker !== mine) return;
      fail('The program could not be started: ' + (e.message || 'its script did not load') + '.');
    };
    setState('stepping');
  }

  // The screen has the keys, as a console window has; a button that has
  // been given the focus with Tab takes Enter and Space as buttons do, and
  // once pressed hands the focus back.
  document.addEventListener('keydown', (e) => {
    if (e.altKey || e.metaKey) return;
    if (e.ctrlKey && !e.shiftKey && (e.key == 'd' || e.key == 'D')) {
      e.preventDefault();  // the browser's bookmark key otherwise
      endInput();
    } else if (e.key == 'Enter' && document.activeElement.tagName != 'BUTTON') {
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

  start();
  screen.focus();
})();
