// Latency of the studio on the demo's 50,000-vertex arm (with a sphere deformer
// added on the upper arm), in headless Chromium:
//  - first frame: from the start of the page load to the first frame drawn
//    (five loads, the first one with three.js not yet in the browser's cache);
//  - drag: from a pointer-move event on the sphere's gizmo to the animation
//    frame in which the copy, moved by that step's live morph, has been drawn
//    (the page is opened with ?bench=1: it waits for the pixels, not only for
//    the drawing calls);
//  - joint: the same from an input event of the elbow slider.
// Usage (after building): node studio/bench/latency.mjs [--steps N]
// Prints one JSON object with the medians and 95th percentiles in ms.
import { rmSync } from 'node:fs';
import { addSphere, launchBrowser, openStudio, runVask, startStudio, tempFolder } from '../tests/harness.mjs';

const steps = Number(process.argv[process.argv.indexOf('--steps') + 1]) || 200;
const pct = (a, p) => { const s = [...a].sort((x, y) => x - y); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
const summary = (a) => ({ samples: a.length, median: +pct(a, 0.5).toFixed(1), p95: +pct(a, 0.95).toFixed(1) });

const dir = tempFolder('vask-latency-');
const demo = await runVask(['demo', '--out', 'demo'], dir);
if (demo.code !== 0) throw new Error(demo.err);
const studio = await startStudio(['--scene', 'demo/scene.json'], dir);
const browser = await launchBrowser();
try {
  const loads = [];
  let page;
  for (let i = 0; i < 5; i++) {
    if (page) await page.close();
    await new Promise((r) => setTimeout(r, 600));  // the last page lets go
    ({ page } = await openStudio(browser, studio.url + '&bench=1'));
    loads.push(await page.evaluate(() => ({ ...window.vaskStudio.stats.load, drawn: window.vaskStudio.stats.firstFrame })));
  }

  // Drag: the sphere's gizmo centre, moved one pixel per display frame.
  await addSphere(page);
  await page.locator('#tree .node', { hasText: 'V.A.S.K.(sphere)' }).click();
  await page.waitForFunction(() => window.vaskStudio.view.gizmo && window.vaskStudio.view.gizmo.object);
  const at = await page.evaluate(() => {
    const { view } = window.vaskStudio;
    const p = view.proxy.getWorldPosition(view.proxy.position.clone()).project(view.camera);
    const r = view.canvas.getBoundingClientRect();
    return { x: r.left + (p.x + 1) / 2 * r.width, y: r.top + (1 - p.y) / 2 * r.height };
  });
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  for (let i = 1; i <= steps; i++) {
    await page.mouse.move(at.x + Math.sin(i / 15) * 40, at.y - Math.min(i, 60));
    await page.waitForTimeout(16);
  }
  await page.mouse.up();
  await page.evaluate(() => window.vaskStudio.run(''));

  // Joint: the elbow slider, one input event per display frame.
  await page.evaluate(async (n) => {
    const slider = document.querySelector('input[type=range][aria-label="elbow"]');
    for (let i = 0; i < n; i++) {
      slider.value = String(90 - (i % 120));
      slider.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 16));
    }
  }, steps);
  await page.evaluate(() => window.vaskStudio.run(''));
  await new Promise((r) => setTimeout(r, 300));
  const stats = await page.evaluate(() => window.vaskStudio.stats);
  console.log(JSON.stringify({
    vertices: 50000,
    first_frame_ms: summary(loads.map((l) => l.drawn)),
    // Since the load began (medians): the modules ready, the first frame
    // received and applied; the server's time to encode it.
    first_frame_parts_median_ms: {
      modules: +pct(loads.map((l) => l.modules), 0.5).toFixed(1),
      received: +pct(loads.map((l) => l.received), 0.5).toFixed(1),
      applied: +pct(loads.map((l) => l.applied), 0.5).toFixed(1),
      encode: +pct(loads.map((l) => l.server.encode), 0.5).toFixed(1),
    },
    drag_ms: summary(stats.steps),
    joint_ms: summary(stats.joints),
    // Medians of where a live step's time went: waiting to be sent, the
    // request (of which the server's: waiting for the host thread, running
    // the lines, building the frame), applying the frame, drawing it.
    ...Object.fromEntries(['drag', 'joint'].map((kind) => [`${kind}_parts_median_ms`,
      ['queued', 'request', 'queue', 'run', 'frame', 'apply', 'draw'].reduce((o, k) => {
        o[k] = +pct(stats.parts.filter((p) => p.kind === kind).map((p) => p[k]), 0.5).toFixed(1);
        return o;
      }, {})])),
  }, null, 1));
} finally {
  await browser.close();
  await studio.stop();
  rmSync(dir, { recursive: true, force: true });
}
