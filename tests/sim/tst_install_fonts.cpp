// scripts/install_fonts.sh fetches one pinned version of the Barlow package
// and unpacks it only when its bytes match the pinned digest. A stand-in npm
// on PATH records what it was asked for and hands over a tarball of the
// package's layout made here, whose bytes are not the published ones.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString SCRIPT = QStringLiteral(BKL52X_INSTALL_FONTS_SCRIPT);

bool writeFile(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(bytes);
    f.close();
    return !executable || f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class tst_InstallFonts : public QObject {
    Q_OBJECT
private slots:
    void onlyThePinnedPackageIsUnpacked();
};

void tst_InstallFonts::onlyThePinnedPackageIsUnpacked()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());

    // A tarball laid out as the published package is.
    const QString tree = work.filePath(QStringLiteral("tree"));
    QVERIFY(writeFile(tree + QStringLiteral("/package/800ExtraBold/Barlow_800ExtraBold.ttf"), "not the font"));
    QVERIFY(writeFile(tree + QStringLiteral("/package/900Black/Barlow_900Black.ttf"), "not the font either"));
    QVERIFY(writeFile(tree + QStringLiteral("/package/LICENSE_FONT"), "licence"));
    const QString tarball = work.filePath(QStringLiteral("barlow.tgz"));
    QCOMPARE(QProcess::execute(QStringLiteral("tar"), {QStringLiteral("-czf"), tarball, QStringLiteral("-C"), tree,
                                                       QStringLiteral("package")}),
             0);

    const QString bin = work.filePath(QStringLiteral("bin"));
    const QString asked = work.filePath(QStringLiteral("npm-args"));
    QVERIFY(writeFile(bin + QStringLiteral("/npm"),
                      QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\ncp '%2' ./barlow-x.tgz\n").arg(asked, tarball).toUtf8(),
                      true));

    const QString dest = work.filePath(QStringLiteral("fonts"));
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    script.setProcessEnvironment(env);
    script.start(QStringLiteral("bash"), {SCRIPT, QStringLiteral("--fetch"), dest, QStringLiteral("--no-apt")});
    QVERIFY(script.waitForFinished(60000));
    const QString err = QString::fromUtf8(script.readAllStandardError());

    // A failure to get the fonts is a notice: the build goes on without them.
    QCOMPARE(script.exitCode(), 0);
    QVERIFY2(err.contains(QStringLiteral("does not match its pinned digest")), qPrintable(err));
    QCOMPARE(readAll(asked).trimmed(), QStringLiteral("pack --silent @expo-google-fonts/barlow@0.4.1"));
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/Barlow_800ExtraBold.ttf")));
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/Barlow_900Black.ttf")));
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/OFL.txt")));
}

QTEST_GUILESS_MAIN(tst_InstallFonts)
#include "tst_install_fonts.moc"
