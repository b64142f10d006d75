#!/usr/bin/env node
// The README's picture of the page: the demo at 512 x 480 with the counter,
// a few seconds after the key prompt, the ghost moved up and right.
//
//   node tests/web/page-screenshot.js --site DIR --out FILE.png
'use strict';
const { serve, launchChromium } = require('./support');

const options = {};
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

(async function main() {
  const { server, base } = await serve(options.site, null);
  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1180, height: 640 }, deviceScaleFactor: 1 });
  await page.goto(base + '?res=512x480&fps');
  await page.waitForFunction(() => document.getElementById('console').textContent.includes('Press any key'));
  await page.keyboard.press('Space');
  await page.waitForTimeout(500);
  for (const [key, milliseconds] of [['ArrowRight', 900], ['ArrowUp', 500]]) {
    await page.keyboard.down(key);
    await page.waitForTimeout(milliseconds);
    await page.keyboard.up(key);
  }
  await page.waitForTimeout(1500);
  await page.screenshot({ path: options.out });
  await browser.close();
  server.close();
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
