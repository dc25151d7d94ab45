// A data file the server does not have is a failed open for the program, as on DOS: the page
// gives the native program's message and pictures for a data directory without it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';

import { dataWithout, launchBrowser, runNative, runTestMode, serve, siteWithout } from './support.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

test('a missing duck3.dat: the native message, and the scene runs on with the other objects', async () => {
  const root = siteWithout(['duck3.dat']);
  const data = dataWithout(['duck3.dat']);
  const server = await serve(root);
  try {
    const [web, native] = await Promise.all([runTestMode(browser, `${server.url}index.html?test`), runNative([], data)]);
    assert.deepEqual(web.errors, []);
    assert.equal(web.exitStatus, native.exitStatus);
    assert.equal(web.console, native.console);
    assert.deepEqual(web.frames, native.frames);
    assert.equal(web.wav, native.wav);
    // The machine's own line about the file, shown on the page as natively on stderr.
    assert.match(native.stderr, /could not open "duck3\.dat"/);
    assert.match(web.statusLine, /could not open "duck3\.dat" from the site's data\/ \(not found\)/);
    // Still the whole run: the ring scene plays to its end without the duck.
    assert.ok(native.frames.length > 3000, `${native.frames.length} scan-outs`);
  } finally {
    await server.close();
    fs.rmSync(root, { recursive: true, force: true });
    fs.rmSync(data, { recursive: true, force: true });
  }
});
