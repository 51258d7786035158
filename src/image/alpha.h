// Transparency: a picture whose file declares alpha is laid over white
// paper before the dark test, each component as
//
//   c' = (c * a + 255 * (255 - a)) / 255
//
// so a pixel of alpha 0 is paper whatever colour it stores, and black at
// alpha 128 gives 127 (a dot), at alpha 127 gives 128 (paper).
#pragma once

struct BITMAP;

// One component c of alpha a, laid over white.
int over_paper(int c, int a);

// A 32-bit picture with alpha as a 24-bit one, every pixel laid over white;
// with all_zero_is_opaque, a picture whose alpha is 0 everywhere is taken as
// opaque instead, as older writers leave unused alpha bytes 0. Null when
// there is no memory for it.
BITMAP* lay_over_paper(BITMAP* rgba, bool all_zero_is_opaque);
