// The page as a player's app, for make test-web (called by test-web.js):
// the layout at three screen sizes, the touch controls, gamepads, the
// window's hotkeys and toolbar, states and movies against the native runner,
// the speed, the offline copy, the key settings and the rough edges mended.
'use strict';
const fs = require('fs');
const path = require('path');
const { serve, launchChromium, launchChromiumWithProfile, readPng, newPage: openPage, closePage } = require('./support');

module.exports = async function appTests(t) {
  const { browser, base, options, work, demo, check, expect, native, nativeHashes, sameLines } = t;
  const linesOf = (file) => fs.readFileSync(file, 'utf8').split('\n').filter((l) => l !== '');
  const keepHashes = () => { window.ombrixKeepHashes = true; };

  const newPage = (contextOptions, initScript, where) => openPage(where || browser, contextOptions, initScript);
  const done = (page) => closePage(page, expect);
  const consoleHas = (page, text) => page.waitForFunction((s) => document.getElementById('console').textContent
    .includes(s), text, { timeout: 20000 });
  async function atPrompt(page, address) {
    await page.goto(address || base);
    await consoleHas(page, 'Press any key to begin emulation...');
  }
  const running = (page) => page.waitForFunction(() => /^Running /.test(document.getElementById('status').textContent),
    null, { timeout: 10000 });
  async function begin(page, address) {
    await atPrompt(page, address);
    await page.keyboard.press('KeyQ');
    await running(page);
  }
  const frames = (page) => page.evaluate(() => window.ombrixFrameCount());
  async function endRun(page) {
    await page.keyboard.down('Escape');
    await page.waitForFunction(() => window.ombrixLastRun !== undefined, null, { timeout: 10000 });
    await page.keyboard.up('Escape');
    return page.evaluate(() => window.ombrixLastRun);
  }
  const message = (page, text) => page.waitForFunction((s) => {
    const line = document.getElementById('message');
    return !line.hidden && line.textContent.includes(s);
  }, text, { timeout: 10000 });
  async function downloads(page, count, action) {
    const files = [];
    const arrived = new Promise((resolve) => {
      page.on('download', async (d) => {
        const file = path.join(work, d.suggestedFilename());
        await d.saveAs(file);
        files.push(file);
        if (files.length === count) resolve();
      });
    });
    await action();
    await Promise.race([arrived, page.waitForTimeout(10000)]);
    page.removeAllListeners('download');
    expect(files.length === count, files.length + ' downloads, expected ' + count);
    return files;
  }
  const button = (page, name) => page.getByRole('button', { name: name, exact: true });
  // The native runner's frames for what the page recorded, from power-on or
  // from a state.
  const replayPairs = (run) => [['frames', String(run.frames)]].concat(run.keys.map((k) => ['key', k]));
  const range = (window) => window.split(':')[0].split('-').map(Number);
  const hashFrame = (line) => Number(line.split(' ')[0]);

  // --- Layout ---------------------------------------------------------------
  const sizes = [[1280, 800, false, 1, 2], [1920, 1080, false, 1, 3], [390, 844, true, 1, 1], [390, 844, true, 3, 4]];
  for (const [width, height, touch, ratio, multiple] of sizes) {
    const what = width + 'x' + height + (touch ? ' (touch, ' + ratio + ' device pixels a pixel)' : '');
    await check('layout at ' + what + ': the picture ' + multiple + ' times its size in device pixels, ' +
      'inside the viewport, nothing scrolls sideways', async () => {
      const page = await newPage({ viewport: { width, height }, deviceScaleFactor: ratio, hasTouch: touch,
        isMobile: touch });
      await atPrompt(page);
      if (touch) await page.tap('#screen');
      else await page.keyboard.press('KeyQ');
      await running(page);
      const box = await page.locator('#screen').boundingBox();
      const expected = [256 * multiple / ratio, 240 * multiple / ratio];
      expect(Math.abs(box.width - expected[0]) < 0.05 && Math.abs(box.height - expected[1]) < 0.05,
        'the picture is ' + box.width + 'x' + box.height + ', expected ' + expected.join('x'));
      expect(box.x >= 0 && box.y >= 0 && box.x + box.width <= width && box.y + box.height <= height,
        'the picture reaches outside the viewport: ' + JSON.stringify(box));
      const [scrollWidth, clientWidth] = await page.evaluate(() => [document.documentElement.scrollWidth,
        document.documentElement.clientWidth]);
      expect(scrollWidth <= clientWidth, 'the page scrolls sideways: ' + scrollWidth + ' in ' + clientWidth);
      for (const name of ['Up', 'Down', 'Left', 'Right', 'A', 'B', 'Select', 'Start']) {
        expect(await button(page, name).isVisible() === touch, 'the touch control ' + name +
          (touch ? ' is not shown' : ' is shown without a touch screen'));
      }
      if (touch) {
        const pad = await page.locator('#dpad').boundingBox();
        expect(pad.y >= box.y + box.height, 'upright, the D-pad is not under the picture');
      }
      await done(page);
    });
  }

  await check('layout follows resizes and rotation: whole multiples, the controls beside the picture sideways',
    async () => {
    const page = await newPage();
    await begin(page);
    const widthNow = async () => (await page.locator('#screen').boundingBox()).width;
    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.waitForTimeout(100);
    expect(await widthNow() === 768, 'at 1920x1080 after a resize: ' + await widthNow());
    await page.setViewportSize({ width: 700, height: 500 });
    await page.waitForTimeout(100);
    expect(await widthNow() === 256, 'at 700x500 after a resize: ' + await widthNow());
    await done(page);
    const phone = await newPage({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true,
      deviceScaleFactor: 3 });
    await atPrompt(phone);
    await phone.tap('#screen');
    await running(phone);
    await phone.setViewportSize({ width: 844, height: 390 });
    await phone.waitForTimeout(200);
    const box = await phone.locator('#screen').boundingBox();
    const pad = await phone.locator('#dpad').boundingBox();
    const ab = await phone.locator('.ab').boundingBox();
    expect(Math.abs(box.height - 320) < 0.05, 'sideways the picture is ' + box.width + 'x' + box.height);
    expect(box.y + box.height <= 390, 'sideways the picture reaches below the viewport');
    expect(pad.x + pad.width <= box.x && ab.x >= box.x + box.width, 'sideways the controls are not at the sides');
    expect(await phone.evaluate(() => document.documentElement.scrollWidth <= innerWidth), 'scrolls sideways');
    await done(phone);
  });

  await check('res= is shown by whole multiples, and above 4096 a side gives one clear line', async () => {
    const page = await newPage();
    await begin(page, base + '?res=512x480');
    expect((await page.locator('#screen').boundingBox()).width === 512, 'res=512x480 is not shown at 512 x 480');
    await atPrompt(page, base + '?res=8192x8192');
    await page.keyboard.press('KeyQ');
    await consoleHas(page, 'Could not open the window: the size 8192 x 8192 is larger than the page can show ' +
      '(4096 pixels a side at most)');
    await done(page);
  });

  // --- Touch ----------------------------------------------------------------
  await check('touch: a tap on the picture starts; sliding over the D-pad and Right held with A tapped ' +
    'give the native frames', async () => {
    const page = await newPage({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true }, keepHashes);
    await atPrompt(page);
    await page.tap('#screen');
    await running(page);
    const client = await page.context().newCDPSession(page);
    const centre = async (name) => {
      const b = await button(page, name).boundingBox();
      return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
    };
    const up = await centre('Up'), right = await centre('Right'), a = await centre('A');
    const touch = (type, points) => client.send('Input.dispatchTouchEvent', { type: type, touchPoints: points });
    // A finger slides from Up over the corner between them to Right.
    await touch('touchStart', [{ x: up.x, y: up.y, id: 1 }]);
    await page.waitForTimeout(250);
    await touch('touchMove', [{ x: right.x, y: up.y, id: 1 }]);
    await page.waitForTimeout(250);
    await touch('touchMove', [{ x: right.x, y: right.y, id: 1 }]);
    await page.waitForTimeout(400);
    // A second finger taps A while Right stays held.
    await touch('touchMove', [{ x: right.x, y: right.y, id: 1 }, { x: a.x, y: a.y, id: 2 }]);
    await page.waitForTimeout(150);
    await touch('touchEnd', [{ x: a.x, y: a.y, id: 2 }]);
    await page.waitForTimeout(300);
    await touch('touchEnd', []);
    await page.waitForTimeout(200);
    const run = await endRun(page);
    const of = (code) => run.keys.filter((k) => k.endsWith(':' + code)).map(range);
    const ups = of('48'), rights = of('4D'), as = of('2D');
    expect(ups.length === 1 && rights.length === 1 && as.length === 1, 'keys seen: ' + JSON.stringify(run.keys));
    expect(ups[0][1] >= rights[0][0], 'no diagonal between Up and Right: ' + JSON.stringify(run.keys));
    expect(as[0][0] > rights[0][0] && as[0][1] < rights[0][1], 'A not within Right: ' + JSON.stringify(run.keys));
    sameLines(nativeHashes(replayPairs(run), demo), run.hashes, 'hashes');
    await done(page);
  });

  // --- Gamepads -------------------------------------------------------------
  await check('gamepad: a pad plugged in at the prompt starts the demo with Start; its stick and D-pad move ' +
    'as the native frames', async () => {
    const page = await newPage({}, () => {
      window.ombrixKeepHashes = true;
      const buttons = [];
      for (let i = 0; i < 17; ++i) buttons.push({ pressed: false, value: 0 });
      window.testPad = { index: 0, id: 'test pad', connected: true, mapping: 'standard', axes: [0, 0, 0, 0],
        buttons: buttons };
      window.testPads = [];
      window.padPolls = 0;
      navigator.getGamepads = () => {
        window.padPolls += 1;
        return window.testPads;
      };
    });
    await atPrompt(page);
    await page.waitForTimeout(200);
    expect(await page.evaluate(() => window.padPolls) > 0, 'navigator.getGamepads is never called');
    await page.evaluate(() => {
      window.testPads = [window.testPad];
      window.testPad.buttons[9].pressed = true;
    });
    await running(page);
    await page.evaluate(() => { window.testPad.buttons[9].pressed = false; });
    for (const [change, undo] of [['axes[0] = 1', 'axes[0] = 0'], ['buttons[13].pressed = true',
      'buttons[13].pressed = false'], ['buttons[0].pressed = true', 'buttons[0].pressed = false']]) {
      await page.evaluate('window.testPad.' + change);
      await page.waitForTimeout(300);
      await page.evaluate('window.testPad.' + undo);
      await page.waitForTimeout(150);
    }
    const run = await endRun(page);
    for (const code of ['4D', '50', '2D']) {
      expect(run.keys.some((k) => k.endsWith(':' + code)), code + ' not seen: ' + JSON.stringify(run.keys));
    }
    sameLines(nativeHashes(replayPairs(run), demo), run.hashes, 'hashes');
    await done(page);
  });

  // --- Hotkeys and the toolbar -----------------------------------------------
  await check('hotkeys and buttons: pause, step, reset, fullscreen, screenshot, fast-forward; the game sees none',
    async () => {
      const page = await newPage();
      await begin(page);
      await page.keyboard.press('KeyP');
      await message(page, 'Paused');
      expect(await button(page, 'Pause').getAttribute('aria-pressed') === 'true', 'Pause not shown pressed');
      const paused = await frames(page);
      await page.waitForTimeout(300);
      expect(await frames(page) === paused, 'frames ran while paused');
      await page.keyboard.press('KeyN');
      await page.waitForTimeout(200);
      expect(await frames(page) === paused + 2, 'N ran ' + (await frames(page) - paused) + ' frames, expected 2');
      await button(page, 'Step').click();
      await page.waitForTimeout(200);
      expect(await frames(page) === paused + 4, 'Step ran ' + (await frames(page) - paused - 2) + ' frames');
      // The screenshot: the picture shown, as a PNG named after the image.
      const [shot] = await downloads(page, 1, () => page.keyboard.press('F12'));
      expect(/^ombrix-demo-\d{8}-\d{6}\.png$/.test(path.basename(shot)), 'screenshot named ' + path.basename(shot));
      const png = readPng(fs.readFileSync(shot));
      const shown = await page.evaluate(() => Array.from(document.getElementById('screen').getContext('2d')
        .getImageData(0, 0, 256, 240).data));
      let differing = 0;
      for (let i = 0; i < 256 * 240; ++i) {
        for (let c = 0; c < 3; ++c) if (png.rgb[i * 3 + c] !== shown[i * 4 + c]) ++differing;
      }
      expect(png.width === 256 && png.height === 240 && differing === 0, 'the screenshot is not the picture');
      await downloads(page, 1, () => button(page, 'Screenshot').click());
      await button(page, 'Pause').click();
      await message(page, 'Running');
      // Fast-forward: Tab held, and the button as a switch.
      const rate = async () => {
        const before = await frames(page);
        await page.waitForTimeout(1000);
        return (await frames(page)) - before;
      };
      const normal = await rate();
      await page.keyboard.down('Tab');
      const held = await rate();
      await page.keyboard.up('Tab');
      await button(page, 'Fast-forward').click();
      expect(await button(page, 'Fast-forward').getAttribute('aria-pressed') === 'true', 'Fast-forward not pressed');
      const switched = await rate();
      await button(page, 'Fast-forward').click();
      const after = await rate();
      expect(held > 2 * normal && switched > 2 * normal, 'fast-forward ran ' + held + ' and ' + switched +
        ' frames a second, normally ' + normal);
      expect(after < 1.5 * normal, 'after fast-forward ' + after + ' frames a second, normally ' + normal);
      await page.keyboard.press('F2');
      await message(page, 'Reset');
      await button(page, 'Reset').click();
      // Fullscreen: the picture alone.
      await page.keyboard.press('F11');
      await page.waitForFunction(() => document.fullscreenElement === document.getElementById('window'));
      await page.keyboard.press('F11');
      await page.waitForFunction(() => document.fullscreenElement === null);
      await button(page, 'Fullscreen').click();
      await page.waitForFunction(() => document.fullscreenElement === document.getElementById('window'));
      await page.keyboard.press('F11');
      await page.waitForFunction(() => document.fullscreenElement === null);
      const run = await endRun(page);
      // P, N, Tab, F2, F11, F12 (set-1 codes 19, 31, 0F, 3C, 57, 58).
      const seen = run.keys.filter((k) => /:(19|31|0F|3C|57|58)$/.test(k));
      expect(seen.length === 0, 'the game saw hotkeys: ' + seen.join(' '));
      await done(page);
    });

  // --- States and movies ----------------------------------------------------
  await check('states: F5 keeps the desktop\'s state file in the page, it survives a reload, and the ' +
    'downloaded state continues natively to the page\'s frames', async () => {
    const page = await newPage({}, keepHashes);
    await begin(page);
    await page.keyboard.down('ArrowRight');
    await page.waitForTimeout(400);
    await page.keyboard.up('ArrowRight');
    await page.keyboard.press('F5');
    await message(page, 'State saved');
    const saved = Number(/state saved to .* \(frame (\d+)\)/.exec(await page.textContent('#console'))[1]);
    const [stateFile] = await downloads(page, 1, () => button(page, 'Download state').click());
    expect(/^ombrix-demo\.nes-[0-9a-f]{16}\.state$/.test(path.basename(stateFile)), 'named ' + stateFile);
    await page.keyboard.down('ArrowLeft');
    await page.waitForTimeout(300);
    await page.keyboard.up('ArrowLeft');
    await page.waitForTimeout(200);
    const run = await endRun(page);
    // Byte for byte the runner's state of that frame, and natively continued
    // to the frames the page showed.
    const nativeState = path.join(work, 'native-slot.state');
    native(replayPairs({ frames: saved, keys: run.keys }).flatMap(([n, v]) => ['--' + n, v])
      .concat(['--save-state', saved + ':' + nativeState, demo]));
    expect(fs.readFileSync(stateFile).equals(fs.readFileSync(nativeState)), 'the state differs from the runner\'s');
    const out = path.join(work, 'continued.txt');
    native(replayPairs(run).flatMap(([n, v]) => ['--' + n, v]).concat(['--load-state', stateFile, '--hashes', out,
      demo]));
    sameLines(run.hashes.filter((l) => hashFrame(l) > saved), linesOf(out), 'continued from the state');
    // A reload: the slot is still there, and F7 loads it.
    await page.reload();
    await consoleHas(page, 'Press any key');
    await page.keyboard.press('KeyQ');
    await running(page);
    await page.keyboard.press('F7');
    await message(page, 'Loaded');
    expect((await page.textContent('#console')).includes('(frame ' + saved + ')'), 'not loaded at frame ' + saved);
    const now = await frames(page);
    expect(now >= saved && now < saved + 60, 'after the load at frame ' + now + ', saved at ' + saved);
    await button(page, 'Load state').click();
    await page.waitForFunction(() => (document.getElementById('console').textContent.match(/state loaded/g) || [])
      .length === 2);
    await done(page);
  });

  await check('states: a saved state survives a browser restart', async () => {
    const profile = fs.mkdtempSync(path.join(work, 'profile-'));
    const start = async () => {
      const context = await launchChromiumWithProfile(profile, { viewport: { width: 1280, height: 800 } });
      const page = context.pages()[0] || await context.newPage();
      await begin(page);
      return { context, page };
    };
    let { context, page } = await start();
    await page.waitForTimeout(300);
    await page.keyboard.press('F5');
    await message(page, 'State saved');
    const saved = /state saved to .* \(frame (\d+)\)/.exec(await page.textContent('#console'))[1];
    await context.close();
    ({ context, page } = await start());
    await page.keyboard.press('F7');
    await message(page, 'Loaded');
    expect((await page.textContent('#console')).includes('(frame ' + saved + ')'), 'not the state of frame ' + saved);
    await context.close();
  });

  await check('movies: F9 records, "Download movie" gives the text movie, and the runner replays it to the ' +
    'page\'s frames', async () => {
    const page = await newPage({}, keepHashes);
    await begin(page);
    await page.waitForTimeout(200);
    await page.keyboard.press('F9');
    await message(page, 'Recording…');
    expect(await button(page, 'Record movie').getAttribute('aria-pressed') === 'true', 'Record movie not pressed');
    for (const [key, milliseconds] of [['ArrowRight', 300], ['KeyX', 100], ['ArrowUp', 250]]) {
      await page.keyboard.down(key);
      await page.waitForTimeout(milliseconds);
      await page.keyboard.up(key);
      await page.waitForTimeout(100);
    }
    await button(page, 'Record movie').click();
    await message(page, 'Recording stopped');
    const [movie] = await downloads(page, 1, () => button(page, 'Download movie').click());
    const text = fs.readFileSync(movie, 'utf8');
    expect(/^ombrix-movie 1 image [0-9a-f]{16} power-on\n/.test(text),
      'movie begins ' + JSON.stringify(text.slice(0, 60)));
    const last = Number(/--frames (\d+)/.exec(text)[1]);
    const run = await endRun(page);
    const out = path.join(work, 'replayed.txt');
    native(['--replay', movie, '--hashes', out, demo]);
    sameLines(run.hashes.filter((l) => hashFrame(l) <= last), linesOf(out), 'replayed movie');
    await done(page);
  });

  await check('a dropped .state loads; one of another image, or a damaged one, is refused and the game goes on',
    async () => {
      const other = path.join(work, 'other.nes');
      const bytes = Buffer.from(fs.readFileSync(demo));
      bytes[16 + 0x100] ^= 0xff;
      fs.writeFileSync(other, bytes);
      const foreign = path.join(work, 'foreign.state');
      native(['--frames', '20', '--save-state', '20:' + foreign, other]);
      const good = path.join(work, 'demo-40.state');
      native(['--frames', '40', '--save-state', '40:' + good, demo]);
      const page = await newPage();
      await begin(page);
      await page.setInputFiles('#file', foreign);
      await message(page, 'foreign.state: made for another image (fingerprint ');
      const before = await frames(page);
      await page.waitForTimeout(300);
      expect(await frames(page) > before, 'the game stopped after the refusal');
      await page.setInputFiles('#file', { name: 'damaged.state', mimeType: 'application/octet-stream',
        buffer: fs.readFileSync(good).subarray(0, 100) });
      await message(page, 'damaged.state: truncated');
      await page.evaluate((data) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(data)], 'demo-40.state'));
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, Array.from(fs.readFileSync(good)));
      await message(page, 'Loaded');
      const now = await frames(page);
      expect(now >= 40 && now < 100, 'after loading the state of frame 40 the page is at frame ' + now);
      await page.waitForTimeout(300);
      expect(await frames(page) > now, 'the game stopped after the load');
      await done(page);
    });

  // --- Speed ----------------------------------------------------------------
  const consoleRate = 60.0988;
  // Frames a second between two moments just after the frames moved on, so
  // that the two frames of each wait do not blur the count.
  const measure = async (page, seconds) => {
    const moved = () => page.evaluate(async () => {
      const frame = window.ombrixFrameCount();
      while (window.ombrixFrameCount() === frame) await new Promise((resolve) => setTimeout(resolve, 0));
      return [performance.now(), window.ombrixFrameCount()];
    });
    const [t0, f0] = await moved();
    await page.waitForTimeout(seconds * 1000);
    const [t1, f1] = await moved();
    return (f1 - f0) / ((t1 - t0) / 1000);
  };
  await check('speed "console" runs at 60.0988 frames a second (within 1 % over 5 s), and is remembered', async () => {
    const page = await newPage();
    await atPrompt(page);
    expect(await page.inputValue('#speed') === 'display', 'the default speed is ' + await page.inputValue('#speed'));
    await page.getByLabel('Speed').selectOption('console');
    await page.keyboard.press('KeyQ');
    await running(page);
    await page.waitForTimeout(300);
    const rate = await measure(page, 5);
    console.log('# speed "console": ' + rate.toFixed(3) + ' emulated frames a second');
    expect(Math.abs(rate - consoleRate) / consoleRate < 0.01, 'ran ' + rate.toFixed(3) + ' frames a second');
    await page.reload();
    await consoleHas(page, 'Press any key');
    expect(await page.inputValue('#speed') === 'console', 'the speed was forgotten');
    await page.selectOption('#speed', 'display');
    await done(page);
  });
  await check('speed "console" holds with an unthrottled animation frame; "display" follows it', async () => {
    const unthrottled = await launchChromium(['--disable-gpu-vsync', '--disable-frame-rate-limit']);
    try {
      const page = await newPage({}, null, unthrottled);
      await begin(page);
      const display = await measure(page, 2);
      await page.selectOption('#speed', 'console');
      await page.waitForTimeout(300);
      const rate = await measure(page, 5);
      console.log('# unthrottled: "display" ' + display.toFixed(1) + ', "console" ' + rate.toFixed(3) +
        ' frames a second');
      expect(Math.abs(rate - consoleRate) / consoleRate < 0.01, '"console" ran ' + rate.toFixed(3));
      await done(page);
    } finally {
      await unthrottled.close();
    }
  });

  // --- Offline ----------------------------------------------------------------
  await check('offline: after one visit the page reloads and runs the demo and a chosen image with no server',
    async () => {
      const own = await serve(options.site, null);
      const page = await newPage();
      await atPrompt(page, own.base);
      await page.evaluate(() => navigator.serviceWorker.ready);
      await page.waitForFunction(() => caches.open('ombrix-site').then((c) => c.keys()).then((k) => k.length >= 9));
      expect(await page.evaluate(() => fetch('ombrix.webmanifest').then((r) => r.json()).then((m) => m.display)) ===
        'standalone', 'no standalone manifest');
      own.server.close();
      own.server.closeAllConnections();
      await page.context().setOffline(true);
      await page.reload();
      await consoleHas(page, 'Press any key');
      await page.keyboard.press('KeyQ');
      await running(page);
      await page.waitForTimeout(300);
      expect(await frames(page) > 10, 'the demo does not run offline');
      await page.setInputFiles('#file', demo);
      await consoleHas(page, 'Press any key');
      await page.keyboard.press('KeyQ');
      await running(page);
      await done(page);
    });

  // --- Key settings ---------------------------------------------------------------
  await check('key settings: the names and defaults of settings.toml, kept in localStorage, with Restore defaults',
    async () => {
      const toml = {};
      let section = null;
      const file = path.join(__dirname, '..', '..', 'docs', 'settings.toml');
      for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
        const header = /^\[(\w+)\]/.exec(line);
        if (header) section = toml[header[1]] = {};
        const entry = /^(\w+)\s*=\s*(\[[^\]]*\]|"[^"]*")/.exec(line);
        if (entry && section) {
          const value = JSON.parse(entry[2]);
          section[entry[1]] = Array.isArray(value) ? value : [value];
        }
      }
      const page = await newPage();
      await atPrompt(page);
      const defaults = await page.evaluate(() => window.ombrixSettings.defaults);
      // The page has the eight buttons and its own hotkeys; the desktop's
      // other hotkeys (slots, rewind, turbo, ...) it leaves out.
      const buttons = ['a', 'b', 'select', 'start', 'up', 'down', 'left', 'right'];
      const hotkeys = ['pause', 'step', 'fast_forward', 'fullscreen', 'screenshot', 'reset', 'save_state',
        'load_state', 'record'];
      for (const [part, names] of [['keys', buttons.concat(hotkeys)], ['gamepad', buttons]]) {
        const missing = names.filter((name) => !(name in defaults[part]));
        expect(missing.length === 0, part + ': the page has no ' + missing.join(', '));
        for (const name in defaults[part]) {
          const want = name in toml[part] ? JSON.stringify(toml[part][name]) : 'nothing';
          expect(JSON.stringify(defaults[part][name]) === want, part + '.' + name + ': ' +
            JSON.stringify(defaults[part][name]) + ' where settings.toml has ' + want);
        }
      }
      await page.click('#keys summary');
      await page.getByLabel('keys.a', { exact: true }).fill('Nokey');
      await page.getByLabel('keys.a', { exact: true }).dispatchEvent('change');
      await message(page, 'no key is named "Nokey"');
      expect(await page.evaluate(() => localStorage.getItem('ombrix.settings')) === null, 'a wrong name was stored');
      await page.getByRole('button', { name: 'Set a', exact: true }).click();
      await page.keyboard.press('KeyK');
      await message(page, 'a = K');
      await page.reload();
      await consoleHas(page, 'Press any key');
      expect(await page.getByLabel('keys.a', { exact: true }).inputValue() === 'K', 'the setting was not kept');
      await page.keyboard.press('KeyQ');
      await running(page);
      for (const key of ['KeyK', 'KeyX']) {
        await page.keyboard.down(key);
        await page.waitForTimeout(200);
        await page.keyboard.up(key);
        await page.waitForTimeout(100);
      }
      const run = await endRun(page);
      const as = run.keys.filter((k) => k.endsWith(':2D'));
      expect(as.length === 1 && run.keys.some((k) => k.endsWith(':25')), 'K as A and X as nothing: ' +
        JSON.stringify(run.keys));
      await page.click('#keys summary');
      await button(page, 'Restore defaults').click();
      expect(await page.getByLabel('keys.a', { exact: true }).inputValue() === 'X', 'defaults not restored');
      expect(await page.evaluate(() => localStorage.getItem('ombrix.settings')) === null, 'settings still stored');
      await done(page);
    });

  // --- What a new user tripped on ---------------------------------------------
  await check('a new image clears the picture, the status says what is happening, and "Start again" after a ' +
    'bad file runs the last good image', async () => {
    const page = await newPage();
    await begin(page);
    await page.waitForTimeout(300);
    const black = () => page.evaluate(() => document.getElementById('screen').getContext('2d')
      .getImageData(0, 0, 256, 240).data.every((v, i) => i % 4 === 3 || v === 0));
    expect(!(await black()), 'the demo shows nothing');
    await page.setInputFiles('#file', demo);
    await consoleHas(page, 'Press any key');
    expect(await black(), 'the old picture stays while the new image waits');
    const status = () => page.textContent('#status');
    expect((await status()).includes('press any key'), 'status: ' + await status());
    await page.setInputFiles('#file', { name: 'bad.nes', mimeType: 'text/plain', buffer: Buffer.from('junk') });
    await consoleHas(page, 'This is not a valid NES ROM file.');
    expect(await black(), 'the old picture stays beside the bad file\'s message');
    expect(await status() === 'bad.nes was not run.', 'status: ' + await status());
    await page.click('#restart');
    await consoleHas(page, 'Press any key');
    expect((await page.textContent('#console')).includes('Mapper #0'), '"Start again" ran the bad file');
    await done(page);
  });

  await check('the file chooser opens from the keyboard while a game runs (Enter, Space, Ctrl+O)', async () => {
    const page = await newPage();
    // Listening from the start: the browser is told to hand choosers over.
    let choosers = 0;
    page.on('filechooser', () => { choosers += 1; });
    await begin(page);
    for (const key of ['Enter', 'Space', 'Control+KeyO']) {
      if (key === 'Control+KeyO') await page.locator('#screen').focus();
      else await page.focus('#file');
      const before = choosers;
      await page.keyboard.press(key);
      for (let i = 0; i < 50 && choosers === before; ++i) await page.waitForTimeout(100);
      expect(choosers > before, key + ' opened no chooser (focus on ' +
        await page.evaluate(() => document.activeElement.id) + ')');
    }
    await done(page);
  });

  await check('opened from disk, the page says it must be served and how', async () => {
    const page = await newPage();
    await page.goto('file://' + path.resolve(options.site, 'index.html'));
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('make serve-web'));
    await page.context().close();
  });

  await check('scripted-run errors name the address\'s parameters', async () => {
    const page = await newPage();
    await page.goto(base + '?frames=x');
    await consoleHas(page, 'scripted run: bad value for frames="x"');
    await done(page);
  });

  await check('a key tap shorter than a frame counts for one frame', async () => {
    const page = await newPage();
    await begin(page);
    await page.evaluate(() => {
      document.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyX', key: 'x', bubbles: true }));
      document.dispatchEvent(new KeyboardEvent('keyup', { code: 'KeyX', key: 'x', bubbles: true }));
    });
    await page.waitForTimeout(200);
    const run = await endRun(page);
    const taps = run.keys.filter((k) => k.endsWith(':2D')).map(range);
    expect(taps.length === 1 && taps[0][0] === taps[0][1], 'the tap was seen as ' + JSON.stringify(run.keys));
    await done(page);
  });
};
