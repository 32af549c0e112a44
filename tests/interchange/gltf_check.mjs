// Checks a glTF file vask wrote, with two readers that are not ours: the
// Khronos validator must report no errors and no warnings, and three.js's
// GLTFLoader (in node) must load it with the counts the scene gives.
//
//   node gltf_check.mjs NODE_MODULES FILE.glb|FILE.gltf [--obj MESH.obj ...]
//        [--morph-targets N] [--nodes NAME,NAME,...]
//
// NODE_MODULES: the folder holding three and gltf-validator. Each --obj is a
// mesh the file must hold, as `export-obj` wrote it; the expected counts
// follow from it the way the glTF export is documented (docs/interchange.md):
// a triangle for each corner of a face beyond the second, a glTF vertex for
// each distinct (vertex, vt, vn) a corner uses, a primitive for each
// material and set of attributes, a material for each name. --morph-targets:
// the one mesh has N morph targets and an animation of their weights, one
// key a target at 24 frames a second. --nodes: these names are nodes.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [modules, file, ...rest] = process.argv.slice(2);
const objs = [];
let morphTargets = 0;
let nodeNames = [];
for (let i = 0; i < rest.length; i += 2) {
  if (rest[i] === "--obj") objs.push(rest[i + 1]);
  else if (rest[i] === "--morph-targets") morphTargets = Number(rest[i + 1]);
  else if (rest[i] === "--nodes") nodeNames = rest[i + 1].split(",");
  else throw new Error(`unknown argument ${rest[i]}`);
}

const faults = [];
const expectEqual = (what, got, want) => {
  if (got !== want) faults.push(`${what}: ${got}, expected ${want}`);
};

// What the OBJ files say the glTF holds.
function countsOf(objFile) {
  const faces = [];
  let material = null;
  for (const line of readFileSync(objFile, "utf8").split(/\r?\n/)) {
    const w = line.split("#")[0].trim().split(/\s+/);
    if (w[0] === "usemtl") material = w.slice(1).join(" ");
    else if (w[0] === "f") faces.push({ material, corners: w.slice(1).map((c) => c.split("/")) });
  }
  const vertices = new Set();
  const primitives = new Set();
  const materials = new Set();
  let triangles = 0;
  for (const f of faces) {
    triangles += f.corners.length - 2;
    for (const c of f.corners) vertices.add(`${c[0]}/${c[1] ?? ""}/${c[2] ?? ""}`);
    const c = f.corners[0];
    primitives.add(`${f.material}|${Boolean(c[1])}|${Boolean(c[2])}`);
    if (f.material !== null) materials.add(f.material);
  }
  return { triangles, vertices: vertices.size, primitives: primitives.size, materials };
}

const bytes = readFileSync(file);
const require = createRequire(path.join(path.resolve(modules), "noop.js"));
const validator = require("gltf-validator");
const report = await validator.validateBytes(new Uint8Array(bytes), {
  uri: path.basename(file),
  maxIssues: 50,
  externalResourceFunction: () => Promise.reject(new Error("a file vask writes refers to no other file")),
});
for (const m of report.issues.messages)
  if (m.severity <= 1) faults.push(`validator ${m.severity === 0 ? "error" : "warning"}: ${m.code} ${m.message} (${m.pointer ?? ""})`);
expectEqual("validator errors", report.issues.numErrors, 0);
expectEqual("validator warnings", report.issues.numWarnings, 0);

// three.js reads a .gltf's data URI through fetch and reports progress with
// the browser's ProgressEvent, which node lacks.
globalThis.ProgressEvent ??= class ProgressEvent extends Event {
  constructor(type, init = {}) {
    super(type);
    Object.assign(this, init);
  }
};
const { GLTFLoader } = await import(pathToFileURL(path.join(path.resolve(modules), "three/examples/jsm/loaders/GLTFLoader.js")));
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
const gltf = await new Promise((resolve, reject) => new GLTFLoader().parse(buffer, "", resolve, reject));

const meshes = [];
const names = new Set();
gltf.scene.traverse((o) => {
  names.add(o.name);
  if (o.isMesh) meshes.push(o);
});
const attributes = new Set();
let triangles = 0;
for (const m of meshes) {
  triangles += m.geometry.index.count / 3;
  attributes.add(m.geometry.attributes.position);
  if (m.geometry.attributes.normal) {
    const n = m.geometry.attributes.normal;
    for (let i = 0; i < n.count; ++i) {
      const len = Math.hypot(n.getX(i), n.getY(i), n.getZ(i));
      if (Math.abs(len - 1) > 1e-4) {
        faults.push(`normal ${i} of ${m.name} has length ${len}`);
        break;
      }
    }
  }
}
let vertices = 0;
for (const a of attributes) vertices += a.count;

if (objs.length) {
  const want = { triangles: 0, vertices: 0, primitives: 0, materials: new Set() };
  for (const o of objs) {
    const c = countsOf(o);
    want.triangles += c.triangles;
    want.vertices += c.vertices;
    want.primitives += c.primitives;
    for (const m of c.materials) want.materials.add(m);
  }
  expectEqual("three.js meshes (one a primitive)", meshes.length, want.primitives);
  expectEqual("three.js triangles", triangles, want.triangles);
  expectEqual("three.js vertices", vertices, want.vertices);
  const materials = new Set(meshes.map((m) => m.material.name).filter((n) => n));
  expectEqual("three.js materials", [...materials].sort().join(","), [...want.materials].sort().join(","));
  expectEqual("validator triangles", report.info.totalTriangleCount, want.triangles);
}
for (const n of nodeNames) if (!names.has(n)) faults.push(`no node named ${JSON.stringify(n)}`);

if (morphTargets) {
  for (const m of meshes) expectEqual(`morph targets of ${m.name}`, m.geometry.morphAttributes.position?.length, morphTargets);
  expectEqual("animations", gltf.animations.length, 1);
  const clip = gltf.animations[0];
  if (clip) {
    expectEqual("animation tracks", clip.tracks.length, meshes.length);
    for (const t of clip.tracks) {
      expectEqual(`keys of ${t.name}`, t.times.length, morphTargets);
      expectEqual(`values of ${t.name}`, t.values.length, morphTargets * morphTargets);
    }
    const duration = (morphTargets - 1) / 24;
    if (Math.abs(clip.duration - duration) > 1e-6) faults.push(`animation lasts ${clip.duration} s, expected ${duration} s`);
  }
}

const summary = `${path.basename(file)}: ${meshes.length} primitives, ${triangles} triangles, ${vertices} vertices`;
if (faults.length) {
  for (const f of faults) console.log(`gltf-check: ${path.basename(file)}: ${f}`);
  console.log(`gltf-check: ${summary}: ${faults.length} faults`);
  process.exit(1);
}
console.log(`gltf-check: ${summary}: ok`);
