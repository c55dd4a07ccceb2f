// SPDX-License-Identifier: MIT
// Loads one file with QImage, through the plugin where QT_PLUGIN_PATH
// reaches it and Qt's own reader where not, and writes its pixels as a PBM
// when an output is named: the process the speed comparison of
// docs/performance.md times.
#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: qt_load IN.xbm [OUT.pbm]\n");
        return 2;
    }
    // XBM_REPEAT=N: N loads more, and the median time of one on standard error.
    const char* repeat = std::getenv("XBM_REPEAT");
    std::vector<double> times;
    for (int i = 0, n = repeat != nullptr ? std::atoi(repeat) : 0; i < n; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const QImage again(QString::fromLocal8Bit(argv[1]));
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (again.isNull()) return 1;
    }
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        std::fprintf(stderr, "median of %zu loads: %.2f ms\n", times.size(), times[times.size() / 2]);
    }
    const QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull()) {
        std::fprintf(stderr, "%s: not read\n", argv[1]);
        return 1;
    }
    if (argc > 2) {
        // Format_Mono: index 1 black in the plugin's; Qt's own reader's colours are looked up.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        std::FILE* out = std::fopen(argv[2], "wb");
        if (out == nullptr) return 1;
        std::fprintf(out, "P4\n%d %d\n", rgb.width(), rgb.height());
        for (int y = 0; y < rgb.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            for (int x = 0; x < rgb.width(); x += 8) {
                unsigned byte = 0;
                for (int bit = 0; bit < 8 && x + bit < rgb.width(); ++bit)
                    if (qGray(line[x + bit]) < 128) byte |= 0x80u >> bit;
                std::fputc(static_cast<int>(byte), out);
            }
        }
        if (std::fclose(out) != 0) return 1;
    }
    return 0;
}
