// Every limit of xbmtool, with its reason and the values derived from it.
#ifndef XBMTOOL_LIMITS_H
#define XBMTOOL_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace tool {

// The module reads XBM header lines through a 255-byte window: a header
// line longer than that (with no comma in it) is refused.
constexpr std::uint32_t kModuleLineWindow = 255;

// The longest header line the module's writer makes is the declaration
// "static unsigned char NAME_bits[] = { ": 34 bytes besides NAME. A longer
// identifier gives a file the module cannot read back.
constexpr std::uint32_t kLongestReadableIdentifier = kModuleLineWindow - 34;
static_assert(kLongestReadableIdentifier == 221, "the help and the man page name this value");

// How long after a stop request the tool may take to end on its own before
// the watcher ends it: a row of the largest image is read and written well
// within this on any disk, and a person waits no longer.
constexpr unsigned kStopGraceMilliseconds = 3000;

// Images whose width times height passes this are refused unless
// --max-pixels moves the cap (0 lifts it). 2^28 pixels, 16384 x 16384, holds
// every scan and screen image; a reader of PNG holds four bytes for each
// pixel of a row, so a row at the cap needs at most 1 GiB.
constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{1} << 28;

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

} // namespace tool

#endif
