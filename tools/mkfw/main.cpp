// halvorine_mkfw: writes firmware images for tests, the device simulator and release mirrors.
#include "mkfw/firmware_image_builder.h"
#include "mkfw/intel_hex_writer.h"
#include "mkfw/signing_commands.h"
#include "registry/project_ids.h"

#include <CLI/CLI.hpp>

#include <QFile>
#include <QStringList>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

using namespace hv::mkfw;

namespace {

const char *kUsage = R"(Usage: halvorine_mkfw KIND [options] -o FILE(.bin|.hex)

Kinds and their options:
  halvorine    --target NAME|NUMBER --version X.Y.Z[.RC] [--layout main|small|display|assets]
               [--size BYTES] [--debug] [--flash-start ADDR]
  basecam-mcu  --version A.BC.D.BUILD [--size BYTES]     (2.73.4.180)
  basecam-can  --version X.Y [--size BYTES]              (1.5 reads as 1.5.0.0)
  basecam-gps  --version X.Y [--size BYTES]
  basecam-imu  --version X.Y.0.BUILD [--size BYTES]      (1.23.0.7)
Common:        [--seed N] [--blank-blocks K] -o FILE
               --blank-blocks K: every K-th 1 KiB block is 0xFF, as unused flash
Intel HEX (FILE ending in .hex):
               [--base ADDR] [--record-size N] [--gaps] [--descending] [--lowercase] [--crlf]
               [--blank-lines] [--addressing linear|segment|mixed] [--start-linear ADDR] [--split N]
               --gaps: 0xFF records left out; --split N: the image as N touching segments
Numbers may be decimal or 0x-prefixed hexadecimal.
)";

// main catches this, prints the message and returns 2. Because it never returns, functions such as
// targetNumber can end with it instead of a return value.
[[noreturn]] void fail(const std::string &message)
{
    throw std::runtime_error(message);
}

// Base 0 lets the prefix choose the base: 0x10 is 16, 16 is 16, and a leading zero means octal, so
// 010 is 8.
quint64 number(const QString &text)
{
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 0);
    if (!ok)
        fail("not a number: " + text.toStdString());
    return value;
}

// Parts are read in base 10, so 08 is 8 here, unlike in number(). An empty part, as in 1..2, is
// not a number and fails.
std::vector<quint64> versionParts(const QString &text, int minParts, int maxParts)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() < minParts || parts.size() > maxParts)
        fail("bad version: " + text.toStdString());
    std::vector<quint64> values;
    for (const QString &part : parts) {
        bool ok = false;
        values.push_back(part.toULongLong(&ok, 10));
        if (!ok)
            fail("bad version: " + text.toStdString());
    }
    return values;
}

// A number is tried first and returned without a look in the registry; other text must match a
// registry name exactly, including case.
int targetNumber(const QString &text)
{
    bool ok = false;
    const int n = text.toInt(&ok, 0);
    if (ok)
        return n;
    for (auto id : hv::registry::allProjectIds())
        if (hv::registry::projectIdName(id) == text)
            return hv::registry::projectIdNumber(id);
    fail("unknown target: " + text.toStdString());
}

ImageLayout layoutNamed(const QString &text)
{
    static const std::map<QString, ImageLayout> layouts = {{"main", ImageLayout::main},
                                                           {"small", ImageLayout::small},
                                                           {"display", ImageLayout::display},
                                                           {"assets", ImageLayout::assets}};
    const auto it = layouts.find(text);
    if (it == layouts.end())
        fail("unknown layout: " + text.toStdString());
    return it->second;
}

// Options that take a value (a repeated one keeps its last value), one a line; the long name is
// the key the code asks for.
const char *const kValueOptions[] = {
    "-o,--output",
    "--target",
    "--version",
    "--layout",
    "--size",
    "--flash-start",
    "--seed",
    "--blank-blocks",
    "--base",
    "--record-size",
    "--addressing",
    "--start-linear",
    "--split",
};
// Options without a value. They get no entry in the values map of run(), which is how run() tells
// them from the options above.
const char *const kFlags[] = {
    "--debug",
    "--gaps",
    "--descending",
    "--lowercase",
    "--crlf",
    "--blank-lines",
};

// "-o,--output" gives "--output". Searching from the end finds the long name when it stands last;
// single hyphens inside a name, as in "--flash-start", do not match. Each entry must hold a "--",
// or substr throws.
std::string longName(const std::string &names)
{
    return names.substr(names.rfind("--"));
}

// Parses the command line, builds one image in memory, converts it if the output is HEX, and
// writes the file last. Returns the exit code; errors leave as exceptions.
int run(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        std::fputs(kSigningUsage, stderr);
        return 2;
    }
    // Signing commands have options of their own, so they must branch off before the parser below
    // sees their words.
    if (isSigningKind(argv[1]))
        return runSigning(argc, argv);
    CLI::App app("halvorine_mkfw");
    // The usage above is the help; any other word is an error of ours, not CLI11's.
    app.set_help_flag();
    // Unknown words are collected in remaining() instead of failing inside parse, so they can be
    // reported below in our own words, and after the check for help.
    app.allow_extras();
    bool help = false;
    app.add_flag("-h,--help", help);
    std::string kindText;
    app.add_option("kind", kindText);
    // CLI11 keeps references to these strings and fills them during parse. A std::map never moves
    // its elements on insertion, so the references stay valid while more options are added; a
    // vector could break them.
    std::map<std::string, std::string> values;
    std::map<std::string, CLI::Option *> given;
    for (const char *names : kValueOptions)
        given[longName(names)] = app.add_option(names, values[longName(names)])->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    for (const char *names : kFlags)
        given[longName(names)] = app.add_flag(names);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        fail(e.what());
    }
    // Checked before anything that is required, so -h works without KIND or an output.
    if (help) {
        std::fputs(kUsage, stdout);
        std::fputs(kSigningUsage, stdout);
        return 0;
    }
    if (!app.remaining().empty())
        fail("unexpected argument: " + app.remaining().front());
    if (kindText.empty())
        fail("missing KIND");
    const QString kind = QString::fromStdString(kindText);
    std::map<QString, QString> opts;
    // Only options that were really given get into opts, so has() means "given", not "has a
    // value". Flags have no entry in values and get the placeholder "1".
    for (const auto &[name, option] : given)
        if (option->count() > 0)
            opts[QString::fromStdString(name)] = values.count(name) ? QString::fromStdString(values[name]) : QStringLiteral("1");
    auto has = [&](const char *name) { return opts.count(name) > 0; };
    auto value = [&](const char *name) -> QString {
        if (!has(name))
            fail(std::string("missing ") + name);
        return opts[name];
    };
    // Asked for first, so a missing output is reported before other options are looked at.
    const QString out = value("--output");
    const auto seed = quint32(has("--seed") ? number(opts["--seed"]) : 1);
    // 0 stands for "not given"; each kind then takes its own default size.
    const qint64 size = has("--size") ? qint64(number(opts["--size"])) : 0;

    FirmwareImage image;
    if (kind == "halvorine") {
        HalvorineImageSpec spec;
        spec.target = targetNumber(value("--target"));
        const auto v = versionParts(value("--version"), 3, 4);
        spec.major = int(v[0]);
        spec.minor = int(v[1]);
        spec.patch = int(v[2]);
        if (v.size() == 4)
            spec.releaseCandidate = quint16(v[3]);
        spec.debug = has("--debug");
        if (has("--layout"))
            spec.layout = layoutNamed(opts["--layout"]);
        spec.size = size;
        if (has("--flash-start"))
            spec.flashStart = quint32(number(opts["--flash-start"]));
        spec.seed = seed;
        image = buildHalvorineImage(spec);
    } else if (kind == "basecam-mcu") {
        const auto v = versionParts(value("--version"), 4, 4);
        // The version is packed as decimal digits: 2.73.4 becomes 2000 + 730 + 4 = 2734. The
        // limits of 99 and 9 keep a part from spilling into the one before it. 65.53.5 gives
        // 65535, the highest value 16 bits hold; the build goes separately as one byte.
        if (v[1] > 99 || v[2] > 9 || v[3] > 255 || v[0] * 1000 + v[1] * 10 + v[2] > 0xFFFF)
            fail("version does not fit the main controller marker");
        image = buildBasecamMcuImage(quint16(v[0] * 1000 + v[1] * 10 + v[2]), quint8(v[3]), size ? size : 262144, seed);
    } else if (kind == "basecam-can" || kind == "basecam-gps") {
        const auto v = versionParts(value("--version"), 2, 4);
        // Two decimal digits are kept for the second part: 1.5 packs to 105 and 1.50 to 150, so
        // these are different versions.
        if (v[1] > 99 || v[0] * 100 + v[1] > 0xFFFF)
            fail("version does not fit the marker");
        const auto packed = quint16(v[0] * 100 + v[1]);
        image = kind == "basecam-can" ? buildBasecamCanDriverImage(packed, size ? size : 8192, seed)
                                      : buildBasecamGpsImage(packed, size ? size : 8192, seed);
    } else if (kind == "basecam-imu") {
        const auto v = versionParts(value("--version"), 4, 4);
        // The first two parts pack as for CAN and GPS, 1.23 to 123; the build is passed on as a
        // 32-bit number of its own.
        if (v[1] > 99 || v[3] > 0xFFFFFFFFu)
            fail("version does not fit the marker");
        image = buildBasecamImuImage(quint32(v[0] * 100 + v[1]), quint32(v[3]), size ? size : 8192, seed);
    } else {
        fail("unknown kind: " + kind.toStdString());
    }

    // Must come before the conversion to HEX, so that --gaps can find the blanked blocks and leave
    // them out.
    if (has("--blank-blocks"))
        blankBlocks(image, int(number(opts["--blank-blocks"])));
    // These bytes are written as they are for .bin and replaced by text for .hex.
    QByteArray bytes = image;
    if (out.toLower().endsWith(".hex")) {
        HexWriteOptions options;
        if (has("--record-size"))
            options.recordSize = int(number(opts["--record-size"]));
        if (has("--addressing")) {
            const QString a = opts["--addressing"];
            // The comma expression exists only for its type: fail() never returns, but the
            // conditional needs an Addressing value in its last branch.
            options.addressing = a == "segment" ? HexWriteOptions::Addressing::segment
                : a == "mixed"                  ? HexWriteOptions::Addressing::mixed
                : a == "linear"                 ? HexWriteOptions::Addressing::linear
                                                : (fail("unknown addressing: " + a.toStdString()), options.addressing);
        }
        options.descending = has("--descending");
        options.lowercase = has("--lowercase");
        options.crlf = has("--crlf");
        options.blankLines = has("--blank-lines");
        if (has("--start-linear"))
            options.startLinearAddress = quint32(number(opts["--start-linear"]));
        // The base comes from --base alone; --flash-start goes into the image spec and does not
        // move the HEX addresses.
        const auto base = quint32(has("--base") ? number(opts["--base"]) : 0x08000000);
        const int pieces = has("--split") ? int(number(opts["--split"])) : 1;
        bytes = imageToIntelHex(image, base, options, has("--gaps"), pieces);
    } else if (!out.toLower().endsWith(".bin")) {
        // The ending, in any case, picks the format. Another one fails before the file is opened.
        fail("output must end in .bin or .hex");
    }
    QFile file(out);
    // Opening truncates the file, so it waits until all bytes are ready; an earlier error leaves
    // an existing output as it was. Comparing the count catches a short write.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("cannot write " + out.toStdString() + ": " + file.errorString().toStdString());
    return 0;
}

} // namespace

// Catching std::exception also covers the std::invalid_argument of the image and HEX builders and
// the errors of the signing commands.
int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "halvorine_mkfw: %s\n", e.what());
        return 2;
    }
}
