// SPDX-License-Identifier: MIT
// The recording kernel. Every call goes straight to the system (open, read,
// lseek, write, close; malloc and free), so what the module asks for is
// exactly what the log shows.
#include "CallLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/KernelControls.h"
#include "imgkernel/kernel.h"
#include "utf16.h"

namespace calllog {
namespace {

// Shared by every kernel function with no lock, so calls must come from one thread at a time.
std::string gLog;
std::uint64_t gCalls = 0;
// Unlike the log and the call count, this and gFiles survive clear(): a block or file left behind
// by one input still counts when the next one is judged.
std::int64_t gBlocks = 0;
std::int64_t gFiles = 0;

// A source file's name as the log shows it: ASCII kept, anything else "?".
std::string narrow(const char16_t* text)
{
    if (text == nullptr) return "(null)";
    std::string out;
    for (; *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

__attribute__((format(printf, 1, 2))) void record(const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    // A line of more than 255 characters is cut here; the newline is appended afterwards, so even
    // a cut call keeps a line to itself.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    gLog += line;
    gLog += '\n';
    ++gCalls;
}

} // namespace

void clear()
{
    gLog.clear();
    gCalls = 0;
}
const std::string& text() { return gLog; }
std::uint64_t calls() { return gCalls; }
std::int64_t liveBlocks() { return gBlocks; }
std::int64_t openFiles() { return gFiles; }

} // namespace calllog

// The recording kernel has no test controls: the harness counts nothing on it.
host::KernelControls* host::kernelControls() { return nullptr; }

using namespace calllog;

extern "C" {

// The source line is left out of the log: it moves whenever the code does.
void* kernelAlloc(uint32_t count, uint32_t size, int32_t, const char16_t* sourceFile)
{
    // The product is taken in 64 bits: 65536 x 65536 gives 4294967296, which is refused below,
    // where 32 bits would wrap to 0.
    const std::uint64_t bytes = std::uint64_t{count} * size;
    // A request for 0 bytes asks malloc for 1, so null always means failure.
    void* block = bytes > 0xFFFFFFFFu ? nullptr : std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) ++gBlocks;
    record("alloc %u %u %s -> %s", count, size, narrow(sourceFile).c_str(), block ? "ok" : "null");
    return block;
}

void kernelFree(void* block, int32_t, const char16_t* sourceFile)
{
    record("free %s", narrow(sourceFile).c_str());
    // Freeing null is logged like any other call but leaves the count alone, since no block was
    // counted for it.
    if (block != nullptr) --gBlocks;
    std::free(block);
}

void kernelMemCopy(void* dest, const void* src, uint64_t count)
{
    record("memcopy %llu", static_cast<unsigned long long>(count));
    std::memcpy(dest, src, count);
}

void kernelMemSet(void* dest, int32_t value, uint64_t count)
{
    record("memset %d %llu", value, static_cast<unsigned long long>(count));
    std::memset(dest, value, count);
}

void kernelClose(int64_t handle)
{
    record("close");
    // A failed close leaves the count as it was.
    if (::close(static_cast<int>(handle)) == 0) --gFiles;
}

int64_t kernelOpen(const char16_t* fileName, int32_t flags, int32_t permission)
{
    int mode = (flags & KernelOpenReadWrite) != 0 ? O_RDWR : O_RDONLY;
    // Creating also empties an existing file, whether or not the caller passed a truncate flag.
    if ((flags & KernelOpenCreate) != 0) mode |= O_CREAT | O_TRUNC;
    std::string path;
    // A null name or one that can't be converted gives -1 without reaching the system, and is
    // logged like an open that failed.
    const int fd = fileName != nullptr && unicode::utf16ToUtf8(fileName, path) ? ::open(path.c_str(), mode | O_CLOEXEC, 0644) : -1;
    if (fd >= 0) ++gFiles;
    // The path stays out of the log because it can differ between runs, as with a temporary
    // folder.
    record("open 0x%x 0x%x -> %s", static_cast<unsigned>(flags), static_cast<unsigned>(permission),
           fd >= 0 ? "ok" : "-1");
    return fd >= 0 ? fd : -1;
}

int32_t kernelRead(int64_t handle, void* buffer, uint32_t count)
{
    const ssize_t got = ::read(static_cast<int>(handle), buffer, count);
    // A short read is passed on as it is; 0 is the end of the file and -1 an error.
    const auto result = static_cast<std::int32_t>(got < 0 ? -1 : got);
    record("read %u -> %d", count, result);
    return result;
}

int64_t kernelSeek(int64_t handle, int64_t offset, int32_t origin)
{
    // Any origin but KernelSeekCurrent counts from the start of the file; the log keeps the value
    // the caller gave.
    const int whence = origin == KernelSeekCurrent ? SEEK_CUR : SEEK_SET;
    const off_t at = ::lseek(static_cast<int>(handle), static_cast<off_t>(offset), whence);
    record("seek %lld %d -> %lld", static_cast<long long>(offset), origin, static_cast<long long>(at));
    return at;
}

int32_t kernelWrite(int64_t handle, const void* buffer, uint32_t count)
{
    const ssize_t put = ::write(static_cast<int>(handle), buffer, count);
    // An error is reported as 0 bytes written, not as -1 the way kernelRead does.
    const auto result = static_cast<std::int32_t>(put < 0 ? 0 : put);
    record("write %u -> %d", count, result);
    return result;
}

void kernelSetPalette(BitmapDescriptor*, const uint32_t* entries, uint32_t count)
{
    std::string values;
    // Only the first four entries are logged, though the count is logged in full. An entry takes
    // at most a blank, eight hex digits and the terminator, 10 of the 16 bytes.
    for (uint32_t i = 0; i < count && i < 4; ++i) {
        char one[16];
        std::snprintf(one, sizeof one, " %06x", entries[i]);
        values += one;
    }
    record("palette %u%s", count, values.c_str());
}

} // extern "C"
