// What the browser tests and the page benchmark share: a static server for
// the site (and, read-only, a folder of images under /roms/), Chromium
// through playwright-core, and a PNG reader for screenshots.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const zlib = require('zlib');
const { execFileSync } = require('child_process');

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.nes': 'application/octet-stream', '.png': 'image/png', '.svg': 'image/svg+xml',
  '.webmanifest': 'application/manifest+json' };

// Serves `site` at / and the .nes files of `roms` (when given) at /roms/NAME,
// on 127.0.0.1 at a free port. Paths are matched by name, never joined
// blindly: nothing outside the two folders can be read.
function serve(site, roms) {
  const server = http.createServer((request, response) => {
    let name;
    try {
      name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    } catch (e) {
      response.writeHead(400).end();
      return;
    }
    let file = null;
    if (roms && name.startsWith('/roms/')) {
      const base = name.slice('/roms/'.length);
      if (/^[A-Za-z0-9._-]+\.nes$/.test(base)) file = path.join(roms, base);
    } else {
      const relative = name === '/' ? 'index.html' : name.slice(1);
      if (/^[A-Za-z0-9._-]+$/.test(relative)) file = path.join(site, relative);
    }
    fs.readFile(file || '', (error, data) => {
      if (!file || error) {
        response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
        return;
      }
      response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
        'Cache-Control': 'no-store' });
      response.end(data);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({ server, base: 'http://127.0.0.1:' + server.address().port + '/' }));
  });
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', 'command -v ' + name], { encoding: 'utf8' }).trim();
    } catch (e) {
      // not on PATH
    }
  }
  throw new Error('chromium is not installed (scripts/install-deps --web installs it)');
}

// Debian's Chromium, headless, with nothing reaching for the network; the
// colour profile is fixed so that the canvas shows the palette's exact values.
const chromiumArgs = ['--disable-background-networking', '--disable-component-update', '--disable-default-apps',
  '--disable-sync', '--no-first-run', '--disable-features=Translate,MediaRouter', '--force-color-profile=srgb',
  '--disable-renderer-backgrounding', '--disable-background-timer-throttling',
  '--disable-backgrounding-occluded-windows'];
async function launchChromium(extraArgs) {
  const { chromium } = require('playwright-core');
  return chromium.launch({ executablePath: findChromium(), args: chromiumArgs.concat(extraArgs || []) });
}
// The same with a profile kept in `folder`, as a browser that is closed and
// started again keeps it; gives the browser's one context.
async function launchChromiumWithProfile(folder, contextOptions) {
  const { chromium } = require('playwright-core');
  return chromium.launchPersistentContext(folder, Object.assign({ executablePath: findChromium(),
    args: chromiumArgs }, contextOptions));
}

// A decoded PNG as { width, height, rgb } (8-bit RGB or RGBA, not interlaced).
function readPng(data) {
  if (data.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let offset = 8;
  let width = 0, height = 0, channels = 0;
  const idat = [];
  while (offset < data.length) {
    const length = data.readUInt32BE(offset);
    const type = data.toString('latin1', offset + 4, offset + 8);
    const body = data.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const depth = body[8], colour = body[9], interlace = body[12];
      if (depth !== 8 || (colour !== 2 && colour !== 6) || interlace !== 0) {
        throw new Error('PNG kind not read here: depth ' + depth + ', colour type ' + colour);
      }
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let value = line[x];
      if (filter === 1) value += a;
      else if (filter === 2) value += b;
      else if (filter === 3) value += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + x] = value & 0xff;
    }
  }
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; ++i) {
    rgb[i * 3] = pixels[i * channels];
    rgb[i * 3 + 1] = pixels[i * channels + 1];
    rgb[i * 3 + 2] = pixels[i * channels + 2];
  }
  return { width, height, rgb };
}

// Where two pictures differ: null when equal, else a short description.
function comparePictures(expected, got) {
  if (expected.width !== got.width || expected.height !== got.height) {
    return 'size ' + got.width + 'x' + got.height + ', expected ' + expected.width + 'x' + expected.height;
  }
  let differing = 0, first = -1;
  for (let i = 0; i < expected.width * expected.height; ++i) {
    if (expected.rgb[i * 3] !== got.rgb[i * 3] || expected.rgb[i * 3 + 1] !== got.rgb[i * 3 + 1] ||
        expected.rgb[i * 3 + 2] !== got.rgb[i * 3 + 2]) {
      if (first < 0) first = i;
      ++differing;
    }
  }
  if (differing === 0) return null;
  const x = first % expected.width, y = Math.floor(first / expected.width);
  const at = (p) => Array.from(p.rgb.subarray(first * 3, first * 3 + 3)).join(',');
  return differing + ' pixels differ, first at (' + x + ', ' + y + '): ' + at(got) + ' where ' + at(expected);
}

// A picture shown at a whole multiple of width x height, back at its own
// size; throws unless every block of the multiple is one colour (nearest
// neighbour, nothing smoothed).
function unscalePicture(shown, width, height) {
  const multiple = shown.width / width;
  if (!Number.isInteger(multiple) || shown.height !== height * multiple) {
    throw new Error('shown at ' + shown.width + 'x' + shown.height + ', no whole multiple of ' + width + 'x' + height);
  }
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < shown.height; ++y) {
    for (let x = 0; x < shown.width; ++x) {
      const from = (y * shown.width + x) * 3;
      const to = (Math.floor(y / multiple) * width + Math.floor(x / multiple)) * 3;
      if (x % multiple === 0 && y % multiple === 0) {
        shown.rgb.copy(rgb, to, from, from + 3);
      } else if (shown.rgb.compare(rgb, to, to + 3, from, from + 3) !== 0) {
        throw new Error('the pixel at (' + x + ', ' + y + ') of the shown picture is blended');
      }
    }
  }
  return { width, height, rgb };
}

// A page in a context of its own (1280 x 800 unless the options say
// otherwise) that collects its script errors, and its end, which fails
// through `expect` when there were any.
async function newPage(browser, contextOptions, initScript) {
  const context = await browser.newContext(Object.assign({ viewport: { width: 1280, height: 800 },
    deviceScaleFactor: 1, acceptDownloads: true }, contextOptions));
  if (initScript) await context.addInitScript(initScript);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  return page;
}
async function closePage(page, expect) {
  const errors = page.errors;
  await page.context().close();
  expect(errors.length === 0, 'script errors: ' + errors.join('; '));
}

module.exports = { serve, launchChromium, launchChromiumWithProfile, readPng, comparePictures, unscalePicture, newPage,
  closePage };
