// Starts `vask studio` and Debian's chromium (headless) for the browser tests
// and the latency benchmark. Never downloads a browser.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

export const repo = resolve(new URL('../..', import.meta.url).pathname);
export const vask = process.env.VASK_BIN || join(repo, 'out/bin/vask');
export const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

// Runs vask with args in cwd; resolves with its exit status and output.
export function runVask(args, cwd) {
  const build = process.env.VASK_STUDIO_BUILD ? ['--build', process.env.VASK_STUDIO_BUILD] : [];
  return new Promise((ok, fail) => {
    const p = spawn(vask, [...build, ...args], { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '', err = '';
    p.stdout.on('data', (d) => { out += d; });
    p.stderr.on('data', (d) => { err += d; });
    p.on('error', fail);
    p.on('close', (code) => ok({ code, out, err }));
  });
}

// `vask studio` in cwd; resolves once it printed its URL.
export function startStudio(args, cwd) {
  return new Promise((ok, fail) => {
    const build = process.env.VASK_STUDIO_BUILD ? ['--build', process.env.VASK_STUDIO_BUILD] : [];
    const proc = spawn(vask, ['studio', ...build, ...args], { cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '', err = '';
    const timer = setTimeout(() => fail(new Error('vask studio printed no URL: ' + err)), 15000);
    proc.stderr.on('data', (d) => { err += d; });
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /^studio: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))\n/.exec(out);
      if (m) {
        clearTimeout(timer);
        ok({
          proc, url: m[1], port: Number(m[2]), token: m[3],
          output: () => out, errors: () => err,
          stop: () => new Promise((done) => {
            if (proc.exitCode !== null) return done(proc.exitCode);
            proc.on('close', (code) => done(code));
            proc.kill('SIGTERM');
          }),
        });
      }
    });
    proc.on('error', fail);
  });
}

// A fresh profile each time; the context is closed and the profile removed by close().
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'vask-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--enable-unsafe-swiftshader'],
  });
  return {
    newPage: () => context.newPage(),
    close: async () => { await context.close(); rmSync(profile, { recursive: true, force: true }); },
  };
}

export function tempFolder(prefix = 'vask-studio-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

// A page at 1280 x 800 that collects console errors; resolves when the first frame is drawn.
export async function openStudio(browser, url) {
  const page = await browser.newPage();
  page.setDefaultTimeout(90000);  // a shared, busy machine draws slowly
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url, { timeout: 90000 });
  await page.waitForFunction(() => window.vaskStudio && window.vaskStudio.ready, null, { timeout: 90000 });
  return { page, errors };
}

// The demo rig has muscles only: a sphere deformer on top of the upper arm,
// made active through its own dialog, gives the drag something to move.
export const addSphere = (page) => page.evaluate(() => window.vaskStudio.run(
  'select "V.A.S.K.(tendon) 4"\ntool sphere 4.25 0.7 0 0.5\nanswer ok 1=1\ninvoke V.A.S.K.(sphere)'));
