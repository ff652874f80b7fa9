#include "backgroundhash.h"
#include "enginerun.h"
#include "httptestserver.h"
#include "manualclock.h"
#include "proxyprocess.h"
#include "reportreceiver.h"
#include "smalldisk.h"
#include "standinmessenger.h"
#include "startup.h"
#include "testfiles.h"
#include "treesnapshot.h"
#include "vornupdaterengine.h"
#include "zipbuilder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QtTest>

#include <unistd.h>

#include <optional>

namespace {

using Response = HttpTestServer::Response;

// Whether this process holds a descriptor on the file (also one removed while open).
bool isHeldOpen(const QString &path)
{
    const QString wanted = QDir::cleanPath(path);
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    const QStringList entries = descriptors.entryList(QDir::AllEntries | QDir::System);
    for (const QString &entry : entries) {
        char target[4096];
        const ssize_t length = ::readlink(
            QFile::encodeName(descriptors.filePath(entry)).constData(), target, sizeof target - 1);
        if (length > 0 && QFile::decodeName(QByteArray(target, length)).startsWith(wanted))
            return true;
    }
    return false;
}

// A plug-in package that installs core.bin with these bytes.
QByteArray pluginPackage(const QByteArray &content)
{
    return ZipBuilder()
        .addFile("core.xml",
                 ZipBuilder::manifest("vorn", "core", "plugin", {{"", "core.bin", "add"}}))
        .addFile("core.bin", content, true)
        .bytes();
}

// The settings of a run that reports, keeping its state in stateDir.
RunSettings reportingSettings(const QString &stateDir)
{
    RunSettings settings = EngineRun::settings();
    settings.installReports = true;
    settings.stateDirectory = stateDir;
    return settings;
}

QByteArray reportOf(const QByteArray &verdict)
{
    return R"(<report version="1"><package component="core" project="vorn" type="plugin" )"
           R"(from="1.0" to="2.0" delivery="whole" )"
        + verdict + "/></report>";
}

QStringList reportFiles(const QString &stateDir)
{
    return QDir(stateDir + QStringLiteral("/reports")).entryList(QDir::Files);
}

} // namespace

class TestDownload : public QObject
{
    Q_OBJECT

private slots:
    // The walk of a download.
    void progressOfTwoPackages();
    void headWithoutLengthAddsNothing();
    void sizingComesFirstAndEachGetHasItsHost();
    void portUserQueryAndFragmentAreIgnored();
    void emptyListRequestsNothing();
    void packageFileCannotBeCreated_data();
    void packageFileCannotBeCreated();
    void droppedConnectionFailsOnce_data();
    void droppedConnectionFailsOnce();
    void brokenDownloadResumes_data();
    void brokenDownloadResumes();
    void slowBodyEndsInTime_data();
    void slowBodyEndsInTime();
    void throughProxyFromTheEnvironment_data();
    void throughProxyFromTheEnvironment();
    void refusedConnectionFailsOnce();
    void abortDuringGet();
    void abortDuringSizing();
    void packagesArriveByteForByte();

    // Where the server is not trusted.
    void addressLeavingDownloadDirectory_data();
    void addressLeavingDownloadDirectory();
    void unsuccessfulStatusFails_data();
    void unsuccessfulStatusFails();
    void nestedPackagePathGetsItsDirectories();
    void progressWithoutAnySize();
    void downloadDirectoryRefusedFirst_data();
    void downloadDirectoryRefusedFirst();
    void fullDiskFailsOnce();

    // What the run tells the update server.
    void reportOfTheRun_data();
    void reportOfTheRun();
    void reportKeptUntilTaken_data();
    void reportKeptUntilTaken();
    void reportsTurnedOff_data();
    void reportsTurnedOff();
};

void TestDownload::progressOfTwoPackages()
{
    EngineRun run;
    QVERIFY(run.ready);
    HttpTestServer &server = run.packageServer();
    Response first = Response::ok(HttpTestServer::pattern(0, 1000));
    first.pieces = {500};
    Response second = Response::ok(HttpTestServer::pattern(1000, 3000));
    second.pieces = {1500};
    server.serve("/a.zip", first);
    server.serve("/b.zip", second);
    QVERIFY(run.offer({{"a", "http://127.0.0.1/a.zip"}, {"b", "http://127.0.0.1/b.zip"}}));
    // Each report lets the server send the next piece.
    connect(&run.engine, &VornUpdaterEngine::downloadProgress, &server,
            &HttpTestServer::releasePiece);

    run.engine.beginDownload();
    QTRY_VERIFY(run.over());
    QCOMPARE(run.events,
             QStringList({"file a", "progress 12", "progress 25", "file b", "progress 62",
                          "progress 100", "finished"}));
    QCOMPARE(readFile(run.file("a.zip")), first.body);
    QCOMPARE(readFile(run.file("b.zip")), second.body);
    QVERIFY(run.staysQuiet(server));
}

void TestDownload::headWithoutLengthAddsNothing()
{
    EngineRun run;
    QVERIFY(run.ready);
    HttpTestServer &server = run.packageServer();
    Response unsized = Response::ok(QByteArray(200, 'u'));
    unsized.announceLength = false;
    server.serve("/unsized.zip", unsized);
    server.serve("/sized.zip", Response::ok(QByteArray(800, 's')));
    QVERIFY(run.offer(
        {{"unsized", "http://127.0.0.1/unsized.zip"}, {"sized", "http://127.0.0.1/sized.zip"}}));

    run.engine.beginDownload();
    QTRY_VERIFY(run.over());
    QCOMPARE(run.count("finished"), 1);
    // 200 of a total of 800 announced bytes.
    const qsizetype second = run.events.indexOf(QStringLiteral("file sized"));
    QCOMPARE(run.events.at(second - 1), QStringLiteral("progress 25"));
    QCOMPARE(readFile(run.file("unsized.zip")), unsized.body);
}

void TestDownload::sizingComesFirstAndEachGetHasItsHost()
{
    EngineRun run;
    QVERIFY(run.ready);
    HttpTestServer one;
    HttpTestServer two;
    QVERIFY(one.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    QVERIFY(two.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    one.serve("/a.zip", Response::ok("on one"));
    two.serve("/b.zip", Response::ok("on two"));
    one.serve("/c.zip", Response::ok("on one again"));
    QVERIFY(run.offer({{"a", "http://127.0.0.1/a.zip"},
                       {"b", "http://127.0.0.2/b.zip"},
                       {"c", "http://127.0.0.1/c.zip"}}));

    run.engine.beginDownload();
    QTRY_VERIFY(run.over());
    QCOMPARE(run.count("finished"), 1);

    QList<HttpTestServer::Request> all = one.requests() + two.requests();
    std::sort(all.begin(), all.end(),
              [](const auto &x, const auto &y) { return x.order < y.order; });
    QStringList seen;
    for (const auto &request : all) {
        seen.append(request.line() + QLatin1String(" at ") + request.localAddress.toString()
                    + QLatin1String(" for ") + QString::fromLatin1(request.field("Host")));
    }
    QCOMPARE(
        seen,
        QStringList(
            {"HEAD /a.zip at 127.0.0.1 for 127.0.0.1", "HEAD /b.zip at 127.0.0.2 for 127.0.0.2",
             "HEAD /c.zip at 127.0.0.1 for 127.0.0.1", "GET /a.zip at 127.0.0.1 for 127.0.0.1",
             "GET /b.zip at 127.0.0.2 for 127.0.0.2", "GET /c.zip at 127.0.0.1 for 127.0.0.1"}));
    QCOMPARE(readFile(run.file("b.zip")), QByteArray("on two"));
    QCOMPARE(readFile(run.file("c.zip")), QByteArray("on one again"));
}

void TestDownload::portUserQueryAndFragmentAreIgnored()
{
    EngineRun run;
    QVERIFY(run.ready);
    HttpTestServer standard;
    HttpTestServer named;
    QVERIFY(standard.listen());
    QVERIFY(named.listen(QHostAddress::LocalHost, 8080));
    standard.serve("/pkg.zip", Response::ok("from port 80"));
    named.serve("/pkg.zip", Response::ok("from port 8080"));
    QVERIFY(run.offer({{"pkg", "http://user:secret@127.0.0.1:8080/pkg.zip?token=1&x=2#top"}}));

    run.engine.beginDownload();
    QTRY_VERIFY(run.over());
    QCOMPARE(run.count("finished"), 1);
    QCOMPARE(standard.requestLines(), QStringList({"HEAD /pkg.zip", "GET /pkg.zip"}));
    QVERIFY(named.requests().isEmpty());
    for (const auto &request : standard.requests())
        QVERIFY(!request.hasField("Authorization"));
    QCOMPARE(readFile(run.file("pkg.zip")), QByteArray("from port 80"));
}

void TestDownload::emptyListRequestsNothing()
{
    EngineRun run;
    QVERIFY(run.ready);
    HttpTestServer &server = run.packageServer();
    QVERIFY(run.offer({}));
    run.engine.beginDownload();
    QVERIFY(run.staysQuiet(server));
    QVERIFY(run.events.isEmpty());
    QVERIFY(server.requests().isEmpty());
}

void TestDownload::packageFileCannotBeCreated_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<bool>("obstacleIsDirectory");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("error");
    QTest::newRow("a directory holds the name")
        << "a.zip" << true << QByteArray("/a.zip") << qt_error_string(EEXIST);
    QTest::newRow("a file holds a parent's name")
        << "sub" << false << QByteArray("/sub/a.zip") << qt_error_string(ENOTDIR);
}

// Something appears in the package's place while it downloads: the verified body is not put
// over it, and nothing of the package stays.
void TestDownload::packageFileCannotBeCreated()
{
    QFETCH(QString, obstacle);
    QFETCH(bool, obstacleIsDirectory);
    QFETCH(QByteArray, path);
    QFETCH(QString, error);
    EngineRun run;
    QVERIFY(run.ready);
    QObject::connect(&run.engine, &VornUpdaterEngine::downloadFile, [&] {
        if (obstacleIsDirectory)
            QDir().mkpath(run.file(obstacle));
        else
            writeFile(run.file(obstacle), QByteArray());
    });

    HttpTestServer &server = run.packageServer();
    server.serve(path, Response::ok("package"));
    server.serve("/b.zip", Response::ok("package"));
    QVERIFY(run.offer({{"a", "http://127.0.0.1" + path}, {"b", "http://127.0.0.1/b.zip"}}));

    run.engine.beginDownload();
    QTRY_VERIFY(run.over());
    QCOMPARE(run.events.constLast(),
             "error "
                 + QStringLiteral("Package a cannot be stored in the download directory (%1).")
                       .arg(error));
    QCOMPARE(run.count("file"), 1);
    QVERIFY(run.staysQuiet(server));
    QCOMPARE(server.requestLines(), QStringList({"HEAD " + path, "HEAD /b.zip", "GET " + path}));
    QVERIFY(!QFileInfo::exists(run.body(0)));
    QCOMPARE(QFileInfo(run.file(obstacle)).isDir(), obstacleIsDirectory);
}

void TestDownload::droppedConnectionFailsOnce_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::newRow("body shorter than its Content-Length") << false;
    QTest::newRow("chunked body cut off") << true;
}

void TestDownload::droppedConnectionFailsOnce()
{
    QFETCH(bool, chunked);
    EngineRun run;
    QVERIFY(run.ready);
    HttpTestServer &server = run.packageServer();
    Response whole = Response::ok(HttpTestServer::pattern(0, 1000));
    Response cut = Response::ok(HttpTestServer::pattern(0, 3000));
    cut.dropAfter = 1000;
    cut.chunked = chunked;
    server.serve("/a.zip", whole);
    server.serve("/b.zip", cut);
    server.serve("/c.zip", whole);
    QVERIFY(run.offer({{"a", "http://127.0.0.1/a.zip"},
                       {"b", "http://127.0.0.1/b.zip"},
                       {"c", "http://127.0.0.1/c.zip"}}));

    run.engine.beginDownload();
    QTRY_VERIFY(run.over());
    QVERIFY(run.staysQuiet(server));
    QCOMPARE(run.count("error"), 1);
    QCOMPARE(run.count("finished"), 0);
    QVERIFY(run.events.last().startsWith("error "));
    QVERIFY(!run.events.contains("file c"));
    QCOMPARE(readFile(run.file("a.zip")), whole.body);
    QVERIFY(!QFile::exists(run.file("b.zip")));
    QVERIFY(!isHeldOpen(run.body(1)));
    QVERIFY(!server.requestLines().contains("GET /c.zip"));
}

void TestDownload::brokenDownloadResumes_data()
{
    QTest::addColumn<QList<QByteArray>>("etags");
    QTest::addColumn<bool>("ignoresRanges");
    QTest::addColumn<QList<double>>("cuts"); // shares of the package, one per GET
    QTest::addColumn<int>("gets");
    QTest::addColumn<QString>("error"); // its beginning; installed when empty

    const QList<QByteArray> etag {"\"v1\""};
    QTest::newRow("cut at 10 % and at 60 %")
        << etag << false << QList<double> {0.1, 0.6} << 3 << QString();
    QTest::newRow("cut at 10 % and at 60 % while hashing lags")
        << etag << false << QList<double> {0.1, 0.6} << 3 << QString();
    // Below the lag's bound nothing is hashed before the end: the file runs 3 MB ahead.
    QTest::newRow("3 MB cut at 10 % and at 60 % while hashing is held")
        << etag << false << QList<double> {0.1, 0.6} << 3 << QString();
    QTest::newRow("ranges ignored: starts over")
        << etag << true << QList<double> {0.1} << 2 << QString();
    QTest::newRow("changed between attempts: starts over")
        << QList<QByteArray> {"\"v1\"", "\"v2\""} << false << QList<double> {0.1} << 2 << QString();
    QTest::newRow("stalled at 10 %: resumed on a new connection")
        << etag << false << QList<double> {0.1} << 2 << QString();
    // The server is gone after the cut: each attempt brings nothing and waits longer.
    QTest::newRow("refused after the cut: one error after 3 retries")
        << etag << false << QList<double> {0.1} << 1
        << "The package server refused the connection.";
    QTest::newRow("skewed: the rest starts elsewhere")
        << etag << false << QList<double> {0.1} << 2
        << "The package server resumed the download at the wrong place.";
    QTest::newRow("no validator: not resumed")
        << QList<QByteArray>() << false << QList<double> {0.1} << 1
        << "The package server closed the connection";
}

// The package with its sha256 and size, checked over the whole assembled file and installed.
void TestDownload::brokenDownloadResumes()
{
    QFETCH(QList<QByteArray>, etags);
    QFETCH(bool, ignoresRanges);
    QFETCH(QList<double>, cuts);
    QFETCH(int, gets);
    QFETCH(QString, error);
    const bool installed = error.isEmpty();

    const QByteArray tag = QTest::currentDataTag();
    const QByteArray content
        = HttpTestServer::pattern(0, (tag.startsWith("3 MB") ? 3 : 20) * 1000 * 1000);
    const QByteArray package = pluginPackage(content);
    const auto at = [&package](double share) { return qint64(share * package.size()); };
    Response response = Response::ok(package);
    response.etags = etags;
    response.ignoresRanges = ignoresRanges;
    response.rangeSkew = tag.startsWith("skewed") ? 1000 : 0;
    for (double share : cuts)
        (tag.startsWith("stalled") ? response.pieces : response.cuts).append(at(share));
    BackgroundHash::setLaggingForTesting(tag.contains("while hashing"));
    const auto laggingEnds = qScopeGuard([] { BackgroundHash::setLaggingForTesting(false); });

    RunSettings settings = EngineRun::settings();
    settings.retryPauses = {10, 20, 40};
    settings.stallTimeoutMs = 1000;
    const auto clock = std::make_shared<ManualClock>();
    if (tag.startsWith("stalled"))
        settings.clock = clock;
    EngineRun run(settings);
    QVERIFY(run.ready);
    run.installWhenDownloaded();
    HttpTestServer &server = run.packageServer();
    server.serve("/core.zip", response);
    if (tag.startsWith("refused"))
        connect(&server, &HttpTestServer::connectionClosed, &server,
                &HttpTestServer::stopListening);
    const QByteArray digest = QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex();
    QVERIFY(run.offer({{"core",
                        {},
                        "<sha256>" + digest + "</sha256><size>" + QByteArray::number(package.size())
                            + "</size>"}}));

    run.engine.beginDownload();
    // The stall bound passes once everything before the stall is in.
    if (tag.startsWith("stalled")) {
        QTRY_COMPARE(QFileInfo(run.body(0)).size(), at(cuts.constFirst()));
        clock->advance(settings.stallTimeoutMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(run.over(), 20000);
    QVERIFY(run.staysQuiet(server));
    // Each retry asks for the rest from what had arrived: never past the cut, always further.
    QList<qint64> asked;
    for (const HttpTestServer::Request &request : server.requests()) {
        if (request.method != "GET")
            continue;
        const QByteArray range = request.field("Range");
        QCOMPARE(range.isEmpty(), asked.isEmpty());
        asked << (range.isEmpty() ? 0 : range.mid(6, range.size() - 7).toLongLong());
        QCOMPARE(request.field("If-Range"), range.isEmpty() ? QByteArray() : etags.value(0));
        if (asked.size() > 1) {
            QVERIFY(asked.last() > asked.at(asked.size() - 2));
            QVERIFY(asked.last() <= at(cuts.at(asked.size() - 2)));
        }
    }
    QCOMPARE(asked.size(), gets);
    // No attempt's bytes are thrown away: the cuts cost no more than what was in flight.
    const bool startsOver = ignoresRanges || etags.size() > 1;
    if (installed && !startsOver)
        QVERIFY2(server.bodyBytesSent() <= package.size() * 1.05,
                 qPrintable(QString::number(server.bodyBytesSent())));
    QCOMPARE(run.count("error"), installed ? 0 : 1);
    if (!installed)
        QVERIFY2(run.events.last().startsWith("error " + error), qPrintable(run.events.last()));
    QCOMPARE(run.installed(), installed);
    if (installed)
        QVERIFY(readFile(run.plugin("core.bin")) == content);
    else
        QVERIFY(run.nothingInstalled());
    // The bar goes back only when the package starts over.
    const QList<int> percents = run.percents();
    for (qsizetype i = 1; i < percents.size(); ++i)
        QVERIFY(percents.at(i) >= percents.at(i - 1) || (startsOver && percents.at(i) < 20));
}

void TestDownload::slowBodyEndsInTime_data()
{
    QTest::addColumn<qint64>("stallEvery"); // bytes each GET brings before it stalls; 0: none
    QTest::addColumn<qint64>("pieceBytes"); // the body in pieces of this size, one a gap; 0: whole
    QTest::addColumn<int>("gapMs"); // how far the clock moves at each step
    QTest::addColumn<int>("minimumGets");
    QTest::addColumn<int>("maximumGets");
    QTest::addColumn<QString>("error"); // empty: the package arrives
    QTest::addColumn<int>("failsAtMs"); // the clock's time of the failure; -1: any

    const QString slow = QStringLiteral("Download of core failed: it did not end within the 4 "
                                        "seconds allowed for its size.");
    QTest::newRow("a byte now and then, never stalled")
        << qint64(0) << qint64(1) << 100 << 1 << 1 << slow << 3200;
    QTest::newRow("100 kB and a stall, resumed again and again")
        << qint64(100000) << qint64(0) << 20 << 3 << 1000 << slow << 3200;
    // A trickle earns no quick retry: the attempts count as bringing nothing.
    QTest::newRow("one byte and a stall, each attempt")
        << qint64(1) << qint64(0) << 20 << 4 << 4
        << "The package server sent nothing for 1 seconds." << -1;
    // Longer in all than the stall bound, from a server that serves no ranges.
    QTest::newRow("slow but steady, each gap below the stall bound")
        << qint64(0) << qint64(250000) << 150 << 1 << 1 << QString() << -1;
}

// A package of 3.2 s by its deadline (3 s plus its size at 10 MB/s), whatever its server does.
void TestDownload::slowBodyEndsInTime()
{
    QFETCH(qint64, stallEvery);
    QFETCH(qint64, pieceBytes);
    QFETCH(int, gapMs);
    QFETCH(int, minimumGets);
    QFETCH(int, maximumGets);
    QFETCH(QString, error);
    QFETCH(int, failsAtMs);

    const QByteArray content = HttpTestServer::pattern(0, 2000 * 1000);
    Response response = Response::ok(pluginPackage(content));
    if (stallEvery > 0)
        response.etags = {"\"v1\""};
    response.stallEvery = stallEvery;
    if (pieceBytes > 0)
        response.pieces = QList<qint64>(response.body.size() / pieceBytes + 1, pieceBytes);
    const auto clock = std::make_shared<ManualClock>();
    RunSettings settings = EngineRun::settings();
    settings.retryPauses = {10, 20, 40};
    settings.stallTimeoutMs = 600;
    settings.downloadDeadlineBaseMs = 3000;
    settings.downloadBytesPerSecond = 10 * 1000 * 1000;
    settings.clock = clock;
    EngineRun run(settings);
    QVERIFY(run.ready);
    run.installWhenDownloaded();
    HttpTestServer &server = run.packageServer();
    server.serve("/core.zip", response);
    qint64 failedAt = -1;
    connect(&run.engine, &VornUpdaterEngine::failed, &run.engine, [&] { failedAt = clock->now(); });
    // From the first GET on, the clock moves a gap at a time, but only once all that the server
    // has let go of has arrived: however slow this machine, the updater never misses a byte
    // that was on its way in time.
    int released = 0;
    QTimer steps;
    connect(&steps, &QTimer::timeout, &server, [&] {
        const qsizetype gets = server.requestLines().count("GET /core.zip");
        const qint64 sent = pieceBytes > 0 ? (released + 1) * pieceBytes : gets * stallEvery;
        if (QFileInfo(run.body(0)).size() < qMin(sent, qint64(response.body.size())))
            return;
        clock->advance(gapMs);
        if (pieceBytes > 0) {
            ++released;
            server.releasePiece();
        }
    });
    connect(&server, &HttpTestServer::requestReceived, &steps, [&] {
        if (!steps.isActive() && server.requests().constLast().method == "GET")
            steps.start(1);
    });
    QVERIFY(run.offer({{"core"}}));

    run.engine.beginDownload();
    QTRY_VERIFY_WITH_TIMEOUT(run.over(), 20000);
    steps.stop();
    const qsizetype gets = server.requestLines().count("GET /core.zip");
    QVERIFY2(gets >= minimumGets && gets <= maximumGets, qPrintable(QString::number(gets)));
    QVERIFY(!QFileInfo::exists(run.body(0)));
    if (error.isEmpty()) {
        QTRY_VERIFY(run.installed());
        QVERIFY(readFile(run.plugin("core.bin")) == content);
        return;
    }
    QCOMPARE(run.events.last(), "error " + error);
    QCOMPARE(run.count("error"), 1);
    QVERIFY(!QFileInfo::exists(run.file("core.zip")));
    if (failsAtMs >= 0)
        QCOMPARE(failedAt, qint64(failsAtMs));
}

void TestDownload::throughProxyFromTheEnvironment_data()
{
    QTest::addColumn<QByteArrayList>("variables"); // "@P" stands for the proxy
    QTest::addColumn<ProxyProcess::Rules>("rules");
    QTest::addColumn<QStringList>("relayed"); // the requests in the proxy's log
    QTest::addColumn<QString>("checkFailure"); // its text, empty when the check passes
    QTest::addColumn<QString>("downloadError"); // its beginning; installed when both are empty

    const QString connect = QStringLiteral("CONNECT localhost:443 HTTP/1.1");
    const QString head = QStringLiteral("HEAD http://127.0.0.1/core.zip HTTP/1.1");
    const QString get = QStringLiteral("GET http://127.0.0.1/core.zip HTTP/1.1");
    const auto open = ProxyProcess::Open;
    QTest::newRow("lower case") << QByteArrayList {"http_proxy=@P", "https_proxy=@P"} << open
                                << QStringList {connect, head, get} << QString() << QString();
    QTest::newRow("capitals, all_proxy for the exchange")
        << QByteArrayList {"HTTP_PROXY=@P", "ALL_PROXY=@P"} << open
        << QStringList {connect, head, get} << QString() << QString();
    QTest::newRow("no_proxy names the hosts")
        << QByteArrayList {"http_proxy=@P", "https_proxy=@P", "no_proxy=localhost, .0.0.1"} << open
        << QStringList() << QString() << QString();
    // The downloads carry the password from their first request on; CONNECT once it is asked for.
    QTest::newRow("password in the address")
        << QByteArrayList {"http_proxy=http://vorn:secret@127.0.0.1:3128"}
        << ProxyProcess::AsksPassword << QStringList {head, get} << QString() << QString();
    QTest::newRow("password in the address, CONNECT asked for it")
        << QByteArrayList {"http_proxy=http://vorn:secret@127.0.0.1:3128",
                           "https_proxy=http://vorn:secret@127.0.0.1:3128"}
        << ProxyProcess::AsksPassword << QStringList {connect, connect, head, get} << QString()
        << QString();
    // Asked again on a new connection, as curl does.
    QTest::newRow("password in the address, the proxy closes after asking")
        << QByteArrayList {"https_proxy=http://vorn:secret@127.0.0.1:3128"}
        << ProxyProcess::AsksPasswordAndCloses << QStringList {connect, connect} << QString()
        << QString();
    QTest::newRow("wrong password, CONNECT asked for it once")
        << QByteArrayList {"https_proxy=http://vorn:wrong@127.0.0.1:3128"}
        << ProxyProcess::AsksPassword << QStringList {connect, connect}
        << "Couldn't connect to update server. Check your internet connection." << QString();
    // The exchange goes to localhost:443, the downloads to 127.0.0.1:80.
    const QByteArrayList both {"http_proxy=@P", "https_proxy=@P"};
    QTest::newRow("no_proxy range holds addresses, not names")
        << both + QByteArrayList {"no_proxy=127.0.0.0/8"} << open << QStringList {connect}
        << QString() << QString();
    QTest::newRow("no_proxy host with port")
        << both + QByteArrayList {"no_proxy=localhost:443, 127.0.0.1:8080"} << open
        << QStringList {head, get} << QString() << QString();
    QTest::newRow("no_proxy every host")
        << both + QByteArrayList {"no_proxy=*"} << open << QStringList() << QString() << QString();
    QTest::newRow("no_proxy host is not localhost")
        << both + QByteArrayList {"no_proxy=host"} << open << QStringList {connect, head, get}
        << QString() << QString();
    QTest::newRow("no_proxy 7.0.0.1 is not 127.0.0.1")
        << both + QByteArrayList {"no_proxy=7.0.0.1"} << open << QStringList {connect, head, get}
        << QString() << QString();
    QTest::newRow("no_proxy .localhost holds the domain's hosts, not localhost")
        << both + QByteArrayList {"no_proxy=.localhost"} << open << QStringList {connect, head, get}
        << QString() << QString();
    QTest::newRow("password asked for, none given")
        << QByteArrayList {"http_proxy=@P"} << ProxyProcess::AsksPassword << QStringList {head}
        << QString() << "Download of core failed: HTTP 407 Proxy Authentication Required";
    QTest::newRow("CONNECT denied")
        << QByteArrayList {"https_proxy=@P"} << ProxyProcess::NoConnect << QStringList {connect}
        << "Couldn't connect to update server. Check your internet connection." << QString();
    QTest::newRow("download proxy refuses connections")
        << QByteArrayList {"http_proxy=http://127.0.0.1:9"} << open << QStringList() << QString()
        << "The proxy server 127.0.0.1:9 did not pass the download on: ";
}

void TestDownload::throughProxyFromTheEnvironment()
{
    QFETCH(QByteArrayList, variables);
    QFETCH(ProxyProcess::Rules, rules);
    QFETCH(QStringList, relayed);
    QFETCH(QString, checkFailure);
    QFETCH(QString, downloadError);

    ProxyProcess proxy;
    QVERIFY(proxy.start(3128, rules));
    const auto unset = qScopeGuard([&variables] {
        for (const QByteArray &variable : std::as_const(variables))
            qunsetenv(variable.left(variable.indexOf('=')).constData());
    });
    for (QByteArray variable : std::as_const(variables)) {
        variable.replace("@P", "http://127.0.0.1:3128");
        const qsizetype equals = variable.indexOf('=');
        QVERIFY(qputenv(variable.left(equals).constData(), variable.mid(equals + 1)));
    }
    EngineRun run;
    QVERIFY(run.ready);
    run.installWhenDownloaded();
    HttpTestServer &server = run.packageServer();
    server.serve("/core.zip", Response::ok(pluginPackage("through the proxy")));

    QCOMPARE(run.offer({{"core"}}), checkFailure.isEmpty());
    QCOMPARE(run.checkFailure.text(), checkFailure);
    if (checkFailure.isEmpty()) {
        run.engine.beginDownload();
        QTRY_VERIFY(run.over());
        if (downloadError.isEmpty())
            QVERIFY2(readFile(run.plugin("core.bin")) == "through the proxy",
                     qPrintable(run.events.join(" | ")));
        else
            QVERIFY2(run.events.last().startsWith("error " + downloadError),
                     qPrintable(run.events.last()));
    }
    QCOMPARE(proxy.requests(), relayed);
}

void TestDownload::refusedConnectionFailsOnce()
{
    EngineRun run;
    QVERIFY(run.ready);
    HttpTestServer &server = run.packageServer();
    server.serve("/a.zip", Response::ok("a"));
    // Nothing listens on 127.0.0.3.
    QVERIFY(run.offer({{"a", "http://127.0.0.1/a.zip"},
                       {"b", "http://127.0.0.3/b.zip"},
                       {"c", "http://127.0.0.1/c.zip"}}));

    run.engine.beginDownload();
    QTRY_VERIFY(run.over());
    QVERIFY(run.staysQuiet(server));
    QCOMPARE(run.events.size(), 1);
    QCOMPARE(run.events.constFirst(),
             QStringLiteral("error The package server refused the connection."));
    QCOMPARE(server.requestLines(), QStringList({"HEAD /a.zip"}));
}

void TestDownload::abortDuringGet()
{
    EngineRun run;
    QVERIFY(run.ready);
    HttpTestServer &server = run.packageServer();
    Response slow = Response::ok(HttpTestServer::pattern(0, 4000));
    slow.pieces = {1000};
    server.serve("/a.zip", Response::ok("first"));
    server.serve("/b.zip", slow);
    QVERIFY(run.offer({{"a", "http://127.0.0.1/a.zip"}, {"b", "http://127.0.0.1/b.zip"}}));

    QSignalSpy held(&server, &HttpTestServer::pieceSent);
    run.engine.beginDownload();
    QVERIFY(held.wait());
    QTRY_VERIFY(run.events.contains(QStringLiteral("progress 25")));
    QVERIFY(isHeldOpen(run.body(1)));

    QSignalSpy closed(&server, &HttpTestServer::connectionClosed);
    run.engine.abortDownload();
    QVERIFY(!isHeldOpen(run.body(1)));
    QVERIFY(closed.count() > 0 || closed.wait());
    QVERIFY(run.staysQuiet(server));
    QCOMPARE(run.count("error"), 0);
    QCOMPARE(run.count("finished"), 0);
    QCOMPARE(run.events.last(), QStringLiteral("progress 25"));
    QCOMPARE(readFile(run.file("a.zip")), QByteArray("first"));
    QVERIFY(!QFile::exists(run.file("b.zip")));
}

void TestDownload::abortDuringSizing()
{
    EngineRun run;
    QVERIFY(run.ready);
    HttpTestServer &server = run.packageServer();
    server.serve("/a.zip", Response::ok("a"));
    QVERIFY(run.offer({{"a", "http://127.0.0.1/a.zip"}}));
    run.engine.beginDownload();
    run.engine.abortDownload();
    QVERIFY(run.staysQuiet(server));
    QVERIFY(run.events.isEmpty());
    QVERIFY(server.requests().isEmpty());
}

void TestDownload::packagesArriveByteForByte()
{
    EngineRun run;
    QVERIFY(run.ready);
    const QByteArray program = readFile(QCoreApplication::applicationFilePath());
    QVERIFY(program.size() > 10000);
    QByteArray allBytes;
    for (int round = 0; round < 64; ++round) {
        for (int value = 0; value < 256; ++value)
            allBytes += char(value);
        allBytes += "\r\n\n\r\0\r\n\r\n";
    }
    QProcess gzip;
    gzip.start(
        QStringLiteral("gzip"),
        {QStringLiteral("-c"), QStringLiteral("-n"), QCoreApplication::applicationFilePath()});
    QVERIFY(gzip.waitForFinished());
    const QByteArray compressed = gzip.readAllStandardOutput();
    QVERIFY(compressed.startsWith("\x1f\x8b"));

    HttpTestServer &server = run.packageServer();
    server.serve("/program", Response::ok(program));
    server.serve("/bytes.bin", Response::ok(allBytes));
    // Told that the body is compressed, the client must still store it as it came.
    Response encoded = Response::ok(compressed);
    encoded.fields = {{"Content-Encoding", "gzip"}};
    server.serve("/program.gz", encoded);
    Response chunked = Response::ok(program);
    chunked.chunked = true;
    server.serve("/chunked", chunked);
    QVERIFY(run.offer({{"a", "http://127.0.0.1/program"},
                       {"b", "http://127.0.0.1/bytes.bin"},
                       {"c", "http://127.0.0.1/program.gz"},
                       {"d", "http://127.0.0.1/chunked"}}));

    run.engine.beginDownload();
    QTRY_VERIFY(run.over());
    QCOMPARE(run.count("finished"), 1);
    QVERIFY(readFile(run.file("program")) == program);
    QVERIFY(readFile(run.file("bytes.bin")) == allBytes);
    QVERIFY(readFile(run.file("program.gz")) == compressed);
    QVERIFY(readFile(run.file("chunked")) == program);
}

void TestDownload::addressLeavingDownloadDirectory_data()
{
    QTest::addColumn<QList<Offer>>("packages");
    const QByteArray host = "http://127.0.0.1";
    QTest::newRow("parent segment") << QList<Offer> {{"evil", host + "/../escape.zip"}};
    QTest::newRow("encoded dots") << QList<Offer> {{"evil", host + "/%2e%2e/escape.zip"}};
    QTest::newRow("upper-case encoded dots")
        << QList<Offer> {{"evil", host + "/%2E%2E/escape.zip"}};
    QTest::newRow("deeper parent segments")
        << QList<Offer> {{"evil", host + "/updates/../../escape.zip"}};
    QTest::newRow("encoded separators")
        << QList<Offer> {{"evil", host + "/updates%2f..%2f..%2fescape.zip"}};
    QTest::newRow("doubled leading separator")
        << QList<Offer> {{"evil", host + "//tmp/escape.zip"}};
    QTest::newRow("NUL") << QList<Offer> {{"evil", host + "/escape%00.zip"}};
    QTest::newRow("after a sound package")
        << QList<Offer> {{"fine", host + "/fine.zip"}, {"evil", host + "/../escape.zip"}};
}

void TestDownload::addressLeavingDownloadDirectory()
{
    QFETCH(QList<Offer>, packages);
    EngineRun run;
    QVERIFY(run.ready);
    HttpTestServer &server = run.packageServer();
    QVERIFY(run.offer(packages));
    const TreeSnapshot before = TreeSnapshot::take(run.temp.path());

    run.engine.beginDownload();
    QCOMPARE(run.events,
             QStringList({"error Refusing to store package evil: its address leaves the download "
                          "directory."}));
    QVERIFY(run.staysQuiet(server));
    QVERIFY(server.requests().isEmpty());
    const TreeSnapshot after = TreeSnapshot::take(run.temp.path());
    QVERIFY2(after == before, qPrintable(before.differences(after)));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/escape.zip")));
}

void TestDownload::unsuccessfulStatusFails_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<Response>("answer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("requests");
    const QStringList sizingOnly {"HEAD /a.zip", "HEAD /b.zip"};
    const QStringList throughB {"HEAD /a.zip", "HEAD /b.zip", "HEAD /c.zip", "GET /a.zip",
                                "GET /b.zip"};

    Response redirect = Response::withStatus(302, "Found", "moved");
    redirect.fields = {{"Location", "http://127.0.0.1/a.zip"}};
    Response permanent = Response::withStatus(301, "Moved Permanently");
    permanent.fields = {{"Location", "http://127.0.0.1/a.zip"}};
    Response bare = Response::withStatus(503, "");

    QTest::newRow("GET not found")
        << QByteArray("GET") << Response::withStatus(404, "Not Found", "<html>gone</html>")
        << "Download of b failed: HTTP 404 Not Found" << throughB;
    QTest::newRow("GET server error")
        << QByteArray("GET") << Response::withStatus(500, "Internal Server Error", "oops")
        << "Download of b failed: HTTP 500 Internal Server Error" << throughB;
    QTest::newRow("GET redirect") << QByteArray("GET") << redirect
                                  << "Download of b failed: HTTP 302 Found" << throughB;
    QTest::newRow("GET without reason")
        << QByteArray("GET") << bare << "Download of b failed: HTTP 503" << throughB;
    QTest::newRow("HEAD not found") << QByteArray("HEAD") << Response::withStatus(404, "Not Found")
                                    << "Download of b failed: HTTP 404 Not Found" << sizingOnly;
    QTest::newRow("HEAD redirect")
        << QByteArray("HEAD") << permanent << "Download of b failed: HTTP 301 Moved Permanently"
        << sizingOnly;
}

void TestDownload::unsuccessfulStatusFails()
{
    QFETCH(QByteArray, method);
    QFETCH(Response, answer);
    QFETCH(QString, text);
    QFETCH(QStringList, requests);
    EngineRun run;
    QVERIFY(run.ready);
    HttpTestServer &server = run.packageServer();
    server.serve("/a.zip", Response::ok("first"));
    server.serve("/b.zip", Response::ok(QByteArray(100, 'b')));
    server.serve(method, "/b.zip", answer);
    server.serve("/c.zip", Response::ok("third"));
    QVERIFY(run.offer({{"a", "http://127.0.0.1/a.zip"},
                       {"b", "http://127.0.0.1/b.zip"},
                       {"c", "http://127.0.0.1/c.zip"}}));

    run.engine.beginDownload();
    QTRY_VERIFY(run.over());
    QVERIFY(run.staysQuiet(server));
    QCOMPARE(run.events.last(), "error " + text);
    QCOMPARE(run.count("error"), 1);
    QCOMPARE(run.count("finished"), 0);
    QVERIFY(!QFile::exists(run.file("b.zip")));
    QCOMPARE(server.requestLines(), requests);
    if (method == "HEAD")
        QCOMPARE(run.events.size(), 1);
    else
        QCOMPARE(readFile(run.file("a.zip")), QByteArray("first"));
}

void TestDownload::nestedPackagePathGetsItsDirectories()
{
    EngineRun run;
    QVERIFY(run.ready);
    HttpTestServer &server = run.packageServer();
    server.serve("/updates/2.0/im-core.zip", Response::ok("core"));
    QVERIFY(run.offer({{"im-core", "http://127.0.0.1/updates/2.0/im-core.zip"}}));
    QVERIFY(!QFileInfo::exists(run.file("updates")));

    run.engine.beginDownload();
    QTRY_VERIFY(run.over());
    QCOMPARE(run.events.last(), QStringLiteral("finished"));
    // The name the installer opens: download directory, "/", then the address's path.
    QCOMPARE(readFile(run.dir() + "//updates/2.0/im-core.zip"), QByteArray("core"));
}

void TestDownload::progressWithoutAnySize()
{
    EngineRun run;
    QVERIFY(run.ready);
    HttpTestServer &server = run.packageServer();
    Response first = Response::ok(QByteArray(3000, 'a'));
    first.announceLength = false;
    first.pieces = {1000, 1000};
    Response second = first;
    server.serve("/a.zip", first);
    server.serve("/b.zip", second);
    QVERIFY(run.offer({{"a", "http://127.0.0.1/a.zip"}, {"b", "http://127.0.0.1/b.zip"}}));
    connect(&run.engine, &VornUpdaterEngine::downloadProgress, &server,
            &HttpTestServer::releasePiece);

    run.engine.beginDownload();
    QTRY_VERIFY(run.over());
    QCOMPARE(run.events.takeLast(), QStringLiteral("finished"));
    QCOMPARE(run.events.takeLast(), QStringLiteral("progress 100"));
    const QList<int> percents = run.percents();
    QVERIFY(percents.size() >= 6);
    QCOMPARE(percents.count(0), percents.size());
}

// The sizes the update server announced do not fit: refused before anything is fetched.
void TestDownload::downloadDirectoryRefusedFirst_data()
{
    QTest::addColumn<bool>("leftover");
    QTest::addColumn<QString>("text");
    QTest::newRow("too little room")
        << false
        << "The download directory %1 has room for 1 MB, but the updates need 3 MB, so no "
           "update is downloaded.";
    // A file system mounted on a leftover's directory: its rmdir fails even as root. Entries
    // that can go lie on both sides of it.
    QTest::newRow("a leftover that cannot be removed")
        << true
        << "The download directory %1 cannot be emptied (Device or resource busy), so no update "
           "is downloaded.";
}

// Whatever stands in the way, it is found before a single request.
void TestDownload::downloadDirectoryRefusedFirst()
{
    QFETCH(bool, leftover);
    QFETCH(QString, text);
    EngineRun run(EngineRun::settings(), nullptr, leftover ? QByteArray() : "1m");
    QVERIFY(run.ready);
    std::optional<SmallDisk> busy;
    if (leftover) {
        for (const char *name :
             {"a.txt", "b/inner.txt", "c/d/inner.txt", "x/inner.txt", "y/z/inner.txt", "zz.txt"})
            QVERIFY(writeFile(run.dir() + name, "left by an earlier run"));
        QVERIFY(QDir().mkpath(run.dir() + "m/busy"));
        busy.emplace(run.dir() + "m/busy");
    }
    if (leftover ? !busy->isMounted() : !run.onSmallDisk())
        QSKIP("needs a private mount namespace for a small disk");
    HttpTestServer &server = run.packageServer();
    QVERIFY(run.offer({{"small", {}, "<size>1000</size>"}, {"big", {}, "<size>2000000</size>"}}));

    run.engine.beginDownload();
    QTRY_VERIFY(run.over());
    QCOMPARE(run.events, QStringList({"error " + text.arg(QDir::cleanPath(run.dir()))}));
    QVERIFY(server.requests().isEmpty());
}

void TestDownload::fullDiskFailsOnce()
{
    EngineRun run(EngineRun::settings(), nullptr, "1m");
    QVERIFY(run.ready);
    if (!run.onSmallDisk())
        QSKIP("needs a private mount namespace to fill a small disk");
    HttpTestServer &server = run.packageServer();
    server.serve("/small.zip", Response::ok("fits"));
    server.serve("/big.zip", Response::generated(4 * 1024 * 1024));
    server.serve("/after.zip", Response::ok("after"));
    QVERIFY(run.offer({{"small", "http://127.0.0.1/small.zip"},
                       {"big", "http://127.0.0.1/big.zip"},
                       {"after", "http://127.0.0.1/after.zip"}}));

    run.engine.beginDownload();
    QTRY_VERIFY(run.over());
    QVERIFY(run.staysQuiet(server));
    QCOMPARE(run.events.last(),
             QStringLiteral("error Package big cannot be stored in the download directory (No "
                            "space left on device)."));
    QCOMPARE(run.count("error"), 1);
    // The first failed write ends the transfer: the rest of the package is not fetched.
    QVERIFY(run.percents().isEmpty() || run.percents().last() < 50);
    QCOMPARE(run.count("finished"), 0);
    QCOMPARE(readFile(run.file("small.zip")), QByteArray("fits"));
    QVERIFY(!QFile::exists(run.file("big.zip")));
    QVERIFY(!server.requestLines().contains("GET /after.zip"));
}

void TestDownload::reportOfTheRun_data()
{
    QTest::addColumn<QByteArray>("children"); // of the offer
    QTest::addColumn<int>("status"); // of the package server's answer; 0: no download at all
    QTest::addColumn<QByteArray>("verdict");
    QTest::addColumn<bool>("isNew"); // to the installation, which has no version of it before
    QTest::newRow("installed") << QByteArray() << 200
                               << QByteArray(R"(outcome="installed" reason="none")") << false;
    QTest::newRow("refused by its digest")
        << "<sha256>" + QByteArray(64, '0') + "</sha256>" << 200
        << QByteArray(R"(outcome="refused" reason="refused")") << false;
    QTest::newRow("download failed")
        << QByteArray() << 404 << QByteArray(R"(outcome="download-failed" reason="network")")
        << false;
    QTest::newRow("cancelled by the user")
        << QByteArray() << 0 << QByteArray(R"(outcome="cancelled" reason="cancelled")") << false;
    QTest::newRow("a new component, without a version before")
        << QByteArray() << 200 << QByteArray(R"(outcome="installed" reason="none")") << true;
}

// Every outcome of a real run reaches the update server, with these fields and nothing else.
void TestDownload::reportOfTheRun()
{
    QFETCH(QByteArray, children);
    QFETCH(int, status);
    QFETCH(QByteArray, verdict);
    QFETCH(bool, isNew);
    QTemporaryDir state;
    QList<QByteArray> received;
    {
        EngineRun run(reportingSettings(state.path()));
        QVERIFY(run.ready);
        run.packageServer().serve("/core.zip",
                                  status == 404 ? Response::withStatus(404, "Not Found")
                                                : Response::ok(pluginPackage("new")));
        run.installWhenDownloaded();
        QVERIFY(run.offer({{"core", {}, children, "2.0", {}, {}, !isNew}}));
        // The update server's exchange is over: the receiver takes its port.
        ReportReceiver receiver;
        QVERIFY(receiver.listen());
        run.engine.beginDownload();
        if (status == 0)
            run.engine.abortDownload();
        else
            QTRY_VERIFY(run.installed() || run.count("error") > 0);
        received = receiver.reports(1);
        QCOMPARE(receiver.others(), 0);
    }
    QByteArray expected = reportOf(verdict);
    if (isNew)
        expected.replace(R"(from="1.0" )", "");
    QCOMPARE(received, QList<QByteArray> {expected});
    // Taken: nothing waits.
    QCOMPARE(reportFiles(state.path()), QStringList());
}

void TestDownload::reportKeptUntilTaken_data()
{
    QTest::addColumn<QByteArray>("server"); // when the run ends
    QTest::newRow("nothing listens") << QByteArray("none");
    QTest::newRow("the server does not take it") << QByteArray("refusing");
    QTest::newRow("the server never answers: the run's end does not wait") << QByteArray("silent");
}

// A report the server did not take waits in the state directory, and goes after the next
// check's exchange.
void TestDownload::reportKeptUntilTaken()
{
    QFETCH(QByteArray, server);
    QTemporaryDir state;
    RunSettings settings = reportingSettings(state.path());
    // Far beyond the test's time, so that waiting for the silent server would show.
    settings.reportDeadlineMs = 600000;
    QElapsedTimer ran;
    {
        // Takes the connection and the report into the kernel's buffers and never reads, past
        // the run's end.
        QTcpServer silent;
        EngineRun run(settings);
        ReportReceiver refusing(false);
        QVERIFY(run.ready);
        QVERIFY(run.offer({{"core"}}));
        if (server == "refusing")
            QVERIFY(refusing.listen());
        else if (server == "silent")
            QVERIFY(silent.listen(QHostAddress::LocalHost, 443));
        ran.start();
        run.engine.beginDownload();
        run.engine.abortDownload();
        if (server == "refusing")
            QCOMPARE(refusing.reports(1).size(), 1);
    }
    QVERIFY2(ran.elapsed() < settings.reportDeadlineMs / 10,
             qPrintable(QString::number(ran.elapsed())));
    const QStringList kept = reportFiles(state.path());
    QCOMPARE(kept.size(), 1);
    QCOMPARE(QFileInfo(state.filePath(QStringLiteral("reports/")) + kept.constFirst()).permissions()
                 & 0x0777,
             QFileDevice::Permissions(0x0600));

    ReportReceiver receiver;
    QVERIFY(receiver.listen());
    {
        EngineRun next(settings);
        QVERIFY(next.ready);
        QVERIFY(StandInMessenger::writeAskingFor(replyOffering({{"core"}})));
        // The receiver closes the check's exchange: no update now, but the report goes.
        QVERIFY(next.engine.checkUpdates().isFailure());
    }
    QCOMPARE(receiver.reports(1),
             QList<QByteArray> {reportOf(R"(outcome="cancelled" reason="cancelled")")});
    QCOMPARE(receiver.others(), 1);
    QCOMPARE(reportFiles(state.path()), QStringList());
}

void TestDownload::reportsTurnedOff_data()
{
    QTest::addColumn<QString>("turnedOffBy");
    QTest::newRow("by the build") << "build";
    QTest::newRow("by VORN_NO_REPORTS=1") << "environment";
    QTest::newRow("by the file no-reports") << "file";
    QTest::newRow("by the file in XDG_CONFIG_HOME") << "config home";
}

// Turned off, a report is neither sent nor kept.
void TestDownload::reportsTurnedOff()
{
    QFETCH(QString, turnedOffBy);
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("VORN_NO_REPORTS"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    if (turnedOffBy == u"environment")
        environment.insert(QStringLiteral("VORN_NO_REPORTS"), QStringLiteral("1"));
    if (turnedOffBy == u"file")
        QVERIFY(writeFile(home.filePath(QStringLiteral(".config/vorn-updater/no-reports")), ""));
    if (turnedOffBy == u"config home") {
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("c")));
        QVERIFY(writeFile(home.filePath(QStringLiteral("c/vorn-updater/no-reports")), ""));
    }
    RunSettings settings = Startup::settingsOf(environment);
    QCOMPARE(settings.installReports, turnedOffBy == u"build");
    // As a build with VORN_INSTALL_REPORTS=OFF makes it.
    settings.installReports = false;
    settings.serverTimeoutMs = 10000;

    ReportReceiver receiver;
    {
        EngineRun run(settings);
        QVERIFY(run.ready);
        QVERIFY(run.offer({{"core"}}));
        QVERIFY(receiver.listen());
        run.engine.beginDownload();
        run.engine.abortDownload();
    }
    QCOMPARE(receiver.reports(1, 1000), QList<QByteArray>());
    QCOMPARE(reportFiles(settings.stateDirectory), QStringList());
}

QTEST_MAIN(TestDownload)
#include "tst_download.moc"
