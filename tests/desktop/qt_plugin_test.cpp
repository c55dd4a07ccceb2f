// SPDX-License-Identifier: MIT
// The Qt image plugin through Qt itself, on the offscreen platform, with
// the build folder as the only added plugin path (QT_PLUGIN_PATH).
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "DesktopTestFiles.h"
#include "xbmhost/xbmhost.h"
#include "xbmfilter/xbmfilter.h"

namespace {

// The plugin's warnings ("xbmfilter" category) of the calling thread's last read.
QStringList warnings;
// The handler that was in place before ours. It is set by initTestCase and is null until then,
// which is why collectWarnings tests it before calling it.
QtMessageHandler previousHandler = nullptr;

// Takes the plugin's messages out of the normal output and stores them, so that tests can count
// them and compare their text. Messages of other categories go on to the earlier handler.
void collectWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category != nullptr && std::strcmp(context.category, "xbmfilter") == 0) {
        warnings.append(message);
        return;
    }
    if (previousHandler != nullptr) previousHandler(type, context, message);
}

// "" when `image` holds exactly the reference's pixels, else what differs.
QString differences(const QImage& image, const TestBitmap& reference)
{
    // The sizes must agree before the loop, which would otherwise ask for pixels outside the
    // image.
    if (image.width() != reference.width || image.height() != reference.height)
        return QStringLiteral("%1 x %2 where xbmtopbm gives %3 x %4")
            .arg(image.width()).arg(image.height()).arg(reference.width).arg(reference.height);
    // The conversion resolves the image's colour table, so the comparison is about the colours
    // shown and does not depend on which bit value stands for black.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x) {
            const QRgb want = testBlack(&reference, x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            if (rgb.pixel(x, y) != want) return QStringLiteral("pixel %1,%2 differs from xbmtopbm's").arg(x).arg(y);
        }
    return QString();
}

// Returns the fault as text, or an empty string, instead of using QVERIFY: that macro leaves the
// function with a bare return, which does not fit a function with a result. The threads test can
// also call it outside the main thread this way.
QString checkFile(const QString& path)
{
    TestBitmap reference;
    if (!testReferenceBitmap(path.toUtf8().constData(), &reference)) return "xbmtopbm does not read " + path;
    QString fault;
    // By the suffix, as an application opens a file.
    const QImage byName(path);
    // A right picture alone would not show who read it. Format_Mono does, since Qt's own XBM
    // reader gives Format_MonoLSB.
    if (byName.isNull()) fault = path + ": not read";
    else if (byName.format() != QImage::Format_Mono) fault = path + ": not read by the plugin (Qt's own reader?)";
    else fault = differences(byName, reference);
    // From a device, by the format name.
    if (fault.isEmpty()) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        // The array must outlive the buffer, and the buffer the reader, because each refers to the
        // one before it.
        QByteArray bytes = file.readAll();
        QBuffer buffer(&bytes);
        // A buffer has no file name to take a suffix from, so the format name has to lead to the
        // plugin here.
        QImageReader reader(&buffer, "xbm");
        const QImage fromDevice = reader.read();
        fault = fromDevice.isNull() ? path + ": not read from a buffer" : differences(fromDevice, reference);
    }
    testFreeBitmap(&reference);
    // Some faults already begin with the path; the others, from differences, get it put in front,
    // so that each message names its file once.
    return fault.isEmpty() || fault.startsWith(path) ? fault : path + ": " + fault;
}

} // namespace

// Holds the test functions that QtTest calls one after another, with initTestCase before them and
// cleanupTestCase at the end. The members are set up once and shared: the folder, the list of
// files and the module that serves as the standard for refusals.
class QtPluginTest : public QObject {
    Q_OBJECT

private:
    // The folder and what is in it are removed when this object is destroyed.
    QTemporaryDir scratch_;
    char** files_ = nullptr;
    XbmhostModule* module_ = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(scratch_.isValid());
        // The scratch folder must be valid at this point, because the list is built with its path
        // and later tests open files in it by name.
        files_ = testXbmFiles(XBM_SOURCE_DIR, scratch_.path().toUtf8().constData());
        QVERIFY2(files_ != nullptr, "the X11 bitmaps (packages xbitmaps, x11-apps) are not installed");
        XbmhostOutcome outcome;
        module_ = xbmhostOpenModule(XBM_BUILD_DIR "/" XBMFILTER_MODULE_FILE, &outcome);
        QVERIFY2(module_ != nullptr, outcome.text);
        // Installed last, and from here on the plugin's warnings land in the list instead of the
        // output.
        previousHandler = qInstallMessageHandler(collectWarnings);
    }

    void cleanupTestCase() { testFreeFiles(files_); }

    // The plugin, not Qt's own XBM reader: the suffix and the format name both reach it.
    void pluginChosen()
    {
        QVERIFY(QImageReader::supportedImageFormats().contains("xbm"));
        QVERIFY(QImageWriter::supportedImageFormats().contains("xbm"));
        QImageReader reader(XBM_SOURCE_DIR "/tests/data/good/netpbm_x10.xbm");
        // The size is asked for before the picture is read, so the plugin must be able to give it
        // without a finished image.
        QCOMPARE(reader.size(), QSize(37, 5));
        const QImage image = reader.read();
        QCOMPARE(image.format(), QImage::Format_Mono);  // Qt's own gives Format_MonoLSB
    }

    // Samples, the golden corpus, X10 and unsigned short files, X11's bitmaps: xbmtopbm's pixels.
    void filesAsNetpbmReadsThem()
    {
        // The list ends with a null pointer. The first file with a fault ends the test.
        for (char** at = files_; *at != nullptr; ++at) {
            const QString fault = checkFile(QString::fromUtf8(*at));
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
    }

    void hotSpot()
    {
        const QImage cursor(scratch_.filePath("x11-left_ptr.xbm"));
        QCOMPARE(cursor.text("x_hot"), QStringLiteral("3"));
        QCOMPARE(cursor.text("y_hot"), QStringLiteral("1"));
        const QImage logo(XBM_SOURCE_DIR "/samples/xbm_logo.xbm");
        // A null image has no texts either, so without this line a logo that failed to load would
        // pass the next check.
        QVERIFY(!logo.isNull());
        QVERIFY(logo.text("x_hot").isEmpty());
    }

    // Each file of the bad corpus: refused with the module's reason, or read as the module reads it.
    void badCorpus()
    {
        QDir folder(XBM_SOURCE_DIR "/tests/data/bad");
        int refused = 0;
        for (const QString& name : folder.entryList({"*.xbm"}, QDir::Files)) {
            const QByteArray path = folder.filePath(name).toUtf8();
            XbmhostOutcome outcome;
            // This call is made for the status and the reason, so the rows are accepted and
            // dropped.
            const std::int32_t status = xbmhostLoad(module_, path.constData(), nullptr, [](void*, const std::uint8_t*, std::int32_t) { return std::int32_t{1}; }, nullptr, &outcome);
            // Emptied before each read, so that the count below covers this file alone.
            warnings.clear();
            const QImage image{QString::fromUtf8(path)};
            // For a file the module accepts, it is enough that Qt gives an image; its pixels are
            // not compared here.
            if (status == 1) {
                QVERIFY2(!image.isNull(), path.constData());
                continue;
            }
            ++refused;
            QString reason = QString::fromUtf8(outcome.text);
            // The reason has the form "text; hint", or is the text alone when there is no hint.
            if (outcome.hint[0] != '\0') reason += "; " + QString::fromUtf8(outcome.hint);
            QVERIFY2(image.isNull(), path.constData());
            // Exactly one warning is expected for each refused file. Comparing its end allows
            // other words, such as a file name, in front of the reason.
            QVERIFY2(warnings.size() == 1 && warnings.first().endsWith(reason),
                     qPrintable(path + ": " + warnings.join(" | ") + " where the module's reason is " + reason));
        }
        // An empty or wrong folder would otherwise pass without a single file checked.
        QVERIFY(refused > 20);
    }

    // A header of 20000 x 20000 over enough (sparse) bytes: refused before the image is made.
    void pixelCap()
    {
        const QByteArray path = scratch_.filePath("huge.xbm").toUtf8();
        const char header[] = "#define huge_width 20000\n#define huge_height 20000\nstatic char huge_bits[] = {\n";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, header, sizeof header - 1), static_cast<ssize_t>(sizeof header - 1));
        // The picture needs 20000 * 20000 / 8 = 50,000,000 bytes, fewer than the 60,000,000 the
        // file is stretched to, so the length gives no ground to refuse it.
        QCOMPARE(::ftruncate(fd, 60 * 1000 * 1000), 0);
        ::close(fd);
        warnings.clear();
        // This constructor reports no reason, so the warning is what shows that the limit on
        // pixels caused the refusal.
        QVERIFY(QImage(QString::fromUtf8(path)).isNull());
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().contains("20000 x 20000 pixels, more than"));
        QFile::remove(QString::fromUtf8(path));
    }

    void saveAndReadBack()
    {
        // 37 x 5, colour with alpha: opaque dark pixels black, light or transparent ones white.
        QImage pattern(37, 5, QImage::Format_ARGB32);
        // The last column is black in its colour samples but fully transparent, so it comes out
        // white only if the alpha is taken into account. The dark colour has a tone of about 123
        // and the light one of about 216, on either side of 128.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 37; ++x)
                pattern.setPixel(x, y, x == 36 ? qRgba(0, 0, 0, 0)
                                                : (x * 7 + y * 3) % 5 < 2 ? qRgb(20, 200, 0) : qRgb(230, 250, 0));
        const QString path = scratch_.filePath("my-icon.xbm");
        QVERIFY(pattern.save(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The hyphen of the file name becomes an underscore in the identifier, and this layout
        // puts a blank before each line end.
        QVERIFY(file.readAll().startsWith("#define my_icon_width 37 \n#define my_icon_height 5 \n"));
        TestBitmap saved;
        QVERIFY(testReferenceBitmap(path.toUtf8().constData(), &saved));
        // Compared with the pattern through the reference reader first, so that an error common to
        // the plugin's writer and reader would still show.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 37; ++x) QCOMPARE(testBlack(&saved, x, y), x != 36 && (x * 7 + y * 3) % 5 < 2 ? 1 : 0);
        testFreeBitmap(&saved);
        const QString fault = checkFile(path);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        // To a buffer: the fallback identifier, or one of the writer's text keys.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(QImageWriter(&buffer, "xbm").write(pattern));
        QVERIFY(bytes.startsWith("#define image_width 37 "));
        // Written afresh with one text key.
        const auto writtenWith = [&](const char* key, const char* value) {
            // The array is emptied and the position set back together. Without the seek, the next
            // text would start at the offset where the last one ended and not at byte 0, and the
            // prefix checks would fail.
            bytes.clear();
            buffer.seek(0);
            QImageWriter writer(&buffer, "xbm");
            writer.setText(key, value);
            return writer.write(pattern);
        };
        QVERIFY(writtenWith("identifier", "cursor"));
        QVERIFY(bytes.startsWith("#define cursor_width 37 "));
        // The layout every reader takes: no blank before a line end or a comma.
        QVERIFY(writtenWith("layout", "peers"));
        QVERIFY(bytes.startsWith("#define image_width 37\n#define image_height 5\nstatic unsigned char image_bits[] = {\n"));
        QVERIFY(!bytes.contains(" ,") && !bytes.contains(" \n"));
        // A C identifier cannot start with a digit, so the write must fail rather than produce
        // such a name.
        QVERIFY(!writtenWith("identifier", "2x"));
    }

    // Mid gray: all black by the threshold, about half black dithered, all white below a lower threshold.
    void toneRule()
    {
        QImage gray(32, 32, QImage::Format_RGB32);
        gray.fill(qRgb(127, 127, 127));
        const struct {
            const char* key;
            const char* value;
            int leastBlack, mostBlack;
        } cases[] = {{"threshold", "128", 1024, 1024}, {"dither", "yes", 480, 544}, {"threshold", "100", 0, 0}};
        for (const auto& c : cases) {
            const QString path = scratch_.filePath("gray.xbm");
            QImageWriter writer(path);
            writer.setText(c.key, c.value);
            QVERIFY(writer.write(gray));
            TestBitmap bits;
            QVERIFY(testReferenceBitmap(path.toUtf8().constData(), &bits));
            int black = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) black += testBlack(&bits, x, y);
            testFreeBitmap(&bits);
            // The option's key is the message, so a failure shows which kind of case it was.
            QVERIFY2(black >= c.leastBlack && black <= c.mostBlack, c.key);
        }
    }

    // Eight threads read the same four files, 40 rounds each, which makes 320 checks. Faults are
    // counted in an atomic and compared after the join, in the thread that runs the test.
    void threads()
    {
        const QStringList names{"shorts_56x24.xbm", "x11-left_ptr.xbm", "x11-xlogo64.xbm", "shorts_9x9.xbm"};
        std::atomic<int> faults{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int round = 0; round < 40; ++round)
                    if (!checkFile(scratch_.filePath(names[round % 4])).isEmpty()) ++faults;
            });
        for (std::thread& thread : threads) thread.join();
        QCOMPARE(faults.load(), 0);
    }
};

// Supplies main, which creates the application object and runs the class. The moc file is included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(QtPluginTest)
#include "qt_plugin_test.moc"
