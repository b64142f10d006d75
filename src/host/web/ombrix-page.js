// The page around the browser host: it turns the address into the program's
// command line, starts one fresh instance of the program per run (the demo
// at first, then any image from the file button or a drop), shows the
// console text and the canvas, passes key events on and paces the frames
// with the animation frame. A scripted run (?frames=N&press=...) leaves its
// result in window.ombrixResult; any other finished run leaves the keys the
// program saw, in the runner's --key syntax, in window.ombrixLastRun.
'use strict';
(function () {
  const consolePanel = document.getElementById('console');
  const canvas = document.getElementById('screen');
  const titleBar = document.getElementById('title');
  const statusLine = document.getElementById('status');
  const fileInput = document.getElementById('file');
  const restartButton = document.getElementById('restart');
  const hashesPath = '/ombrix-hashes.txt';

  // KeyboardEvent.code -> USB HID usage, the numbers the host's scan-code
  // table (scan_code_map.cpp) turns into PC set-1 codes.
  const usageOfCode = { Enter: 40, Escape: 41, Backspace: 42, Tab: 43, Space: 44, Minus: 45, Equal: 46,
    BracketLeft: 47, BracketRight: 48, Backslash: 49, Semicolon: 51, Quote: 52, Backquote: 53, Comma: 54,
    Period: 55, Slash: 56, CapsLock: 57, PrintScreen: 70, ScrollLock: 71, Insert: 73, Home: 74, PageUp: 75,
    Delete: 76, End: 77, PageDown: 78, ArrowRight: 79, ArrowLeft: 80, ArrowDown: 81, ArrowUp: 82, NumLock: 83,
    NumpadDivide: 84, NumpadMultiply: 85, NumpadSubtract: 86, NumpadAdd: 87, NumpadEnter: 88, Numpad0: 98,
    NumpadDecimal: 99, IntlBackslash: 100, ContextMenu: 101, NumpadEqual: 103, NumpadComma: 133, IntlRo: 135,
    KanaMode: 136, IntlYen: 137, Convert: 138, NonConvert: 139, Lang3: 146, Lang4: 147, Lang5: 148,
    ControlLeft: 224, ShiftLeft: 225, AltLeft: 226, MetaLeft: 227, ControlRight: 228, ShiftRight: 229,
    AltRight: 230, MetaRight: 231 };
  for (let i = 0; i < 26; ++i) usageOfCode['Key' + String.fromCharCode(65 + i)] = 4 + i;
  for (let i = 1; i <= 9; ++i) usageOfCode['Digit' + i] = 29 + i;
  usageOfCode.Digit0 = 39;
  for (let i = 1; i <= 12; ++i) usageOfCode['F' + i] = 57 + i;
  for (let i = 13; i <= 24; ++i) usageOfCode['F' + i] = 91 + i;
  for (let i = 1; i <= 9; ++i) usageOfCode['Numpad' + i] = 88 + i;
  // Keys whose browser default (scrolling, button presses) would get in the way of playing.
  const keptFromPage = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Space', 'Enter', 'NumpadEnter',
    'Backspace', 'ShiftRight']);
  const controlCharacters = { Enter: 13, NumpadEnter: 13, Escape: 27, Backspace: 8, Tab: 9 };

  // The address as the program's command line: res and fps are its switches,
  // frames, press, key and bench the runner's options (a scripted run).
  const params = new URLSearchParams(location.search);
  function commandLine(imagePath) {
    const runner = [];
    const program = [imagePath];
    for (const [name, value] of params) {
      if (name === 'res') program.push('-res', value);
      else if (name === 'fps') program.push('-fps');
      else if (name === 'frames' || name === 'press' || name === 'key') runner.push('--' + name, value);
      else if (name === 'bench') runner.push('--bench');
    }
    if (runner.length > 0) runner.push('--hashes', hashesPath);
    return { args: runner.concat(['--'], program), scripted: runner.length > 0 };
  }

  // File names become plain names in the instance's own file system.
  function storedPath(name) {
    const base = String(name).split(/[\\/]/).pop().replace(/[^A-Za-z0-9._-]/g, '_').replace(/^\.+/, '');
    return '/images/' + (base || 'image.nes');
  }

  function printLine(text, isError) {
    const line = document.createElement('span');
    line.textContent = text + '\n';
    if (isError) line.className = 'err';
    consolePanel.appendChild(line);
    consolePanel.scrollTop = consolePanel.scrollHeight;
  }

  const compiled = (async function () {
    const response = fetch('ombrix.wasm');
    try {
      return await WebAssembly.compileStreaming(response);
    } catch (e) {
      // A server that does not send application/wasm.
      return WebAssembly.compile(await (await fetch('ombrix.wasm')).arrayBuffer());
    }
  })();

  let current = null;  // the run whose keys, waits and output count
  let lastImage = null;

  // One run of the program: the host's calls into the page (library_ombrix.js).
  class Run {
    constructor(image) {
      this.image = image;
      this.cancelled = false;
      this.ended = false;
      this.module = null;
      this.keyWake = null;
      this.retraceWake = null;
      this.context = null;
      this.picture = null;
      this.channel = new MessageChannel();
      this.channel.port1.onmessage = () => this.wake('retraceWake');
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
    }
    present(pixels) {
      if (this.cancelled || !this.picture) return;
      this.picture.data.set(pixels);
      this.context.putImageData(this.picture, 0, 0);
    }
    waitRetrace(paced, wakeUp) {
      if (this.cancelled) return;
      this.retraceWake = wakeUp;
      if (paced) requestAnimationFrame(() => this.wake('retraceWake'));
      else this.channel.port2.postMessage(0);
    }
    waitKey(wakeUp) {
      if (!this.cancelled) this.keyWake = wakeUp;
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
        const keys = m.UTF8ToString(m._ombrixKeyLog()).split('\n').filter((l) => l !== '');
        window.ombrixLastRun = { frames: frames, keys: keys, exitCode: exitCode };
      }
      statusLine.textContent = (this.image.note ? this.image.note + ' ' : '') + 'The run has ended.';
      restartButton.hidden = false;
    }
    fail(what) {
      if (this.cancelled || this.ended) return;
      this.ended = true;
      printLine('The run stopped: ' + what, true);
      statusLine.textContent = 'The run stopped on an error.';
      restartButton.hidden = false;
    }
    cancel() {
      this.cancelled = true;
      this.channel.port1.close();
    }
  }

  async function startRun(image) {
    if (current) current.cancel();
    lastImage = image;
    window.ombrixResult = undefined;
    window.ombrixLastRun = undefined;
    consolePanel.textContent = '';
    statusLine.textContent = image.note || 'Running ' + image.name.split('/').pop() + '.';
    restartButton.hidden = true;
    const run = new Run(image);
    current = run;
    const path = storedPath(image.name);
    const line = commandLine(path);
    run.scripted = line.scripted;
    const module = {
      arguments: line.args,
      ombrixPage: run,
      print: (text) => { if (!run.cancelled) printLine(text, false); },
      printErr: (text) => { if (!run.cancelled) printLine(text, true); },
      preRun: [function () {
        module.FS.mkdir('/images');
        if (image.bytes) module.FS.writeFile(path, image.bytes);
      }],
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

  async function imageFromAddress(rom) {
    const name = rom.split(/[?#]/)[0];
    let url;
    try {
      url = new URL(rom, location.href);
    } catch (e) {
      return { name: name, bytes: null, note: 'The address names no image that can be read: ' + rom };
    }
    if (url.origin !== location.origin) {
      return { name: name, bytes: null, note: 'Only images from this site load through the address.' };
    }
    try {
      const response = await fetch(url);
      if (!response.ok) {
        return { name: name, bytes: null, note: 'Could not fetch ' + rom + ' (' + response.status + ').' };
      }
      return { name: name, bytes: new Uint8Array(await response.arrayBuffer()) };
    } catch (e) {
      return { name: name, bytes: null, note: 'Could not fetch ' + rom + '.' };
    }
  }

  async function runFile(file) {
    if (!file) return;
    try {
      startRun({ name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) });
    } catch (e) {
      statusLine.textContent = 'Could not read ' + file.name + '.';
    }
  }

  fileInput.addEventListener('change', () => {
    const file = fileInput.files[0];
    fileInput.value = '';
    runFile(file);
  });
  restartButton.addEventListener('click', () => {
    restartButton.blur();
    if (lastImage) startRun(lastImage);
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
    if (event.dataTransfer && event.dataTransfer.files.length > 0) runFile(event.dataTransfer.files[0]);
  });

  function keyEvent(event, down) {
    const run = current;
    const usage = usageOfCode[event.code];
    if (!run || run.ended || usage === undefined || !run.module._ombrixKeyEvent) return;
    if (event.ctrlKey || event.metaKey) return;  // the browser's own shortcuts
    let character = 0;
    if (down) {
      if (event.key.length === 1 && event.key.charCodeAt(0) >= 32 && event.key.charCodeAt(0) <= 126) {
        character = event.key.charCodeAt(0);
      } else {
        character = controlCharacters[event.code] || 0;
      }
    }
    run.module._ombrixKeyEvent(usage, down ? 1 : 0, character);
    if (keptFromPage.has(event.code)) event.preventDefault();
    if (down) run.wake('keyWake');
  }
  document.addEventListener('keydown', (event) => keyEvent(event, true));
  document.addEventListener('keyup', (event) => keyEvent(event, false));
  function releaseKeys() {
    if (current && !current.ended && current.module._ombrixReleaseKeys) current.module._ombrixReleaseKeys();
  }
  window.addEventListener('blur', releaseKeys);
  document.addEventListener('visibilitychange', () => { if (document.hidden) releaseKeys(); });
  window.addEventListener('error', (event) => {
    if (current && !current.ended) current.fail(event.message);
  });

  const rom = params.get('rom');
  (rom ? imageFromAddress(rom) : imageFromAddress('ombrix-demo.nes')).then(startRun);
})();
