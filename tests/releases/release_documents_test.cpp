// The strict readers of releases.json and manifest.json and the body decoding, over tables of
// documents: what each accepts, and the error that names what is wrong in each it refuses.
#include "releases/app_update_service.h"
#include "releases/release_documents.h"
#include "releases/release_errors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace hv::releases {
namespace {

using registry::HalvorineProduct;
using registry::HalvorineProjectIds;

// A complete, valid entry that the two helpers below edit as text. They rely on its shape: no
// value holds a comma, "live" comes last with no comma after it, and the closing brace is the
// final character.
const char *kEntry = R"({"name": "Spring", "version": "2.1.0", "package_key": "pkg_210", "channel": "release",
  "release_date": "03/27/2025", "release_notes": "", "live": true})";

// Puts the text in unchanged as the content of the "releases" array, so a caller can pass several
// entries joined by commas, or something that is no object at all, such as 7.
QString releasesWith(const QString &entry)
{
    return QStringLiteral(R"({"schema_version": 1, "product": "vlt", "releases": [%1]})").arg(entry);
}

// Cuts one key and its value out of kEntry by text search, so that the rest stays valid JSON and a
// missing key is the only thing wrong. The key has to be one that kEntry holds, since a failed
// search is not handled.
QString entryWithout(const QString &key)
{
    QString e = QString::fromLatin1(kEntry);
    // The quotes are part of the search, so "name" or "version" can match only a whole quoted word
    // and not a piece of a longer key.
    const qsizetype at = e.indexOf(QStringLiteral("\"%1\"").arg(key));
    // The next comma ends the value only because no value in kEntry contains one. For "version"
    // the cut runs from its opening quote through the comma after "2.1.0".
    const qsizetype end = e.indexOf(QLatin1Char(','), at);
    if (end >= 0)
        return e.remove(at, end + 1 - at);
    // For "live" the text `"release_notes": "", "live": true}` becomes `"release_notes": ""}`.
    // Leaving that comma in would make the document invalid JSON, and the case would then fail for
    // the wrong reason.
    const qsizetype comma = e.lastIndexOf(QLatin1Char(','), at); // the last key: drop the comma before it
    return e.remove(comma, e.lastIndexOf(QLatin1Char('}')) - comma);
}

// Adds a member at the end of kEntry without taking out one of the same name. The callers pass
// keys that kEntry already has, so the entry holds the key twice, and the errors they expect show
// that the later value is the one judged.
QString entryWith(const QString &key, const QString &json)
{
    QString e = QString::fromLatin1(kEntry);
    // Drops the closing brace, which the returned text puts back after the added member.
    e.chop(1);
    return e + QStringLiteral(", \"%1\": %2}").arg(key, json);
}

// Covers the lenient side of the reader: channel names match in any case, an unknown channel
// becomes nullopt instead of an error, and a date that is no date is kept as written. A
// schema_version of 3 is accepted as well.
TEST(ReleaseDocuments, ReadsAReleaseListInFileOrderWithItsChannels)
{
    const ReleasesFile file = parseReleasesFile(QStringLiteral(R"({"schema_version": 3, "product": "voran", "releases": [
      {"name": "B", "version": "1.0.0", "package_key": "b", "channel": "Beta", "release_date": "01/02/2025", "release_notes": "x", "live": false},
      {"name": "S", "version": "0.9.0", "package_key": "s", "channel": "stable", "release_date": "bad", "release_notes": "", "live": true},
      {"name": "P", "version": "0.8.0", "package_key": "p", "channel": "PATCH", "release_date": "", "release_notes": "", "live": true},
      {"name": "I", "version": "0.7.0", "package_key": "i", "channel": "internal", "release_date": "", "release_notes": "", "live": true}]})"));
    EXPECT_EQ(file.product, HalvorineProduct::voranGimbal);
    // An ASSERT, because the lines below index the list and must not run on a shorter one.
    ASSERT_EQ(file.releases.size(), 4);
    EXPECT_EQ(file.releases[0].channel, ReleaseChannel::beta);
    EXPECT_FALSE(file.releases[0].live);
    EXPECT_EQ(file.releases[0].releaseNotes, QStringLiteral("x"));
    // "stable" is not a known channel, yet the entry stays in the list with its other fields
    // filled, so one unfamiliar channel does not cost the reader the whole file.
    EXPECT_EQ(file.releases[1].channel, std::nullopt);
    EXPECT_EQ(file.releases[1].releaseDate, QStringLiteral("bad"));
    EXPECT_EQ(file.releases[2].channel, ReleaseChannel::patch);
    EXPECT_EQ(file.releases[3].channel, ReleaseChannel::internal);
    EXPECT_EQ(file.releases[3].packageKey, QStringLiteral("i"));

    // A "releases" key that is absent and one that is null both mean an empty list. Any other
    // value that is not an array is an error, which the next test checks with {}.
    for (const char *text : {R"({"schema_version": 1, "product": "vlt"})", R"({"schema_version": 1, "product": "vlt", "releases": null})"})
        EXPECT_TRUE(parseReleasesFile(QString::fromLatin1(text)).releases.isEmpty()) << text;
}

// Each document has one fault, so the error can be tied to it. Product names match by exact case,
// unlike channels: "VLT" is refused while "Beta" and "PATCH" are read. A wrong type is never
// converted, so 1 and "true" are both refused as booleans.
TEST(ReleaseDocuments, RefusesReleaseListsThatBreakTheFormat)
{
    const struct {
        QString text;
        // A part of the message, not the whole: the releases[1] case also proves that the index of
        // the faulty entry is reported, counted from 0, with a good entry before it.
        QString error;
    } cases[] = {
        {QStringLiteral("not json"), QStringLiteral("releases.json is not valid JSON")},
        {QStringLiteral("[1]"), QStringLiteral("releases.json is not a JSON object")},
        {QStringLiteral(R"({"product": "vlt"})"), QStringLiteral("missing key \"schema_version\"")},
        {QStringLiteral(R"({"schema_version": 1.5, "product": "vlt"})"), QStringLiteral("\"schema_version\" must be an integer")},
        {QStringLiteral(R"({"schema_version": "1", "product": "vlt"})"), QStringLiteral("\"schema_version\" must be an integer")},
        {QStringLiteral(R"({"schema_version": 1})"), QStringLiteral("missing key \"product\"")},
        {QStringLiteral(R"({"schema_version": 1, "product": "dolly"})"), QStringLiteral("unknown product \"dolly\"")},
        {QStringLiteral(R"({"schema_version": 1, "product": "VLT"})"), QStringLiteral("unknown product \"VLT\"")},
        {QStringLiteral(R"({"schema_version": 1, "product": "vlt", "releases": {}})"), QStringLiteral("\"releases\" must be an array")},
        {releasesWith(QStringLiteral("7")), QStringLiteral("releases[0] must be an object")},
        {releasesWith(QString::fromLatin1(kEntry) + QStringLiteral(",") + entryWithout(QStringLiteral("name"))),
         QStringLiteral("releases[1]: missing key \"name\"")},
        {releasesWith(entryWithout(QStringLiteral("version"))), QStringLiteral("missing key \"version\"")},
        {releasesWith(entryWithout(QStringLiteral("package_key"))), QStringLiteral("missing key \"package_key\"")},
        {releasesWith(entryWithout(QStringLiteral("channel"))), QStringLiteral("missing key \"channel\"")},
        {releasesWith(entryWithout(QStringLiteral("release_date"))), QStringLiteral("missing key \"release_date\"")},
        {releasesWith(entryWithout(QStringLiteral("release_notes"))), QStringLiteral("missing key \"release_notes\"")},
        {releasesWith(entryWithout(QStringLiteral("live"))), QStringLiteral("missing key \"live\"")},
        {releasesWith(entryWith(QStringLiteral("channel"), QStringLiteral("null"))), QStringLiteral("\"channel\" must be a string")},
        {releasesWith(entryWith(QStringLiteral("version"), QStringLiteral("2"))), QStringLiteral("\"version\" must be a string")},
        {releasesWith(entryWith(QStringLiteral("live"), QStringLiteral("\"true\""))), QStringLiteral("\"live\" must be a boolean")},
        {releasesWith(entryWith(QStringLiteral("live"), QStringLiteral("1"))), QStringLiteral("\"live\" must be a boolean")},
    };
    for (const auto &c : cases) {
        try {
            // The reader has to throw here. If it returns, the next line records the failure and
            // the loop goes on to the remaining cases; an exception of another type is not caught
            // and fails the whole test.
            parseReleasesFile(c.text);
            ADD_FAILURE() << "accepted: " << c.text.toStdString();
        } catch (const ReleaseFormatError &e) {
            // text() carries the error's type name in front of the message, so both the prefix and
            // the cause are checked.
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("ReleaseFormatError: "))) << e.what();
            EXPECT_TRUE(e.text().contains(c.error)) << e.what() << "\nexpected: " << c.error.toStdString();
        }
    }
}

// Six members collapse into three entries. "2" and "02" give the same number, "abc" and "999" both
// end up under INVALID_PROJECT, and "1" is there twice. In each pair the later one in the text
// replaces the earlier.
TEST(ReleaseDocuments, ReadsManifestKeysAsProjectIdsWithTheLastOneReadWinning)
{
    // The order of the members matters. Sorted by key, "02" would come before "2" and "999" before
    // "abc", so a reader that walks a QJsonObject, which keeps its keys sorted, would end with
    // gcu_a.bin and x.bin instead. The "extra" member shows that unknown keys inside an entry are
    // ignored.
    const PackageManifest manifest = parsePackageManifest(QStringLiteral(R"({
      "2": {"version_number": "1.4.2", "filename": "gcu_a.bin", "file_hash": "AA"},
      "abc": {"version_number": "0.0.1", "filename": "x.bin", "file_hash": "01"},
      "02": {"version_number": "1.4.3", "filename": "gcu_b.bin", "file_hash": "BB"},
      "999": {"version_number": "0.0.2", "filename": "y.bin", "file_hash": "02"},
      "1": {"version_number": "3.0.0.7", "filename": "display.hex", "file_hash": "CC", "extra": 1},
      "1": {"version_number": "3.0.0.8", "filename": "display2.hex", "file_hash": "DD"}})"));
    ASSERT_EQ(manifest.size(), 3u);
    EXPECT_EQ(manifest.at(HalvorineProjectIds::GCU_ID).fileName, QStringLiteral("gcu_b.bin"));
    EXPECT_EQ(manifest.at(HalvorineProjectIds::GCU_ID).versionNumber, QStringLiteral("1.4.3"));
    EXPECT_EQ(manifest.at(HalvorineProjectIds::INVALID_PROJECT).fileName, QStringLiteral("y.bin"));
    EXPECT_EQ(manifest.at(registry::projectIdFromNumber(1)).fileName, QStringLiteral("display2.hex"));
    // The entry repeats its own key as projectId, so the two have to agree.
    EXPECT_EQ(manifest.at(registry::projectIdFromNumber(1)).projectId, registry::projectIdFromNumber(1));
    EXPECT_TRUE(parsePackageManifest(QStringLiteral("{}")).empty());
}

// All three fields of an entry are required and must be strings. The rule holds for keys that name
// no project too: the entry under "x" is still checked, and its error quotes the key as it was
// written.
TEST(ReleaseDocuments, RefusesManifestsThatBreakTheFormat)
{
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"", "manifest.json is not valid JSON"},
        {"{\"2\": {\"version_number\": \"1\", \"filename\": \"a\", \"file_hash\": \"b\"}", "is not valid JSON"},
        {"\"text\"", "manifest.json is not a JSON object"},
        {R"({"2": []})", "manifest.json[\"2\"] must be an object"},
        {R"({"2": {"filename": "a", "file_hash": "b"}})", "missing key \"version_number\""},
        {R"({"2": {"version_number": "1", "file_hash": "b"}})", "missing key \"filename\""},
        {R"({"2": {"version_number": "1", "filename": "a"}})", "missing key \"file_hash\""},
        {R"({"2": {"version_number": 1, "filename": "a", "file_hash": "b"}})", "\"version_number\" must be a string"},
        {R"({"x": {"version_number": "1", "filename": null, "file_hash": "b"}})", "manifest.json[\"x\"]: \"filename\" must be a string"},
    };
    for (const auto &c : cases) {
        try {
            // The second case lacks only its last closing brace, so it stands for a download that
            // was cut short: it must be refused as a whole, not read as far as it goes.
            parsePackageManifest(QString::fromUtf8(c.text));
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ReleaseFormatError &e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromUtf8(c.error))) << e.what() << "\nexpected: " << c.error;
        }
    }
}

// The charset named in the content type decides. Without one, the JSON types, including a "+json"
// suffix, are read as UTF-8, and other or empty types as Latin-1.
TEST(ReleaseDocuments, DecodesBodiesByTheCharsetTheirContentTypeNames)
{
    const QString text = QStringLiteral("Grün – 5°");
    // utf16() gives the code units in the byte order of the machine, so labelling these bytes
    // utf-16le holds on a little-endian host. The text has 9 units, which makes 18 bytes.
    const QByteArray utf16 = QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    const struct {
        QByteArray body;
        QByteArray contentType;
        QString expected;
    } cases[] = {
        {text.toUtf8(), "application/json", text},
        {text.toUtf8(), "application/json; charset=UTF-8", text},
        {text.toUtf8(), "application/vnd.halvorine+json", text},
        {utf16, "application/json; charset=\"utf-16le\"", text},
        {QByteArray("Gr\xfcn"), "text/plain; charset=iso-8859-1", QStringLiteral("Grün")},
        {QByteArray("Gr\xfcn"), "binary/octet-stream", QStringLiteral("Grün")},
        {QByteArray("Gr\xfcn"), "", QStringLiteral("Grün")},
    };
    // The byte 0xFC is "ü" in Latin-1 but not valid UTF-8 on its own, so the last three cases
    // would not give "Grün" if UTF-8 were used for them.
    for (const auto &c : cases)
        EXPECT_EQ(decodeBody(c.body, c.contentType), c.expected) << c.contentType.constData();
    // An unknown charset is an error even though "{}" would read the same in nearly every
    // encoding: the reader does not fall back to a guess.
    EXPECT_THROW(decodeBody("{}", "application/json; charset=klingon-8"), ReleaseFormatError);
}

namespace hostile {
// Documents built to cost a reader time or memory: many keys in one object (a reader that finds
// each key by a linear search takes minutes over this one), a deep nest, an endless opening.
std::string manyKeys(const std::string &around)
{
    // Builds "k0":0 to "k419999":0, all different, so that no reader can shorten the work by
    // dropping repeats. That comes to about 4.9 million characters.
    std::string keys;
    keys.reserve(4'300'000);
    for (int i = 0; i < 420'000; ++i)
        keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    // The "@" marks where the members go and is itself left out: "{@}" becomes {"k0":0,"k1":0,
    // ...}. The frame must contain one.
    const std::size_t at = around.find('@');
    return around.substr(0, at) + keys + around.substr(at + 1);
}
} // namespace hostile

// Every document goes to all three readers, not just to the one whose shape it imitates. A reader
// may accept it or throw a ReleaseFormatError, but it has to finish in time; a crash from deep
// recursion would end the test program itself.
TEST(ReleaseDocuments, RefusesOrReadsHostileDocumentsWithinABound)
{
    const struct {
        const char *name;
        std::string text;
    } documents[] = {
        {"420k keys at the top", hostile::manyKeys("{@}")},
        {"420k keys in a release entry",
         hostile::manyKeys(R"({"schema_version": 1, "product": "vlt", "releases": [{@}]})")},
        {"420k keys in a manifest entry", hostile::manyKeys(R"({"2": {@}})")},
        {"420k keys in the desktop platforms", hostile::manyKeys(R"({"schema_version": 1, "app_id": "x", "platforms": {@}})")},
        {"a nest 100000 deep", std::string(100'000, '[') + std::string(100'000, ']')},
        {"4 MiB of opening brackets", std::string(4 * 1024 * 1024, '[')},
        {"4 MiB of opening braces with keys", [] {
             // Each round adds 5 characters and one more level, so the text ends at 4194305
             // characters, nested 838861 deep and never closed.
             std::string s;
             while (s.size() < 4 * 1024 * 1024)
                 s += "{\"a\":";
             return s;
         }()},
    };
    // Generous, so a loaded machine does not fail it: a reader linear in the text takes
    // milliseconds over these; one quadratic in the key count takes minutes.
    constexpr auto kBound = std::chrono::seconds(5);
    for (const auto &d : documents) {
        // Converted before the clock starts, so the time measured is the reader's own. Only the
        // desktop reader adds a conversion back to bytes.
        const QString text = QString::fromStdString(d.text);
        // The unary plus turns each lambda, which captures nothing, into a plain function pointer.
        // Lambdas have distinct types, and a braced list can be deduced only when all its elements
        // share one.
        const auto readers = {
            +[](const QString &t) { (void)parseReleasesFile(t); },
            +[](const QString &t) { (void)parsePackageManifest(t); },
            +[](const QString &t) {
                (void)evaluateDesktopManifest(t.toUtf8(), "application/json", QUrl(QStringLiteral("https://127.0.0.1/m.json")),
                                              QStringLiteral("1.0.0"), QStringLiteral("x"), false);
            },
        };
        // Counts along with the loop so that a failure can say which reader was slow: 0 for the
        // release list, 1 for the manifest, 2 for the desktop manifest.
        int reader = 0;
        for (const auto read : readers) {
            const auto start = std::chrono::steady_clock::now();
            try {
                read(text);
            } catch (const ReleaseFormatError &e) {
                // "missing key" is deliberately not among the accepted words by this check: for
                // the object of 420000 unknown keys, such an error would mean the reader took the
                // whole document in before judging it.
                EXPECT_TRUE(e.text().contains(QStringLiteral("refused")) || e.text().contains(QStringLiteral("not valid JSON")) ||
                            e.text().contains(QStringLiteral("must be")))
                    << d.name << ": " << e.what();
            }
            // Taken after the catch, so a slow refusal counts against the bound just as a slow
            // success does.
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_LT(took, kBound) << d.name << ", reader " << reader << ": "
                                    << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
            ++reader;
        }
    }
}

// Tests the limits at their edges. 33 levels are refused, while 32 pass the depth check and fail
// only later, as an array where an object is needed.
TEST(ReleaseDocuments, RefusesDocumentsPastTheirBoundsByName)
{
    const struct {
        // The third case holds 100000 zeros, the first one plus 99999 from the loop. It is refused
        // for holding more than 100000 values, so the array around them must count as a value too.
        std::string text;
        const char *error;
    } cases[] = {
        {std::string(33, '[') + std::string(33, ']'), "manifest.json is refused: it nests deeper than 32 levels"},
        {std::string(32, '[') + std::string(32, ']'), "manifest.json is not a JSON object"},
        {"[" + [] {
             std::string s = "0";
             for (int i = 1; i < 100'000; ++i)
                 s += ",0";
             return s;
         }() + "]",
         "manifest.json is refused: it holds more than 100000 values"},
    };
    for (const auto &c : cases) {
        try {
            parsePackageManifest(QString::fromStdString(c.text));
            // Only the first 80 characters are shown, because the third document is 200001
            // characters long.
            ADD_FAILURE() << "accepted: " << c.text.substr(0, 80);
        } catch (const ReleaseFormatError &e) {
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.error))) << e.what() << "\nexpected: " << c.error;
        }
    }
}

} // namespace
} // namespace hv::releases
