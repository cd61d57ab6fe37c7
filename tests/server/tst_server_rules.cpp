// The server's rules that need no network: which addresses, listen addresses and endpoints it
// accepts, what it makes of the model's answer, the link back into the app, and its settings.

#include "ai_coach_proxy.h"
#include "code_delivery.h"
#include "credentials.h"
#include "oauth_providers.h"
#include "server_config.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace studymoat::server;
using namespace Qt::Literals::StringLiterals;

// Qt Test runs each private slot as a test. A slot whose name ends in _data runs before its
// partner and fills a table, and the partner then runs once per row, fetching the columns by name.
// The table tests hand each row to the server's own functions and compare the outcome, refusals
// included. Tests that need settings write a file into a temporary folder of their own and parse
// it with a hand-made environment, so they share no state and can run in any order. A new check is
// usually just a new row.
class TestServerRules : public QObject
{
    Q_OBJECT

private slots:
    void plausibleEmail_data();
    void plausibleEmail();
    void canonicalMailbox_data();
    void canonicalMailbox();
    void listenAddress_data();
    void listenAddress();
    void codeDeliveryNeedsAnExplicitDevFlag_data();
    void codeDeliveryNeedsAnExplicitDevFlag();
    void outgoingURL_data();
    void outgoingURL();
    void modelContent_data();
    void modelContent();
    void appCallbackSurvivesAnyValue();
    void settingsFileEnvironmentAndCommandLine();
    void commandLineProblems_data();
    void commandLineProblems();
    void headerWords_data();
    void headerWords();
};

// The refused rows each start from an address that would otherwise pass and spoil it, so a failing
// row name points at the rule that changed.
void TestServerRules::plausibleEmail_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("plausible");

    QTest::newRow("plain") << u"student@example.com"_s << true;
    QTest::newRow("plus and dots") << u"first.last+tag@mail.example.co.uk"_s << true;
    QTest::newRow("international domain") << u"reader@bücher.example"_s << true;
    QTest::newRow("no at sign") << u"student.example.com"_s << false;
    QTest::newRow("two at signs") << u"a@b@example.com"_s << false;
    QTest::newRow("empty local part") << u"@example.com"_s << false;
    QTest::newRow("single-label domain") << u"a@localhost"_s << false;
    QTest::newRow("empty label") << u"a@example..com"_s << false;
    QTest::newRow("label starting with a hyphen") << u"a@-example.com"_s << false;
    // Four labels parted by dots would satisfy a rule that only counts labels, so a numeric domain
    // needs its own refusal.
    QTest::newRow("IP address") << u"a@127.0.0.1"_s << false;
    QTest::newRow("space") << u"a b@example.com"_s << false;
    // Copied into a mail header, the CR LF would end the line and turn the rest into a header of
    // its own.
    QTest::newRow("line break") << u"a@example.com\r\nBcc: b@example.com"_s << false;
    QTest::newRow("angle bracket") << u"a<b@example.com"_s << false;
    QTest::newRow("leading dot") << u".a@example.com"_s << false;
    QTest::newRow("non-ASCII local part") << u"jörg@example.com"_s << false;
    // 65 letters are one more than the 64 that SMTP allows before the at sign.
    QTest::newRow("local part of 65") << QString(65, u'a') + u"@example.com"_s << false;
    QTest::newRow("255 characters") << u"a@"_s + QString(240, u'b') + u".example.com"_s << false;
}

void TestServerRules::plausibleEmail()
{
    QFETCH(QString, address);
    QFETCH(bool, plausible);
    QCOMPARE(credentials::isPlausibleEmail(address), plausible);
}

// The port column also carries the verdict: -1 means that the text must be refused, and the
// address is then left empty.
void TestServerRules::listenAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");

    QTest::newRow("IPv4") << u"127.0.0.1:8787"_s << u"127.0.0.1"_s << 8787;
    // Port 0 is valid and lets the system choose a free port. That is why refusal is marked with
    // -1 and the test asks for port >= 0.
    QTest::newRow("any port") << u"127.0.0.1:0"_s << u"127.0.0.1"_s << 0;
    // This one name is accepted and becomes the IPv4 loopback address. Another host name, such as
    // example.com below, is refused.
    QTest::newRow("localhost") << u"localhost:9000"_s << u"127.0.0.1"_s << 9000;
    QTest::newRow("IPv6") << u"[::1]:8787"_s << u"::1"_s << 8787;
    QTest::newRow("all interfaces") << u"0.0.0.0:80"_s << u"0.0.0.0"_s << 80;
    QTest::newRow("no port") << u"127.0.0.1"_s << QString() << -1;
    // 65536 is one past the largest 16-bit value. Narrowed without a range check it would become
    // 0, which is the valid "any port".
    QTest::newRow("port too large") << u"127.0.0.1:65536"_s << QString() << -1;
    QTest::newRow("host name") << u"example.com:80"_s << QString() << -1;
    // Without brackets the port cannot be told from the address, since ::1:8787 is itself a
    // complete IPv6 address.
    QTest::newRow("IPv6 without brackets") << u"::1:8787"_s << QString() << -1;
}

void TestServerRules::listenAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(int, port);

    const std::optional<ListenAddress> parsed = parseListenAddress(text);
    // A failed QCOMPARE returns from the test, so past this line an empty result can only belong
    // to a row that expects refusal.
    QCOMPARE(parsed.has_value(), port >= 0);
    if (parsed) {
        QCOMPARE(parsed->address, QHostAddress(address));
        QCOMPARE(int(parsed->port), port);
    }
}

// The rows up to the last one spell a single mailbox in different ways and must give the same
// text. If one spelling came out differently, one inbox would count as two.
void TestServerRules::canonicalMailbox_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");

    // xn--bcher-kva is the Punycode form of bücher, so the canonical domain is plain ASCII.
    const QString inbox = u"reader@xn--bcher-kva.example"_s;
    QTest::newRow("already canonical") << inbox << inbox;
    QTest::newRow("international domain") << u"reader@bücher.example"_s << inbox;
    QTest::newRow("capitals anywhere") << u" Reader@BÜCHER.Example "_s << inbox;
    // The soft hyphen is invisible in most displays, so this address looks the same as the plain
    // one and must not become a second mailbox.
    QTest::newRow("soft hyphen") << u"rea\u00ADder@bücher.example"_s << inbox;
    QTest::newRow("zero-width space and joiner") << u"re\u200Bader@b\u200Dücher.example"_s << inbox;
    // A plain u followed by a combining diaeresis has to be composed into ü before the domain is
    // converted, or the Punycode would differ.
    QTest::newRow("decomposed umlaut") << u"reader@bu\u0308cher.example"_s << inbox;
    // U+FF52 is the full-width r. Composing accents alone leaves it as it is; it takes
    // compatibility normalization to fold it to the ASCII letter.
    QTest::newRow("full-width letters") << u"\uFF52eader@bücher.example"_s << inbox;
    // The counterpart to the rows above: a visible difference must survive, or two people's
    // mailboxes would merge.
    QTest::newRow("another mailbox") << u"reader2@bücher.example"_s << u"reader2@xn--bcher-kva.example"_s;
}

void TestServerRules::canonicalMailbox()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    QCOMPARE(credentials::canonicalMailbox(text), canonical);
    // The canonical form has to pass the address check as well, so that code may canonicalize
    // first and check afterwards.
    QVERIFY(credentials::isPlausibleEmail(credentials::canonicalMailbox(text)));
}

// An empty mailCommand stands for no mail set up, and the word relay is a marker that makes the
// test write relay settings instead of a command.
void TestServerRules::codeDeliveryNeedsAnExplicitDevFlag_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("mailCommand");
    QTest::addColumn<CodeDelivery>("delivery");

    // A loopback listener may well sit behind a public reverse proxy: it prints no codes by itself.
    QTest::newRow("loopback") << QStringList{u"--listen"_s, u"127.0.0.1:8787"_s} << QString() << CodeDelivery::none;
    QTest::newRow("IPv6 loopback") << QStringList{u"--listen"_s, u"[::1]:8787"_s} << QString() << CodeDelivery::none;
    QTest::newRow("all interfaces") << QStringList{u"--listen"_s, u"0.0.0.0:8787"_s} << QString() << CodeDelivery::none;
    QTest::newRow("--dev") << QStringList{u"--dev"_s} << QString() << CodeDelivery::console;
    // With no arguments the server listens on its default loopback address, and a configured mail
    // command is used there too.
    QTest::newRow("mail on loopback") << QStringList() << u"/usr/sbin/sendmail -t"_s << CodeDelivery::mailCommand;
    // --dev only matters when no mail is configured. With a command set, codes go out by mail and
    // not to the console.
    QTest::newRow("mail wins over --dev") << QStringList{u"--dev"_s} << u"/usr/sbin/sendmail -t"_s << CodeDelivery::mailCommand;
    QTest::newRow("relay") << QStringList{u"--dev"_s} << u"relay"_s << CodeDelivery::mailRelay;
}

// Goes through the real settings file and command line instead of calling codeDelivery() with
// made-up values, so the parsing of --dev and the mail keys is covered as well.
void TestServerRules::codeDeliveryNeedsAnExplicitDevFlag()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, mailCommand);
    QFETCH(CodeDelivery, delivery);

    QTemporaryDir root;
    const QString file = root.filePath(u"server.ini"_s);
    {
        // The inner scope matters: QSettings writes its pending changes when it is destroyed, so
        // the file is complete before the parser opens it.
        QSettings settings(file, QSettings::IniFormat);
        if (mailCommand == u"relay") {
            settings.setValue(u"mail/relay"_s, u"smtp.example.com:587"_s);
            // A relay without mail/from is a configuration error, as commandLineProblems() checks,
            // so both keys are set.
            settings.setValue(u"mail/from"_s, u"codes@studymoat.example"_s);
        } else {
            // Rows without mail write an empty value here, which must count the same as no command
            // at all.
            settings.setValue(u"mail/command"_s, mailCommand);
        }
    }
    // The empty environment keeps variables set on the developer's machine from changing the
    // result.
    const auto parsed = configFromCommandLine(QStringList{u"studymoat-server"_s, u"--config"_s, file} + arguments, QProcessEnvironment());
    const ServerConfig *config = std::get_if<ServerConfig>(&parsed);
    // The parser returns either a configuration or an error text. The message is chosen by the
    // pointer because std::get throws when the variant holds the other type, and the macro may
    // evaluate its message even if the check passes.
    QVERIFY2(config, config ? "" : qPrintable(std::get<QString>(parsed)));
    QCOMPARE(codeDelivery(config->mailRelay, config->mailCommand, config->dev), delivery);
}

void TestServerRules::outgoingURL_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("safe");

    QTest::newRow("https") << u"https://api.openai.com/v1/chat/completions"_s << true;
    QTest::newRow("http to loopback") << u"http://127.0.0.1:11434/v1/chat/completions"_s << true;
    QTest::newRow("http to localhost") << u"http://localhost:8080/token"_s << true;
    QTest::newRow("http to IPv6 loopback") << u"http://[::1]:8080/token"_s << true;
    QTest::newRow("http elsewhere") << u"http://models.example/v1/chat/completions"_s << false;
    QTest::newRow("file") << u"file:///etc/passwd"_s << false;
    // Three slashes leave the host empty and make token part of the path, so the right scheme
    // alone is not enough.
    QTest::newRow("no host") << u"https:///token"_s << false;
}

void TestServerRules::outgoingURL()
{
    QFETCH(QString, url);
    QFETCH(bool, safe);
    QCOMPARE(isSafeOutgoingURL(QUrl(url)), safe);
}

void TestServerRules::modelContent_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QByteArray>("expected"); // empty: refused

    const QString card = uR"({"topic": "T", "prompt": "P", "answer": "A"})"_s;
    // QJsonObject keeps its keys sorted and compact output has no spaces, so the expected bytes
    // list answer, prompt, topic and cards, message, tasks, whatever order the model used.
    const QByteArray one = R"({"cards":[{"answer":"A","prompt":"P","topic":"T"}],"message":"M","tasks":["t"]})";
    QTest::newRow("exact") << uR"({"message": "M", "tasks": ["t"], "cards": [%1]})"_s.arg(card) << one;
    // Models often wrap JSON in a Markdown fence, so the fence is removed before parsing instead
    // of failing the answer.
    QTest::newRow("in a code fence") << u"```json\n{\"message\": \"M\", \"tasks\": [\"t\"], \"cards\": [%1]}\n```"_s.arg(card) << one;
    // Trimming turns " t\n" into "t", and the unknown keys hint and x disappear. Only the expected
    // fields get through to the app.
    QTest::newRow("texts trimmed, extra keys dropped")
        << uR"({"message": " M ", "tasks": [" t\n"], "cards": [{"topic": " T", "prompt": "P ", "answer": " A", "hint": "h"}], "x": 1})"_s
        << one;
    QTest::newRow("blank message") << uR"({"message": "  ", "tasks": ["t"], "cards": [%1]})"_s.arg(card) << QByteArray();
    QTest::newRow("no tasks") << uR"({"message": "M", "tasks": [], "cards": [%1]})"_s.arg(card) << QByteArray();
    // Each of the eleven tasks is valid by itself, so the answer is refused for their number
    // alone.
    QTest::newRow("eleven tasks") << uR"({"message": "M", "tasks": [%1], "cards": [%2]})"_s.arg(QStringList(11, u"\"t\""_s).join(u','), card)
                                  << QByteArray();
    QTest::newRow("blank task") << uR"({"message": "M", "tasks": ["t", " "], "cards": [%1]})"_s.arg(card) << QByteArray();
    QTest::newRow("task object") << uR"({"message": "M", "tasks": [{"title": "t"}], "cards": [%1]})"_s.arg(card) << QByteArray();
    // A null topic is a wrong type and is refused, not read as an empty text.
    QTest::newRow("card topic null") << uR"({"message": "M", "tasks": ["t"], "cards": [{"topic": null, "prompt": "P", "answer": "A"}]})"_s
                                     << QByteArray();
    QTest::newRow("card as text") << uR"({"message": "M", "tasks": ["t"], "cards": ["P: A"]})"_s << QByteArray();
    QTest::newRow("blank answer") << uR"({"message": "M", "tasks": ["t"], "cards": [{"topic": "", "prompt": "P", "answer": " "}]})"_s
                                  << QByteArray();
    QTest::newRow("tasks as text") << uR"({"message": "M", "tasks": "t", "cards": [%1]})"_s.arg(card) << QByteArray();
    // This is valid JSON with a valid card inside, but the top level must be an object.
    QTest::newRow("an array") << u"[%1]"_s.arg(card) << QByteArray();
    QTest::newRow("prose") << u"Sure! Here is the plan."_s << QByteArray();
}

void TestServerRules::modelContent()
{
    QFETCH(QString, content);
    QFETCH(QByteArray, expected);

    const std::optional<QJsonObject> suggestion = coach::suggestionFromContent(content);
    // An empty expected value means refusal. One bad task or card rejects the whole answer; no row
    // expects a partly kept one.
    QCOMPARE(suggestion.has_value(), !expected.isEmpty());
    if (suggestion)
        QCOMPARE(QJsonDocument(*suggestion).toJson(QJsonDocument::Compact), expected);
}

void TestServerRules::appCallbackSurvivesAnyValue()
{
    // The app reads the callback with a strict URL parser and fully decoded query items.
    const QString provider = u"a+b&c=d%e"_s;
    const QString state = u"state-with_all-chars"_s;
    const QString text = oauth::appCallbackURL(u"co-de_1"_s, provider, state);
    // The expected text spells out the escapes: a+b&c=d%e becomes a%2Bb%26c%3Dd%25e, while
    // letters, hyphens and underscores stay as they are.
    QVERIFY(text.startsWith(u"studymoat://auth?code=co-de_1&provider=a%2Bb%26c%3Dd%25e&state="_s));
    const QUrl url(text, QUrl::StrictMode);
    QVERIFY(url.isValid());
    const QUrlQuery query(url);
    // Were the & left bare, the provider would end at a+b and c=d%e would become a fourth item.
    QCOMPARE(query.queryItems().size(), 3);
    QCOMPARE(query.queryItemValue(u"provider"_s, QUrl::FullyDecoded), provider);
    QCOMPARE(query.queryItemValue(u"state"_s, QUrl::FullyDecoded), state);
}

// Sets some values in more than one place to pin down which source wins, then parses again with
// nothing set to pin down the defaults.
void TestServerRules::settingsFileEnvironmentAndCommandLine()
{
    QTemporaryDir folder;
    const QString file = folder.filePath(u"server.ini"_s);
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(u"server/listen"_s, u"127.0.0.1:9000"_s);
        settings.setValue(u"server/database"_s, folder.filePath(u"from-file.sqlite"_s));
        // The quotes belong to the stored value. The parser has to split the command into words
        // and strip them, giving the four entries compared below.
        settings.setValue(u"mail/command"_s, u"/usr/sbin/sendmail -t -f \"codes@studymoat.example\""_s);
        settings.setValue(u"google/clientId"_s, u"file-client"_s);
        settings.setValue(u"google/clientSecret"_s, u"file-secret"_s);
        // Only the client ID is in the file. The secret comes from the environment, so one
        // provider's settings may be spread over two sources.
        settings.setValue(u"yandex/clientId"_s, u"yandex-client"_s);
        settings.setValue(u"ai/key"_s, u"file-key"_s);
        settings.setValue(u"ai/model"_s, u"small-model"_s);
        settings.setValue(u"ai/url"_s, u"http://127.0.0.1:11434/v1/chat/completions"_s);
    }
    QProcessEnvironment environment;
    // The file holds file-key for the same setting, and the environment value must win.
    environment.insert(u"STUDYMOAT_AI_KEY"_s, u"environment-key"_s);
    environment.insert(u"STUDYMOAT_YANDEX_CLIENT_SECRET"_s, u"environment-secret"_s);

    // --listen contradicts server/listen in the file, and the command line must win: port 9100,
    // not 9000.
    const auto parsed = configFromCommandLine({u"studymoat-server"_s, u"--config"_s, file, u"--listen"_s, u"[::1]:9100"_s,
                                               u"--public-url"_s, u"https://studymoat.example"_s},
                                              environment);
    QVERIFY2(std::holds_alternative<ServerConfig>(parsed), qPrintable(std::get_if<QString>(&parsed) ? *std::get_if<QString>(&parsed) : QString()));
    const ServerConfig config = std::get<ServerConfig>(parsed);
    QCOMPARE(config.listenAddress, QHostAddress(u"::1"_s));
    QCOMPARE(config.port, quint16(9100));
    // Neither the environment nor the command line mentions the database, so the file's value has
    // to come through unchanged.
    QCOMPARE(config.databasePath, folder.filePath(u"from-file.sqlite"_s));
    QCOMPARE(config.publicURL, QUrl(u"https://studymoat.example"_s));
    QCOMPARE(config.mailCommand, (QStringList{u"/usr/sbin/sendmail"_s, u"-t"_s, u"-f"_s, u"codes@studymoat.example"_s}));
    QVERIFY(config.google.isConfigured());
    // The file gives only the ID and secret, so the endpoints must come from built-in defaults.
    QCOMPARE(config.google.tokenURL, QUrl(u"https://oauth2.googleapis.com/token"_s));
    QCOMPARE(config.yandex.clientSecret, u"environment-secret"_s);
    QCOMPARE(config.yandex.userInfoURL, QUrl(u"https://login.yandex.ru/info?format=json"_s));
    QCOMPARE(config.aiKey, u"environment-key"_s);
    QCOMPARE(config.aiModel, u"small-model"_s);
    // Nothing above sets this limit, so 30 is the default even when the rest of the AI section is
    // configured.
    QCOMPARE(config.aiRequestsPerHour, 30);

    // Without a file: the defaults.
    const auto defaults = configFromCommandLine({u"studymoat-server"_s}, QProcessEnvironment());
    QVERIFY(std::holds_alternative<ServerConfig>(defaults));
    const ServerConfig bare = std::get<ServerConfig>(defaults);
    // By default the server can be reached from this machine only; listening wider has to be asked
    // for.
    QCOMPARE(bare.listenAddress, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(bare.port, quint16(8787));
    // Only the end of the path is compared, because the folder depends on the machine and the
    // user.
    QVERIFY(bare.databasePath.endsWith(u"/studymoat-server.sqlite"_s));
    QVERIFY(bare.mailCommand.isEmpty());
    QVERIFY(!bare.google.isConfigured() && !bare.yandex.isConfigured() && !bare.isAIConfigured());
    // The model's address has a default even though isAIConfigured() is false above, so a filled
    // aiURL alone does not mean that the feature is on.
    QCOMPARE(bare.aiURL, QUrl(u"https://api.openai.com/v1/chat/completions"_s));
}

// The full message is compared, not just the failure, so a row cannot pass because some other rule
// refused it first. Changing a message in the server means changing it here.
void TestServerRules::commandLineProblems_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("settings"); // INI text, or empty for no file
    QTest::addColumn<QString>("message");

    QTest::newRow("bad listen") << QStringList{u"--listen"_s, u"everywhere"_s} << QString()
                                << u"--listen must be HOST:PORT, for example 127.0.0.1:8787."_s;
    // The same mistake as in the row above gets its own wording: the option is named only when the
    // value came from the command line.
    QTest::newRow("bad listen in the file") << QStringList() << u"[server]\nlisten=nowhere\n"_s
                                            << u"The listen address must be HOST:PORT, for example 127.0.0.1:8787."_s;
    QTest::newRow("metrics where the requests come in") << QStringList{u"--listen"_s, u"127.0.0.1:8787"_s, u"--metrics-listen"_s,
                                                                       u"127.0.0.1:8787"_s}
                                                        << QString() << u"server/metricsListen must not be the address the requests come in on."_s;
    // A bare port is not enough. The host must be written out, so nobody opens the metrics to
    // other machines by leaving it off.
    QTest::newRow("bad metrics listen in the file") << QStringList() << u"[server]\nmetricsListen=9787\n"_s
                                                    << u"server/metricsListen must be HOST:PORT, for example 127.0.0.1:9787."_s;
    QTest::newRow("public URL with a query") << QStringList{u"--public-url"_s, u"https://a.example/?x=1"_s} << QString()
                                             << u"The public URL must be an absolute http or https URL without a query."_s;
    // No ai/key is set in this row, nor a client ID in the next one: the addresses are checked
    // even while the feature they belong to is off.
    QTest::newRow("model over plain http") << QStringList() << u"[ai]\nurl=http://models.example/v1/chat/completions\n"_s
                                           << u"ai/url must use https (http only to this machine)."_s;
    QTest::newRow("provider over plain http") << QStringList() << u"[yandex]\ntokenUrl=http://oauth.example/token\n"_s
                                              << u"The Yandex endpoints must use https (http only to this machine)."_s;
    QTest::newRow("relative mail program") << QStringList() << u"[mail]\ncommand=sendmail -t\n"_s
                                           << u"The mail command must start with an absolute program path."_s;
    QTest::newRow("relay without a port") << QStringList() << u"[mail]\nrelay=smtp.example.com\nfrom=codes@studymoat.example\n"_s
                                          << u"mail/relay must be HOST:PORT, for example smtp.example.com:587."_s;
    QTest::newRow("relay with more words") << QStringList() << u"[mail]\nrelay=\"smtp.example.com:587 x\"\nfrom=a@b.example\n"_s
                                           << u"mail/relay must be HOST:PORT, for example smtp.example.com:587."_s;
    QTest::newRow("relay and command") << QStringList()
                                       << u"[mail]\nrelay=smtp.example.com:587\ncommand=/usr/sbin/sendmail -t\nfrom=a@b.example\n"_s
                                       << u"Set mail/relay or mail/command, not both."_s;
    // Without encryption the codes and the relay password would cross the network in the clear, so
    // none is tied to a relay on the same machine.
    QTest::newRow("relay in the clear elsewhere") << QStringList()
                                                  << u"[mail]\nrelay=smtp.example.com:25\nsecurity=none\nfrom=a@b.example\n"_s
                                                  << u"mail/security=none is for a relay on this machine only."_s;
    QTest::newRow("unknown relay security") << QStringList() << u"[mail]\nrelay=smtp.example.com:587\nsecurity=ssl3\nfrom=a@b.example\n"_s
                                            << u"mail/security must be starttls, tls or none."_s;
    QTest::newRow("relay without a sender") << QStringList() << u"[mail]\nrelay=smtp.example.com:587\n"_s
                                            << u"mail/from is needed to submit mail to the relay."_s;
    QTest::newRow("relay user without a password") << QStringList()
                                                   << u"[mail]\nrelay=smtp.example.com:587\nuser=codes\nfrom=a@b.example\n"_s
                                                   << u"mail/user and mail/passwordFile go together."_s;
    QTest::newRow("no AI requests") << QStringList() << u"[ai]\nrequestsPerHour=0\n"_s
                                    << u"ai/requestsPerHour must be a positive number."_s;
    QTest::newRow("unknown database driver") << QStringList() << u"[database]\ndriver=mysql\n"_s
                                             << u"database/driver must be sqlite or postgresql."_s;
    // Either would otherwise add its own words to libpq's connection string.
    QTest::newRow("database service with more words") << QStringList() << u"[database]\ndriver=postgresql\nservice=a host=elsewhere\n"_s
                                                      << u"database/service and database/sslMode must be single words."_s;
    // The INI quotes keep the apostrophe and the space in the value. In a libpq connection string
    // an apostrophe opens or closes a quoted value.
    QTest::newRow("database sslMode with a quote") << QStringList() << u"[database]\ndriver=postgresql\nsslMode=\"require' x\"\n"_s
                                                   << u"database/service and database/sslMode must be single words."_s;
    QTest::newRow("database port") << QStringList() << u"[database]\ndriver=postgresql\nport=fifty\n"_s
                                   << u"database/port must be a port number."_s;
    QTest::newRow("relative password file") << QStringList() << u"[database]\ndriver=postgresql\npasswordFile=secret\n"_s
                                            << u"database/passwordFile must be an absolute path."_s;
    QTest::newRow("file backup of PostgreSQL") << QStringList{u"--backup"_s, u"/tmp/copy.sqlite"_s}
                                               << u"[database]\ndriver=postgresql\n"_s
                                               << u"--backup copies an SQLite database; back up PostgreSQL with pg_dump."_s;
    QTest::newRow("unknown option") << QStringList{u"--port"_s, u"1"_s} << QString() << u"Unknown option 'port'."_s;
    // QSettings reads a missing file as an empty one without an error, so a mistyped path would
    // start the server on defaults if it were not refused.
    QTest::newRow("missing file") << QStringList{u"--config"_s, u"/nonexistent/server.ini"_s} << QString()
                                  << u"Cannot read the settings file /nonexistent/server.ini."_s;
}

// Writes the row's INI text as it stands instead of going through QSettings, so the parser sees
// what an administrator would type.
void TestServerRules::commandLineProblems()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, settings);
    QFETCH(QString, message);

    QTemporaryDir folder;
    // The parser expects the program name first, as in argv, and would otherwise take the first
    // option for it.
    arguments.prepend(u"studymoat-server"_s);
    if (!settings.isEmpty()) {
        // The file lives in this block only, and its destructor flushes and closes it before the
        // settings are read.
        QFile file(folder.filePath(u"server.ini"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings.toUtf8());
        arguments << u"--config"_s << file.fileName();
    }
    const auto parsed = configFromCommandLine(arguments, QProcessEnvironment());
    QVERIFY(std::holds_alternative<QString>(parsed));
    QCOMPARE(std::get<QString>(parsed), message);
}

void TestServerRules::headerWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("encoded");

    QTest::newRow("ASCII stays") << u"Your Studymoat verification code"_s << false;
    // This text is plain ASCII but must be encoded all the same, or a mail reader would decode the
    // part that looks like an encoded word and show something else.
    QTest::newRow("an encoded-word look-alike") << u"code =?UTF-8?B?QQ==?="_s << true;
    // Encoding hides the CR LF inside base64, so the text cannot start a Bcc line.
    QTest::newRow("a line break") << u"one\r\nBcc: x@example.com"_s << true;
    // The text takes 142 bytes in UTF-8 and so 192 base64 characters, far more than one line of 76
    // can hold, which forces folding.
    QTest::newRow("Cyrillic, folded") << u"Ваш код подтверждения Studymoat — действует десять минут, не сообщайте его никому"_s << true;
    // Each repeated character takes four bytes in UTF-8 and two QChars, so a cut at a fixed number
    // of either could fall inside one.
    QTest::newRow("characters beyond the BMP") << QString(u"Код "_s + QString::fromUtf8("\xF0\x9F\x94\x91").repeated(20)) << true;
}

// Words decode to the text, hold whole characters, and no line of the header passes 76 characters.
void TestServerRules::headerWords()
{
    QFETCH(QString, text);
    QFETCH(bool, encoded);

    // 9 is the length of "Subject: ", which uses up part of the first line. That leaves 67
    // characters; the markers =?UTF-8?B? and ?= take 12, and the remaining 55 hold 52 of base64,
    // or 39 bytes at most.
    const QByteArray header = "Subject: " + encodedHeaderWords(text, 9);
    if (!encoded) {
        QCOMPARE(header, "Subject: " + text.toLatin1());
        return;
    }
    // A folded header must continue with CR LF and a space. Without the space the next line would
    // be read as a new header.
    QVERIFY(!header.contains('\n') || header.contains("\r\n "));
    QByteArray decoded;
    // Splitting at the line feed leaves the CR on each line but the last, so it counts towards the
    // 76 below and the pattern allows for it.
    for (const QByteArray &line : header.split('\n')) {
        QVERIFY2(line.size() <= 76, line.constData());
        // The pattern is anchored at the end only, so it passes over the leading "Subject: " or
        // folding space.
        const QRegularExpressionMatch word = QRegularExpression(u"=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]+)\\?=\\r?$"_s).match(QString::fromLatin1(line));
        QVERIFY2(word.hasMatch(), line.constData());
        const QByteArray bytes = QByteArray::fromBase64(word.captured(1).toLatin1());
        // Each word is decoded alone, as a mail reader may do. Half a character would turn into
        // U+FFFD and fail the round trip, although the joined bytes would still look right.
        QVERIFY2(QString::fromUtf8(bytes).toUtf8() == bytes && !QString::fromUtf8(bytes).contains(QChar::ReplacementCharacter),
                 "a word split a character");
        decoded += bytes;
    }
    // The words are joined with nothing between them, because readers drop the white space between
    // neighbouring encoded words. A space of the text itself therefore has to be inside a word.
    QCOMPARE(QString::fromUtf8(decoded), text);
}

// Creates a QCoreApplication and no window system connection, so the tests also run on a machine
// without a display. The moc file must be included after it because the Q_OBJECT class is declared
// in this source file and not in a header.
QTEST_GUILESS_MAIN(TestServerRules)
#include "tst_server_rules.moc"
