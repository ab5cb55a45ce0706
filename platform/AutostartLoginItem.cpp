#include "platform/AutostartLoginItem.h"

#include "BuildInfo.h"

#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <unistd.h>

namespace platform {
namespace {

// A desktop entry is a few hundred bytes; a larger file than this is not read.
constexpr qint64 kMaxDesktopEntryBytes = 64 * 1024;

// Characters that force an Exec argument into double quotes.
constexpr QStringView kReservedInExec = u" \t\n\"'\\><~|&;$*?#()`";

// Values of the [Desktop Entry] group; localized keys (Name[de]) are kept
// under their full name and never asked for.
QHash<QString, QString> readDesktopEntry(const QString& path) {
    QHash<QString, QString> values;
    const std::optional<QByteArray> bytes = files::readWhole(path, kMaxDesktopEntryBytes);
    if (!bytes)
        return values;
    bool inMainGroup = false;
    const QStringList lines = QString::fromUtf8(*bytes).split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inMainGroup || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (!values.contains(key)) // the first of repeated keys counts
            values.insert(key, line.mid(equals + 1).trimmed());
    }
    return values;
}

bool isTrue(const QString& value) {
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

bool isFalse(const QString& value) {
    return value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
}

// Undoes the escapes every desktop-entry string value may carry.
QString unescapeString(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case '\\':
            out += QLatin1Char('\\');
            break;
        default:
            out += c;
            out += next;
        }
    }
    return out;
}

QString escapeString(const QString& value) {
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool samePath(const QString& a, const QString& b) {
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    const QString canonicalB = QFileInfo(b).canonicalFilePath();
    if (!canonicalA.isEmpty() && !canonicalB.isEmpty())
        return canonicalA == canonicalB;
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// The target of the symbolic link at path, as written; empty when path is
// not a link.
QByteArray linkTarget(const QString& path) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return length > 0 ? QByteArray(target, length) : QByteArray();
}

// Makes path a symbolic link to target, in one step for its readers.
std::optional<QString> placeLink(const QString& path, const QByteArray& target) {
    const QByteArray final = QFile::encodeName(path);
    const QByteArray temporary = final + ".veilstone-link";
    ::unlink(temporary.constData());
    if (::symlink(target.constData(), temporary.constData()) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (::rename(temporary.constData(), final.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return QString::fromLocal8Bit(std::strerror(error));
    }
    return std::nullopt;
}

QString runningProgram() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

} // namespace

AutostartLoginItem::AutostartLoginItem(QString program)
    : program_(program.isEmpty() ? runningProgram() : std::move(program)) {
}

QString AutostartLoginItem::autostartFolder() {
    return folders::configHome() + QStringLiteral("/autostart");
}

QString AutostartLoginItem::entryPath() {
    return autostartFolder() + QStringLiteral("/veilstone.desktop");
}

QString AutostartLoginItem::execValue(const QString& program) {
    QString argument = program;
    argument.replace(QLatin1Char('%'), QLatin1String("%%"));
    const bool needsQuotes = std::any_of(argument.cbegin(), argument.cend(),
                                         [](QChar c) { return kReservedInExec.contains(c); });
    if (needsQuotes) {
        QString quoted = QStringLiteral("\"");
        for (const QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        argument = quoted + QLatin1Char('"');
    }
    return escapeString(argument);
}

QString AutostartLoginItem::programFromExec(const QString& exec) {
    const QString value = unescapeString(exec).trimmed();
    QString program;
    if (value.startsWith(QLatin1Char('"'))) {
        bool closed = false;
        for (qsizetype i = 1; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (c == QLatin1Char('\\') && i + 1 < value.size()) {
                program += value.at(++i);
            } else if (c == QLatin1Char('"')) {
                closed = true;
                break;
            } else {
                program += c;
            }
        }
        if (!closed)
            return QString();
    } else {
        const qsizetype end = value.indexOf(QRegularExpression(QStringLiteral("\\s")));
        program = end < 0 ? value : value.left(end);
    }
    return program.replace(QLatin1String("%%"), QLatin1String("%"));
}

LoginItemStatus AutostartLoginItem::status() const {
    if (program_.isEmpty() || !QFileInfo(program_).isFile())
        return LoginItemStatus::notFound;
    const QString path = entryPath();
    if (!QFileInfo::exists(path))
        return LoginItemStatus::notRegistered;
    const QHash<QString, QString> entry = readDesktopEntry(path);
    if (isTrue(entry.value(QStringLiteral("Hidden"))) ||
        isFalse(entry.value(QStringLiteral("X-GNOME-Autostart-enabled"))))
        return LoginItemStatus::notRegistered;
    const QString program = programFromExec(entry.value(QStringLiteral("Exec")));
    if (program.isEmpty() || !samePath(program, program_))
        return LoginItemStatus::notRegistered;
    return LoginItemStatus::enabled;
}

LoginItemOutcome AutostartLoginItem::registerService() {
    if (status() == LoginItemStatus::notFound)
        return LoginItemOutcome::failure(
            QStringLiteral("The Veilstone program could not be found at \"%1\".").arg(program_));
    const QString folder = autostartFolder();
    if (!folders::makePath(folder))
        return LoginItemOutcome::failure(
            QStringLiteral("The folder \"%1\" could not be created.").arg(folder));

    const QString path = entryPath();
    ReplacedEntry replaced{std::nullopt, linkTarget(path)};
    if (replaced.linkTarget.isEmpty() && QFileInfo::exists(path))
        replaced.contents = files::readWhole(path, kMaxDesktopEntryBytes);
    const QByteArray contents =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Veilstone\n"
                       "Comment=Hides secrets in code editors while the "
                       "screen is recorded or shared\n"
                       "Exec=%1\n"
                       "Icon=%2\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n")
            .arg(execValue(program_), QString::fromLatin1(buildinfo::kApplicationId))
            .toUtf8();
    if (const auto error = files::writeWhole(path, contents))
        return LoginItemOutcome::failure(
            QStringLiteral("\"%1\" could not be written: %2").arg(path, *error));
    replaced_ = std::move(replaced);
    qCInfo(lcPlatform).noquote() << "Login item written to" << path;
    return LoginItemOutcome::success();
}

LoginItemOutcome AutostartLoginItem::unregisterService() {
    const QString path = entryPath();
    QFile file(path);
    if (!file.exists())
        return LoginItemOutcome::success();
    if (!file.remove())
        return LoginItemOutcome::failure(
            QStringLiteral("\"%1\" could not be removed: %2").arg(path, file.errorString()));
    qCInfo(lcPlatform).noquote() << "Login item removed from" << path;
    return LoginItemOutcome::success();
}

LoginItemOutcome AutostartLoginItem::undoRegistration() {
    if (!replaced_)
        return LoginItemOutcome::success();
    const ReplacedEntry previous = *std::exchange(replaced_, std::nullopt);
    if (previous.linkTarget.isEmpty() && !previous.contents)
        return unregisterService();
    const QString path = entryPath();
    const std::optional<QString> error = previous.linkTarget.isEmpty()
                                             ? files::writeWhole(path, *previous.contents)
                                             : placeLink(path, previous.linkTarget);
    if (error)
        return LoginItemOutcome::failure(
            QStringLiteral("\"%1\" could not be put back: %2").arg(path, *error));
    qCInfo(lcPlatform).noquote() << "Login item put back as it was in" << path;
    return LoginItemOutcome::success();
}

QUrl AutostartLoginItem::settingsLocation() const {
    return QUrl::fromLocalFile(autostartFolder());
}

} // namespace platform
