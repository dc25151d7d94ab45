// The gallery's camera flight: the 3D Studio camera's keyframe tracks and the camera they give
// at a point of the flight.
//
// Keys are four words each, as track_record holds them: word 0 the key's frame, words 1-3 the
// value in engine units (3D Studio units times 10, truncated); a roll key holds the bank angle
// in degrees times 10 in word 1.
#pragma once

#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/scene.h"

// Fills `tracks` (pair 0 camera position, 1 camera roll, 2 target position) from `name`: with
// load_3ds_tracks when it takes the file, otherwise by reading the keyframer's keys as 3D Studio
// writes them (frame number, flags word, the spline terms the flags name, then the value), which
// load_3ds_tracks does not follow. True when all three tracks have at least one key.
bool read_gallery_tracks(const char* name, track_record* tracks);

// Eye, target and roll of the scene at `phase` (0 to 1) of the flight, each interpolated
// linearly between the keys around it.
void fly_camera(scene* s, const track_record& tracks, double phase);
