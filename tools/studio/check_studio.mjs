// Checks `fluxpaint studio` and its page: the server's refusals and its stop on SIGINT, and, in
// headless Chromium, every bundled example's frame hash in both pixel formats against the native
// library's, a broken edit that shows its reason while the last good texture keeps drawing, and
// a file changed on disk that the page loads again. Keeps a screenshot of the page.
//
//   node tools/studio/check_studio.mjs --tool FLUXPAINT --page PAGE-DIR --examples DIR --out DIR
//        [--server-only | --siege | --large] [--stub-page] [--speed]
// --server-only skips the browser (--stub-page: with a stand-in page, so no WebAssembly build);
// --siege runs the checks that need servers of their own (a race, slow clients, the idle cost on
// 25,000 files, a taken port); --large a reply of several MB to a client that pauses; --speed
// instead measures Draw in the page over 600 frames of the 256 x 256 water examples, interleaved
// with the native bench_water (--bench PROGRAM).
// Chromium talks the DevTools protocol over a pipe (--remote-debugging-pipe): no extra modules.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { sleep, startBrowser as startChromium } from './devtools.mjs';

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
fs.mkdirSync(path.join(folder, 'sub'));
fs.writeFileSync(path.join(folder, 'sub', 'Inner.TXT'), 'deep\n');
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

function startServer(dir = folder, extra = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(tool, ['studio', dir, '--page', page, ...extra], { stdio: ['ignore', 'pipe', 'pipe'] });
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
  const deep = await get(server.port, '/files/sub/inner.txt');
  check(deep.status === 200 && deep.body === 'deep\n', 'serves a name in another letter case inside a sub-folder');
  const notFolder = spawnSync(tool, ['studio', path.join(work, 'no-such-folder'), '--page', page], { encoding: 'utf8', timeout: 5000 });
  check(notFolder.status === 1 && notFolder.stderr.trim() === 'fluxpaint studio: ' + path.join(work, 'no-such-folder') + ': not a folder',
    'a folder that is not there: exit ' + notFolder.status + ', ' + notFolder.stderr.trim());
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

// ---- Bounds: what one request, one file or one client can make the server do ----

// Sends bytes on a connection of its own and gives what came back, and whether the server closed
// the connection within ms.
function raw(port, bytes, ms = 3000) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    let done = false;
    const finish = (closed) => {
      if (done) return;
      done = true;
      socket.destroy();
      const data = Buffer.concat(chunks);
      const m = /^HTTP\/1\.1 (\d+)/.exec(data.toString('latin1', 0, 20));
      resolve({ status: m ? Number(m[1]) : 0, data, closed });
    };
    socket.on('data', (d) => chunks.push(d));
    socket.on('error', () => {});
    socket.on('close', () => finish(true));
    socket.on('connect', () => socket.write(bytes, () => {}));
    setTimeout(() => finish(false), ms);
  });
}

const head = (port, lines) => 'GET ' + lines + ' HTTP/1.1\r\nHost: 127.0.0.1:' + port + '\r\n';

// The server's peak resident memory in MB.
function peakMB(child) {
  const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync('/proc/' + child.pid + '/status', 'utf8'));
  return m ? Number(m[1]) / 1024 : Infinity;
}

// CPU time the process has used, in ms (utime + stime of /proc/PID/stat, at 100 ticks a second).
function cpuMs(child) {
  const fields = fs.readFileSync('/proc/' + child.pid + '/stat', 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

async function checkBounds(server) {
  const port = server.port;
  const tiles = fs.readFileSync(path.join(folder, 'water_tiles.txt'));
  const size = tiles.length;
  // One range is served as the rules of byte ranges say: bytes=A-B is A..B inclusive, bytes=A-
  // runs to the end, bytes=-N is the last N bytes; a range starting past the end is refused.
  const ranges = [
    ['bytes=10-19', 206, tiles.subarray(10, 20), 'bytes 10-19/' + size],
    ['bytes=' + (size - 3) + '-', 206, tiles.subarray(size - 3), 'bytes ' + (size - 3) + '-' + (size - 1) + '/' + size],
    ['bytes=-5', 206, tiles.subarray(size - 5), 'bytes ' + (size - 5) + '-' + (size - 1) + '/' + size],
    ['bytes=0-999999', 206, tiles, 'bytes 0-' + (size - 1) + '/' + size],
    ['bytes=' + size + '-', 416, null, 'bytes */' + size],
    // Several ranges, or a range the server does not read: the whole file, once.
    ['bytes=0-1,3-4', 200, tiles, undefined],
    ['bytes=5-2', 200, tiles, undefined],
    ['items=0-1', 200, tiles, undefined],
  ];
  for (const [range, status, body, contentRange] of ranges) {
    const r = await raw(port, head(port, '/files/water_tiles.txt') + 'Range: ' + range + '\r\nConnection: close\r\n\r\n');
    const split = r.data.indexOf('\r\n\r\n');
    const headers = r.data.subarray(0, split).toString('latin1');
    const got = r.data.subarray(split + 4);
    const cr = /\r\nContent-Range: ([^\r]*)/.exec(headers);
    check(r.status === status && (body === null || got.equals(body)) && (cr ? cr[1] : undefined) === contentRange,
      'Range: ' + range + ' gives ' + status + (contentRange ? ' ' + contentRange : '') + ' (' + r.status + ', ' + got.length + ' bytes)');
  }

  // 2,700 ranges of a 64 MB file in one 8 KB header: the file once, streamed, in little memory.
  const big = path.join(folder, 'big.bin');
  fs.closeSync(fs.openSync(big, 'w'));
  fs.truncateSync(big, 64 << 20);
  const many = 'bytes=' + Array(2700).fill('0-').join(',');
  const before = peakMB(server.child);
  const whole = await new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port, path: '/files/big.bin', headers: { Host: '127.0.0.1:' + port, Range: many } }, (res) => {
      let bytes = 0;
      res.on('data', (d) => { bytes += d.length; });
      res.on('end', () => resolve({ status: res.statusCode, bytes }));
    });
    req.on('error', (e) => resolve({ status: 0, bytes: 0, error: String(e) }));
    req.end();
  });
  const after = peakMB(server.child);
  check(whole.status === 200 && whole.bytes === 64 << 20 && after - before < 16,
    '2,700 ranges of a 64 MB file: the file once (' + whole.bytes + ' bytes), peak memory ' + before.toFixed(1) + ' -> ' + after.toFixed(1) + ' MB');
  fs.unlinkSync(big);

  // Refused before anything is buffered: each reply comes and the connection closes.
  const refusals = [
    ['a 500 MB body', 'POST /api/list HTTP/1.1\r\nHost: 127.0.0.1:' + port + '\r\nContent-Length: 500000000\r\n\r\n' + 'x'.repeat(65536), 413],
    ['a body of another host', 'POST /files/x HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 500000000\r\n\r\n', 413],
    ['a chunked body', 'POST /api/list HTTP/1.1\r\nHost: 127.0.0.1:' + port + '\r\nTransfer-Encoding: chunked\r\n\r\n', 501],
    ['a request line of 64 KB without an end', 'GET /' + 'a'.repeat(65536), 414],
    ['100 headers', head(port, '/api/list') + Array.from({ length: 100 }, (_, i) => 'X-' + i + ': 1\r\n').join('') + '\r\n', 431],
    ['20 KB of headers', head(port, '/api/list') + 'X-Big: ' + 'b'.repeat(20000) + '\r\n\r\n', 431],
    ['no Host', 'GET /api/list HTTP/1.1\r\n\r\n', 400],
    ['HTTP/2.0', 'GET /api/list HTTP/2.0\r\nHost: 127.0.0.1:' + port + '\r\n\r\n', 505],
    ['a folded header', head(port, '/api/list') + 'X-A: 1\r\n  folded\r\n\r\n', 400],
    ['a bad escape', head(port, '/files/%zz') + '\r\n', 400],
  ];
  for (const [what, bytes, status] of refusals) {
    const r = await raw(port, bytes);
    check(r.status === status && r.closed, 'refuses ' + what + ' with ' + status + ' and closes (' + r.status + ')');
  }
  // A small body is read and the request answered; other methods than GET and HEAD are not taken.
  const post = await raw(port, 'POST /api/list HTTP/1.1\r\nHost: 127.0.0.1:' + port + '\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello');
  check(post.status === 405, 'a POST with a small body gets 405 (' + post.status + ')');
  // Two requests in one write are answered in order on one connection.
  const two = await raw(port, head(port, '/files/water_tiles.txt') + '\r\n' + head(port, '/api/list') + 'Connection: close\r\n\r\n');
  const text = two.data.toString('latin1');
  check((text.match(/HTTP\/1\.1 200/g) || []).length === 2 && text.indexOf('[ATEXTURE') < text.indexOf('"textures"'),
    'two requests sent together are both answered, in order');
  const headReq = await raw(port, 'HEAD /files/water_tiles.txt HTTP/1.1\r\nHost: 127.0.0.1:' + port + '\r\nConnection: close\r\n\r\n');
  check(headReq.status === 200 && headReq.data.toString().endsWith('\r\n\r\n') && headReq.data.includes('Content-Length: ' + size),
    'HEAD gives the length and no body');

  // Files that are not one plain file of the folder: a FIFO (which would block a reader forever),
  // a hard link to a file outside, a folder. The list still answers at once.
  const fifo = path.join(folder, 'fifo.txt');
  spawnSync('mkfifo', [fifo]);
  fs.linkSync(path.join(outside, 'secret.txt'), path.join(folder, 'hard.txt'));
  for (const p of ['/files/fifo.txt', '/files/hard.txt', '/files/linkdir', '/files/FIFO.TXT']) {
    const r = await get(port, p);
    check(r.status === 404 && r.body === 'not found\n', 'refuses ' + p + ' as any missing file (' + r.status + ')');
  }
  const t0 = Date.now();
  const listed = JSON.parse((await get(port, '/api/list')).body);
  check(!listed.textures.includes('fifo.txt') && !listed.textures.includes('hard.txt') && Date.now() - t0 < 1000,
    'the list leaves out the FIFO and the hard link and answers at once');
  fs.unlinkSync(fifo);
  fs.unlinkSync(path.join(folder, 'hard.txt'));

  // File names that are not UTF-8 are listed as Windows-1252 (byte E9 is é, U+00E9; byte 80 is
  // the euro sign, U+20AC) and served by the name listed; the folder is named, not its path.
  const latin = fs.readFileSync(path.join(folder, 'water_puddle.txt'));
  fs.writeFileSync(Buffer.from(folder + '/caf\xe9.txt', 'latin1'), latin);
  fs.writeFileSync(Buffer.concat([Buffer.from(folder + '/'), Buffer.from([0x80]), Buffer.from('uro.txt')]), latin);
  const listed2 = await raw(port, head(port, '/api/list') + 'Connection: close\r\n\r\n');
  const bytes = listed2.data.subarray(listed2.data.indexOf('\r\n\r\n') + 4);
  let list = { textures: [] };
  try { list = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes)); } catch (e) { list.error = String(e); }
  check(list.textures.includes('caf\u00e9.txt') && list.textures.includes('\u20acuro.txt'),
    'a Latin-1 name is listed as UTF-8: ' + list.textures.filter((n) => /[^\x00-\x7f]/.test(n)).join(' '));
  check(list.folder === 'textures', 'the list names the folder, not where it is: ' + list.folder);
  const cafe = await get(port, '/files/caf%C3%A9.txt');
  check(cafe.status === 200 && cafe.body === latin.toString(), 'and the file is served by the name listed');
  fs.unlinkSync(Buffer.from(folder + '/caf\xe9.txt', 'latin1'));
  fs.unlinkSync(Buffer.concat([Buffer.from(folder + '/'), Buffer.from([0x80]), Buffer.from('uro.txt')]));
}

// ---- Siege: races, slow clients, idle cost and a taken port, each against a server of its own ----

// A folder inside the served one swapped, as fast as the system allows, for a link to a folder
// outside with a file of the same name: no reply may ever hold the outside file's bytes.
async function checkRace() {
  const inside = 'inside the folder\n';
  const real = path.join(work, 'race-real'), link = path.join(work, 'race-link'), spot = path.join(folder, 'race');
  fs.mkdirSync(real);
  fs.writeFileSync(path.join(real, 'secret.txt'), inside);
  fs.symlinkSync(outside, link);
  const server = await startServer();
  const swapper = spawn(process.execPath, ['-e', `
    const fs = require('fs'); const [real, link, spot] = process.argv.slice(1); const end = Date.now() + 8000;
    while (Date.now() < end) {
      try { fs.renameSync(real, spot); fs.renameSync(spot, real); fs.renameSync(link, spot); fs.renameSync(spot, link); } catch (e) {}
    }`, real, link, spot], { stdio: 'ignore' });
  const agent = new http.Agent({ keepAlive: true, maxSockets: 8 });
  const counts = { inside: 0, missing: 0, outside: 0, other: 0 };
  const end = Date.now() + 4000;
  const worker = async () => {
    while (Date.now() < end) {
      const r = await new Promise((resolve) => {
        const req = http.request({ host: '127.0.0.1', port: server.port, path: '/files/race/secret.txt', agent,
          headers: { Host: '127.0.0.1:' + server.port } }, (res) => {
          let body = '';
          res.on('data', (d) => { body += d; });
          res.on('end', () => resolve({ status: res.statusCode, body }));
        });
        req.on('error', () => resolve({ status: 0, body: '' }));
        req.end();
      });
      if (r.body.includes(secret.trim())) counts.outside++;
      else if (r.status === 200 && r.body === inside) counts.inside++;
      else if (r.status === 404) counts.missing++;
      else counts.other++;
    }
  };
  await Promise.all(Array.from({ length: 8 }, worker));
  swapper.kill('SIGKILL');
  agent.destroy();
  await stopServer(server);
  check(counts.outside === 0 && counts.inside > 0 && counts.missing > 0 && counts.other === 0,
    'a folder swapped for a link to outside for 4 s never serves an outside byte: ' + JSON.stringify(counts));
  for (const p of [spot, real, link]) fs.rmSync(p, { recursive: true, force: true });
}

// 50 connections that send a byte every 200 ms and 6 open event streams: an ordinary client still
// gets every reply within a second, and SIGINT stops the server within a second.
async function checkSlowClients() {
  const server = await startServer();
  const port = server.port;
  const slow = [];
  const request = head(port, '/api/list') + 'X-Slow: ' + 'z'.repeat(200) + '\r\n\r\n';
  for (let i = 0; i < 50; i++) {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('error', () => {});
    let at = 0;
    const timer = setInterval(() => { if (at < request.length) socket.write(request[at++]); }, 200);
    slow.push({ socket, timer });
  }
  const streams = [];
  for (let i = 0; i < 6; i++) {
    const req = http.request({ host: '127.0.0.1', port, path: '/api/events', headers: { Host: '127.0.0.1:' + port } }, () => {});
    req.on('error', () => {});
    req.end();
    streams.push(req);
  }
  await sleep(500);
  let slowest = 0, failed = 0;
  for (let i = 0; i < 20; i++) {
    const t0 = Date.now();
    const r = await Promise.race([get(port, i % 2 ? '/api/list' : '/files/water_tiles.txt'), sleep(1000).then(() => ({ status: -1 }))]);
    slowest = Math.max(slowest, Date.now() - t0);
    if (r.status !== 200) failed++;
    await sleep(100);
  }
  check(failed === 0 && slowest < 1000, 'with 50 slow clients and 6 event streams every ordinary reply comes within a second (slowest ' + slowest + ' ms)');
  server.child.removeAllListeners('exit');
  const exited = new Promise((resolve) => server.child.once('exit', (code) => resolve(code)));
  const t0 = Date.now();
  server.child.kill('SIGINT');
  const code = await Promise.race([exited, sleep(1000).then(() => 'still running')]);
  check(code === 0, 'and SIGINT stops it within a second while they hold on (' + code + ' after ' + (Date.now() - t0) + ' ms)');
  if (code !== 0) server.child.kill('SIGKILL');
  for (const s of slow) { clearInterval(s.timer); s.socket.destroy(); }
  for (const r of streams) r.destroy();
}

// 25,000 files in 250 folders: a change deep down is reported, and while nothing changes the
// server uses less than 1 % of a core.
async function checkIdleCost() {
  const many = path.join(work, 'many');
  fs.mkdirSync(many);
  for (let d = 0; d < 250; d++) {
    const sub = path.join(many, 'sub' + d);
    fs.mkdirSync(sub);
    for (let f = 0; f < 100; f++) fs.writeFileSync(path.join(sub, 'f' + f + '.txt'), '');
  }
  const server = await startServer(many);
  await get(server.port, '/api/list');
  await sleep(500);
  const c0 = cpuMs(server.child), t0 = Date.now();
  await sleep(3000);
  const used = cpuMs(server.child) - c0, spent = Date.now() - t0;
  check(used <= spent / 100, '25,000 files followed: ' + used + ' ms of CPU in ' + spent + ' ms idle (at most 1 %)');
  const change = nextChange(server.port);
  await sleep(300);
  fs.writeFileSync(path.join(many, 'sub137', 'f42.txt'), 'changed');
  fs.mkdirSync(path.join(many, 'sub7', 'new'));
  const first = await change;
  const second = nextChange(server.port);
  await sleep(300);
  fs.writeFileSync(path.join(many, 'sub7', 'new', 'late.txt'), 'x');
  const event = await second;
  check(JSON.stringify(first.names) === '["sub137/f42.txt"]' && JSON.stringify(event.names) === '["sub7/new/late.txt"]',
    'changes in sub-folders, old and new, are named: ' + JSON.stringify(first.names) + ' ' + JSON.stringify(event.names));
  first.close();
  event.close();
  await stopServer(server);
  fs.rmSync(many, { recursive: true, force: true });
}

// A second studio on a port in use refuses to start, and the first keeps the port.
async function checkPortTaken() {
  const first = await startServer();
  const second = spawnSync(tool, ['studio', outside, '--page', page, '--port', String(first.port)], { encoding: 'utf8', timeout: 5000 });
  check(second.status === 1 && second.stderr.trim() === 'fluxpaint studio: port ' + first.port + ' is in use',
    'a second studio on the same port: exit ' + second.status + ', ' + second.stderr.trim());
  const served = await get(first.port, '/files/water_tiles.txt');
  check(served.status === 200, 'and the first still serves its folder');
  await stopServer(first);
  const other = net.createServer();
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  const otherPort = other.address().port;
  const third = spawnSync(tool, ['studio', folder, '--page', page, '--port', String(otherPort)], { encoding: 'utf8', timeout: 5000 });
  check(third.status === 1 && third.stderr.trim() === 'fluxpaint studio: port ' + otherPort + ' is in use',
    'a port another program listens on: ' + third.stderr.trim());
  other.close();
  // Another failure gives the system's reason: no descriptor left for the socket.
  const starved = spawnSync('bash', ['-c', 'ulimit -n 6 && exec "$0" studio "$1" --page "$2"', tool, folder, page], { encoding: 'utf8', timeout: 5000 });
  check(starved.status === 1 && /^fluxpaint studio: .*Too many open files$/.test(starved.stderr.trim()),
    'a failure of its own gives the reason: ' + starved.stderr.trim());
}

// A reply far larger than the socket's buffers, to a client that stops reading for a while, goes
// out in parts and arrives whole: 30,000 descriptions with 250-letter names make a list of 7.6 MB.
async function checkLargeReply() {
  const big = path.join(work, 'big');
  fs.mkdirSync(big);
  const names = [];
  for (let i = 0; i < 30000; i++) {
    const name = 'd'.repeat(240) + String(i).padStart(5, '0') + '.txt';
    fs.writeFileSync(path.join(big, name), '[ATEXTURE]\n');
    names.push(name);
  }
  const server = await startServer(big);
  const body = await new Promise((resolve) => {
    const socket = net.connect(server.port, '127.0.0.1');
    const chunks = [];
    socket.on('connect', () => {
      socket.write(head(server.port, '/api/list') + 'Connection: close\r\n\r\n');
      socket.pause();
      setTimeout(() => socket.resume(), 500);
    });
    socket.on('data', (d) => chunks.push(d));
    socket.on('error', () => resolve(''));
    socket.on('close', () => {
      const all = Buffer.concat(chunks);
      resolve(all.subarray(all.indexOf('\r\n\r\n') + 4).toString('utf8'));
    });
  });
  let list = { textures: [] };
  try { list = JSON.parse(body); } catch (e) { /* checked below */ }
  check(JSON.stringify(list.textures) === JSON.stringify(names), 'a list of ' + body.length + ' bytes to a client that pauses arrives whole');
  await stopServer(server);
  fs.rmSync(big, { recursive: true, force: true });
}

// Out of descriptors (a limit of 24), 40 connections waiting: the server does not spin on the
// connections it cannot take, and answers once they have gone.
async function checkOutOfDescriptors() {
  const child = spawn('bash', ['-c', 'ulimit -n 24 && exec "$0" studio "$1" --page "$2"', tool, folder, page], { stdio: ['ignore', 'pipe', 'pipe'] });
  let text = '';
  const port = await new Promise((resolve) => {
    child.stdout.on('data', (d) => {
      text += d;
      const m = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(text);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', () => resolve(0));
  });
  const sockets = [];
  for (let i = 0; i < 40; i++) {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('error', () => {});
    sockets.push(socket);
  }
  await sleep(300);
  const c0 = cpuMs(child), t0 = Date.now();
  await sleep(1000);
  const used = cpuMs(child) - c0, spent = Date.now() - t0;
  for (const s of sockets) s.destroy();
  await sleep(300);
  const after = await get(port, '/files/water_tiles.txt');
  check(port > 0 && used <= spent / 10 && after.status === 200,
    'out of descriptors with 40 connections waiting: ' + used + ' ms of CPU in ' + spent + ' ms, then ' + after.status);
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  child.kill('SIGINT');
  const code = await Promise.race([exited, sleep(2000).then(() => 'still running')]);
  if (code !== 0) child.kill('SIGKILL');
}

async function checkSiege() {
  await checkOutOfDescriptors();
  await checkRace();
  await checkSlowClients();
  await checkIdleCost();
  await checkPortTaken();
}

// ---- Chromium over the DevTools pipe ----

const startBrowser = () => startChromium(work, ['--disable-gpu']);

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

  // The page holds an edit (Speed 60) when the artist's own editor saves the file: the typed text
  // stays. A touch that leaves the text as loaded asks nothing; a new text asks "Reload / Keep mine".
  const typed = good.replace('Speed 80', 'Speed 60');
  const editorText = 'document.getElementById("editor").value';
  const conflictShown = '!document.getElementById("conflict").hidden';
  const touched = new Date();
  fs.utimesSync(path.join(folder, name), touched, touched);
  await sleep(1000);
  check((await tab.eval(editorText)) === typed && !(await tab.eval(conflictShown)), 'a touched file leaves the typed text as it is');
  const onDisk = good.replace('Speed 80', 'Speed 70');
  fs.writeFileSync(path.join(folder, name), onDisk);
  const asked = await tab.until(conflictShown, 8000);
  check(!!asked && (await tab.eval(editorText)) === typed, 'a file changed on disk under an edit keeps the edit and asks');
  await tab.eval('document.getElementById("keepMine").click(), true');
  check(!(await tab.eval(conflictShown)) && (await tab.eval(editorText)) === typed &&
    /every 39 ms/.test(await tab.eval('document.getElementById("info").textContent')), 'Keep mine keeps the edit running');
  const onDisk2 = good.replace('Speed 80', 'Speed 75');
  fs.writeFileSync(path.join(folder, name), onDisk2);
  await tab.until(conflictShown, 8000);
  await tab.eval('document.getElementById("reloadDisk").click(), true');
  const reloaded = await tab.until(editorText + ' === ' + JSON.stringify(onDisk2) +
    ' && /every 24 ms/.test(document.getElementById("info").textContent)', 5000);
  check(!!reloaded, 'Reload takes the text on disk');
  // With no edit in the page, a description changed on disk is loaded again at once.
  fs.writeFileSync(path.join(folder, name), onDisk);
  const followed = await tab.until(editorText + ' === ' + JSON.stringify(onDisk) +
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
  if (flag('--siege')) {
    await checkSiege();
  } else if (flag('--large')) {
    await checkLargeReply();
  } else {
    server = await startServer();
    await checkServer(server);
    await checkBounds(server);
  }
  if (!flag('--server-only') && !flag('--siege') && !flag('--large')) {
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
