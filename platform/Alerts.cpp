#include "platform/Alerts.h"

#include "platform/Display.h"
#include "platform/Logging.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

namespace platform {
namespace {

class MessageBoxAlerts final : public Alerts {
public:
    int runModal(const Alert& alert) override {
        qCInfo(lcApp).noquote() << "Alert:" << alert.messageText << "-" << alert.informativeText;
        if (!hasDisplay() || alert.buttons.isEmpty())
            return 0;

        QMessageBox box;
        switch (alert.style) {
        case Alert::Style::Informational:
            box.setIcon(QMessageBox::Information);
            break;
        case Alert::Style::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case Alert::Style::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
        }
        box.setText(alert.messageText);
        box.setInformativeText(alert.informativeText);
        QList<QAbstractButton*> buttons;
        for (const QString& title : alert.buttons)
            buttons << box.addButton(title, buttons.isEmpty() ? QMessageBox::AcceptRole
                                                              : QMessageBox::RejectRole);
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
        box.exec();
        const int chosen = int(buttons.indexOf(box.clickedButton()));
        return chosen < 0 ? int(buttons.size()) - 1 : chosen;
    }
};

Alerts* replacement = nullptr;

} // namespace

Alerts& Alerts::shared() {
    static MessageBoxAlerts system;
    return replacement ? *replacement : system;
}

void Alerts::setShared(Alerts* alerts) {
    replacement = alerts;
}

} // namespace platform
