#!/usr/bin/env node
// make test-web: the browser edition in a real Chromium, against the native
// runner. Scripted runs give the native hashes line for line on the demo and
// every shared image; real key events and images from the file button or a
// drop give the pictures a native replay of the same keys gives; bad files
// give the loader's own message and leave the page usable; the canvas at
// 512 x 480 is the native screenshot pixel for pixel. The Node build of the
// runner is checked against the native one as well, save states and movies
// included.
//
//   node tests/web/test-web.js --site DIR --native PATH --node-runner PATH [--roms DIR]
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { serve, launchChromium, readPng, comparePictures, unscalePicture } = require('./support');
const appTests = require('./app-tests');
const debugTests = require('./debug-tests');

const options = { roms: path.join(__dirname, '..', '..', '..', 'shared', 'roms') };
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const needed of ['site', 'native', 'node-runner']) {
  if (!options[needed]) {
    console.error('test-web: --' + needed + ' is needed');
    process.exit(2);
  }
}
const inCi = process.env.CI === 'true';
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-web-'));
const demo = path.join(options.site, 'ombrix-demo.nes');

// The shared images the native tests use; any other .nes there is run too.
const sharedImages = ['bbbradsmith__NES-ca65-example__example.nes', 'nesdoug__08_Pads__Pads.nes',
  'nesdoug__10_Scroll_H__scroll_h.nes', 'nesdoug__16_Scroll_Up__scroll_up.nes', 'nesdoug__32_MMC1__hello_mmc1.nes',
  'pinobatch__nrom-template__nrom-template.nes', 'pinobatch__snrom-template__uorom-template.nes'];
if (fs.existsSync(options.roms)) {
  for (const name of fs.readdirSync(options.roms).sort()) {
    if (name.endsWith('.nes') && !sharedImages.includes(name)) sharedImages.push(name);
  }
}

// One script for every image: Start early and late, walks both ways, A and B.
const script = [['frames', '1500'], ['press', '30-40:start'], ['press', '100-400:right'], ['press', '420-430:a'],
  ['press', '500-700:left+b'], ['press', '800-810:start'], ['press', '900-1000:down'], ['press', '1100-1200:up+a']];
const runnerArgs = (pairs) => pairs.flatMap(([name, value]) => ['--' + name, value]);

// ONLY=REGEX runs only the checks whose names match (while working on some).
const only = process.env.ONLY ? new RegExp(process.env.ONLY) : null;
let passed = 0, failed = 0, skipped = 0;
async function check(name, body) {
  if (only && !only.test(name)) return;
  try {
    const skip = await body();
    if (typeof skip === 'string') {
      ++skipped;
      console.log('skip - ' + name + ': ' + skip);
    } else {
      ++passed;
      console.log('ok - ' + name);
    }
  } catch (e) {
    ++failed;
    console.log('not ok - ' + name + ': ' + (e && e.message ? e.message : e));
  }
}
function expect(condition, message) {
  if (!condition) throw new Error(message);
}

function native(args) {
  return execFileSync(options.native, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
}
function nativeHashes(pairs, image) {
  const file = path.join(work, 'native-hashes.txt');
  native(runnerArgs(pairs).concat(['--hashes', file, image]));
  return fs.readFileSync(file, 'utf8').split('\n').filter((l) => l !== '');
}
function nativeScreenshot(args) {
  const file = path.join(work, 'native-shot.png');
  native(['--screenshot', file].concat(args));
  return readPng(fs.readFileSync(file));
}
function sameLines(expected, got, what) {
  expect(got.length > 0, what + ': no lines');
  for (let i = 0; i < Math.max(expected.length, got.length); ++i) {
    expect(expected[i] === got[i], what + ': line ' + (i + 1) + ' is "' + got[i] + '", expected "' + expected[i] + '"');
  }
}
// The image is missing: a skip, or under CI a failure.
function missing(file) {
  if (fs.existsSync(file)) return null;
  if (inCi) throw new Error(file + ' is missing (CI=true)');
  return file + ' not present';
}

(async function main() {
  const { server, base } = await serve(options.site, fs.existsSync(options.roms) ? options.roms : null);
  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 }, deviceScaleFactor: 1 });
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));

  const consoleText = () => page.textContent('#console');
  // The canvas as shown: its box must lie on whole pixels, or the picture
  // would be resampled on the way to the screen; it is shown at a whole
  // multiple of its size, which is taken back to the size itself.
  async function canvasPicture() {
    const box = await page.locator('#screen').boundingBox();
    for (const value of [box.x, box.y, box.width, box.height]) {
      expect(Number.isInteger(value), 'the canvas sits at ' + JSON.stringify(box));
    }
    const [width, height] = await page.evaluate(() => [document.getElementById('screen').width,
      document.getElementById('screen').height]);
    return unscalePicture(readPng(await page.locator('#screen').screenshot()), width, height);
  }
  async function scripted(query) {
    await page.goto(base + '?' + new URLSearchParams(query).toString());
    await page.waitForFunction(() => window.ombrixResult !== undefined, null, { timeout: 120000 });
    return page.evaluate(() => window.ombrixResult);
  }
  async function waitForConsole(text) {
    await page.waitForFunction((t) => document.getElementById('console').textContent.includes(t), text,
      { timeout: 20000 });
  }
  // Plays the running image with real key events, ends it with Esc and
  // returns what the page recorded: { frames, keys }.
  async function play(moves) {
    await waitForConsole('Press any key to begin emulation...');
    await page.keyboard.press('KeyQ');
    await page.waitForTimeout(300);
    for (const [key, milliseconds] of moves) {
      await page.keyboard.down(key);
      await page.waitForTimeout(milliseconds);
      await page.keyboard.up(key);
      await page.waitForTimeout(150);
    }
    await page.keyboard.down('Escape');
    await page.waitForFunction(() => window.ombrixLastRun !== undefined, null, { timeout: 10000 });
    await page.keyboard.up('Escape');
    return page.evaluate(() => window.ombrixLastRun);
  }
  // The native runner replaying what the page recorded.
  const replayArgs = (run) => ['--frames', String(run.frames)].concat(run.keys.flatMap((k) => ['--key', k]));

  // --- scripted runs: hashes line for line --------------------------------
  const images = [['ombrix-demo.nes', demo]].concat(
    sharedImages.map((name) => ['roms/' + name, path.join(options.roms, name)]));
  for (const [address, file] of images) {
    await check('scripted run of ' + path.basename(file) + ' gives the native hashes', async () => {
      const absent = missing(file);
      if (absent) return absent;
      const result = await scripted([['rom', address]].concat(script));
      expect(result.frames === 1500, 'ended at frame ' + result.frames);
      sameLines(nativeHashes(script, file), result.hashes, 'hashes');
    });
  }

  await check('the Node runner gives the native hashes, outputs and exit codes', async () => {
    for (const [, file] of images) {
      if (!fs.existsSync(file)) continue;
      const out = path.join(work, 'node-hashes.txt');
      execFileSync('node', [options['node-runner']].concat(runnerArgs(script), ['--hashes', out, file]));
      sameLines(nativeHashes(script, file), fs.readFileSync(out, 'utf8').split('\n').filter((l) => l !== ''),
        'Node runner on ' + path.basename(file));
    }
    // Traces, dumps and pictures, byte for byte.
    const outputs = (runner, prefix) => {
      const files = ['trace.txt', 'frame.png', 'shot.png'].map((name) => path.join(work, prefix + name));
      const stdout = execFileSync(runner[0], runner.slice(1).concat(['--frames', '12', '--trace-frames', '9-10',
        '--trace', files[0], '--frame-png', files[1], '--screenshot', files[2], '--dump', '0:64', '--dump-vram',
        '0x3F00:32', '--', demo, '-res', '300x200']), { encoding: 'utf8' });
      return [stdout].concat(files.map((f) => fs.readFileSync(f).toString('base64')));
    };
    const fromNode = outputs(['node', options['node-runner']], 'node-');
    const fromNative = outputs([options.native], 'native-');
    ['standard output', 'trace', 'frame PNG', 'screenshot'].forEach((what, i) => {
      expect(fromNode[i] === fromNative[i], what + ' differs from the native runner\'s');
    });
    let code = 0;
    try {
      execFileSync('node', [options['node-runner'], '--frames', 'x'], { stdio: 'pipe' });
    } catch (e) {
      code = e.status;
    }
    expect(code === 2, 'a bad option exited with ' + code + ', expected 2');
  });

  await check('the Node runner saves, loads, records and replays as the native one does', async () => {
    // Made by each runner: a state at an odd and at an even frame, and a movie.
    const made = (runner, prefix) => {
      const files = ['101.state', '150.state', 'run.movie'].map((name) => path.join(work, prefix + name));
      execFileSync(runner[0], runner.slice(1).concat(runnerArgs(script.slice(1, 4)), ['--frames', '300',
        '--save-state', '101:' + files[0], '--save-state', '150:' + files[1], '--record', files[2], demo]));
      return files;
    };
    const fromNode = made(['node', options['node-runner']], 'node-');
    const fromNative = made([options.native], 'native-');
    ['state of frame 101', 'state of frame 150', 'movie'].forEach((what, i) => {
      expect(fs.readFileSync(fromNode[i]).equals(fs.readFileSync(fromNative[i])), what + ' differs from the native');
    });
    // Resumed from the native state and replayed from the Node movie: the
    // frames of the uninterrupted native run.
    const whole = nativeHashes(script.slice(1, 4).concat([['frames', '300']]), demo);
    const out = path.join(work, 'node-resumed.txt');
    const linesOf = (file) => fs.readFileSync(file, 'utf8').split('\n').filter((l) => l !== '');
    execFileSync('node', [options['node-runner']].concat(runnerArgs(script.slice(1, 4)),
      ['--frames', '300', '--load-state', fromNative[0], '--hashes', out, demo]));
    sameLines(whole.filter((l) => Number(l.split(' ')[0]) > 101), linesOf(out), 'resumed at frame 101');
    execFileSync('node', [options['node-runner'], '--replay', fromNode[2], '--hashes', out, demo]);
    sameLines(whole, linesOf(out), 'replayed movie');
    // A bad state: the same one line and exit code 2 from both.
    const bad = path.join(work, 'bad.state');
    fs.writeFileSync(bad, 'not a state');
    const refused = (runner) => {
      try {
        execFileSync(runner[0], runner.slice(1).concat(['--load-state', bad, demo]), { stdio: 'pipe' });
      } catch (e) {
        return e.status + ' ' + e.stderr.toString();
      }
      return 'exit 0';
    };
    const nativeRefusal = refused([options.native]);
    const nodeRefusal = refused(['node', options['node-runner']]);
    expect(nativeRefusal.startsWith('2 ombrix-headless: '), 'native: ' + nativeRefusal);
    expect(nodeRefusal === nativeRefusal, 'Node runner: ' + nodeRefusal + ', native: ' + nativeRefusal);
  });

  // --- the canvas, pixel for pixel ------------------------------------------
  for (const frames of ['77', '400']) {
    await check('canvas at 512x480 after frame ' + frames + ' is the native screenshot', async () => {
      const pairs = [['frames', frames], ['press', '50-300:right+down']];
      await scripted([['res', '512x480']].concat(pairs));
      const difference = comparePictures(nativeScreenshot(runnerArgs(pairs).concat(['--', demo, '-res', '512x480'])),
        await canvasPicture());
      expect(difference === null, difference);
    });
  }

  // --- real key events ------------------------------------------------------
  await check('holding the right arrow moves the ghost as the native replay does', async () => {
    await page.goto(base);
    const run = await play([['ArrowRight', 700]]);
    const right = run.keys.filter((k) => k.endsWith(':4D'));
    expect(right.length === 1, 'right arrow seen as ' + JSON.stringify(run.keys));
    const picture = await canvasPicture();
    const replayed = nativeScreenshot(replayArgs(run).concat([demo]));
    const difference = comparePictures(replayed, picture);
    expect(difference === null, 'against the native replay: ' + difference);
    const unmoved = nativeScreenshot(replayArgs({ frames: run.frames, keys: run.keys.filter((k) => !k.endsWith(':4D')) })
      .concat([demo]));
    expect(comparePictures(unmoved, picture) !== null, 'the ghost did not move');
  });

  await check('Esc ends the run and the page starts it again', async () => {
    await page.click('#restart');
    await waitForConsole('Press any key to begin emulation...');
    expect(await page.isHidden('#restart'), 'Start again still offered while running');
    const run = await play([['ArrowLeft', 300]]);
    expect(await page.isVisible('#restart'), 'Start again not offered');
    const difference = comparePictures(nativeScreenshot(replayArgs(run).concat([demo])), await canvasPicture());
    expect(difference === null, 'against the native replay: ' + difference);
  });

  // A key held while the page loses focus is let go in the game, though it
  // is still down: held about 300 ms, then let go for about 850 ms before the
  // run ends. (A key left held would never see its keyup on the page.)
  const focusLosses = [
    ['the window loses focus', () => window.dispatchEvent(new Event('blur'))],
    ['another tab is shown', () => {
      Object.defineProperty(document, 'hidden', { value: true, configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
      delete document.hidden;
    }],
  ];
  for (const [what, loseFocus] of focusLosses) {
    await check('a key held when ' + what + ' is released in the game', async () => {
      await page.goto(base);
      await waitForConsole('Press any key to begin emulation...');
      await page.keyboard.press('KeyQ');
      await page.waitForTimeout(300);
      await page.keyboard.down('ArrowRight');
      await page.waitForTimeout(300);
      await page.evaluate(loseFocus);
      await page.waitForTimeout(700);
      await page.keyboard.up('ArrowRight');
      await page.waitForTimeout(150);
      await page.keyboard.down('Escape');
      await page.waitForFunction(() => window.ombrixLastRun !== undefined, null, { timeout: 10000 });
      await page.keyboard.up('Escape');
      const run = await page.evaluate(() => window.ombrixLastRun);
      const right = run.keys.filter((k) => k.endsWith(':4D'));
      expect(right.length === 1, 'right arrow seen as ' + JSON.stringify(run.keys));
      const span = right[0].split(':')[0].split('-').map(Number);
      const first = span[0], last = span[span.length - 1];
      expect(last - first < run.frames - last, 'right arrow held in frames ' + first + '-' + last + ' of ' +
        run.frames + ': not let go when ' + what);
    });
  }

  // --- loading images -------------------------------------------------------
  const fileImage = fs.existsSync(path.join(options.roms, 'nesdoug__10_Scroll_H__scroll_h.nes'))
    ? path.join(options.roms, 'nesdoug__10_Scroll_H__scroll_h.nes') : demo;
  await check('an image from the file button runs as natively', async () => {
    await page.goto(base);
    await waitForConsole('Press any key');
    await page.setInputFiles('#file', fileImage);
    await waitForConsole('Mapper #');
    const expectedConsole = native(['--frames', '2', fileImage]);
    expect(await consoleText() === expectedConsole, 'console shows ' + JSON.stringify(await consoleText()));
    const run = await play([['ArrowRight', 400], ['ArrowDown', 300]]);
    const difference = comparePictures(nativeScreenshot(replayArgs(run).concat([fileImage])), await canvasPicture());
    expect(difference === null, 'against the native replay: ' + difference);
  });

  // iNES headers: magic, PRG count, CHR count, flags 6, flags 7.
  const header = (prg, chr, flags6, flags7) => Buffer.concat([Buffer.from([0x4e, 0x45, 0x53, 0x1a, prg, chr, flags6,
    flags7]), Buffer.alloc(8)]);
  const badFiles = [
    ['text', Buffer.from('This is a text file, not an image.\n')],
    ['empty file', Buffer.alloc(0)],
    ['three bytes', Buffer.from('NES')],
    ['mapper 4', Buffer.concat([header(1, 1, 0x40, 0), Buffer.alloc(16384 + 8192)])],
    ['no PRG-ROM', header(0, 1, 0, 0)],
    ['33 PRG-ROM banks', header(33, 0, 0, 0)],
  ];
  for (const [what, bytes] of badFiles) {
    await check('a bad file (' + what + ') shows the loader\'s message and the page stays usable', async () => {
      const file = path.join(work, 'bad.nes');
      fs.writeFileSync(file, bytes);
      const expectedConsole = native(['--frames', '2', file]);
      await page.setInputFiles('#file', { name: 'bad.nes', mimeType: 'application/octet-stream', buffer: bytes });
      await page.waitForFunction(() => window.ombrixLastRun !== undefined, null, { timeout: 10000 });
      expect(await consoleText() === expectedConsole, 'console shows ' + JSON.stringify(await consoleText()) +
        ', natively ' + JSON.stringify(expectedConsole));
      await page.setInputFiles('#file', demo);
      await waitForConsole('Press any key to begin emulation...');
    });
  }
  await check('a bad file gives "This is not a valid NES ROM file." on the page', async () => {
    await page.setInputFiles('#file', { name: 'junk.nes', mimeType: 'text/plain', buffer: Buffer.from('junk') });
    await waitForConsole('This is not a valid NES ROM file.');
  });

  await check('an image dropped on the page runs', async () => {
    const bytes = fs.readFileSync(demo);
    await page.evaluate((data) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(data)], 'dropped.nes'));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, Array.from(bytes));
    await waitForConsole('Press any key to begin emulation...');
    expect((await consoleText()) === native(['--frames', '2', demo]), 'console shows ' +
      JSON.stringify(await consoleText()));
  });

  await check('rom= naming no image on the site gives one message, in the console and the status', async () => {
    await page.goto(base + '?rom=no-such-image.nes');
    const text = 'Could not fetch no-such-image.nes: the server answered 404 (not found).';
    await waitForConsole(text);
    expect(await consoleText() === text + '\n', 'console shows ' + JSON.stringify(await consoleText()));
    expect(await page.textContent('#status') === text, 'status shows ' + await page.textContent('#status'));
  });

  await appTests({ browser, page, base, options, work, demo, check, expect, native, nativeHashes, sameLines,
    waitForConsole, canvasPicture, missing });
  await debugTests({ browser, base, work, demo, check, expect, native });

  await check('the page raised no script errors', async () => {
    expect(pageErrors.length === 0, pageErrors.join('; '));
  });

  await browser.close();
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
  console.log(passed + ' passed, ' + failed + ' failed' + (skipped ? ', ' + skipped + ' skipped' : ''));
  process.exit(failed > 0 ? 1 : 0);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
