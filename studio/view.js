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

export class View {
  constructor(canvas) {
    this.canvas = canvas;
    // Multisampling costs a software renderer (a machine without a GPU) more
    // than the drawing itself: keep it for real GPUs.
    const software = softwareRenderer();
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: !software });
    this.renderer.setPixelRatio(software ? 1 : window.devicePixelRatio || 1);
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0x1b1e23);
    this.camera = new THREE.PerspectiveCamera(40, 1, 0.01, 5000);
    this.camera.position.set(8, 6, 14);
    this.orbit = new OrbitControls(this.camera, canvas);
    this.orbit.enableDamping = false;
    this.orbit.addEventListener('change', () => this.requestRender());

    this.scene.add(new THREE.HemisphereLight(0xdde6f0, 0x30343a, 1.6));
    const sun = new THREE.DirectionalLight(0xffffff, 1.6);
    sun.position.set(5, 10, 7);
    this.scene.add(sun);
    this.grid = new THREE.GridHelper(40, 40, 0x3c434d, 0x2c3138);
    this.scene.add(this.grid);
    this.scene.add(new THREE.AxesHelper(1.5));

    this.meshes = new Map();        // handle -> THREE.Mesh
    this.places = {};               // handle -> {frame, world, value}
    this.nodes = new Map();         // handle -> tree node
    this.shadedMaterial = new THREE.MeshStandardMaterial({
      color: 0x7ea6e0, roughness: 0.6, metalness: 0.05, flatShading: true, side: THREE.DoubleSide,
      polygonOffset: true, polygonOffsetFactor: 1, polygonOffsetUnits: 1 });
    this.selectedMaterial = this.shadedMaterial.clone();
    this.selectedMaterial.color.set(0xf0c060);
    this.ghostMaterial = new THREE.MeshBasicMaterial({
      color: 0x9aa0a8, transparent: true, opacity: 0.13, depthWrite: false, side: THREE.DoubleSide });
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
    this.gizmo = new TransformControls(this.camera, canvas);
    this.gizmo.setSpace('local');
    this.gizmo.setSize(0.9);
    this.gizmoHelper = this.gizmo.getHelper();
    this.scene.add(this.gizmoHelper);
    this.gizmo.addEventListener('dragging-changed', (e) => { this.orbit.enabled = !e.value; });
    this.gizmo.addEventListener('change', () => this.requestRender());

    this.raycaster = new THREE.Raycaster();
    this.raycaster.params.Line.threshold = 0.08;
    this.renderPending = false;
    this.afterRender = [];
    new ResizeObserver(() => this.resize()).observe(canvas.parentElement);
    this.resize();
  }

  makeLines(color, order, depthTest) {
    const g = new THREE.BufferGeometry();
    g.setAttribute('position', new THREE.Float32BufferAttribute([], 3));
    const m = new THREE.LineBasicMaterial({ color, depthTest, transparent: !depthTest });
    const l = new THREE.LineSegments(g, m);
    l.renderOrder = order;
    l.frustumCulled = false;
    l.userData.ranges = [];
    this.scene.add(l);
    return l;
  }

  resize() {
    const el = this.canvas.parentElement;
    const w = Math.max(1, el.clientWidth), h = Math.max(1, el.clientHeight);
    this.renderer.setSize(w, h, false);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
    this.requestRender();
  }

  // Draws at the next animation frame; callbacks run once it is drawn.
  requestRender(callback) {
    if (callback) this.afterRender.push(callback);
    if (this.renderPending) return;
    this.renderPending = true;
    requestAnimationFrame(() => {
      this.renderPending = false;
      this.renderer.render(this.scene, this.camera);
      const done = this.afterRender;
      this.afterRender = [];
      for (const f of done) f();
    });
  }

  // --- frames from the server ----------------------------------------------------

  applyFrame(head, blob) {
    if (head.tree) {
      this.nodes = new Map(head.tree.nodes.map((n) => [n.h, n]));
      this.selection = head.tree.selection;
    }
    this.places = head.places;
    for (const h of head.removed) this.dropMesh(h);
    for (const m of head.meshes) {
      if (m.triangles !== undefined) this.newMesh(m, blob);
      else this.moveVertices(m, blob);
    }
    for (const [h, mesh] of this.meshes) {
      if (!this.nodes.has(h)) { this.dropMesh(h); continue; }
      const p = this.places[h];
      if (p) mesh.matrix.copy(matrixOf(p.frame));
      mesh.matrixWorldNeedsUpdate = true;
    }
    this.setLines(this.wire, head.wireframe, blob);
    this.setLines(this.lines, head.lines, blob);
    this.setLines(this.ghostLines, head.ghost_lines, blob);
    this.refreshLook();
    this.placeGizmo();
  }

  newMesh(m, blob) {
    this.dropMesh(m.h);
    const g = new THREE.BufferGeometry();
    const pos = new Float32Array(blob, m.positions, m.count * 3).slice();
    g.setAttribute('position', new THREE.BufferAttribute(pos, 3));
    g.setIndex(new THREE.BufferAttribute(new Uint32Array(blob, m.triangles, m.triangle_count * 3).slice(), 1));
    g.computeBoundingSphere();
    const mesh = new THREE.Mesh(g, this.shadedMaterial);
    mesh.matrixAutoUpdate = false;
    mesh.userData.handle = m.h;
    this.meshes.set(m.h, mesh);
    this.scene.add(mesh);
  }

  moveVertices(m, blob) {
    const mesh = this.meshes.get(m.h);
    if (!mesh || !m.moved) return;
    const attr = mesh.geometry.getAttribute('position');
    const dst = attr.array;
    const idx = new Uint32Array(blob, m.indices, m.moved);
    const src = new Float32Array(blob, m.positions, m.moved * 3);
    for (let k = 0; k < idx.length; k++) {
      const i = idx[k] * 3, j = k * 3;
      dst[i] = src[j]; dst[i + 1] = src[j + 1]; dst[i + 2] = src[j + 2];
    }
    attr.needsUpdate = true;
    mesh.geometry.computeBoundingSphere();
  }

  dropMesh(h) {
    const mesh = this.meshes.get(h);
    if (!mesh) return;
    this.scene.remove(mesh);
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
      mesh.material = ghost ? this.ghostMaterial : selected.has(h) ? this.selectedMaterial : this.shadedMaterial;
      mesh.visible = !ghost || this.showGhosts;
      mesh.renderOrder = ghost ? 2 : 0;
    }
    this.ghostLines.visible = this.showGhosts;
    this.wire.visible = this.showWire;
    this.requestRender();
  }

  // --- gizmo -------------------------------------------------------------------------

  // The gizmo sits on the active shape, in its parent's frame: its moves are
  // then already the translations and turns of the host's commands.
  placeGizmo() {
    if (this.gizmo.dragging) return;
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
    this.requestRender();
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
