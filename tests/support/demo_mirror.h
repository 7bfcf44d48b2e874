#pragma once
// The release mirror scripts/make_release_mirror makes (one release, "demo", for each product,
// signed with the test keys), as a file:// storage for end-to-end runs of the real tool, and a
// copy of it that a test may spoil.
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

namespace hv::testing {

namespace demo_mirror_detail {
inline QString script() { return qEnvironmentVariable("HALVORINE_SOURCE_DIR") + QStringLiteral("/scripts/make_release_mirror"); }
inline QString binDir() { return qEnvironmentVariable("HALVORINE_TEST_BIN_DIR"); }
} // namespace demo_mirror_detail

// One mirror for the whole test program; making it runs halvorine_mkfw some thirty times.
class DemoMirror {
public:
    static const DemoMirror &instance()
    {
        static DemoMirror mirror;
        return mirror;
    }
    QString url() const { return QUrl::fromLocalFile(m_dir.path()).toString() + QLatin1Char('/'); }
    QString root() const { return m_dir.path(); }
    // Why the mirror could not be made; empty when it was.
    QString error;

private:
    DemoMirror()
    {
        QProcess script;
        script.start(QStringLiteral("bash"), {demo_mirror_detail::script(), demo_mirror_detail::binDir(), m_dir.path()});
        if (!script.waitForFinished(120000) || script.exitCode() != 0)
            error = QString::fromUtf8(script.readAllStandardError());
    }
    QTemporaryDir m_dir;
};

// A copy of the mirror a test may spoil.
class DemoMirrorCopy {
public:
    DemoMirrorCopy()
    {
        QProcess cp;
        const QString from = DemoMirror::instance().root();
        cp.start(QStringLiteral("cp"), {QStringLiteral("-r"), from + QStringLiteral("/firmware"), from + QStringLiteral("/keys.json"),
                                        from + QStringLiteral("/keys.json.minisig"), m_dir.path()});
        cp.waitForFinished();
    }
    // Signs the copy's release documents again after a test changed them.
    void resign() const
    {
        QProcess script;
        script.start(QStringLiteral("bash"), {demo_mirror_detail::script(), QStringLiteral("--resign"),
                                              demo_mirror_detail::binDir(), m_dir.path()});
        script.waitForFinished(30000);
    }
    // Puts `document` in place of the VORAN LT release list and signs it; false when it cannot be written.
    bool setVltReleases(const QByteArray &document) const
    {
        QFile list(path(QStringLiteral("firmware/vlt/releases.json")));
        if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate) || list.write(document) != document.size())
            return false;
        list.close();
        resign();
        return true;
    }
    QString url() const { return QUrl::fromLocalFile(m_dir.path()).toString() + QLatin1Char('/'); }
    QString path(const QString &relative) const { return m_dir.path() + QLatin1Char('/') + relative; }

private:
    QTemporaryDir m_dir;
};

} // namespace hv::testing
