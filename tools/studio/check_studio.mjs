// Checks `fluxpaint studio` and its page: the server's refusals and its stop on SIGINT, and, in
// headless Chromium, every bundled example's frame hash in both pixel formats against the native
// library's, a broken edit that shows its reason while the last good texture keeps drawing, and
// a file changed on disk that the page loads again. Keeps a screenshot of the page.
//
//   node tools/studio/check_studio.mjs --tool FLUXPAINT --page PAGE-DIR --examples DIR --out DIR
//        [--server-only [--stub-page]] [--speed]
// --server-only skips the browser (--stub-page: with a stand-in page, so no WebAssembly build); --speed instead measures Draw in the page over 600 frames of
// the 256 x 256 water examples, interleaved with the native bench_water (--bench PROGRAM).
// Chromium talks the DevTools protocol over a pipe (--remote-debugging-pipe): no extra modules.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const flag = (name) => args.includes(name);
const tool = path.resolve(opt('--tool', 'build/release/tools/fluxpaint/fluxpaint'));
let page = path.resolve(opt('--page', 'build/wasm/studio'));
const examples = path.resolve(opt('--examples', 'examples/textures'));
const out = path.resolve(opt('--out', 'build/studio'));
const bench = opt('--bench', '');

let failures = 0;
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures++;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- A folder of our own: the bundled examples, a few links, and a file outside it ----

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'fp-studio-'));
const folder = path.join(work, 'textures');
const outside = path.join(work, 'outside');
fs.mkdirSync(folder);
fs.mkdirSync(outside);
fs.mkdirSync(out, { recursive: true });
for (const name of fs.readdirSync(examples)) {
  if (/\.(txt|pcx)$/i.test(name) && name !== 'CMakeLists.txt') fs.copyFileSync(path.join(examples, name), path.join(folder, name));
}
const secret = 'outside the folder\n';
fs.writeFileSync(path.join(outside, 'secret.txt'), secret);
fs.symlinkSync('../outside/secret.txt', path.join(folder, 'leak.txt'));
fs.symlinkSync(outside, path.join(folder, 'linkdir'));
fs.symlinkSync('water_tiles.txt', path.join(folder, 'inner.txt'));
fs.writeFileSync(path.join(folder, '.hidden.txt'), secret);
fs.writeFileSync(path.join(folder, 'Twin.txt'), 'one\n');
fs.writeFileSync(path.join(folder, 'twin.txt'), 'two\n');
// The server alone needs only files where the page would be.
if (flag('--stub-page')) {
  page = path.join(work, 'page');
  fs.mkdirSync(page);
  for (const name of ['index.html', 'studio.js', 'studio.css', 'fluxpaint.js', 'fluxpaint.wasm']) fs.writeFileSync(path.join(page, name), name);
}

// The native library's hash of frame N, from `fluxpaint render --hash`.
function nativeHash(name, frames, format) {
  const r = spawnSync(tool, ['render', name, '--frames', String(frames), '--format', String(format), '--hash'],
    { cwd: folder, encoding: 'utf8' });
  return r.status === 0 && /^[0-9a-f]{16}$/.test(r.stdout.trim()) ? r.stdout.trim() : 'fluxpaint render failed: ' + r.stderr;
}

// The reason `fluxpaint info` gives for a description that does not load, and the place,
// "line L, column C", from its "fluxpaint: NAME:L:C: reason".
function nativeReason(name) {
  const r = spawnSync(tool, ['info', name], { cwd: folder, encoding: 'utf8' });
  const line = (r.stderr || String(r.error)).trim();
  const prefix = 'fluxpaint: ' + name + ':';
  const m = line.startsWith(prefix) ? /^(\d+):(\d+): (.*)$/.exec(line.slice(prefix.length)) : null;
  return m ? { reason: m[3], place: 'line ' + m[1] + ', column ' + m[2] } : { reason: line, place: '' };
}

// ---- The server ----

function startServer() {
  return new Promise((resolve, reject) => {
    const child = spawn(tool, ['studio', folder, '--page', page], { stdio: ['ignore', 'pipe', 'pipe'] });
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      const m = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(text);
      if (m) resolve({ child, port: Number(m[1]), url: m[0], output: () => text });
    });
    child.stderr.on('data', (d) => process.stderr.write(d));
    child.on('exit', (code) => reject(new Error('the server ended early with ' + code + ': ' + text)));
  });
}

// A request exactly as written: node's client sends the path without normalising it.
function get(port, rawPath, host) {
  return new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port, path: rawPath, headers: { Host: host || '127.0.0.1:' + port } }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, body, type: res.headers['content-type'] || '' }));
    });
    req.on('error', (e) => resolve({ status: 0, body: String(e) }));
    req.end();
  });
}

// Opens the event stream and gives the names of the first change event.
function nextChange(port) {
  return new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port, path: '/api/events', headers: { Host: '127.0.0.1:' + port } }, (res) => {
      let text = '';
      res.on('data', (d) => {
        text += d;
        const m = /event: change\ndata: (.*)\n\n/.exec(text);
        if (m) resolve({ names: JSON.parse(m[1]), close: () => req.destroy() });
      });
    });
    req.on('error', () => {});
    req.end();
    setTimeout(() => resolve({ names: [], close: () => req.destroy() }), 5000);
  });
}

async function checkServer(server) {
  const refused = [
    '/files/../outside/secret.txt', '/files/%2e%2e/outside/secret.txt', '/files/..%2foutside%2fsecret.txt',
    '/files/linkdir/../../outside/secret.txt', '/files//etc/passwd', '/files/%2fetc%2fpasswd',
    '/files/leak.txt', '/files/linkdir/secret.txt', '/files/.hidden.txt', '/files/./water_tiles.txt',
    '/files/no-such-file.txt', '/files/LEAK.TXT', '/files/LinkDir/Secret.txt', '/files/%00water_tiles.txt', '/files/..\\outside\\secret.txt', '/../outside/secret.txt',
  ];
  for (const p of refused) {
    const r = await get(server.port, p);
    check(r.status >= 400 && !r.body.includes(secret.trim()) && !r.body.includes('root:'), 'refuses ' + p + ' (' + r.status + ')');
  }
  const tiles = fs.readFileSync(path.join(folder, 'water_tiles.txt'), 'utf8');
  const served = await get(server.port, '/files/water_tiles.txt');
  check(served.status === 200 && served.body === tiles, 'serves a description of the folder');
  // As the library finds a picture: another letter case serves the one file it names, and
  // refuses when two files differ only in case.
  const anyCase = await get(server.port, '/files/WATER_Tiles.TXT');
  check(anyCase.status === 200 && anyCase.body === tiles, 'serves a name in another letter case');
  const twins = await get(server.port, '/files/TWIN.txt');
  check(twins.status === 404, 'refuses a name that two files match in other letter cases');
  const inner = await get(server.port, '/files/inner.txt');
  check(inner.status === 200 && inner.body === tiles, 'serves a link that stays inside the folder');
  const wasm = await get(server.port, '/fluxpaint.wasm');
  check(wasm.status === 200 && wasm.type === 'application/wasm', 'serves the module as application/wasm');
  const foreign = await get(server.port, '/api/list', 'studio.example:' + server.port);
  check(foreign.status === 403, 'refuses a request addressed to another host name');
  const list = JSON.parse((await get(server.port, '/api/list')).body);
  const expected = fs.readdirSync(examples).filter((n) => /\.txt$/.test(n) && n !== 'CMakeLists.txt')
    .concat(['inner.txt']).sort();
  check(JSON.stringify(list.textures) === JSON.stringify(expected), 'lists the descriptions and nothing else: ' + list.textures.join(' '));

  const change = nextChange(server.port);
  await sleep(300);
  const sky = path.join(folder, 'sky.txt');
  fs.writeFileSync(sky, fs.readFileSync(sky, 'utf8') + '\n');
  const event = await change;
  check(JSON.stringify(event.names) === '["sky.txt"]', 'a file changed on disk is named on the event stream: ' + JSON.stringify(event.names));
  // A second page left open while the server stops.
  server.openStream = nextChange(server.port);
}

async function stopServer(server) {
  server.child.removeAllListeners('exit');
  const exited = new Promise((resolve) => server.child.once('exit', (code, signal) => resolve({ code, signal })));
  server.child.kill('SIGINT');
  const result = await Promise.race([exited, sleep(8000).then(() => null)]);
  check(result && result.code === 0 && /stopped/.test(server.output()), 'SIGINT stops the server cleanly');
  if (!result) server.child.kill('SIGKILL');
}

// ---- Chromium over the DevTools pipe ----

async function startBrowser() {
  const profile = fs.mkdtempSync(path.join(work, 'chromium-'));
  const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile, '--remote-debugging-pipe',
    '--window-size=1360,900', '--hide-scrollbars', 'about:blank'];
  if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
  const child = spawn('chromium', flags, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const toBrowser = child.stdio[3], fromBrowser = child.stdio[4];
  let nextId = 1, pending = new Map(), buffer = '';
  fromBrowser.on('data', (d) => {
    buffer += d;
    let end;
    while ((end = buffer.indexOf('\0')) >= 0) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      const waiter = message.id && pending.get(message.id);
      if (waiter) {
        pending.delete(message.id);
        if (message.error) waiter.reject(new Error(JSON.stringify(message.error)));
        else waiter.resolve(message.result);
      }
    }
  });
  const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    toBrowser.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
  });
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  const tab = {
    call: (method, params) => send(method, params, sessionId),
    async eval(expression) {
      const r = await tab.call('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
      if (r.exceptionDetails) throw new Error(expression + ': ' + JSON.stringify(r.exceptionDetails));
      return r.result.value;
    },
    async open(url) {
      await tab.call('Page.navigate', { url });
      await tab.until('document.readyState === "complete"', 10000);
    },
    // Polls an expression until it is truthy; gives its last value.
    async until(expression, ms) {
      const end = Date.now() + ms;
      let value;
      while (Date.now() < end) {
        try { value = await tab.eval(expression); } catch (e) { value = undefined; }
        if (value) return value;
        await sleep(50);
      }
      return value;
    },
    async screenshot(file) {
      const { data } = await tab.call('Page.captureScreenshot', { format: 'png' });
      fs.writeFileSync(file, Buffer.from(data, 'base64'));
    },
  };
  await tab.call('Page.enable');
  await tab.call('Runtime.enable');
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const close = async () => {
    child.kill('SIGTERM');
    if (!(await Promise.race([exited.then(() => true), sleep(5000).then(() => false)]))) child.kill('SIGKILL');
  };
  return { child, tab, log: () => log, close };
}

async function testMode(tab, url, name, frames, format) {
  await tab.open(url + '?texture=' + encodeURIComponent(name) + '&frames=' + frames + '&format=' + format);
  await tab.until('document.body.dataset.done', 60000);
  return tab.eval('({hash: document.body.dataset.frameHash || "", error: document.body.dataset.error || "", ms: Number(document.body.dataset.drawMs)})');
}

async function checkHashes(tab, server) {
  const names = JSON.parse((await get(server.port, '/api/list')).body).textures.filter((n) => n !== 'inner.txt');
  for (const format of [565, 555]) {
    for (const name of names) {
      const native = nativeHash(name, 120, format);
      const r = await testMode(tab, server.url, name, 120, format);
      check(r.hash === native, name + ' ' + format + ': frame 120 ' + (r.hash || r.error) + ' native ' + native);
    }
  }
  // A name that is not in the folder: no hash, and the reason in data-error.
  const missing = await testMode(tab, server.url, 'nothere.txt', 1, 565);
  check(missing.hash === '' && missing.error === 'cannot fetch nothere.txt from the folder',
    'test mode with a missing description sets data-error: "' + missing.error + '"');
}

async function checkEditing(tab, server) {
  const name = 'water_tiles.txt';
  const good = fs.readFileSync(path.join(folder, name), 'utf8');
  await tab.open(server.url + '?open=' + name);
  await tab.until('document.body.dataset.ready && Number(document.getElementById("frameNo").textContent) > 3', 10000);
  const edit = (text) => tab.eval('(() => { const e = document.getElementById("editor"); e.value = ' + JSON.stringify(text) +
    '; e.dispatchEvent(new Event("input")); return true; })()');
  const frameNo = () => tab.eval('Number(document.getElementById("frameNo").textContent)');

  const broken = [
    // A size the format does not hold, and a body cut short after the picture name.
    good.replace('Width 128', 'Width 100'),
    good.slice(0, good.indexOf('PointAmplitude')),
  ];
  for (const [i, text] of broken.entries()) {
    const file = 'broken' + i + '.txt';
    fs.writeFileSync(path.join(work, file), text);
    fs.copyFileSync(path.join(work, file), path.join(folder, file));
    const { reason: expected, place } = nativeReason(file);
    fs.unlinkSync(path.join(folder, file));
    await edit(text);
    const reason = 'document.getElementById("errorReason").textContent';
    await tab.until('!document.getElementById("error").hidden && ' + reason + ' === ' + JSON.stringify(expected), 5000);
    const shown = await tab.eval('document.getElementById("error").hidden ? "" : ' + reason);
    check(shown === expected, 'a broken edit shows the reason fluxpaint info gives: ' + shown);
    const where = await tab.eval('document.getElementById("errorWhere").textContent');
    check(place !== '' && where.startsWith('reading stopped at ' + place),
      'and where reading stopped, as fluxpaint info places it (' + place + '): ' + where.split('\n')[0]);
    if (i === 0) await tab.screenshot(path.join(out, 'studio_error.png'));
    const before = await frameNo();
    await sleep(600);
    const after = await frameNo();
    const width = await tab.eval('document.getElementById("frame").width');
    check(after > before && width === 128, 'the last good texture keeps drawing (frame ' + before + ' -> ' + after + ')');
  }
  await edit(good.replace('Speed 80', 'Speed 60'));
  const fixed = await tab.until('document.getElementById("error").hidden && /every 39 ms/.test(document.getElementById("info").textContent)', 5000);
  check(!!fixed, 'a good edit loads again and clears the error');

  // The artist's own editor saves the file: the page follows it.
  const onDisk = good.replace('Speed 80', 'Speed 70');
  fs.writeFileSync(path.join(folder, name), onDisk);
  const followed = await tab.until('document.getElementById("editor").value === ' + JSON.stringify(onDisk) +
    ' && /every 29 ms/.test(document.getElementById("info").textContent)', 8000);
  check(!!followed, 'a description changed on disk is loaded again');
  fs.writeFileSync(path.join(folder, name), good);
  await tab.until('/every 19 ms/.test(document.getElementById("info").textContent)', 8000);

  // Its picture saved again: the description loads again and starts over from frame 0.
  await tab.until('Number(document.getElementById("frameNo").textContent) > 20', 5000);
  const picture = path.join(folder, 'tiles.PCX');
  fs.writeFileSync(picture, fs.readFileSync(picture));
  const restarted = await tab.until('Number(document.getElementById("frameNo").textContent) < 15', 8000);
  check(!!restarted, 'a picture changed on disk loads its description again');

  // Paused, the height field laid over the frame changes the pixels on show, and only while on.
  await tab.eval('document.getElementById("play").click(), true');
  const shown = () => tab.eval('document.getElementById("frame").toDataURL()');
  const plain = await shown();
  await tab.eval('document.getElementById("overlay").click(), true');
  const overlaid = await shown();
  await tab.eval('document.getElementById("overlay").click(), true');
  check(overlaid !== plain && (await shown()) === plain, 'the height field overlay shows over the paused frame');
  const paused = await frameNo();
  await tab.eval('document.getElementById("step").click(), true');
  await sleep(300);
  check((await frameNo()) === paused + 1, 'paused, Step draws exactly one frame');

  // A description and its picture dropped onto the page: the picture has a name the folder does
  // not hold, so it can only come from the drop.
  const dropped = fs.readFileSync(path.join(folder, 'water_puddle.txt'), 'utf8').replace(/^Picture .*$/m, 'Picture mine.bmp');
  const pcx = fs.readFileSync(path.join(folder, fs.readdirSync(folder).find((n) => /\.pcx$/i.test(n)))).toString('base64');
  await tab.eval(`(() => {
    const bytes = Uint8Array.from(atob(${JSON.stringify(pcx)}), (c) => c.charCodeAt(0));
    const files = new DataTransfer();
    files.items.add(new File([${JSON.stringify(dropped)}], 'mine.txt'));
    files.items.add(new File([bytes], 'mine.PCX'));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: files, bubbles: true, cancelable: true }));
    return true;
  })()`);
  const opened = await tab.until('document.getElementById("fileName").textContent === "mine.txt (dropped)" && ' +
    'document.getElementById("error").hidden && /water, 64×64/.test(document.getElementById("info").textContent)', 5000);
  check(!!opened, 'a dropped description and its dropped picture load');
}

// Page and native rounds alternate, and each side keeps its fastest round. Natively the library
// takes its fastest path (AVX2 here), and the SSE2 path is the one the page's SIMD code mirrors.
async function measureSpeed(tab, server) {
  const rounds = 5;
  const cases = [['water_pebbles.txt', 'displacement/256'], ['water_sky.txt', 'slope/256']];
  const best = {};
  const keep = (key, ms) => { best[key] = Math.min(best[key] ?? Infinity, ms); };
  for (let round = 0; round < rounds; round++) {
    for (const [name, tag] of cases) {
      keep('page ' + name, (await testMode(tab, server.url, name, 600, 565)).ms);
      if (!bench) continue;
      const json = path.join(work, 'bench.json');
      spawnSync(bench, ['--benchmark_filter=^(draw|sse2)/' + tag + '$', '--benchmark_out=' + json,
        '--benchmark_out_format=json'], { encoding: 'utf8' });
      for (const run of JSON.parse(fs.readFileSync(json, 'utf8')).benchmarks) keep(run.name.split('/')[0] + ' ' + name, run.real_time / 1e6);
    }
  }
  for (const [name] of cases) {
    const page = best['page ' + name];
    let line = name + ': ' + page.toFixed(3) + ' ms per Draw in the page (fastest of ' + rounds + ' rounds of 600 frames)';
    if (bench) {
      const draw = best['draw ' + name], sse2 = best['sse2 ' + name];
      line += '; native Draw ' + draw.toFixed(3) + ' ms (page / native ' + (page / draw).toFixed(2) + ')' +
        ', native SSE2 path ' + sse2.toFixed(3) + ' ms (page / SSE2 ' + (page / sse2).toFixed(2) + ')';
    }
    console.log(line);
  }
}

// ---- Run ----

let server, browser;
try {
  server = await startServer();
  await checkServer(server);
  if (!flag('--server-only')) {
    browser = await startBrowser();
    if (flag('--speed')) {
      await measureSpeed(browser.tab, server);
    } else {
      await checkHashes(browser.tab, server);
      await checkEditing(browser.tab, server);
      for (const [name, file] of [['water_pebbles.txt', 'studio.png'], ['pal_fire_256.txt', 'studio_palette.png']]) {
        await testMode(browser.tab, server.url, name, 120, 565);
        await browser.tab.screenshot(path.join(out, file));
        console.log('screenshot: ' + path.join(out, file));
      }
    }
  }
} catch (e) {
  console.log('FAIL ' + (e.stack || e));
  failures++;
  if (browser) process.stderr.write(browser.log().slice(-2000));
} finally {
  if (browser) await browser.close();
  if (server) await stopServer(server);
  // Chromium's helper processes may still write into the profile for a moment after the browser
  // has gone; a folder left in /tmp then is no failure of the studio.
  try {
    fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 300 });
  } catch (e) {
    console.log('note: ' + work + ' left behind (' + e.code + ')');
  }
}
console.log(failures ? failures + ' check(s) failed' : 'all studio checks passed');
process.exit(failures ? 1 : 0);
