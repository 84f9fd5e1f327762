// Chromium driven over the DevTools pipe, for the studios' checks: a browser of its own with a
// new profile, and a tab to navigate, evaluate in, poll and photograph.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts `chromium` from PATH, headless, with its profile in a new folder under `work` and
// `renderFlags` saying how it draws. Chromium will not start as root without --no-sandbox, so it
// is given that flag only then.
export async function startBrowser(work, renderFlags) {
  const profile = fs.mkdtempSync(path.join(work, 'chromium-'));
  const flags = ['--headless', ...renderFlags, '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile, '--remote-debugging-pipe',
    '--window-size=1360,900', '--hide-scrollbars', 'about:blank'];
  if (process.getuid && process.getuid() === 0) flags.unshift('--no-sandbox');
  const child = spawn('chromium', flags, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const toBrowser = child.stdio[3], fromBrowser = child.stdio[4];
  let nextId = 1, buffer = '';
  const pending = new Map();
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
