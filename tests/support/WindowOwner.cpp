#include "tests/support/WindowOwner.h"

#include <QFile>

namespace testsupport {

WindowOwner::WindowOwner(const QString& executableName)
    : executable_(dir_.filePath(executableName)) {
    QFile::copy(QStringLiteral(VEILSTONE_WINDOW_OWNER_PATH), executable_);
    QFile::setPermissions(executable_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

WindowOwner::~WindowOwner() {
    stop();
}

xcb_window_t WindowOwner::start(const QByteArray& display, const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    process_.setProcessEnvironment(environment);
    process_.start(executable_, arguments);
    if (!process_.waitForStarted(5000))
        return 0;
    while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
    }
    window_ = xcb_window_t(process_.readLine().trimmed().toUInt());
    return window_;
}

void WindowOwner::stop() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

} // namespace testsupport
