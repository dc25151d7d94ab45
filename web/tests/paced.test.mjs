// The page as a person uses it: the title under "click to start", sound after the click, keys
// that reach the program, the farewell with "play again", and the stop button. Each step waits
// (up to 60 s) for what must happen; no step asserts a time.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';

import { openPage, runNative, useSiteAndBrowser } from './support.mjs';

const STEP = { timeout: 60_000, polling: 50 };
const shared = useSiteAndBrowser();

// SHA-256 of the canvas's pixels, as the frame hash lines give them.
async function canvasHash(page) {
  return page.evaluate(async () => {
    const canvas = document.getElementById('screen');
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const digest = await crypto.subtle.digest('SHA-256', pixels);
    const hex = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
    return `${canvas.width}x${canvas.height} ${hex}`;
  });
}

test('a paced run: title, click, sound, Esc, farewell, play again, stop', async () => {
  const native = await runNative([]);
  // The title: the first graphics picture (the scan-outs before it are text or black).
  const black = Buffer.alloc(320 * 200 * 4);
  for (let i = 3; i < black.length; i += 4) black[i] = 255;
  const blackHash = createHash('sha256').update(black).digest('hex');
  const title = native.frames.find((line) => line.includes(' 320x200 ') && !line.endsWith(blackHash));
  const page = await openPage(shared.browser, `${shared.server.url}index.html`);

  await page.waitForFunction('window.retraceDisplay.waitingForStart', STEP);
  assert.equal(await page.$eval('#start', (e) => !e.hidden && e.textContent), 'click to start');
  assert.equal(await canvasHash(page), title.split(' ').slice(1).join(' '));
  const box = await page.$eval('#screen', (e) => [e.clientWidth, e.clientHeight]);
  assert.ok(Math.abs(box[0] * 3 - box[1] * 4) <= 4, `the picture is 4:3 on the page: ${box}`);
  const firstFrameMs = await page.evaluate(() => window.retraceTimings.firstFrameMs);
  console.log(`# first frame ${firstFrameMs.toFixed(0)} ms after the page's start`);

  await page.click('#start');
  await page.waitForFunction('window.retraceAudio.running && window.retraceAudio.played > 0', STEP);

  // The program's keyboard handler comes with the tunnel (from about scan-out 235): one quick
  // tap of Esc there (press and release at once) ends the tunnel and the ring scene, and the
  // farewell follows.
  await page.waitForFunction('window.retraceDisplay.presented > 300', STEP);
  await page.keyboard.press('Escape');
  await page.waitForFunction('window.retraceResult !== undefined', STEP);
  const first = await page.evaluate(() => window.retraceResult);
  assert.equal(first.exitStatus, 0);
  assert.ok(first.console.endsWith('K\x94yh\x84\x84 on.\n'), JSON.stringify(first.console.slice(-40)));
  const shown = await page.evaluate(() => window.retraceDisplay.presented);
  assert.ok(shown < native.frames.length - 500, `ended early: ${shown} of ${native.frames.length} scan-outs`);
  assert.equal(await page.$eval('#again', (e) => !e.parentElement.hidden), true);
  assert.equal(await page.evaluate(() => window.retraceDisplay.width), 720);  // the farewell's text screen
  const audio = await page.evaluate(() => window.retraceAudio);
  console.log(`# sound: ${audio.played} frames played at ${audio.rate} Hz, ${audio.underruns} underruns, ` +
              `${audio.dropped} dropped, latency ${audio.latencyMs.toFixed(1)} ms`);

  // Play again: a fresh machine; the stop button ends it as closing the window does.
  await page.click('#again');
  await page.waitForFunction('window.retraceDisplay.presented > 100', STEP);
  await page.click('#stop');
  await page.waitForFunction('window.retraceResult !== undefined', STEP);
  assert.equal(await page.evaluate(() => window.retraceResult.exitStatus), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});
