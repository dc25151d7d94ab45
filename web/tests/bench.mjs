// The page's test mode timed against the show it runs: N runs of the whole demo in headless
// Chromium, each timed from the program's start to its results (frame hashes included), with
// the native headless run (--frame-hashes too) interleaved. Prints min and median of both.
//   node bench.mjs [RUNS]
import { spawnSync } from 'node:child_process';
import path from 'node:path';

import { launchBrowser, nativeBuild, runTestMode, serve, site } from './support.mjs';

const runs = Number(process.argv[2] || 5);
const SHOW_S = 3366 / 70.0863;
const server = await serve(site);
const browser = await launchBrowser();
const web = [], native = [];
for (let i = 0; i < runs; ++i) {
  const result = await runTestMode(browser, `${server.url}index.html?test`);
  web.push((result.timings.runEndMs - result.timings.runStartMs) / 1000);
  const start = process.hrtime.bigint();
  spawnSync(path.join(nativeBuild, 'retrace'), ['--headless', '--data', path.join(nativeBuild, 'data'),
                                                '--frame-hashes', '/dev/null'], { stdio: 'ignore' });
  native.push(Number(process.hrtime.bigint() - start) / 1e9);
}
await browser.close();
await server.close();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
for (const [name, times] of [['page', web], ['native', native]]) {
  const lo = Math.min(...times), mid = median(times);
  console.log(`${name}: min ${lo.toFixed(2)} s (${(SHOW_S / lo).toFixed(1)}x real time), ` +
              `median ${mid.toFixed(2)} s (${(SHOW_S / mid).toFixed(1)}x)`);
}
