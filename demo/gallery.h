// The gallery: the engine's modules that the demo sequence never calls, shown one short scene
// after the other (retrace --gallery).
//
// Scenes, in order (each GALLERY_SCENE_TICKS retraces, the converter views GALLERY_VIEW_TICKS):
//   1  true colour   textured meshes in 32-bit colour on a VESA linear frame buffer: the floor
//                    perspective-correct, the gear and columns depth-buffered
//   2-13 converter K the last true-colour frame through output kind K (0..11) in its own mode
//   14 bump          an RM_BUMP torus: shade texture, overlay texture and a shade palette
//   15 feedback      a spinning gear leaving trails in the 15-bit feedback path, shown through
//                    the colour table in mode 13h
//   16 fillers       flat, Gouraud, texture+Gouraud and texture+environment tori on shade palettes
//   17 object list   the object-list file's torus (stored normals) and egg
//   18 flight        the 3D Studio scene flown along its camera's keyframe tracks
//   19 quick screen  a picture put on the screen by the quick loader
//
// Each scene shows its name at the bottom left for its first two seconds (gallery_title.h).
// Space or a cursor key goes on to the next scene, Esc leaves. Everything follows the retrace
// clock, so a run on the virtual clock gives the same frames every time. Afterwards, in text
// mode, the gallery prints one line naming the scenes it showed ("gallery: true colour, ...").
#pragma once

#include <cstdint>

inline constexpr std::int32_t GALLERY_SCENE_TICKS = 210;  // 3 seconds
inline constexpr std::int32_t GALLERY_VIEW_TICKS = 105;   // 1.5 seconds per converter
inline constexpr int GALLERY_SCENES = 19;

// The scene names as the closing line prints them.
extern const char* const gallery_scene_names[GALLERY_SCENES];

// Runs the gallery; 0 when every file it needs was there, 1 when it stopped early for a missing
// file (after saying which).
int gallery_main();
