/*
 * Turns one command's declared options into a CLI11 parser and answers what its arguments held.
 * Declarations are kept in a list from which the CLI11 app is rebuilt; parse() rebuilds it once
 * more, lets Impl::check() find the common mistakes and take out the positional argument, and only
 * then hands the rest to CLI11. CLI11 writes into the stored declarations, from which value(),
 * values() and isSet() read. Declare first and parse afterwards: adding an option rebuilds the app
 * and discards what an earlier parse found.
 */
#include "cli/command_options.h"

#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <vector>

namespace hv::cli {

namespace {
// One option with the storage CLI11 writes to. CLI11 holds references to `result` and `results`,
// so a Declared must keep its address; that is why the list holds pointers and not the structs
// themselves.
struct Declared {
    QString longName = {};
    QChar abbrev = {};
    QString help = {};
    bool takesValue = false;
    // Never handed to CLI11, so a default does not count as given and isSet() stays false for it.
    std::optional<QString> defaultValue = std::nullopt;
    // Owned by Impl::app; valid until the next rebuild(), which sets it anew.
    CLI::Option *option = nullptr;
    std::string result = {};
    bool repeatable = false;
    std::vector<std::string> results = {};
};
} // namespace

struct CommandOptions::Impl {
    QString commandName;
    // Only whether it is set matters here: it allows check() to accept one bare word.
    std::optional<QString> positionalName;
    std::optional<QString> positional;
    std::unique_ptr<CLI::App> app;
    std::vector<std::unique_ptr<Declared>> options;

    // Replaces the app and registers each declared option again. Destroying the old app
    // invalidates every Declared::option, so the loop must cover the whole list.
    void rebuild()
    {
        app = std::make_unique<CLI::App>(std::string(), commandName.toStdString());
        // Each command declares its own help option and prints its own usage.
        app->set_help_flag();
        for (auto &o : options) {
            // CLI11 takes the names as one comma-separated text: "port" with the letter p becomes
            // "-p,--port".
            std::string names = "--" + o->longName.toStdString();
            if (!o->abbrev.isNull())
                names = std::string("-") + char(o->abbrev.toLatin1()) + "," + names;
            // CLI11 does not touch the storage of an option that is absent, so values of an
            // earlier parse would otherwise remain.
            o->result.clear();
            o->results.clear();
            // A repeated option takes its last value, as a shell alias followed by an explicit
            // value expects ("query -p A -p B" queries B); a repeatable one keeps them all.
            if (o->repeatable)
                o->option = app->add_option(names, o->results, o->help.toStdString())->allow_extra_args(false);
            else if (o->takesValue)
                o->option = app->add_option(names, o->result, o->help.toStdString())
                                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
            else
                o->option = app->add_flag(names)->description(o->help.toStdString());
        }
    }

    const Declared *find(const QString &longName) const
    {
        for (const auto &o : options) {
            if (o->longName == longName)
                return o.get();
        }
        return nullptr;
    }

    const Declared *findAbbrev(QChar letter) const
    {
        for (const auto &o : options) {
            if (!o->abbrev.isNull() && o->abbrev == letter)
                return o.get();
        }
        return nullptr;
    }

    // The declared option an argument names ("--port", "--port=x", "-p", "-pCOM3"), or null.
    const Declared *named(const QString &arg) const
    {
        // Cuts the dashes and all from the first "=": "--port=COM3" looks up "port".
        if (arg.startsWith(QLatin1String("--")))
            return find(arg.mid(2).section(QLatin1Char('='), 0, 0));
        // Only the letter after the dash counts, so "-pCOM3" looks up p. A lone "-" is too short
        // to name an option.
        if (arg.size() >= 2 && arg.startsWith(QLatin1Char('-')))
            return findAbbrev(arg[1]);
        return nullptr;
    }

    QString unknownOption(const QString &arg) const
    {
        // The value is left out of the message and the comparison: "--prt=COM3" is reported as
        // "--prt".
        const QString name = arg.section(QLatin1Char('='), 0, 0);
        QStringList known;
        for (const auto &o : options)
            known << QStringLiteral("--") + o->longName;
        QString text = QStringLiteral("unknown option %1").arg(name);
        if (const auto nearest = nearestWord(name, known))
            text += QStringLiteral("; did you mean %1?").arg(*nearest);
        else
            text += QStringLiteral(" (see \"%1 --help\")").arg(commandName);
        return text;
    }

    // What CLI11 would say less plainly: an unknown option (with the nearest known one), an option
    // without its value (with what the value is), a flag given a value, a stray word. The
    // positional argument, when the command takes one, is taken out of the arguments.
    std::optional<QString> check(QStringList &args)
    {
        // A positional left from an earlier parse would make the next one look like a second,
        // unexpected argument.
        positional.reset();
        for (qsizetype i = 0; i < args.size(); ++i) {
            const QString &arg = args[i];
            if (arg == QLatin1String("--"))
                break;
            if (arg.size() < 2 || !arg.startsWith(QLatin1Char('-'))) {
                if (positionalName && !positional) {
                    positional = arg;
                    // The removal moves the next argument to this index; stepping back lets the
                    // loop's ++i land on it. `arg` refers into the list and must not be used after
                    // this.
                    args.removeAt(i--);
                    continue;
                }
                return QStringLiteral("unexpected argument \"%1\" (see \"%2 --help\")").arg(arg, commandName);
            }
            const Declared *o = named(arg);
            if (!o)
                return unknownOption(arg);
            // A long form carries its value after "=", a short form in whatever follows the
            // letter: "-pCOM3" has one, "-p" has none. For a flag this means that letters cannot
            // be joined: "-hx" is refused as -h with a value.
            const bool inlineValue = arg.startsWith(QLatin1String("--")) ? arg.contains(QLatin1Char('=')) : arg.size() > 2;
            if (!o->takesValue) {
                if (inlineValue)
                    return QStringLiteral("--%1 does not take a value").arg(o->longName);
                continue;
            }
            if (inlineValue)
                continue;
            // The value is the next argument, unless there is none or it is another option.
            if (i + 1 >= args.size() || named(args[i + 1]))
                return QStringLiteral("--%1 needs a value: %2").arg(o->longName, o->help);
            // Steps over the value, which would otherwise be judged as an argument of its own: the
            // COM3 of "--port COM3" would be taken for the positional or refused.
            ++i;
        }
        return std::nullopt;
    }
};

CommandOptions::CommandOptions(QString commandName) : d(std::make_unique<Impl>())
{
    d->commandName = std::move(commandName);
    d->rebuild();
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
CommandOptions::~CommandOptions() = default;

void CommandOptions::addValue(const QString &longName, QChar abbrev, const QString &help,
                              std::optional<QString> defaultValue)
{
    // The rebuild after each declaration gives the new entry its CLI11 option at once, so value()
    // and isSet() can be called before any parse.
    d->options.push_back(std::make_unique<Declared>(Declared{.longName = longName, .abbrev = abbrev, .help = help, .takesValue = true, .defaultValue = std::move(defaultValue)}));
    d->rebuild();
}

void CommandOptions::addValues(const QString &longName, QChar abbrev, const QString &help)
{
    auto declared = std::make_unique<Declared>(Declared{.longName = longName, .abbrev = abbrev, .help = help, .takesValue = true});
    // takesValue stays true as well, so check() asks for a value after each occurrence and
    // listing() shows "<value>".
    declared->repeatable = true;
    d->options.push_back(std::move(declared));
    d->rebuild();
}

void CommandOptions::addFlag(const QString &longName, QChar abbrev, const QString &help)
{
    d->options.push_back(std::make_unique<Declared>(Declared{.longName = longName, .abbrev = abbrev, .help = help}));
    d->rebuild();
}

void CommandOptions::addPositional(const QString &name)
{
    // No rebuild is needed: CLI11 never learns of the positional, because check() removes it from
    // the arguments first.
    d->positionalName = name;
}

std::optional<QString> CommandOptions::positional() const
{
    return d->positional;
}

std::optional<QString> CommandOptions::parse(const QStringList &given)
{
    d->rebuild();
    // A copy, since check() removes the positional from the list it is given.
    QStringList args = given;
    if (const auto problem = d->check(args))
        return problem;
    std::vector<std::string> reversed;
    reversed.reserve(size_t(args.size()));
    // CLI11's parse() for a vector takes arguments from the back, so the first one must stand
    // last.
    for (auto it = args.crbegin(); it != args.crend(); ++it)
        reversed.push_back(it->toStdString());
    try {
        d->app->parse(reversed);
    } catch (const CLI::ParseError &e) {
        return QString::fromStdString(e.what());
    }
    return std::nullopt;
}

std::optional<QString> CommandOptions::value(const QString &longName) const
{
    const Declared *o = d->find(longName);
    if (!o || !o->takesValue)
        return std::nullopt;
    // Asks the count and not the text, so a value given as empty ("--port=") is returned as empty
    // and does not fall back to the default.
    if (o->option->count() > 0)
        return QString::fromStdString(o->result);
    return o->defaultValue;
}

QStringList CommandOptions::values(const QString &longName) const
{
    QStringList out;
    if (const Declared *o = d->find(longName))
        for (const std::string &v : o->results)
            out << QString::fromStdString(v);
    return out;
}

bool CommandOptions::isSet(const QString &longName) const
{
    const Declared *o = d->find(longName);
    return o && o->option->count() > 0;
}

QString CommandOptions::listing() const
{
    // Two passes: the first builds the left column and finds its widest entry, the second pads to
    // it. "-p, --port <value>" has 18 characters and gets two spaces more beside the 20 of "-t,
    // --target <value>". Options without a letter start with four spaces, which keeps the long
    // names aligned.
    QStringList left;
    qsizetype width = 0;
    for (const auto &o : d->options) {
        QString text = o->abbrev.isNull() ? QStringLiteral("    ") : QStringLiteral("-%1, ").arg(o->abbrev);
        text += QStringLiteral("--") + o->longName;
        if (o->takesValue)
            text += QStringLiteral(" <value>");
        width = std::max(width, text.size());
        left << text;
    }
    QStringList lines{QStringLiteral("Options:")};
    for (size_t i = 0; i < d->options.size(); ++i) {
        const Declared &o = *d->options[i];
        QString line = QStringLiteral("  ") + left[qsizetype(i)].leftJustified(width) + QStringLiteral("    ") + o.help;
        if (o.defaultValue)
            line += QStringLiteral(" Default: %1.").arg(*o.defaultValue);
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace hv::cli
