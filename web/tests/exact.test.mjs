// The page's test mode against the native program: every scan-out's hash, the console bytes and
// the sound, for the whole demo, two key scripts and the gallery.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { runNative, runTestMode, useSiteAndBrowser } from './support.mjs';

const shared = useSiteAndBrowser();

function assertSameRun(web, native) {
  assert.deepEqual(web.errors, []);
  assert.equal(web.exitStatus, native.exitStatus);
  assert.equal(web.frames.length, native.frames.length, 'scan-out count');
  for (let i = 0; i < native.frames.length; ++i) assert.equal(web.frames[i], native.frames[i], `scan-out ${i}`);
  assert.equal(web.console, native.console);
  if (native.frames.length > 0) assert.equal(web.wav, native.wav);
}

const RUNS = [
  { name: 'the whole demo', query: 'test', args: [] },
  // Esc in the tunnel ends it (and the ring scene, which finds Esc the last key).
  { name: 'a key script that ends the tunnel', query: 'test&keys=400%3Aesc', args: ['--keys', '400:esc'] },
  // The ring scene steered by the cursor keys, A and Z, then ended by Esc.
  {
    name: 'a key script that steers and ends the ring scene',
    // encodeURIComponent gives '+' as %2B, as the page asks.
    query: `test&keys=${encodeURIComponent('700-760:right, 800:a, 900:+z, 940:-z, 1000-1040:up, 1200:esc')}`,
    args: ['--keys', '700-760:right, 800:a, 900:+z, 940:-z, 1000-1040:up, 1200:esc'],
  },
  { name: 'the gallery', query: 'test&gallery', args: ['--gallery'] },
  // A script that cannot be read: status 2 and nothing from the program, as natively.
  { name: 'a bad key script', query: 'test&keys=400%3Anosuchkey', args: ['--keys', '400:nosuchkey'], status: 2 },
];

for (const run of RUNS) {
  test(`test mode equals the native run: ${run.name}`, async () => {
    const url = `${shared.server.url}index.html?${run.query}`;
    const [web, native] = await Promise.all([runTestMode(shared.browser, url), runNative(run.args)]);
    assert.equal(native.exitStatus, run.status || 0, native.stderr);
    assertSameRun(web, native);
    if (native.frames.length === 0) return;
    const seconds = (web.timings.runEndMs - web.timings.runStartMs) / 1000;
    const shown = native.frames.length / 70.0863;
    console.log(`# ${run.name}: ${web.frames.length} scan-outs, ${shown.toFixed(1)} s of show in ` +
                `${seconds.toFixed(2)} s (${(shown / seconds).toFixed(1)} times real time)`);
  });
}
