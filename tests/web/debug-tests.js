// The page's debugger for make test-web (called by test-web.js): window.ombrixDebug
// and the Debugger panel against the native runner. An exec breakpoint on
// the NMI handler, 200 steps against --trace --disasm, the nametable view
// against --frame-png-at, readRange against --dump, a write breakpoint that
// Run goes on from, the memory view's highlight of changed bytes, inline
// messages for bad input, and the panel on a phone.
'use strict';
const fs = require('fs');
const path = require('path');
const { readPng, newPage: openPage, closePage } = require('./support');

module.exports = async function debugTests(t) {
  const { browser, base, work, demo, check, expect, native } = t;

  const newPage = (contextOptions) => openPage(browser, contextOptions);
  const done = (page) => closePage(page, expect);
  // The demo running, the debugger loaded, its panel open.
  async function started(contextOptions) {
    const page = await newPage(contextOptions);
    await page.goto(base);
    await page.waitForFunction(() => document.getElementById('console').textContent
      .includes('Press any key to begin emulation...'), null, { timeout: 20000 });
    await page.keyboard.press('KeyQ');
    await page.waitForFunction(() => /^Running /.test(document.getElementById('status').textContent), null,
      { timeout: 10000 });
    await page.evaluate(() => window.ombrixDebug.ready());
    return page;
  }
  const openPanel = (page) => page.keyboard.press('F10');
  // Stops at the first instruction of frame `frame` (from a pause before it).
  async function stopAtFrame(page, frame) {
    return page.evaluate(async (wanted) => {
      const debug = window.ombrixDebug;
      let state = await debug.pause();
      if (state.frame >= wanted) throw new Error('already in frame ' + state.frame + ', past ' + wanted);
      while (state.frame < wanted) state = await debug.stepFrame();
      return state;
    }, frame);
  }
  const traceLine = (r, text) => 'F:' + r.frame + ' PC:' + hex(r.PC, 4) + ' A:' + hex(r.A, 2) + ' X:' + hex(r.X, 2) +
    ' Y:' + hex(r.Y, 2) + ' P:' + hex(r.P, 2) + ' S:' + hex(r.S, 2) + ' CB:' + r.cycles + '  ' + text;
  const hex = (value, digits) => value.toString(16).toUpperCase().padStart(digits, '0');

  await check('debugger: an exec breakpoint on the NMI vector stops there, its line highlighted', async () => {
    const page = await started();
    await openPanel(page);
    const { vector, event } = await page.evaluate(() => new Promise((resolve) => {
      const debug = window.ombrixDebug;
      const vector = debug.read(0xFFFA) + 256 * debug.read(0xFFFB);
      const remove = debug.onBreak((event) => {
        remove();
        resolve({ vector, event });
      });
      debug.addBreakpoint({ kind: 'exec', first: vector });
    }));
    expect(event.pc === vector && event.kind === 'exec' && event.address === vector,
      'onBreak gave ' + JSON.stringify(event) + ', the vector is ' + vector);
    const registers = await page.evaluate(() => window.ombrixDebug.registers());
    expect(registers.PC === vector, 'PC is ' + registers.PC);
    const line = page.locator('#debug li.pc');
    await line.waitFor({ timeout: 5000 });
    expect(Number(await line.getAttribute('data-address')) === vector, 'the highlighted line is ' +
      await line.textContent());
    expect(/bp/.test(await line.getAttribute('class')), 'the line shows no breakpoint');
    expect(/exec breakpoint/.test(await page.textContent('#debug .stop')), 'the panel says ' +
      await page.textContent('#debug .stop'));
    await done(page);
  });

  await check('debugger: 200 steps agree with the native --trace --disasm lines of that frame', async () => {
    const page = await started();
    const frame = 40;
    await stopAtFrame(page, frame);
    const lines = await page.evaluate(async (count) => {
      const debug = window.ombrixDebug;
      const out = [];
      for (let i = 0; i < count; ++i) {
        const r = debug.registers();
        out.push([r, debug.disassemble(r.PC, 1)[0].text]);
        await debug.stepInstruction();
      }
      return out;
    }, 200);
    const trace = path.join(work, 'debug-trace.txt');
    native(['--frames', String(frame), '--trace-frames', frame + '-' + frame, '--trace', trace, '--disasm', demo]);
    const expected = fs.readFileSync(trace, 'utf8').split('\n').filter((l) => l.startsWith('F:'));
    for (let i = 0; i < lines.length; ++i) {
      const got = traceLine(lines[i][0], lines[i][1]);
      expect(got === expected[i], 'step ' + i + ' is "' + got + '", the trace has "' + expected[i] + '"');
    }
    await done(page);
  });

  await check('debugger: the nametable view is the native --frame-png-at of a frame at scroll 0', async () => {
    const page = await started();
    const frame = 30;
    await stopAtFrame(page, frame + 1);
    await openPanel(page);
    await page.click('#debug [data-view=nametables]');
    const { pixels, ppu, sprites } = await page.evaluate(() => {
      const canvas = document.querySelector('#debug canvas');
      const data = canvas.getContext('2d').getImageData(0, 0, 256, 240).data;
      return { pixels: Array.from(data), ppu: window.ombrixDebug.ppu(), sprites: window.ombrixDebug.oam() };
    });
    expect(ppu.scrollX === 0 && ppu.scrollY === 0 && ppu.baseNametable === 0, 'the scroll is not 0: ' +
      JSON.stringify(ppu));
    const file = path.join(work, 'debug-frame.png');
    native(['--frames', String(frame), '--frame-png-at', frame + ':' + file, demo]);
    const png = readPng(fs.readFileSync(file));
    // Sprites are in the frame, not in the nametables.
    const underSprite = (x, y) => sprites.some((s) => s.y < 240 && x >= s.x && x < s.x + 8 && y >= s.y && y <= s.y + 9);
    let compared = 0;
    for (let y = 0; y < 240; ++y) {
      for (let x = 0; x < 256; ++x) {
        if (underSprite(x, y)) continue;
        const got = pixels.slice(4 * (y * 256 + x), 4 * (y * 256 + x) + 3).join(',');
        const want = Array.from(png.rgb.slice(3 * (y * 256 + x), 3 * (y * 256 + x) + 3)).join(',');
        expect(got === want, 'pixel (' + x + ', ' + y + ') is ' + got + ', the frame has ' + want);
        ++compared;
      }
    }
    expect(compared > 50000, 'only ' + compared + ' pixels compared');
    await done(page);
  });

  await check('debugger: readRange(0, 2048) at frame N is --dump 0:2048 at its end', async () => {
    const page = await started();
    const frame = 50;
    await stopAtFrame(page, frame + 1);
    const bytes = await page.evaluate(() => Array.from(window.ombrixDebug.readRange(0, 2048)));
    const dump = native(['--frames', String(frame), '--dump', '0000:2048', demo]).split('\n')
      .filter((l) => / [0-9A-F]{4}:/.test(l)).flatMap((l) => l.split(':').slice(1).join(':').trim().split(' '))
      .map((b) => parseInt(b, 16));
    expect(dump.length === 2048, 'the dump has ' + dump.length + ' bytes');
    for (let i = 0; i < 2048; ++i) {
      expect(bytes[i] === dump[i], 'byte ' + hex(i, 4) + ' is ' + bytes[i] + ', the dump has ' + dump[i]);
    }
    await done(page);
  });

  await check('debugger: a write breakpoint on a RAM byte stops there, "Run" goes on', async () => {
    const page = await started();
    await openPanel(page);
    // The demo's NMI counts its frames in 0x0000.
    const first = await page.evaluate(() => new Promise((resolve) => {
      const debug = window.ombrixDebug;
      const remove = debug.onBreak((event) => {
        remove();
        resolve(Object.assign(event, { frame: debug.registers().frame }));
      });
      debug.addBreakpoint({ kind: 'write', first: 0x0000, last: 0x0000 });
    }));
    expect(first.kind === 'write' && first.address === 0, 'onBreak gave ' + JSON.stringify(first));
    expect(/write breakpoint/.test(await page.textContent('#debug .stop')), 'the panel says ' +
      await page.textContent('#debug .stop'));
    const before = await page.evaluate(() => window.ombrixDebug.read(0));
    expect(((before + 1) & 255) === first.value, 'it will write ' + first.value + ' over ' + before);
    const next = page.evaluate(() => new Promise((resolve) => {
      const remove = window.ombrixDebug.onBreak((event) => {
        remove();
        resolve(Object.assign(event, { frame: window.ombrixDebug.registers().frame }));
      });
    }));
    await page.click('#debug button:text-is("Run")');
    const second = await next;
    expect(second.frame > first.frame && second.value === ((first.value + 1) & 255),
      'after Run: ' + JSON.stringify(second) + ', before ' + JSON.stringify(first));
    await page.evaluate(() => {
      for (const b of window.ombrixDebug.breakpoints()) window.ombrixDebug.removeBreakpoint(b.id);
    });
    await page.click('#debug button:text-is("Run")');
    const at = second.frame;
    await page.waitForFunction((f) => window.ombrixDebug.registers().frame > f + 10, at, { timeout: 10000 });
    await done(page);
  });

  await check('debugger: the memory view highlights the bytes the last frame changed', async () => {
    const page = await started();
    await openPanel(page);
    await page.click('#debug button[data-view=memory]');
    const state = await stopAtFrame(page, 40);
    await page.evaluate(() => window.ombrixDebug.stepFrame());
    // 0x0000 is the demo's frame counter: one more in the frame just run.
    await page.waitForFunction((f) => window.ombrixDebug.registers().frame === f + 1, state.frame);
    await page.waitForFunction(() => document.querySelector('#debug .hex span') !== null);
    const marks = await page.$$eval('#debug .hex span', (cells) => cells.map((c) => c.classList.contains('changed')));
    expect(marks.length === 256, marks.length + ' cells shown');
    expect(marks[0], 'the frame counter at 0x0000 is not highlighted');
    expect(marks.some((m) => !m), 'every byte is highlighted');
    await done(page);
  });

  await check('debugger: bad input gives one clear inline message and the page goes on', async () => {
    const page = await started();
    await openPanel(page);
    const messageAfter = async (fill, label) => {
      await fill();
      await page.click('#debug button:text-is("' + label + '")');
      return page.textContent('#debug .msg');
    };
    const cases = [
      [async () => page.fill('#debug [aria-label="Breakpoint address"]', '10000'), 'Add breakpoint',
        'breakpoint: 0x10000 is outside 0x0000-0xFFFF'],
      [async () => page.fill('#debug [aria-label="Breakpoint address"]', '0400-0300'), 'Add breakpoint',
        'addBreakpoint: first 0x0400 is above last 0x0300'],
      [async () => page.fill('#debug [aria-label="Breakpoint address"]', 'zz'), 'Add breakpoint',
        'breakpoint: "zz" is no hex address (such as C000 or 0x0300)'],
    ];
    for (const [fill, label, text] of cases) {
      const got = await messageAfter(fill, label);
      expect(got === text, 'the message is "' + got + '", expected "' + text + '"');
    }
    await page.click('#debug [data-view=memory]');
    await page.fill('#debug [aria-label="Go to address"]', '4000');
    await page.selectOption('#debug [aria-label="Address space"]', 'ppu');
    const ppuAddress = await messageAfter(() => page.fill('#debug [aria-label="Go to address"]', '4000'), 'Go to address');
    expect(ppuAddress === 'Go to address: 0x4000 is outside 0x0000-0x3FFF', 'PPU space: ' + ppuAddress);
    await page.evaluate(() => window.ombrixDebug.pause());
    const rom = await messageAfter(async () => {
      await page.fill('#debug [aria-label="Address to edit"]', '8000');
      await page.fill('#debug [aria-label="New value"]', '12');
    }, 'Write');
    expect(rom === 'write: 0x8000 is not work RAM: only 0x0000-0x1FFF can be edited', 'ROM edit: ' + rom);
    // A RAM edit while stopped is read back.
    const ram = await messageAfter(async () => {
      await page.fill('#debug [aria-label="Address to edit"]', '0300');
      await page.fill('#debug [aria-label="New value"]', 'A5');
    }, 'Write');
    expect(ram === '' && await page.evaluate(() => window.ombrixDebug.read(0x300)) === 0xA5, 'RAM edit: ' + ram);
    const api = await page.evaluate(() => {
      const out = [];
      for (const call of [() => window.ombrixDebug.read(0x10000), () => window.ombrixDebug.readRange(0xFFF0, 32),
        () => window.ombrixDebug.addBreakpoint({ kind: 'jump', first: 0 })]) {
        try {
          call();
          out.push('no error');
        } catch (e) {
          out.push(e.message);
        }
      }
      return out;
    });
    const wanted = ['read: address 0x10000 is outside 0x0000-0xFFFF', 'readRange: 32 bytes from 0xFFF0 run past 0xFFFF',
      'addBreakpoint: kind "jump" is not one of exec, read or write'];
    for (let i = 0; i < wanted.length; ++i) expect(api[i] === wanted[i], 'got "' + api[i] + '", expected "' + wanted[i] + '"');
    await page.evaluate(() => window.ombrixDebug.resume());
    const frame = await page.evaluate(() => window.ombrixDebug.registers().frame);
    await page.waitForFunction((f) => window.ombrixDebug.registers().frame > f + 5, frame, { timeout: 10000 });
    await done(page);
  });

  await check('debugger: the panel opens, renders and closes on a 390 x 844 phone', async () => {
    const page = await started({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    await page.click('#debugger');
    await page.locator('#debug').waitFor({ state: 'visible', timeout: 5000 });
    for (const view of ['cpu', 'memory', 'nametables', 'patterns', 'sprites', 'palette']) {
      await page.click('#debug [data-view=' + view + ']');
      const shown = await page.evaluate((v) => {
        const part = document.querySelector('#debug div[data-view=' + v + ']');
        return !part.hidden && part.getBoundingClientRect().height > 0;
      }, view);
      expect(shown, 'the ' + view + ' view is not shown');
    }
    const message = await page.textContent('#debug .msg');
    expect(message === '', 'the panel says ' + message);
    const sideways = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    expect(sideways <= 0, 'the page scrolls sideways by ' + sideways + ' pixels');
    const picture = await page.locator('#screen').boundingBox();
    expect(picture.width >= 256 && picture.y >= 0 && picture.y + picture.height <= 844, 'the picture is at ' +
      JSON.stringify(picture));
    await page.click('#debugger');
    await page.locator('#debug').waitFor({ state: 'hidden', timeout: 5000 });
    await done(page);
  });
};
