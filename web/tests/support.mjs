// What the page's tests share: a static file server on a free port of 127.0.0.1, the browser
// (Debian's Chromium through puppeteer-core), and the native program's runs to compare with.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';

import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const top = path.resolve(here, '../..');
// The built page and the native build beside it (scripts/test.sh builds both).
export const site = process.env.RETRACE_SITE || path.join(top, 'build-web/site');
export const nativeBuild = process.env.RETRACE_BUILD || path.join(top, 'build');

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.json': 'application/json', '.bin': 'application/octet-stream',
};

// Serves `root` as a plain static server would; names in `hidden` answer 404 (a file the server
// does not have). Resolves to { url, close }.
export async function serve(root, hidden = []) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    const file = path.join(root, path.normalize(name === '/' ? '/index.html' : name));
    const ok = file.startsWith(root) && !hidden.includes(path.relative(root, file)) &&
               fs.existsSync(file) && fs.statSync(file).isFile();
    if (!ok) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export async function launchBrowser() {
  const args = ['--autoplay-policy=user-gesture-required', '--mute-audio'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');  // as CI runs
  return puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
    protocolTimeout: 600_000,
  });
}

// The built site served and a browser, started before a test file's tests and closed after
// them: the returned object's `server` and `browser` are set once they are up.
export function useSiteAndBrowser() {
  const shared = {};
  before(async () => {
    shared.server = await serve(site);
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}

// A page that records every JavaScript error it raises.
export async function openPage(browser, url) {
  const page = await browser.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(String(error)));
  await page.goto(url);
  return page;
}

// Test mode to its end; gives window.retraceResult.
export async function runTestMode(browser, url) {
  const page = await openPage(browser, url);
  await page.waitForFunction('window.retraceResult', { timeout: 600_000, polling: 200 });
  const result = await page.evaluate(() => window.retraceResult);
  const timings = await page.evaluate(() => window.retraceTimings);
  result.statusLine = await page.$eval('#status', (e) => e.textContent);
  result.errors = page.errors;
  result.timings = timings;
  await page.close();
  return result;
}

export function freshDirectory(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `retrace-web-${name}-`));
  return dir;
}

// The native program headless, with what the page reports: frame hash lines, the raw console
// bytes as a string of code points 0-255, and the SHA-256 of the WAV's samples.
export async function runNative(args, dataDir = path.join(nativeBuild, 'data')) {
  const dir = freshDirectory('native');
  const hashes = path.join(dir, 'hashes.txt'), wav = path.join(dir, 'sound.wav');
  // The machine's own card line, as the page's machine has it.
  const env = { ...process.env };
  delete env.ULTRASND;
  const run = await new Promise((resolve) => {
    const child = spawn(path.join(nativeBuild, 'retrace'),
                        ['--headless', '--cp437', '--data', dataDir, '--frame-hashes', hashes, '--wav', wav, ...args],
                        { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const out = [], err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('close', (status) => resolve({
      status, stdout: Buffer.concat(out).toString('latin1'), stderr: Buffer.concat(err).toString('latin1'),
    }));
  });
  // A run refused before the machine starts (a bad option) leaves no files.
  const frames = fs.existsSync(hashes) ? fs.readFileSync(hashes, 'latin1').split('\n').filter((l) => l.length > 0) : [];
  const samples = fs.existsSync(wav) ? fs.readFileSync(wav).subarray(44) : null;
  const hash = samples ? spawnSync('sha256sum', [], { input: samples, encoding: 'latin1' }).stdout.split(' ')[0] : '';
  fs.rmSync(dir, { recursive: true, force: true });
  return { exitStatus: run.status, console: run.stdout, frames, wav: hash, stderr: run.stderr };
}

// A copy of the site without some of its data files (the list still names them).
export function siteWithout(names) {
  const dir = freshDirectory('site');
  fs.cpSync(site, dir, { recursive: true });
  for (const n of names) fs.rmSync(path.join(dir, 'data', n));
  return dir;
}

export function dataWithout(names) {
  const dir = freshDirectory('data');
  fs.cpSync(path.join(nativeBuild, 'data'), dir, { recursive: true });
  for (const n of names) fs.rmSync(path.join(dir, n));
  return dir;
}
