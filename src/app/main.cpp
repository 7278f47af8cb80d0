// The evaluation application: the link objects exist once per process and
// outlive the window. Arguments other than the program's own options go to Qt.

#include <QApplication>

#include <memory>

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/style/picture_paths.h"
#include "mw/system_mod.h"
#include "phy/uart_shared_state.h"

int main(int argc, char* argv[])
{
    CommandLine options = parseCommandLine(argc, argv);
    // Help, version and usage errors are answered before anything needs a
    // display or a port.
    if (const int code = answerWithoutWindow(options); code >= 0)
        return code;

    auto transport = std::make_shared<UART_Shared_State>();
    System_Mod module(transport);

    enableHighDpiPictures();
    int qtArgc = options.qtArgc();
    QApplication app(qtArgc, options.qtArgv.data());
    MainWindow window(module);
    applyCommandLine(options, window);
    window.showMaximized();
    return app.exec();
}
