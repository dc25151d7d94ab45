// The card's sound on the page's audio device. Blocks of 16-bit stereo samples arrive at the
// card's rate and are resampled here, by time and linearly, to the device's rate into a queue.
// Playback starts once PRIME_S is queued (again after an underrun). The page's clock, which paces
// the machine, and the device's clock drift apart: the resampling step is bent by at most
// MAX_BEND (0.5%, below what an ear hears as pitch) to hold the queue near TARGET_S, so the sound
// lags the picture by about that much and neither runs dry nor grows. Only a queue past
// MAX_QUEUE_S (a stall) loses its oldest samples.
'use strict';

const PRIME_S = 0.03;
const TARGET_S = 0.03;
const MAX_QUEUE_S = 0.07;
const MAX_BEND = 0.005;
const REPORT_EVERY_S = 0.25;

class RetraceSound extends AudioWorkletProcessor {
  constructor() {
    super();
    this.capacity = Math.ceil(sampleRate * 1.0);
    this.left = new Float32Array(this.capacity);
    this.right = new Float32Array(this.capacity);
    this.readAt = 0;
    this.queued = 0;
    this.position = 0;  // in input frames, from the first frame of the next block (-1: the last one kept)
    this.previous = [0, 0];
    this.playing = false;
    this.started = false;
    this.played = 0;
    this.underruns = 0;
    this.underrunAt = [];  // the played count at the first underruns, to tell where they come
    this.dropped = 0;
    this.sinceReport = 0;
    this.port.onmessage = (e) => {
      if (e.data.reset) {
        this.queued = 0;
        this.playing = false;
        this.position = 0;
        this.previous = [0, 0];
        return;
      }
      this.add(e.data.samples, e.data.rate);
    };
  }

  push(l, r) {
    if (this.queued === this.capacity) {
      this.readAt = (this.readAt + 1) % this.capacity;
      --this.queued;
      ++this.dropped;
    }
    const at = (this.readAt + this.queued) % this.capacity;
    this.left[at] = l;
    this.right[at] = r;
    ++this.queued;
  }

  add(samples, rate) {
    const frames = samples.length / 2;
    const target = TARGET_S * sampleRate;
    const off = Math.max(-1, Math.min(1, (this.queued - target) / target));
    const step = (rate / sampleRate) * (1 + MAX_BEND * off);
    let p = this.position;
    const [pl, pr] = this.previous;
    while (p < frames - 1) {
      const i = Math.floor(p);
      const f = p - i;
      const al = i < 0 ? pl : samples[2 * i], ar = i < 0 ? pr : samples[2 * i + 1];
      const bl = samples[2 * (i + 1)], br = samples[2 * (i + 1) + 1];
      this.push((al + (bl - al) * f) / 32768, (ar + (br - ar) * f) / 32768);
      p += step;
    }
    this.position = p - frames;
    if (frames > 0) this.previous = [samples[2 * frames - 2], samples[2 * frames - 1]];
    const bound = Math.ceil(MAX_QUEUE_S * sampleRate);
    while (this.queued > bound) {
      this.readAt = (this.readAt + 1) % this.capacity;
      --this.queued;
      ++this.dropped;
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const n = out[0].length;
    if (!this.playing && this.queued >= PRIME_S * sampleRate) {
      this.playing = true;
      this.started = true;
    }
    for (let k = 0; k < n; ++k) {
      if (this.playing && this.queued > 0) {
        out[0][k] = this.left[this.readAt];
        if (out[1]) out[1][k] = this.right[this.readAt];
        this.readAt = (this.readAt + 1) % this.capacity;
        --this.queued;
        ++this.played;
      } else {
        if (this.playing) {
          this.playing = false;
          ++this.underruns;
          if (this.underrunAt.length < 16) this.underrunAt.push(this.played);
        }
        out[0][k] = 0;
        if (out[1]) out[1][k] = 0;
      }
    }
    this.sinceReport += n;
    if (this.sinceReport >= REPORT_EVERY_S * sampleRate) {
      this.sinceReport = 0;
      this.port.postMessage({ played: this.played, underruns: this.underruns, underrunAt: this.underrunAt,
                              dropped: this.dropped, queued: this.queued });
    }
    return true;
  }
}

registerProcessor('retrace-sound', RetraceSound);
