// The studio's timeline in headless Chromium: keys set beside the joint
// sliders, a key tick dragged and removed, the ruler scrubbed (one pass a
// step), playing, a bake into the start folder, and the session replayed by
// `vask run` to the same scene, keys included.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, openStudio, runVask, startStudio, tempFolder } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const idle = (page) => page.evaluate(() => window.vaskStudio.run(''));
const elbowValue = (page) => page.evaluate(() => {
  const { view } = window.vaskStudio;
  for (const [h, n] of view.nodes) if (n.name === 'elbow') return view.places[h].value;
  return null;
});
const ticks = (page) => page.evaluate(() => [...document.querySelectorAll('#ruler .tick')].map((t) => Number(t.dataset.key)));

async function setFrame(page, f) {
  await page.fill('#current-frame', String(f));
  await page.press('#current-frame', 'Enter');
  await idle(page);
}

async function keyElbow(page, value) {
  if (value !== undefined) {
    await page.locator('input[type=range][aria-label="elbow"]').fill(String(value));
    await page.waitForFunction((v) => {
      const { view } = window.vaskStudio;
      for (const [h, n] of view.nodes) if (n.name === 'elbow') return view.places[h].value === v;
      return false;
    }, value);
  }
  await page.click('button.key[aria-label="key elbow"]');
  await idle(page);
}

// Where frame f lies on the ruler (its default range is 1..120).
async function rulerX(page, f) {
  const box = await page.locator('#ruler').boundingBox();
  const [a, b] = await page.evaluate(() => [window.vaskStudio.anim.first, window.vaskStudio.anim.last]);
  return { x: box.x + ((f - a) / (b - a)) * box.width, y: box.y + box.height / 2 };
}

test('keys, scrubbing, playing and a bake on the timeline, replayed by vask run', async () => {
  const dir = tempFolder();
  const demo = await runVask(['demo', '--vertices', '4000', '--out', 'demo'], dir);
  assert.equal(demo.code, 0, demo.err);
  const studio = await startStudio(['--scene', 'demo/scene.json'], dir);
  try {
    const { page, errors } = await openStudio(browser, studio.url);
    assert.deepEqual(await ticks(page), []);

    // Keys: elbow 0 at frame 1, 60 at frame 20, 10 at frame 60.
    await keyElbow(page, 0);
    await setFrame(page, 20);
    await keyElbow(page, 60);
    await setFrame(page, 60);
    await keyElbow(page, 10);
    assert.deepEqual(await ticks(page), [1, 20, 60]);
    assert.match(await page.getAttribute('button.key[aria-label="key elbow"]', 'class'), /keyed/);

    // The tick at 60 dragged to 80, then selected and removed with Delete.
    const from = await rulerX(page, 60), to = await rulerX(page, 80);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps: 4 });
    await page.mouse.up();
    await idle(page);
    assert.deepEqual(await ticks(page), [1, 20, 80]);
    assert.equal(await page.evaluate(() => window.vaskStudio.anim.selected), 80);
    await page.keyboard.press('Delete');
    await idle(page);
    assert.deepEqual(await ticks(page), [1, 20]);

    // Scrubbing from frame 2 to 12 poses the rig at each step, the elbow
    // between its keys; each step costs the server one pass.
    const before = await page.evaluate(() => window.vaskStudio.stats.parts.length);
    const start = await rulerX(page, 2);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    for (let f = 4; f <= 12; f += 2) {
      const p = await rulerX(page, f);
      await page.mouse.move(p.x, p.y, { steps: 1 });
    }
    await page.mouse.up();
    await idle(page);
    assert.equal(await page.evaluate(() => window.vaskStudio.anim.frame), 12);
    const v = await elbowValue(page);
    assert.ok(v > 0 && v < 60, `the elbow at frame 12 lies between its keys: ${v}`);
    // The scrub's own steps: a step still on its way from before has another frame.
    await page.waitForFunction(() => window.vaskStudio.stats.parts.some((p) => p.lines === 'pose 12'));
    const poses = await page.evaluate((n) => window.vaskStudio.stats.parts.slice(n)
      .filter((p) => /^pose ([2-9]|1[0-2])$/.test(p.lines)), before);
    assert.ok(poses.length >= 2, 'scrub steps went to the server');
    assert.deepEqual(poses.map((p) => p.passes), poses.map(() => 1), 'one pass a scrub step');

    // Play runs the frames on at the file's rate; Stop ends it.
    await page.click('#play');
    assert.equal(await page.textContent('#play'), 'Stop');
    await page.waitForFunction(() => (window.vaskStudio.stats.plays || []).length >= 3);
    await page.click('#play');
    assert.equal(await page.textContent('#play'), 'Play');
    await idle(page);
    assert.notEqual(await page.evaluate(() => window.vaskStudio.anim.frame), 12);

    // Bake the copy over the timeline's frames into the start folder.
    await page.locator('#tree .node:not(.ghost)', { has: page.locator('.name', { hasText: /^arm_tube$/ }) }).first().click();
    await page.click('[data-act=bake]');
    await page.fill('#ask-input', 'arm.pc2');
    await page.click('#modal .buttons button.primary');
    await idle(page);
    const pc2 = readFileSync(join(dir, 'arm.pc2'));
    assert.equal(pc2.subarray(0, 12).toString('latin1'), 'POINTCACHE2\0');
    const vertices = pc2.readInt32LE(16), frames = pc2.readInt32LE(28);
    assert.equal(pc2.readFloatLE(20), 1);
    assert.equal(frames, 120);
    assert.equal(pc2.length, 32 + frames * vertices * 12);

    // Saved with the scene; the session replays to the same scene and bake.
    assert.equal((await page.evaluate(() => window.vaskStudio.run('save done.json'))).ok, true);
    const saved = readFileSync(join(dir, 'done.json'), 'utf8');
    assert.deepEqual(JSON.parse(saved).animation.joints.elbow.map((k) => k[0]), [1, 20]);
    // A scene opened with an animation shows its keys.
    assert.equal((await page.evaluate(() => window.vaskStudio.run('animation none'))).ok, true);
    assert.deepEqual(await ticks(page), []);
    assert.equal((await page.evaluate(() => window.vaskStudio.run('load done.json'))).ok, true);
    assert.deepEqual(await ticks(page), [1, 20]);
    const session = await page.evaluate(async () => (await fetch('/api/session',
      { headers: { 'X-Vask-Token': new URLSearchParams(location.search).get('token') } })).text());
    assert.match(session, /^animation animation-\d+\.json$/m);
    assert.match(session, /^pose 12$/m);
    assert.match(session, /^bake --poses animation-\d+\.json /m);
    rmSync(join(dir, 'arm.pc2'));
    writeFileSync(join(dir, 'replay.vask'), session + 'save replayed.json\n');
    const replay = await runVask(['run', 'replay.vask'], dir);
    assert.equal(replay.code, 0, replay.err);
    assert.equal(readFileSync(join(dir, 'replayed.json'), 'utf8'), saved);
    assert.ok(existsSync(join(dir, 'arm.pc2')));
    assert.deepEqual(readFileSync(join(dir, 'arm.pc2')), pc2);
    assert.deepEqual(errors, []);
  } finally {
    assert.equal(await studio.stop(), 0);
    rmSync(dir, { recursive: true, force: true });
  }
});
