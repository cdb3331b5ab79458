// The automatic print mode: text and line art by threshold, photos and grey
// fills by error diffusion, chosen pixel by pixel as the lines arrive.
#ifndef QUILL_IMAGING_AUTO_SINK_H
#define QUILL_IMAGING_AUTO_SINK_H

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "imaging/line_sink.h"

namespace quill {

// How far below a line the sink looks before that line is final: line y of
// packed is written once line y + kAutoLookahead has been pushed (or at
// finish). The sink holds this many lines and a few more, never the page.
constexpr size_t kAutoLookahead = 3;

// A grey byte strictly between these is a mid grey; the rest count as black
// or white when the page is classified.
constexpr uint8_t kAutoDarkest = 24;
constexpr uint8_t kAutoLightest = 231;

// Error diffusion runs over the whole page exactly as the dither sink runs it
// (makeDitherSink with the print path's grey). A dot is printed from it where
// a 3 x 3 block of mid greys lies within 2 dots (a continuous tone: photo,
// grey fill, and the rim around it); everywhere else, on black and white with
// anti-aliased edges, the dot is black where the grey byte is <= 128, print
// mode 0's threshold. Pure black and pure white print alike either way, so
// tone and text meet without a seam, and a page without text is dotted as
// error diffusion dots it. Writes into packed as the other sinks do; null
// when its work memory cannot be had.
std::unique_ptr<LineSink> makeAutoSink(size_t width, size_t height, uint8_t *packed);
// The same writing into rows (a ring of at least kAutoLookahead + 1).
std::unique_ptr<LineSink> makeAutoSinkInto(size_t width, size_t height, PackedRows rows);

}  // namespace quill

#endif
