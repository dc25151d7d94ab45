#include "tools/song_synth.h"

#include <cmath>  // floor, fabs, fmax: exactly rounded
#include <cstdint>
#include <vector>

namespace tool::song {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double DRUM_RATE = 16574.0;

// sin(x) for any x: reduced to [-pi, pi], then a Taylor polynomial to x^15.
double poly_sin(double x) {
  const double turns = std::floor(x / (2 * PI) + 0.5);
  x -= turns * 2 * PI;
  const double x2 = x * x;
  double term = x, sum = x;
  for (int k = 1; k <= 7; ++k) {
    term = -term * x2 / ((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}

// exp(x) from a Taylor polynomial of x / 1024, squared ten times.
double poly_exp(double x) {
  const double y = x / 1024;
  double term = 1, sum = 1;
  for (int k = 1; k <= 8; ++k) {
    term = term * y / k;
    sum += term;
  }
  for (int k = 0; k < 10; ++k) sum *= sum;
  return sum;
}

// Deterministic white noise in [-1, 1).
struct noise {
  std::uint32_t state;
  double next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
};

std::int8_t to_byte(double v) {
  const double s = std::floor(v * 127.0 + 0.5);
  return static_cast<std::int8_t>(s > 127 ? 127 : (s < -127 ? -127 : s));
}

Sample finish(const char* name, const std::vector<double>& wave, std::uint8_t volume, std::uint32_t loop_start,
              std::uint32_t loop_length) {
  Sample s;
  s.name = name;
  s.volume = volume;
  s.loop_start = loop_start;
  s.loop_length = loop_length;
  for (double v : wave) s.data.push_back(to_byte(v));
  if (s.data.size() % 2) s.data.push_back(0);
  return s;
}

// One cycle of `length` samples made of harmonics 1..count with amplitudes amp(h).
template <class Amp>
std::vector<double> cycle(int length, int count, Amp amp) {
  std::vector<double> c(length);
  for (int h = 1; h <= count; ++h) {
    const double a = amp(h);
    for (int i = 0; i < length; ++i) c[i] += a * poly_sin(2 * PI * h * i / length);
  }
  double peak = 0;
  for (double v : c) peak = std::fmax(peak, std::fabs(v));
  for (double& v : c) v /= peak;
  return c;
}

// A looped tone: `attack_cycles` of cycles whose brightness and level fall from `bright` to the
// sustained cycle, then `loop_cycles` of the sustained cycle (the loop).
std::vector<double> tone(const std::vector<double>& bright, const std::vector<double>& sustain, int attack_cycles,
                         int loop_cycles, double attack_level, double sustain_level) {
  std::vector<double> out;
  const int n = static_cast<int>(sustain.size());
  for (int k = 0; k < attack_cycles; ++k) {
    const double t = static_cast<double>(k) / attack_cycles;
    const double mix = (1 - t) * (1 - t);
    const double level = sustain_level + (attack_level - sustain_level) * mix;
    for (int i = 0; i < n; ++i) out.push_back(level * (mix * bright[i] + (1 - mix) * sustain[i]));
  }
  for (int k = 0; k < loop_cycles; ++k)
    for (int i = 0; i < n; ++i) out.push_back(sustain_level * sustain[i]);
  return out;
}

}  // namespace

Sample make_kick() {
  std::vector<double> w;
  double phase = 0;
  const int n = static_cast<int>(DRUM_RATE * 0.30);
  for (int i = 0; i < n; ++i) {
    const double t = i / DRUM_RATE;
    const double freq = 45 + 110 * poly_exp(-t * 28);
    phase += 2 * PI * freq / DRUM_RATE;
    const double env = poly_exp(-t * 9) * (i < 40 ? i / 40.0 : 1.0);
    const double click = i < 60 ? 0.3 * (1 - i / 60.0) : 0;
    w.push_back(env * poly_sin(phase) + click);
  }
  return finish("kick", w, 64, 0, 0);
}

Sample make_snare() {
  std::vector<double> w;
  noise rnd{12345};
  double phase = 0, lp = 0;
  const int n = static_cast<int>(DRUM_RATE * 0.22);
  for (int i = 0; i < n; ++i) {
    const double t = i / DRUM_RATE;
    phase += 2 * PI * 185 / DRUM_RATE;
    const double r = rnd.next();
    lp += 0.55 * (r - lp);
    const double body = 0.55 * poly_exp(-t * 30) * poly_sin(phase);
    const double rattle = 0.75 * poly_exp(-t * 16) * lp;
    w.push_back(body + rattle);
  }
  return finish("snare", w, 64, 0, 0);
}

// Hats: noise through a first difference (high-passed), with a short or a long decay.
static Sample hat(const char* name, double seconds, double decay, std::uint32_t seed) {
  std::vector<double> w;
  noise rnd{seed};
  double last = 0;
  const int n = static_cast<int>(DRUM_RATE * seconds);
  for (int i = 0; i < n; ++i) {
    const double t = i / DRUM_RATE;
    const double r = rnd.next();
    w.push_back(0.55 * poly_exp(-t * decay) * (r - last));
    last = r;
  }
  return finish(name, w, 64, 0, 0);
}

Sample make_closed_hat() { return hat("closed hat", 0.06, 60, 777); }
Sample make_open_hat() { return hat("open hat", 0.35, 9, 4242); }

Sample make_bass() {
  // A saw with falling brightness: 48 cycles of attack, 8 looped.
  const auto bright = cycle(128, 24, [](int h) { return 1.0 / h; });
  const auto warm = cycle(128, 6, [](int h) { return 1.0 / (h * h * 0.6 + 0.4); });
  return [&] {
    auto w = tone(bright, warm, 48, 8, 0.95, 0.7);
    return finish("bass", w, 64, static_cast<std::uint32_t>(48 * 128), 8 * 128);
  }();
}

Sample make_lead() {
  // Pulse-like: odd harmonics with some even, a brighter start.
  const auto bright = cycle(32, 12, [](int h) { return (h % 2 ? 1.0 : 0.35) / h; });
  const auto body = cycle(32, 7, [](int h) { return (h % 2 ? 1.0 : 0.2) / (h * 1.2); });
  auto w = tone(bright, body, 96, 64, 0.9, 0.75);
  return finish("lead", w, 64, 96 * 32, 64 * 32);
}

Sample make_arp() {
  // A square that decays quickly to a soft loop.
  const auto square = cycle(32, 11, [](int h) { return h % 2 ? 1.0 / h : 0.0; });
  const auto soft = cycle(32, 3, [](int h) { return h % 2 ? 1.0 / (h * h) : 0.0; });
  auto w = tone(square, soft, 160, 32, 0.9, 0.35);
  return finish("arp", w, 64, 160 * 32, 32 * 32);
}

Sample make_pad() {
  // Three saws 27 cents apart (63, 64 and 65 cycles in 4096 samples), softened, looped whole.
  const int n = 4096;
  std::vector<double> loop(n);
  for (int voice = 63; voice <= 65; ++voice)
    for (int h = 1; h <= 6; ++h)
      for (int i = 0; i < n; ++i) loop[i] += poly_sin(2 * PI * voice * h * i / n) / (h * h * 0.8 + 0.2);
  double peak = 0;
  for (double v : loop) peak = std::fmax(peak, std::fabs(v));
  std::vector<double> w;
  for (double v : loop) w.push_back(0.85 * v / peak);
  return finish("pad", w, 64, 0, n);
}

}  // namespace tool::song
