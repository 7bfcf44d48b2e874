/*
 * Runs the tool from its argument list. "--version" is answered first, then "-v" and its level are
 * taken out, and the first word left picks the command, which gets the remaining arguments. One
 * table of names and functions serves the dispatch, the help topics and the suggestions for
 * mistyped words. Commands are coroutines, and QCoro::waitFor runs each to its end, so the exit
 * code is returned directly.
 */
#include "cli/command_line.h"

#include "cli/commands.h"
#include "cli/console.h"
#include "halvorine/build_settings.h"
#include "services/logging_service.h"

#include <QCoro/QCoroTask>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace hv::cli {

using services::LogLevel;

namespace {
using Command = QCoro::Task<ExitCode> (*)(QStringList);
struct NamedCommand {
    const char *name;
    Command run;
};
// A row added here can be run, has its "help <name>" topic and is suggested for near misses. Its
// function must accept "--help" as the only argument, as runHelp() calls it that way.
constexpr NamedCommand kCommands[] = {
    {"update", &runUpdate}, {"scan", &runScan},   {"query", &runQuery},
    {"sysaction", &runSysaction}, {"flash", &runFlash}, {"releases", &runReleases},
};

QStringList commandWords()
{
    QStringList words;
    for (const NamedCommand &c : kCommands)
        words << QLatin1String(c.name);
    // "help" has no row in the table but must still count as a command word, both after "-v" and
    // for suggestions.
    return words << QStringLiteral("help");
}

std::optional<LogLevel> verboseLevel(const QString &word)
{
    // Levels match in any case, so "-v DEBUG" works; a word outside the list is left for the
    // caller to judge.
    const QString lower = word.toLower();
    if (!logLevelWords().contains(lower))
        return std::nullopt;
    return services::levelFromName(lower);
}

// "-v" and its level. A word after a "-v" that stands before the command word is either a level,
// the command word, or a mistyped level ("-v debug scan"), which is refused by name.
std::optional<QString> setConsoleLogging(QStringList &args)
{
    // The returned text is the problem to print; nothing returned means logging is set. Only the
    // first "-v" is handled and removed.
    auto &logging = services::LoggingService::instance();
    const qsizetype at = args.indexOf(QStringLiteral("-v"));
    if (at < 0) {
        logging.setConsoleLevel(LogLevel::Off);
        logging.setConsoleEcho(false);
        return std::nullopt;
    }
    args.removeAt(at);
    LogLevel level = LogLevel::Info;
    if (at < args.size()) {
        // "-v scan" keeps Info and leaves "scan" in place, "-v debgu scan" is refused, and in
        // "scan -v x" the "x" is left to the command. The reference points into args, so it must
        // not be read after removeAt().
        const QString &next = args[at];
        if (const auto given = verboseLevel(next)) {
            level = *given;
            args.removeAt(at);
        } else if (at == 0 && at + 1 < args.size() && !next.startsWith(QLatin1Char('-')) &&
                   !commandWords().contains(next)) {
            return QStringLiteral("\"%1\" is not a log level; -v takes one of %2.")
                .arg(next, logLevelWords().join(QStringLiteral(", ")));
        }
    }
    logging.setConsoleLevel(level);
    logging.setConsoleEcho(true);
    return std::nullopt;
}

ExitCode unknownWord(const QString &what, const QString &word, const QStringList &known)
{
    printErr(QStringLiteral("Error: unknown %1 \"%2\".").arg(what, word));
    if (const auto nearest = nearestWord(word, known))
        printErr(QStringLiteral("Did you mean \"%1\"?").arg(*nearest));
    printErr(QStringLiteral("Use --help for usage."));
    return ExitCode::usage;
}

// "help", "help <command>" (that command's own help) and "help targets".
ExitCode runHelp(const QStringList &args)
{
    // Keeps words that do not start with "-", so "help --json scan" still finds the topic "scan".
    const QStringList topics = args.filter(QRegularExpression(QStringLiteral("^[^-]")));
    if (topics.isEmpty()) {
        writeOut(usageText());
        return ExitCode::success;
    }
    const QString &topic = topics.first();
    if (topic == QLatin1String("targets")) {
        writeOut(targetsText());
        return ExitCode::success;
    }
    for (const NamedCommand &c : kCommands) {
        if (topic == QLatin1String(c.name))
            return QCoro::waitFor(c.run({QStringLiteral("--help")}));
    }
    if (topic == QLatin1String("help")) {
        writeOut(usageText());
        return ExitCode::success;
    }
    return unknownWord(QStringLiteral("help topic"), topic, commandWords() << QStringLiteral("targets"));
}

// Counts the single-letter insertions, deletions and replacements that turn one word into the
// other, keeping one row of the table. Two swapped letters cost 2: "scna" is 2 away from "scan".
int editDistance(const QString &a, const QString &b)
{
    std::vector<int> row(size_t(b.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // Holds the value up and to the left, which the inner loop has already overwritten in the
        // row.
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int above = row[size_t(j)];
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[size_t(j)] = std::min({above + 1, row[size_t(j - 1)] + 1, diagonal + cost});
            diagonal = above;
        }
    }
    return row.back();
}
} // namespace

std::optional<QString> nearestWord(const QString &word, const QStringList &known)
{
    const QString lower = word.toLower();
    std::optional<QString> best;
    int bestDistance = 0;
    for (const QString &candidate : known) {
        const int distance = editDistance(lower, candidate.toLower());
        // On equal distances the earlier word in the list wins.
        if (!best || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    // Two slips in a word of six letters or more, one in a shorter one.
    const int allowed = word.size() >= 6 ? 2 : 1;
    // "updat" is 1 away from "update" and gets the suggestion; "scna" is 2 away from "scan", too
    // far for four letters.
    if (!best || lower.isEmpty() || bestDistance > allowed)
        return std::nullopt;
    return best;
}

std::optional<ExitCode> runCommandLine(QStringList args)
{
    // No arguments at all is not an error here: the empty result tells the caller that no command
    // line was run.
    if (args.isEmpty())
        return std::nullopt;
    // Looked for at any position, so "scan --version" prints the version and does not scan.
    if (args.contains(QStringLiteral("--version"))) {
        printOut(QStringLiteral("halvorine_update_tool %1").arg(QLatin1String(build::kAppVersion)));
        return ExitCode::success;
    }
    if (const auto badLevel = setConsoleLogging(args)) {
        printErr(QStringLiteral("Error: ") + *badLevel);
        return ExitCode::usage;
    }
    // Reached when "-v", with or without a level, was all there was.
    if (args.isEmpty()) {
        printErr(QStringLiteral("Error: no command provided. Use --help for usage."));
        return ExitCode::usage;
    }
    const QString word = args.takeFirst();
    // A JSON document or stream on standard output stays pure: log lines go to standard error.
    static const QStringList jsonCommands{QStringLiteral("scan"), QStringLiteral("query"), QStringLiteral("update")};
    // Set before the command starts, so that its first log line already goes to the right stream.
    services::LoggingService::instance().setConsoleEchoToStandardError(jsonCommands.contains(word) &&
                                                                       args.contains(QStringLiteral("--json")));
    if (word == QLatin1String("help"))
        return runHelp(args);
    if (word == QLatin1String("-h") || word == QLatin1String("--help")) {
        writeOut(usageText());
        return ExitCode::success;
    }
    for (const NamedCommand &c : kCommands) {
        if (word == QLatin1String(c.name))
            return QCoro::waitFor(c.run(args));
    }
    return unknownWord(QStringLiteral("command"), word, commandWords());
}

} // namespace hv::cli
