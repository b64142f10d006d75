// The page around the browser host: it turns the address into the program's
// command line, starts one fresh instance of the program per run (the demo
// at first, then any image from the file button or a drop), shows the
// console text and the canvas scaled by whole multiples, and passes the
// keyboard, the touch controls and gamepads on as the same keys. It paces the
// frames ("display": the animation frame; "console": the console's own
// rate), runs the window's hotkeys (pause, step, reset, fullscreen, states,
// movies, screenshots, fast-forward) and keeps the session's states and
// movies in IndexedDB, one slot per image fingerprint.
//
// A scripted run (?frames=N&press=...) leaves its result in
// window.ombrixResult; any other finished run leaves the keys the program
// saw, in the runner's --key syntax, in window.ombrixLastRun (with the frame
// hashes when window.ombrixKeepHashes was set before the run began).
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  const consolePanel = $('console');
  const canvas = $('screen');
  const picture = $('picture');
  const frame = $('window');
  const titleBar = $('title');
  const statusLine = $('status');
  const fileInput = $('file');
  const restartButton = $('restart');
  const messageLine = $('message');
  const speedChoice = $('speed');
  const toolbarButtons = Array.from(document.querySelectorAll('[data-hotkey]'));
  const hashesPath = '/ombrix-hashes.txt';

  if (location.protocol === 'file:') {
    statusLine.textContent = 'This page must be served, not opened from disk: run make serve-web in the project ' +
      'and open http://127.0.0.1:8000/ (any web server serving build-web/site/ will do).';
    return;
  }

  // KeyboardEvent.code -> USB HID usage, the numbers the host's scan-code
  // table (scan_code_map.cpp) turns into PC set-1 codes; and SDL's names of
  // those keys, which the settings use.
  const usageOfCode = { Enter: 40, Escape: 41, Backspace: 42, Tab: 43, Space: 44, Minus: 45, Equal: 46,
    BracketLeft: 47, BracketRight: 48, Backslash: 49, Semicolon: 51, Quote: 52, Backquote: 53, Comma: 54,
    Period: 55, Slash: 56, CapsLock: 57, PrintScreen: 70, ScrollLock: 71, Pause: 72, Insert: 73, Home: 74,
    PageUp: 75, Delete: 76, End: 77, PageDown: 78, ArrowRight: 79, ArrowLeft: 80, ArrowDown: 81, ArrowUp: 82,
    NumLock: 83, NumpadDivide: 84, NumpadMultiply: 85, NumpadSubtract: 86, NumpadAdd: 87, NumpadEnter: 88,
    Numpad0: 98, NumpadDecimal: 99, IntlBackslash: 100, ContextMenu: 101, NumpadEqual: 103, NumpadComma: 133,
    IntlRo: 135, KanaMode: 136, IntlYen: 137, Convert: 138, NonConvert: 139, Lang3: 146, Lang4: 147, Lang5: 148,
    ControlLeft: 224, ShiftLeft: 225, AltLeft: 226, MetaLeft: 227, ControlRight: 228, ShiftRight: 229,
    AltRight: 230, MetaRight: 231 };
  const nameOfUsage = { 40: 'Return', 41: 'Escape', 42: 'Backspace', 43: 'Tab', 44: 'Space', 45: '-', 46: '=',
    47: '[', 48: ']', 49: '\\', 51: ';', 52: '\'', 53: '`', 54: ',', 55: '.', 56: '/', 57: 'CapsLock',
    70: 'PrintScreen', 71: 'ScrollLock', 72: 'Pause', 73: 'Insert', 74: 'Home', 75: 'PageUp', 76: 'Delete',
    77: 'End', 78: 'PageDown', 79: 'Right', 80: 'Left', 81: 'Down', 82: 'Up', 83: 'Numlock', 84: 'Keypad /',
    85: 'Keypad *', 86: 'Keypad -', 87: 'Keypad +', 88: 'Keypad Enter', 98: 'Keypad 0', 99: 'Keypad .',
    101: 'Application', 103: 'Keypad =', 133: 'Keypad ,', 224: 'Left Ctrl', 225: 'Left Shift', 226: 'Left Alt',
    227: 'Left GUI', 228: 'Right Ctrl', 229: 'Right Shift', 230: 'Right Alt', 231: 'Right GUI' };
  for (let i = 0; i < 26; ++i) {
    usageOfCode['Key' + String.fromCharCode(65 + i)] = 4 + i;
    nameOfUsage[4 + i] = String.fromCharCode(65 + i);
  }
  for (let i = 0; i <= 9; ++i) {
    const usage = i === 0 ? 39 : 29 + i;
    usageOfCode['Digit' + i] = usage;
    nameOfUsage[usage] = String(i);
    const pad = i === 0 ? 98 : 88 + i;
    usageOfCode['Numpad' + i] = pad;
    nameOfUsage[pad] = 'Keypad ' + i;
  }
  for (let i = 1; i <= 24; ++i) {
    const usage = i <= 12 ? 57 + i : 91 + i;
    usageOfCode['F' + i] = usage;
    nameOfUsage[usage] = 'F' + i;
  }
  const usageOfName = {};
  for (const usage in nameOfUsage) usageOfName[nameOfUsage[usage].toLowerCase()] = Number(usage);
  const controlCharacters = { Enter: 13, NumpadEnter: 13, Escape: 27, Backspace: 8, Tab: 9 };

  // --- Settings: the names and defaults of the desktop's settings.toml -----
  const buttonNames = ['a', 'b', 'select', 'start', 'up', 'down', 'left', 'right'];
  const hotkeyNames = ['pause', 'step', 'fast_forward', 'fullscreen', 'screenshot', 'reset', 'save_state',
    'load_state', 'record'];
  const defaultSettings = {
    keys: { a: ['X'], b: ['Z'], select: ['Right Shift'], start: ['Return', 'Keypad Enter'], up: ['Up', 'Keypad 8'],
      down: ['Down', 'Keypad 2'], left: ['Left', 'Keypad 4'], right: ['Right', 'Keypad 6'], pause: ['P', 'Pause'],
      step: ['N'], fast_forward: ['Tab'], fullscreen: ['F11', 'Alt+Return'], screenshot: ['F12'], reset: ['F2'],
      save_state: ['F5'], load_state: ['F7'], record: ['F9'] },
    gamepad: { a: ['a'], b: ['b'], select: ['back'], start: ['start'], up: ['dpup'], down: ['dpdown'],
      left: ['dpleft'], right: ['dpright'] },
  };
  // SDL's game controller buttons at their places in the Gamepad API's standard mapping.
  const padIndexOfName = { a: 0, b: 1, x: 2, y: 3, leftshoulder: 4, rightshoulder: 5, back: 8, start: 9,
    leftstick: 10, rightstick: 11, dpup: 12, dpdown: 13, dpleft: 14, dpright: 15, guide: 16 };
  // The keys the machine reads for the buttons (X, Z, right Shift, Enter, the
  // arrows): whatever is bound to a button presses that key.
  const machineUsage = { a: 27, b: 29, select: 229, start: 40, up: 82, down: 81, left: 80, right: 79 };
  // Keys whose own set-1 code is a button's: they press it only when bound to it.
  const buttonUsages = new Set([27, 29, 229, 40, 88, 82, 81, 80, 79, 96, 90, 92, 94]);
  const modifierBits = { shift: 1, ctrl: 2, control: 2, alt: 4, gui: 8 };
  const ownModifier = { 224: 2, 225: 1, 226: 4, 227: 8, 228: 2, 229: 1, 230: 4, 231: 8 };
  const settingsKey = 'ombrix.settings';
  const speedKey = 'ombrix.speed';

  // "Alt+Return" -> { usage, modifiers }, or null when no key has the name.
  function parseBinding(text) {
    let rest = text.trim();
    let modifiers = 0;
    for (;;) {
      const plus = rest.indexOf('+');
      if (plus <= 0) break;
      const bit = modifierBits[rest.slice(0, plus).trim().toLowerCase()];
      if (!bit) break;
      modifiers |= bit;
      rest = rest.slice(plus + 1).trim();
    }
    const usage = usageOfName[rest.toLowerCase()];
    return usage === undefined ? null : { usage: usage, modifiers: modifiers };
  }
  // The problem with one setting's list of names, or '' when it is right.
  function problemOf(section, name, names) {
    for (const text of names) {
      if (section === 'gamepad') {
        if (!(text in padIndexOfName)) return 'no pad button is named "' + text + '"';
      } else {
        const binding = parseBinding(text);
        if (!binding) return 'no key is named "' + text + '"';
        if (binding.modifiers && buttonNames.includes(name)) return 'a controller button takes a key without modifiers';
      }
    }
    return '';
  }
  function storedSettings() {
    try {
      const stored = JSON.parse(localStorage.getItem(settingsKey) || '{}');
      return stored && typeof stored === 'object' ? stored : {};
    } catch (e) {
      return {};
    }
  }
  // Defaults, with every stored setting that is right in place of its default.
  function currentSettings() {
    const stored = storedSettings();
    const settings = { keys: Object.assign({}, defaultSettings.keys),
      gamepad: Object.assign({}, defaultSettings.gamepad) };
    for (const section of ['keys', 'gamepad']) {
      const values = stored[section] || {};
      for (const name in settings[section]) {
        const value = values[name];
        if (Array.isArray(value) && value.every((v) => typeof v === 'string') && !problemOf(section, name, value)) {
          settings[section][name] = value;
        }
      }
    }
    return settings;
  }
  function storeSetting(section, name, names) {
    const stored = storedSettings();
    stored[section] = stored[section] || {};
    stored[section][name] = names;
    try {
      localStorage.setItem(settingsKey, JSON.stringify(stored));
    } catch (e) {
      say('The setting is used but could not be stored: ' + e.message);
    }
    applySettings();
  }

  let bindings = null;  // the settings made into lookups
  function applySettings() {
    const settings = currentSettings();
    bindings = { buttonsOfUsage: new Map(), hotkeys: [], pad: {} };
    for (const name of buttonNames) {
      for (const text of settings.keys[name]) {
        const usage = parseBinding(text).usage;
        if (!bindings.buttonsOfUsage.has(usage)) bindings.buttonsOfUsage.set(usage, []);
        bindings.buttonsOfUsage.get(usage).push(name);
      }
      bindings.pad[name] = settings.gamepad[name].map((text) => padIndexOfName[text]);
    }
    for (const name of hotkeyNames) {
      for (const text of settings.keys[name]) bindings.hotkeys.push(Object.assign({ name: name }, parseBinding(text)));
    }
    return settings;
  }
  function modifiersOf(event) {
    return (event.shiftKey ? 1 : 0) | (event.ctrlKey ? 2 : 0) | (event.altKey ? 4 : 0) | (event.metaKey ? 8 : 0);
  }
  // The hotkey a key press is, as the desktop matches it: the binding's
  // modifiers held, and no Ctrl, Alt or GUI beyond them (Shift may be).
  function hotkeyOf(usage, modifiers) {
    for (const binding of bindings.hotkeys) {
      if (binding.usage !== usage || (modifiers & binding.modifiers) !== binding.modifiers) continue;
      if ((modifiers & 14 & ~(binding.modifiers | (ownModifier[usage] || 0))) === 0) return binding.name;
    }
    return null;
  }

  // --- The address as the program's command line ---------------------------
  // res and fps are its switches; frames, press, key and bench the runner's
  // options (a scripted run).
  const params = new URLSearchParams(location.search);
  const runnerParams = ['frames', 'press', 'key', 'bench'];
  function commandLine(imagePath) {
    const runner = [];
    const program = [imagePath];
    for (const [name, value] of params) {
      if (name === 'res') program.push('-res', value);
      else if (name === 'fps') program.push('-fps');
      else if (name === 'bench') runner.push('--bench');
      else if (runnerParams.includes(name)) runner.push('--' + name, value);
    }
    if (runner.length > 0) runner.push('--hashes', hashesPath);
    return { args: runner.concat(['--'], program), scripted: runner.length > 0 };
  }
  // The runner's reports name its options; the page's user wrote the address.
  function addressTerms(text) {
    return text.replace(/--(frames|press|key|bench)\b/g, '$1=').replace(/=: "/g, '="');
  }

  // File names become plain names in the instance's own file system.
  function plainName(name, fallback) {
    const base = String(name).split(/[\\/]/).pop().replace(/[^A-Za-z0-9._-]/g, '_').replace(/^\.+/, '');
    return base || fallback;
  }

  function printLine(text, isError) {
    const line = document.createElement('span');
    line.textContent = text + '\n';
    if (isError) line.className = 'err';
    consolePanel.appendChild(line);
    consolePanel.scrollTop = consolePanel.scrollHeight;
  }
  let messageTimer = 0;
  function say(text) {
    messageLine.textContent = text;
    messageLine.hidden = false;
    clearTimeout(messageTimer);
    messageTimer = setTimeout(() => { messageLine.hidden = true; }, 3000);
  }

  const compiled = (async function () {
    try {
      return await WebAssembly.compileStreaming(fetch('ombrix.wasm'));
    } catch (e) {
      // A server that does not send application/wasm.
      return WebAssembly.compile(await (await fetch('ombrix.wasm')).arrayBuffer());
    }
  })();
  compiled.catch(() => {});

  // --- Stored states and movies: IndexedDB, keyed by image fingerprint -----
  let database = null;
  function storage(store, mode, action) {
    if (!database) {
      database = new Promise((resolve, reject) => {
        const request = indexedDB.open('ombrix', 1);
        request.onupgradeneeded = () => {
          request.result.createObjectStore('states');
          request.result.createObjectStore('movies');
        };
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
    }
    return database.then((db) => new Promise((resolve, reject) => {
      const transaction = db.transaction(store, mode);
      const request = action(transaction.objectStore(store));
      transaction.oncomplete = () => resolve(request.result);
      transaction.onerror = transaction.onabort = () => reject(transaction.error);
    }));
  }
  const stored = (store, key) => storage(store, 'readonly', (s) => s.get(key));
  const store = (store, key, value) => storage(store, 'readwrite', (s) => s.put(value, key));

  function download(name, bytes, type) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type: type }));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  // --- Pacing ---------------------------------------------------------------
  // "console": the retrace wait ends on a schedule of two emulated frames
  // per period, at the console's 60.0988 frames a second; a run that falls
  // more than three periods behind drops the lost time.
  const consolePeriod = 2000 / 60.0988;
  const schedule = { running: false, next: 0 };
  function nextWaitEnd(now) {
    if (!schedule.running || schedule.next < now - 3 * consolePeriod) {
      schedule.running = true;
      schedule.next = now + consolePeriod;
      return now;
    }
    const end = Math.max(schedule.next, now);
    schedule.next += consolePeriod;
    return end;
  }
  let speed = 'display';
  try {
    if (localStorage.getItem(speedKey) === 'console') speed = 'console';
  } catch (e) {
    // no storage: the default
  }
  speedChoice.value = speed;
  speedChoice.addEventListener('change', () => {
    speed = speedChoice.value === 'console' ? 'console' : 'display';
    schedule.running = false;
    try {
      localStorage.setItem(speedKey, speed);
    } catch (e) {
      say('The speed is used but could not be stored.');
    }
  });
  let fastForwardKey = false;     // the hotkey held
  let fastForwardButton = false;  // the toolbar's toggle
  const fastForwarding = () => fastForwardKey || fastForwardButton;

  let current = null;  // the run whose keys, waits and output count
  let lastGoodImage = null;

  // One run of the program: the host's calls into the page (library_ombrix.js).
  class Run {
    constructor(image) {
      this.image = image;
      this.cancelled = false;
      this.ended = false;
      this.windowOpen = false;
      this.prompted = false;
      this.module = null;
      this.keyWake = null;
      this.retraceWake = null;
      this.debugWake = null;      // the debugger holds the machine
      this.breakpoints = new Map();
      this.waking = false;
      this.paused = false;
      this.stepOwed = false;
      this.endOwed = false;
      this.recording = false;
      this.context = null;
      this.picture = null;
      this.channel = new MessageChannel();
      this.resume = () => {
        this.waking = false;
        pollPads();
        this.wake('retraceWake');
      };
      this.channel.port1.onmessage = this.resume;
    }
    wake(slot) {
      const wakeUp = this[slot];
      this[slot] = null;
      if (wakeUp && !this.cancelled) wakeUp();
    }
    setTitle(text) {
      if (!this.cancelled) titleBar.textContent = document.title = text;
    }
    openCanvas(width, height) {
      if (this.cancelled) return;
      canvas.width = width;
      canvas.height = height;
      this.context = canvas.getContext('2d', { alpha: false });
      this.picture = this.context.createImageData(width, height);
      this.windowOpen = true;
      lastGoodImage = this.image;
      schedule.running = false;
      layout();
      showState();
    }
    present(pixels) {
      if (this.cancelled || !this.picture) return;
      this.picture.data.set(pixels);
      this.context.putImageData(this.picture, 0, 0);
    }
    waitRetrace(paced, wakeUp) {
      if (this.cancelled) return;
      this.retraceWake = wakeUp;
      if (paced) this.schedule();
      else this.channel.port2.postMessage(0);
    }
    // The end of the retrace wait: at once while fast-forwarding (or to end
    // a paused run with Esc), on the schedule at the console's speed, else
    // at the next animation frame. Paused, it waits for a step or a resume.
    schedule() {
      if (!this.retraceWake || this.waking || this.cancelled) return;
      if (this.paused && !this.stepOwed && !this.endOwed) return;
      this.stepOwed = false;
      this.waking = true;
      if (this.endOwed || fastForwarding()) {
        schedule.running = false;
        this.channel.port2.postMessage(0);
      } else if (speed === 'console') {
        const now = performance.now();
        setTimeout(this.resume, Math.max(0, nextWaitEnd(now) - now));
      } else {
        requestAnimationFrame(this.resume);
      }
    }
    debugWait(wakeUp) {
      if (this.cancelled) return;
      this.debugWake = wakeUp;
      // Once the program has finished unwinding.
      queueMicrotask(() => { if (debugPage.stopped) debugPage.stopped(this); });
    }
    waitKey(wakeUp) {
      if (this.cancelled) return;
      this.keyWake = wakeUp;
      if (!this.prompted) {
        this.prompted = true;
        lastGoodImage = this.image;
        showState();
      }
    }
    end(exitCode) {
      // After the program has finished unwinding.
      setTimeout(() => this.finish(exitCode), 0);
    }
    finish(exitCode) {
      if (this.cancelled || this.ended) return;
      this.ended = true;
      const m = this.module;
      const frames = m._ombrixFrameCount();
      if (this.scripted) {
        let hashes = [];
        try {
          hashes = m.FS.readFile(hashesPath, { encoding: 'utf8' }).split('\n').filter((l) => l !== '');
        } catch (e) {
          // No hashes file: the run ended before it was opened.
        }
        window.ombrixResult = { frames: frames, hashes: hashes };
      } else {
        const lines = (pointer) => m.UTF8ToString(pointer).split('\n').filter((l) => l !== '');
        window.ombrixLastRun = { frames: frames, keys: lines(m._ombrixKeyLog()), exitCode: exitCode };
        if (this.keepHashes) window.ombrixLastRun.hashes = lines(m._ombrixFrameHashes());
      }
      releaseAll();
      showState();
    }
    fail(what) {
      if (this.cancelled || this.ended) return;
      this.ended = true;
      printLine('The run stopped: ' + what, true);
      showState('The run stopped on an error.');
    }
    cancel() {
      this.cancelled = true;
      this.channel.port1.close();
    }
    // Diagnostics of the session (states, recordings) become short messages,
    // and what they wrote is kept.
    diagnostic(line) {
      let match;
      if ((match = /^ombrix: state saved to (.*) \(frame \d+\)$/.exec(line))) {
        keepState(this, match[1]);
      } else if (/^ombrix: state loaded from /.test(line)) {
        say('Loaded');
      } else if ((match = /^ombrix: recording to (.*)$/.exec(line))) {
        this.recording = true;
        say('Recording…');
        showState();
      } else if ((match = /^ombrix: recording stopped[^:]*: (.*) \(frames \d+-\d+\)$/.exec(line))) {
        this.recording = false;
        keepMovie(this, match[1]);
        showState();
      } else if (/^ombrix: /.test(line)) {
        if (/^ombrix: cannot write the movie|^ombrix: recording stopped/.test(line)) this.recording = false;
        say(line.slice('ombrix: '.length));
        showState();
      }
    }
  }

  const live = () => (current && !current.ended && !current.cancelled && current.module &&
    current.module._ombrixKeyEvent ? current : null);

  // The status line and the buttons as the run stands.
  function showState(text) {
    const run = current;
    const name = run ? run.image.name.split('/').pop() : '';
    let status = text;
    if (!status) {
      if (!run) status = '';
      else if (run.ended) status = run.windowOpen || run.scripted ? 'The run has ended.' : name + ' was not run.';
      else if (run.debugWake) status = 'Stopped in the debugger: ' + name + '.';
      else if (run.windowOpen) status = (run.paused ? 'Paused: ' : 'Running ') + name + '.';
      else if (run.prompted) status = name + ': press any key, tap the picture or press Start on a pad to begin.';
      else status = 'Loading ' + name + '…';
    }
    statusLine.textContent = status;
    restartButton.hidden = !(run && run.ended && lastGoodImage);
    const playing = !!(run && run.windowOpen && !run.ended && !run.scripted);
    for (const button of toolbarButtons) {
      const hotkey = button.dataset.hotkey;
      button.disabled = !playing && hotkey !== 'fullscreen';
      if (hotkey === 'pause') button.setAttribute('aria-pressed', String(playing && run.paused));
      if (hotkey === 'record') button.setAttribute('aria-pressed', String(playing && run.recording));
      if (hotkey === 'fast_forward') button.setAttribute('aria-pressed', String(fastForwardButton));
    }
  }

  function clearPicture() {
    canvas.width = 256;
    canvas.height = 240;
    const context = canvas.getContext('2d', { alpha: false });
    context.fillStyle = '#000';
    context.fillRect(0, 0, 256, 240);
    layout();
  }

  async function startRun(image) {
    if (current) current.cancel();
    releaseAll();
    window.ombrixResult = undefined;
    window.ombrixLastRun = undefined;
    consolePanel.textContent = '';
    clearPicture();
    titleBar.textContent = document.title = 'Ombrix';
    const run = new Run(image);
    current = run;
    showState();
    const path = '/images/' + plainName(image.name, 'image.nes');
    const line = commandLine(path);
    run.scripted = line.scripted;
    run.keepHashes = !line.scripted && window.ombrixKeepHashes === true;
    const module = {
      arguments: line.args,
      ombrixPage: run,
      print: (text) => { if (!run.cancelled) printLine(text, false); },
      printErr: (text) => {
        if (run.cancelled) return;
        printLine(run.scripted ? addressTerms(text) : text, true);
        if (!run.scripted) run.diagnostic(text);
      },
      preRun: [function () {
        module.FS.mkdir('/images');
        module.FS.writeFile(path, image.bytes);
      }],
      onRuntimeInitialized: () => { if (run.keepHashes) module._ombrixKeepFrameHashes(); },
      instantiateWasm: function (imports, receive) {
        compiled.then((wasm) => WebAssembly.instantiate(wasm, imports))
          .then((instance) => receive(instance), (e) => run.fail(String(e)));
        return {};
      },
      onAbort: (what) => run.fail(String(what)),
    };
    run.module = module;
    try {
      await createOmbrix(module);
    } catch (e) {
      run.fail(String(e));
    }
  }

  // A failed fetch or read: one message, in the console and the status, and
  // no run.
  function refuse(text) {
    if (current) current.cancel();
    current = null;
    releaseAll();
    consolePanel.textContent = '';
    clearPicture();
    printLine(text, true);
    showState(text);
    restartButton.hidden = !lastGoodImage;
  }

  async function runAddress(rom) {
    const name = rom.split(/[?#]/)[0];
    let url;
    try {
      url = new URL(rom, location.href);
    } catch (e) {
      refuse('The address names no image that can be read: ' + rom);
      return;
    }
    if (url.origin !== location.origin) {
      refuse('Only images from this site load through the address.');
      return;
    }
    statusLine.textContent = 'Loading ' + name.split('/').pop() + '…';
    try {
      const response = await fetch(url);
      if (!response.ok) {
        refuse('Could not fetch ' + rom + ': the server answered ' + response.status +
          (response.status === 404 ? ' (not found).' : '.'));
        return;
      }
      startRun({ name: name, bytes: new Uint8Array(await response.arrayBuffer()) });
    } catch (e) {
      refuse('Could not fetch ' + rom + ' (' + (navigator.onLine ? 'the server did not answer' : 'offline') + ').');
    }
  }

  // A chosen or dropped file: a state loads into the running image, anything
  // else runs as an image.
  async function openFile(file) {
    if (!file) return;
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (e) {
      say('Could not read ' + file.name + '.');
      return;
    }
    if (/\.state$/i.test(file.name)) {
      const run = live();
      if (!run || !run.windowOpen) {
        say('A state loads into a running game: start one first.');
        return;
      }
      const path = '/' + plainName(file.name, 'dropped.state');
      run.module.FS.writeFile(path, bytes);
      const pointer = run.module.allocateUTF8(path);
      run.module._ombrixLoadStateFile(pointer);
      run.module._free(pointer);
      return;
    }
    startRun({ name: file.name, bytes: bytes });
  }

  fileInput.addEventListener('change', () => {
    const file = fileInput.files[0];
    fileInput.value = '';
    openFile(file);
  });
  restartButton.addEventListener('click', () => {
    restartButton.blur();
    if (lastGoodImage) startRun(lastGoodImage);
  });

  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.target === document.documentElement || event.target === document.body) {
      document.body.classList.remove('dropping');
    }
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    if (event.dataTransfer && event.dataTransfer.files.length > 0) openFile(event.dataTransfer.files[0]);
  });

  // --- States and movies ----------------------------------------------------
  const fingerprintOf = (run) => run.module.UTF8ToString(run.module._ombrixFingerprint());
  const baseName = (path) => path.split('/').pop();

  function keepState(run, path) {
    let bytes;
    try {
      bytes = run.module.FS.readFile(path);
    } catch (e) {
      say('State saved, but it could not be read back: ' + e);
      return;
    }
    store('states', fingerprintOf(run), { name: baseName(path), bytes: bytes })
      .then(() => say('State saved'),
        (e) => say('State saved for this visit only (the browser keeps none: ' + e + ')'));
  }
  // F7: the stored slot, put where the session reads it, then loaded by the
  // session at the end of the frame.
  async function loadState(run) {
    let slot = null;
    try {
      slot = await stored('states', fingerprintOf(run));
    } catch (e) {
      // no storage: the slot of this visit, if any
    }
    if (run !== live()) return;
    const path = run.module.UTF8ToString(run.module._ombrixSlotPath());
    if (slot && path) run.module.FS.writeFile(path, slot.bytes);
    else if (!path || !run.module.FS.analyzePath(path).exists) {
      say('No state saved for this image yet (F5 saves one).');
      return;
    }
    if (!run.module._ombrixRequest(2)) say('Load state ignored: too many requests are waiting.');
  }
  // A movie that stopped: its text and, when it starts from a state, that
  // state, which the downloaded movie names by file name.
  function keepMovie(run, path) {
    const FS = run.module.FS;
    let text, start = null, startName = '';
    try {
      text = FS.readFile(path, { encoding: 'utf8' });
      const header = /^(ombrix-movie \S+ image \S+ state \S+ )(.*)$/m.exec(text);
      if (header) {
        start = FS.readFile(header[2]);
        startName = baseName(header[2]);
        text = text.replace(header[0], header[1] + startName);
      }
    } catch (e) {
      say('The movie could not be read back: ' + e);
      return;
    }
    const movie = { name: baseName(path), text: text, start: start, startName: startName };
    run.movie = movie;
    store('movies', fingerprintOf(run), movie).then(() => say('Recording stopped'),
      () => say('Recording stopped (kept for this visit only)'));
  }

  $('download-state').addEventListener('click', async () => {
    const run = live();
    if (!run || !run.prompted) return say('Start a game first.');
    try {
      const slot = await stored('states', fingerprintOf(run));
      if (!slot) return say('No state saved for this image yet (F5 saves one).');
      download(slot.name, slot.bytes, 'application/octet-stream');
    } catch (e) {
      say('No stored states here: ' + e);
    }
  });
  $('download-movie').addEventListener('click', async () => {
    const run = live();
    if (!run || !run.prompted) return say('Start a game first.');
    if (run.recording) return say('Stop the recording first (F9).');
    let movie = run.movie;
    try {
      movie = (await stored('movies', fingerprintOf(run))) || movie;
    } catch (e) {
      // the movie of this visit, if any
    }
    if (!movie) return say('No movie recorded for this image yet (F9 records one).');
    download(movie.name, movie.text, 'text/plain');
    if (movie.start) download(movie.startName, movie.start, 'application/octet-stream');
  });

  // --- Hotkeys and the toolbar ----------------------------------------------
  function screenshot(run) {
    const now = new Date();
    const two = (n) => String(n).padStart(2, '0');
    const stem = plainName(run.image.name, 'ombrix').replace(/\.[^.]*$/, '') || 'ombrix';
    const name = stem + '-' + now.getFullYear() + two(now.getMonth() + 1) + two(now.getDate()) + '-' +
      two(now.getHours()) + two(now.getMinutes()) + two(now.getSeconds()) + '.png';
    canvas.toBlob((blob) => {
      if (!blob) return say('No screenshot: the picture could not be encoded.');
      download(name, blob, 'image/png');
      say('Screenshot ' + name);
    }, 'image/png');
  }
  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else if (frame.requestFullscreen) {
      frame.requestFullscreen().catch((e) => say('No fullscreen: ' + e.message));
    } else {
      say('This browser has no fullscreen for the picture.');
    }
  }
  function setFastForward(button, key) {
    if (button !== undefined) fastForwardButton = button;
    if (key !== undefined) fastForwardKey = key;
    schedule.running = false;
    const run = live();
    if (run) run.schedule();
    showState();
  }
  // --- The debugger: window.ombrixDebug and the Debugger panel --------------
  // Both come with ombrix-debug.js, loaded at start beside the page (so the
  // console has ombrixDebug at once); ombrixDebug.ready() is a promise of it
  // for a script that runs before it has come. Closed, it runs nothing.
  const debuggerButton = $('debugger');
  const debugPage = { live: () => live(), runHotkey: (name) => runHotkey(name), say: say, layout: layout,
    showState: showState, stopped: null };
  let debuggerLoad = null;
  function loadDebugger() {
    if (!debuggerLoad) {
      debuggerLoad = new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = 'ombrix-debug.js';
        script.onload = () => resolve(window.ombrixDebugPanel(debugPage));
        script.onerror = () => {
          debuggerLoad = null;
          reject(new Error('The debugger (ombrix-debug.js) could not be loaded.'));
        };
        document.body.appendChild(script);
      });
    }
    return debuggerLoad;
  }
  window.ombrixDebug = { ready: () => loadDebugger().then(() => window.ombrixDebug) };
  function toggleDebugger() {
    return loadDebugger().then((panel) => {
      const open = panel.toggle();
      debuggerButton.setAttribute('aria-pressed', String(open));
      layout();
      return open;
    }, (e) => say(e.message));
  }
  debuggerButton.addEventListener('click', toggleDebugger);
  loadDebugger().catch((e) => say(e.message));

  function runHotkey(name) {
    const run = live();
    if (name === 'fullscreen') return toggleFullscreen();
    if (!run || !run.windowOpen) return;
    switch (name) {
    case 'pause':
      run.paused = !run.paused;
      run.stepOwed = false;
      schedule.running = false;
      run.schedule();
      say(run.paused ? 'Paused' : 'Running');
      break;
    case 'step':
      if (!run.paused) return say('Step runs one frame while paused (P pauses).');
      run.stepOwed = true;
      run.schedule();
      say('Step');
      break;
    case 'reset':
      say(run.module._ombrixRequest(4) ? 'Reset' : 'Reset ignored: too many requests are waiting.');
      break;
    case 'screenshot': screenshot(run); break;
    case 'save_state':
      if (!run.module._ombrixRequest(1)) say('Save state ignored: too many requests are waiting.');
      break;
    case 'load_state': loadState(run); break;
    case 'record':
      if (!run.module._ombrixRequest(3)) say('Record movie ignored: too many requests are waiting.');
      break;
    case 'fast_forward':
      setFastForward(!fastForwardButton);
      say(fastForwardButton ? 'Fast-forward' : 'Fast-forward off');
      break;
    }
    showState();
  }
  for (const button of toolbarButtons) {
    // A click leaves the keys with the game, not on the button.
    button.addEventListener('pointerdown', (event) => event.preventDefault());
    button.addEventListener('click', () => runHotkey(button.dataset.hotkey));
  }
  document.addEventListener('fullscreenchange', layout);

  // --- Keys from every source -----------------------------------------------
  // Each held key counts its holders (a keyboard key, a touch, a pad button),
  // so that one releasing it leaves it held for the others.
  const holders = new Map();
  function hold(source, usage, down, character) {
    const run = live();
    let set = holders.get(usage);
    if (!set) holders.set(usage, (set = new Set()));
    if (down) set.add(source);
    else if (!set.delete(source)) return;
    if (!run) return;
    if (down || set.size === 0) run.module._ombrixKeyEvent(usage, down ? 1 : 0, character || 0);
    if (down) run.wake('keyWake');
  }
  // Press and release at once: a tap, which the machine still sees for a
  // frame. The prompt wakes after the release, so the tap that answers it
  // is not seen held in the first frame.
  function tap(usage) {
    const run = live();
    if (!run) return;
    if (!(holders.get(usage) || new Set()).size) {
      run.module._ombrixKeyEvent(usage, 1, usage === 44 ? 32 : 0);
      run.module._ombrixKeyEvent(usage, 0, 0);
    }
    run.wake('keyWake');
  }
  function releaseAll() {
    holders.clear();
    padHeld.clear();
    for (const button of document.querySelectorAll('.touch button.held')) button.classList.remove('held');
    touches.clear();
    fastForwardKey = false;
    const run = live();
    if (run && run.module._ombrixReleaseKeys) run.module._ombrixReleaseKeys();
  }
  // The prompt answered by a tap (on the picture or a control): a Space press.
  function answerPrompt() {
    const run = live();
    if (run && !run.windowOpen && run.keyWake) tap(44);
  }

  let capture = null;  // the settings row waiting for a key
  const gameHasFocus = () => {
    const focused = document.activeElement;
    return !focused || focused === document.body || focused === canvas || focused === document.documentElement;
  };
  function keyEvent(event, down) {
    if (capture) {
      if (down) capture(event);
      event.preventDefault();
      return;
    }
    const usage = usageOfCode[event.code];
    const modifiers = modifiersOf(event);
    if (event.code === 'F10' && !modifiers) {
      event.preventDefault();
      if (down && !event.repeat) toggleDebugger();
      return;
    }
    if (!gameHasFocus()) {
      // Focused controls keep their own keys: typing, Enter and Space, Tab.
      const focused = document.activeElement;
      if (/^(INPUT|SELECT|TEXTAREA)$/.test(focused.tagName) || focused.isContentEditable) return;
      if (['Enter', 'NumpadEnter', 'Space', 'Tab'].includes(event.code)) return;
    }
    if (down && event.code === 'KeyO' && (event.ctrlKey || event.metaKey) && !event.altKey) {
      event.preventDefault();
      fileInput.click();
      return;
    }
    const run = live();
    if (!run || usage === undefined) return;
    const hotkey = hotkeyOf(usage, modifiers);
    if ((event.ctrlKey || event.metaKey) && !hotkey) return;  // the browser's own shortcuts
    const source = 'key:' + event.code;
    if (!down) {
      for (const [held, set] of holders) {
        if (set.has(source)) hold(source, held, false);
      }
      if (fastForwardKey && bindings.hotkeys.some((b) => b.name === 'fast_forward' && b.usage === usage)) {
        setFastForward(undefined, false);
      }
      if (gameHasFocus() || hotkey) event.preventDefault();
      return;
    }
    if (hotkey && run.windowOpen) {
      // The game never sees the window's keys.
      event.preventDefault();
      if (hotkey === 'fast_forward') {
        if (!fastForwardKey) setFastForward(undefined, true);
      } else if (!event.repeat) {
        runHotkey(hotkey);
      }
      return;
    }
    const buttons = bindings.buttonsOfUsage.get(usage) || [];
    const targets = buttons.map((name) => machineUsage[name]);
    if (!buttonUsages.has(usage) && !targets.includes(usage)) targets.push(usage);
    let character = controlCharacters[event.code] || 0;
    if (event.key.length === 1 && event.key.charCodeAt(0) >= 32 && event.key.charCodeAt(0) <= 126) {
      character = event.key.charCodeAt(0);
    }
    for (const target of new Set(targets)) {
      hold(source, target, true, character);
      character = 0;
    }
    if (targets.length === 0) run.wake('keyWake');
    // Esc ends a paused run as it ends a running one.
    if (usage === 41 && run.paused) {
      run.endOwed = true;
      run.schedule();
    }
    if (gameHasFocus() || buttons.length > 0) event.preventDefault();
  }
  document.addEventListener('keydown', (event) => keyEvent(event, true));
  document.addEventListener('keyup', (event) => keyEvent(event, false));
  // The page lost the keyboard: nothing stays held.
  window.addEventListener('blur', releaseAll);
  document.addEventListener('visibilitychange', () => { if (document.hidden) releaseAll(); });
  window.addEventListener('error', (event) => {
    if (current && !current.ended) current.fail(event.message);
  });

  // --- Touch controls -------------------------------------------------------
  const touches = new Map();  // pointer id -> the buttons it holds
  function touchHold(id, names) {
    const before = touches.get(id) || [];
    for (const name of before) {
      if (!names.includes(name)) hold('touch' + id, machineUsage[name], false);
    }
    for (const name of names) {
      if (!before.includes(name)) hold('touch' + id, machineUsage[name], true);
    }
    if (names.length > 0) touches.set(id, names);
    else touches.delete(id);
    const held = new Set([].concat.apply([], Array.from(touches.values())));
    for (const button of document.querySelectorAll('.touch button')) {
      button.classList.toggle('held', held.has(button.dataset.button));
    }
  }
  const dpad = $('dpad');
  // The directions under a point of the D-pad: eight sectors around its
  // centre, so that a finger slides between them (and the diagonals).
  function directionsAt(event) {
    const box = dpad.getBoundingClientRect();
    const x = event.clientX - box.left - box.width / 2;
    const y = event.clientY - box.top - box.height / 2;
    if (x * x + y * y < (box.width * box.width) / 100) return [];
    const sector = (Math.round(Math.atan2(y, x) / (Math.PI / 4)) + 8) % 8;
    return [['right'], ['right', 'down'], ['down'], ['down', 'left'], ['left'], ['left', 'up'], ['up'],
      ['up', 'right']][sector];
  }
  dpad.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    if (dpad.setPointerCapture) dpad.setPointerCapture(event.pointerId);
    answerPrompt();
    touchHold(event.pointerId, directionsAt(event));
  });
  dpad.addEventListener('pointermove', (event) => {
    if (touches.has(event.pointerId) || event.buttons) touchHold(event.pointerId, directionsAt(event));
  });
  for (const button of document.querySelectorAll('.touch button')) {
    const name = button.dataset.button;
    if (button.parentElement !== dpad) {
      button.addEventListener('pointerdown', (event) => {
        event.preventDefault();
        if (button.setPointerCapture) button.setPointerCapture(event.pointerId);
        answerPrompt();
        touchHold(event.pointerId, [name]);
      });
    }
    // From the keyboard (or a screen reader): one tap of the button.
    button.addEventListener('click', (event) => {
      if (event.detail === 0) {
        answerPrompt();
        tap(machineUsage[name]);
      }
    });
    button.addEventListener('contextmenu', (event) => event.preventDefault());
  }
  for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
    document.addEventListener(type, (event) => { if (touches.has(event.pointerId)) touchHold(event.pointerId, []); });
  }
  canvas.addEventListener('pointerdown', () => answerPrompt());
  function detectTouch() {
    const touch = navigator.maxTouchPoints > 0 || matchMedia('(pointer: coarse)').matches;
    document.body.classList.toggle('has-touch', touch);
  }

  // --- Gamepads -------------------------------------------------------------
  // Polled once a frame (at each retrace wake, and on the animation frame
  // while no frame runs: at the prompt, paused); pads come and go freely.
  const padHeld = new Set();
  function pollPads() {
    if (!navigator.getGamepads) return;
    let pads;
    try {
      pads = navigator.getGamepads() || [];
    } catch (e) {
      return;
    }
    const now = new Set();
    for (const pad of Array.from(pads)) {
      if (!pad || pad.connected === false) continue;
      const axes = pad.axes || [];
      const stick = { left: axes[0] < -0.5, right: axes[0] > 0.5, up: axes[1] < -0.5, down: axes[1] > 0.5 };
      for (const name of buttonNames) {
        const down = stick[name] || bindings.pad[name].some((i) => {
          const button = pad.buttons[i];
          return typeof button === 'object' && button !== null ? button.pressed : button > 0.5;
        });
        if (down) now.add('pad' + pad.index + ':' + name);
      }
    }
    for (const source of Array.from(padHeld)) {
      if (!now.has(source)) {
        padHeld.delete(source);
        hold(source, machineUsage[source.split(':')[1]], false);
      }
    }
    for (const source of now) {
      if (!padHeld.has(source)) {
        padHeld.add(source);
        hold(source, machineUsage[source.split(':')[1]], true);
      }
    }
  }
  (function idlePoll() {
    const run = current;
    if (!run || !run.windowOpen || run.paused || run.ended) pollPads();
    requestAnimationFrame(idlePoll);
  })();

  // --- Layout: the picture by whole multiples ---------------------------------
  // The largest whole multiple of the canvas, in device pixels, that fits
  // the space the layout leaves it in the viewport; below 1 the picture is
  // scaled down to fit. The figure is placed on whole device pixels.
  function layout() {
    const ratio = window.devicePixelRatio || 1;
    const width = canvas.width, height = canvas.height;
    const touch = document.body.classList.contains('has-touch');
    const main = document.querySelector('main');
    const side = document.querySelector('.side');
    // Wide screens without touch: the picture and the panel side by side,
    // centred together.
    const besideSide = !touch && window.innerWidth > 820;
    let spaceWidth, spaceHeight, room = 0;
    if (document.fullscreenElement === frame) {
      spaceWidth = window.innerWidth;
      spaceHeight = window.innerHeight;
    } else {
      const bodyStyle = getComputedStyle(document.body);
      room = document.body.clientWidth - parseFloat(bodyStyle.paddingLeft) - parseFloat(bodyStyle.paddingRight);
      spaceWidth = (besideSide ? room - side.offsetWidth - 20 : picture.clientWidth) - 2;
      let below = 16;
      if (touch && getComputedStyle($('stage')).gridTemplateAreas.indexOf('dpad meta ab') >= 0) {
        below += document.querySelector('.ab').offsetHeight + 12;
      }
      spaceHeight = window.innerHeight - (picture.getBoundingClientRect().top + window.scrollY) -
        titleBar.offsetHeight - 2 - below;
      // A window too short for the picture: at least half its height, and
      // the page scrolls to the rest.
      spaceHeight = Math.max(spaceHeight, Math.min(height / ratio, window.innerHeight / 2));
    }
    const multiple = Math.floor(Math.min(spaceWidth * ratio / width, spaceHeight * ratio / height));
    let cssWidth, cssHeight;
    if (multiple >= 1) {
      cssWidth = multiple * width / ratio;
      cssHeight = multiple * height / ratio;
    } else {
      const scale = Math.min(spaceWidth / width, spaceHeight / height);
      cssWidth = Math.max(1, Math.floor(width * scale * ratio)) / ratio;
      cssHeight = Math.max(1, Math.floor(height * scale * ratio)) / ratio;
    }
    canvas.style.width = cssWidth + 'px';
    canvas.style.height = cssHeight + 'px';
    const whole = (value) => Math.max(0, Math.floor(value * ratio) / ratio) + 'px';
    const full = document.fullscreenElement === frame;
    frame.style.marginLeft = full || besideSide ? '' : whole((spaceWidth - cssWidth) / 2);
    const indent = besideSide && !full ? whole((room - cssWidth - 2 - 20 - side.offsetWidth) / 2) : '';
    for (const part of [main, document.querySelector('header'), document.querySelector('.toolbar')]) {
      part.style.marginLeft = indent;
    }
  }
  window.addEventListener('resize', layout);
  window.addEventListener('orientationchange', layout);

  // --- The key settings panel -----------------------------------------------
  function buildKeyTable() {
    const table = $('key-table');
    const settings = applySettings();
    table.textContent = '';
    const rows = buttonNames.map((name) => ['keys', name]).concat(hotkeyNames.map((name) => ['keys', name]),
      buttonNames.map((name) => ['gamepad', name]));
    for (const [section, name] of rows) {
      const row = table.insertRow();
      const label = document.createElement('th');
      label.textContent = (section === 'gamepad' ? 'pad ' : '') + name;
      row.appendChild(label);
      const input = document.createElement('input');
      input.value = settings[section][name].join(', ');
      input.setAttribute('aria-label', (section === 'gamepad' ? 'gamepad.' : 'keys.') + name);
      input.dataset.setting = section + '.' + name;
      input.addEventListener('change', () => {
        const names = input.value.split(',').map((s) => s.trim()).filter((s) => s !== '');
        const problem = problemOf(section, name, names);
        input.classList.toggle('wrong', !!problem);
        input.title = problem;
        if (problem) return say(section + '.' + name + ': ' + problem + '; the setting is kept.');
        storeSetting(section, name, names);
      });
      row.insertCell().appendChild(input);
      const cell = row.insertCell();
      if (section === 'keys') {
        const set = document.createElement('button');
        set.type = 'button';
        set.textContent = 'Set';
        set.setAttribute('aria-label', 'Set ' + name);
        set.addEventListener('click', () => {
          say('Press the key for ' + name + ' (Esc leaves it as it is).');
          capture = (event) => {
            const usage = usageOfCode[event.code];
            if (usage === undefined || nameOfUsage[usage] === undefined) return;
            capture = null;
            if (usage === 41) return say('Left as it was.');
            const modifiers = buttonNames.includes(name) || ownModifier[usage] ? 0 : modifiersOf(event) & 7;
            const prefix = (modifiers & 2 ? 'Ctrl+' : '') + (modifiers & 4 ? 'Alt+' : '') +
              (modifiers & 1 ? 'Shift+' : '');
            input.value = prefix + nameOfUsage[usage];
            input.dispatchEvent(new Event('change'));
            say(name + ' = ' + input.value);
          };
        });
        cell.appendChild(set);
      }
    }
  }
  $('restore-keys').addEventListener('click', () => {
    try {
      localStorage.removeItem(settingsKey);
    } catch (e) {
      // nothing stored
    }
    buildKeyTable();
    say('Default keys restored');
  });

  // For the tests and the curious: the defaults and the frame count.
  window.ombrixSettings = { defaults: defaultSettings, current: currentSettings };
  window.ombrixFrameCount = () => (current && current.module && current.module._ombrixFrameCount
    ? current.module._ombrixFrameCount() : 0);

  detectTouch();
  buildKeyTable();
  showState();
  layout();
  if ('serviceWorker' in navigator) {
    navigator.serviceWorker.register('ombrix-sw.js').catch(() => {
      // no offline copy: the page works as long as the site answers
    });
  }
  runAddress(params.get('rom') || 'ombrix-demo.nes');
})();
