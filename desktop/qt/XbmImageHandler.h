// SPDX-License-Identifier: MIT
// One read or write of an XBM image for Qt (QImageIOHandler).
//
// A read hands the host layer an open file by its descriptor's name
// (/proc/self/fd/N), and any other device's bytes collected in a file in
// memory (Spool). The image is Format_Mono, a set bit
// black, with the header's hot spot as the text keys "x_hot" and "y_hot".
// Qt's handlers have no place for a reason: a refusal is logged on the
// category "xbmfilter" with the module's reason, as a warning.
//
// A write takes any image: its pixels made one bit by xbmtool's tone rule
// (a luminance below 128 black, a pixel less than half opaque white), or
// as the writer's text keys ask: "threshold" (0 to 256), "dither" ("yes").
// The identifier is the one the file's name gives, or the text key
// "identifier"; "image" for a device with no name.
#ifndef XBMDESKTOP_XBMIMAGEHANDLER_H
#define XBMDESKTOP_XBMIMAGEHANDLER_H

#include <QImageIOHandler>
#include <QLoggingCategory>
#include <QString>

#include <memory>
#include <string>

#include "Spool.h"
#include "xbmhost/xbmhost.h"

Q_DECLARE_LOGGING_CATEGORY(lcXbmFilter)

class XbmImageHandler : public QImageIOHandler {
public:
    // `named`: made for the suffix or format name "xbm" rather than for what
    // the bytes look like. Such a handler reads whatever the file holds, so
    // that the module refuses (and explains) a file of that name that is
    // not XBM, a misnamed PNG included.
    explicit XbmImageHandler(bool named);
    ~XbmImageHandler() override;

    bool canRead() const override;
    bool read(QImage* image) override;
    bool write(const QImage& image) override;
    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant& value) override;

    // Whether the device's first bytes begin an XBM text (a definition
    // after blanks and comments), without reading from it: what Qt asks of
    // a file with neither suffix nor format name.
    static bool canRead(QIODevice* device);

private:
    bool spool();
    bool probe(XbmhostInfo& info);

    std::unique_ptr<xbmdesktop::Spool> spool_;
    std::string path_;  // what the host layer reads: the file's descriptor or the spool
    bool named_;
    bool spooled_ = false;
    QString description_;  // the writer's text keys, "key: value" apart by blank lines
};

#endif
