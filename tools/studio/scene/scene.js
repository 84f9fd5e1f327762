// The scene studio page: draws the world that `stagewire studio` runs natively, frame by frame,
// and edits the scene's text. The server announces each frame on /api/events; the page fetches
// the newest state when it has drawn the last one, so a slow page skips frames instead of
// falling behind. ?frames=N (test mode) runs N frames from the start and sets data-world-hash;
// ?bench=N draws N made-up things moving, with no server, and sets data-fps; ?picture compares
// the drawing of a few made-up things with three.js's own meshes and sets data-picture.
import * as THREE from 'three';
import { OrbitControls } from './OrbitControls.js';
import { canonical, fnv1a64 } from './canonical.js';

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);
const testFrames = params.has('frames') ? parseInt(params.get('frames'), 10) : -1;
const benchThings = params.has('bench') ? parseInt(params.get('bench'), 10) : 0;
const picture = params.has('picture');

// ---- The 3D view ----

const canvas = $('world');
// No multisampling: with 10,000 things a software renderer spends most of a frame on it.
const renderer = new THREE.WebGLRenderer({ canvas, antialias: benchThings === 0 && !picture && params.get('antialias') !== '0' });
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

const highlight = new THREE.Color(1, 0.85, 0.3);
// A box for picking: its 8 corners, two triangles a face, counter-clockwise seen from outside
// (+z, -z, +x, -x, +y, -y). It is drawn as the three faces that can face the eye (below).
function cornerBox(w, h, d) {
  const g = new THREE.BufferGeometry(), x = w / 2, y = h / 2, z = d / 2;
  g.setAttribute('position', new THREE.Float32BufferAttribute(
    [-x, -y, -z, x, -y, -z, x, y, -z, -x, y, -z, -x, -y, z, x, -y, z, x, y, z, -x, y, z], 3));
  g.setIndex([4, 5, 6, 4, 6, 7, 0, 3, 2, 0, 2, 1, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3, 3, 7, 6, 3, 6, 2, 0, 1, 5, 0, 5, 4]);
  g.userData.half = new THREE.Vector3(x, y, z);
  return g;
}

// The faces a box is drawn with: one for each axis k, its corners at 1 on k and -1 or 1 on the
// others, counter-clockwise seen from +k; attribute `axis` is k. The vertex shader turns a face
// half a turn (about the axis after k) to the box's other side when the eye is there: of two
// opposite faces only the one on the eye's side can face it, so half of the triangles a software
// renderer would set up and then cull are never sent.
function faceBox() {
  const g = new THREE.BufferGeometry(), position = [], axis = [];
  for (let k = 0; k < 3; k++)
    for (const [u, v] of [[-1, -1], [1, -1], [1, 1], [-1, 1]]) {
      const p = [0, 0, 0];
      p[k] = 1, p[(k + 1) % 3] = u, p[(k + 2) % 3] = v;
      position.push(...p);
      axis.push(k);
    }
  g.setAttribute('position', new THREE.Float32BufferAttribute(position, 3));
  g.setAttribute('axis', new THREE.Float32BufferAttribute(axis, 1));
  g.setIndex([0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11]);
  return g;
}
const kindShapes = {
  object: cornerBox(1, 1, 1),
  actor: new THREE.CylinderGeometry(0.35, 0.5, 1.8, 12),
  light: new THREE.SphereGeometry(0.45, 12, 8),
  camera: cornerBox(0.8, 0.6, 1.2),
};
// Each kind of thing is one mesh drawn with one call. Its geometry holds `batch` copies of the
// shape, each vertex knowing its copy, and is drawn instanced, one instance per `batch` things: a
// software renderer pays for every instance as for a draw of its own, so 10,000 instances of a box
// cost several times what 40 of 256 boxes do. What places each thing is read by the vertex shader
// from two float textures, one row per instance and two texels per thing: `motion` (position;
// rotation as a quaternion) and `look` (scale; colour), so a thing that moves sends 32 bytes and
// its look is sent only when it changes. Unused copies have scale 0 and draw nothing.
const batch = 256;
const shader = {
  pars: `uniform highp sampler2D thingMotion, thingLook;
attribute float copy;
vec3 turn(vec4 q, vec3 v) { return v + 2.0 * cross(q.xyz, cross(q.xyz, v) + q.w * v); }
`,
  fetch: `ivec2 at = ivec2(int(copy) * 2, gl_InstanceID);
vec4 place = texelFetch(thingMotion, at, 0), rotation = texelFetch(thingMotion, at + ivec2(1, 0), 0);
vec4 size = texelFetch(thingLook, at, 0);
vColor = texelFetch(thingLook, at + ivec2(1, 0), 0).rgb;
`,
  // The normal as a matrix of rotation and scale carries it: turned, over the scale.
  normal: 'vec3 objectNormal = turn(rotation, normal / size.xyz);',
  position: 'vec3 transformed = turn(rotation, position * size.xyz) + place.xyz;',
  // A box's faces are flat: their normals come per pixel (flat shading).
  boxPars: `uniform vec3 boxHalf;
attribute float axis;
`,
  boxNormal: 'vec3 objectNormal = vec3(0.0, 0.0, 1.0);',
  boxPosition: `int k = int(axis);
vec3 eye = turn(vec4(-rotation.xyz, rotation.w), cameraPosition - place.xyz);
float side = k == 0 ? eye.x : k == 1 ? eye.y : eye.z;
vec3 corner = side >= 0.0 ? position : position * (k == 0 ? vec3(-1, -1, 1) : k == 1 ? vec3(1, -1, -1) : vec3(-1, 1, -1));
vec3 transformed = turn(rotation, corner * boxHalf * size.xyz) + place.xyz;`,
};

function batchGeometry(shape) {
  const g = new THREE.InstancedBufferGeometry();
  const n = shape.attributes.position.count, index = shape.index.array;
  for (const [name, a] of Object.entries(shape.attributes)) {
    if (name === 'uv') continue;
    const data = new Float32Array(n * a.itemSize * batch);
    for (let c = 0; c < batch; c++) data.set(a.array, c * n * a.itemSize);
    g.setAttribute(name, new THREE.BufferAttribute(data, a.itemSize));
  }
  const copy = new Float32Array(n * batch), indices = new Uint32Array(index.length * batch);
  for (let c = 0; c < batch; c++) {
    copy.fill(c, c * n, (c + 1) * n);
    for (let k = 0; k < index.length; k++) indices[c * index.length + k] = index[k] + c * n;
  }
  g.setAttribute('copy', new THREE.BufferAttribute(copy, 1));
  g.setIndex(new THREE.BufferAttribute(indices, 1));
  g.instanceCount = 0;
  return g;
}

function thingTexture(data, rows) {
  const t = new THREE.DataTexture(data, batch * 2, rows, THREE.RGBAFormat, THREE.FloatType);
  t.needsUpdate = true;
  return t;
}

// The meshes by kind, their things grown as needed (rows of `batch`).
const meshes = {};
function meshFor(kind, count) {
  let m = meshes[kind];
  const rows = Math.max(1, Math.ceil(count / batch));
  if (m && m.userData.rows >= rows) return m;
  if (!m) {
    const half = kindShapes[kind].userData.half;
    const material = new THREE.MeshLambertMaterial({ color: 0xffffff, vertexColors: true, flatShading: !!half });
    const uniforms = { thingMotion: { value: null }, thingLook: { value: null }, boxHalf: { value: half } };
    material.onBeforeCompile = (p) => {
      Object.assign(p.uniforms, uniforms);
      p.vertexShader = p.vertexShader.replace('#include <common>', '#include <common>\n' + shader.pars + (half ? shader.boxPars : ''))
        .replace('#include <color_vertex>', shader.fetch)
        .replace('#include <beginnormal_vertex>', half ? shader.boxNormal : shader.normal)
        .replace('#include <begin_vertex>', half ? shader.boxPosition : shader.position);
    };
    material.customProgramCacheKey = () => (half ? 'box things' : 'things');
    m = new THREE.Mesh(batchGeometry(half ? faceBox() : kindShapes[kind]), material);
    m.userData = { kind, rows: 0, count: 0, things: [], uniforms };
    m.frustumCulled = false;  // the bounds of the mesh are not those of its things
    m.raycast = raycastThings;
    view.add(m);
    meshes[kind] = m;
  } else {
    m.userData.motionTexture.dispose();
    m.userData.lookTexture.dispose();
  }
  const u = m.userData, capacity = Math.max(rows, u.rows * 2);
  u.rows = capacity;
  u.motion = new Float32Array(capacity * batch * 8);
  u.look = new Float32Array(capacity * batch * 8);
  u.motionTexture = u.uniforms.thingMotion.value = thingTexture(u.motion, capacity);
  u.lookTexture = u.uniforms.thingLook.value = thingTexture(u.look, capacity);
  return m;
}

// Picking, from the page's copies of the textures: each thing's shape as a mesh of its own.
const one = new THREE.Mesh(), oneHits = [];
const rq = new THREE.Quaternion(), rp = new THREE.Vector3(), rs = new THREE.Vector3();
function raycastThings(raycaster, intersects) {
  const u = this.userData, f = u.motion, l = u.look;
  one.geometry = kindShapes[u.kind];
  one.material = this.material;
  for (let i = 0; i < u.count; i++) {
    rp.fromArray(f, i * 8);
    rq.fromArray(f, i * 8 + 4);
    rs.fromArray(l, i * 8);
    one.matrixWorld.compose(rp, rq, rs).premultiply(this.matrixWorld);
    one.raycast(raycaster, oneHits);
    for (const hit of oneHits) {
      hit.instanceId = i;
      hit.object = this;
      intersects.push(hit);
    }
    oneHits.length = 0;
  }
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
let slots = [], layout = '';
const q = new THREE.Quaternion(), e = new THREE.Euler(), colour = new THREE.Color();

// Writes thing `t` (state index `index`) into instance `i` of mesh `m`; true when its look (scale
// or colour) is not what it was.
function place(t, index, m, i) {
  const at = t.type === 'camera' ? t.eye || [0, 0, 0] : t.position || [0, 0, 0];
  e.set((t.triple?.[0] ?? 0) * deg, (t.triple?.[1] ?? 0) * deg, (t.triple?.[2] ?? 0) * deg);
  q.setFromEuler(e);
  const f = m.userData.motion, l = m.userData.look, k = i * 8;
  f[k] = at[0], f[k + 1] = at[1], f[k + 2] = at[2];
  f[k + 4] = q.x, f[k + 5] = q.y, f[k + 6] = q.z, f[k + 7] = q.w;
  // An object is a box scaled by its parts: wider for more parts, taller for more elements.
  const parts = t.parts || [1, 1];
  let sx = 1, sy = 1, sz = 1;
  if (t.type === 'object') sx = sz = 0.6 + 0.4 * parts[0], sy = 0.6 + 0.2 * Math.min(parts[1], 20);
  const c = index === picked || changed.has(index) ? highlight : colourOf(t, colour);
  // The look's floats as the texture holds them (32-bit), to compare with what is there.
  const was = l[k] !== Math.fround(sx) || l[k + 1] !== Math.fround(sy) || l[k + 2] !== Math.fround(sz) ||
    l[k + 4] !== Math.fround(c.r) || l[k + 5] !== Math.fround(c.g) || l[k + 6] !== Math.fround(c.b);
  l[k] = sx, l[k + 1] = sy, l[k + 2] = sz;
  l[k + 4] = c.r, l[k + 5] = c.g, l[k + 6] = c.b;
  return was;
}

// Sends the texels of the instances in `list` (ascending) of one texture, a run of neighbours at a
// time, or the whole texture when that is most of it. Before the texture's first drawing three.js
// sends all of it anyway.
function send(texture, data, list, count) {
  const p = renderer.properties.get(texture);
  if (list.length * 2 > count || !p.__webglTexture || p.__version !== texture.version) {
    texture.needsUpdate = true;
    return;
  }
  const gl = renderer.getContext();
  renderer.state.bindTexture(gl.TEXTURE_2D, p.__webglTexture);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
  for (let j = 0; j < list.length; ) {
    const first = list[j], row = Math.floor(first / batch);
    let last = first;
    while (j + 1 < list.length && list[j + 1] === last + 1 && Math.floor(list[j + 1] / batch) === row) last = list[++j];
    j++;
    gl.texSubImage2D(gl.TEXTURE_2D, 0, (first % batch) * 2, row, (last - first + 1) * 2, 1, gl.RGBA, gl.FLOAT, data, first * 8);
  }
}

// Draws a state. When the things are the same kinds in the same order as last time and only
// `dirty` (indices) differ, only their instances are written and sent to the GPU: sending every
// instance of a large world each frame costs far more than drawing it.
function draw(state, dirty) {
  const kinds = state.things.map((t) => t.type).join(',');
  if (dirty && kinds === layout) {
    const moved = new Map(), looked = new Map();
    let lineChange = false;
    for (const index of dirty) {
      const slot = slots[index], t = state.things[index];
      if (!slot) {
        lineChange = true;
        continue;
      }
      if (!moved.has(slot.m)) moved.set(slot.m, []), looked.set(slot.m, []);
      moved.get(slot.m).push(slot.i);
      if (place(t, index, slot.m, slot.i)) looked.get(slot.m).push(slot.i);
      if (t.type === 'light' || t.type === 'camera') lineChange = true;
    }
    for (const [m, list] of moved) {
      const u = m.userData, order = (a, b) => a - b;
      send(u.motionTexture, u.motion, list.sort(order), u.count);
      const lookList = looked.get(m);
      if (lookList.length) send(u.lookTexture, u.look, lookList.sort(order), u.count);
    }
    if (lineChange) drawLines(state);
    return;
  }
  layout = kinds;
  const counts = { object: 0, actor: 0, light: 0, camera: 0 };
  for (const t of state.things) if (t.type in counts) counts[t.type]++;
  for (const kind of Object.keys(counts)) {
    const m = meshFor(kind, counts[kind]);
    m.userData.count = 0;
    m.userData.things = [];
  }
  slots = [];
  state.things.forEach((t, index) => {
    if (t.type === 'path') return;
    const m = meshes[t.type] || meshes.object, u = m.userData;
    const i = u.count++;
    place(t, index, m, i);
    u.things[i] = index;
    slots[index] = { m, i };
  });
  for (const m of Object.values(meshes)) {
    // The copies past the last thing of the last instance drawn draw nothing.
    const u = m.userData;
    m.geometry.instanceCount = Math.ceil(u.count / batch);
    u.look.fill(0, u.count * 8, m.geometry.instanceCount * batch * 8);
    u.motionTexture.needsUpdate = true;
    u.lookTexture.needsUpdate = true;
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
function render() {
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
}

function animate() {
  render();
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
// ?moving=M) turn and bob every frame. A frame starts when the GPU has finished the one two
// before it, as a browser keeps at most two in flight: with the frame rate cap lifted it would
// otherwise run ahead of a software GPU, queueing frames it has not drawn. The count starts after
// a second of drawing (the shaders compiled) and runs 5.
function bench(n) {
  const moving = Math.min(n, params.has('moving') ? parseInt(params.get('moving'), 10) : n);
  const side = Math.ceil(Math.sqrt(n));
  const things = [];
  for (let i = 0; i < n; i++)
    things.push({ type: 'object', name: 'box ' + i, position: [(i % side) - side / 2, 0, Math.floor(i / side) - side / 2],
      triple: [0, 0, 0], colour: [0.2 + (i % 7) / 10, 0.5, 0.8, 1], lines: [] });
  $('showLabels').checked = false;
  orbit.position.set(side * 0.6, side * 0.5, side * 0.6);
  const gl = renderer.getContext(), inFlight = 2;
  let frame = 0, fences = [], counted = -1, drawMs = 0, start = performance.now();
  const step = () => {
    requestAnimationFrame(step);
    if (fences.length === inFlight) {
      if (gl.getSyncParameter(fences[0], gl.SYNC_STATUS) !== gl.SIGNALED) return;
      gl.deleteSync(fences.shift());
    }
    const now = performance.now();
    if (counted < 0 && now - start >= 1000) counted = 0, drawMs = 0, start = now;
    else if (counted >= 0 && !document.body.dataset.fps && now - start >= 5000) {
      document.body.dataset.drawMs = (drawMs / counted).toFixed(2);
      document.body.dataset.fps = ((counted * 1000) / (now - start)).toFixed(1);
    }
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
    render();
    fences.push(gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0));
    gl.flush();
    if (counted >= 0) counted++;
    $('frameNo').textContent = String(frame);
  };
  requestAnimationFrame(step);
}

// Things of every kind, turned and scaled, drawn as the page draws them and then as three.js
// draws them with a mesh of its own for each (the shapes with a normal at each corner of each
// face, placed by their matrices) from the page's copies of the textures: the two pictures
// should differ only by rounding. Then three of them change and only their texels are sent, and
// the two are compared again. Sets data-picture to, for each comparison, the count of pixels that
// differ by more than 3 in a channel, the largest difference, and the count of pixels that are
// not the background's.
function comparePicture() {
  const thing = (type, position, triple, extra = {}) => ({ type, name: type, position, triple, colour: [0.9, 0.5, 0.2, 1], lines: [], ...extra });
  const things = [
    thing('object', [0, 0, 0], [0, 0, 0]),
    thing('object', [2.5, 0.5, -1], [30, 45, 10], { parts: [2, 4], colour: [0.2, 0.7, 0.4, 1] }),
    thing('object', [-2.5, 0, 1], [90, 0, 45], { parts: [3, 10] }),
    thing('object', [1, -1, 3], [-20, 200, 5], { parts: [1, 20], colour: [40, 90, 200, 255] }),
    thing('actor', [-1.5, 0, -2.5], [10, 0, 30]),
    thing('actor', [3.5, 0, 2], [0, 120, 0], { colour: [0.8, 0.8, 0.9, 1] }),
    thing('light', [0, 2.5, -3], [0, 0, 0], { light_colour: [1, 0.9, 0.5] }),
    { type: 'camera', name: 'camera', eye: [-3.5, 1.5, 3.5], target: [0, 0, 0], triple: [15, -50, 0], lines: [] },
  ];
  world = { frame: 0, background: [10, 20, 30, 255], things };
  $('showLabels').checked = false;
  orbit.position.set(7, 6, 9);
  orbit.lookAt(0, 0, 0);
  draw(world, null);
  const gl = renderer.getContext(), w = gl.drawingBufferWidth, h = gl.drawingBufferHeight;
  const read = () => {
    renderer.render(view, orbit);
    const px = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
    return px;
  };
  const shapes = {
    object: new THREE.BoxGeometry(1, 1, 1), actor: kindShapes.actor, light: kindShapes.light, camera: new THREE.BoxGeometry(0.8, 0.6, 1.2),
  };
  const compare = () => {
    const ours = read(), theirs = [];
    for (const m of Object.values(meshes)) {
      m.visible = false;
      const u = m.userData;
      for (let i = 0; i < u.count; i++) {
        const l = u.look, k = i * 8;
        const mesh = new THREE.Mesh(shapes[u.kind], new THREE.MeshLambertMaterial({ color: new THREE.Color(l[k + 4], l[k + 5], l[k + 6]) }));
        mesh.position.fromArray(u.motion, k);
        mesh.quaternion.fromArray(u.motion, k + 4);
        mesh.scale.fromArray(l, k);
        view.add(mesh);
        theirs.push(mesh);
      }
    }
    const reference = read();
    let differ = 0, largest = 0, covered = 0;
    for (let p = 0; p < ours.length; p += 4) {
      let most = 0;
      for (let c = 0; c < 3; c++) most = Math.max(most, Math.abs(ours[p + c] - reference[p + c]));
      if (most > 3) differ++;
      largest = Math.max(largest, most);
      if (Math.abs(reference[p] - ours[0]) + Math.abs(reference[p + 1] - ours[1]) + Math.abs(reference[p + 2] - ours[2]) > 6) covered++;
    }
    for (const mesh of theirs) view.remove(mesh);
    for (const m of Object.values(meshes)) m.visible = true;
    return { differ, largest, covered };
  };
  const drawn = compare();
  things[1].position = [2, 1.5, -0.5];
  things[3].triple = [40, 120, -15];
  things[5].colour = [0.3, 0.3, 1, 1];
  draw(world, new Set([1, 3, 5]));
  const changed = compare();
  document.body.dataset.picture = JSON.stringify({ drawn, changed, pixels: w * h });
}

async function start() {
  if (benchThings > 0) return bench(benchThings);
  if (picture) return comparePicture();
  requestAnimationFrame(animate);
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
