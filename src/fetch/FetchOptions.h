#pragma once

#include "mail/CaCertificates.h"
#include "mail/ServerAddress.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <chrono>

class QCommandLineParser;

// What quillmere-fetch was asked to do, checked.
struct FetchOptions {
    ServerAddress server;
    QByteArray login;
    // --pass as given: "-" stands for a line of standard input.
    QByteArray password;
    // --pass-file; empty when not given.
    QString passwordFile;
    // --bearer-file: an OAuth2 access token on its first line; empty when not given.
    QString bearerFile;
    // --account: the folder of an account.dat whose server, login and
    // sign-in (or password) are used; empty when not given.
    QString accountFolder;
    CaCertificates caCertificates; // read when a TLS connection needs them
    // --out; empty: every message to standard output.
    QString outFolder;
    std::chrono::seconds timeout{60};
    int checks = 1;
    bool stats = false;
    bool allowCleartext = false; // --allow-cleartext
};

struct FetchCommand {
    enum Kind {
        Run,      // options are set
        ShowQt,   // --help, --help-all or a parser error: QCommandLineParser::process shows it
        BadUsage, // text says why; exit with the usage code
    };
    Kind kind = BadUsage;
    FetchOptions options;
    // ShowQt: the parser's error text, empty for help; BadUsage: why, a blank
    // line and the help text.
    QString text;
};

// Reads the tool's command line (arguments().first() is the program) into
// `parser`, which keeps the option table for the help text. Reads no file but
// the --cafile.
FetchCommand parseFetchCommand(QCommandLineParser& parser, const QStringList& arguments);
