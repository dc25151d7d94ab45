// The gallery's camera flight: the 3D Studio camera's keyframe tracks and the camera they give
// at a point of the flight.
//
// The tracks come from load_3ds_tracks: keys of four words, word 0 the key's frame, words 1-3
// the value in engine units (3D Studio units times 10, truncated); a roll key holds the bank
// angle in degrees times 10 in word 1.
#pragma once

#include "scene3d/loaders/mesh_loaders.h"
#include "scene3d/scene.h"

// True when every track that load_3ds_tracks filled has at least one key, as fly_camera needs.
bool tracks_can_fly(const track_record& tracks);

// Eye, target and roll of the scene at `phase` (0 to 1) of the flight, each interpolated
// linearly between the keys around it.
void fly_camera(scene* s, const track_record& tracks, double phase);
