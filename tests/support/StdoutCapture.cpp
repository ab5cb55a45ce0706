#include "tests/support/StdoutCapture.h"

#include <cstdio>
#include <unistd.h>

StdoutCapture::StdoutCapture() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    file_.open();
    ::dup2(file_.handle(), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    restore();
}

QByteArray StdoutCapture::text() {
    restore();
    QFile printed(file_.fileName());
    return printed.open(QIODevice::ReadOnly) ? printed.readAll() : QByteArray();
}

void StdoutCapture::restore() {
    if (saved_ < 0)
        return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
}
