// Checks `stagewire studio` and its page: the server's refusals and its stop on SIGINT, and, in
// headless Chromium, every example scene's world hash at frame 120 against `stagewire run
// --frames 120 --hash`, picking a thing from the list and in the view, the page's drawing against
// three.js's own meshes, a broken edit that shows its reason while the last world keeps running,
// and a rebuilt plug-in that changes the motion.
// Keeps a screenshot of the harbour.
//
//   node tools/studio/check_scene_studio.mjs --tool STAGEWIRE --scenes DIR --plugins DIR
//        --nudge NUDGE1.DLR NUDGE2.DLR --out DIR [--server-only | --speed]
// --server-only skips the browser; --speed instead measures the page drawing 10,000 things.
// Chromium talks the DevTools protocol over a pipe (--remote-debugging-pipe): no extra modules.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { sleep, startBrowser as startChromium } from './devtools.mjs';
import { g9 } from './scene/canonical.js';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const flag = (name) => args.includes(name);
const tool = path.resolve(opt('--tool', 'build/release/tools/stagewire/stagewire'));
const scenes = path.resolve(opt('--scenes', 'build/release/examples/scenes'));
const plugins = path.resolve(opt('--plugins', 'build/release/examples/plugins'));
const nudgeAt = args.indexOf('--nudge');
const nudge = nudgeAt >= 0 ? [args[nudgeAt + 1], args[nudgeAt + 2]].map((p) => path.resolve(p)) : [];
const out = path.resolve(opt('--out', 'build/scene-studio'));
const cases = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../tests/tools/g9_cases.txt');

let failures = 0;
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures++;
}

// ---- The page's number format against the worked cases the native tests use ----

for (const line of fs.readFileSync(cases, 'utf8').split('\n')) {
  if (!line || line[0] === '#') continue;
  const [value, text] = line.split('\t');
  check(g9(Number(value)) === text, 'g9(' + value + ') is ' + text + ' (got ' + g9(Number(value)) + ')');
}

// ---- A folder of our own: the example scenes and plug-ins, a link out and a file outside ----

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'sw-studio-'));
const folder = path.join(work, 'scenes'), outside = path.join(work, 'outside');
fs.mkdirSync(folder);
fs.mkdirSync(outside);
fs.mkdirSync(out, { recursive: true });
for (const name of fs.readdirSync(scenes)) {
  const p = path.join(scenes, name);
  if (fs.statSync(p).isFile() && !/^(CMakeFiles|cmake_install|CTestTestfile)/.test(name)) fs.copyFileSync(p, path.join(folder, name));
}
for (const name of fs.readdirSync(plugins)) if (/\.DLR$/i.test(name)) fs.copyFileSync(path.join(plugins, name), path.join(folder, name));
const secret = 'outside the folder\n';
fs.writeFileSync(path.join(outside, 'secret.txt'), secret);
fs.symlinkSync('../outside/secret.txt', path.join(folder, 'leak.txt'));
fs.symlinkSync(outside, path.join(folder, 'linkdir'));
const sceneNames = fs.readdirSync(folder).filter((n) => /\.scn$/.test(n)).sort();

function nativeHash(dir, name, frames) {
  const r = spawnSync(tool, ['run', name, '--frames', String(frames), '--hash'], { cwd: dir, encoding: 'utf8' });
  return r.status === 0 && /^[0-9a-f]{16}$/.test(r.stdout.trim()) ? r.stdout.trim() : 'stagewire run failed: ' + r.stderr;
}

// ---- The server ----

function startServer(scene, cwd) {
  return new Promise((resolve, reject) => {
    const child = spawn(tool, scene ? ['studio', scene] : ['studio'], { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    const timer = setTimeout(() => reject(new Error('the studio did not start: ' + output)), 60000);
    const take = (d) => {
      output += d;
      const m = /at http:\/\/127\.0\.0\.1:(\d+)\//.exec(output);
      if (m) {
        clearTimeout(timer);
        resolve({ child, port: Number(m[1]), url: 'http://127.0.0.1:' + m[1] + '/', output: () => output });
      }
    };
    child.stdout.on('data', take);
    child.stderr.on('data', take);
    child.on('exit', (code) => reject(new Error('the studio exited with ' + code + ': ' + output)));
  });
}

function request(port, p, { method = 'GET', host, headers = {}, body } = {}) {
  return new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port, path: p, method, headers: { Host: host || '127.0.0.1:' + port, ...headers } }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, body: text }));
    });
    req.on('error', (e) => resolve({ status: 0, body: String(e) }));
    req.end(body);
  });
}

async function checkServer(server) {
  for (const p of ['/files/../outside/secret.txt', '/files/%2e%2e/outside/secret.txt', '/files/..%2foutside%2fsecret.txt',
    '/files//etc/passwd', '/files/%2fetc%2fpasswd', '/files/leak.txt', '/files/linkdir/secret.txt',
    '/files/linkdir/../../outside/secret.txt', '/../outside/secret.txt', '/files/%00harbour.scn']) {
    const r = await request(server.port, p);
    check(r.status >= 400 && !r.body.includes(secret.trim()) && !r.body.includes('root:'), 'refuses ' + p + ' (' + r.status + ')');
  }
  const served = await request(server.port, '/files/harbour.scn');
  check(served.status === 200 && served.body.length > 0, 'serves a file of the scene folder');
  const info = JSON.parse((await request(server.port, '/api/info')).body);
  check(info.folder === 'scenes', 'the page is told the folder\'s name, not where it lies: ' + info.folder);
  const foreign = await request(server.port, '/api/info', { host: 'studio.example:' + server.port });
  check(foreign.status === 403, 'refuses a request addressed to another host name');
  const bare = await request(server.port, '/api/control?do=pause', { method: 'POST' });
  check(bare.status === 403, 'refuses a control without the page\'s header (a form of another site)');
  const otherOrigin = await request(server.port, '/api/control?do=pause',
    { method: 'POST', headers: { 'X-Stagewire-Studio': '1', Origin: 'http://studio.example' } });
  check(otherOrigin.status === 403, 'refuses a control from another origin');
  // A scene text is a request body, taken up to 4 MiB; one that does not build says where.
  const page = { 'X-Stagewire-Studio': '1' };
  const huge = await request(server.port, '/api/text', { method: 'POST', headers: page, body: 'x'.repeat(5 << 20) });
  check(huge.status === 413, 'refuses a scene text over 4 MiB (' + huge.status + ')');
  const bad = await request(server.port, '/api/text', { method: 'POST', headers: page, body: 'version 1.4\nobject 8\n' });
  const answer = bad.status === 200 ? JSON.parse(bad.body) : {};
  check(answer.ok === false && /^2:\d+$/.test(answer.where) && answer.error.length > 0,
    'a text that does not build is answered with where and why: ' + bad.body.trim());
  const state = JSON.parse((await request(server.port, '/api/state')).body);
  check(state.things.some((t) => t.name === 'Crane'), 'the state holds the harbour\'s crane');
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
  // WebGL on the CPU (SwiftShader); --speed lifts the 60 Hz cap to see how fast the page can draw.
  const fast = flag('--speed') ? ['--disable-gpu-vsync', '--disable-frame-rate-limit'] : [];
  return startChromium(work, [...fast, '--use-angle=swiftshader', '--enable-unsafe-swiftshader']);
}

const text = (id) => 'document.getElementById(' + JSON.stringify(id) + ').textContent';
const frameNo = (tab) => tab.eval('Number(' + text('frameNo') + ')');

async function checkHashes(tab) {
  for (const name of sceneNames) {
    const server = await startServer(name, folder);
    const native = nativeHash(folder, name, 120);
    await tab.open(server.url + '?frames=120');
    const hash = await tab.until('document.body.dataset.worldHash', 20000);
    check(hash === native, name + ': the page\'s world hash at frame 120 ' + hash + ', stagewire run --hash ' + native);
    await stopServer(server);
  }
}

async function checkPage(tab, server) {
  await tab.open(server.url);
  await tab.until('Number(' + text('frameNo') + ') > 5', 10000);
  // Pick the crane from the list: its Spin line shows, with Step and Every.
  await tab.eval('(() => { const l = document.getElementById("thingList"); const o = [...l.options].find((o) => /Crane/.test(o.textContent));' +
    ' l.value = o.value; l.dispatchEvent(new Event("change")); return true; })()');
  const details = await tab.until(text('details') + '.includes("Motion.Spin") && ' + text('details'), 5000);
  check(/line 1 Motion\.Spin state 1/.test(details || '') && /Step = 0 15 0/.test(details || ''),
    'picking the crane shows its line and values: ' + JSON.stringify((details || '').split('\n').slice(0, 3)));
  const before = /triple 0 (\d+) 0/.exec(details || '');
  await sleep(500);
  const later = /triple 0 (\d+) 0/.exec(await tab.eval(text('details')));
  check(before && later && before[1] !== later[1], 'its values change live (' + (before && before[1]) + ' -> ' + (later && later[1]) + ')');
  await sleep(1000);
  await tab.screenshot(path.join(out, 'scene_studio_harbour.png'));

  // A broken edit: the reason `stagewire build` gives, where it is, and the world keeps running.
  const good = await tab.eval('document.getElementById("editor").value');
  const broken = good.replace(/^(object .*)$/m, '$1\n  colour 1 2');
  fs.writeFileSync(path.join(work, 'broken.txt'), broken);
  const built = spawnSync(tool, ['build', 'broken.txt', '-o', 'broken.scn'], { cwd: work, encoding: 'utf8' });
  const m = /broken\.txt:(\d+):(\d+): (.*)/.exec(built.stderr);
  const expected = m ? 'line ' + m[1] + ', column ' + m[2] + ': ' + m[3] : 'stagewire build did not refuse it: ' + built.stderr;
  await tab.eval('(() => { const e = document.getElementById("editor"); e.value = ' + JSON.stringify(broken) +
    '; e.dispatchEvent(new Event("input")); return true; })()');
  const reason = await tab.until('!document.getElementById("error").hidden && ' + text('errorReason'), 5000);
  check(reason === expected, 'a broken edit shows the reason stagewire build gives: ' + reason + ' / ' + expected);
  const f1 = await frameNo(tab);
  await sleep(600);
  const f2 = await frameNo(tab);
  check(f2 > f1, 'the last good world keeps running (frame ' + f1 + ' -> ' + f2 + ')');
  // The edit stays when the scene changes on disk.
  fs.utimesSync(path.join(folder, 'harbour.scn'), new Date(), new Date(Date.now() + 5000));
  await sleep(800);
  check(await tab.eval('document.getElementById("editor").value') === broken, 'a change on disk does not replace the edit');
  check(await tab.eval('!document.getElementById("disk").hidden'), 'and the page says the disk changed');
}

// Picking in the view, on the bench's 100 x 100 grid of boxes 1 wide, 0.8 high and 1 deep, thing
// i at ((i % 100) - 50, 0, floor(i / 100) - 50). The bench moves the eye to (60, 50, 60) and keeps
// the direction the view started with, from (25, 30, 40) to the origin, so a click on the middle
// of the view is the ray (60, 50, 60) + t (-25, -30, -40). It stays above the boxes' tops (y = 0.4)
// until t = 49.6 / 30, where it is at x = 18.7, z = -6.1: the top of the box at (19, 0, -6), thing
// 44 * 100 + 69 = 4469. The top left corner of the view looks at the sky.
async function checkClickPick(tab, server) {
  await tab.open(server.url + '?bench=10000&moving=0');
  await tab.until('Number(' + text('frameNo') + ') > 3', 20000);
  const click = async (fx, fy) => {
    const r = await tab.eval('(() => { const b = document.getElementById("world").getBoundingClientRect(); ' +
      'return [b.left, b.top, b.width, b.height]; })()');
    const at = { x: r[0] + fx * r[2], y: r[1] + fy * r[3], button: 'left', clickCount: 1 };
    await tab.call('Input.dispatchMouseEvent', { type: 'mousePressed', ...at });
    await tab.call('Input.dispatchMouseEvent', { type: 'mouseReleased', ...at });
  };
  await click(0.01, 0.01);
  await sleep(300);
  check(/Pick a thing/.test(await tab.eval(text('details'))), 'a click on the sky picks nothing');
  await click(0.5, 0.5);
  const details = await tab.until(text('details') + '.includes("box ") && ' + text('details'), 10000);
  check(/^object "box 4469"/.test(details || ''), 'a click on the middle of the view picks the box there: ' +
    JSON.stringify((details || '').split('\n')[0]));
}

// Things of every kind, turned and scaled, as the page draws them (placed by its vertex shader,
// boxes as the faces on the eye's side) and as three.js draws them with a mesh each; then again
// after three of them changed and the page sent only their texels. The same pictures but for a
// few pixels on edges: when this was written 7 of the 49,286 pixels the things cover, then 0.
// Boxes drawn with their faces not turned to the eye differed in 15,388, turned the wrong way in
// 3,081; texels sent one thing to the right in 42,292, a changed colour not sent in 4,614.
async function checkPicture(tab, server) {
  await tab.open(server.url + '?picture');
  const p = JSON.parse((await tab.until('document.body.dataset.picture', 20000)) || '{}');
  for (const [when, d] of [['drawn', p.drawn], ['after a change', p.changed]])
    check(d && d.covered > 20000 && d.differ * 1000 < d.covered, 'the page draws things as three.js\'s own meshes do, ' +
      when + ': ' + (d && d.differ) + ' of the ' + (d && d.covered) + ' pixels they cover differ by more than 3 (at most ' +
      (d && d.largest) + ')');
}

// A scene whose one line is the Nudge plug-in's, which moves the probe by 1 a frame, rebuilt to
// move it by 2: the running page sees the new step without being reloaded.
async function checkRebuiltPlugin(tab) {
  if (nudge.length !== 2) return check(false, 'the rebuilt plug-in check needs --nudge NUDGE1.DLR NUDGE2.DLR');
  const dir = path.join(work, 'nudge');
  fs.mkdirSync(dir);
  fs.copyFileSync(nudge[0], path.join(dir, 'Nudge.DLR'));
  fs.writeFileSync(path.join(dir, 'probe.txt'), 'version 1.4\nobject 16 "Probe"\n  line Nudge Nudge i32 0\n');
  spawnSync(tool, ['build', 'probe.txt', '-o', 'probe.scn'], { cwd: dir });
  // Started without naming the scene: the folder's one scene.
  const server = await startServer(null, dir);
  await tab.open(server.url);
  const countOf = 'Number((/Count = (\\d+)/.exec(' + text('details') + ') || [])[1])';
  await tab.until('document.getElementById("thingList").options.length > 0', 5000);
  await tab.eval('(() => { const l = document.getElementById("thingList"); l.value = "0"; l.dispatchEvent(new Event("change")); return true; })()');
  await tab.until(countOf + ' > 2', 5000);
  // The count and the frame number read together: both change in the same drawing of a state.
  const both = () => tab.eval('[' + countOf + ', Number(' + text('frameNo') + ')]');
  // On a busy machine the page may draw no new state for a while, or draw the restarted world's
  // first: measure again (a bounded number of times) until two readings span frames of one run.
  const steps = async () => {
    for (let tries = 0; tries < 25; tries++) {
      const [a, fa] = await both();
      await sleep(400);
      const [b, fb] = await both();
      if (fb > fa && fa > 0) return (b - a) / (fb - fa);
    }
    return NaN;
  };
  const first = await steps();
  fs.copyFileSync(nudge[1], path.join(dir, 'Nudge.DLR.new'));
  fs.renameSync(path.join(dir, 'Nudge.DLR.new'), path.join(dir, 'Nudge.DLR'));
  await tab.until(text('info') + '.includes("Nudge.DLR changed")', 5000);
  await tab.eval('(() => { const l = document.getElementById("thingList"); l.value = "0"; l.dispatchEvent(new Event("change")); return true; })()');
  await tab.until(countOf + ' > 4', 5000);
  const second = await steps();
  check(first === 1 && second === 2, 'a rebuilt plug-in changes the motion without reloading the page (step ' + first + ' -> ' + second + ')');
  await stopServer(server);
}

// The page's own count of frames drawn in 5 seconds: 10,000 things of which none, 100 (what scripts
// typically move), 1,000 or all of them change every frame. Each page gets a browser of its own:
// a browser drawing as fast as it can was seen to stall on the next page it opened.
async function checkSpeed(server) {
  for (const moving of [0, 100, 1000, 10000]) {
    const browser = await startBrowser();
    try {
      const tab = browser.tab;
      await tab.open(server.url + '?bench=10000&moving=' + moving);
      const fps = Number(await tab.until('document.body.dataset.fps', 30000));
      const ms = await tab.eval('document.body.dataset.drawMs + " ms a frame writing the instances, " + ' +
        'document.body.dataset.renderMs + " ms in three.js\'s render"');
      console.log('10,000 things, ' + moving + ' moving: ' + fps + ' frames a second (' + ms + ')');
      check(fps > 0, 'the page measured its drawing of 10,000 things, ' + moving + ' moving');
    } finally {
      await browser.close();
    }
  }
}

const server = await startServer('harbour.scn', folder);
try {
  await checkServer(server);
  if (flag('--speed')) {
    await checkSpeed(server);
  } else if (!flag('--server-only')) {
    const browser = await startBrowser();
    try {
      await checkPage(browser.tab, server);
      await checkClickPick(browser.tab, server);
      await checkPicture(browser.tab, server);
      await checkHashes(browser.tab);
      await checkRebuiltPlugin(browser.tab);
    } finally {
      await browser.close();
    }
  }
} catch (e) {
  check(false, String(e.stack || e));
} finally {
  await stopServer(server);
  fs.rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 300 });
}
console.log(failures ? failures + ' failed' : 'all passed');
process.exit(failures ? 1 : 0);
