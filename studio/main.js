// The studio page: every action is a host-script line sent to the server,
// which runs it as `vask run` would; the answer's frame updates the view.
import { View } from '/studio/view.js';
import { applyLabels, label } from '/studio/labels.js';

const token = new URLSearchParams(location.search).get('token') || '';
const page = (crypto.randomUUID ? crypto.randomUUID() : String(Math.random()).slice(2)).replace(/[^a-z0-9-]/gi, '');
const $ = (id) => document.getElementById(id);
const view = new View($('canvas'));
// The latency benchmark (?bench=1) counts a frame as shown once its pixels are drawn.
view.finishFrames = new URLSearchParams(location.search).has('bench');
// Times since the page load began: modules ready, first frame received,
// applied, drawn (firstFrame).
const stats = { firstFrame: null, load: { modules: performance.now() }, steps: [], joints: [], parts: [] };
window.vaskStudio = { view, stats, run: (t) => run(t), ready: false };

let tree = { nodes: [], selection: [], language: 'en', file: '' };
let busy = Promise.resolve();

// --- talking to the server ---------------------------------------------------------

const lastTimes = { got: 0 };
const headers = { 'X-Vask-Token': token, 'X-Vask-Page': page };
const withToken = (url) => url + (url.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(token);

async function fetchFrame(full, stepLines) {
  const early = full && window.vaskFirstFrame;
  window.vaskFirstFrame = null;
  const r = await (early || (stepLines !== undefined
    ? fetch('/api/step', { method: 'POST', headers, body: stepLines })
    : fetch(full ? '/api/frame?full=1' : '/api/frame', { headers })));
  if (!r.ok) throw new Error('frame: HTTP ' + r.status);
  const buf = await r.arrayBuffer();
  lastTimes.got = performance.now();
  lastTimes.server = serverTiming(r.headers.get('Server-Timing'));
  const len = new DataView(buf).getUint32(0, true);
  const head = JSON.parse(new TextDecoder().decode(new Uint8Array(buf, 4, len)));
  const blob = buf.slice(4 + len);
  view.applyFrame(head, blob);
  if (head.tree) { tree = head.tree; showTree(); }
  showJointValues();
  return head;
}

// "queue;dur=0.1, run;dur=2.9, frame;dur=0.7" -> { queue: 0.1, run: 2.9, frame: 0.7 }
function serverTiming(text) {
  const parts = {};
  for (const m of (text || '').matchAll(/([a-z]+);(?:dur|desc)=([0-9.]+)/g)) parts[m[1]] = Number(m[2]);
  return parts;
}

// Runs script lines one batch at a time, in order; answers the server's JSON.
// A live step asks for the lines and the frame in one request.
function run(lines, { quiet = false, step = false } = {}) {
  const job = busy.then(async () => {
    if (!quiet) for (const l of lines.split('\n')) if (l.trim()) say(l, 'cmd', '› ');
    let result;
    if (step) {
      const t0 = performance.now();
      result = (await fetchFrame(false, lines)).result;
      stats.lastStep = { request: lastTimes.got - t0, apply: performance.now() - lastTimes.got, server: lastTimes.server };
    } else {
      const r = await fetch('/api/commands', { method: 'POST', headers, body: lines });
      result = await r.json();
      await fetchFrame(false);
    }
    if (!result.ok) showError(result.error);
    if (/^(load|animation) /m.test(lines)) await loadAnimation();
    return result;
  });
  busy = job.catch(() => {});
  return job;
}

function say(text, cls, prefix = '') {
  const box = $('messages');
  const line = document.createElement('div');
  if (cls) line.className = cls;
  line.textContent = prefix + text;
  box.appendChild(line);
  while (box.childNodes.length > 2000) box.removeChild(box.firstChild);
  box.scrollTop = box.scrollHeight;
}

function showError(text) {
  say(text, 'error');
  status(text, true);
}

function status(text, error) {
  countShown = false;
  const s = $('status');
  s.textContent = text;
  s.style.color = error ? 'var(--err)' : '';
}

// --- the event stream: host lines, dialogs and boxes -----------------------------------

let connected = false;
function connect() {
  const es = new EventSource(withToken('/api/events?page=' + page));
  es.addEventListener('hello', (e) => {
    connected = true;
    const hello = JSON.parse(e.data);
    if (hello.prompt) showPrompt(hello.prompt);
  });
  es.addEventListener('line', (e) => {
    const d = JSON.parse(e.data);
    if (d.error) return;  // shown with the command's answer
    say(d.text, d.text.startsWith('box') ? 'box' : d.text.startsWith('host-error') ? 'error' : '');
  });
  es.addEventListener('prompt', (e) => showPrompt(JSON.parse(e.data)));
  es.addEventListener('prompt-done', (e) => {
    const d = JSON.parse(e.data);
    if (openPrompt === d.id) closeModal();
  });
  es.onerror = () => {
    if (!connected) {
      es.close();
      inUse();
    }
  };
}

function inUse() {
  modal(`<h3>${L('in-use-title')}</h3><p>${L('in-use')}</p>`, []);
}

window.addEventListener('pagehide', () => {
  navigator.sendBeacon(withToken('/api/bye?page=' + page));
});

// --- modal forms ------------------------------------------------------------------------

let openPrompt = 0;
let modalDone = null;

function modal(html, buttons, onSubmit) {
  const form = $('modal-form');
  form.innerHTML = html + '<div class="error" id="modal-error"></div><div class="buttons"></div>';
  const bar = form.querySelector('.buttons');
  for (const [label, value, primary] of buttons) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    if (primary) b.className = 'primary';
    b.addEventListener('click', () => onSubmit && onSubmit(value));
    bar.appendChild(b);
  }
  form.onsubmit = (e) => { e.preventDefault(); const p = buttons.find((b) => b[2]); if (p && onSubmit) onSubmit(p[1]); };
  $('modal').classList.remove('hidden');
  const first = form.querySelector('input, select, button.primary');
  if (first) first.focus();
  modalDone = onSubmit;
}

function closeModal() {
  $('modal').classList.add('hidden');
  $('modal-form').innerHTML = '';
  openPrompt = 0;
  modalDone = null;
}

const esc = (s) => String(s).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
// The page's own words, in the host's language.
const L = (key) => label(key, tree.language);

// A plug-in dialog: every item with its kind, label, value, unit and choices.
function showPrompt(p) {
  openPrompt = p.id;
  if (p.type === 'box') {
    const buttons = p.ask === 1 ? [[L('yes'), true, true], [L('no'), false]] : [[L('ok'), true, true]];
    modal(`<h3>${L(p.ask === 1 ? 'question' : 'message')}</h3><p>${esc(p.text)}</p>`,
      buttons, (yes) => answer({ id: p.id, yes }));
    return;
  }
  let html = `<h3>${esc(p.title)}</h3>`;
  let open = 0;
  for (const it of p.items) {
    const id = `item-${it.index}`;
    const kind = `<span class="kind">${it.kind} #${it.index}</span>`;
    if (it.kind === 'group') { html += `<fieldset><legend>${esc(it.label)}</legend>`; open++; continue; }
    if (it.kind === 'group-end') { if (open) { html += '</fieldset>'; open--; } continue; }
    let input;
    if (it.kind === 'check') {
      input = `<input type="checkbox" id="${id}" data-index="${it.index}" data-kind="check" ${it.text === '1' ? 'checked' : ''}>`;
    } else if (it.kind === 'choice') {
      input = `<select id="${id}" data-index="${it.index}" data-kind="choice">` +
        it.choices.map((c, i) => `<option value="${i}" ${String(i) === it.text ? 'selected' : ''}>${c.trim() ? esc(c) : '—'}</option>`).join('') + '</select>';
    } else if (it.kind === 'three') {
      const v = it.text.split(',');
      input = `<span class="three" data-index="${it.index}" data-kind="three">` +
        v.map((x, i) => `<input type="number" step="any" id="${id}-${i}" value="${esc(x)}">`).join('') + `</span> ${esc(it.unit)}`;
    } else {
      input = `<span><input type="number" step="any" id="${id}" data-index="${it.index}" data-kind="number" value="${esc(it.text)}"> ${esc(it.unit)}</span>`;
    }
    const limits = it.limits ? ` title="${esc(it.limits)}"` : '';
    html += `<div class="row"${limits}><label for="${id}">${esc(it.label)}${kind}</label>${input}</div>`;
  }
  while (open--) html += '</fieldset>';
  modal(html, [[L('ok'), true, true], [L('cancel'), false]], (ok) => {
    const values = {};
    const form = $('modal-form');
    for (const el of form.querySelectorAll('[data-index]')) {
      const i = el.dataset.index;
      if (el.dataset.kind === 'check') values[i] = el.checked ? '1' : '0';
      else if (el.dataset.kind === 'three') values[i] = [...el.querySelectorAll('input')].map((x) => x.value.trim() || '0').join(',');
      else values[i] = String(el.value).trim();
    }
    answer({ id: p.id, ok, values });
  });
}

async function answer(body) {
  const r = await fetch('/api/answer', { method: 'POST', headers, body: JSON.stringify(body) });
  if (r.ok) { closeModal(); return; }
  const e = await r.json().catch(() => ({ error: 'HTTP ' + r.status }));
  const el = $('modal-error');
  if (el) el.textContent = e.error;
}

function ask(title, label, value) {
  return new Promise((resolve) => {
    modal(`<h3>${esc(title)}</h3><div class="row"><label for="ask-input">${esc(label)}</label>` +
      `<input type="text" id="ask-input" value="${esc(value)}"></div>`,
      [[L('ok'), true, true], [L('cancel'), false]], (ok) => {
        const v = $('ask-input').value.trim();
        closeModal();
        resolve(ok && v ? v : null);
      });
  });
}

// --- the scene tree and the selection ------------------------------------------------------

const word = (s) => (/^[^\s"#]+$/.test(s) ? s : '"' + s.replace(/"/g, '') + '"');
const at = (h) => '@' + h;
const active = () => tree.selection[tree.selection.length - 1];

function showTree() {
  const el = $('tree');
  el.innerHTML = '';
  const order = new Map(tree.selection.map((h, i) => [h, i + 1]));
  for (const n of tree.nodes) {
    const row = document.createElement('div');
    row.className = 'node' + (order.has(n.h) ? ' sel' : '') + (n.h === active() ? ' active' : '') + (n.ghost ? ' ghost' : '');
    row.style.paddingLeft = 6 + n.depth * 14 + 'px';
    row.dataset.handle = n.h;
    row.setAttribute('role', 'treeitem');
    const tag = n.role || (n.type !== 'part' ? n.type : n.joint ? 'joint' : 'part');
    const name = n.parent === 0 ? '(top)' : n.name || '(no name)';
    row.innerHTML = `<span class="order">${order.get(n.h) || ''}</span><span class="name">${esc(name)}</span>` +
      `<span class="tag ${esc(tag)}">${esc(tag)}</span>`;
    row.title = `@${n.h} ${n.type}${n.type === 'part' ? ' kind ' + n.kind : ''}${n.vertices ? ', ' + n.vertices + ' vertices' : ''}`;
    row.addEventListener('click', (e) => clickShape(n.h, e.shiftKey || e.ctrlKey || e.metaKey));
    row.addEventListener('dblclick', () => invoke(n.h));
    el.appendChild(row);
  }
  $('language').value = tree.language;
  if (document.documentElement.lang !== tree.language) showLanguage();
  showSelection();
  showJoints();
}

// The page's chrome in the host's language.
function showLanguage() {
  document.documentElement.lang = tree.language;
  applyLabels(document, tree.language);
  for (const o of $('orientation').options) o.textContent = `${L('orientation')} ${o.value}`;
  showMode();
  if (tool) hint(toolHint(toolPoints.length + 1));
  if (countShown) showCount();
}

// The status line until something else is said there.
let countShown = false;
function showCount() {
  status(`${tree.nodes.length} ${L('shapes')}` + (tree.file ? ` — ${tree.file}` : ''));
  countShown = true;
}

function showMode() {
  $('mode').textContent = L(view.gizmo && view.gizmo.mode === 'rotate' ? 'turn' : 'move');
}

function clickShape(h, add) {
  anim.selected = null;  // Delete is for the shape again
  showTimeline();
  let sel = add ? tree.selection.filter((x) => x !== h) : [];
  if (!add || !tree.selection.includes(h)) sel.push(h);
  if (!sel.length) return;
  run('select ' + sel.map(at).join(' '));
}

function showSelection() {
  const el = $('selection');
  if (!tree.selection.length) { el.innerHTML = `<p class="muted">${L('nothing-selected')}</p>`; return; }
  el.innerHTML = tree.selection.map((h, i) => {
    const n = tree.nodes.find((x) => x.h === h);
    return `<div>${i + 1}. ${esc(n ? n.name || '(top)' : '@' + h)} <span class="muted">@${h} ${esc(n ? n.role || n.type : '')}</span></div>`;
  }).join('');
}

// Joint parts get sliders; each change is a `joint` line.
function showJoints() {
  const el = $('joints');
  const joints = tree.nodes.filter((n) => n.joint && n.joint !== 'custom' && n.joint !== 'four');
  if (!joints.length) { el.innerHTML = `<p class="muted">${L('no-joints')}</p>`; return; }
  el.innerHTML = '';
  for (const n of joints) {
    const [lo, hi, step] = n.joint === 'rotation' ? [-180, 180, 1] : [-10, 10, 0.05];
    const d = document.createElement('div');
    d.className = 'joint';
    d.innerHTML = `<div class="head"><span>${esc(n.name)}</span><span><input type="number" step="any" data-joint="${n.h}">` +
      `<button class="key" data-key="${n.h}" data-label="key" data-tip="key-tip" title="${esc(L('key-tip'))}" aria-label="key ${esc(n.name)}">${L('key')}</button></span></div>` +
      `<input type="range" min="${lo}" max="${hi}" step="${step}" data-joint="${n.h}" aria-label="${esc(n.name)}">` +
      `<div class="muted">${n.joint}, ${L('default')} ${n.default}</div>`;
    el.appendChild(d);
    d.querySelector('.key').addEventListener('click', () => keyJoint(n.h));
    for (const input of d.querySelectorAll('input')) {
      input.addEventListener('input', (e) => jointChanged(n.h, Number(input.value), e.timeStamp));
      // Let go of the slider: the view draws everything again.
      input.addEventListener('change', endLive);
    }
  }
  showJointValues();
  showTimeline();
}

function showJointValues() {
  for (const input of document.querySelectorAll('[data-joint]')) {
    const p = view.places[input.dataset.joint];
    if (p && p.value !== undefined && document.activeElement !== input) input.value = p.value;
  }
}

// Slider steps and drag steps go one at a time: while one runs, the next is
// gathered, so the view never falls behind the pointer.
// A step's latency counts from the earliest input event it carries.
const live = { running: false, next: null, since: 0, ending: false };
function liveStep(make, since) {
  if (!live.next) live.since = since || performance.now();
  live.next = make;
  if (live.running) return;
  live.running = true;
  (async () => {
    try {
      await liveSteps();
    } catch (e) {
      showError(String(e));
    } finally {
      live.running = false;
      if (live.ending) endLive();
    }
  })();
}

async function liveSteps() {
  while (live.next) {
    const job = live.next;
    const started = live.since;
    live.next = null;
    const { lines, record } = job();
    if (!lines) continue;
    view.beginLive();
    await run(lines, { quiet: true, step: true });
    view.requestRender(() => view.liveStepDrawn(), true);
    if (record) {
      const parts = stats.lastStep;
      const drawFrom = performance.now();
      view.requestRender(() => {
        const now = performance.now();
        record.push(now - started);
        // Where the time went: waiting for the step to be sent, the request
        // (of which the server's share: waiting for the host thread, running
        // the lines, building the frame), applying the frame, drawing.
        const server = parts.server;
        stats.parts.push({
          kind: record === stats.joints ? 'joint' : record === stats.steps ? 'drag' : 'pose', lines, passes: server.passes,
          queued: drawFrom - started - parts.request - parts.apply, request: parts.request,
          queue: server.queue, run: server.run, frame: (server.redraw || 0) + server.encode, apply: parts.apply, draw: now - drawFrom });
      }, true);
    }
  }
}

// The drag or the slider was let go: once its steps are done, the view
// draws everything again.
function endLive() {
  live.ending = !!live.running;
  if (!live.running) view.requestRender(() => view.endLive());
}

function jointChanged(h, value, started) {
  if (!Number.isFinite(value)) return;
  liveStep(() => ({ lines: `joint ${at(h)} ${value}`, record: stats.joints }), started);
}

// --- gizmo drags --------------------------------------------------------------------------

// The gizmo moves every selected part and mesh together (the host moves
// several shapes in one notification), each in its own parent's frame.
function movedShapes() {
  const h = view.gizmoHandle;
  const list = tree.selection.filter((x) => {
    const n = view.nodes.get(x);
    return x !== h && n && n.parent !== 0 && !n.ghost && (n.type === 'part' || n.type === 'mesh');
  });
  return [...list, h].map(at).join(' ');
}

let lastPointer = 0;
$('canvas').addEventListener('pointermove', (e) => { lastPointer = e.timeStamp; }, true);
let dragSent = null;  // the proxy's position (parent frame) as the host has it
let turnStart = null;
view.onGizmo((gizmo) => gizmo.addEventListener('dragging-changed', (e) => {
  if (e.value) {
    dragSent = view.proxy.position.clone();
    turnStart = view.proxy.rotation.clone();
    return;
  }
  if (view.gizmo.mode === 'rotate') {
    const axis = view.gizmo.axis;
    const r = view.proxy.rotation;
    const deg = axis === 'X' ? r.x - turnStart.x : axis === 'Y' ? r.y - turnStart.y : r.z - turnStart.z;
    if (['X', 'Y', 'Z'].includes(axis) && Math.abs(deg) > 1e-6) {
      run(`rotate ${movedShapes()} ${axis} ${+(deg * 180 / Math.PI).toFixed(4)}`);
    } else {
      view.placeGizmo();
    }
    return;
  }
  // The end of the drag: the rest of the move (a step still waiting to be
  // sent is part of it) and the moved-shapes notification, as `drag` raises it.
  liveStep(dragStep(true));
  endLive();
}));
// A drag step: the move since the last step sent, in the parent's frame.
const dragStep = (last) => () => {
  const p = view.proxy.position;
  // What is sent is what the host has: rounding does not add up.
  const d = [p.x - dragSent.x, p.y - dragSent.y, p.z - dragSent.z].map((v) => +v.toPrecision(6));
  if (!last && d.every((v) => v === 0)) return {};
  dragSent.x += d[0]; dragSent.y += d[1]; dragSent.z += d[2];
  return last ? { lines: `drag ${movedShapes()} ${d.join(' ')} 1` }
    : { lines: `drag ${movedShapes()} ${d.join(' ')} 1 hold`, record: stats.steps };
};
view.onGizmo((gizmo) => gizmo.addEventListener('objectChange', () => {
  if (gizmo.mode !== 'translate' || !dragSent) return;
  liveStep(dragStep(false), lastPointer || performance.now());
}));

// --- clicks in the view: selection, invoke, creation tools -------------------------------------

let tool = null;
let toolPoints = [];
const toolHint = (step) => `${L(`${tool}-hint-${step}`)} — ${L('esc-cancels')}`;

function setTool(name) {
  tool = name;
  toolPoints = [];
  for (const b of document.querySelectorAll('[data-tool]')) b.classList.toggle('on', b.dataset.tool === name);
  hint(name ? toolHint(1) : '');
}

function hint(text) {
  $('hint').textContent = text;
  $('hint').classList.toggle('show', !!text);
}

let downAt = null;
$('canvas').addEventListener('pointerdown', (e) => { downAt = [e.clientX, e.clientY]; });
$('canvas').addEventListener('click', (e) => {
  if (!downAt || Math.hypot(e.clientX - downAt[0], e.clientY - downAt[1]) > 4) return;  // an orbit, not a click
  if (view.gizmo && (view.gizmo.dragging || view.gizmo.axis)) return;
  if (tool) return toolClick(e);
  const hit = view.pick(e);
  if (hit) clickShape(hit.handle, e.shiftKey || e.ctrlKey || e.metaKey);
});
$('canvas').addEventListener('dblclick', (e) => {
  if (tool) return;
  const hit = view.pick(e);
  if (hit) invoke(hit.handle);
});

const num = (v) => +v.toFixed(4);
function toolClick(e) {
  const picked = toolPoints.length === 0 ? view.pick(e) : null;
  const through = toolPoints.length ? toolPoints[0] : picked ? picked.point : null;
  const p = view.workPoint(e, through);
  if (!p) return;
  toolPoints.push(p);
  if (toolPoints.length < 2) { hint(toolHint(2)); return; }
  const [a, b] = toolPoints;
  let line;
  if (tool === 'sphere') line = `tool sphere ${num(a.x)} ${num(a.y)} ${num(a.z)} ${num(Math.max(a.distanceTo(b), 0.01))}`;
  else line = `tool ${tool} ${num(a.x)} ${num(a.y)} ${num(a.z)} ${num(b.x)} ${num(b.y)} ${num(b.z)} ${$('orientation').value}`;
  setTool(null);
  run(line);
}

function invoke(h) {
  run(h ? `invoke ${at(h)}` : 'invoke');
}

// --- files --------------------------------------------------------------------------------

async function openFile() {
  const r = await fetch('/api/files', { headers });
  const { files } = await r.json();
  const scenes = files.filter((f) => f.endsWith('.json'));
  modal(`<h3>${L('open-title')}</h3><p class="muted">${L('open-note')}</p>` +
    `<div class="files">${scenes.map((f) => `<div data-file="${esc(f)}">${esc(f)}</div>`).join('') || `<p class="muted">${L('no-scene-files')}</p>`}</div>`,
    [[L('cancel'), false]], () => closeModal());
  for (const el of document.querySelectorAll('[data-file]')) {
    el.addEventListener('click', () => { closeModal(); run('load ' + word(el.dataset.file)).then(() => view.frameAll()); });
  }
}

async function saveFile() {
  const name = await ask(L('save-title'), L('file-name'), tree.file || 'scene.json');
  if (name) run('save ' + word(name));
}

function download(name, blob) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

async function exportObj() {
  const h = active();
  const n = h && tree.nodes.find((x) => x.h === h);
  if (!n || n.type !== 'mesh') { showError(L('export-needs-mesh')); return; }
  const r = await fetch('/api/obj?shape=' + at(h), { headers });
  if (!r.ok) { showError((await r.json()).error); return; }
  download((n.name || 'mesh').replace(/[^\w.-]/g, '_') + '.obj', await r.blob());
}

async function uploadObj(file) {
  const mesh = file.name.replace(/\.obj$/i, '');
  say(`upload ${file.name} (${file.size} bytes)`, 'cmd', '› ');
  busy = busy.then(async () => {
    const r = await fetch(`/api/upload?name=${encodeURIComponent(file.name)}&mesh=${encodeURIComponent(mesh)}`,
      { method: 'POST', headers, body: file });
    if (r.status === 413) { showError(`upload: ${file.name} ${L('upload-too-big')}`); return; }
    const result = await r.json().catch(() => ({ ok: false, error: 'upload: HTTP ' + r.status }));
    if (!result.ok) showError(result.error);
    await fetchFrame(false);
  }).catch((e) => showError(String(e)));
}

// --- toolbar and keys -------------------------------------------------------------------------

const actions = {
  open: openFile,
  save: saveFile,
  revert: () => (tree.file ? run('load ' + word(tree.file)) : showError(L('nothing-saved'))),
  session: async () => download('session.vask', await (await fetch('/api/session', { headers })).blob()),
  'add-part': async () => {
    const name = await ask(L('part-title'), L('name'), 'part');
    if (!name) return;
    const h = active();
    const n = h && tree.nodes.find((x) => x.h === h);
    run(`add part ${word(name)}` + (n && n.type === 'part' && n.parent !== 0 ? ` in ${at(h)}` : ''));
  },
  upload: () => $('upload-input').click(),
  'export-obj': exportObj,
  muscle: () => run('tool muscle'),
  invoke: () => invoke(active()),
  delete: () => { const h = active(); if (h) run(`delete ${at(h)}`); },
  help: showHelp,
  'frame-all': () => view.frameAll(),
  mode: () => {
    if (!view.gizmo) return;
    const m = view.gizmo.mode === 'translate' ? 'rotate' : 'translate';
    view.gizmo.setMode(m);
    showMode();
  },
  'clear-messages': () => { $('messages').innerHTML = ''; },
};

document.addEventListener('click', (e) => {
  const b = e.target.closest('button');
  if (!b) return;
  if (b.dataset.act && actions[b.dataset.act]) actions[b.dataset.act]();
  if (b.dataset.tool) setTool(tool === b.dataset.tool ? null : b.dataset.tool);
  if (b.dataset.view) view.setView(b.dataset.view);
});
$('upload-input').addEventListener('change', (e) => { const f = e.target.files[0]; if (f) uploadObj(f); e.target.value = ''; });
$('language').addEventListener('change', (e) => run('set language ' + e.target.value));
$('show-ghosts').addEventListener('change', (e) => { view.showGhosts = e.target.checked; view.refreshLook(); });
$('show-wire').addEventListener('change', (e) => { view.showWire = e.target.checked; view.refreshLook(); });

const keys = [
  ['F', 'key-frame', () => view.frameAll()],
  ['0 1 2 3', 'key-views', null],
  ['R', 'key-mode', actions.mode],
  ['G', 'key-ghosts', () => $('show-ghosts').click()],
  ['W', 'key-wire', () => $('show-wire').click()],
  ['I', 'key-invoke', actions.invoke],
  ['Del', 'key-delete', actions.delete],
  ['S L T', 'key-tools', null],
  ['M', 'key-muscle', actions.muscle],
  ['Esc', 'key-esc', null],
  ['Space, Del', 'key-keys', null],
  ['Ctrl+S', 'key-save', saveFile],
  ['?', 'key-help', showHelp],
];

function showHelp() {
  modal(`<h3>${L('keys')}</h3><table>${keys.map(([k, what]) => `<tr><td><kbd>${k}</kbd></td><td>${L(what)}</td></tr>`).join('')}</table>` +
    `<p class="muted">${L('keys-note')}</p>`,
    [[L('close'), false, true]], () => closeModal());
}

document.addEventListener('keydown', (e) => {
  if (e.target.closest('input, select, textarea')) return;
  if (!$('modal').classList.contains('hidden')) {
    if (e.key === 'Escape' && !openPrompt) closeModal();
    return;
  }
  const k = e.key;
  if ((e.ctrlKey || e.metaKey) && k.toLowerCase() === 's') { e.preventDefault(); saveFile(); return; }
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  const views = { 0: 'persp', 1: 'front', 2: 'side', 3: 'top' };
  if (views[k]) return view.setView(views[k]);
  const tools = { s: 'sphere', l: 'line', t: 'tendon' };
  if (tools[k.toLowerCase()]) return setTool(tools[k.toLowerCase()]);
  if (k === 'Escape') return setTool(null);
  if (k === 'Delete') return anim.selected !== null ? removeSelectedKey() : actions.delete();
  if (k === ' ') { e.preventDefault(); return togglePlay(); }
  if (k === '?') return showHelp();
  const entry = keys.find(([key, , f]) => f && key.length === 1 && key.toLowerCase() === k.toLowerCase());
  if (entry) entry[2]();
});

// --- the timeline: keys, scrubbing, playing, baking ----------------------------------------

// The scene's pose tracks as a pose file (docs/animation.md). Every change of
// the keys goes to the server as a whole file, which it writes into the start
// folder and gives to the scene with `animation`; scrubbing and playing are
// `pose FRAME` steps. The session thus replays every state of the keys.
const anim = { fps: 24, first: 1, last: 120, joints: {}, file: null, frame: 1, selected: null, playing: null };
stats.scrubs = [];

const hasKeys = () => Object.values(anim.joints).some((k) => k.length);

// The name a track gives its joint: its name where no other shape has it.
function trackName(h) {
  const n = tree.nodes.find((x) => x.h === h);
  if (!n || !n.name || tree.nodes.filter((x) => x.name === n.name).length > 1) return at(h);
  return n.name;
}

// The track of joint h, if the keys name it by handle, name or path.
function trackOf(h) {
  const n = tree.nodes.find((x) => x.h === h);
  for (const name of Object.keys(anim.joints)) {
    if (name === at(h)) return name;
    if (n && n.name && (name === n.name || name.endsWith('/' + n.name)) && trackName(h) === n.name) return name;
  }
  return null;
}

function poseFileText() {
  return JSON.stringify({ fps: anim.fps, frames: [anim.first, anim.last], joints: anim.joints });
}

async function loadAnimation() {
  const r = await fetch('/api/scene', { headers });
  const scene = r.ok ? await r.json() : {};
  const a = scene.animation;
  anim.joints = {};
  anim.file = null;
  anim.selected = null;
  if (a) {
    anim.fps = a.fps || 24;
    for (const [name, keys] of Object.entries(a.joints || {})) anim.joints[name] = keys.map((k) => [...k]);
    const frames = Object.values(anim.joints).flat().map((k) => k[0]);
    const [lo, hi] = a.frames || [Math.floor(Math.min(...frames)), Math.ceil(Math.max(...frames))];
    anim.first = lo; anim.last = hi;
  }
  $('first-frame').value = anim.first;
  $('last-frame').value = anim.last;
  showTimeline();
  showJoints();
}

// Sends the keys as they now stand; no keys left removes the scene's animation.
function sendAnimation() {
  for (const name of Object.keys(anim.joints)) if (!anim.joints[name].length) delete anim.joints[name];
  showTimeline();
  showJoints();
  if (!hasKeys()) { anim.file = null; return run('animation none'); }
  const text = poseFileText();
  const job = busy.then(async () => {
    const r = await fetch('/api/animation', { method: 'POST', headers, body: text });
    const result = await r.json().catch(() => ({ ok: false, error: 'animation: HTTP ' + r.status }));
    say(`animation ${result.file || ''}`, 'cmd', '› ');
    if (result.ok) anim.file = result.file;
    else { showError(result.error); await loadAnimation(); }  // back to the keys the scene has
    await fetchFrame(false);
    return result;
  });
  busy = job.catch(() => {});
  return job;
}

async function keyJoint(h) {
  // The value keyed is the one the host has: slider steps still on their way go first.
  while (live.running) await new Promise((r) => setTimeout(r, 10));
  await busy;
  const p = view.places[h];
  if (!p || p.value === undefined) return;
  const name = trackOf(h) || trackName(h);
  const keys = anim.joints[name] || (anim.joints[name] = []);
  const f = anim.frame;
  const old = keys.find((k) => k[0] === f);
  if (old) old[1] = p.value;
  else keys.push([f, p.value, 'smooth']);
  keys.sort((a, b) => a[0] - b[0]);
  if (f < anim.first) anim.first = Math.floor(f);
  if (f > anim.last) anim.last = Math.ceil(f);
  $('first-frame').value = anim.first;
  $('last-frame').value = anim.last;
  return sendAnimation();
}

// Frames <-> places on the ruler.
const rulerRange = () => [anim.first, Math.max(anim.last, anim.first + 1)];
function frameAt(clientX) {
  const r = $('ruler').getBoundingClientRect();
  const [a, b] = rulerRange();
  const t = Math.min(Math.max((clientX - r.left) / r.width, 0), 1);
  return Math.round(a + t * (b - a));
}
const placeOf = (f) => { const [a, b] = rulerRange(); return ((f - a) / (b - a)) * 100 + '%'; };

function keyFrames() {
  return [...new Set(Object.values(anim.joints).flat().map((k) => k[0]))].sort((a, b) => a - b);
}

function showTimeline() {
  const [a, b] = rulerRange();
  const every = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 5000, 10000].find((s) => (b - a) / s <= 12) || 50000;
  let marks = '';
  for (let f = Math.ceil(a / every) * every; f <= b; f += every) marks += `<span style="left:${placeOf(f)}">${f}</span>`;
  $('ruler-marks').innerHTML = marks;
  $('ruler-keys').innerHTML = keyFrames().filter((f) => f >= a && f <= b)
    .map((f) => `<div class="tick${f === anim.selected ? ' sel' : ''}" data-key="${f}" title="${f}"></div>`).join('');
  for (const el of $('ruler-keys').children) el.style.left = placeOf(Number(el.dataset.key));
  $('playhead').style.left = placeOf(Math.min(Math.max(anim.frame, a), b));
  if (document.activeElement !== $('current-frame')) $('current-frame').value = anim.frame;
  for (const btn of document.querySelectorAll('.joint .key')) {
    const name = trackOf(Number(btn.dataset.key));
    btn.classList.toggle('keyed', !!name && anim.joints[name].some((k) => k[0] === anim.frame));
  }
}

// Moves to frame f and poses the rig there: one `pose` step, as a slider's.
function goTo(f, record = stats.scrubs) {
  if (!Number.isFinite(f)) return;
  anim.frame = f;
  showTimeline();
  if (!hasKeys()) return;
  liveStep(() => ({ lines: `pose ${anim.frame}`, record }));
}

// The ruler: press and drag to scrub; a key tick is selected, jumped to, and
// dragged to another frame with every key it stands for.
let rulerDrag = null;
$('ruler').addEventListener('pointerdown', (e) => {
  if (e.button !== 0) return;
  $('ruler').setPointerCapture(e.pointerId);
  const tick = e.target.closest('.tick');
  if (tick) {
    const f = Number(tick.dataset.key);
    anim.selected = f;
    rulerDrag = { key: f, to: f };
    goTo(f);
    return;
  }
  anim.selected = null;
  rulerDrag = { scrub: true };
  goTo(frameAt(e.clientX));
});
$('ruler').addEventListener('pointermove', (e) => {
  if (!rulerDrag) return;
  const f = frameAt(e.clientX);
  if (rulerDrag.scrub) { if (f !== anim.frame) goTo(f); return; }
  rulerDrag.to = f;
  const tick = $('ruler-keys').querySelector(`[data-key="${rulerDrag.key}"]`);
  if (tick) tick.style.left = placeOf(f);
});
$('ruler').addEventListener('pointerup', () => {
  const d = rulerDrag;
  rulerDrag = null;
  endLive();
  if (!d || d.scrub || d.to === d.key) return;
  moveKeys(d.key, d.to);
});

// Every key at frame `from` goes to frame `to`, replacing a key there.
function moveKeys(from, to) {
  for (const keys of Object.values(anim.joints)) {
    const k = keys.find((x) => x[0] === from);
    if (!k) continue;
    const i = keys.findIndex((x) => x[0] === to);
    if (i >= 0) keys.splice(i, 1);
    k[0] = to;
    keys.sort((a, b) => a[0] - b[0]);
  }
  anim.selected = to;
  if (to < anim.first) anim.first = to;
  if (to > anim.last) anim.last = to;
  $('first-frame').value = anim.first;
  $('last-frame').value = anim.last;
  sendAnimation().then(() => goTo(to));
}

function removeSelectedKey() {
  const f = anim.selected;
  anim.selected = null;
  for (const keys of Object.values(anim.joints)) {
    const i = keys.findIndex((k) => k[0] === f);
    if (i >= 0) keys.splice(i, 1);
  }
  sendAnimation();
}

function setRange() {
  const a = Math.round(Number($('first-frame').value)), b = Math.round(Number($('last-frame').value));
  if (!Number.isFinite(a) || !Number.isFinite(b) || a > b) {
    $('first-frame').value = anim.first; $('last-frame').value = anim.last;
    return;
  }
  anim.first = a; anim.last = b;
  if (hasKeys()) sendAnimation(); else showTimeline();
}
$('first-frame').addEventListener('change', setRange);
$('last-frame').addEventListener('change', setRange);
$('current-frame').addEventListener('change', (e) => { goTo(Number(e.target.value)); endLive(); });

// Plays from the current frame at the animation's fps, from the first frame
// again after the last; each shown frame is one `pose` step, and frames the
// server could not keep up with are skipped.
function togglePlay() {
  if (anim.playing) {
    cancelAnimationFrame(anim.playing.raf);
    anim.playing = null;
    endLive();
  } else {
    const start = anim.frame < anim.first || anim.frame >= anim.last ? anim.first : anim.frame;
    anim.playing = { t0: performance.now(), start };
    const tick = (now) => {
      if (!anim.playing) return;
      const span = anim.last - anim.first + 1;
      const f = anim.first + ((anim.playing.start - anim.first + Math.floor(((now - anim.playing.t0) / 1000) * anim.fps)) % span);
      if (f !== anim.frame) goTo(f, stats.plays || (stats.plays = []));
      anim.playing.raf = requestAnimationFrame(tick);
    };
    anim.playing.raf = requestAnimationFrame(tick);
  }
  $('play').dataset.label = anim.playing ? 'stop' : 'play';
  $('play').textContent = L($('play').dataset.label);
}

async function bake() {
  if (!hasKeys()) { showError(L('bake-needs-keys')); return; }
  const mesh = (h) => { const n = h && tree.nodes.find((x) => x.h === h); return n && n.type === 'mesh' && !n.ghost ? n : null; };
  const target = mesh(active()) || tree.nodes.find((n) => n.type === 'mesh' && !n.ghost);
  if (!target) { showError(L('bake-needs-mesh')); return; }
  const name = await ask(L('bake-title'), `${L('file-name')} (.pc2, .glb)`, (target.name || 'mesh').replace(/[^\w.-]/g, '_') + '.pc2');
  if (!name) return;
  if (!anim.file) await sendAnimation();
  if (!anim.file) return;
  return run(`bake --poses ${word(anim.file)} ${word(trackName(target.h))} ${word(name)}`);
}
Object.assign(actions, { play: togglePlay, bake });
window.vaskStudio.anim = anim;

// --- start ------------------------------------------------------------------------------------

connect();
fetchFrame(true).then(loadAnimation).then(() => {
  stats.load.received = lastTimes.got;
  stats.load.server = lastTimes.server;
  stats.load.applied = performance.now();
  view.setView('persp');
  view.requestRender(() => {
    stats.firstFrame = performance.now();
    window.vaskStudio.ready = true;
    setTimeout(() => view.makeGizmo(), 0);  // after the first frame is on screen
    showCount();
  });
}).catch((e) => showError(String(e)));
