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
// a test CA made with openssl at set-up. It records every request it receives; given a root
// folder it also serves the files below it to GETs, with per-path rules (see setRule).
class HttpsTestServer {
public:
    explicit HttpsTestServer(const QString &root = {})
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

        QStringList arguments{qEnvironmentVariable("HALVORINE_SOURCE_DIR") + QStringLiteral("/tests/support/https_receiver.py"),
                              d + "/server.pem", d + "/server.key", recordFile()};
        if (!root.isEmpty())
            arguments << root;
        m_server.start(QStringLiteral("python3"), arguments);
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
    // "https://127.0.0.1:{port}/"
    QString url() const { return QStringLiteral("https://127.0.0.1:%1/").arg(m_port); }

    // Changes the answer to GETs of `path` (e.g. "/firmware/vlt/releases.json") from the next
    // request on: {"status": 404}, {"hang": seconds}, {"hang_after": bytes, "hang": seconds},
    // {"corrupt": true}, {"content_type": "..."}, {"endless": true} (a body without end),
    // {"announce": bytes} (a false Content-Length), {"drip": seconds per byte}, {"redirect": path}
    // (a 302 to `path`; to the path itself, a redirect loop); an empty rule
    // restores the plain answer.
    void setRule(const QString &path, const QJsonObject &rule)
    {
        QJsonObject rules;
        QFile in(rulesFile());
        if (in.open(QIODevice::ReadOnly))
            rules = QJsonDocument::fromJson(in.readAll()).object();
        in.close();
        if (rule.isEmpty())
            rules.remove(path);
        else
            rules.insert(path, rule);
        QFile out(rulesFile());
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QJsonDocument(rules).toJson());
    }

    // The paths of the GETs received so far, in order.
    QStringList getPaths() const
    {
        QStringList paths;
        for (const QJsonObject &r : requests()) {
            if (r.value(QStringLiteral("method")).toString() == QLatin1String("GET"))
                paths << r.value(QStringLiteral("path")).toString();
        }
        return paths;
    }

    // The requests received so far: {"method", "path", "headers" (lower-case names), "body" (Base64)}.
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
    QString rulesFile() const { return m_dir.path() + QStringLiteral("/rules.json"); }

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
