// The studio page: runs the WebAssembly build of the library on descriptions from the server's
// folder or dropped onto the page, animates them at their own pace, reloads them while they are
// edited here or on disk, and shows why a description does not load.
//
// Test mode, /?texture=NAME&frames=N&format=565|555: draws frames 1..N of the folder's NAME with
// no waiting, then sets data-frame-hash on <body> to the FNV-1a hash of frame N's pixels (and
// data-draw-ms to the mean time of one Draw, data-error when the description did not load).
'use strict';

(async function main() {
  const $ = (id) => document.getElementById(id);
  const params = new URLSearchParams(location.search);
  const testMode = params.has('texture') && params.has('frames');

  const M = await createFluxpaint();
  const api = {
    init: M.cwrap('StudioInit', 'number', ['number']),
    load: M.cwrap('StudioLoad', 'number', ['string']),
    restartRandom: M.cwrap('StudioRestartRandom', null, []),
    pictureFolder: M.cwrap('StudioPictureFolder', null, ['string']),
    reason: M.cwrap('StudioReason', 'string', []),
    stopped: M.cwrap('StudioStopped', 'number', []),
    picture: M.cwrap('StudioPicture', 'string', ['string']),
    width: M._StudioWidth,
    height: M._StudioHeight,
    speed: M._StudioSpeed,
    type: M._StudioType,
    frame: M._StudioFrame,
    draw: M._StudioDraw,
    hash: M.cwrap('StudioFrameHash', 'string', []),
    rgba: M._StudioRgba,
    palette: M._StudioPalette,
    emitters: M._StudioEmitters,
  };
  const TYPE_WATER = 0, TYPE_PAL = 1, TYPE_SKY = 2;

  // Descriptions and pictures live in one in-memory folder, the module's current directory, as
  // the library opens picture names from the current directory.
  M.FS.mkdir('/tex');
  M.FS.chdir('/tex');
  function writeFile(name, data) {
    const parts = name.split('/');
    let dir = '/tex';
    for (const part of parts.slice(0, -1)) {
      dir += '/' + part;
      try { M.FS.mkdir(dir); } catch (e) { /* already there */ }
    }
    M.FS.writeFile('/tex/' + name, data);
  }
  function fileExists(name) {
    try { M.FS.stat('/tex/' + name); return true; } catch (e) { return false; }
  }
  const fileUrl = (name) => 'files/' + name.split('/').map(encodeURIComponent).join('/');
  async function fetchFile(name, asText) {
    const r = await fetch(fileUrl(name), { cache: 'no-store' });
    if (!r.ok) return null;
    return asText ? r.text() : new Uint8Array(await r.arrayBuffer());
  }

  const state = {
    name: '', text: '', diskText: '', fromFolder: true, picture: '', folder: 'the folder',
    format: 565, scale: 4, scaleChosen: false, speedFactor: 1, playing: !testMode, overlay: false,
    lastDraw: 0, drawTimes: [], loaded: false, loads: 0,
  };

  // ---- Loading ----

  // Writes the text as the description NAME, fetches its picture from the folder when it is not
  // here yet, and loads it; the texture on show keeps running when the load fails.
  async function loadText(name, text, refetchPicture) {
    const seq = ++state.loads;
    writeFile(name, text);
    const picture = api.picture(name);
    if (picture && state.fromFolder && (refetchPicture || !fileExists(picture))) {
      const bytes = await fetchFile(picture, false);
      if (bytes) writeFile(picture, bytes);
      // A later edit came in while the picture was on its way: that load speaks for the text.
      if (seq !== state.loads) return false;
    }
    state.picture = picture;
    api.pictureFolder(state.fromFolder ? state.folder : 'the dropped files');
    const ok = api.load(name) === 1;
    if (ok) {
      state.loaded = true;
      state.lastDraw = performance.now();
      state.drawTimes = [];
      showError(null);
      layout();
      if (!testMode) drawFrame();
    } else {
      showError(api.reason(), api.stopped(), text);
    }
    $('state').textContent = ok ? 'loaded' : 'not loaded: the last good texture keeps running';
    return ok;
  }

  async function openFromFolder(name) {
    const text = await fetchFile(name, true);
    if (text === null) {
      showError('cannot fetch ' + name + ' from the folder', -1, '');
      return false;
    }
    state.name = name;
    state.fromFolder = true;
    state.text = text;
    $('conflict').hidden = true;
    $('editor').value = text;
    $('fileName').textContent = name;
    return loadText(name, text, true);
  }

  // Where the last load stopped, placed by the module as the fluxpaint tool places it.
  function lineAndColumn(text, offset) {
    const column = M._StudioStoppedColumn();
    return { line: M._StudioStoppedLine(), column, start: offset - column + 1 };
  }

  function showError(reason, stopped, text) {
    const box = $('error');
    if (reason === null) { box.hidden = true; return; }
    box.hidden = false;
    $('errorReason').textContent = reason;
    if (stopped >= 0 && text !== undefined) {
      const at = Math.min(stopped, text.length);
      const where = lineAndColumn(text, at);
      let end = text.indexOf('\n', where.start);
      if (end < 0) end = text.length;
      const line = text.slice(where.start, end).replace(/\t/g, ' ');
      const atEnd = text.slice(at).trim() === '';
      $('errorWhere').textContent = 'reading stopped at line ' + where.line + ', column ' + where.column +
        (atEnd ? ' (the end of the description)' : '') + '\n' + line + '\n' + ' '.repeat(where.column - 1) + '^';
    } else {
      $('errorWhere').textContent = '';
    }
  }

  // ---- Drawing ----

  const frameCanvas = $('frame');
  const frameContext = frameCanvas.getContext('2d');

  // Until a scale is chosen, the largest that keeps the frame within 512 pixels.
  function autoScale(w, h) {
    if (state.scaleChosen || w <= 0 || h <= 0) return;
    const fit = Math.floor(512 / Math.max(w, h));
    const options = [...$('scale').options].map((o) => Number(o.value)).filter((v) => v <= Math.max(1, fit));
    state.scale = Math.max(...options);
    $('scale').value = String(state.scale);
  }

  function layout() {
    const w = api.width(), h = api.height();
    autoScale(w, h);
    if (w > 0 && h > 0 && (frameCanvas.width !== w || frameCanvas.height !== h)) {
      frameCanvas.width = w;
      frameCanvas.height = h;
    }
    frameCanvas.style.width = frameCanvas.width * state.scale + 'px';
    frameCanvas.style.height = frameCanvas.height * state.scale + 'px';
    const type = api.type();
    $('overlayLabel').hidden = type !== TYPE_WATER;
    $('paletteBox').hidden = type !== TYPE_PAL;
    const kind = type === TYPE_WATER ? 'water' : type === TYPE_PAL ? 'palette' : type === TYPE_SKY ? 'sky (draws nothing)' : '';
    $('info').textContent = kind && type !== TYPE_SKY
      ? kind + ', ' + w + '×' + h + ', a frame every ' + api.speed() + ' ms'
      : kind;
    if (type === TYPE_PAL) drawPalette();
  }

  function timedDraw() {
    const t0 = performance.now();
    api.draw();
    const dt = performance.now() - t0;
    state.drawTimes.push(dt);
    if (state.drawTimes.length > 120) state.drawTimes.shift();
  }

  function render(overlay = state.overlay) {
    const w = api.width(), h = api.height();
    $('frameNo').textContent = api.frame();
    if (state.drawTimes.length) {
      const mean = state.drawTimes.reduce((a, b) => a + b, 0) / state.drawTimes.length;
      $('drawMs').textContent = mean.toFixed(3);
    }
    if (w <= 0 || h <= 0) return;
    const ptr = api.rgba(overlay ? 1 : 0);
    // A fresh view each time: the module's memory may have grown and moved.
    const bytes = new Uint8ClampedArray(M.HEAPU8.buffer, ptr, w * h * 4);
    frameContext.putImageData(new ImageData(bytes, w, h), 0, 0);
  }

  function drawFrame() {
    if (!state.loaded) return;
    timedDraw();
    render();
  }

  // One Draw every GetSpeed() milliseconds, scaled by the speed factor; a stalled tab does not
  // catch up afterwards.
  function tick(now) {
    if (state.playing && state.loaded) {
      const interval = Math.max(0, api.speed()) / state.speedFactor;
      let drawn = 0;
      if (interval <= 0) {
        timedDraw();
        drawn = 1;
      } else {
        while (now - state.lastDraw >= interval && drawn < 8) {
          timedDraw();
          state.lastDraw += interval;
          drawn++;
        }
        if (now - state.lastDraw > 250) state.lastDraw = now;
      }
      if (drawn) render();
    }
    requestAnimationFrame(tick);
  }

  // 16-bit pixel to [r, g, b] in the format in force, channels widened by repeating top bits.
  function toRgb(p) {
    let r, g, b;
    if (state.format === 555) {
      r = (p >> 10) & 31; g = (p >> 5) & 31; b = p & 31; g = (g << 3) | (g >> 2);
    } else {
      r = (p >> 11) & 31; g = (p >> 5) & 63; b = p & 31; g = (g << 2) | (g >> 4);
    }
    return [(r << 3) | (r >> 2), g, (b << 3) | (b >> 2)];
  }

  // The 256 entries from intensity 0 on the left to 255 on the right, each emitter kind marked
  // at the intensity it stamps.
  function drawPalette() {
    const ptr = api.palette();
    const canvas = $('palette');
    const ctx = canvas.getContext('2d');
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    if (!ptr) return;
    // A margin of 4 on each side leaves room for a marker at either end.
    const entries = new Uint16Array(M.HEAPU8.buffer, ptr, 256);
    for (let i = 0; i < 256; i++) {
      const [r, g, b] = toRgb(entries[i]);
      ctx.fillStyle = 'rgb(' + r + ',' + g + ',' + b + ')';
      ctx.fillRect(i + 4, 0, 1, 24);
    }
    const e = new Int32Array(M.HEAPU8.buffer, api.emitters(), 8);
    const kinds = [['rect', e[0], e[1]], ['line', e[2], e[3]], ['walk', e[4], e[5]], ['particles', e[6], e[7]]];
    const notes = [];
    ctx.fillStyle = '#fff';
    for (const [label, count, intensity] of kinds) {
      if (count <= 0) continue;
      const x = 4 + (intensity & 255);
      ctx.beginPath();
      ctx.moveTo(x + 0.5, 25);
      ctx.lineTo(x - 3.5, 35);
      ctx.lineTo(x + 4.5, 35);
      ctx.closePath();
      ctx.fill();
      notes.push(label + ' ' + count + ' at ' + (intensity & 255));
    }
    $('emitters').textContent = notes.length ? 'emitters: ' + notes.join(', ') : 'no emitters';
  }

  // ---- Controls ----

  $('play').onclick = () => {
    state.playing = !state.playing;
    state.lastDraw = performance.now();
    $('play').textContent = state.playing ? 'Pause' : 'Play';
  };
  $('step').onclick = () => {
    state.playing = false;
    $('play').textContent = 'Play';
    drawFrame();
  };
  $('restart').onclick = () => { if (state.name) loadText(state.name, $('editor').value, false); };
  $('scale').onchange = (ev) => {
    state.scale = Number(ev.target.value);
    state.scaleChosen = true;
    layout();
  };
  $('speed').onchange = (ev) => { state.speedFactor = Number(ev.target.value); };
  $('overlay').onchange = (ev) => { state.overlay = ev.target.checked; render(); };
  $('format').onchange = (ev) => {
    state.format = Number(ev.target.value);
    api.init(state.format);
    if (state.name) loadText(state.name, $('editor').value, false);
  };
  $('textures').onchange = (ev) => openFromFolder(ev.target.value);

  let editTimer = 0;
  $('editor').addEventListener('input', () => {
    clearTimeout(editTimer);
    $('state').textContent = 'editing…';
    editTimer = setTimeout(() => {
      if (state.name) loadText(state.name, $('editor').value, false);
    }, 300);
  });

  function download(blob, name) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = name;
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  }
  $('saveText').onclick = () => download(new Blob([$('editor').value], { type: 'text/plain' }), state.name || 'texture.txt');
  // The frame itself, without the height overlay.
  $('savePng').onclick = () => {
    render(false);
    frameCanvas.toBlob((blob) => {
      const base = (state.name || 'texture').replace(/\.[^.]*$/, '');
      download(blob, base + '_frame' + api.frame() + '.png');
    }, 'image/png');
    render();
  };

  // Dropped files join the in-memory folder under their own names; a dropped description is
  // opened, a dropped picture reloads the description on show.
  document.addEventListener('dragover', (ev) => { ev.preventDefault(); document.body.classList.add('dragging'); });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', async (ev) => {
    ev.preventDefault();
    document.body.classList.remove('dragging');
    let description = null;
    for (const file of ev.dataTransfer.files) {
      const name = file.name.replace(/[\\/]/g, '_');
      if (/\.pcx$/i.test(name)) writeFile(name, new Uint8Array(await file.arrayBuffer()));
      else description = { name, text: await file.text() };
    }
    if (description) {
      state.name = description.name;
      state.fromFolder = false;
      $('editor').value = description.text;
      $('fileName').textContent = description.name + ' (dropped)';
    }
    if (state.name) loadText(state.name, $('editor').value, false);
  });

  // ---- The folder ----

  async function listFolder() {
    const r = await fetch('api/list', { cache: 'no-store' });
    if (!r.ok) return [];
    const list = await r.json();
    $('folder').textContent = list.folder;
    state.folder = list.folder;
    const select = $('textures');
    const chosen = select.value || state.name;
    select.textContent = '';
    for (const name of list.textures) {
      const option = document.createElement('option');
      option.value = option.textContent = name;
      select.appendChild(option);
    }
    if (chosen && list.textures.includes(chosen)) select.value = chosen;
    return list.textures;
  }

  // The server names each file of the folder that changed on disk; the description on show is
  // read again when it or its picture is among them.
  function followFolder() {
    const events = new EventSource('api/events');
    events.addEventListener('change', async (ev) => {
      const names = JSON.parse(ev.data);
      if (names.some((n) => /\.txt$/i.test(n) && !fileExists(n))) listFolder();
      if (!state.fromFolder || !state.name) return;
      if (names.includes(state.name)) {
        const name = state.name;
        const text = await fetchFile(name, true);
        if (text === null || name !== state.name) return;
        const edited = $('editor').value !== state.text;
        const before = state.text;
        state.text = text;
        if (!edited) {
          $('editor').value = text;
          loadText(name, text, names.includes(state.picture));
        } else if (text !== before && text !== $('editor').value) {
          // The page holds an edit of its own: it is never replaced unasked.
          state.diskText = text;
          $('conflict').hidden = false;
        }
      } else if (state.picture && names.includes(state.picture)) {
        loadText(state.name, $('editor').value, true);
      }
    });
  }

  // The file changed on disk while the page held an edit: take the disk's text, or keep the edit.
  $('reloadDisk').addEventListener('click', () => {
    $('conflict').hidden = true;
    $('editor').value = state.diskText;
    loadText(state.name, state.diskText, true);
  });
  $('keepMine').addEventListener('click', () => { $('conflict').hidden = true; });

  // ---- Start ----

  if (testMode) {
    state.format = params.get('format') === '555' ? 555 : 565;
    $('format').value = String(state.format);
    api.init(state.format);
    api.restartRandom();
    const name = params.get('texture');
    const frames = Math.max(1, parseInt(params.get('frames'), 10) || 1);
    await listFolder();
    $('textures').value = name;
    $('play').textContent = 'Play';
    if (await openFromFolder(name)) {
      const t0 = performance.now();
      for (let i = 0; i < frames; i++) api.draw();
      const t1 = performance.now();
      render();
      $('drawMs').textContent = ((t1 - t0) / frames).toFixed(3);
      document.body.dataset.drawMs = ((t1 - t0) / frames).toFixed(4);
      document.body.dataset.frameHash = api.hash();
    } else {
      document.body.dataset.error = $('errorReason').textContent || api.reason();
    }
    document.body.dataset.done = '1';
    requestAnimationFrame(tick);
    return;
  }

  api.init(state.format);
  const names = await listFolder();
  const wanted = params.get('open');
  const first = wanted && names.includes(wanted) ? wanted : names[0];
  if (first) {
    $('textures').value = first;
    await openFromFolder(first);
  }
  followFolder();
  requestAnimationFrame(tick);
  document.body.dataset.ready = '1';
})();
