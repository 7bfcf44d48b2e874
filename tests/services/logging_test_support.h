/*
 * Gives each logging test a temporary folder of its own and a way to read back what the service
 * wrote. Setup points the XDG variables into that folder before it resets the process-wide
 * service, and teardown resets it again so that no state passes to the next test. Reading back
 * goes through the same service's cipher.
 */
#pragma once

#include "services/logging_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace hv::testing {

// A logging service initialised in a temporary per-user data folder, reset afterwards.
class LoggingFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("Halvorine"));
        QCoreApplication::setApplicationName(QStringLiteral("halvorine_update_tool"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataDir()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/config")));
        service().resetForTests();
    }
    void TearDown() override { service().resetForTests(); }

    static services::LoggingService &service() { return services::LoggingService::instance(); }
    QString dataDir() const { return m_dir.path() + QStringLiteral("/data"); }
    QString root() const { return m_dir.path(); }

    // Every line of the file, decrypted.
    static QStringList decryptedLines(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        QStringList lines;
        const QList<QByteArray> raw = file.readAll().split('\n');
        EXPECT_TRUE(raw.isEmpty() || raw.last().isEmpty()) << "last line is not terminated";
        // The split leaves an empty piece after the final newline, which the loop skips: "a\nb\n"
        // gives three pieces and two lines.
        for (qsizetype i = 0; i + 1 < raw.size(); ++i)
            lines << service().cipher().decryptLine(raw[i]);
        return lines;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace hv::testing
