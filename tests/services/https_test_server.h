#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace hv::testing {

// A real HTTPS server on 127.0.0.1 (Python's http.server with ssl) whose certificate is signed by
// a test CA made with openssl at set-up. It records every POST it receives.
class HttpsTestServer {
public:
    HttpsTestServer()
    {
        const QString d = m_dir.path();
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        openssl(QStringList{"req", "-x509"} + ec +
                QStringList{"-keyout", d + "/ca.key", "-out", caFile(), "-days", "2", "-subj", "/CN=Halvorine Test CA",
                            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign,cRLSign"});
        openssl(QStringList{"req"} + ec +
                QStringList{"-keyout", d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"});
        QFile ext(d + QStringLiteral("/server.ext"));
        EXPECT_TRUE(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
        ext.close();
        openssl({"x509", "-req", "-in", d + "/server.csr", "-CA", caFile(), "-CAkey", d + "/ca.key", "-CAcreateserial",
                 "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/server.ext"});

        m_server.start(QStringLiteral("python3"),
                       {qEnvironmentVariable("HALVORINE_SOURCE_DIR") + QStringLiteral("/tests/services/https_receiver.py"),
                        d + "/server.pem", d + "/server.key", recordFile()});
        if (!m_server.waitForStarted(10000) || !m_server.waitForReadyRead(10000)) {
            ADD_FAILURE() << "HTTPS receiver did not start: " << m_server.readAllStandardError().toStdString();
            return;
        }
        m_port = m_server.readLine().trimmed().toInt();
    }
    ~HttpsTestServer()
    {
        m_server.kill();
        m_server.waitForFinished(5000);
    }

    int port() const { return m_port; }
    QString caFile() const { return m_dir.path() + QStringLiteral("/ca.pem"); }

    // The POSTs received so far: {"path", "headers" (lower-case names), "body" (Base64)}.
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> all;
        QFile file(recordFile());
        if (!file.open(QIODevice::ReadOnly))
            return all;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                all << QJsonDocument::fromJson(line).object();
        }
        return all;
    }

private:
    QString recordFile() const { return m_dir.path() + QStringLiteral("/requests.jsonl"); }

    static void openssl(const QStringList &args)
    {
        QProcess process;
        process.start(QStringLiteral("openssl"), args);
        ASSERT_TRUE(process.waitForFinished(30000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }

    QTemporaryDir m_dir;
    QProcess m_server;
    int m_port = 0;
};

} // namespace hv::testing
