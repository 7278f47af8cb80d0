// The evaluation application: the link objects exist once per process and
// outlive the window. Arguments other than the program's own options go to Qt.

#include <QApplication>

#include <csignal>
#include <cstdio>

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/style/picture_paths.h"
#include "session/session_link.h"

int main(int argc, char* argv[])
{
    // A file size limit (ulimit -f) makes a write fail with EFBIG instead of
    // ending the program, so the recorder keeps its file whole and says why.
    std::signal(SIGXFSZ, SIG_IGN);
    CommandLine options = parseCommandLine(argc, argv);
    // Help, version and usage errors are answered before anything needs a
    // display or a port.
    if (const int code = answerWithoutWindow(options); code >= 0)
        return code;

    // The transport and the system module, once per process and before the
    // window; the window builds the system object on the module. The frame
    // lines go to standard output.
    SessionLink link(SessionLink::kDefaultOpenWait, stdout, SessionLink::SystemObject::ModuleOnly);

    enableHighDpiPictures();
    int qtArgc = options.qtArgc();
    QApplication app(qtArgc, options.qtArgv.data());
    // The program's settings (the network ports used last) live in
    // ~/.config/bkl52x/bkl52x.conf.
    QCoreApplication::setOrganizationName(QStringLiteral("bkl52x"));
    QCoreApplication::setApplicationName(QStringLiteral("bkl52x"));
    MainWindow window(link.module());
    applyCommandLine(options, window);
    window.showMaximized();
    return app.exec();
}
