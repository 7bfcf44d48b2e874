#pragma once

// A release storage tree on disk ("firmware/{product}/releases.json", manifests and firmware
// files), served over HTTPS by HttpsTestServer or read directly as a file:// mirror. Signed after
// every change to a release document with the test keys (scripts/make_release_mirror --resign),
// as the default build requires.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace hv::testing {

class ReleaseMirror {
public:
    QString root() const { return m_dir.path(); }
    // file:///.../ (ending in "/")
    QString fileUrl() const { return QUrl::fromLocalFile(root()).toString() + QLatin1Char('/'); }

    void write(const QString &relativePath, const QByteArray &bytes) const
    {
        const QString path = root() + QStringLiteral("/") + relativePath;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        if (relativePath.endsWith(QLatin1String(".json")))
            sign();
    }

    // Signs every release document again, with the next sequence.
    void sign() const
    {
        QProcess script;
        script.start(QStringLiteral("bash"), {qEnvironmentVariable("HALVORINE_SOURCE_DIR") + QStringLiteral("/scripts/make_release_mirror"),
                                               QStringLiteral("--resign"), qEnvironmentVariable("HALVORINE_TEST_BIN_DIR"), root()});
        ASSERT_TRUE(script.waitForFinished(30000));
        ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    }

    void writeReleases(const QString &product, const QByteArray &json) const
    {
        write(QStringLiteral("firmware/%1/releases.json").arg(product), json);
    }

    // Puts a firmware file into a package and lists it in the package's manifest under `id`;
    // returns its SHA-256 digest in lower case.
    QString addFirmware(const QString &product, const QString &package, int id, const QString &version,
                        const QString &fileName, const QByteArray &bytes)
    {
        write(QStringLiteral("firmware/%1/%2/%3").arg(product, package, fileName), bytes);
        const QString hash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        QJsonObject &manifest = m_manifests[product + QLatin1Char('/') + package];
        manifest.insert(QString::number(id), QJsonObject{{"version_number", version}, {"filename", fileName}, {"file_hash", hash}});
        write(QStringLiteral("firmware/%1/%2/manifest.json").arg(product, package), QJsonDocument(manifest).toJson());
        return hash;
    }

private:
    QTemporaryDir m_dir;
    QMap<QString, QJsonObject> m_manifests;
};

} // namespace hv::testing
