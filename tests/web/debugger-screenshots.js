#!/usr/bin/env node
// The README's pictures of the Debugger panel: each of its views (CPU, memory,
// nametables, patterns, sprites, palette) on the demo and on a shared image,
// at 1280 x 800, the game stopped at an exec breakpoint on its NMI handler
// after two seconds of play (memory after one frame more, with the bytes
// that frame changed).
//
//   node tests/web/debugger-screenshots.js --site DIR --roms DIR --out-dir DIR
// writes DIR/debugger-VIEW-demo.png and DIR/debugger-VIEW-scroll-h.png.
'use strict';
const path = require('path');
const { serve, launchChromium } = require('./support');

const options = {};
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

const games = [['demo', ''], ['scroll-h', 'roms/nesdoug__10_Scroll_H__scroll_h.nes']];
const views = ['cpu', 'memory', 'nametables', 'patterns', 'sprites', 'palette'];

(async function main() {
  const { server, base } = await serve(options.site, options.roms);
  const browser = await launchChromium();
  for (const [name, rom] of games) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1 });
    await page.goto(base + (rom ? '?rom=' + rom : ''));
    await page.waitForFunction(() => document.getElementById('console').textContent.includes('Press any key'));
    await page.keyboard.press('Space');
    await page.keyboard.down('ArrowRight');
    await page.waitForTimeout(2000);
    await page.keyboard.up('ArrowRight');
    await page.keyboard.press('F10');
    await page.locator('#debug').waitFor({ state: 'visible' });
    await page.evaluate(() => new Promise((resolve) => {
      const debug = window.ombrixDebug;
      const vector = debug.read(0xFFFA) + 256 * debug.read(0xFFFB);
      debug.addBreakpoint({ kind: 'write', first: 0x0300, last: 0x03FF });
      debug.onBreak(resolve);
      debug.addBreakpoint({ kind: 'exec', first: vector });
    }));
    for (const view of views) {
      await page.click('#debug [data-view=' + view + ']');
      // A frame's step, so that the bytes it changed show.
      if (view === 'memory') await page.evaluate(() => window.ombrixDebug.stepFrame());
      await page.mouse.move(0, 0);
      await page.waitForTimeout(200);
      await page.screenshot({ path: path.join(options['out-dir'], 'debugger-' + view + '-' + name + '.png') });
    }
    await page.close();
  }
  await browser.close();
  server.close();
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
