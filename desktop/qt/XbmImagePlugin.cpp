// SPDX-License-Identifier: MIT
#include "XbmImagePlugin.h"

#include "XbmImageHandler.h"

// Tells Qt what it can do with a device, then makes the handler. The name "xbm" settles it alone,
// another name gets nothing, and without a name the device's bytes are peeked at.
QImageIOPlugin::Capabilities XbmImagePlugin::capabilities(QIODevice* device, const QByteArray& format) const
{
    if (format == "xbm") return Capabilities(CanRead | CanWrite);
    if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
    Capabilities capabilities;
    if (device->isReadable() && XbmImageHandler::canRead(device)) capabilities |= CanRead;
    if (device->isWritable()) capabilities |= CanWrite;
    return capabilities;
}

QImageIOHandler* XbmImagePlugin::create(QIODevice* device, const QByteArray& format) const
{
    // With no format given, the handler judges by the bytes.
    auto* handler = new XbmImageHandler(!format.isEmpty());
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("xbm") : format);
    return handler;
}
