// The 3D view: meshes, outlines and the plug-in's wireframes as the server's
// frames describe them, the camera, picking and the gizmo.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { TransformControls } from 'three/addons/controls/TransformControls.js';

// Our matrices are row-major for row vectors; read column-major by three.js
// they are the same transform for its column vectors.
const matrixOf = (a) => new THREE.Matrix4().fromArray(a);

function softwareRenderer() {
  const gl = document.createElement('canvas').getContext('webgl2');
  if (!gl) return true;
  const info = gl.getExtension('WEBGL_debug_renderer_info');
  const name = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
  const lose = gl.getExtension('WEBGL_lose_context');
  if (lose) lose.loseContext();
  return /swiftshader|llvmpipe|software/i.test(String(name));
}

// Layers of a live frame (layer 0 is the ordinary frame): what stays drawn
// from its first frame, and what is drawn every time.
const LAYER_STILL = 1;
const LAYER_LIVE = 2;
const CHUNK = 2048;  // triangles: the unit in which a mesh's moving part grows

// Live frames on a renderer without a GPU. Drawing the 100,000 triangles of
// a copy and as many of its reference takes that renderer far longer than a
// display frame, though a drag step moves a few thousand vertices. So, while
// a drag or a slider runs, everything that does not move is drawn once into
// a picture with its depth; each live frame puts that picture back and
// draws over it only the triangles near vertices that moved in this drag,
// the wireframes and the gizmo. A mesh's moving part grows in chunks of
// triangles (with their neighbours), so that it settles after a few steps.
// While it runs, a reference in front of the moving part of the copy does
// not tint it; the ordinary frame after the drag draws everything again.
class LiveCache {
  constructor(view) {
    this.view = view;
    this.live = false;
    this.stale = true;
    this.parts = new Map();  // mesh -> its still and moving halves
    this.size = new THREE.Vector2();
    this.copy = null;  // the still picture: colour and depth, as the canvas has them
  }

  begin() {
    this.live = true;
  }

  // Back to ordinary frames; the next drag starts afresh.
  end() {
    this.live = false;
    this.stale = true;
    for (const part of this.parts.values()) {
      part.dirty.fill(0);
      part.changed = true;
    }
  }

  // Vertices of mesh moved (indices; null: all of it, e.g. its placement).
  moved(mesh, indices) {
    if (!this.live) { this.stale = true; return; }
    const part = this.part(mesh);
    const last = part.dirty.length - 1;
    let grew = false;
    const mark = (lo, hi) => {
      for (let c = Math.max(0, lo - 1); c <= Math.min(last, hi + 1); c++) {
        if (!part.dirty[c]) { part.dirty[c] = 1; grew = true; }
      }
    };
    if (!indices) mark(0, last);
    else for (const i of indices) if (part.lo[i] <= part.hi[i]) mark(part.lo[i], part.hi[i]);
    if (grew) { part.changed = true; this.stale = true; }
  }

  // For each vertex, the first and last chunk of triangles that use it.
  part(mesh) {
    let part = this.parts.get(mesh);
    if (part) return part;
    const index = mesh.geometry.index.array;
    const count = mesh.geometry.getAttribute('position').count;
    const lo = new Uint32Array(count).fill(0xffffffff), hi = new Uint32Array(count);
    for (let t = 0; t < index.length; t++) {
      const c = Math.floor(t / (CHUNK * 3)), v = index[t];
      if (c < lo[v]) lo[v] = c;
      if (c > hi[v]) hi[v] = c;
    }
    const half = (layer) => {
      const g = new THREE.BufferGeometry();
      g.setAttribute('position', mesh.geometry.getAttribute('position'));  // shared: sent once
      const h = new THREE.Mesh(g, mesh.material);
      h.matrixAutoUpdate = false;
      h.frustumCulled = false;
      h.layers.set(layer);
      h.visible = false;
      this.view.scene.add(h);
      return h;
    };
    part = { lo, hi, dirty: new Uint8Array(Math.ceil(index.length / (CHUNK * 3))), changed: true,
      still: half(LAYER_STILL), moving: half(LAYER_LIVE) };
    this.parts.set(mesh, part);
    return part;
  }

  drop(mesh) {
    const part = this.parts.get(mesh);
    if (!part) return;
    for (const h of [part.still, part.moving]) {
      this.view.scene.remove(h);
      h.geometry.deleteAttribute('position');  // the mesh's own, disposed with it
      h.geometry.dispose();
    }
    this.parts.delete(mesh);
    this.stale = true;
  }

  // Splits a mesh's triangles by its moving chunks.
  split(mesh, part) {
    const index = mesh.geometry.index.array;
    const step = CHUNK * 3;
    const chunks = Array.from(part.dirty, (_, c) => index.subarray(c * step, Math.min(index.length, (c + 1) * step)));
    const moving = chunks.reduce((n, chunk, c) => n + (part.dirty[c] ? chunk.length : 0), 0);
    const still = new index.constructor(index.length - moving), live = new index.constructor(moving);
    let a = 0, b = 0;
    chunks.forEach((chunk, c) => {
      if (part.dirty[c]) { live.set(chunk, b); b += chunk.length; } else { still.set(chunk, a); a += chunk.length; }
    });
    part.still.geometry.setIndex(new THREE.BufferAttribute(still, 1));
    part.moving.geometry.setIndex(new THREE.BufferAttribute(live, 1));
    part.any = b > 0;
    part.changed = false;
  }

  // Each half drawn like its mesh; a mesh with no moving part stays whole in
  // the still picture.
  follow() {
    for (const mesh of this.view.meshes.values()) {
      const part = this.parts.get(mesh);
      if (part && part.changed) this.split(mesh, part);
      const split = part && part.any;
      if (split) mesh.layers.disable(LAYER_STILL); else mesh.layers.enable(LAYER_STILL);
      if (!part) continue;
      for (const h of [part.still, part.moving]) {
        h.visible = split && mesh.visible;
        h.material = mesh.material;
        h.renderOrder = mesh.renderOrder;
        h.matrix.copy(mesh.matrix);
        h.matrixWorldNeedsUpdate = true;
      }
    }
  }

  render() {
    const { renderer, scene, camera } = this.view;
    const gl = renderer.getContext();
    this.follow();
    renderer.getDrawingBufferSize(this.size);
    const { x: w, y: h } = this.size;
    if (!this.copy || this.copy.w !== w || this.copy.h !== h) this.makeCopy(gl, w, h);
    const blit = (from, to) => {
      gl.bindFramebuffer(gl.READ_FRAMEBUFFER, from);
      gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, to);
      gl.blitFramebuffer(0, 0, w, h, 0, 0, w, h, gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT, gl.NEAREST);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);  // where the renderer left it
    };
    if (this.stale) {
      camera.layers.set(LAYER_STILL);
      renderer.render(scene, camera);
      blit(null, this.copy.fb);
      this.stale = false;
      // A renderer that cannot copy these formats gets ordinary frames (this
      // one is whole: the still layer and the live one are both drawn).
      if (gl.getError() !== gl.NO_ERROR) this.broken = true;
    } else {
      // The browser clears the canvas lazily, at the first drawing after it
      // showed a frame, and a copy does not count as drawing: clear it now,
      // or the picture put back would be cleared away.
      gl.clear(gl.COLOR_BUFFER_BIT);
      blit(this.copy.fb, null);
    }
    // Drawn over the picture: no clearing (a background colour would clear).
    const background = scene.background;
    scene.background = null;
    camera.layers.set(LAYER_LIVE);
    renderer.autoClear = false;
    renderer.render(scene, camera);
    renderer.autoClear = true;
    camera.layers.set(0);
    scene.background = background;
  }

  // Copies are made by the GPU without a shader (the cheapest way for a
  // software renderer): formats as the canvas's own, colour RGBA8 and packed
  // depth and stencil.
  makeCopy(gl, w, h) {
    this.dispose(gl);
    const fb = gl.createFramebuffer();
    const buffers = [[gl.RGBA8, gl.COLOR_ATTACHMENT0], [gl.DEPTH24_STENCIL8, gl.DEPTH_STENCIL_ATTACHMENT]].map(([format, at]) => {
      const rb = gl.createRenderbuffer();
      gl.bindRenderbuffer(gl.RENDERBUFFER, rb);
      gl.renderbufferStorage(gl.RENDERBUFFER, format, w, h);
      gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
      gl.framebufferRenderbuffer(gl.FRAMEBUFFER, at, gl.RENDERBUFFER, rb);
      return rb;
    });
    gl.bindRenderbuffer(gl.RENDERBUFFER, null);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    this.copy = { fb, buffers, w, h };
    this.stale = true;
  }

  dispose(gl) {
    if (!this.copy) return;
    gl.deleteFramebuffer(this.copy.fb);
    for (const rb of this.copy.buffers) gl.deleteRenderbuffer(rb);
    this.copy = null;
  }
}

export class View {
  constructor(canvas) {
    this.canvas = canvas;
    // Multisampling costs a software renderer (a machine without a GPU) more
    // than the drawing itself: keep it for real GPUs.
    const software = softwareRenderer();
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: !software });
    this.renderer.setPixelRatio(software ? 1 : window.devicePixelRatio || 1);
    this.finishFrames = false;  // the latency benchmark waits for the pixels
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0x1b1e23);
    this.camera = new THREE.PerspectiveCamera(40, 1, 0.01, 5000);
    this.camera.position.set(8, 6, 14);
    this.orbit = new OrbitControls(this.camera, canvas);
    this.orbit.enableDamping = false;
    this.orbit.addEventListener('change', () => this.viewChanged());

    const sky = new THREE.HemisphereLight(0xdde6f0, 0x30343a, 1.6);
    const sun = new THREE.DirectionalLight(0xffffff, 1.6);
    sun.position.set(5, 10, 7);
    this.grid = new THREE.GridHelper(40, 40, 0x3c434d, 0x2c3138);
    const axes = new THREE.AxesHelper(1.5);
    for (const o of [sky, sun]) { o.layers.enableAll(); this.scene.add(o); }
    for (const o of [this.grid, axes]) { o.layers.enable(LAYER_STILL); this.scene.add(o); }

    this.meshes = new Map();        // handle -> THREE.Mesh
    this.places = {};               // handle -> {frame, world, value}
    this.nodes = new Map();         // handle -> tree node
    this.shadedMaterial = new THREE.MeshStandardMaterial({
      color: 0x7ea6e0, roughness: 0.6, metalness: 0.05, flatShading: true, side: THREE.DoubleSide,
      polygonOffset: true, polygonOffsetFactor: 1, polygonOffsetUnits: 1 });
    this.selectedMaterial = this.shadedMaterial.clone();
    this.selectedMaterial.color.set(0xf0c060);
    // Both faces of a reference in one pass: of one colour, the order they
    // blend in does not show, and two passes cost twice the triangles.
    this.ghostMaterial = new THREE.MeshBasicMaterial({
      color: 0x9aa0a8, transparent: true, opacity: 0.13, depthWrite: false, side: THREE.DoubleSide,
      forceSinglePass: true });
    this.wire = this.makeLines(0xff5a3c, 10, false);
    this.lines = this.makeLines(0x54c27a, 5, true);
    this.ghostLines = this.makeLines(0x8a9099, 4, true);
    this.showGhosts = true;
    this.showWire = true;
    this.selection = [];

    this.proxy = new THREE.Object3D();
    this.proxyFrame = new THREE.Object3D();
    this.proxyFrame.matrixAutoUpdate = false;
    this.proxyFrame.add(this.proxy);
    this.scene.add(this.proxyFrame);
    this.gizmo = null;  // made once the first frame is drawn: see makeGizmo()
    this.gizmoHooks = [];

    // A software renderer's time goes into the triangles it draws; while a
    // drag or a slider runs, it redraws only the parts of meshes that move.
    this.cache = software ? new LiveCache(this) : null;

    this.raycaster = new THREE.Raycaster();
    this.raycaster.params.Line.threshold = 0.08;
    this.renderPending = false;
    this.afterRender = [];
    new ResizeObserver(() => this.resize()).observe(canvas.parentElement);
    this.resize();
    this.warmUp();
  }

  // Has the shaders of meshes compiled while the first frame is still on
  // its way (by the GPU process, beside the page's own work).
  warmUp() {
    const g = new THREE.BufferGeometry();
    g.setAttribute('position', new THREE.Float32BufferAttribute([0, 0, 0, 1, 0, 0, 0, 1, 0], 3));
    const stand = [this.shadedMaterial, this.selectedMaterial, this.ghostMaterial].map((m) => new THREE.Mesh(g, m));
    for (const m of stand) this.scene.add(m);
    this.renderer.compileAsync(this.scene, this.camera).catch(() => {});
    for (const m of stand) this.scene.remove(m);
  }

  makeLines(color, order, depthTest) {
    const g = new THREE.BufferGeometry();
    g.setAttribute('position', new THREE.Float32BufferAttribute([], 3));
    const m = new THREE.LineBasicMaterial({ color, depthTest, transparent: !depthTest });
    const l = new THREE.LineSegments(g, m);
    l.renderOrder = order;
    l.frustumCulled = false;
    l.userData.ranges = [];
    l.layers.enable(LAYER_LIVE);
    this.scene.add(l);
    return l;
  }

  resize() {
    const el = this.canvas.parentElement;
    const w = Math.max(1, el.clientWidth), h = Math.max(1, el.clientHeight);
    this.renderer.setSize(w, h, false);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    this.viewChanged();
  }

  // The camera or the canvas changed: what a live frame keeps is stale.
  viewChanged() {
    if (this.cache) this.cache.stale = true;
    this.requestRender();
  }

  // Draws at the next animation frame (soon: as soon as the page's present
  // task is done, for a live step: the drawing then starts up to a display
  // frame earlier and is shown at the same or an earlier one). Callbacks
  // run once it is drawn; nothing is drawn twice for one change.
  requestRender(callback, soon = false) {
    if (callback) this.afterRender.push(callback);
    if (!this.hasFrame) return;  // nothing to draw before the first frame
    this.dirty = true;
    if (soon && !this.soonPending) {
      this.soonPending = true;
      setTimeout(() => { this.soonPending = false; this.draw(); }, 0);
    }
    if (soon || this.renderPending) return;
    this.renderPending = true;
    requestAnimationFrame(() => { this.renderPending = false; this.draw(); });
  }

  draw() {
    if (this.dirty) {
      this.dirty = false;
      if (this.cache && this.cache.live && !this.cache.broken) this.cache.render();
      else this.renderer.render(this.scene, this.camera);
      if (this.finishFrames) {
        // Waits until the renderer has drawn the pixels (not only queued the drawing).
        const gl = this.renderer.getContext();
        gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
      }
    }
    const done = this.afterRender;
    this.afterRender = [];
    for (const f of done) f();
  }

  // A drag or a slider is under way: frames until endLive() may redraw only
  // what moves (on a software renderer). Ends by itself a while after the
  // last step was drawn, should the release never come.
  beginLive() {
    if (!this.cache) return;
    this.cache.begin();
    clearTimeout(this.liveTimer);
  }

  liveStepDrawn() {
    if (!this.cache || !this.cache.live) return;
    clearTimeout(this.liveTimer);
    this.liveTimer = setTimeout(() => this.endLive(), 1500);
  }

  endLive() {
    clearTimeout(this.liveTimer);
    if (!this.cache || !this.cache.live) return;
    this.cache.end();
    this.requestRender();
  }

  // --- frames from the server ----------------------------------------------------

  applyFrame(head, blob) {
    this.hasFrame = true;
    if (head.tree) {
      this.nodes = new Map(head.tree.nodes.map((n) => [n.h, n]));
      this.selection = head.tree.selection;
    }
    this.places = head.places;
    for (const h of head.removed) this.dropMesh(h);
    const shared = new Map();  // triangles section -> its index (a copy and its reference share it)
    for (const m of head.meshes) {
      if (m.triangles !== undefined) this.newMesh(m, blob, shared);
      else this.moveVertices(m, blob);
    }
    for (const [h, mesh] of this.meshes) {
      if (!this.nodes.has(h)) { this.dropMesh(h); continue; }
      const p = this.places[h];
      if (!p) continue;
      const m = matrixOf(p.frame);
      if (m.equals(mesh.matrix)) continue;
      mesh.matrix.copy(m);
      mesh.matrixWorldNeedsUpdate = true;
      if (this.cache) this.cache.moved(mesh, null);
    }
    this.setLines(this.wire, head.wireframe, blob);
    this.setLines(this.lines, head.lines, blob);
    this.setLines(this.ghostLines, head.ghost_lines, blob);
    this.refreshLook();
    this.placeGizmo();
  }

  newMesh(m, blob, shared) {
    this.dropMesh(m.h);
    const g = new THREE.BufferGeometry();
    const pos = new Float32Array(blob, m.positions, m.count * 3).slice();
    g.setAttribute('position', new THREE.BufferAttribute(pos, 3));
    if (!shared.has(m.triangles)) {
      const Index = m.index_bytes === 2 ? Uint16Array : Uint32Array;
      shared.set(m.triangles, new THREE.BufferAttribute(new Index(blob, m.triangles, m.triangle_count * 3).slice(), 1));
    }
    g.setIndex(shared.get(m.triangles));
    g.computeBoundingSphere();
    const mesh = new THREE.Mesh(g, this.shadedMaterial);
    mesh.matrixAutoUpdate = false;
    mesh.frustumCulled = false;  // its bounds are worked out only when picking needs them
    mesh.userData.handle = m.h;
    this.meshes.set(m.h, mesh);
    this.scene.add(mesh);
    if (this.cache) this.cache.stale = true;
  }

  moveVertices(m, blob) {
    const mesh = this.meshes.get(m.h);
    if (!mesh || !m.moved) return;
    const attr = mesh.geometry.getAttribute('position');
    const dst = attr.array;
    const idx = new Uint32Array(blob, m.indices, m.moved);
    const src = new Float32Array(blob, m.positions, m.moved * 3);
    let lo = Infinity, hi = -1;
    for (let k = 0; k < idx.length; k++) {
      const i = idx[k] * 3, j = k * 3;
      dst[i] = src[j]; dst[i + 1] = src[j + 1]; dst[i + 2] = src[j + 2];
      if (idx[k] < lo) lo = idx[k];
      if (idx[k] > hi) hi = idx[k];
    }
    // Only the span of moved vertices goes to the renderer again.
    attr.clearUpdateRanges();
    attr.addUpdateRange(lo * 3, (hi - lo + 1) * 3);
    attr.needsUpdate = true;
    mesh.geometry.boundingSphere = null;
    mesh.geometry.boundingBox = null;
    if (this.cache) this.cache.moved(mesh, idx);
  }

  dropMesh(h) {
    const mesh = this.meshes.get(h);
    if (!mesh) return;
    this.scene.remove(mesh);
    if (this.cache) this.cache.drop(mesh);
    mesh.geometry.dispose();
    this.meshes.delete(h);
  }

  setLines(lines, section, blob) {
    const values = new Float32Array(blob, section.offset, section.floats).slice();
    lines.geometry.setAttribute('position', new THREE.BufferAttribute(values, 3));
    lines.geometry.computeBoundingSphere();
    lines.userData.ranges = section.shapes;
  }

  refreshLook() {
    const selected = new Set(this.selection);
    for (const [h, mesh] of this.meshes) {
      const n = this.nodes.get(h);
      const ghost = n && n.ghost;
      const material = ghost ? this.ghostMaterial : selected.has(h) ? this.selectedMaterial : this.shadedMaterial;
      const visible = !ghost || this.showGhosts;
      if (this.cache && (material !== mesh.material || visible !== mesh.visible)) this.cache.stale = true;
      mesh.material = material;
      mesh.visible = visible;
      mesh.renderOrder = ghost ? 2 : 0;
    }
    this.ghostLines.visible = this.showGhosts;
    this.wire.visible = this.showWire;
    this.requestRender();
  }

  // --- gizmo -------------------------------------------------------------------------

  // Building the gizmo's handles takes a good part of the page's start on a
  // slow machine; the first frame does not wait for it.
  makeGizmo() {
    if (this.gizmo) return;
    this.gizmo = new TransformControls(this.camera, this.canvas);
    this.gizmo.setSpace('local');
    this.gizmo.setSize(0.9);
    this.gizmoHelper = this.gizmo.getHelper();
    this.gizmoHelper.traverse((o) => o.layers.enable(LAYER_LIVE));
    this.scene.add(this.gizmoHelper);
    this.gizmo.addEventListener('dragging-changed', (e) => { this.orbit.enabled = !e.value; });
    this.gizmo.addEventListener('change', () => this.requestRender());
    for (const f of this.gizmoHooks) f(this.gizmo);
    this.placeGizmo();
  }

  // f(gizmo) once the gizmo exists.
  onGizmo(f) {
    this.gizmoHooks.push(f);
    if (this.gizmo) f(this.gizmo);
  }

  // The gizmo sits on the active shape, in its parent's frame: its moves are
  // then already the translations and turns of the host's commands.
  placeGizmo() {
    if (!this.gizmo || this.gizmo.dragging) return;
    const h = this.selection[this.selection.length - 1];
    const n = h && this.nodes.get(h);
    const p = n && this.places[h];
    if (!n || !p || n.parent === 0 || n.ghost || !(n.type === 'part' || n.type === 'mesh')) {
      this.gizmo.detach();
      this.requestRender();
      return;
    }
    this.proxyFrame.matrix.copy(matrixOf(p.frame));
    this.proxyFrame.matrixWorldNeedsUpdate = true;
    this.proxy.rotation.set(0, 0, 0);
    if (n.type === 'part') {
      const w = p.world;  // transformation x frame; its origin in the parent's frame is T's row 3
      const local = new THREE.Vector3(w[12], w[13], w[14]).applyMatrix4(matrixOf(p.frame).invert());
      this.proxy.position.copy(local);
    } else {
      const mesh = this.meshes.get(h);
      const box = new THREE.Box3().setFromBufferAttribute(mesh.geometry.getAttribute('position'));
      box.getCenter(this.proxy.position);
    }
    this.proxy.updateMatrixWorld(true);
    this.gizmo.attach(this.proxy);
    this.gizmoHandle = h;
    this.requestRender();
  }

  // --- camera ------------------------------------------------------------------------

  bounds() {
    const box = new THREE.Box3();
    for (const mesh of this.meshes.values()) {
      if (!mesh.visible) continue;
      mesh.updateMatrixWorld(true);
      box.expandByObject(mesh);
    }
    for (const l of [this.wire, this.lines]) {
      if (l.geometry.getAttribute('position').count) box.expandByObject(l);
    }
    if (box.isEmpty()) box.set(new THREE.Vector3(-5, -5, -5), new THREE.Vector3(5, 5, 5));
    return box;
  }

  frameAll() {
    const box = this.bounds();
    const center = box.getCenter(new THREE.Vector3());
    const radius = Math.max(box.getSize(new THREE.Vector3()).length() / 2, 0.5);
    const dir = this.camera.position.clone().sub(this.orbit.target).normalize();
    if (dir.lengthSq() === 0) dir.set(0, 0, 1);
    const dist = radius / Math.sin((this.camera.fov * Math.PI) / 360);
    this.orbit.target.copy(center);
    this.camera.position.copy(center).addScaledVector(dir, dist * 1.1);
    this.camera.near = dist / 100;
    this.camera.far = dist * 100;
    this.camera.updateProjectionMatrix();
    this.orbit.update();
    this.viewChanged();
  }

  // front: x right, y up (seen from +z); side: z right, y up (from -x);
  // top: x right, z down (from +y).
  setView(name) {
    const dirs = { front: [0, 0, 1, 0, 1, 0], side: [-1, 0, 0, 0, 1, 0], top: [0, 1, 0, 0, 0, -1], persp: [0.5, 0.4, 0.77, 0, 1, 0] };
    const d = dirs[name] || dirs.persp;
    this.camera.up.set(d[3], d[4], d[5]);
    this.camera.position.copy(this.orbit.target).add(new THREE.Vector3(d[0], d[1], d[2]));
    this.camera.lookAt(this.orbit.target);
    this.viewName = name;
    this.frameAll();
  }

  // --- picking -----------------------------------------------------------------------

  ray(event) {
    const r = this.canvas.getBoundingClientRect();
    const ndc = new THREE.Vector2(((event.clientX - r.left) / r.width) * 2 - 1, -((event.clientY - r.top) / r.height) * 2 + 1);
    this.raycaster.setFromCamera(ndc, this.camera);
    return this.raycaster;
  }

  // The shape under the pointer: a mesh, or the shape that drew a wireframe line.
  pick(event) {
    const rc = this.ray(event);
    const targets = [...this.meshes.values()].filter((m) => m.visible && m.material !== this.ghostMaterial);
    const lineSets = [this.wire, this.lines].filter((l) => l.visible);
    const hits = rc.intersectObjects([...targets, ...lineSets], false);
    for (const hit of hits) {
      if (hit.object.isMesh) return { handle: hit.object.userData.handle, point: hit.point };
      const float = hit.index * 3;
      const range = hit.object.userData.ranges.find((r) => float >= r[1] && float < r[1] + r[2]);
      if (range) return { handle: range[0], point: hit.point };
    }
    return null;
  }

  // The point under the pointer on the work plane: the plane through the
  // origin facing the view (the nearest axis plane), or through a picked point.
  workPoint(event, through) {
    const rc = this.ray(event);
    const dir = this.camera.getWorldDirection(new THREE.Vector3());
    const a = [Math.abs(dir.x), Math.abs(dir.y), Math.abs(dir.z)];
    const axis = a[0] >= a[1] && a[0] >= a[2] ? 0 : a[1] >= a[2] ? 1 : 2;
    const normal = new THREE.Vector3().setComponent(axis, 1);
    const origin = through || new THREE.Vector3();
    const plane = new THREE.Plane().setFromNormalAndCoplanarPoint(normal, origin);
    return rc.ray.intersectPlane(plane, new THREE.Vector3());
  }
}
