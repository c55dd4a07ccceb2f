// SPDX-License-Identifier: MIT
// The Qt 6 image format plugin for XBM ("xbm"): reads and writes through
// the filter module by way of the host layer (xbmhost). Qt asks a plugin
// for a file's suffix or a format name before its own readers, so this
// one reads every .xbm file a QImageReader, QImage or QPixmap opens where
// it is installed.
#ifndef XBMDESKTOP_XBMIMAGEPLUGIN_H
#define XBMDESKTOP_XBMIMAGEPLUGIN_H

#include <QImageIOPlugin>

class XbmImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "xbmfilter.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};

#endif
