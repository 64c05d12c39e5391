/*
 * Turns the command line into a FetchCommand that main acts on. The options are declared in one
 * table, parsed without exiting, and then checked in order: help, stray arguments, where the
 * account comes from, and last the values. The first failing check returns through usage(), so a
 * Run command is one that passed them all. A password given as "-" or in a file is not read here,
 * only passed on to runFetch.
 */
#include "fetch/FetchOptions.h"

#include "mail/CaFile.h"

#include <QCommandLineParser>
#include <QDir>

#include <optional>

namespace {

// Names are without dashes, as the parser takes them. The table and the lookups share these
// constants, so the two cannot drift apart.
const QString kServer = QStringLiteral("server");
const QString kHost = QStringLiteral("host");
const QString kPort = QStringLiteral("port");
const QString kUser = QStringLiteral("user");
const QString kPass = QStringLiteral("pass");
const QString kPassFile = QStringLiteral("pass-file");
const QString kBearerFile = QStringLiteral("bearer-file");
const QString kAccount = QStringLiteral("account");
const QString kCaFile = QStringLiteral("cafile");
const QString kOut = QStringLiteral("out");
const QString kTimeout = QStringLiteral("timeout");
const QString kChecks = QStringLiteral("checks");
const QString kStats = QStringLiteral("stats");
const QString kAllowCleartext = QStringLiteral("allow-cleartext");

// Each entry has a name, a description and, where the option takes a value, the name of that value
// and perhaps a default. An entry without a value name is a plain switch, as with --stats. The
// defaults are text and pass through numberIn like anything typed, so each has to lie inside its
// own range.
QList<QCommandLineOption> optionTable() {
    return {
        {kServer,
         QStringLiteral(
             "Server as in the account file: host, host:port, pop3://host[:port] (STLS when the server "
             "offers it) or pop3s://host[:port] (TLS from the start, port 995)."),
         QStringLiteral("VALUE")},
        {kHost, QStringLiteral("POP3 server name or address (plain, STLS when offered)."),
         QStringLiteral("H")},
        {kPort, QStringLiteral("POP3 port (default 110)."), QStringLiteral("P"), QStringLiteral("110")},
        {kUser, QStringLiteral("Login."), QStringLiteral("U")},
        {kPass,
         QStringLiteral("Password; \"-\" reads one line from standard input. Any other value is visible to "
                        "every local user in the process list: prefer --pass-file or \"-\"."),
         QStringLiteral("W")},
        {kPassFile, QStringLiteral("Read the password from the first line of FILE."), QStringLiteral("FILE")},
        {kBearerFile,
         QStringLiteral("Log in with the OAuth2 access token on the first line of FILE (SASL OAUTHBEARER, or "
                        "XOAUTH2 where the server lists no OAUTHBEARER)."),
         QStringLiteral("FILE")},
        {kAccount,
         QStringLiteral("Check the account of DIR/account.dat: its server and login, and its password or its "
                        "sign-in with the browser (the access token is refreshed as the program does). Takes "
                        "the place of --server, --host, --user and the password options."),
         QStringLiteral("DIR")},
        {kCaFile, QStringLiteral("Also trust the CA certificates in FILE (PEM) besides the system's."),
         QStringLiteral("FILE")},
        {kAllowCleartext,
         QStringLiteral("Send the password or token in the clear to a server on another machine that offers "
                        "no TLS (anyone on the way can read it).")},
        {kOut,
         QStringLiteral("Folder for the messages as 1.eml, 2.eml, ... (default: all to standard output). A "
                        "missing folder is made for you alone; existing files are never overwritten."),
         QStringLiteral("DIR")},
        {kTimeout,
         QStringLiteral("Give up after this many seconds without a byte from the server, without a whole "
                        "answer line, or with less than 1 KiB of a message (1 to 86400, default 60)."),
         QStringLiteral("S"), QStringLiteral("60")},
        {kChecks,
         QStringLiteral("Run this many checks one after another, as the program's window does: the later "
                        "ones take only what is new (1 to 10000, default 1)."),
         QStringLiteral("N"), QStringLiteral("1")},
        {kStats,
         QStringLiteral("Print for each check the commands sent, the bytes received and the time taken "
                        "to standard error.")},
    };
}

// Gives the number only when the whole text is one and it lies in low to high, both included. With
// 1 to 65535, "65535" passes, while "0", "65536", "110x" and an empty text give nullopt.
std::optional<int> numberIn(const QString& value, int low, int high) {
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < low || n > high)
        return std::nullopt;
    return n;
}

} // namespace

FetchCommand parseFetchCommand(QCommandLineParser& parser, const QStringList& arguments) {
    parser.setApplicationDescription(
        QStringLiteral("Fetches every message of a POP3 mailbox once (nothing is deleted)."));
    parser.addHelpOption();
    parser.addOptions(optionTable());
    FetchCommand command;
    // parse() reports an error by its return value, where process() would print it and exit; main
    // calls process() later for ShowQt.
    if (!parser.parse(arguments)) {
        command.kind = FetchCommand::ShowQt;
        command.text = parser.errorText();
        return command;
    }
    // Asked before the checks below, so that --help works without a server or login. The text
    // stays empty.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        command.kind = FetchCommand::ShowQt;
        return command;
    }
    // Fills in the shared command and returns a copy, so that a failing check can be written as
    // one return. helpText() lists the table, which has to be in the parser by now.
    const auto usage = [&](const QString& why) {
        command.kind = FetchCommand::BadUsage;
        command.text = why + QStringLiteral("\n\n") + parser.helpText();
        return command;
    };

    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("Unexpected argument: ") + parser.positionalArguments().first());
    const bool account = parser.isSet(kAccount);
    if (account) {
        // --port is left out of this list because it still serves as the default port for the
        // account.
        for (const QString& name : {kServer, kHost, kUser, kPass, kPassFile, kBearerFile})
            if (parser.isSet(name))
                return usage(QStringLiteral("--account takes the server, the login and the password or "
                                            "sign-in from account.dat: give no --") +
                             name);
        // An empty folder would read as no --account at all in runFetch, which tests accountFolder
        // for emptiness.
        if (parser.value(kAccount).isEmpty())
            return usage(QStringLiteral("--account needs a folder"));
    } else {
        if (!parser.isSet(kHost) && !parser.isSet(kServer))
            return usage(QStringLiteral("Missing --host (or --server)"));
        if (parser.isSet(kHost) && parser.isSet(kServer))
            return usage(QStringLiteral("Give --server or --host, not both"));
        // Counts the ways given, so that exactly one is accepted: --pass with --pass-file makes 2
        // and is refused.
        const int secrets =
            int(parser.isSet(kPass)) + int(parser.isSet(kPassFile)) + int(parser.isSet(kBearerFile));
        if (secrets == 0)
            return usage(QStringLiteral("Missing --pass (or --pass-file, or --bearer-file)"));
        if (secrets > 1)
            return usage(QStringLiteral("Give one of --pass, --pass-file and --bearer-file"));
        if (!parser.isSet(kUser))
            return usage(QStringLiteral("Missing --user"));
    }

    FetchOptions& o = command.options;
    // Checked even when --server carries its own port; without --port the value is the table's
    // 110.
    const std::optional<int> port = numberIn(parser.value(kPort), 1, 65535);
    if (!port)
        return usage(QStringLiteral("--port needs a number from 1 to 65535, not ") + parser.value(kPort));
    if (account) {
        o.server.port = quint16(*port); // the account's server line may name another
    } else if (parser.isSet(kServer)) {
        QString why;
        if (!ServerAddress::parse(parser.value(kServer), &o.server, &why, quint16(*port)))
            return usage(QStringLiteral("--server: ") + why);
    } else {
        // Taken as typed: unlike with --server, a scheme or a port in the text stays part of the
        // name.
        o.server.host = parser.value(kHost);
        o.server.port = quint16(*port);
    }
    if (parser.isSet(kCaFile)) {
        // The same checks and bound as the account's cafile= line.
        CaFile::Found found = CaFile::find(parser.value(kCaFile), QDir::currentPath());
        if (!found.problem.isEmpty())
            return usage(QStringLiteral("--cafile ") + found.problem);
        o.caCertificates = std::move(found.anchors);
    }
    o.allowCleartext = parser.isSet(kAllowCleartext);
    // A day at most: beyond 2^31 milliseconds the timer would overflow.
    const std::optional<int> timeout = numberIn(parser.value(kTimeout), 1, 86400);
    if (!timeout)
        return usage(QStringLiteral("--timeout needs a number of seconds from 1 to 86400, not ") +
                     parser.value(kTimeout));
    const std::optional<int> checks = numberIn(parser.value(kChecks), 1, 10000);
    if (!checks)
        return usage(QStringLiteral("--checks needs a number from 1 to 10000, not ") + parser.value(kChecks));
    // An empty outFolder means standard output, so --out with an empty value is refused rather
    // than sent there.
    if (parser.isSet(kOut) && parser.value(kOut).isEmpty())
        return usage(QStringLiteral("--out needs a folder"));

    // Options that were not given yield empty texts here, which is how runFetch tells which secret
    // to read. With --account the login and secret fields are empty, since those options were
    // refused above.
    o.login = parser.value(kUser).toLocal8Bit();
    o.password = parser.value(kPass).toLocal8Bit();
    o.passwordFile = parser.value(kPassFile);
    o.bearerFile = parser.value(kBearerFile);
    o.accountFolder = parser.value(kAccount);
    o.outFolder = parser.value(kOut);
    // The longest, 86400 s, is 86,400,000 ms once converted, below the 2,147,483,647 a 32-bit int
    // holds.
    o.timeout = std::chrono::seconds(*timeout);
    o.checks = *checks;
    o.stats = parser.isSet(kStats);
    command.kind = FetchCommand::Run;
    return command;
}
