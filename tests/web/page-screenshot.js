#!/usr/bin/env node
// The README's pictures of the page: the demo a few seconds after the key
// prompt, the ghost moved up and right, at 1280 x 800 and 1920 x 1080 on a
// desktop and at 390 x 844 on a phone (touch, 3 device pixels a pixel).
//
//   node tests/web/page-screenshot.js --site DIR --out-dir DIR
// writes DIR/web-1280x800.png, DIR/web-1920x1080.png and DIR/web-390x844.png.
'use strict';
const path = require('path');
const { serve, launchChromium } = require('./support');

const options = {};
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

const sizes = [[1280, 800, false, 1], [1920, 1080, false, 1], [390, 844, true, 3]];

(async function main() {
  const { server, base } = await serve(options.site, null);
  const browser = await launchChromium();
  for (const [width, height, touch, ratio] of sizes) {
    const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: ratio, hasTouch: touch,
      isMobile: touch });
    const page = await context.newPage();
    await page.goto(base);
    await page.waitForFunction(() => document.getElementById('console').textContent.includes('Press any key'));
    if (touch) await page.tap('#screen');
    else await page.keyboard.press('Space');
    await page.waitForTimeout(500);
    for (const [key, milliseconds] of [['ArrowRight', 900], ['ArrowUp', 500]]) {
      await page.keyboard.down(key);
      await page.waitForTimeout(milliseconds);
      await page.keyboard.up(key);
    }
    await page.waitForTimeout(1500);
    await page.screenshot({ path: path.join(options['out-dir'], 'web-' + width + 'x' + height + '.png') });
    await context.close();
  }
  await browser.close();
  server.close();
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
