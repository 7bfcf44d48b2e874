#include "firmware/firmware_file_loader.h"

#include "firmware/firmware_errors.h"
#include "firmware/intel_hex.h"

#include <QFile>

namespace hv::firmware {

FirmwareImage loadFirmwareFile(const QString &path)
{
    const QString name = path.toLower();
    const bool isBin = name.endsWith(QLatin1String(".bin"));
    const bool isHex = name.endsWith(QLatin1String(".hex"));
    if (!isBin && !isHex)
        throw UnsupportedFirmwareFormatError(QStringLiteral("Unsupported file format: %1").arg(path));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FirmwareFileError(QStringLiteral("Unable to open %1: %2").arg(path, file.errorString()));
    if (isHex)
        return flattenHexImage(file).bytes;
    FirmwareImage bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FirmwareFileError(QStringLiteral("Unable to read %1: %2").arg(path, file.errorString()));
    return bytes;
}

} // namespace hv::firmware
