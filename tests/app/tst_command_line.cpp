// The window program's own options: which arguments are ours and which go to
// Qt, --help and --version answered by the real program without a display,
// and --port choosing the port of the port dialog (built as main() builds the
// window), with a chooser wide enough for the whole name.

#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main_tab.h"
#include "app/main_window.h"
#include "app/pages/home_tab.h"
#include "app/shell/log_box_base.h"
#include "app/shell/uart_setting.h"
#include "app/style/widget_configs.h"
#include "board_sim.h"
#include "link/link_fixtures.h"
#include "mw/bkl52x_system.h"
#include "mw/system_mod.h"
#include "phy/uart_shared_state.h"

#ifndef BKL52X_PROGRAM
#error "BKL52X_PROGRAM: the built window program, set in the top-level CMakeLists.txt"
#endif

using namespace std::chrono_literals;

// Lets the enum be a column type of the parse table.
Q_DECLARE_METATYPE(CommandLine::Action)

namespace {

// An argv that lives as long as the test needs it.
class Argv {
public:
    explicit Argv(const QStringList& args)
    {
        // All strings are stored before the first pointer is taken. A growing vector moves its
        // strings, and a short string keeps its characters inside the object, so pointers
        // collected in the same loop could be left dangling.
        for (const QString& a : args)
            m_storage.push_back(a.toStdString());
        for (std::string& s : m_storage)
            m_pointers.push_back(s.data());
        // The closing null that a real argv has at index argc. It is not part of argc(), which
        // counts the stored strings.
        m_pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(m_storage.size()); }
    char** argv() { return m_pointers.data(); }

private:
    std::vector<std::string> m_storage;
    std::vector<char*> m_pointers;
};

// Goes by qtArgc(), so the closing null in qtArgv is not read as a string.
QStringList qtArguments(const CommandLine& c)
{
    QStringList args;
    for (int i = 0; i < c.qtArgc(); ++i)
        args << QString::fromLocal8Bit(c.qtArgv[static_cast<std::size_t>(i)]);
    return args;
}

// What main() builds from a command line, on a given transport.
struct Program {
    // The members depend on the ones above them: the module is built on the transport and the
    // window on the module. Destruction runs in reverse, so the window goes first; keep this
    // order.
    CommandLine options;
    std::shared_ptr<UartSharedState> transport;
    std::unique_ptr<System_Mod> module;
    std::unique_ptr<MainWindow> window;

    Program(const QStringList& args, std::shared_ptr<UartSharedState> link) : transport(std::move(link))
    {
        Argv argv(args);
        options = parseCommandLine(argv.argc(), argv.argv());
        transport->debugSink().setOutput(nullptr);
        module = std::make_unique<System_Mod>(transport);
        window = std::make_unique<MainWindow>(*module);
        // The options are applied once the window and its dialog exist but before it is shown, so
        // the first thing on the screen already has the chosen port.
        applyCommandLine(options, *window);
        window->showMaximized();
    }
    UARTSetting& dialog() { return *window->Main_Tab_Widget->uart_dialog; }
    Home_Tab& home() { return *window->Main_Tab_Widget->Home_Widget; }
};

// A machine with two controller boards plugged in, under a temporary root.
struct TwoBoards {
    // Must stay above `fs`, which is built from its path. The directory is then also removed last.
    QTemporaryDir dir;
    linktest::FakeSysfs fs{dir.path().toStdString()};
    TwoBoards()
    {
        // Each board is a USB device with its own serial text and one tty below it. Both have the
        // same ids, so only the names and serials tell them apart.
        fs.addUsbDevice("usb1/1-1", "0d28", "0204", std::string("A1"));
        fs.addTty("ttyACM0", "usb1/1-1/1-1:1.1", "usb");
        fs.addUsbDevice("usb1/1-2", "0d28", "0204", std::string("B2"));
        fs.addTty("ttyACM1", "usb1/1-2/1-2:1.1", "usb");
    }
    QString dev(const char* name) const { return QString::fromStdString(fs.devRoot() + "/" + name); }
    std::shared_ptr<UartSharedState> transport() const
    {
        // Both roots point into the temporary directory, so the port list holds these two boards
        // and none of the real machine's ports. The object has to outlive a program that uses the
        // transport.
        return std::make_shared<UartSharedState>(0ms, fs.ttyRoot(), fs.devRoot());
    }
};

} // namespace

class tst_CommandLine : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void realProgramAnswersWithoutDisplay_data();
    void realProgramAnswersWithoutDisplay();
    void portOption_choosesThePort_data();
    void portOption_choosesThePort();
    void portOption_connectWithOnePress();
    void chooserShowsTheWholeName_data();
    void chooserShowsTheWholeName();
};

// The first argument is the program name, and it stays first in what Qt gets, even in the error
// rows. Those rows also expect an empty port, so a refused value must not be left in the result.
void tst_CommandLine::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<CommandLine::Action>("action");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QStringList>("toQt");

    using A = CommandLine::Action;
    QTest::newRow("no arguments: run, Qt gets the program name")
        << QStringList{"bkl52x"} << A::Run << "" << QStringList{"bkl52x"};
    QTest::newRow("Qt's own arguments pass untouched, in order")
        << QStringList{"bkl52x", "-platform", "offscreen", "-style", "Fusion", "--reverse"} << A::Run << ""
        << QStringList{"bkl52x", "-platform", "offscreen", "-style", "Fusion", "--reverse"};
    QTest::newRow("--port PATH is ours, the rest stays in order")
        << QStringList{"bkl52x", "-platform", "offscreen", "--port", "/tmp/bkl52x-sim-port", "-style", "Fusion"}
        << A::Run << "/tmp/bkl52x-sim-port" << QStringList{"bkl52x", "-platform", "offscreen", "-style", "Fusion"};
    QTest::newRow("--port=PATH") << QStringList{"bkl52x", "--port=/dev/bkl52x-board"} << A::Run
                                 << "/dev/bkl52x-board" << QStringList{"bkl52x"};
    QTest::newRow("a path with blanks stays one path")
        << QStringList{"bkl52x", "--port", "/tmp/my board"} << A::Run << "/tmp/my board" << QStringList{"bkl52x"};
    // Both options vanish with their values from Qt's list, not only the one that counts.
    QTest::newRow("the last --port counts")
        << QStringList{"bkl52x", "--port", "/dev/ttyACM0", "--port", "/dev/ttyACM1"} << A::Run << "/dev/ttyACM1"
        << QStringList{"bkl52x"};
    QTest::newRow("--help") << QStringList{"bkl52x", "--help"} << A::Help << "" << QStringList{"bkl52x"};
    QTest::newRow("-h") << QStringList{"bkl52x", "-h"} << A::Help << "" << QStringList{"bkl52x"};
    QTest::newRow("--version") << QStringList{"bkl52x", "--version"} << A::Version << ""
                               << QStringList{"bkl52x"};
    // --version stands before --help here, so the result cannot come from taking the first option
    // found.
    QTest::newRow("--help wins over --version and Qt arguments")
        << QStringList{"bkl52x", "-platform", "xcb", "--version", "--help"} << A::Help << ""
        << QStringList{"bkl52x", "-platform", "xcb"};
    QTest::newRow("--port without a path is an error")
        << QStringList{"bkl52x", "--port"} << A::Error << "" << QStringList{"bkl52x"};
    QTest::newRow("--port= with an empty path is an error")
        << QStringList{"bkl52x", "--port="} << A::Error << "" << QStringList{"bkl52x"};
    // An option where the path belongs: the path is missing, the option stays one.
    QTest::newRow("--port followed by Qt's option is an error")
        << QStringList{"bkl52x", "--port", "-platform", "offscreen"} << A::Error << ""
        << QStringList{"bkl52x", "-platform", "offscreen"};
    QTest::newRow("--port=-name is an error")
        << QStringList{"bkl52x", "--port=-platform"} << A::Error << "" << QStringList{"bkl52x"};
    // Only a dash at the very beginning makes a value look like an option; "./-port" begins with a
    // dot.
    QTest::newRow("a path that only contains a dash is a path")
        << QStringList{"bkl52x", "--port", "./-port", "-platform", "offscreen"} << A::Run << "./-port"
        << QStringList{"bkl52x", "-platform", "offscreen"};
    // Unlike -platform in the row further up, "-5" is used up as the value: it is refused but does
    // not reach Qt's list. The arguments after it still do.
    QTest::newRow("--port followed by a negative number: taken and refused as a path")
        << QStringList{"bkl52x", "--port", "-5", "-platform", "offscreen"} << A::Error << ""
        << QStringList{"bkl52x", "-platform", "offscreen"};
    QTest::newRow("a lone dash after --port is taken as its value, and refused")
        << QStringList{"bkl52x", "--port", "-"} << A::Error << "" << QStringList{"bkl52x"};
    // "--portal" shares its beginning with --port and must not be matched by prefix; "-v" is not a
    // short form of --version.
    QTest::newRow("Qt's -version-like words are not ours")
        << QStringList{"bkl52x", "-v", "--portal"} << A::Run << "" << QStringList{"bkl52x", "-v", "--portal"};
}

void tst_CommandLine::parse()
{
    QFETCH(QStringList, args);
    QFETCH(CommandLine::Action, action);
    QFETCH(QString, port);
    QFETCH(QStringList, toQt);

    Argv argv(args);
    const CommandLine c = parseCommandLine(argv.argc(), argv.argv());
    QCOMPARE(c.action, action);
    QCOMPARE(c.port, port);
    QCOMPARE(qtArguments(c), toQt);
    // The list for Qt must end in a null pointer, like any argv.
    QCOMPARE(c.qtArgv.back(), nullptr);
    // An error text is present exactly when the action is Error: an Error without a text fails,
    // and so does a text with any other action.
    QCOMPARE(c.error.isEmpty(), action != CommandLine::Action::Error);
}

void tst_CommandLine::realProgramAnswersWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutPattern");
    QTest::addColumn<QString>("stderrPattern");

    // Escaped because a dot in the version number would otherwise match any character.
    const QString version = QRegularExpression::escape(versionText());
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "^" + version + "\n$" << "^$";
    // Naming xcb while there is no display would make the start of Qt's window system fail, so a
    // clean answer shows that the option is handled before that.
    QTest::newRow("--version with Qt arguments")
        << QStringList{"-platform", "xcb", "--version"} << 0 << "^" + version + "\n$" << "^$";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "^Usage: bkl52x \\[--port PATH\\].*--version" << "^$";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << "^Usage: bkl52x " << "^$";
    // Errors leave standard output empty, put the message on standard error and end with code 2.
    QTest::newRow("--port without a path") << QStringList{"--port"} << 2 << "^$" << "^bkl52x: --port needs a path\n";
    QTest::newRow("--port followed by -platform offscreen")
        << QStringList{"--port", "-platform", "offscreen"} << 2 << "^$"
        << "^bkl52x: --port needs a path, not the option '-platform'\n";
    QTest::newRow("--port followed by a long option")
        << QStringList{"--port", "--reverse"} << 2 << "^$" << "^bkl52x: --port needs a path, not the option '--reverse'\n";
    QTest::newRow("--port=VALUE that begins with a dash")
        << QStringList{"--port=-x"} << 2 << "^$" << "^bkl52x: --port needs a path, not the option '-x'\n";
    // Lines indented by 16 blanks are taken as the continuation of the --port text and may change
    // freely. The other two options must follow directly, with an empty line after them.
    QTest::newRow("--help lists each option")
        << QStringList{"--help"} << 0
        << "\nOptions:\n  --port PATH   open the port dialog[^\n]*\n( {16}[^\n]*\n)*"
           "  -h, --help    show this text and exit\n  --version     show the version and exit\n\n"
        << "^$";
}

void tst_CommandLine::realProgramAnswersWithoutDisplay()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutPattern);
    QFETCH(QString, stderrPattern);

    // The version in the project and the one the program prints are one.
    QVERIFY(versionText().startsWith(QStringLiteral("bkl52x ")));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well, because a test run under "offscreen" would otherwise hand the
    // program a platform that works without a display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(BKL52X_PROGRAM), args);
    // Also false when the program could not be started. A program that opened its window instead
    // of answering would run into the ten seconds.
    QVERIFY2(program.waitForFinished(10000), "the program did not end by itself");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    // Here a dot also matches line breaks, so the usage pattern can reach from the first line down
    // to --version. The patterns for standard error need no such reach.
    QVERIFY2(QRegularExpression(stdoutPattern, QRegularExpression::DotMatchesEverythingOption).match(out).hasMatch(),
             qPrintable(out));
    QVERIFY2(QRegularExpression(stderrPattern).match(err).hasMatch(), qPrintable(err));
    // Compared after the texts, so that a failing run first shows what the program printed.
    QCOMPARE(program.exitCode(), exitCode);
}

// An unlisted name leaves the index at 0 and only replaces the text. The selection is logged just
// in the row where the index really changes.
void tst_CommandLine::portOption_choosesThePort_data()
{
    QTest::addColumn<QString>("port"); // "ttyACM0"/"ttyACM1" stand for the listed ports
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("logsSelection");

    QTest::newRow("without --port the first listed port") << "" << 0 << false;
    QTest::newRow("a listed port is selected in the list") << "ttyACM1" << 1 << true;
    QTest::newRow("the port that is current anyway") << "ttyACM0" << 0 << false;
    QTest::newRow("an unlisted name is put in as typed") << "/tmp/bkl52x-sim-port" << 0 << false;
}

void tst_CommandLine::portOption_choosesThePort()
{
    QFETCH(QString, port);
    QFETCH(int, index);
    QFETCH(bool, logsSelection);

    TwoBoards machine;
    // Only short names that begin with "tty" are turned into paths under the temporary root; the
    // others are used as given, and an empty one means that --port is left out.
    const QString path = port.startsWith(QLatin1String("tty")) ? machine.dev(qPrintable(port)) : port;
    QStringList args{"bkl52x"};
    if (!path.isEmpty())
        args << "--port" << path;
    Program program(args, machine.transport());
    QVERIFY(QTest::qWaitForWindowExposed(program.window.get()));

    Setting_Cbox* chooser = program.dialog().COM_cbox;
    // Holds in all rows, so a name that is not listed does not become a third entry.
    QCOMPARE(chooser->count(), 2);
    QCOMPARE(chooser->itemText(0), machine.dev("ttyACM0"));
    // The user presses the home page's connect button: the dialog shows the port.
    program.home().Activate_button->click();
    // click() has returned while the dialog is still open, so the home page shows it without
    // waiting for it to close.
    QVERIFY(program.dialog().isVisible());
    QCOMPARE(chooser->currentIndex(), index);
    QCOMPARE(chooser->currentText(), path.isEmpty() ? machine.dev("ttyACM0") : path);
    QCOMPARE(program.window->Main_Logs->toPlainText().contains(
                 QStringLiteral("Port setting selection: ") + path + QStringLiteral(" : 9600")),
             logsSelection);
    program.dialog().close();
}

void tst_CommandLine::portOption_connectWithOnePress()
{
    // Declared before the program so that the board is still there while the program is taken
    // down.
    BoardSim sim(BoardSimOptions{SimChip::BKL520, {}, nullptr});
    QVERIFY(sim.start());
    const QString path = QString::fromStdString(sim.slavePath());
    Program program({"bkl52x", "-platform", "offscreen", "--port", path},
                    std::make_shared<UartSharedState>());
    QVERIFY(QTest::qWaitForWindowExposed(program.window.get()));

    program.home().Activate_button->click();
    QVERIFY(program.dialog().isVisible());
    program.dialog().Connect_Button_->click(); // nothing typed
    // Checked right after the click without waiting, so connecting and closing the dialog have to
    // be finished when the button's click returns.
    QVERIFY(!program.dialog().isVisible());

    QVERIFY(program.window->BKL52X_System->connected_flag);
    QVERIFY(program.home().Activate_button->isChecked());
    // The connection flag does not say that the board has received everything yet. The lamp
    // belongs to these 37 frames, so it is looked at only after waiting for them.
    QVERIFY(sim.waitForReceived(37, 2000ms)); // identifier, versions, every register, the lamp
    QVERIFY(sim.lampOn(LED_GREEN));
    program.home().Activate_button->click(); // disconnect
    QVERIFY(!program.window->BKL52X_System->uart_open_flag);
}

// A name can come from --port before the dialog is shown or from the keyboard while it is open,
// and the chooser has to widen in both cases. The last row asks for more than the screen offers.
void tst_CommandLine::chooserShowsTheWholeName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("typed");
    QTest::addColumn<bool>("fitsOnScreen"); // the offscreen screen is 800 pixels wide

    const QString byId = QStringLiteral("/dev/serial/by-id/usb-Vendrel_BKL52X_Controller_A1B2C3D4-if00");
    QTest::newRow("simulated board's link, from --port") << "/tmp/bkl52x-sim-port" << false << true;
    QTest::newRow("stable by-id name, from --port") << byId << false << true;
    QTest::newRow("stable by-id name, typed") << byId << true << true;
    QTest::newRow("name wider than the screen: the dialog stays on it")
        << byId + QStringLiteral("-and-a-much-longer-tail-than-any-board-has") << true << false;
}

void tst_CommandLine::chooserShowsTheWholeName()
{
    QFETCH(QString, name);
    QFETCH(bool, typed);
    QFETCH(bool, fitsOnScreen);

    TwoBoards machine;
    QStringList args{"bkl52x"};
    if (!typed)
        args << "--port" << name;
    Program program(args, machine.transport());
    QVERIFY(QTest::qWaitForWindowExposed(program.window.get()));
    UARTSetting& dialog = program.dialog();
    program.home().Activate_button->click();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Setting_Cbox* chooser = dialog.COM_cbox;
    if (typed) {
        // Selecting everything makes the typed name replace the port already shown instead of
        // being added to it.
        chooser->lineEdit()->selectAll();
        QTest::keyClicks(chooser->lineEdit(), name);
    }
    QTRY_COMPARE(chooser->currentText(), name);
    // An empty rectangle means that the dialog has not been laid out yet, and the positions
    // compared below would mean nothing.
    QTRY_VERIFY(!dialog.layout()->geometry().isEmpty());
    QTest::qWait(50); // the dialog's relayout after a wider chooser

    // The line edit scrolls nothing away: the whole name fits its text area
    // (QLineEdit keeps 2 pixels each side and one for the cursor).
    QLineEdit* edit = chooser->lineEdit();
    // A name 300 pixels wide needs 301 with the cursor, and so a contents width of at least 305.
    // The comparison works both ways: the name marked as too long must really not fit, which
    // proves that the dialog was held back by the screen.
    const int textWidth = QFontMetrics(edit->font()).horizontalAdvance(name) + 1;
    QCOMPARE(textWidth <= edit->contentsRect().width() - 4, fitsOnScreen);
    // These two limits apply to each row, including the name that is cut off: the chooser stays
    // inside the dialog, and the dialog with its frame is no wider than the usable screen.
    QVERIFY(dialog.rect().contains(chooser->geometry()));
    QVERIFY(dialog.frameGeometry().width() <= dialog.screen()->availableGeometry().width());

    // The layout stays: the caption left of the chooser on one row, Connect
    // centred below them.
    const auto* caption = dialog.findChild<QLabel*>();
    QVERIFY(caption);
    QCOMPARE(caption->text(), QStringLiteral("Serial Port: "));
    QVERIFY(caption->geometry().right() < chooser->geometry().left());
    QVERIFY(qAbs(caption->geometry().center().y() - chooser->geometry().center().y()) <= 2);
    // The button's geometry is relative to its own parent, so it is moved into the dialog's
    // coordinates before it is compared with the chooser and the dialog's centre. Centring allows
    // 2 pixels for rounding.
    const QRect button = dialog.Connect_Button_->geometry().translated(
        dialog.Connect_Button_->parentWidget()->mapTo(&dialog, QPoint(0, 0)));
    QVERIFY(button.top() > chooser->geometry().bottom());
    QVERIFY(qAbs(button.center().x() - dialog.rect().center().x()) <= 2);
    dialog.close();
}

QTEST_MAIN(tst_CommandLine)
#include "tst_command_line.moc"
