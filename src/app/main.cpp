// The evaluation application: the link objects exist once per process and
// outlive the window; the process arguments go to Qt.

#include <QApplication>

#include <memory>

#include "app/main_window.h"
#include "mw/system_mod.h"
#include "phy/uart_shared_state.h"

int main(int argc, char* argv[])
{
    auto transport = std::make_shared<UART_Shared_State>();
    System_Mod module(transport);

    QApplication app(argc, argv);
    MainWindow window(module);
    window.showMaximized();
    return app.exec();
}
