// The page's Debugger panel, loaded when it is first opened: the CPU (registers,
// disassembly around PC, steps, breakpoints), memory (CPU and PPU space, the
// bytes changed in the last frame, work RAM edits) and the PPU (nametables,
// pattern tables, sprites, palette). It uses only window.ombrixDebug. While
// open it redraws the view shown once a display frame while the game runs,
// and at every stop; closed, it does nothing.
'use strict';
window.ombrixDebugPanel = function (page) {
  // --- window.ombrixDebug: the debugger over the running game --------------
  // A face of the debugging core (src/debug/) through the program's
  // ombrixDebug* exports. The panel below uses only this; so can the
  // browser's console.
  const stopReasons = ['none', 'pause', 'step', 'frame', 'breakpoint'];
  const accessKinds = ['exec', 'read', 'write'];
  const breakListeners = new Set();
  const stopListeners = new Set();
  let stopWaiters = [];
  const prefixed = (value, digits) => '0x' + value.toString(16).toUpperCase().padStart(digits, '0');
  function target(what) {
    const run = page.live();
    if (!run || !run.windowOpen) {
      throw new Error(what + ': no game is running yet');
    }
    return run;
  }
  function checkedAddress(what, value, last) {
    if (!Number.isInteger(value) || value < 0 || value > last) {
      throw new RangeError(what + ': address ' + (typeof value === 'number' ? prefixed(Math.trunc(value), 4) : String(value)) +
        ' is outside 0x0000-' + prefixed(last, 4));
    }
    return value;
  }
  function machineState(run) {
    const m = run.module;
    const at = m._ombrixDebugState() >> 2;
    const h = m.HEAP32;
    return { A: h[at], X: h[at + 1], Y: h[at + 2], P: h[at + 3], S: h[at + 4], PC: h[at + 5], cycles: h[at + 6],
      frame: h[at + 7], stopped: h[at + 8] === 1 && !!run.debugWake,
      stop: { reason: stopReasons[h[at + 9]], kind: accessKinds[h[at + 10]], address: h[at + 11], value: h[at + 12],
        pc: h[at + 13], id: h[at + 14] }, available: h[at + 15] === 1 };
  }
  function spaceBytes(what, space, first, length, size) {
    const run = target(what);
    checkedAddress(what, first, size - 1);
    if (!Number.isInteger(length) || length < 0 || first + length > size) {
      throw new RangeError(what + ': ' + length + ' bytes from ' + prefixed(first, 4) + ' run past ' + prefixed(size - 1, 4));
    }
    const at = run.module._ombrixDebugBytes(space, first, length);
    return run.module.HEAPU8.slice(at, at + length);
  }
  // The machine stopped (a pause, a step, a breakpoint): the waiters and
  // the listeners hear of it.
  function debugStopped(run) {
    if (run !== page.live() || !run.debugWake) return;
    const state = machineState(run);
    const stop = state.stop;
    const waiters = stopWaiters;
    stopWaiters = [];
    page.showState();
    for (const fn of stopListeners) fn(state);
    if (stop.reason === 'breakpoint') {
      const event = { kind: stop.kind, address: stop.address, value: stop.value, pc: stop.pc, id: stop.id };
      for (const fn of breakListeners) fn(event);
    }
    for (const resolve of waiters) resolve(state);
  }
  // Goes on from a stop as the core is told (1 run, 2 one instruction, 3 to
  // the next frame); the promise settles at the next stop.
  function goOn(what, how) {
    const run = target(what);
    if (!machineState(run).available) throw new Error(what + ': the CPU\'s trace hook is in use by this run');
    const next = new Promise((resolve) => stopWaiters.push(resolve));
    run.module._ombrixDebugControl(how);
    if (run.debugWake) {
      run.wake('debugWake');
      page.showState();
    } else if (run.paused) {
      // The page's own pause holds the frames: let them run to the stop.
      page.runHotkey('pause');
    }
    return next;
  }
  const debug = Object.assign(window.ombrixDebug, {
    registers() {
      const state = machineState(target('registers'));
      return { A: state.A, X: state.X, Y: state.Y, P: state.P, S: state.S, PC: state.PC, cycles: state.cycles,
        frame: state.frame };
    },
    // Whether the machine stands at a stop, and the last stop.
    status() {
      const state = machineState(target('status'));
      return { stopped: state.stopped, stop: state.stop };
    },
    read: (address) => spaceBytes('read', 0, address, 1, 0x10000)[0],
    readRange: (address, length) => spaceBytes('readRange', 0, address, length, 0x10000),
    readPpu: (address) => spaceBytes('readPpu', 1, address, 1, 0x4000)[0],
    readPpuRange: (address, length) => spaceBytes('readPpuRange', 1, address, length, 0x4000),
    ppu() {
      const m = target('ppu').module;
      return JSON.parse(m.UTF8ToString(m._ombrixDebugPpu()));
    },
    oam() {
      const bytes = spaceBytes('oam', 2, 0, 256, 256);
      const sprites = [];
      for (let i = 0; i < 64; ++i) {
        const b = bytes.subarray(4 * i);
        sprites.push({ index: i, y: b[0], tile: b[1], attributes: b[2], x: b[3] });
      }
      return sprites;
    },
    palette() {
      const values = spaceBytes('palette', 1, 0x3F00, 32, 0x4000);
      const rgb = spaceBytes('palette', 3, 0, 768, 768);
      return Array.from(values, (value, i) => ({ address: 0x3F00 + i, value: value,
        rgb: '#' + Array.from(rgb.subarray(3 * value, 3 * value + 3), (c) => c.toString(16).padStart(2, '0')).join('') }));
    },
    // The window's palette, 256 RGB triples (the views draw with it).
    colours: () => spaceBytes('colours', 3, 0, 768, 768),
    disassemble(address, count) {
      const m = target('disassemble').module;
      checkedAddress('disassemble', address, 0xFFFF);
      if (!Number.isInteger(count) || count < 1 || count > 1000) {
        throw new RangeError('disassemble: count ' + count + ' is outside 1-1000');
      }
      return m.UTF8ToString(m._ombrixDebugDisassemble(address, count)).split('\n').filter((l) => l).map((line) => {
        const text = line.slice(6);
        const bytes = text.split('  ')[0].split(' ').length;
        const jump = /^[0-9A-F ]+ {2}(B[A-Z]{2}|JMP|JSR) \$([0-9A-F]{4})$/.exec(text);
        return { address: parseInt(line.slice(0, 4), 16), text: text, length: bytes,
          target: jump && jump[1] !== 'BIT' ? parseInt(jump[2], 16) : null };
      });
    },
    // Work RAM (0x0000-0x1FFF) while the machine is stopped or paused.
    write(address, value) {
      const run = target('write');
      checkedAddress('write', address, 0xFFFF);
      if (address > 0x1FFF) {
        throw new RangeError('write: ' + prefixed(address, 4) + ' is not work RAM: only 0x0000-0x1FFF can be edited');
      }
      if (!Number.isInteger(value) || value < 0 || value > 255) throw new RangeError('write: value ' + value + ' is outside 0-255');
      if (!run.debugWake && !run.paused) throw new Error('write: stop or pause the game first');
      run.module._ombrixDebugWrite(address, value);
    },
    pause() {
      const run = target('pause');
      if (run.debugWake) return Promise.resolve(machineState(run));
      return goOn('pause', 0);
    },
    resume() {
      const run = target('resume');
      if (run.debugWake) goOn('resume', 1);
    },
    stepInstruction: () => goOn('stepInstruction', 2),
    stepFrame: () => goOn('stepFrame', 3),
    // The console's reset, at the end of the frame; from a stop, the
    // machine stops again at the first instruction after it.
    reset() {
      const run = target('reset');
      if (!run.module._ombrixRequest(4)) throw new Error('reset: too many requests are waiting');
      return run.debugWake ? goOn('reset', 3) : Promise.resolve(machineState(run));
    },
    addBreakpoint(wanted) {
      const run = target('addBreakpoint');
      const kind = wanted && wanted.kind;
      if (!accessKinds.includes(kind)) {
        throw new RangeError('addBreakpoint: kind ' + JSON.stringify(kind) + ' is not one of exec, read or write');
      }
      const first = checkedAddress('addBreakpoint', wanted.first, 0xFFFF);
      const last = wanted.last === undefined ? first : checkedAddress('addBreakpoint', wanted.last, 0xFFFF);
      if (first > last) throw new RangeError('addBreakpoint: first ' + prefixed(first, 4) + ' is above last ' + prefixed(last, 4));
      if (!machineState(run).available) throw new Error('addBreakpoint: the CPU\'s trace hook is in use by this run');
      const id = run.module._ombrixDebugAddBreakpoint(accessKinds.indexOf(kind), first, last);
      if (!id) throw new RangeError('addBreakpoint: 64 breakpoints are set, the most there can be');
      run.breakpoints.set(id, { id: id, kind: kind, first: first, last: last });
      for (const fn of stopListeners) fn(null);
      return id;
    },
    removeBreakpoint(id) {
      const run = target('removeBreakpoint');
      const removed = run.breakpoints.delete(id) && run.module._ombrixDebugRemoveBreakpoint(id) === 1;
      for (const fn of stopListeners) fn(null);
      return removed;
    },
    breakpoints: () => Array.from(target('breakpoints').breakpoints.values()),
    // fn({kind, address, value, pc, id}) at each breakpoint's stop;
    // returns a function that removes it.
    onBreak(fn) {
      breakListeners.add(fn);
      return () => breakListeners.delete(fn);
    },
    // fn(state) at every stop (null when the breakpoints changed).
    onStop(fn) {
      stopListeners.add(fn);
      return () => stopListeners.delete(fn);
    },
  });
  page.stopped = debugStopped;


  const style = document.createElement('style');
  style.textContent = `
.debug{margin-top:12px;padding:8px;background:var(--panel);border:1px solid var(--line);font:12px/16px ui-monospace,monospace}
@media (min-width:1180px){body.debugging{padding-right:620px}.debug{position:fixed;top:0;right:0;bottom:0;width:604px;
margin:0;overflow:auto;z-index:2}}
.debug button,.debug select,.debug input{padding:2px 8px;font:12px/18px ui-monospace,monospace}
.debug input{width:8em;background:#0d0e11;color:var(--text);border:1px solid var(--line)}
.debug .row{display:flex;flex-wrap:wrap;gap:6px;align-items:center;margin:6px 0}
.debug .tabs button[aria-selected=true]{border-color:var(--accent);color:var(--accent)}
.debug .msg{min-height:16px;color:#ff8a7a;margin:4px 0}.debug .stop{color:var(--accent);min-height:16px}
.debug ol{list-style:none;margin:0;padding:0}.debug li{white-space:pre;cursor:pointer;padding:0 4px}
.debug li.pc{background:#4a3c1c}.debug li.bp::before{content:'\\25cf ';color:#ff6a5a}
.debug li:not(.bp)::before{content:'  '}.debug a{color:#8fc3ff;cursor:pointer}
.debug .hex span{padding:0 2px}.debug .hex .changed{background:#2e4d2e}.debug .hex .edit{cursor:pointer}
.debug canvas{image-rendering:pixelated;background:#000;display:block}
.debug .map{position:relative;display:inline-block}.debug .scroll{position:absolute;border:1px solid #ff4040;pointer-events:none}
.debug table{border-collapse:collapse}.debug td,.debug th{padding:0 6px;text-align:right}
.debug .swatch{display:inline-block;width:60px;margin:2px;text-align:center}.debug .swatch i{display:block;height:24px}
.debug .flags b{color:var(--accent)}.debug .hover{min-height:16px;color:var(--dim)}`;
  document.head.appendChild(style);

  const el = (tag, props, ...children) => {
    const node = Object.assign(document.createElement(tag), props || {});
    for (const child of children) node.append(child);
    return node;
  };
  const hex = (value, digits) => value.toString(16).toUpperCase().padStart(digits, '0');
  const root = el('section', { id: 'debug', className: 'debug', hidden: true });
  root.setAttribute('aria-label', 'Debugger');
  const message = el('p', { className: 'msg', role: 'alert' });
  const views = {};
  const tabs = el('div', { className: 'row tabs', role: 'tablist' });
  let shown = 'cpu';
  function tab(name, label) {
    const button = el('button', { type: 'button', textContent: label });
    button.setAttribute('role', 'tab');
    button.dataset.view = name;
    button.addEventListener('click', () => show(name));
    tabs.append(button);
    views[name] = el('div', { hidden: true });
    views[name].dataset.view = name;
    return views[name];
  }
  function show(name) {
    shown = name;
    for (const button of tabs.children) button.setAttribute('aria-selected', String(button.dataset.view === name));
    for (const key in views) views[key].hidden = key !== name;
    refresh();
  }
  // Runs fn, showing its error inline instead of throwing.
  function attempt(fn) {
    message.textContent = '';
    try {
      const result = fn();
      if (result && result.catch) result.catch((e) => { message.textContent = e.message; });
      return result;
    } catch (e) {
      message.textContent = e.message;
      return undefined;
    }
  }
  // "C000", "$C000", "0xC000" and ranges "0300-03FF" typed by the user.
  function parseAddress(text, last, what) {
    const match = /^\s*(?:\$|0x)?([0-9a-f]{1,5})\s*$/i.exec(text);
    if (!match) throw new RangeError(what + ': "' + text + '" is no hex address (such as C000 or 0x0300)');
    const value = parseInt(match[1], 16);
    if (value > last) throw new RangeError(what + ': 0x' + hex(value, 4) + ' is outside 0x0000-0x' + hex(last, 4));
    return value;
  }
  function parseRange(text, what) {
    const parts = text.split('-');
    if (parts.length > 2) throw new RangeError(what + ': "' + text + '" is no address or range (such as 0300-03FF)');
    const first = parseAddress(parts[0], 0xFFFF, what);
    return { first: first, last: parts.length === 2 ? parseAddress(parts[1], 0xFFFF, what) : first };
  }
  const button = (label, fn) => {
    const node = el('button', { type: 'button', textContent: label });
    node.addEventListener('click', () => attempt(fn));
    return node;
  };

  // --- CPU --------------------------------------------------------------------
  const cpu = tab('cpu', 'CPU');
  const registerLine = el('div');
  const stopLine = el('div', { className: 'stop' });
  const listing = el('ol', { className: 'disasm' });
  listing.setAttribute('aria-label', 'Disassembly');
  const bpKind = el('select', {}, el('option', { value: 'exec', textContent: 'exec' }),
    el('option', { value: 'read', textContent: 'read' }), el('option', { value: 'write', textContent: 'write' }));
  bpKind.setAttribute('aria-label', 'Breakpoint kind');
  const bpAddress = el('input', { placeholder: 'C000 or 0300-03FF' });
  bpAddress.setAttribute('aria-label', 'Breakpoint address');
  const bpList = el('ul');
  let listingStart = null;  // the first address the listing shows, kept while PC stays in it
  let runningDraws = 0;
  cpu.append(registerLine, el('div', { className: 'row' },
    button('Step instruction', () => debug.stepInstruction()), button('Step frame', () => debug.stepFrame()),
    button('Run', () => debug.resume()), button('Pause', () => debug.pause())), stopLine, listing,
  el('div', { className: 'row' }, bpKind, bpAddress, button('Add breakpoint', addTyped)), bpList);
  function addTyped() {
    const range = parseRange(bpAddress.value, 'breakpoint');
    debug.addBreakpoint({ kind: bpKind.value, first: range.first, last: range.last });
    bpAddress.value = '';
  }
  bpAddress.addEventListener('keydown', (e) => { if (e.key === 'Enter') attempt(addTyped); });

  // The start of a listing that reaches `pc` about eight lines down.
  function startBefore(pc) {
    for (let back = 24; back > 0; --back) {
      const from = pc - back;
      if (from < 0) continue;
      const lines = debug.disassemble(from, 12);
      const at = lines.findIndex((l) => l.address === pc);
      if (at >= 0) return lines[Math.max(0, at - 8)].address;
    }
    return pc;
  }
  function execBreakpointAt(address) {
    return debug.breakpoints().find((b) => b.kind === 'exec' && b.first <= address && b.last >= address);
  }
  function drawCpu(state) {
    const r = debug.registers();
    const flags = 'NV-BDIZC'.split('').map((f, i) => (r.P & (0x80 >> i) ? '<b>' + f + '</b>' : f.toLowerCase())).join('');
    registerLine.innerHTML = 'A:' + hex(r.A, 2) + ' X:' + hex(r.X, 2) + ' Y:' + hex(r.Y, 2) + ' P:' + hex(r.P, 2) +
      ' S:' + hex(r.S, 2) + ' PC:' + hex(r.PC, 4) + ' CB:' + r.cycles + ' frame ' + r.frame +
      ' <span class="flags">' + flags + '</span>';
    const status = debug.status();
    const stop = status.stop;
    stopLine.textContent = !status.stopped ? 'Running' : stop.reason !== 'breakpoint'
      ? 'Stopped at 0x' + hex(stop.pc, 4) + ' (' + stop.reason + ')'
      : 'Stopped at 0x' + hex(stop.pc, 4) + ': ' + stop.kind + ' breakpoint ' + stop.id +
        (stop.kind === 'exec' ? '' : ', ' + stop.kind + ' of 0x' + hex(stop.value, 2) + ' at 0x' + hex(stop.address, 4));
    // Running, the listing follows PC a few times a second; the registers
    // every display frame.
    if (!status.stopped && !state && listing.childElementCount > 0 && ++runningDraws % 8 !== 0) return;
    let lines = listingStart === null ? [] : debug.disassemble(listingStart, 24);
    const jumped = !!state && state.jump !== undefined;
    if (jumped || !lines.slice(0, 20).some((l) => l.address === r.PC)) {
      listingStart = jumped ? state.jump : startBefore(r.PC);
      lines = debug.disassemble(listingStart, 24);
    }
    listing.textContent = '';
    for (const line of lines) {
      const item = el('li', { textContent: hex(line.address, 4) + '  ' });
      const jump = line.target !== null ? line.text.lastIndexOf('$') : -1;
      item.append(jump >= 0 ? line.text.slice(0, jump) : line.text);
      if (jump >= 0) {
        const link = el('a', { textContent: line.text.slice(jump), title: 'Show 0x' + hex(line.target, 4) });
        link.addEventListener('click', (e) => {
          e.stopPropagation();
          attempt(() => drawCpu({ jump: line.target }));
        });
        item.append(link);
      }
      item.dataset.address = line.address;
      if (line.address === r.PC) item.classList.add('pc');
      if (execBreakpointAt(line.address)) item.classList.add('bp');
      item.title = 'Click: exec breakpoint on 0x' + hex(line.address, 4);
      item.addEventListener('click', () => attempt(() => {
        const b = execBreakpointAt(line.address);
        if (b) debug.removeBreakpoint(b.id);
        else debug.addBreakpoint({ kind: 'exec', first: line.address });
      }));
      listing.append(item);
    }
    bpList.textContent = '';
    for (const b of debug.breakpoints()) {
      bpList.append(el('li', { textContent: b.kind + ' 0x' + hex(b.first, 4) + (b.last !== b.first ? '-0x' + hex(b.last, 4) : '') + ' ' },
        button('Remove', () => debug.removeBreakpoint(b.id))));
    }
  }

  // --- Memory -----------------------------------------------------------------
  const memory = tab('memory', 'Memory');
  const space = el('select', {}, el('option', { value: 'cpu', textContent: 'CPU 0000-FFFF' }),
    el('option', { value: 'ppu', textContent: 'PPU 0000-3FFF' }));
  space.setAttribute('aria-label', 'Address space');
  const goTo = el('input', { placeholder: 'address' });
  goTo.setAttribute('aria-label', 'Go to address');
  const editAddress = el('input', { placeholder: 'RAM address' });
  editAddress.setAttribute('aria-label', 'Address to edit');
  const editValue = el('input', { placeholder: 'value (hex)' });
  editValue.setAttribute('aria-label', 'New value');
  const dump = el('div', { className: 'hex' });
  let memoryStart = 0;
  let seen = { key: '', bytes: null, frame: -1, changed: null };
  const spaceSize = () => (space.value === 'cpu' ? 0x10000 : 0x4000);
  const goToAddress = () => {
    memoryStart = parseAddress(goTo.value, spaceSize() - 1, 'Go to address') & ~15;
    drawMemory();
  };
  memory.append(el('div', { className: 'row' }, space, goTo, button('Go to address', goToAddress),
    button('Page up', () => { memoryStart = Math.max(0, memoryStart - 256); drawMemory(); }),
    button('Page down', () => { memoryStart = Math.min(spaceSize() - 256, memoryStart + 256); drawMemory(); })), dump,
  el('div', { className: 'row' }, editAddress, editValue, button('Write', () => {
    const address = parseAddress(editAddress.value, 0xFFFF, 'Write');
    const value = parseAddress(editValue.value, 0xFF, 'Write value');
    debug.write(address, value);
    drawMemory();
  })));
  goTo.addEventListener('keydown', (e) => { if (e.key === 'Enter') attempt(goToAddress); });
  space.addEventListener('change', () => { memoryStart = 0; drawMemory(); });
  function drawMemory() {
    memoryStart = Math.min(memoryStart, spaceSize() - 256);
    const cpuSpace = space.value === 'cpu';
    const bytes = cpuSpace ? debug.readRange(memoryStart, 256) : debug.readPpuRange(memoryStart, 256);
    const frame = debug.registers().frame;
    const key = space.value + memoryStart;
    // What differs from the bytes seen in the frame before.
    if (seen.key !== key) seen = { key: key, bytes: bytes, frame: frame, changed: new Uint8Array(256), previous: bytes };
    if (frame !== seen.frame) {
      seen.changed = bytes.map((b, i) => (b !== seen.bytes[i] ? 1 : 0));
      seen.frame = frame;
      seen.bytes = bytes;
    }
    dump.textContent = '';
    for (let row = 0; row < 16; ++row) {
      const line = el('div', { textContent: hex(memoryStart + 16 * row, 4) + ' ' });
      for (let i = 0; i < 16; ++i) {
        const at = 16 * row + i;
        const cell = el('span', { textContent: hex(bytes[at], 2) });
        if (seen.changed[at]) cell.className = 'changed';
        const address = memoryStart + at;
        if (cpuSpace && address < 0x2000) {
          cell.classList.add('edit');
          cell.addEventListener('click', () => {
            editAddress.value = hex(address, 4);
            editValue.value = hex(bytes[at], 2);
            editValue.focus();
          });
        }
        line.append(cell);
      }
      dump.append(line);
    }
  }

  // --- PPU views --------------------------------------------------------------
  const canvasOf = (width, height, label) => {
    const canvas = el('canvas', { width: width, height: height });
    canvas.setAttribute('aria-label', label);
    return canvas;
  };
  // The colour of a palette byte through the window's palette.
  let colours = null;
  const rgbOf = (value) => [colours[3 * value], colours[3 * value + 1], colours[3 * value + 2]];
  function hoverText(canvas, line, textAt) {
    canvas.addEventListener('mousemove', (e) => {
      const box = canvas.getBoundingClientRect();
      const x = Math.floor((e.clientX - box.left) * canvas.width / box.width);
      const y = Math.floor((e.clientY - box.top) * canvas.height / box.height);
      try {
        line.textContent = textAt(x, y);
      } catch (error) {
        line.textContent = error.message;
      }
    });
  }

  const names = tab('nametables', 'Nametables');
  const mapCanvas = canvasOf(512, 480, 'The four nametables');
  const scrollBox = el('div', { className: 'scroll' });
  const mapHover = el('div', { className: 'hover' });
  names.append(el('div', { className: 'map' }, mapCanvas, scrollBox), mapHover);
  let vram = null;  // PPU 0x0000-0x3FFF as drawn last
  function drawNametables() {
    vram = debug.readPpuRange(0, 0x4000);
    const ppu = debug.ppu();
    const context = mapCanvas.getContext('2d');
    const image = context.createImageData(512, 480);
    const base = ppu.backgroundPatternBase;
    for (let table = 0; table < 4; ++table) {
      const area = 0x2000 + 0x400 * table;
      const left = (table & 1) * 256, top = (table >> 1) * 240;
      for (let g = 0; g < 240; ++g) {
        const attributes = area + 0x3C0 + (g >> 5) * 8;
        const shift = (g & 31) >= 16 ? 4 : 0;
        for (let column = 0; column < 32; ++column) {
          const tile = vram[area + (g >> 3) * 32 + column];
          const palette = (vram[attributes + (column >> 2)] >> ((column & 2) + shift)) & 3;
          const low = vram[base + tile * 16 + (g & 7)], high = vram[base + tile * 16 + (g & 7) + 8];
          for (let bit = 0; bit < 8; ++bit) {
            const pixel = ((low >> (7 - bit)) & 1) | (((high >> (7 - bit)) & 1) << 1);
            // A colour byte of 0 draws nothing: the line's fill (64) shows.
            const colour = vram[0x3F00 + 4 * palette + pixel] || 64;
            const at = 4 * ((top + g) * 512 + left + column * 8 + bit);
            const [red, green, blue] = rgbOf(colour);
            image.data[at] = red;
            image.data[at + 1] = green;
            image.data[at + 2] = blue;
            image.data[at + 3] = 255;
          }
        }
      }
    }
    context.putImageData(image, 0, 0);
    // The visible window at the current scroll (wrapping is not drawn).
    const scale = mapCanvas.getBoundingClientRect().width / 512 || 1;
    const x = ((ppu.baseNametable & 1) * 256 + ppu.scrollX) % 512;
    const y = ((ppu.baseNametable >> 1) * 240 + ppu.scrollY) % 480;
    Object.assign(scrollBox.style, { left: x * scale + 'px', top: y * scale + 'px', width: 256 * scale + 'px',
      height: 240 * scale + 'px' });
  }
  hoverText(mapCanvas, mapHover, (x, y) => {
    const table = (x >> 8) + 2 * (y >= 240 ? 1 : 0);
    const column = (x & 255) >> 3, row = (y % 240) >> 3;
    const address = 0x2000 + 0x400 * table + row * 32 + column;
    const attribute = 0x2000 + 0x400 * table + 0x3C0 + (row >> 2) * 8 + (column >> 2);
    return 'nametable ' + table + ' tile (' + column + ', ' + row + ') at 0x' + hex(address, 4) + ' = 0x' +
      hex(vram[address], 2) + ', attribute 0x' + hex(attribute, 4) + ' = 0x' + hex(vram[attribute], 2);
  });

  const patterns = tab('patterns', 'Patterns');
  const patternCanvas = canvasOf(256, 128, 'The two pattern tables');
  patternCanvas.style.width = '512px';
  const patternPalette = el('select');
  for (let p = 0; p < 8; ++p) {
    patternPalette.append(el('option', { value: p, textContent: (p < 4 ? 'background ' : 'sprite ') + (p & 3) +
      ' (0x' + hex(0x3F00 + 4 * p, 4) + ')' }));
  }
  patternPalette.setAttribute('aria-label', 'Palette');
  patternPalette.addEventListener('change', () => refresh());
  const patternHover = el('div', { className: 'hover' });
  patterns.append(el('div', { className: 'row' }, 'Palette', patternPalette), patternCanvas, patternHover);
  function drawTile(image, width, left, top, address, palette) {
    for (let y = 0; y < 8; ++y) {
      const low = vram[address + y], high = vram[address + y + 8];
      for (let bit = 0; bit < 8; ++bit) {
        const pixel = ((low >> (7 - bit)) & 1) | (((high >> (7 - bit)) & 1) << 1);
        const [red, green, blue] = rgbOf(vram[0x3F00 + 4 * palette + pixel]);
        const at = 4 * ((top + y) * width + left + bit);
        image.data[at] = red;
        image.data[at + 1] = green;
        image.data[at + 2] = blue;
        image.data[at + 3] = 255;
      }
    }
  }
  function drawPatterns() {
    vram = debug.readPpuRange(0, 0x4000);
    const context = patternCanvas.getContext('2d');
    const image = context.createImageData(256, 128);
    for (let tile = 0; tile < 512; ++tile) {
      drawTile(image, 256, (tile >> 8) * 128 + (tile & 15) * 8, ((tile >> 4) & 15) * 8, tile * 16,
        Number(patternPalette.value));
    }
    context.putImageData(image, 0, 0);
  }
  hoverText(patternCanvas, patternHover, (x, y) => {
    const tile = (x >> 7) * 256 + (y >> 3) * 16 + ((x & 127) >> 3);
    return 'table ' + (tile >> 8) + ' tile 0x' + hex(tile & 255, 2) + ' at 0x' + hex(tile * 16, 4) + ' = 0x' +
      hex(vram[tile * 16 + (y & 7)], 2) + ' (row ' + (y & 7) + ')';
  });

  const sprites = tab('sprites', 'Sprites');
  const spriteTable = el('table');
  const spriteHover = el('div', { className: 'hover' });
  sprites.append(spriteHover, spriteTable);
  const spriteCanvases = [];
  spriteTable.append(el('tr', {}, ...['#', 'x', 'y', 'tile', 'attr', ''].map((t) => el('th', { textContent: t }))));
  for (let i = 0; i < 64; ++i) {
    const canvas = canvasOf(8, 8, 'Sprite ' + i);
    canvas.style.width = canvas.style.height = '16px';
    spriteCanvases.push(canvas);
    const row = el('tr');
    for (let c = 0; c < 5; ++c) row.append(el('td'));
    row.append(el('td', {}, canvas));
    spriteTable.append(row);
    hoverText(canvas, spriteHover, () => {
      const s = debug.oam()[i];
      return 'sprite ' + i + ' at OAM 0x' + hex(4 * i, 2) + ': tile 0x' + hex(s.tile, 2) + ' at 0x' +
        hex(debug.ppu().spritePatternBase + 16 * s.tile, 4);
    });
  }
  function drawSprites() {
    vram = debug.readPpuRange(0, 0x4000);
    const base = debug.ppu().spritePatternBase;
    debug.oam().forEach((s, i) => {
      const cells = spriteTable.rows[i + 1].cells;
      [i, s.x, s.y, '0x' + hex(s.tile, 2), '0x' + hex(s.attributes, 2)].forEach((v, c) => { cells[c].textContent = v; });
      const context = spriteCanvases[i].getContext('2d');
      const image = context.createImageData(8, 8);
      drawTile(image, 8, 0, 0, base + 16 * s.tile, 4 + (s.attributes & 3));
      context.putImageData(image, 0, 0);
    });
  }

  const paletteView = tab('palette', 'Palette');
  const swatches = el('div');
  const paletteHover = el('div', { className: 'hover' });
  paletteView.append(paletteHover, swatches);
  function drawPalette() {
    swatches.textContent = '';
    for (const entry of debug.palette()) {
      const swatch = el('span', { className: 'swatch', title: '0x' + hex(entry.address, 4) + ' = 0x' + hex(entry.value, 2) },
        el('i'), '0x' + hex(entry.value, 2));
      swatch.firstChild.style.background = entry.rgb;
      swatch.addEventListener('mouseenter', () => { paletteHover.textContent = swatch.title + ' (' + entry.rgb + ')'; });
      swatches.append(swatch);
    }
  }

  root.append(tabs, message, ...Object.values(views));
  document.querySelector('main').after(root);

  // --- Updates ----------------------------------------------------------------
  const draw = { cpu: drawCpu, memory: drawMemory, nametables: drawNametables, patterns: drawPatterns,
    sprites: drawSprites, palette: drawPalette };
  let lastFrame = -1;
  let open = false;
  function refresh(state) {
    if (!open) return;
    try {
      colours = colours || debug.colours();
      draw[shown](state);
      lastFrame = debug.registers().frame;
    } catch (e) {
      message.textContent = e.message;
      colours = null;
    }
  }
  function tick() {
    if (!open) return;
    try {
      if (debug.registers().frame !== lastFrame) refresh();
    } catch (e) {
      // no game yet: nothing to draw
    }
    requestAnimationFrame(tick);
  }
  debug.onStop((state) => refresh(state || {}));
  show('cpu');
  return {
    toggle() {
      open = !open;
      root.hidden = !open;
      document.body.classList.toggle('debugging', open);
      if (open) {
        colours = null;
        message.textContent = '';
        refresh();
        requestAnimationFrame(tick);
      }
      return open;
    },
  };
};
