/*
 * Checks how a command's declared options turn a list of words into values, flags and a positional
 * argument. The tests build an option set for "flash", fill it through declare, and then parse a
 * word list or read the listing. A parse returns an error text, or nothing on success, after which
 * value, isSet and positional give the result. Declarations come before the parse, and one object
 * can be parsed again without keeping earlier results.
 */
#include "cli/command_options.h"

#include <gtest/gtest.h>

using hv::cli::CommandOptions;

namespace {

// The option set of a command that has a value with a default, a value without, and flags.
void declare(CommandOptions &options)
{
    // With a default, value answers "auto" when the option is absent, while isSet still says
    // false. The order of these declarations is also the order of the lines that the listing test
    // reads by index.
    options.addValue(QStringLiteral("port"), QLatin1Char('p'), QStringLiteral("COM port or \"auto\"."),
                     QStringLiteral("auto"));
    // No default is declared, so value gives nullopt until the user supplies one.
    options.addValue(QStringLiteral("target"), QLatin1Char('t'), QStringLiteral("Target device ID (int)."));
    // A null QChar means that the option has no short letter.
    options.addFlag(QStringLiteral("json"), QChar(), QStringLiteral("Output as JSON."));
    options.addFlag(QStringLiteral("help"), QLatin1Char('h'), QStringLiteral("Show help for this command."));
}

// Every spelling of a value, and a repeated option, whose last value wins whatever spellings mix.
TEST(CommandOptions, AcceptsEveryValueSpellingAndTheLastOfRepeats)
{
    // In the last three lists the earlier ports must lose: COM1 and COM2 are given first, and COM3
    // comes last in a different or the same spelling, with flags in between.
    const std::vector<QStringList> spellings = {
        {"--port", "COM3"},
        {"--port=COM3"},
        {"-p", "COM3"},
        {"-pCOM3"},
        {"--json", "-pCOM3"},
        {"-p", "COM1", "--port", "COM3"},
        {"--port=COM1", "-pCOM3"},
        {"-p", "COM1", "--json", "-p", "COM2", "--json", "-p", "COM3"},
    };
    for (const QStringList &args : spellings) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        CommandOptions options(QStringLiteral("flash"));
        declare(options);
        const auto error = options.parse(args);
        // The streamed message is evaluated only when the assertion fails, so the empty optional
        // is not dereferenced on success.
        ASSERT_FALSE(error) << error->toStdString();
        EXPECT_EQ(options.value(QStringLiteral("port")), QStringLiteral("COM3"));
        EXPECT_TRUE(options.isSet(QStringLiteral("port")));
        EXPECT_FALSE(options.isSet(QStringLiteral("target")));
        EXPECT_EQ(options.value(QStringLiteral("target")), std::nullopt);
    }
}

TEST(CommandOptions, DefaultsAndFlags)
{
    CommandOptions options(QStringLiteral("flash"));
    declare(options);
    ASSERT_FALSE(options.parse({QStringLiteral("--json"), QStringLiteral("-h")}));
    EXPECT_EQ(options.value(QStringLiteral("port")), QStringLiteral("auto"));
    // A default is not counted as set, which lets a command tell an option the user typed from one
    // left out.
    EXPECT_FALSE(options.isSet(QStringLiteral("port")));
    EXPECT_TRUE(options.isSet(QStringLiteral("json")));
    EXPECT_TRUE(options.isSet(QStringLiteral("help")));

    // A second parse starts from scratch.
    ASSERT_FALSE(options.parse({}));
    EXPECT_FALSE(options.isSet(QStringLiteral("json")));
    EXPECT_EQ(options.value(QStringLiteral("port")), QStringLiteral("auto"));
}

TEST(CommandOptions, RejectsWhatTheParserCannotAccept)
{
    // The second member is a word the error must contain. For a bare "-p" that is the long name
    // "port", although the user typed the short one.
    const std::vector<std::pair<QStringList, QString>> rejected = {
        {{"--json=x"}, "json"},   // a value given to a flag
        {{"--json=true"}, "json"}, // even one the parser would understand
        {{"--help=1"}, "help"},
        {{"--port"}, "port"},     // a value option without its value
        {{"-p"}, "port"},
        {{"--colour"}, "colour"}, // unknown options
        {{"-x"}, "x"},
        {{"COM3"}, "COM3"},       // positional arguments
        {{"-p", "COM1", "-p"}, "port"}, // a repeat without its value is no repeat
    };
    for (const auto &[args, mentioned] : rejected) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        CommandOptions options(QStringLiteral("flash"));
        declare(options);
        const auto error = options.parse(args);
        // This has to be an ASSERT, since the checks below dereference the error.
        ASSERT_TRUE(error.has_value());
        EXPECT_FALSE(error->isEmpty());
        EXPECT_TRUE(error->contains(mentioned)) << error->toStdString();
    }
}

TEST(CommandOptions, ListingNamesEveryOptionWithItsHelp)
{
    CommandOptions options(QStringLiteral("flash"));
    declare(options);
    const QStringList lines = options.listing().split(QLatin1Char('\n'));
    // One heading and four options make five lines; a trailing newline would add an empty sixth
    // after the split.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("Options:"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("  -p, --port <value>")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("COM port or \"auto\".")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("auto")));
    // Six blanks fill the place that "  -p, " takes in the port line, so the long names line up
    // whether or not there is a short letter.
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("      --json")));
    // The help texts start in one column.
    const qsizetype column = lines[1].indexOf(QStringLiteral("COM port"));
    EXPECT_EQ(lines[2].indexOf(QStringLiteral("Target")), column);
    EXPECT_EQ(lines[3].indexOf(QStringLiteral("Output")), column);
    EXPECT_EQ(lines[4].indexOf(QStringLiteral("Show help")), column);
}

TEST(CommandOptions, SaysWhatIsWrongInWords)
{
    // Swapped letters in a four-letter option name do earn a suggestion, while a name close to
    // nothing points to the help. In the case with "--target" and "--json" the next option is not
    // swallowed as the value. With two stray words, the message names the first.
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{"--prot", "COM3"}, "unknown option --prot; did you mean --port?"},
        {{"--jsno"}, "unknown option --jsno; did you mean --json?"},
        {{"--colour"}, "unknown option --colour (see \"flash --help\")"},
        {{"--target"}, "--target needs a value: Target device ID (int)."},
        {{"--target", "--json"}, "--target needs a value: Target device ID (int)."},
        {{"-p", "COM1", "fw.bin", "COM2"}, "unexpected argument \"fw.bin\" (see \"flash --help\")"},
    };
    for (const auto &[args, expected] : cases) {
        CommandOptions options(QStringLiteral("flash"));
        declare(options);
        // Comparing the optional itself with the text also fails when the parse succeeds, because
        // an empty optional equals no string.
        EXPECT_EQ(options.parse(args), expected) << args.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(CommandOptions, APositionalArgumentMayStandAnywhere)
{
    // The value after -p must not be mistaken for the positional argument, nor "fw.bin" for an
    // option's value, wherever it stands.
    const std::vector<QStringList> orders = {
        {"fw.bin", "-p", "/dev/null", "--json"},
        {"-p", "/dev/null", "fw.bin", "--json"},
        {"-p", "/dev/null", "--json", "fw.bin"},
        {"--port=/dev/null", "fw.bin", "--json"},
    };
    for (const QStringList &args : orders) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        CommandOptions options(QStringLiteral("flash"));
        declare(options);
        // Without this declaration the same word would be refused as an unexpected argument.
        options.addPositional(QStringLiteral("<firmware>"));
        ASSERT_EQ(options.parse(args), std::nullopt);
        EXPECT_EQ(options.positional(), QStringLiteral("fw.bin"));
        EXPECT_EQ(options.value(QStringLiteral("port")), QStringLiteral("/dev/null"));
        EXPECT_TRUE(options.isSet(QStringLiteral("json")));
    }
    CommandOptions twice(QStringLiteral("flash"));
    declare(twice);
    twice.addPositional(QStringLiteral("<firmware>"));
    // One declaration admits one word, so the second is refused and named in the error.
    EXPECT_EQ(twice.parse({"a.bin", "b.bin"}), QStringLiteral("unexpected argument \"b.bin\" (see \"flash --help\")"));
    // Leaving out the declared argument is no parse error, so a command that needs it has to check
    // positional itself.
    ASSERT_EQ(twice.parse({"-p", "X"}), std::nullopt);
    EXPECT_EQ(twice.positional(), std::nullopt); // a second parse starts from scratch
}

} // namespace
