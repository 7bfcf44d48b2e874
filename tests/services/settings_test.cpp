// Preferences in the per-user store, the hashed internal-mode key, and the hidden dialog's rules.
#include "services/error.h"
#include "services/internal_key_entry.h"
#include "services/logging_service.h"
#include "services/settings.h"

#include "halvorine/build_settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

using hv::services::InternalKeyEntry;
using hv::services::LoggingService;
using hv::services::Settings;

namespace {

// The cases below derive their variants (capitals, one character short, padded) from the built-in
// code. Those in capitals need a code with at least one lower-case letter, or they would equal the
// code itself.
const QString kAccessCode = QString::fromLatin1(hv::build::kAccessCode);

// Settings over a store file that each test starts without.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Settings::resetForTests();
        QFile::remove(storeFile());
        // Keeps only the records of the "Settings" logger, each as level and message, such as
        // "INFO Settings initialized". The lambda holds `this`, so the connection must not outlive
        // the fixture.
        m_records = QObject::connect(&LoggingService::instance(), &LoggingService::recordLogged,
                                     [this](const hv::services::LogRecord &r) {
                                         if (r.logger == QLatin1String("Settings"))
                                             m_logged << QStringLiteral("%1 %2").arg(levelName(r.level), r.message);
                                     });
    }
    void TearDown() override
    {
        // The logging service lives longer than the fixture, so the connection is cut here. Doing
        // it first also keeps anything logged during the reset out of m_logged.
        QObject::disconnect(m_records);
        Settings::resetForTests();
    }

    // Spells out the path that follows from the organisation and application names set in main();
    // the two must change together.
    static QString storeFile()
    {
        return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Halvorine/halvorine_update_tool.conf");
    }
    // Replaces the whole store with the given bytes. A failed ASSERT here leaves only this helper,
    // and the calling test carries on.
    static void writeStore(const QByteArray &ini)
    {
        QDir().mkpath(QFileInfo(storeFile()).absolutePath());
        QFile file(storeFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ini);
        // The bytes must reach the file before its time is set, since a later write of buffered
        // data would put the current time back.
        file.flush();
        // The store caches a file it has read until its size or time changes; two cases of one
        // size written within a millisecond would otherwise read the same.
        static int written = 0;
        // The counter is shared by all tests of the process, so each write is stamped further
        // ahead than the one before: one second, then two, and so on.
        file.setFileTime(QDateTime::currentDateTime().addSecs(++written), QFileDevice::FileModificationTime);
    }
    // Reads the file directly, past any Settings instance, so it shows what is on disk now. A
    // missing file and an empty one both give an empty array.
    static QByteArray storeContent()
    {
        QFile file(storeFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // As the next start of the application would see the store.
    static Settings &restart()
    {
        // Unsaved changes are written out before the instance is dropped, so the new one has just
        // the file to go by. A reference taken before this call belongs to the old instance and
        // must not be used after it.
        if (Settings::instance())
            Settings::instance()->sync();
        Settings::resetForTests();
        return Settings::initialise();
    }

    QStringList m_logged;
    QMetaObject::Connection m_records;
};

TEST_F(SettingsTest, EmptyStoreReadsDefaults)
{
    Settings &settings = Settings::initialise();
    // A second call hands back the same object. The exact log list below also shows that neither
    // this call nor the getters logged anything more.
    EXPECT_EQ(&Settings::initialise(), &settings);
    EXPECT_EQ(settings.themePreference(), QStringLiteral("system"));
    EXPECT_FALSE(settings.isBetaUser());
    EXPECT_FALSE(settings.isInternalMode());
    EXPECT_EQ(m_logged, (QStringList{"INFO Settings initialized", "INFO   (the preference store is empty)"}));
    EXPECT_FALSE(QFile::exists(storeFile())) << "reading must not create the store";
}

TEST_F(SettingsTest, PreferencesSurviveARestartAndTheKeyIsNeverStoredOrLogged)
{
    Settings &settings = Settings::initialise();
    // With the umask cleared, the mode found below is the one the store asked for; a strict umask
    // could hide a file created too open. The old mask is put back before the first ASSERT, which
    // could otherwise leave the test early with it still cleared.
    const mode_t mask = ::umask(0);
    settings.setThemePreference(QStringLiteral("dark"));
    settings.sync();
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(storeFile()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the store is the user's alone, whatever the umask";
    settings.setBetaUser(true);
    // A wrong key is reported by the return value alone, and the right one is still accepted after
    // it.
    EXPECT_FALSE(settings.storeInternalKey(QStringLiteral("wrong")));
    EXPECT_TRUE(settings.storeInternalKey(kAccessCode));
    m_logged.clear();

    Settings &reloaded = restart();
    EXPECT_EQ(reloaded.themePreference(), QStringLiteral("dark"));
    EXPECT_TRUE(reloaded.isBetaUser());
    EXPECT_TRUE(reloaded.isInternalMode());
    // The list starts empty before the restart, so it holds just what loading logs: one line for
    // each stored key, in alphabetical order. For licenseKey the name stands alone, without even
    // its digest.
    EXPECT_EQ(m_logged, (QStringList{"INFO Settings initialized", "INFO   isBetaUser = true", "INFO   licenseKey",
                                     "INFO   themePreference = dark"}));
    EXPECT_FALSE(storeContent().contains(kAccessCode.toLatin1())) << storeContent().toStdString();

    reloaded.clearInternalKey();
    // The restart shows that the removal reached the file and not only the instance in memory.
    EXPECT_FALSE(restart().isInternalMode());
}

TEST_F(SettingsTest, KeyDigestIsSaltedAndChecked)
{
    // One code under two salts gives two different texts, yet both match below, because the salt
    // is read back from the stored text.
    const QString a = Settings::digestForm(kAccessCode, "salt-one--------");
    const QString b = Settings::digestForm(kAccessCode, "salt-two--------");
    EXPECT_NE(a, b);
    EXPECT_TRUE(Settings::matchesDigestForm(a, kAccessCode));
    EXPECT_TRUE(Settings::matchesDigestForm(b, kAccessCode));
    // Refused in turn: the bare code, nothing, a digest four characters short, a prefix with empty
    // parts, and a valid form whose prefix alone is changed. The section() call keeps everything
    // after the first colon.
    for (const QString &stored : {kAccessCode, QString(), a.left(a.size() - 4), QStringLiteral("sha256::"),
                                  QStringLiteral("md5:") + a.section(QLatin1Char(':'), 1)})
        EXPECT_FALSE(Settings::matchesDigestForm(stored, kAccessCode)) << stored.toStdString();
    EXPECT_FALSE(Settings::matchesDigestForm(a, kAccessCode.toUpper()));
}

TEST_F(SettingsTest, StoredValuesOfTheWrongTypeReadAsDefaultsWithAWarning)
{
    struct Case {
        QByteArray ini;
        QString theme;
        bool beta;
        int warnings;
    };
    // The INI syntax decides the type: an unquoted comma makes a list and @ByteArray() a byte
    // array, and neither counts as text. In the sixth case both values are bad, "1" as a flag and
    // "a, b" as a theme, hence two warnings. A key that is simply absent gives its default without
    // one.
    const std::vector<Case> cases = {
        {"[General]\nthemePreference=light\nisBetaUser=true\n", "light", true, 0},
        {"[General]\nthemePreference=Dark\nisBetaUser=false\n", "Dark", false, 0}, // the shell reads "Dark" as system
        {"[General]\nthemePreference=1, 2\n", "system", false, 1},                 // a list, not a text
        {"[General]\nthemePreference=@ByteArray(dark)\n", "system", false, 1},
        {"[General]\nisBetaUser=maybe\n", "system", false, 1},
        {"[General]\nisBetaUser=1\nthemePreference=a, b\n", "system", false, 2},
        {"[General]\nlicenseKey=1, 2\n", "system", false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini.toStdString());
        Settings::resetForTests();
        writeStore(c.ini);
        m_logged.clear();
        Settings &settings = Settings::initialise();
        // Reading everything twice shows that a bad value is warned about once, not at each read.
        for (int twice = 0; twice < 2; ++twice) {
            EXPECT_EQ(settings.themePreference(), c.theme);
            EXPECT_EQ(settings.isBetaUser(), c.beta);
            EXPECT_FALSE(settings.isInternalMode());
        }
        EXPECT_EQ(m_logged.filter(QStringLiteral("WARNING")).size(), c.warnings) << m_logged.join('|').toStdString();
    }
}

// Older builds stored the access code itself. That value still enables internal mode and is
// replaced by its digest on the first read; any other plain text never enables it and stays.
TEST_F(SettingsTest, PlainStoredKeyCountsOnlyWhenItIsTheAccessCodeAndIsRewrittenAsADigest)
{
    struct Case {
        QByteArray stored; // as the INI file holds it
        bool internal;
    };
    const QByteArray code = kAccessCode.toLatin1();
    // The quotes in the third case belong to the INI syntax and keep the blanks around the code,
    // so the value read is the code with a space on either side.
    const std::vector<Case> cases = {
        {code, true},
        {code.toUpper(), false},
        {"\" " + code + "\"", false}, // no trimming when comparing
        {code + "x", false},
        {code.left(code.size() - 1), false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        Settings::resetForTests();
        // The second preference is there to show that rewriting the key leaves its neighbours
        // alone.
        const QByteArray ini = "[General]\nlicenseKey=" + c.stored + "\nthemePreference=dark\n";
        writeStore(ini);
        m_logged.clear();
        // Nothing calls sync() between this read and the look at the file, so a rewrite has to be
        // on disk by the time isInternalMode() returns.
        EXPECT_EQ(Settings::initialise().isInternalMode(), c.internal);
        if (!c.internal) {
            EXPECT_EQ(storeContent(), ini) << "a value that is not the code is left as it is";
            continue;
        }
        // Rewritten on disk at once, not only at the next save.
        const QByteArray content = storeContent();
        EXPECT_FALSE(content.contains(code)) << content.toStdString();
        EXPECT_TRUE(content.contains("licenseKey=\"sha256:")) << content.toStdString();
        EXPECT_TRUE(content.contains("themePreference=dark")) << content.toStdString();
        EXPECT_TRUE(m_logged.contains(QStringLiteral("INFO Stored internal-mode key rewritten as a digest")))
            << m_logged.join('|').toStdString();
        EXPECT_TRUE(restart().isInternalMode()) << "the digest written in its place counts too";
        // The digest is salted, so writing it anew with another salt would change these bytes even
        // for the same code.
        EXPECT_EQ(storeContent(), content) << "a digest is not rewritten again";
    }
}

TEST_F(SettingsTest, UnreadableStoreFailsInitialisationUntilItIsReadable)
{
    writeStore("[General\nthemePreference=dark\n[[[\n");
    try {
        Settings::initialise();
        // FAIL leaves the test at once, as the checks below make sense only after a failed load.
        // It does not throw, so the handler does not see it.
        FAIL() << "a damaged store was accepted";
    } catch (const hv::Error &e) {
        EXPECT_TRUE(e.text().contains(storeFile())) << e.what();
    }
    // A load that throws leaves no instance behind; that is what lets the next call try again
    // instead of handing out a half-loaded one.
    EXPECT_EQ(Settings::instance(), nullptr);
    // The next call loads again.
    writeStore("[General]\nthemePreference=dark\n");
    EXPECT_EQ(Settings::initialise().themePreference(), QStringLiteral("dark"));
}

// Stands in for the real restart: it counts the calls and gives the answer it was built with,
// while the test process keeps running.
class FakeRestarter : public hv::services::ApplicationRestarter {
public:
    explicit FakeRestarter(bool succeeds) : m_succeeds(succeeds) {}
    bool restart() override
    {
        ++calls;
        return m_succeeds;
    }
    int calls = 0;

private:
    bool m_succeeds;
};

TEST_F(SettingsTest, HiddenDialogEntersLeavesOrRefuses)
{
    struct Case {
        const char *name;
        bool internalBefore;
        QString typed;
        bool restartWorks;
        InternalKeyEntry::Outcome outcome;
        bool internalAfter;
        int restarts;
        QStringList notices;
    };
    using O = InternalKeyEntry::Outcome;
    const QString failed = QStringLiteral("Failed to restart the app. Please restart manually.");
    // Blanks around the typed text are dropped first, so three spaces count as empty and clear the
    // key, with a restart even when the mode was off. A wrong text leaves the stored key alone and
    // restarts nothing. In the last case the restart fails after the key was stored: the outcome
    // is still entered, and a notice asks for a manual restart.
    const std::vector<Case> cases = {
        {"code with blanks", false, QStringLiteral("  ") + kAccessCode + QStringLiteral("\t"), true, O::entered, true, 1, {}},
        {"code in capitals", false, kAccessCode.toUpper(), true, O::refused, false, 0, {"Invalid license key"}},
        {"wrong text keeps the mode", true, QStringLiteral("nope"), true, O::refused, true, 0, {"Invalid license key"}},
        {"empty leaves", true, QString(), true, O::cleared, false, 1, {}},
        {"blank while off", false, QStringLiteral("   "), true, O::cleared, false, 1, {}},
        {"restart refused", false, kAccessCode, false, O::entered, true, 1, {failed}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Settings::resetForTests();
        QFile::remove(storeFile());
        Settings &settings = Settings::initialise();
        if (c.internalBefore) {
            ASSERT_TRUE(settings.storeInternalKey(kAccessCode));
        }
        // Shared with the entry, so the test can still read the number of calls after submit() has
        // finished.
        auto restarter = std::make_shared<FakeRestarter>(c.restartWorks);
        QStringList notices;
        InternalKeyEntry entry(settings, restarter, [&](const QString &m) { notices << m; }, std::chrono::milliseconds(5));
        // Runs an event loop until the coroutine ends, so the entry and the list its callback
        // writes to stay alive throughout.
        EXPECT_EQ(QCoro::waitFor(entry.submit(c.typed)), c.outcome);
        EXPECT_EQ(settings.isInternalMode(), c.internalAfter);
        EXPECT_EQ(restarter->calls, c.restarts);
        EXPECT_EQ(notices, c.notices);
        // What the next start sees.
        EXPECT_EQ(restart().isInternalMode(), c.internalAfter);
    }
}

// What another user (or a misset XDG_CONFIG_HOME) may have left where the store lives: a link, a
// FIFO, another user's file or folder. Reading is refused at once with the cause, the thing left
// is untouched, nothing hangs; the next start with a clean store reads it again.
TEST_F(SettingsTest, StoreThatIsALinkAFifoOrAnotherUsersIsRefusedUntouched)
{
    const QString folder = QFileInfo(storeFile()).absolutePath();
    QTemporaryDir elsewhere;
    const QString target = elsewhere.path() + QStringLiteral("/target.conf");
    const bool root = ::geteuid() == 0;
    // Each plant function puts one obstacle into a freshly made, empty folder, and cause is the
    // text the error must contain. An ASSERT inside a plant function ends that function only.
    struct Case {
        const char *name;
        std::function<void()> plant;
        const char *cause;
        bool needsRoot;
    } cases[] = {
        {"a link to another file",
         [&] {
             QFile t(target);
             ASSERT_TRUE(t.open(QIODevice::WriteOnly));
             t.write("[General]\nthemePreference=dark\n");
             t.close();
             ::chmod(QFile::encodeName(target).constData(), 0644);
             ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(storeFile()).constData()), 0);
         },
         "it is a symbolic link", false},
        {"a dangling link", [&] { ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(storeFile()).constData()), 0); },
         "it is a symbolic link", false},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(storeFile()).constData(), 0600), 0); }, "it is not a regular file", false},
        {"another user's file",
         [&] {
             writeStore("[General]\nthemePreference=dark\n");
             ASSERT_EQ(::chown(QFile::encodeName(storeFile()).constData(), 65534, 65534), 0);
         },
         "it belongs to another user", true},
        {"another user's folder",
         [&] { ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0); }, "it belongs to another user", true},
        {"a folder that is a link",
         [&] {
             // A link cannot be made under a name that is taken, so the real folder goes first.
             // The name then leads to a directory that is itself in order, and the link alone is
             // the reason to refuse.
             QDir(folder).removeRecursively();
             ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(folder).constData()), 0);
         },
         "it is a symbolic link", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root)
            continue; // giving a file away takes root (CI runs as root)
        Settings::resetForTests();
        ::unlink(QFile::encodeName(folder).constData());
        // The unlink above removes the folder's name if it is a link and fails without effect on a
        // real directory, which is removed here. The other way round, the removal would go through
        // the link and delete what lies in the directory behind it.
        QDir(folder).removeRecursively();
        QFile::remove(target);
        ASSERT_TRUE(QDir().mkpath(folder));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        c.plant();
        struct stat before {};
        // stat() follows links, so this looks at the file behind the link. It exists in the first
        // case; for the dangling link it must still be absent afterwards.
        const bool targetExisted = ::stat(QFile::encodeName(target).constData(), &before) == 0;

        // A plain open of a FIFO for reading waits for a writer, and none comes here. The clock
        // covers both ways of reading the store.
        const auto start = std::chrono::steady_clock::now();
        // Works without an instance and answers false for a store it refuses. It stands outside
        // the try block, so an exception from it would fail the test.
        EXPECT_FALSE(Settings::storedInternalMode());
        try {
            Settings::initialise();
            // Unlike FAIL, this lets the test go on to the checks on the link's target and the
            // folder.
            ADD_FAILURE() << "the store was read";
        } catch (const hv::Error &e) {
            EXPECT_TRUE(e.text().contains(QString::fromLatin1(c.cause))) << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

        struct stat after {};
        EXPECT_EQ(::stat(QFile::encodeName(target).constData(), &after) == 0, targetExisted) << "the link's target was made";
        if (targetExisted) {
            // The target was given mode 0644, so tightening it through the link to the store's own
            // 0600 would show here.
            EXPECT_EQ(after.st_mode, before.st_mode) << "the link's target was changed";
            EXPECT_EQ(after.st_size, before.st_size);
        }
        struct stat folderNow {};
        // As root the tool could take the folder over, so its owner must still be the one planted.
        // The name is wrapped in a QByteArray to compare the text and not the pointers.
        if (QByteArray(c.name) == "another user's folder") {
            ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &folderNow), 0);
            EXPECT_EQ(folderNow.st_uid, 65534u);
        }
    }
    // The last case leaves the folder as a link, so the same cleaning is needed once more, for the
    // check below and for tests that run later.
    Settings::resetForTests();
    ::unlink(QFile::encodeName(folder).constData());
    QDir(folder).removeRecursively();
    EXPECT_EQ(Settings::initialise().themePreference(), QStringLiteral("system"));
}

} // namespace

// A main of its own is needed because the config folder and the names must be set before anything
// works out the store's path. The temporary folder is declared first, so it outlives the
// application object and every test, and the user's real preferences are not touched.
int main(int argc, char **argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QCoreApplication::setOrganizationName(QStringLiteral("Halvorine"));
    QCoreApplication::setApplicationName(QStringLiteral("halvorine_update_tool"));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
