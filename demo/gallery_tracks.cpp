#include "demo/gallery_tracks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pictures/file_reader.h"

namespace {

// Little-endian reads that give 0 past the end.
struct byte_view {
  const std::uint8_t* data;
  std::size_t size;
  std::uint32_t u(std::size_t at, int bytes) const {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | (at + i < size ? data[at + i] : 0);
    return v;
  }
  float f(std::size_t at) const {
    const std::uint32_t bits = u(at, 4);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
  }
};

// The first sub-chunk `id` between `from` and `to`: its start, or 0.
std::size_t find_sub_chunk(const byte_view& b, std::size_t from, std::size_t to, std::uint16_t id) {
  while (from + 6 <= to) {
    const std::uint32_t length = b.u(from + 2, 4);
    if (length < 6 || from + length > to) return 0;
    if (b.u(from, 2) == id) return from;
    from += length;
  }
  return 0;
}

std::size_t chunk_end(const byte_view& b, std::size_t chunk) { return chunk + b.u(chunk + 2, 4); }

std::int32_t scaled(float value) {
  const double v = static_cast<double>(value) * 10.0;
  if (!(std::fabs(v) < 2.0e9)) return 0;
  return static_cast<std::int32_t>(v);
}

// A track chunk's keys; `values` floats per key. Null when the keys run past the chunk.
std::int32_t* read_track_keys(const byte_view& b, std::size_t chunk, int values, std::int32_t* count) {
  const std::size_t end = chunk_end(b, chunk);
  std::size_t at = chunk + 6 + 10;
  const std::uint32_t keys = b.u(at, 4);
  at += 4;
  if (keys == 0 || keys > 10000) return nullptr;
  auto* out = static_cast<std::int32_t*>(std::calloc(static_cast<std::size_t>(keys) * 4, sizeof(std::int32_t)));
  if (!out) return nullptr;
  for (std::uint32_t k = 0; k < keys; ++k) {
    out[4 * k] = static_cast<std::int32_t>(b.u(at, 4));
    const std::uint32_t flags = b.u(at + 4, 2);
    at += 6;
    for (int bit = 0; bit < 5; ++bit)
      if (flags & (1u << bit)) at += 4;  // tension, continuity, bias, ease to, ease from
    for (int v = 0; v < values; ++v, at += 4) out[4 * k + 1 + v] = scaled(b.f(at));
    if (at > end) {
      std::free(out);
      return nullptr;
    }
  }
  *count = static_cast<std::int32_t>(keys);
  return out;
}

bool read_studio_tracks(const char* name, track_record* tracks) {
  std::size_t length = 0;
  std::uint8_t* data = read_whole_file(name, &length);
  if (!data) return false;
  const byte_view b{data, length};
  bool ok = false;
  if (b.u(0, 2) == 0x4D4D) {
    const std::size_t main_end = std::min<std::size_t>(chunk_end(b, 0), length);
    const std::size_t keyframer = find_sub_chunk(b, 6, main_end, CHUNK_KEYFRAMER);
    if (keyframer) {
      const std::size_t kf_end = chunk_end(b, keyframer);
      const std::size_t camera = find_sub_chunk(b, keyframer + 6, kf_end, CHUNK_CAMERA_NODE);
      const std::size_t target = find_sub_chunk(b, keyframer + 6, kf_end, CHUNK_TARGET_NODE);
      if (camera && target) {
        const std::size_t pos = find_sub_chunk(b, camera + 6, chunk_end(b, camera), CHUNK_POSITION_TRACK);
        const std::size_t roll = find_sub_chunk(b, camera + 6, chunk_end(b, camera), CHUNK_ROLL_TRACK);
        const std::size_t tpos = find_sub_chunk(b, target + 6, chunk_end(b, target), CHUNK_POSITION_TRACK);
        if (pos && roll && tpos) {
          tracks->tracks[0].keys = read_track_keys(b, pos, 3, &tracks->tracks[0].key_count);
          tracks->tracks[1].keys = read_track_keys(b, roll, 1, &tracks->tracks[1].key_count);
          tracks->tracks[2].keys = read_track_keys(b, tpos, 3, &tracks->tracks[2].key_count);
          ok = tracks->tracks[0].keys && tracks->tracks[1].keys && tracks->tracks[2].keys;
        }
      }
    }
  }
  std::free(data);
  return ok;
}

// Word `word` of the track at `frame`, linear between the two keys around it.
double track_value(const track_pair& track, double frame, int word) {
  const std::int32_t* k = track.keys;
  if (track.key_count == 1 || frame <= k[0]) return k[word];
  for (std::int32_t i = 1; i < track.key_count; ++i) {
    const double f0 = k[4 * (i - 1)], f1 = k[4 * i];
    if (frame <= f1) {
      const double t = f1 > f0 ? (frame - f0) / (f1 - f0) : 1.0;
      return k[4 * (i - 1) + word] + t * (k[4 * i + word] - k[4 * (i - 1) + word]);
    }
  }
  return k[4 * (track.key_count - 1) + word];
}

std::int32_t truncated(double v) { return static_cast<std::int32_t>(v); }

}  // namespace

bool read_gallery_tracks(const char* name, track_record* tracks) {
  *tracks = {};
  if (load_3ds_tracks(name, tracks) != 0) {
    for (track_pair& pair : tracks->tracks) {
      std::free(pair.keys);
      pair = {0, nullptr};
    }
    if (!read_studio_tracks(name, tracks)) {
      for (track_pair& pair : tracks->tracks) {
        std::free(pair.keys);
        pair = {0, nullptr};
      }
      return false;
    }
  }
  for (const track_pair& pair : tracks->tracks)
    if (pair.key_count < 1 || !pair.keys) return false;
  return true;
}

void fly_camera(scene* s, const track_record& tracks, double phase) {
  const track_pair& path = tracks.tracks[0];
  const double last = path.keys[4 * (path.key_count - 1)];
  const double frame = phase * last;
  s->eye = {truncated(track_value(path, frame, 1)), truncated(track_value(path, frame, 2)),
            truncated(track_value(path, frame, 3))};
  s->target = {truncated(track_value(tracks.tracks[2], frame, 1)), truncated(track_value(tracks.tracks[2], frame, 2)),
               truncated(track_value(tracks.tracks[2], frame, 3))};
  // Degrees times 10 to 2048 units per turn.
  s->roll = truncated(track_value(tracks.tracks[1], frame, 1) * 2048.0 / 3600.0);
}
