#!/usr/bin/env node
// Frames per second of the page in scripted mode, in Debian's Chromium: each
// image runs `?rom=...&frames=N&bench` R times (the page draws and stays live
// meanwhile) and the median of the runner's own bench line is printed as
//   <image> fps=<median> runs=<all>
//
//   node tests/web/bench-page.js --site DIR [--frames N] [--runs R] [--debugger VIEW] IMAGE...
// --debugger opens the Debugger panel on that view (cpu, memory, nametables,
// patterns, sprites or palette) as the run starts, to measure what it costs.
'use strict';
const fs = require('fs');
const path = require('path');
const { serve, launchChromium } = require('./support');

const options = { frames: '6000', runs: '3' };
const images = [];
for (let i = 2; i < process.argv.length; ++i) {
  const a = process.argv[i];
  if (a.startsWith('--')) options[a.slice(2)] = process.argv[++i];
  else images.push(path.resolve(a));
}
if (!options.site || images.length === 0) {
  console.error('usage: bench-page.js --site DIR [--frames N] [--runs R] IMAGE...');
  process.exit(2);
}

(async function main() {
  // Every image is served from its own folder under /roms/ in turn.
  const byFolder = new Map();
  for (const image of images) {
    if (!byFolder.has(path.dirname(image))) byFolder.set(path.dirname(image), []);
    byFolder.get(path.dirname(image)).push(image);
  }
  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 }, deviceScaleFactor: 1 });
  for (const [folder, inFolder] of byFolder) {
    const { server, base } = await serve(options.site, folder);
    for (const image of inFolder) {
      const figures = [];
      for (let run = 0; run < Number(options.runs); ++run) {
        const query = new URLSearchParams([['rom', 'roms/' + path.basename(image)], ['frames', options.frames],
          ['bench', '']]);
        await page.goto(base + '?' + query.toString());
        if (options.debugger) {
          await page.keyboard.press('F10');
          await page.locator('#debug').waitFor({ state: 'visible' });
          await page.click('#debug [data-view=' + options.debugger + ']');
        }
        await page.waitForFunction(() => window.ombrixResult !== undefined, null, { timeout: 600000 });
        const text = await page.textContent('#console');
        const match = /frames=(\d+) seconds=([0-9.]+) fps=([0-9.]+)/.exec(text);
        if (!match) throw new Error('no bench line for ' + image + ': ' + text);
        figures.push(Number(match[3]));
      }
      const sorted = figures.slice().sort((a, b) => a - b);
      console.log(path.basename(image) + ' fps=' + sorted[Math.floor(sorted.length / 2)].toFixed(1) +
        ' runs=' + figures.join(','));
    }
    server.close();
  }
  await browser.close();
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
