// SPDX-License-Identifier: MIT
#include "XbmImageHandler.h"

#include <QFile>
#include <QFileDevice>
#include <QImage>
#include <QVariant>

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "DesktopLimits.h"
#include "formats/Dither.h"
#include "SaveOptions.h"
#include "ToolkitHost.h"

// Reads and writes XBM images for Qt through the host layer, which calls back into the functions
// below. For a read, spool() settles one path, used by the size query and by read() alike; the
// load then has onBegin make the image and onRow fill it. For a write, the text keys and the
// file's name become save options, onWriteRow turns pixels into bits, and the finished bytes go to
// the device in one piece. Running out of memory in read() or write() ends as a logged false.
Q_LOGGING_CATEGORY(lcXbmFilter, "xbmfilter")

namespace {

// How much of a device canRead looks at: past the module's longest line.
constexpr qint64 kPeekBytes = 1024;

struct ReadState {
    QImage* image;
    std::string error;
};

// Makes the image before the first row arrives. Returning 0 stops the load, and the text left in
// the state is then what read() logs.
std::int32_t onBegin(void* user, const XbmhostInfo* info)
{
    auto& state = *static_cast<ReadState*>(user);
    state.error = xbmdesktop::sizeRefusal(info->width, info->height);
    if (!state.error.empty()) return 0;
    QImage image(info->width, info->height, QImage::Format_Mono);
    // QImage reports a failed allocation as a null image, not as an exception, so the catch in
    // read() would not see it.
    if (image.isNull()) {
        state.error = "not enough memory for an image of " + std::to_string(info->width) + " x " +
                      std::to_string(info->height) + " pixels";
        return 0;
    }
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});  // index 1, a set bit, is black
    *state.image = image;
    return 1;
}

std::int32_t onRow(void* user, const std::uint8_t* row, std::int32_t rowIndex)
{
    auto& state = *static_cast<ReadState*>(user);
    // Format_Mono keeps the leftmost pixel in the highest bit. Only the row's own bytes are
    // copied, as QImage pads its lines to four: a width of 10 copies 2 bytes into a line of 4.
    std::memcpy(state.image->scanLine(rowIndex), row, static_cast<std::size_t>((state.image->width() + 7) / 8));
    return 1;
}

// What one save shares between its rows. The tones hold a single row and are reused; their count
// is the image's width and bounds the loop in onWriteRow.
struct WriteState {
    const QImage* image;  // ARGB32
    tool::Binarizer binarizer;
    std::vector<std::uint32_t> tones;
};

std::int32_t onWriteRow(void* user, std::uint8_t* row, std::int32_t rowIndex)
{
    auto& state = *static_cast<WriteState*>(user);
    const auto* pixels = reinterpret_cast<const QRgb*>(state.image->constScanLine(rowIndex));
    for (std::size_t x = 0; x < state.tones.size(); ++x) {
        const QRgb pixel = pixels[x];
        state.tones[x] = tool::toneOf(static_cast<std::uint32_t>(qRed(pixel)), static_cast<std::uint32_t>(qGreen(pixel)),
                                      static_cast<std::uint32_t>(qBlue(pixel)), static_cast<std::uint32_t>(qAlpha(pixel)), 255);
    }
    state.binarizer.row(state.tones.data(), row);
    return 1;
}

// The name the device's file has, or "".
QString fileNameOf(QIODevice* device)
{
    // The cast gives null for a null device or one that is no file, so both end as an empty name.
    auto* file = qobject_cast<QFileDevice*>(device);
    return file != nullptr ? file->fileName() : QString();
}

} // namespace

XbmImageHandler::XbmImageHandler(bool named) : named_(named) {}
XbmImageHandler::~XbmImageHandler() = default;

bool XbmImageHandler::canRead(QIODevice* device)
{
    if (device == nullptr) return false;
    // Blanks and comments first are looked past as far as the peek goes; a
    // peek of nothing else is left to the module to refuse.
    const QByteArray head = device->peek(kPeekBytes);
    qsizetype at = 0;
    for (;;) {
        while (at < head.size() && std::isspace(static_cast<unsigned char>(head[at])) != 0) ++at;
        if (head.mid(at, 2) != "/*") break;
        const qsizetype end = head.indexOf("*/", at + 2);
        // The comment runs past the peek, so what follows it cannot be judged here.
        if (end < 0) return true;
        at = end + 2;
    }
    return at == head.size() || head.mid(at, 7) == "#define";
}

bool XbmImageHandler::canRead() const
{
    // Once spooled, the device may have been read to its end, so its bytes no longer tell
    // anything.
    if (spooled_ || named_ || canRead(device())) {
        const_cast<XbmImageHandler*>(this)->setFormat("xbm");
        return true;
    }
    return false;
}

// The name the host layer reads the device's bytes by, once: an open file
// at its start is read again by its descriptor; any other device's bytes,
// from where it stands, go into the spool.
bool XbmImageHandler::spool()
{
    if (spooled_) return !path_.empty();
    // Set before the work, so that a failed attempt is remembered: a later call finds the path
    // empty and returns false instead of reading on from a half-consumed device.
    spooled_ = true;
    auto* file = qobject_cast<QFile*>(device());
    // The descriptor's name stands for the whole file, so a file already read into has to be
    // copied from its position instead.
    if (file != nullptr && file->handle() >= 0 && file->pos() == 0 && !file->isSequential()) {
        path_ = xbmdesktop::pathOfOpenFile(file->handle());
        return true;
    }
    auto spool = std::make_unique<xbmdesktop::Spool>();
    if (!spool->ok()) {
        qCWarning(lcXbmFilter, "%s", spool->error().c_str());
        return false;
    }
    QIODevice* in = device();
    if (in == nullptr) return false;
    QByteArray chunk;
    for (;;) {
        chunk = in->read(static_cast<qint64>(xbmdesktop::kSpoolChunk));
        if (chunk.isEmpty()) break;
        if (!spool->write(chunk.constData(), static_cast<std::size_t>(chunk.size()))) {
            qCWarning(lcXbmFilter, "%s", spool->error().c_str());
            return false;
        }
    }
    // Kept only when the copy is complete. The handler must own the spool as long as the path is
    // in use.
    spool_ = std::move(spool);
    path_ = spool_->path();
    return true;
}

// Gets the header's facts without loading pixels. The module's reason is dropped here; read() logs
// it when the image itself is asked for.
bool XbmImageHandler::probe(XbmhostInfo& info)
{
    std::string error;
    const XbmhostModule* module = xbmdesktop::filterModule(error);
    if (module == nullptr || !spool()) return false;
    XbmhostOutcome outcome;
    return xbmhostProbe(module, path_.c_str(), &info, &outcome) == 1;
}

bool XbmImageHandler::read(QImage* image)
{
    try {
        std::string error;
        const XbmhostModule* module = xbmdesktop::filterModule(error);
        if (module == nullptr) {
            qCWarning(lcXbmFilter, "%s", error.c_str());
            return false;
        }
        if (!spool()) return false;
        const std::string& path = path_;
        // Filled apart from the caller's image, which stays untouched when the load fails.
        QImage result;
        ReadState state{&result, std::string()};
        XbmhostOutcome outcome;
        const std::int32_t status = xbmhostLoad(module, path.c_str(), &onBegin, &onRow, &state, &outcome);
        if (status != 1) {
            // A stop asked for by onBegin has a more exact reason in the state than the outcome
            // can give.
            const std::string reason = status == XbmhostStopped && !state.error.empty() ? state.error
                                                                                         : xbmdesktop::outcomeText(outcome);
            qCWarning(lcXbmFilter, "%s: %s", qUtf8Printable(fileNameOf(device())), reason.c_str());
            return false;
        }
        std::int32_t x = 0, y = 0;
        // Read from the same path once more after the load; without a hot spot the image gets
        // neither key.
        if (xbmhostHotSpot(path.c_str(), &x, &y) == 1) {
            result.setText(QStringLiteral("x_hot"), QString::number(x));
            result.setText(QStringLiteral("y_hot"), QString::number(y));
        }
        *image = result;
        return true;
    } catch (const std::bad_alloc&) {
        qCWarning(lcXbmFilter, "out of memory");
        return false;
    }
}

bool XbmImageHandler::write(const QImage& image)
{
    try {
        if (image.isNull()) return false;
        xbmdesktop::SaveOptions options{"image", tool::ToneRule()};
        const QString name = fileNameOf(device());
        if (!name.isEmpty()) {
            char buffer[256];
            xbmhostIdentifierFor(name.toUtf8().constData(), buffer, sizeof buffer);
            options.identifier = buffer;
        }
        // The writer's text keys; others than the saver's are not the saver's business.
        for (const QString& entry : description_.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
            const qsizetype colon = entry.indexOf(QLatin1Char(':'));
            if (colon < 0) continue;
            std::string reason;
            // Runs after the file's name has been applied, so an "identifier" key wins over it.
            // "threshold: 100" is split at its first colon into "threshold" and "100".
            if (xbmdesktop::setSaveOption(options, entry.left(colon).trimmed().toStdString(),
                                          entry.mid(colon + 1).trimmed().toStdString(),
                                          reason) == xbmdesktop::OptionResult::BadValue) {
                qCWarning(lcXbmFilter, "%s", reason.c_str());
                return false;
            }
        }
        // onWriteRow reads the lines as QRgb, which needs this format. The state only points to
        // the copy, so it must outlive the save.
        const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
        WriteState state{&pixels, tool::Binarizer(pixels.width(), options.tone),
                         std::vector<std::uint32_t>(static_cast<std::size_t>(pixels.width()))};
        std::string bytes, error;
        // Collected in memory first, so a refused save leaves the device unwritten.
        if (xbmdesktop::saveToBytes(options.identifier, pixels.width(), pixels.height(), &onWriteRow, &state, bytes, error,
                                      options.saveFlags) != 1) {
            qCWarning(lcXbmFilter, "%s", error.c_str());
            return false;
        }
        return device()->write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
    } catch (const std::bad_alloc&) {
        qCWarning(lcXbmFilter, "out of memory");
        return false;
    }
}

bool XbmImageHandler::supportsOption(ImageOption option) const
{
    return option == Size || option == Description;
}

QVariant XbmImageHandler::option(ImageOption option) const
{
    if (option != Size) return QVariant();
    // Probing may spool the device; a later read() then uses the same path. A size that onBegin
    // would refuse is reported as no size.
    XbmhostInfo info{};
    if (!const_cast<XbmImageHandler*>(this)->probe(info) || xbmdesktop::sizeRefusal(info.width, info.height) != "")
        return QVariant();
    return QSize(info.width, info.height);
}

void XbmImageHandler::setOption(ImageOption option, const QVariant& value)
{
    // A new text replaces the earlier one whole, and write() parses it; other options are ignored.
    if (option == Description) description_ = value.toString();
}
