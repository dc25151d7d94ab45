// The demo's entry and its whole running order: music module and card, the 256-colour mode with
// the retrace-locked timer, the title picture, the tunnel, the 3D scene, and the teardown back to
// the text mode with a farewell.
#pragma once

#include <cstdint>

// Runs the sequence once and gives the process's exit status: 0 after a normal run, 1 after a
// fatal start-up failure (module file unreadable or rejected). Program exits from deeper inside
// go through pc::dos_exit.
int demo_main();

// The title picture, 320x200 palette indices.
extern std::uint8_t title_pixels[64000];
