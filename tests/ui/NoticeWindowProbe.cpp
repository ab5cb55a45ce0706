// Presents one floating notice panel on the X display in $DISPLAY, prints its
// window id on a line of its own and stays until it is ended.
#include "ui/FloatingNoticePanel.h"

#include <QApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto* panel = new ui::FloatingNoticePanel(QSize(300, 110), std::chrono::minutes(10));
    panel->present(nullptr);
    QTextStream(stdout) << panel->winId() << Qt::endl;
    return app.exec();
}
