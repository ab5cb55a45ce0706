// Presents one floating notice panel (or, given "window", a rounded
// first-run window frame) on the X display in $DISPLAY, prints its window id
// on a line of its own and stays until it is ended.
#include "ui/FloatingNoticePanel.h"
#include "ui/RoundedWindow.h"

#include <QApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget* shown = nullptr;
    if (argc > 1 && QByteArrayView(argv[1]) == "window") {
        auto* window =
            new ui::RoundedWindow({QSize(540, 480), QColor(15, 15, 18), 20, Qt::transparent});
        window->makeKeyAndOrderFront();
        shown = window;
    } else {
        auto* panel = new ui::FloatingNoticePanel(QSize(300, 110), std::chrono::minutes(10));
        panel->present(nullptr);
        shown = panel;
    }
    QTextStream(stdout) << shown->winId() << Qt::endl;
    return app.exec();
}
