// The scene studio page: draws the world that `stagewire studio` runs natively, frame by frame,
// and edits the scene's text. The server announces each frame on /api/events; the page fetches
// the newest state when it has drawn the last one, so a slow page skips frames instead of
// falling behind. ?frames=N (test mode) runs N frames from the start and sets data-world-hash;
// ?bench=N draws N made-up things moving, with no server, and sets data-fps.
import * as THREE from 'three';
import { OrbitControls } from './OrbitControls.js';
import { canonical, fnv1a64 } from './canonical.js';

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);
const testFrames = params.has('frames') ? parseInt(params.get('frames'), 10) : -1;
const benchThings = params.has('bench') ? parseInt(params.get('bench'), 10) : 0;

// ---- The 3D view ----

const canvas = $('world');
// No multisampling: with 10,000 things a software renderer spends most of a frame on it.
const renderer = new THREE.WebGLRenderer({ canvas, antialias: benchThings === 0 && params.get('antialias') !== '0' });
renderer.setSize(canvas.clientWidth, canvas.clientHeight, false);
const view = new THREE.Scene();
const orbit = new THREE.PerspectiveCamera(50, canvas.clientWidth / canvas.clientHeight, 0.1, 5000);
orbit.position.set(25, 30, 40);
const controls = new OrbitControls(orbit, canvas);
view.add(new THREE.AmbientLight(0xffffff, 0.6));
const sun = new THREE.DirectionalLight(0xffffff, 1.2);
sun.position.set(30, 60, 20);
view.add(sun);
view.add(new THREE.GridHelper(60, 30, 0x335566, 0x223344));

const white = new THREE.Color(1, 1, 1);
const highlight = new THREE.Color(1, 0.85, 0.3);
const kindShapes = {
  object: new THREE.BoxGeometry(1, 1, 1),
  actor: new THREE.CylinderGeometry(0.35, 0.5, 1.8, 12),
  light: new THREE.SphereGeometry(0.45, 12, 8),
  camera: new THREE.BoxGeometry(0.8, 0.6, 1.2),
};
// One instanced mesh per kind, grown as needed: one draw call however many things there are.
const meshes = {};
function meshFor(kind, count) {
  let m = meshes[kind];
  if (m && m.instanceMatrix.count >= count) return m;
  if (m) {
    view.remove(m);
    m.dispose();
  }
  const capacity = Math.max(16, count * 2);
  m = new THREE.InstancedMesh(kindShapes[kind], new THREE.MeshLambertMaterial({ color: 0xffffff }), capacity);
  m.setColorAt(0, white);
  m.count = 0;
  m.userData.things = [];
  m.frustumCulled = false;
  view.add(m);
  meshes[kind] = m;
  return m;
}
const lineMaterial = new THREE.LineBasicMaterial({ vertexColors: true });
const lines = new THREE.LineSegments(new THREE.BufferGeometry(), lineMaterial);
view.add(lines);

let world = null;       // the state drawn
let previous = null;    // the one before, to see what this frame changed
let changed = new Set();
let picked = -1;

// The scene's colours are as a screen shows them.
const srgb = (r, g, b) => new THREE.Color().setRGB(r, g, b, THREE.SRGBColorSpace);
const vec = (a, i = 0) => new THREE.Vector3(a?.[i] ?? 0, a?.[i + 1] ?? 0, a?.[i + 2] ?? 0);
const deg = Math.PI / 180;

// A thing's colour, into `into` (a new colour when not given).
function colourOf(t, into = new THREE.Color()) {
  const c = t.type === 'light' ? t.light_colour : t.colour;
  if (!c || (c[0] === 0 && c[1] === 0 && c[2] === 0)) return into.setRGB(0.6, 0.65, 0.7, THREE.SRGBColorSpace);
  const scale = c[0] > 1 || c[1] > 1 || c[2] > 1 ? 1 / 255 : 1;  // some colours are bytes
  return into.setRGB(Math.min(1, c[0] * scale), Math.min(1, c[1] * scale), Math.min(1, c[2] * scale), THREE.SRGBColorSpace);
}

// Where each thing of the drawn state sits: its mesh and instance, or none (a path).
let slots = [], layout = '', lineThings = [];
const m4 = new THREE.Matrix4(), q = new THREE.Quaternion(), e = new THREE.Euler(), s3 = new THREE.Vector3();
const p3 = new THREE.Vector3(), colour = new THREE.Color();

function place(t, index, m, i) {
  const at = t.type === 'camera' ? t.eye || [0, 0, 0] : t.position || [0, 0, 0];
  p3.set(at[0], at[1], at[2]);
  e.set((t.triple?.[0] ?? 0) * deg, (t.triple?.[1] ?? 0) * deg, (t.triple?.[2] ?? 0) * deg);
  q.setFromEuler(e);
  // An object is a box scaled by its parts: wider for more parts, taller for more elements.
  const parts = t.parts || [1, 1];
  if (t.type === 'object') s3.set(0.6 + 0.4 * parts[0], 0.6 + 0.2 * Math.min(parts[1], 20), 0.6 + 0.4 * parts[0]);
  else s3.set(1, 1, 1);
  m4.compose(p3, q, s3);
  m.setMatrixAt(i, m4);
  m.setColorAt(i, index === picked || changed.has(index) ? highlight : colourOf(t, colour));
}

// Draws a state. When the things are the same kinds in the same order as last time and only
// `dirty` (indices) differ, only their instances are written and sent to the GPU: sending every
// instance of a large world each frame costs far more than drawing it.
function draw(state, dirty) {
  const kinds = state.things.map((t) => t.type).join(',');
  const partial = dirty && kinds === layout && dirty.size * 10 < state.things.length;
  if (partial) {
    // Only the changed instances go to the GPU, each as its own range: what a frame costs is
    // the bytes sent, and one span from the first change to the last can be the whole buffer.
    const touched = new Set();
    let lineChange = false;
    for (const index of dirty) {
      const slot = slots[index], t = state.things[index];
      if (!slot) {
        lineChange = true;
        continue;
      }
      if (!touched.has(slot.m)) {
        touched.add(slot.m);
        slot.m.instanceMatrix.clearUpdateRanges();
        slot.m.instanceColor.clearUpdateRanges();
      }
      place(t, index, slot.m, slot.i);
      slot.m.instanceMatrix.addUpdateRange(slot.i * 16, 16);
      slot.m.instanceColor.addUpdateRange(slot.i * 3, 3);
      if (t.type === 'light' || t.type === 'camera') lineChange = true;
    }
    for (const m of touched) {
      m.instanceMatrix.needsUpdate = true;
      m.instanceColor.needsUpdate = true;
      m.boundingSphere = null;
    }
    if (lineChange) drawLines(state);
    return;
  }
  layout = kinds;
  const counts = { object: 0, actor: 0, light: 0, camera: 0 };
  for (const t of state.things) if (t.type in counts) counts[t.type]++;
  for (const kind of Object.keys(counts)) {
    const m = meshFor(kind, counts[kind]);
    m.count = 0;
    m.userData.things = [];
  }
  slots = [];
  state.things.forEach((t, index) => {
    if (t.type === 'path') return;
    const m = meshes[t.type] || meshes.object;
    const i = m.count++;
    place(t, index, m, i);
    m.userData.things[i] = index;
    slots[index] = { m, i };
  });
  for (const m of Object.values(meshes)) {
    // Only the instances in use go to the GPU. Culling would compute the bounds of every
    // instance each frame; picking computes them when it needs them.
    m.instanceMatrix.clearUpdateRanges();
    m.instanceMatrix.addUpdateRange(0, Math.max(1, m.count) * 16);
    m.instanceMatrix.needsUpdate = true;
    if (m.instanceColor) {
      m.instanceColor.clearUpdateRanges();
      m.instanceColor.addUpdateRange(0, Math.max(1, m.count) * 3);
      m.instanceColor.needsUpdate = true;
    }
    m.boundingSphere = null;
  }
  drawLines(state);
  const bg = state.background || [0, 0, 0];
  view.background = srgb(bg[0] / 255, bg[1] / 255, bg[2] / 255);
}

// Paths, light cones and camera frustums, as one set of line segments.
function drawLines(state) {
  const segments = [], colours = [];
  const segment = (a, b, c) => {
    segments.push(a.x, a.y, a.z, b.x, b.y, b.z);
    colours.push(c.r, c.g, c.b, c.r, c.g, c.b);
  };
  const green = new THREE.Color(0.3, 0.9, 0.6);
  for (const t of state.things) {
    if (t.type === 'path') {
      const n = (t.nodes || []).length / 3;
      for (let i = 0; i + 1 < n; i++) segment(vec(t.nodes, i * 3), vec(t.nodes, i * 3 + 3), green);
    } else if (t.type === 'light' && t.cone && t.direction) {
      const p = vec(t.position), d = vec(t.direction).normalize();
      if (d.lengthSq() === 0) continue;
      const c = colourOf(t).multiplyScalar(0.4 + 0.6 * Math.min(1, t.level ?? 1));
      const side = Math.abs(d.y) < 0.9 ? new THREE.Vector3(0, 1, 0) : new THREE.Vector3(1, 0, 0);
      const u = new THREE.Vector3().crossVectors(d, side).normalize(), w = new THREE.Vector3().crossVectors(d, u);
      const half = Math.max(t.cone[0], t.cone[1], 10) / 2 * deg, length = 6;
      for (let k = 0; k < 8; k++) {
        const a = (k / 8) * Math.PI * 2;
        const rim = d.clone().multiplyScalar(Math.cos(half)).add(u.clone().multiplyScalar(Math.sin(half) * Math.cos(a)))
          .add(w.clone().multiplyScalar(Math.sin(half) * Math.sin(a))).multiplyScalar(length).add(p);
        segment(p, rim, c);
      }
    } else if (t.type === 'camera') {
      const eye = vec(t.eye), target = vec(t.target);
      const c = new THREE.Color(0.9, 0.9, 0.9);
      const corners = frustum(t).map((v) => v.add(eye));
      for (let k = 0; k < 4; k++) {
        segment(eye, corners[k], c);
        segment(corners[k], corners[(k + 1) % 4], c);
      }
      segment(eye, target, new THREE.Color(0.5, 0.5, 0.9));
    }
  }
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.Float32BufferAttribute(segments, 3));
  g.setAttribute('color', new THREE.Float32BufferAttribute(colours, 3));
  lines.geometry.dispose();
  lines.geometry = g;
}

function fovOf(t) {
  const v = t.values?.[0];
  return v >= 10 && v <= 120 ? v : 60;
}

// The corners of the camera's view at 4 units, relative to its eye.
function frustum(t) {
  const eye = vec(t.eye), dir = vec(t.target).sub(eye).normalize();
  const up = Math.abs(dir.y) > 0.99 ? new THREE.Vector3(0, 0, 1) : new THREE.Vector3(0, 1, 0);
  const right = new THREE.Vector3().crossVectors(dir, up).normalize(), top = new THREE.Vector3().crossVectors(right, dir);
  const h = Math.tan((fovOf(t) * deg) / 2) * 4, w = h * 1.5;
  return [[1, 1], [-1, 1], [-1, -1], [1, -1]].map(([a, b]) =>
    dir.clone().multiplyScalar(4).add(right.clone().multiplyScalar(a * w)).add(top.clone().multiplyScalar(b * h)));
}

const through = new THREE.PerspectiveCamera(60, canvas.clientWidth / canvas.clientHeight, 0.1, 5000);
function activeCamera() {
  const cam = $('lookThrough').checked && world && world.things.find((t) => t.role) ;
  if (!cam) return orbit;
  through.position.copy(vec(cam.eye));
  through.fov = fovOf(cam);
  through.updateProjectionMatrix();
  through.lookAt(vec(cam.target));
  return through;
}

// Names over the things; past a few hundred they would hide the view, so only the first are shown.
function drawLabels(camera) {
  const box = $('labels');
  if (!$('showLabels').checked || !world) {
    box.textContent = '';
    return;
  }
  const shownThings = world.things.slice(0, 200);
  while (box.children.length < shownThings.length) box.appendChild(document.createElement('span'));
  while (box.children.length > shownThings.length) box.lastChild.remove();
  shownThings.forEach((t, i) => {
    const at = t.type === 'camera' ? vec(t.eye) : t.type === 'path' ? vec(t.nodes, 0) : vec(t.position);
    const v = at.project(camera);
    const el = box.children[i];
    if (v.z > 1 || Math.abs(v.x) > 1.1 || Math.abs(v.y) > 1.1) {
      el.style.display = 'none';
      return;
    }
    el.style.display = '';
    el.style.left = ((v.x + 1) / 2) * canvas.clientWidth + 'px';
    el.style.top = ((1 - v.y) / 2) * canvas.clientHeight + 'px';
    if (el.textContent !== t.name) el.textContent = t.name;
  });
}

let drawn = 0, fpsStart = performance.now(), renderMs = 0, renders = 0;
function animate() {
  const camera = activeCamera();
  const r0 = performance.now();
  renderer.render(view, camera);
  renderMs += performance.now() - r0;
  renders++;
  document.body.dataset.renderMs = (renderMs / renders).toFixed(2);
  drawLabels(camera);
  drawn++;
  const now = performance.now();
  if (now - fpsStart >= 1000) {
    $('drawFps').textContent = ((drawn * 1000) / (now - fpsStart)).toFixed(1);
    drawn = 0;
    fpsStart = now;
  }
  requestAnimationFrame(animate);
}

// ---- Picking and the details ----

const raycaster = new THREE.Raycaster();
canvas.addEventListener('click', (ev) => {
  const r = canvas.getBoundingClientRect();
  const p = new THREE.Vector2(((ev.clientX - r.left) / r.width) * 2 - 1, -((ev.clientY - r.top) / r.height) * 2 + 1);
  raycaster.setFromCamera(p, activeCamera());
  const hits = raycaster.intersectObjects(Object.values(meshes), false);
  if (hits.length && hits[0].instanceId !== undefined) pick(hits[0].object.userData.things[hits[0].instanceId]);
});
$('thingList').addEventListener('change', () => pick(parseInt($('thingList').value, 10)));

function pick(index) {
  picked = index;
  $('thingList').value = String(index);
  showDetails();
  if (world) draw(world);
}

function valueText(v) {
  return Array.isArray(v) ? v.join(' ') : typeof v === 'string' ? JSON.stringify(v) : String(v);
}

function showDetails() {
  const box = $('details');
  const t = world && world.things[picked];
  if (!t) {
    box.innerHTML = '<span class="muted">Pick a thing in the view or the list.</span>';
    return;
  }
  const before = previous && previous.things[picked];
  const rows = [];
  const row = (text, isChanged) => {
    const d = document.createElement('div');
    d.textContent = text;
    if (isChanged) d.className = 'changed';
    rows.push(d);
  };
  row(`${t.type} "${t.name}"`);
  for (const k of Object.keys(t).sort()) {
    if (k === 'lines' || k === 'type' || k === 'name') continue;
    row(`  ${k} ${valueText(t[k])}`, before && canonical(before[k]) !== canonical(t[k]));
  }
  t.lines.forEach((l, i) => {
    const was = before?.lines?.[i];
    if (l.instruction) return row(`  line ${i + 1} instruction ${l.words.join(' ')}`);
    if (!l.bound) return row(`  unbound ${l.library}.${l.function} (no loaded plug-in has it)`);
    row(`  line ${i + 1} ${l.library}.${l.function} state ${l.state}`, was && was.state !== l.state);
    l.values.forEach((v, j) => row(`      ${v.name} = ${valueText(v.value)}`, was && canonical(was.values?.[j]) !== canonical(v)));
  });
  box.replaceChildren(...rows);
}

function listThings() {
  const list = $('thingList');
  const names = world.things.map((t, i) => `${i}:${t.type}:${t.name}`).join('\n');
  if (list.dataset.names === names) return;
  list.dataset.names = names;
  list.replaceChildren(...world.things.slice(0, 2000).map((t, i) => {
    const o = document.createElement('option');
    o.value = String(i);
    o.textContent = `${t.type} ${t.name}`;
    return o;
  }));
}

function take(state) {
  previous = world;
  world = state;
  const before = changed;
  changed = new Set();
  let dirty = null;
  if (previous && previous.things.length === state.things.length) {
    state.things.forEach((t, i) => {
      if (canonical(t) !== canonical(previous.things[i])) changed.add(i);
    });
    // What changed now, and what was highlighted for changing before.
    dirty = new Set([...changed, ...before]);
  }
  $('frameNo').textContent = String(state.frame);
  listThings();
  draw(state, dirty);
  showDetails();
}

// ---- The server ----

const post = (path, body) =>
  fetch(path, { method: 'POST', headers: { 'X-Stagewire-Studio': '1', 'Content-Type': 'text/plain' }, body });

let fetching = false, wanted = false;
async function fetchState() {
  if (fetching) {
    wanted = true;
    return;
  }
  fetching = true;
  try {
    const r = await fetch('/api/state', { cache: 'no-store' });
    if (r.ok) take(JSON.parse(await r.text()));
  } finally {
    fetching = false;
  }
  if (wanted) {
    wanted = false;
    fetchState();
  }
}

function showInfo(info) {
  $('sceneName').textContent = info.scene;
  $('folder').textContent = info.folder;
  $('play').textContent = info.playing ? 'Pause' : 'Play';
  $('speed').value = String(info.speed);
  const list = $('messages');
  list.replaceChildren(...info.messages.map((m) => {
    const li = document.createElement('li');
    li.textContent = m;
    return li;
  }));
}

async function control(what) {
  const r = await post('/api/control?do=' + what, '');
  if (r.ok) showInfo(await r.json());
  await fetchState();
}

let playing = true;
$('play').addEventListener('click', () => control(playing ? 'pause' : 'play'));
$('step').addEventListener('click', () => control('step'));
$('restart').addEventListener('click', () => control('restart'));
$('speed').addEventListener('change', () => control('speed&value=' + $('speed').value));

// ---- The scene's text ----

const editor = $('editor');
let edited = false;  // the person's text: never replaced by what is on disk unless they ask
let timer = 0;

async function loadText() {
  const r = await fetch('/api/text', { cache: 'no-store' });
  editor.value = await r.text();
  $('state').textContent = r.ok ? 'as on disk' : 'the scene does not read: ' + editor.value.trim();
  edited = false;
  $('disk').hidden = true;
}

editor.addEventListener('input', () => {
  edited = true;
  $('state').textContent = 'edited';
  clearTimeout(timer);
  timer = setTimeout(build, 300);
});

async function build() {
  const r = await post('/api/text', editor.value);
  const answer = r.ok ? await r.json() : { ok: false, where: '', error: await r.text() };
  $('error').hidden = answer.ok;
  if (answer.ok) {
    $('state').textContent = 'edited, merged';
    return;
  }
  $('state').textContent = 'edited, not merged: the last good world keeps running';
  $('errorReason').textContent = (answer.where ? 'line ' + answer.where.replace(':', ', column ') + ': ' : '') + answer.error;
  const line = parseInt(answer.where, 10);
  $('errorWhere').textContent = line > 0 ? editor.value.split('\n')[line - 1] ?? '' : '';
}

$('useDisk').addEventListener('click', async () => {
  if (!confirm('Replace your edit with the scene on disk?')) return;
  await control('disk');
  await loadText();
});

$('saveText').addEventListener('click', () => {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([editor.value], { type: 'text/plain' }));
  a.download = ($('sceneName').textContent || 'scene').replace(/\.[^.]*$/, '') + '.txt';
  a.click();
});

// ---- Starting ----

function listen() {
  const events = new EventSource('/api/events');
  events.addEventListener('open', () => ($('connection').textContent = 'connected'));
  events.addEventListener('error', () => ($('connection').textContent = 'not connected (is stagewire studio running?)'));
  events.addEventListener('frame', (ev) => {
    const f = JSON.parse(ev.data);
    playing = f.playing;
    $('play').textContent = f.playing ? 'Pause' : 'Play';
    $('scriptMs').textContent = f.ms.toFixed(3);
    if (testFrames < 0 || document.body.dataset.worldHash) fetchState();
  });
  events.addEventListener('reload', async (ev) => {
    const r = JSON.parse(ev.data);
    $('info').textContent = 'reloaded: ' + r.changed;
    const info = await (await fetch('/api/info', { cache: 'no-store' })).json();
    showInfo(info);
    if (r.scene && !edited) await loadText();
    else if (r.scene) $('disk').hidden = false;
    fetchState();
  });
  events.addEventListener('disk', () => {
    if (edited) $('disk').hidden = false;
    else loadText();
  });
}

// Made-up things for measuring the drawing alone: a grid of boxes of which `moving` (all unless
// ?moving=M) turn and bob every frame.
function bench(n) {
  const moving = Math.min(n, params.has('moving') ? parseInt(params.get('moving'), 10) : n);
  const side = Math.ceil(Math.sqrt(n));
  const things = [];
  for (let i = 0; i < n; i++)
    things.push({ type: 'object', name: 'box ' + i, position: [(i % side) - side / 2, 0, Math.floor(i / side) - side / 2],
      triple: [0, 0, 0], colour: [0.2 + (i % 7) / 10, 0.5, 0.8, 1], lines: [] });
  $('showLabels').checked = false;
  orbit.position.set(side * 0.6, side * 0.5, side * 0.6);
  let frame = 0, drawMs = 0;
  const start = performance.now();
  const step = () => {
    frame++;
    const dirty = new Set();
    for (let k = 0; k < moving; k++) {
      const i = Math.floor((k * n) / moving);
      things[i].triple[1] = (frame * 3 + i) % 360;
      things[i].position[1] = Math.sin((frame + i) / 10);
      dirty.add(i);
    }
    world = { frame, background: [10, 20, 30, 255], things };
    const t0 = performance.now();
    draw(world, frame === 1 ? null : dirty);
    drawMs += performance.now() - t0;
    $('frameNo').textContent = String(frame);
    const seconds = (performance.now() - start) / 1000;
    if (seconds >= 5 && !document.body.dataset.fps) {
      document.body.dataset.drawMs = (drawMs / frame).toFixed(2);
      document.body.dataset.fps = (frame / seconds).toFixed(1);
    }
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

async function start() {
  requestAnimationFrame(animate);
  if (benchThings > 0) return bench(benchThings);
  listen();
  showInfo(await (await fetch('/api/info', { cache: 'no-store' })).json());
  await loadText();
  if (testFrames >= 0) {
    await post('/api/control?do=run&frames=' + testFrames, '');
    const text = await (await fetch('/api/state', { cache: 'no-store' })).text();
    const state = JSON.parse(text);
    take(state);
    if (state.frame === testFrames) document.body.dataset.worldHash = fnv1a64(canonical(state));
    else document.body.dataset.worldHash = 'frame ' + state.frame + ' instead of ' + testFrames;
    return;
  }
  await fetchState();
}
start();
