/*
 * Samples the camera's keyframe tracks at one frame and writes the result into the scene. Track 0
 * gives the eye, track 1 the roll and track 2 the target. tracks_can_fly has to be true before
 * fly_camera is called, because the keys are read unchecked.
 */
#include "demo/gallery_tracks.h"

#include <cstdint>

namespace {

// Word `word` of the track at `frame`, linear between the two keys around it.
double track_value(const track_pair& track, double frame, int word) {
  const std::int32_t* k = track.keys;
  // Before the first key its value holds, as the last key's does after the end; the search below
  // relies on ascending frames.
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

bool tracks_can_fly(const track_record& tracks) {
  for (const track_pair& pair : tracks.tracks)
    if (pair.key_count < 1 || !pair.keys) return false;
  return true;
}

void fly_camera(scene* s, const track_record& tracks, double phase) {
  const track_pair& path = tracks.tracks[0];
  // The eye track sets the flight's length: with its last key at frame 200, phase 0.5 samples all
  // three tracks at frame 100.
  const double last = path.keys[4 * (path.key_count - 1)];
  const double frame = phase * last;
  s->eye = {truncated(track_value(path, frame, 1)), truncated(track_value(path, frame, 2)),
            truncated(track_value(path, frame, 3))};
  s->target = {truncated(track_value(tracks.tracks[2], frame, 1)), truncated(track_value(tracks.tracks[2], frame, 2)),
               truncated(track_value(tracks.tracks[2], frame, 3))};
  // Degrees times 10 to 2048 units per turn.
  s->roll = truncated(track_value(tracks.tracks[1], frame, 1) * 2048.0 / 3600.0);
}
