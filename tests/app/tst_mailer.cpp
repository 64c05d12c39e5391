// What "Open mail" runs, read from the mailer= line; the sound= line and the
// notification's actions; and the small dialog that writes mailer=.
#include "BoxRecorder.h"
#include "TestFiles.h"
#include "app/frmMailer.h"
#include "desktop/ExecLine.h"
#include "desktop/MailerSetting.h"
#include "desktop/NotificationActions.h"
#include "desktop/NotificationSound.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// Table-driven checks for the parsers behind the account file's mailer= and sound= lines, the
// desktop entry reader, the choice of notification actions and the dialog frmMailer. The parser
// tests hand raw bytes straight to static functions and compare both the result and the exact
// problem text, so the wording of those messages is part of what is fixed here. The dialog tests
// go the whole way round: they write account.dat into a temporary folder, drive the real widgets
// by object name and compare the file byte for byte afterwards. No state is shared between tests,
// as each row builds its own inputs.
class tst_Mailer : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs slots by name: a slot ending in _data fills a table, then the slot without
    // that ending runs once for each row. Renaming one of a pair without the other breaks the
    // link, and QFETCH then finds no data.
    void mailerLine_data();
    void mailerLine();
    void desktopEntry_data();
    void desktopEntry();
    void webmailOfBuiltInProviders_data();
    void webmailOfBuiltInProviders();
    void soundLine_data();
    void soundLine();
    void actionsFollowCapabilities_data();
    void actionsFollowCapabilities();
    void dialogWritesOnlyTheMailerLine_data();
    void dialogWritesOnlyTheMailerLine();
    // Has no table, so it runs once with values written in its body.
    void dialogRefusesBadValue();
};

using Kind = MailerSetting::Kind;
// Lets Kind travel inside a QVariant, which is how addColumn and QFETCH carry a row's values. It
// must stand at namespace scope, ahead of the first addColumn<Kind>.
Q_DECLARE_METATYPE(MailerSetting::Kind)

void tst_Mailer::mailerLine_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("present");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("url");
    // The command with no address (Open mail), then with one; or the problem.
    QTest::addColumn<QStringList>("opened");
    // Differs from the column before it only where the line holds an address code; a line without
    // one gives the same command twice.
    QTest::addColumn<QStringList>("withAddress");
    QTest::addColumn<QString>("problem");
    // Stands for both "no url" and "no problem". A null QString compares equal to the empty string
    // that an empty QUrl gives, so one constant serves both columns.
    const QString none;
    const QStringList no;

    QTest::newRow("no line") << QByteArray() << false << Kind::Desktop << none << no << no << none;
    // Blanks alone count as empty, and an empty value means the same as having no line: the
    // desktop's choice, with no problem reported.
    QTest::newRow("empty value") << QByteArray("  ") << true << Kind::Desktop << none << no << no << none;
    QTest::newRow("webmail") << QByteArray("https://mail.google.com/") << true << Kind::Web
                             << "https://mail.google.com/" << no << no << none;
    QTest::newRow("webmail with a path, blanks around")
        << QByteArray(" https://outlook.live.com/mail/0/ ") << true << Kind::Web
        << "https://outlook.live.com/mail/0/" << no << no << none;
    // Unencrypted http is accepted here because the host is this machine; the next row has the
    // same scheme with another host and is refused.
    QTest::newRow("plain http to the loopback")
        << QByteArray("http://127.0.0.1:8080/mail") << true << Kind::Web << "http://127.0.0.1:8080/mail" << no
        << no << none;
    QTest::newRow("plain http elsewhere")
        << QByteArray("http://mail.example.org/") << true << Kind::Desktop << none << no << no
        << "A web address here must be a whole https:// address, such as https://mail.google.com/.";
    // A value with a scheme is judged as a web address even when it points at a program, so the
    // message speaks of https and the value is not tried as a command.
    QTest::newRow("another scheme") << QByteArray("file:///usr/bin/thunderbird") << true << Kind::Desktop
                                    << none << no << no
                                    << "A web address here must be a whole https:// address, such as "
                                       "https://mail.google.com/.";
    // With no field code there is nowhere to put an address, so it is dropped and not appended.
    QTest::newRow("a program alone") << QByteArray("thunderbird") << true << Kind::Command << none
                                     << QStringList{"thunderbird"} << QStringList{"thunderbird"} << none;
    QTest::newRow("%u alone: left out without an address")
        << QByteArray("thunderbird %u") << true << Kind::Command << none << QStringList{"thunderbird"}
        << QStringList{"thunderbird", "mailto:a@example.org"} << none;
    // A tab or a run of blanks separates arguments just as one blank does, and none of them yields
    // an empty argument.
    QTest::newRow("%U and blanks") << QByteArray("evolution\t --component=mail   %U") << true << Kind::Command
                                   << none << QStringList{"evolution", "--component=mail"}
                                   << QStringList{"evolution", "--component=mail", "mailto:a@example.org"}
                                   << none;
    // Here the code is only part of an argument, so without an address the rest of it stays as
    // "--to=". Only an argument that is nothing but the code disappears.
    QTest::newRow("%u inside an argument")
        << QByteArray("mua --to=%u") << true << Kind::Command << none << QStringList{"mua", "--to="}
        << QStringList{"mua", "--to=mailto:a@example.org"} << none;
    QTest::newRow("quoted path with a blank, escapes inside quotes")
        << QByteArray(R"("/opt/My Mail/run" "a \"b\" \$HOME \\ \`x\`" %u)") << true << Kind::Command << none
        << QStringList{"/opt/My Mail/run", R"(a "b" $HOME \ `x`)"}
        << QStringList{"/opt/My Mail/run", R"(a "b" $HOME \ `x`)", "mailto:a@example.org"} << none;
    // A pair of quotes with nothing between them is a real, empty argument and must survive,
    // unlike the gap left by a dropped code. %% becomes a single %.
    QTest::newRow("empty quoted argument and %%")
        << QByteArray(R"(mua "" 100%%)") << true << Kind::Command << none << QStringList{"mua", "", "100%"}
        << QStringList{"mua", "", "100%"} << none;
    // %F is dropped even when an address is given, since a mailto: address is not a file.
    QTest::newRow("file and icon codes left out")
        << QByteArray("kmail %i %c %k %F") << true << Kind::Command << none << QStringList{"kmail"}
        << QStringList{"kmail"} << none;
    // The command is split into arguments without a shell, so an unquoted character that a shell
    // would act on is refused instead of being passed on as text. The problem names the first one
    // met.
    QTest::newRow("a shell would expand it: refused")
        << QByteArray("thunderbird; rm -rf ~") << true << Kind::Desktop << none << no << no
        << "The character ; must stand inside double quotes.";
    QTest::newRow("single quotes are not quotes")
        << QByteArray("'my mail' %u") << true << Kind::Desktop << none << no << no
        << "The character ' must stand inside double quotes.";
    QTest::newRow("quote not closed") << QByteArray(R"("/opt/mail -x)") << true << Kind::Desktop << none << no
                                      << no << "A double quote is not closed.";
    // The raw literal holds a backslash followed by the letter n, not a line break.
    QTest::newRow("bad escape inside quotes")
        << QByteArray(R"("a\n")") << true << Kind::Desktop << none << no << no
        << "Inside quotes a backslash must come before \", `, $ or \\.";
    QTest::newRow("code inside quotes") << QByteArray(R"(mua "%u")") << true << Kind::Desktop << none << no
                                        << no << "The field code %u may not stand inside quotes.";
    QTest::newRow("unknown code") << QByteArray("mua %x") << true << Kind::Desktop << none << no << no
                                  << "%x is not a field code (%u stands for the address).";
    QTest::newRow("two address codes") << QByteArray("mua %u %U") << true << Kind::Desktop << none << no << no
                                       << "Only one of %u, %U, %f and %F may be used.";
    // %U stands for a list, which may become several arguments, so it cannot be joined to other
    // text. %u in the same place is accepted, as the "inside an argument" row shows.
    QTest::newRow("%U inside an argument") << QByteArray("mua --to=%U") << true << Kind::Desktop << none << no
                                           << no << "%U must be an argument of its own.";
    QTest::newRow("% at the end") << QByteArray("mua 100%") << true << Kind::Desktop << none << no << no
                                  << "A % at the end must be written %%.";
    // Once %u is left out nothing remains to run, so the line is refused when it is parsed and not
    // when mail is opened.
    QTest::newRow("only codes") << QByteArray("%u") << true << Kind::Desktop << none << no << no
                                << "It names no program.";
    // The = is barred only in the first word; arguments such as --component=mail may hold one.
    QTest::newRow("an = in the program") << QByteArray("MAIL=1 mua") << true << Kind::Desktop << none << no
                                         << no << "The program's name may not hold an = sign.";
}

void tst_Mailer::mailerLine() {
    QFETCH(QByteArray, value);
    QFETCH(bool, present);
    QFETCH(Kind, kind);
    QFETCH(QString, url);
    QFETCH(QStringList, opened);
    QFETCH(QStringList, withAddress);
    QFETCH(QString, problem);
    QString why;
    // nullopt means the account file has no such line, which is kept apart from a line whose value
    // is empty.
    const std::optional<MailerSetting> setting =
        MailerSetting::parse(present ? std::optional(value) : std::nullopt, &why);
    // Compared first, so that a failing row prints the parser's own reason and not just a wrong
    // true or false.
    QCOMPARE(why, problem);
    // A setting comes back exactly when there is no problem. Rows that expect a problem stop after
    // this, so their kind, url and command columns are only fillers.
    QCOMPARE(setting.has_value(), problem.isEmpty());
    if (!setting)
        return;
    QCOMPARE(setting->kind, kind);
    QCOMPARE(setting->url.toString(), url);
    if (kind == Kind::Command) {
        QCOMPARE(setting->arguments(), opened);
        QCOMPARE(setting->arguments(QStringLiteral("mailto:a@example.org")), withAddress);
    }
}

void tst_Mailer::desktopEntry_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<bool>("terminal");
    // Two layers of escapes are undone in turn. The C++ literal puts four backslashes in the file;
    // the entry's string rules make them two, and the quoting rules make them one. The \s becomes
    // a blank in the first step, before the line is split, so -x\sy ends up as two arguments. The
    // later action group must not replace this Exec.
    QTest::newRow("the main group's Exec, escapes undone")
        << QByteArray("[Desktop Entry]\nName=Mail\nExec=\"/opt/a\\\\\\\\b/mail\" -x\\sy %u\n"
                      "[Desktop Action Compose]\nExec=mail -compose\n")
        << QStringList{"/opt/a\\b/mail", "-x", "y"} << false;
    // The action group comes first here, so a reader that took the first Exec it met would run the
    // compose command.
    QTest::newRow("an action's Exec is not the program's")
        << QByteArray("[Desktop Action Compose]\nExec=mail -compose\n[Desktop Entry]\nExec=mail %U\n")
        << QStringList{"mail"} << false;
    QTest::newRow("in a terminal") << QByteArray("[Desktop Entry]\nExec=mutt\nTerminal=true\n")
                                   << QStringList{"mutt"} << true;
    // A hidden entry counts as deleted, so its Exec must not be handed out although it is there.
    QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=mutt\nHidden=true\n") << QStringList{}
                            << false;
    QTest::newRow("no Exec") << QByteArray("[Desktop Entry]\nName=x\n") << QStringList{} << false;
}

void tst_Mailer::desktopEntry() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, command);
    QFETCH(bool, terminal);
    const ExecLine::Entry entry = ExecLine::readDesktopEntry(file);
    QCOMPARE(entry.terminal, terminal);
    // An empty command means the reader must give no Exec at all. Going on to expand would test
    // the parser's complaint about an empty line instead.
    if (command.isEmpty()) {
        QVERIFY(entry.exec.isEmpty());
        return;
    }
    QString why;
    QCOMPARE(ExecLine::expand(entry.exec, QString(), &why).value_or(QStringList{"?", why}), command);
}

void tst_Mailer::webmailOfBuiltInProviders_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("webmail");
    QTest::newRow("Gmail") << "pop.gmail.com"
                           << "https://mail.google.com/";
    // Host names do not depend on case, so the lookup must not either.
    QTest::newRow("Gmail, any case") << "POP.Gmail.com"
                                     << "https://mail.google.com/";
    QTest::newRow("Microsoft 365") << "outlook.office365.com"
                                   << "https://outlook.office.com/mail/";
    QTest::newRow("Outlook.com") << "pop-mail.outlook.com"
                                 << "https://outlook.live.com/mail/";
    QTest::newRow("another server") << "pop.example.org"
                                    << "";
    // The known name sits inside a longer one here, so searching for it anywhere in the host would
    // wrongly offer Gmail's page. The next row catches a match on the beginning alone.
    QTest::newRow("a name that only ends like one") << "evilpop.gmail.com.example.org"
                                                    << "";
    QTest::newRow("a name that only starts like one") << "pop.gmail.com.example.org"
                                                      << "";
    QTest::newRow("no server") << ""
                               << "";
}

void tst_Mailer::webmailOfBuiltInProviders() {
    QFETCH(QString, host);
    QFETCH(QString, webmail);
    QCOMPARE(MailerSetting::webmailFor(host).toString(), webmail);
}

void tst_Mailer::soundLine_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("serviceSound");
    QTest::addColumn<QVariantMap>("hints");
    QTest::addColumn<QString>("problem");
    // parse insists on a full path to a readable file, and this source file is one that is sure to
    // be at hand; its content does not matter.
    const QString file = QFINDTESTDATA("tst_mailer.cpp"); // any readable file
    const QVariantMap none;
    const QVariantMap theme{{"sound-name", "message-new-email"}};
    const QVariantMap quiet{{"suppress-sound", true}};
    QTest::newRow("no line, service plays") << QByteArray() << false << true << theme << "";
    // A service that cannot play sounds gets no hint, since naming a theme sound would have no
    // effect.
    QTest::newRow("no line, service plays none") << QByteArray() << false << false << none << "";
    QTest::newRow("on") << QByteArray("on") << true << true << theme << "";
    QTest::newRow("off") << QByteArray("off") << true << true << quiet << "";
    QTest::newRow("off, service plays none") << QByteArray("off") << true << false << quiet << "";
    QTest::newRow("a file, service plays")
        << file.toLocal8Bit() << true << true << QVariantMap{{"sound-file", file}} << "";
    // When the service lacks the sound capability the file is not passed to it; the hint asks it
    // to stay silent instead, so that it adds no sound of its own.
    QTest::newRow("a file played here") << file.toLocal8Bit() << true << false << quiet << "";
    QTest::newRow("relative") << QByteArray("sounds/new.oga") << true << true << none
                              << "it must be on, off or the full path of a sound file, such as "
                                 "/usr/share/sounds/freedesktop/stereo/message.oga.";
    QTest::newRow("missing file") << QByteArray("/nonexistent/new.oga") << true << true << none
                                  << "the sound file /nonexistent/new.oga is not there or cannot be read.";
    // The path exists, but a folder cannot be played, so being present is not enough.
    QTest::newRow("a folder") << QByteArray("/tmp") << true << true << none
                              << "the sound file /tmp is not there or cannot be read.";
}

void tst_Mailer::soundLine() {
    QFETCH(QByteArray, value);
    QFETCH(bool, present);
    QFETCH(bool, serviceSound);
    QFETCH(QVariantMap, hints);
    QFETCH(QString, problem);
    QString why;
    const std::optional<NotificationSound> sound =
        NotificationSound::parse(present ? std::optional(value) : std::nullopt, &why);
    QCOMPARE(why, problem);
    if (!sound)
        return;
    QVariantMap added;
    // The sound entry in the capability list decides between the hints; actions is there to show
    // that other capabilities do not count.
    sound->addHints(added, serviceSound ? QStringList{"actions", "sound"} : QStringList{"actions"});
    QCOMPARE(added, hints);
}

void tst_Mailer::actionsFollowCapabilities_data() {
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<bool>("canOpenMail");
    // A flat list of pairs, key then label, as the desktop notification interface takes it: six
    // strings are three actions.
    QTest::addColumn<QStringList>("actions");
    // What each key asks for: default, open-mail, show, another.
    QTest::addColumn<QList<int>>("choices");
    using C = NotificationActions::Choice;
    // The position in this list matches the keys array in the test body. The last key, "Show", is
    // a label and not a key, so it must give None and the match depends on case.
    const QList<int> openMail{int(C::OpenMail), int(C::OpenMail), int(C::ShowWindow), int(C::None)};
    const QList<int> windowOnly{int(C::ShowWindow), int(C::None), int(C::None), int(C::None)};
    const QStringList both{"default", "Open mail", "open-mail", "Open mail", "show", "Show Quillmere"};
    QTest::newRow("actions") << QStringList{"body", "actions"} << true << both << openMail;
    // The default action remains, but it now shows the window and is labelled to match, because
    // without buttons a click is the only thing the user can do.
    QTest::newRow("no actions capability")
        << QStringList{"body", "sound"} << true << QStringList{"default", "Show"} << windowOnly;
    QTest::newRow("nothing to open mail with")
        << QStringList{"actions"} << false << QStringList{"default", "Show"} << windowOnly;
}

void tst_Mailer::actionsFollowCapabilities() {
    QFETCH(QStringList, capabilities);
    QFETCH(bool, canOpenMail);
    QFETCH(QStringList, actions);
    QFETCH(QList<int>, choices);
    const QStringList offered = NotificationActions::offered(capabilities, canOpenMail);
    QCOMPARE(offered, actions);
    // Taken from what was really offered, not from canOpenMail. In the row without the actions
    // capability canOpenMail is true, yet default must show the window, as its label says.
    const bool withOpenMail = offered.contains(QStringLiteral("open-mail"));
    const QStringList keys{"default", "open-mail", "show", "Show"};
    for (int i = 0; i < keys.size(); ++i)
        QCOMPARE(int(NotificationActions::choice(keys[i], withOpenMail)), choices[i]);
}

void tst_Mailer::dialogWritesOnlyTheMailerLine_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("useDesktop");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("after");
    // The first three lines have no key and end in CRLF, while the lines added by the rows often
    // end in LF. With both kinds in one file, any tidying of line ends shows up as a difference.
    const QByteArray head = "pop.example.org\r\nme\r\n{quillmere-sealed}abc\r\n";
    // The blank line and the note must survive. The new line gets CRLF even though the line above
    // it ends in LF.
    QTest::newRow("added at the end, other lines byte for byte")
        << head + "cafile=/etc/ca.pem\n\n# note\n"
        << false << "thunderbird %u"
        << "" << head + "cafile=/etc/ca.pem\n\n# note\nmailer=thunderbird %u\r\n";
    // Only this line changes its ending, from LF to CRLF; sound=off after it keeps its place and
    // its LF.
    QTest::newRow("replaced where it stands")
        << head + "mailer=kmail\nsound=off\n"
        << false << "https://mail.google.com/"
        << "kmail" << head + "mailer=https://mail.google.com/\r\nsound=off\n";
    // The text field still says kmail, but the ticked box wins. The whole line goes, with its line
    // end, leaving no empty mailer= behind.
    QTest::newRow("the desktop's: the line goes") << head + "mailer=kmail\nsound=off\n"
                                                  << true << "kmail"
                                                  << "kmail" << head + "sound=off\n";
    QTest::newRow("an empty value is the desktop's") << head + "mailer=kmail\r\n"
                                                     << false << ""
                                                     << "kmail" << head;
}

void tst_Mailer::dialogWritesOnlyTheMailerLine() {
    QFETCH(QByteArray, before);
    QFETCH(bool, useDesktop);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    QVERIFY(writeAccountBytes(dir.path(), before));
    // Set up before the dialog so that it catches whatever message the dialog raises.
    BoxRecorder boxes;
    frmMailer dlg(dir.path(), nullptr);
    auto* edit = dlg.findChild<QLineEdit*>(QStringLiteral("txtMailer"));
    auto* desktop = dlg.findChild<QCheckBox*>(QStringLiteral("chkDesktop"));
    QCOMPARE(edit->text(), shown);
    // The box is ticked exactly when the file names no mailer, and the text field is enabled only
    // when it is not ticked.
    QCOMPARE(desktop->isChecked(), shown.isEmpty());
    QCOMPARE(edit->isEnabled(), !shown.isEmpty());
    // The box is set before the text, as a user would do it, because the field starts disabled
    // when no mailer is stored.
    desktop->setChecked(useDesktop);
    edit->setText(typed);
    dlg.findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(readRaw(dir.path() + "/account.dat"), after);
    // A successful save says nothing to the user.
    QCOMPARE(boxes.texts(), QStringList());
}

void tst_Mailer::dialogRefusesBadValue() {
    QTemporaryDir dir;
    // The stored line ends in LF, whereas saving writes CRLF, so even writing the same value back
    // would be noticed.
    const QByteArray before = "pop.example.org\r\nme\r\nsecret\r\nmailer=kmail\n";
    QVERIFY(writeAccountBytes(dir.path(), before));
    BoxRecorder boxes;
    frmMailer dlg(dir.path(), nullptr);
    // Shown without exec, so the test keeps control. It has to be visible for the later check that
    // the dialog stayed open to mean anything.
    dlg.show();
    dlg.findChild<QLineEdit*>(QStringLiteral("txtMailer"))->setText(QStringLiteral("mutt; reboot"));
    dlg.findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
    // The parser's problem text is set into a sentence that also names the file and says it is
    // untouched. This comparison comes before boxes[0] is read, so there is known to be one box.
    QCOMPARE(boxes.texts(), QStringList{"The mail program cannot be used: The character ; must stand inside "
                                        "double quotes.\n" +
                                        dir.path() + "/account.dat was not changed."});
    QCOMPARE(boxes.boxes[0].icon, MessageBox::Icon::Exclamation);
    // After a refusal the dialog stays open, so the user can correct the text instead of typing it
    // again.
    QVERIFY(dlg.isVisible());
    QCOMPARE(readRaw(dir.path() + "/account.dat"), before);
    // Cancel writes nothing either.
    dlg.findChild<QPushButton*>(QStringLiteral("cmdCancel"))->click();
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QCOMPARE(readRaw(dir.path() + "/account.dat"), before);
}

// Supplies main, creates the application object the widgets need and runs the private slots. As
// the class with Q_OBJECT is declared in a .cpp file, its moc output has to be included below it.
QTEST_MAIN(tst_Mailer)
#include "tst_mailer.moc"
