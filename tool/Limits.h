// SPDX-License-Identifier: MIT
// Every limit of xbmtool, with its reason and the values derived from it.
#ifndef XBMTOOL_LIMITS_H
#define XBMTOOL_LIMITS_H

#include <cstddef>
#include <cstdint>

#include "Tools/Limits.h"

namespace tool {

// The limits of the module that the tool's checks, diagnoses and help texts
// follow; their reasons stand with them in the module's Tools/Limits.h.

// The module reads XBM header lines through a window of this many bytes: a
// header line longer than that (with no comma in it) is refused.
constexpr std::uint32_t kModuleLineWindow = xbm::kLineWindow;

// The longest identifier whose file the module reads back: its writer's
// longest header line, the array declaration, has to end within the window.
constexpr std::uint32_t kLongestReadableIdentifier = xbm::kLongestReadableIdentifier;

// The module's DXF test looks at this many bytes from the start of a file;
// the tool's diagnosis of a refusal looks at as many.
constexpr std::size_t kModuleDxfWindow = xbm::kDxfWindow;

// Bytes in one folder entry's name on the file systems xbmtool writes to
// (NAME_MAX): a temporary name beside OUT that would be longer is not made.
constexpr std::size_t kLongestFolderEntry = 255;

// -j takes at most this many files at once: a thread each, and far more
// than any machine's hardware threads, so a larger number is a mistake.
constexpr unsigned kMostJobs = 1024;

// How long after a stop request the tool may take to end on its own before
// the watcher ends it: a row of the largest image is read and written well
// within this on any disk, and a person waits no longer.
constexpr unsigned kStopGraceMilliseconds = 3000;

// Images whose width times height passes this are refused unless
// --max-pixels moves the cap (0 lifts it). 2^28 pixels, 16384 x 16384, holds
// every scan and screen image. The cap bounds what is held for the whole
// image; what a row takes is bounded by kLargestRowMemory below.
constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{1} << 28;

// The buffers a reader holds for one row (its own and those of the library
// it reads through) take at most this; a wider image is refused, whatever
// --max-pixels says. The heaviest row, a dithered 16-bit RGBA PNG, takes
// 33 bytes a pixel (libpng's row at 16 bits per sample, its copy of the
// previous row, the 8-bit RGBA row, the tones and the ditherer's two rows
// of error): about 8 million pixels, far wider than any scan or screen; a
// PBM row takes a quarter of a byte a pixel (read, and handed on), for
// widths to 2^30.
constexpr std::uint64_t kLargestRowMemory = std::uint64_t{256} << 20;

// What libpng may allocate for one chunk before the image data, and how
// many chunks it may keep. The reader has libpng pass over every chunk that
// does not change the pixels, so this bounds a palette's and a
// transparency's chunk (a few hundred bytes in any valid file) and what an
// invalid length could ask for.
constexpr std::uint64_t kPngLargestChunk = std::uint64_t{4} << 20;
constexpr std::uint32_t kPngMostCachedChunks = 256;

// What libpng and zlib take besides the rows: the two structures, zlib's
// inflate state and 32 KiB window, the chunk being read.
constexpr std::uint64_t kPngFixedMemory = std::uint64_t{128} << 10;

// A batch starts no file whose buffers would take the memory in use past
// this, until the files running before it are done; a file that alone
// needs more runs by itself.
constexpr std::uint64_t kBatchMemoryBudget = std::uint64_t{1} << 30;

// Deflate expands at most 1032 times (258 bytes from two bits with an
// empty table); with zlib and PNG framing a PNG file of N bytes holds at
// most this many bytes of filtered rows per byte of the file.
constexpr std::uint64_t kLargestDeflateRatio = 1032;

// An interlaced PNG is held whole, one bit per pixel, because its passes
// deliver pixels out of row order; past this it is refused rather than held.
constexpr std::uint64_t kLargestHeldInterlacedImage = std::uint64_t{512} << 20;

// How far into an XBM file `info` looks for the array declaration whose
// name it shows: beyond the module's 255-byte window for each of the
// header's few lines, and comments before them.
constexpr std::size_t kIdentifierSearchBytes = 64 * 1024;

// -r follows folders no deeper than this below a folder given: symbolic
// links to folders are not followed, so a layout past it is a loop through
// a mount or a junction, or no layout of images a person keeps.
constexpr unsigned kDeepestRecursion = 64;

// The stdio buffers of input and output files.
constexpr std::uint64_t kStreamBufferBytes = 256 * 1024;

// Buffers of closed files kept for the next ones: an input's and an
// output's for each thread of a batch of up to 8, 4 MiB at most.
constexpr std::size_t kSpareStreamBuffers = 16;

} // namespace tool

#endif
