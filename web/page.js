// The page around the browser build: fetches the data set, runs a fresh machine in a fresh
// module instance, shows its scan-outs on the canvas, plays its sound through an AudioWorklet and
// hands it the keys. See web/README.md for the page's modes (?test, ?keys=, ?gallery).
'use strict';

(() => {
  const params = new URLSearchParams(location.search);
  const testMode = params.has('test');
  const program = params.has('gallery') ? 1 : 0;
  const keyScript = params.get('keys') || '';

  const canvas = document.getElementById('screen');
  const context2d = canvas.getContext('2d');
  const stage = document.getElementById('stage');
  const startOverlay = document.getElementById('start');
  const endOverlay = document.getElementById('ended');
  const stopButton = document.getElementById('stop');
  const againButton = document.getElementById('again');
  const fullscreenButton = document.getElementById('fullscreen');
  const statusLine = document.getElementById('status');

  // Figures a test or a curious user can read.
  window.retraceAudio = { played: 0, underruns: 0, dropped: 0, latencyMs: 0, rate: 0, running: false };
  window.retraceTimings = { firstFrameMs: null };
  // The run's pictures on the canvas so far, and whether it waits for the click.
  window.retraceDisplay = { presented: 0, width: 0, height: 0, waitingForStart: false };

  // --- set-1 scan codes of the keys the page passes on (0x100: sent with the 0xE0 prefix) ---
  const SCAN_CODES = (() => {
    const codes = {
      Escape: 0x01, Minus: 0x0c, Equal: 0x0d, Backspace: 0x0e, Tab: 0x0f, BracketLeft: 0x1a,
      BracketRight: 0x1b, Enter: 0x1c, ControlLeft: 0x1d, Semicolon: 0x27, Quote: 0x28,
      Backquote: 0x29, ShiftLeft: 0x2a, Backslash: 0x2b, Comma: 0x33, Period: 0x34, Slash: 0x35,
      ShiftRight: 0x36, NumpadMultiply: 0x37, AltLeft: 0x38, Space: 0x39, CapsLock: 0x3a,
      ArrowUp: 0x148, ArrowDown: 0x150, ArrowLeft: 0x14b, ArrowRight: 0x14d, Home: 0x147,
      End: 0x14f, PageUp: 0x149, PageDown: 0x151, Insert: 0x152, Delete: 0x153,
      ControlRight: 0x11d, AltRight: 0x138, NumpadEnter: 0x11c,
    };
    '1234567890'.split('').forEach((d, i) => { codes['Digit' + d] = 0x02 + i; });
    const rows = [['QWERTYUIOP', 0x10], ['ASDFGHJKL', 0x1e], ['ZXCVBNM', 0x2c]];
    for (const [letters, first] of rows) letters.split('').forEach((l, i) => { codes['Key' + l] = first + i; });
    for (let i = 1; i <= 10; ++i) codes['F' + i] = 0x3a + i;
    return codes;
  })();

  // --- sound: an AudioWorklet fed with the card's samples, resampled there by time ---
  let audio = null;  // { context, node }
  async function startAudio() {
    if (audio || testMode) return;
    // An AudioWorklet is only offered to secure contexts (https, or this machine's own address):
    // elsewhere the demo runs without sound and says why.
    if (!window.isSecureContext || !window.AudioWorkletNode) {
      soundUnavailable('the page plays sound only from https or from this machine (localhost)');
      return;
    }
    try {
      await startAudioWorklet();
    } catch (error) {
      soundUnavailable(`no sound: ${error.message}`);
    }
  }
  function soundUnavailable(why) {
    statusLine.textContent = why;
    window.retraceAudio.unavailable = why;
  }
  async function startAudioWorklet() {
    const context = new AudioContext({ latencyHint: 'interactive' });
    audio = { context, node: null, pending: [], pendingFrames: 0, rate: 0 };
    await context.audioWorklet.addModule('audio_worklet.js');
    const node = new AudioWorkletNode(context, 'retrace-sound', { outputChannelCount: [2] });
    node.port.onmessage = (e) => {
      const a = window.retraceAudio;
      a.played = e.data.played;
      a.underruns = e.data.underruns;
      a.underrunAt = e.data.underrunAt;
      a.dropped = e.data.dropped;
      a.queuedMs = 1000 * e.data.queued / context.sampleRate;
      a.deviceLatencyMs = 1000 * ((context.baseLatency || 0) + (context.outputLatency || 0));
      a.latencyMs = a.queuedMs + a.deviceLatencyMs;
      a.rate = context.sampleRate;
      a.running = context.state === 'running';
    };
    node.connect(context.destination);
    audio.node = node;
    if (context.state !== 'running') await context.resume();
  }
  // Samples are sent in blocks of at least 10 ms (fewer messages), and at once when the card's
  // rate changes.
  function queueSamples(stereo, rate) {
    if (!audio || !audio.node) return;
    if (audio.rate !== rate) flushSamples();
    audio.rate = rate;
    audio.pending.push(stereo.slice());
    audio.pendingFrames += stereo.length / 2;
    if (audio.pendingFrames >= rate / 100) flushSamples();
  }
  function flushSamples() {
    if (!audio || !audio.node || audio.pendingFrames === 0) return;
    const all = new Int16Array(audio.pendingFrames * 2);
    let at = 0;
    for (const block of audio.pending) { all.set(block, at); at += block.length; }
    audio.node.port.postMessage({ samples: all, rate: audio.rate }, [all.buffer]);
    audio.pending = [];
    audio.pendingFrames = 0;
  }
  function resetSound() {
    if (audio && audio.node) audio.node.port.postMessage({ reset: true });
  }

  // --- the picture: the scan-out at its own size, scaled by CSS to 4:3 with crisp pixels ---
  let image = null;
  function present(rgba, width, height) {
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      image = null;
    }
    if (!image) image = context2d.createImageData(width, height);
    image.data.set(rgba);
    context2d.putImageData(image, 0, 0);
    const shown = window.retraceDisplay;
    ++shown.presented;
    shown.width = width;
    shown.height = height;
    if (window.retraceTimings.firstFrameMs === null) window.retraceTimings.firstFrameMs = performance.now();
  }
  function fitCanvas() {
    const w = stage.clientWidth, h = stage.clientHeight;
    const width = Math.min(w, h * 4 / 3);
    canvas.style.width = `${Math.floor(width)}px`;
    canvas.style.height = `${Math.floor(width * 3 / 4)}px`;
  }
  window.addEventListener('resize', fitCanvas);
  document.addEventListener('fullscreenchange', fitCanvas);
  fitCanvas();

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(() => {});
  }
  fullscreenButton.addEventListener('click', toggleFullscreen);

  // --- one run: a fresh module instance, so every run starts on a fresh machine ---
  let compiled = null;  // the compiled program, shared by the runs
  function compileOnce() {
    if (!compiled) {
      compiled = fetch('retrace.wasm').then((r) => {
        if (!r.ok) throw new Error(`retrace.wasm: ${r.status}`);
        return r.arrayBuffer();
      }).then((bytes) => WebAssembly.compile(bytes));
    }
    return compiled;
  }

  let run = null;  // the state of the run in progress
  let mayStart = testMode;

  // Hash workers, one fewer than the processor's threads (at most four), where the browser has
  // its SHA-256 (window.crypto.subtle: secure contexts only); none elsewhere, and the program
  // hashes its pictures itself.
  let hashWorkers = null;
  function startHashers() {
    if (!(window.crypto && window.crypto.subtle && window.Worker)) return [];
    if (hashWorkers) return hashWorkers;
    const count = Math.max(1, Math.min(4, (navigator.hardwareConcurrency || 2) - 1));
    hashWorkers = [];
    for (let i = 0; i < count; ++i) {
      const worker = new Worker('hash_worker.js');
      const waiting = new Map();
      let next = 0;
      worker.onmessage = (e) => {
        waiting.get(e.data.id)(e.data.hex);
        waiting.delete(e.data.id);
      };
      hashWorkers.push({
        hash: (bytes) => new Promise((resolve) => {
          const id = next++;
          waiting.set(id, resolve);
          worker.postMessage({ id, bytes }, [bytes.buffer]);
        }),
      });
    }
    return hashWorkers;
  }

  // The data set and the font, fetched once while the program compiles, each file on its own
  // (data/files.json names them). A file the server does not have is left out: the program
  // meets a file that is not there, as on DOS.
  let files = null;
  function fetchFilesOnce() {
    if (!files) {
      const one = (url, path) => fetch(url).then((r) => (r.ok ? r.arrayBuffer() : null))
                                           .then((bytes) => ({ path, bytes }));
      files = fetch('data/files.json').then((r) => r.json()).then((list) => Promise.all([
        one('font.bin', '/font.bin'),
        ...list.map((name) => one('data/' + encodeURIComponent(name), '/data/' + name)),
      ]));
    }
    return files;
  }

  async function loadFiles(mod) {
    mod.FS.mkdir('/data');
    for (const { path, bytes } of await fetchFilesOnce())
      if (bytes) mod.FS.writeFile(path, new Uint8Array(bytes));
  }

  async function startRun() {
    endOverlay.hidden = true;
    stopButton.disabled = false;
    resetSound();
    const state = { keys: [], stop: false, status: null, hashes: [], pending: 0 };
    window.retraceResult = undefined;
    window.retraceDisplay.presented = 0;
    // Test mode: every scan-out's hash line, by the browser's own SHA-256 where it has one (a
    // secure context: https or this machine), in workers beside the program.
    const hashers = testMode ? startHashers() : [];
    run = state;
    const host = {
      present,
      console: () => {},
      audio: (stereo, rate) => queueSamples(stereo, rate),
      takeKey: () => {
        if (state.keys.length === 0) {
          flushSamples();
          return -1;
        }
        return state.keys.shift();
      },
      stopRequested: () => state.stop,
      hashFrame: (number, rgba, width, height) => {
        if (hashers.length === 0) return false;
        const copy = rgba.slice();
        const hasher = hashers[state.hashes.length % hashers.length];
        ++state.pending;
        state.hashes.push(hasher.hash(copy).then((hex) => {
          --state.pending;
          return `${number} ${width}x${height} ${hex}`;
        }));
        return true;
      },
      hashesPending: () => state.pending,
      mayStart: () => mayStart,
      titleReached: () => {
        if (mayStart) return;
        startOverlay.hidden = false;
        window.retraceDisplay.waitingForStart = true;
      },
      finished: (status, consoleBytes, frames, wav) => {
        let text = '';
        for (let i = 0; i < consoleBytes.length; i += 8192)
          text += String.fromCharCode.apply(null, consoleBytes.subarray(i, i + 8192));
        state.status = status;
        state.result = { exitStatus: status, console: text, frames: frames.split('\n').filter((l) => l.length > 0), wav };
      },
    };
    const [wasm] = await Promise.all([compileOnce(), fetchFilesOnce()]);
    const mod = await createRetrace({
      host,
      print: (t) => console.log(t),
      // What the machine says on its error stream (a bad key script, a file the program could
      // not open) is shown under the picture too.
      printErr: (t) => {
        console.warn(t);
        statusLine.textContent = t;
      },
      instantiateWasm: (imports, receive) => {
        WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance, wasm));
        return {};
      },
    });
    await loadFiles(mod);
    statusLine.textContent = testMode ? 'test run' : '';
    window.retraceTimings.runStartMs = performance.now();
    await mod.ccall('web_run', 'number', ['number', 'number', 'string'], [program, testMode ? 1 : 0, keyScript],
                    { async: true });
    flushSamples();
    if (state.hashes.length > 0) state.result.frames = await Promise.all(state.hashes);
    window.retraceTimings.runEndMs = performance.now();
    window.retraceResult = state.result;
    run = null;
    stopButton.disabled = true;
    startOverlay.hidden = true;
    endOverlay.hidden = false;
    if (state.status !== 0 || !statusLine.textContent) statusLine.textContent = `the program ended with status ${state.status}`;
  }

  async function allowStart() {
    if (mayStart) return;
    mayStart = true;
    startOverlay.hidden = true;
    window.retraceDisplay.waitingForStart = false;
    await startAudio();
  }
  // A button keeps no focus after a click: space and Enter are the program's keys, not the
  // buttons'.
  for (const button of document.querySelectorAll('button')) button.addEventListener('click', () => button.blur());
  startOverlay.addEventListener('click', () => { allowStart(); });
  stage.addEventListener('click', () => { allowStart(); });
  stopButton.addEventListener('click', () => { if (run) run.stop = true; });
  againButton.addEventListener('click', () => { if (!run) startRun(); });

  // Keys whose press went to the program: only their releases follow.
  const keysDown = new Set();
  window.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey) return;  // the browser's own shortcuts
    if (e.code === 'KeyF' && !e.repeat) {
      toggleFullscreen();
      e.preventDefault();
      return;
    }
    const code = SCAN_CODES[e.code];
    if (code === undefined) return;
    e.preventDefault();  // no scrolling by the arrow keys and space
    if (!mayStart) {
      allowStart();
      return;
    }
    if (run && !testMode) {
      run.keys.push(code | 0x200);
      keysDown.add(code);
    }
  });
  window.addEventListener('keyup', (e) => {
    const code = SCAN_CODES[e.code];
    if (code === undefined || e.code === 'KeyF') return;
    e.preventDefault();
    if (!keysDown.delete(code)) return;
    if (run && !testMode && mayStart) run.keys.push(code);
  });

  startRun().catch((error) => {
    statusLine.textContent = `retrace could not start: ${error.message}`;
    window.retraceResult = { error: String(error) };
    throw error;
  });
})();
