// The studio in headless Chromium: the demo scene, the elbow slider, a mouse
// drag with live morph, the sphere tool with its [VASK] part dialog answered
// on the page, and the session replayed by `vask run` to the same scene.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { addSphere, launchBrowser, openStudio, runVask, startStudio, tempFolder } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// Vertices of the copy (the mesh the plug-in deforms) as the page holds them.
const copyVertices = (page, name) => page.evaluate((name) => {
  const { view } = window.vaskStudio;
  for (const [h, mesh] of view.meshes) {
    const n = view.nodes.get(h);
    if (n.name === name && !n.ghost) return Array.from(mesh.geometry.getAttribute('position').array);
  }
  return null;
}, name);

const changed = (a, b) => a.reduce((k, v, i) => k + (v !== b[i] ? 1 : 0), 0);

// "Something is drawn": pixels of the view that differ from the background.
const drawnPixels = (page) => page.evaluate(() => {
  const { view } = window.vaskStudio;
  view.renderer.render(view.scene, view.camera);  // read back in the same task as the drawing
  const src = view.canvas;
  const c = document.createElement('canvas');
  c.width = src.width; c.height = src.height;
  const g = c.getContext('2d');
  g.drawImage(src, 0, 0);
  const d = g.getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4) {
    if (Math.abs(d[i] - 0x1b) + Math.abs(d[i + 1] - 0x1e) + Math.abs(d[i + 2] - 0x23) > 60) n++;
  }
  return n;
});

// While a drag runs, a software renderer redraws only what moves over a
// picture of the rest: that frame must show what an ordinary frame shows.
// Pixels (of 1000) that differ clearly between the two.
const liveFrameDiffers = (page) => page.evaluate(() => {
  const { view } = window.vaskStudio;
  const grab = () => {
    const c = document.createElement('canvas');
    c.width = view.canvas.width; c.height = view.canvas.height;
    const g = c.getContext('2d');
    g.drawImage(view.canvas, 0, 0);
    return g.getImageData(0, 0, c.width, c.height).data;
  };
  if (!view.cache || !view.cache.live) return null;
  view.cache.render();
  const live = grab();
  view.renderer.render(view.scene, view.camera);
  const whole = grab();
  let n = 0;
  for (let i = 0; i < live.length; i += 4) {
    if (Math.abs(live[i] - whole[i]) + Math.abs(live[i + 1] - whole[i + 1]) + Math.abs(live[i + 2] - whole[i + 2]) > 60) n++;
  }
  return (n * 1000) / (live.length / 4);
});

const treeRow = (page, name, state = '') => page.locator(`#tree .node${state}`, { has: page.locator('.name', { hasText: new RegExp(`^${name.replace(/[[\]().]/g, '\\$&')}$`) }) });
// Clicks a row and waits until the host's reply has made it the active shape:
// an action taken before that would act on the shape selected before.
async function selectRow(page, name) {
  await treeRow(page, name).click();
  await treeRow(page, name, '.active').waitFor();
}

async function demoStudio() {
  const dir = tempFolder();
  const demo = await runVask(['demo', '--vertices', '4000', '--out', 'demo'], dir);
  assert.equal(demo.code, 0, demo.err);
  const studio = await startStudio(['--scene', 'demo/scene.json'], dir);
  return { dir, studio };
}

test('the demo scene loads, is drawn, and the elbow slider bends the copy', async () => {
  const { dir, studio } = await demoStudio();
  try {
    const { page, errors } = await openStudio(browser, studio.url);
    await page.screenshot({ path: join(dir, 'loaded.png') });
    assert.ok(await drawnPixels(page) > 5000, 'the view shows the arm');
    for (const name of ['[TARGET] 5', '[VASK] 5', 'elbow', 'arm_tube']) {
      assert.equal(await treeRow(page, name).count() >= 1, true, `tree row ${name}`);
    }
    const before = await copyVertices(page, 'arm_tube');
    assert.ok(before && before.length > 3000);
    await page.locator('input[type=range][aria-label="elbow"]').fill('30');
    await page.waitForFunction(() => window.vaskStudio.stats.joints.length > 0);
    const bent = await copyVertices(page, 'arm_tube');
    assert.ok(changed(before, bent) > 100, 'the copy follows the joint');
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await studio.stop(), 0);
    rmSync(dir, { recursive: true, force: true });
  }
});

test('dragging the sphere with the mouse morphs the copy live, and the release reports the move', async () => {
  const { dir, studio } = await demoStudio();
  try {
    const { page, errors } = await openStudio(browser, studio.url);
    assert.equal((await addSphere(page)).ok, true);
    await treeRow(page, 'V.A.S.K.(sphere)').click();
    await page.waitForFunction(() => window.vaskStudio.view.gizmo && window.vaskStudio.view.gizmo.object);
    const before = await copyVertices(page, 'arm_tube');
    // The gizmo's centre moves the shape in the view's plane.
    const at = await page.evaluate(() => {
      const { view } = window.vaskStudio;
      const p = view.proxy.getWorldPosition(view.proxy.position.clone().set(0, 0, 0)).project(view.camera);
      const r = view.canvas.getBoundingClientRect();
      return { x: r.left + (p.x + 1) / 2 * r.width, y: r.top + (1 - p.y) / 2 * r.height };
    });
    await page.mouse.move(at.x, at.y);
    await page.mouse.down();
    for (let i = 1; i <= 12; i++) await page.mouse.move(at.x, at.y - 4 * i, { steps: 1 });
    await page.waitForFunction(() => window.vaskStudio.stats.steps.length > 0);
    const during = await copyVertices(page, 'arm_tube');
    assert.ok(changed(before, during) > 10, 'live morph while the mouse is down');
    const differs = await liveFrameDiffers(page);
    if (differs !== null) assert.ok(differs < 2, `the live frame shows what a whole frame shows (${differs} per mille differ)`);
    await page.mouse.up();
    const session = await page.evaluate(async () => (await window.vaskStudio.run('')).ok &&
      (await (await fetch('/api/session', { headers: { 'X-Vask-Token': new URLSearchParams(location.search).get('token') } })).text()));
    // Steps while the mouse is down, then the release: the rest of the move
    // and the moved-shapes notification.
    const drags = session.split('\n').filter((l) => l.startsWith('drag '));
    assert.ok(drags.length > 1, session);
    for (const l of drags.slice(0, -1)) assert.match(l, /^drag @\d+ \S+ \S+ \S+ 1 hold$/);
    assert.match(drags.at(-1), /^drag @\d+ \S+ \S+ \S+ 1$/);
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await studio.stop(), 0);
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the sphere tool, its [VASK] part dialog answered on the page, save, reopen and replay', async () => {
  const dir = tempFolder();
  writeFileSync(join(dir, 'start.vask'), 'add grid skin 20 20 10\nsave start.json\n');
  const made = await runVask(['run', 'start.vask'], dir);
  assert.equal(made.code, 0, made.err);
  const studio = await startStudio(['--scene', 'start.json'], dir);
  try {
    const { page, errors } = await openStudio(browser, studio.url);
    await page.click('[data-view=front]');
    await treeRow(page, 'skin').click();
    await page.waitForFunction(() => window.vaskStudio.view.selection.length === 1);
    // Two clicks on the work plane: the centre, then a point on the surface.
    await page.keyboard.press('s');
    const box = await page.locator('#canvas').boundingBox();
    const cx = box.x + box.width * 0.4, cy = box.y + box.height * 0.5;
    await page.mouse.click(cx, cy);
    await page.mouse.click(cx + 30, cy);
    // The plug-in's box (no [VASK] part yet: one is made) comes up on the page
    // and the tool waits for it.
    const ok = page.locator('#modal:not(.hidden) .buttons button.primary');
    await ok.waitFor();
    assert.match(await page.locator('#modal p').textContent(), /\[VASK\]/);
    await ok.click();
    await treeRow(page, '[VASK] 4').waitFor();
    await selectRow(page, '[VASK] 4');
    await page.click('[data-act=invoke]');
    const active = page.locator('#modal:not(.hidden) input[data-index="0"][type=checkbox]');
    await active.waitFor();
    assert.match(await page.locator('#modal h3').textContent(), /\[VASK\]/);
    await active.check();
    await page.click('#modal .buttons button.primary');
    await treeRow(page, '[TARGET] 4').waitFor();
    assert.ok(await drawnPixels(page) > 2000);
    await page.screenshot({ path: join(dir, 'target.png') });

    // Save, then open the file again through the page.
    await page.click('[data-act=save]');
    await page.fill('#ask-input', 'done.json');
    await page.click('#modal .buttons button.primary');
    await page.evaluate(() => window.vaskStudio.run(''));
    const saved = readFileSync(join(dir, 'done.json'), 'utf8');
    await page.click('[data-act=open]');
    await page.locator('[data-file="done.json"]').click();
    await treeRow(page, '[TARGET] 4').waitFor();

    // The session, downloaded from the page, replays to the same scene.
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-act=session]')]);
    await download.saveAs(join(dir, 'session.vask'));
    const session = readFileSync(join(dir, 'session.vask'), 'utf8');
    assert.match(session, /^load start\.json$/m);
    assert.match(session, /^tool sphere /m);
    assert.match(session, /^answer ok 0=1$/m);
    writeFileSync(join(dir, 'replay.vask'), session + 'save replayed.json\n');
    const replay = await runVask(['run', 'replay.vask'], dir);
    assert.equal(replay.code, 0, replay.err);
    assert.equal(readFileSync(join(dir, 'replayed.json'), 'utf8'), saved);
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await studio.stop(), 0);
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a second page gets "already in use"', async () => {
  const { dir, studio } = await demoStudio();
  try {
    await openStudio(browser, studio.url);
    const second = await browser.newPage();
    const response = await second.goto(studio.url);
    assert.equal(response.status(), 409);
    assert.match(await second.textContent('h1'), /Already in use/);
  } finally {
    assert.equal(await studio.stop(), 0);
    rmSync(dir, { recursive: true, force: true });
  }
});

test('set language ja puts the page\'s buttons, panels and forms into Japanese, and en back', async () => {
  const { labels } = await import('../labels.js');
  const dir = tempFolder();
  writeFileSync(join(dir, 'start.vask'), 'add grid skin 4 4 2\nsave start.json\n');
  assert.equal((await runVask(['run', 'start.vask'], dir)).code, 0);
  const studio = await startStudio(['--scene', 'start.json'], dir);
  try {
    const { page, errors } = await openStudio(browser, studio.url);
    // What every labelled element shows, against the table.
    const shown = () => page.evaluate(() => [...document.querySelectorAll('[data-label], [data-tip]')].map((el) =>
      [el.dataset.label, el.textContent, el.dataset.tip, el.title]));
    const expect = async (lang) => {
      const i = lang === 'ja' ? 1 : 0;
      for (const [key, text, tip, title] of await shown()) {
        if (key) assert.equal(text, labels[key][i], `data-label ${key}`);
        if (tip) assert.equal(title, labels[tip][i], `data-tip ${tip}`);
      }
      assert.equal(await page.textContent('#selection'), labels['nothing-selected'][i]);
      assert.equal(await page.textContent('#joints'), labels['no-joints'][i]);
      assert.equal(await page.textContent('#mode'), labels.move[i]);
    };
    await page.selectOption('#language', 'ja');
    await page.waitForFunction(() => document.documentElement.lang === 'ja');
    await expect('ja');
    await page.keyboard.press('?');
    assert.equal(await page.textContent('#modal h3'), labels.keys[1]);
    await page.click('#modal button.primary');
    await page.selectOption('#language', 'en');
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    await expect('en');
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await studio.stop(), 0);
    rmSync(dir, { recursive: true, force: true });
  }
});
