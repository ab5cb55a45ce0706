#include "onboarding/EditorSettingsAssociation.h"

#include "platform/Files.h"
#include "platform/Folders.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMutex>

#include <algorithm>
#include <map>
#include <memory>
#include <span>

#include <sys/stat.h>
#include <unistd.h>

namespace editorsettings {
namespace {

constexpr const char* kConfigEditorAssociations[] = {
    ".env",
    ".env.*",
    "*.env",
    ".envrc",
    "**/secrets.json",
    "**/secrets.jsonc",
    "**/credentials.json",
    "**/credentials.jsonc",
    "**/keys.json",
    "**/keys.jsonc",
    "**/auth.json",
    "**/auth.jsonc",
    "**/config.json",
    "**/config.jsonc",
    "**/config.production.json",
    "**/config.production.jsonc",
    "**/config.local.json",
    "**/config.local.jsonc",
    "**/service-account.json",
    "**/service-account.jsonc",
    "**/firebase-admin.json",
    "**/firebase-admin.jsonc",
    "**/google-credentials.json",
    "**/google-credentials.jsonc",
    "**/aws-credentials.json",
    "**/aws-credentials.jsonc",
    "**/env.json",
    "**/env.jsonc",
    "**/config/*.json",
    "**/config/*.jsonc",
    "**/configs/*.json",
    "**/configs/*.jsonc",
    "**/settings/*.json",
    "**/settings/*.jsonc",
    "**/secrets/*.json",
    "**/secrets/*.jsonc",
    "**/credentials/*.json",
    "**/credentials/*.jsonc",
    "*.yaml",
    "*.yml",
    "*.sh",
    "*.bash",
};
constexpr const char* kTomlEditorAssociations[] = {
    "**/config.toml",         "**/settings.toml",      "**/secrets.toml",    "**/credentials.toml",
    "**/keys.toml",           "**/auth.toml",          "**/production.toml", "**/local.toml",
    "**/*.secrets.toml",      "**/*.credentials.toml", "**/config/*.toml",   "**/settings/*.toml",
    "**/environments/*.toml",
};
constexpr const char* kPythonEditorAssociations[] = {
    "**/config.py",
    "**/settings.py",
    "**/constants.py",
    "**/secrets.py",
    "**/credentials.py",
    "**/keys.py",
    "**/api_keys.py",
    "**/config/settings.py",
    "**/core/config.py",
    "**/settings/production.py",
    "**/settings/local.py",
    "**/app/config.py",
    "*.py",
};
constexpr const char* kJsTsEditorAssociations[] = {
    "**/config.js",
    "**/config.ts",
    "**/constants.js",
    "**/constants.ts",
    "**/secrets.js",
    "**/secrets.ts",
    "**/keys.js",
    "**/keys.ts",
    "**/api.js",
    "**/api.ts",
    "**/env.js",
    "**/env.ts",
    "**/config/index.ts",
    "**/src/config.ts",
    "**/lib/constants.ts",
    "**/config/default.js",
    "**/config/production.js",
    "**/src/config/index.ts",
    "**/utils/constants.ts",
    "**/helpers/auth.js",
    "**/services/api.ts",
    "*.js",
    "*.ts",
};

struct Table {
    const char* viewType;
    std::span<const char* const> globs;
};

constexpr Table kTables[] = {
    {"veilstone.configRedactedEditor", kConfigEditorAssociations},
    {"veilstone.tomlRedactedEditor", kTomlEditorAssociations},
    {"veilstone.pythonRedactedEditor", kPythonEditorAssociations},
    {"veilstone.jsTsRedactedEditor", kJsTsEditorAssociations},
};

Error fileError(const QString& description) {
    return Error{QStringLiteral("file"), 0, description};
}

// One lock per settings file, so two edits of the same file never
// interleave their read and write.
QMutex& lockFor(const QString& path) {
    static QMutex registryLock;
    static std::map<QString, std::unique_ptr<QMutex>> locks;
    QMutexLocker guard(&registryLock);
    std::unique_ptr<QMutex>& lock = locks[path];
    if (!lock)
        lock = std::make_unique<QMutex>();
    return *lock;
}

// The file behind path, links followed, so every name of one file shares a lock.
QString lockKey(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString folder = info.dir().canonicalPath();
    return folder.isEmpty() ? info.absoluteFilePath() : folder + QLatin1Char('/') + info.fileName();
}

// True when text is one JSON value that is not an object; the parser takes
// only objects and arrays at the top, so a bare value is tried inside brackets.
bool isNonObjectValue(const QByteArray& bytes) {
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + bytes + ']');
    return wrapped.isArray() && wrapped.array().size() == 1 && !wrapped.array().first().isObject();
}

void appendIndent(QByteArray& out, int depth) {
    out.append(depth * 4, ' ');
}

// The two-character escape of a character, if it has one.
const char* shortEscape(char16_t c) {
    switch (c) {
    case u'"':
        return "\\\"";
    case u'\\':
        return "\\\\";
    case u'\b':
        return "\\b";
    case u'\f':
        return "\\f";
    case u'\n':
        return "\\n";
    case u'\r':
        return "\\r";
    case u'\t':
        return "\\t";
    default:
        return nullptr;
    }
}

void appendString(QByteArray& out, const QString& text) {
    out.append('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (const char* escape = shortEscape(c)) {
            out.append(escape);
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                   text[i + 1].isLowSurrogate()) {
            out.append(text.mid(i, 2).toUtf8());
            ++i;
        } else if (c < 0x20 || QChar::isSurrogate(c)) {
            // Control characters, and halves of a pair that arrived alone.
            out.append(QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0')).toLatin1());
        } else {
            out.append(QString(QChar(c)).toUtf8());
        }
    }
    out.append('"');
}

void appendNumber(QByteArray& out, const QJsonValue& value) {
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong)
        out.append(QByteArray::number(number.toLongLong()));
    else
        out.append(QByteArray::number(value.toDouble(), 'g', QLocale::FloatingPointShortest));
}

// An array or object: "[]" or "{}" when empty, else one item a line, indented
// one level deeper than the brackets.
template <typename AppendItem>
void appendContainer(QByteArray& out, char open, char close, qsizetype count, int depth,
                     AppendItem appendItem) {
    out.append(open);
    if (count > 0) {
        out.append('\n');
        for (qsizetype i = 0; i < count; ++i) {
            appendIndent(out, depth + 1);
            appendItem(i);
            out.append(i + 1 < count ? ",\n" : "\n");
        }
        appendIndent(out, depth);
    }
    out.append(close);
}

void appendValue(QByteArray& out, const QJsonValue& value, int depth) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null");
        return;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        return;
    case QJsonValue::Double:
        appendNumber(out, value);
        return;
    case QJsonValue::String:
        appendString(out, value.toString());
        return;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        appendContainer(out, '[', ']', array.size(), depth,
                        [&](qsizetype i) { appendValue(out, array.at(i), depth + 1); });
        return;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList keys = object.keys();
        std::sort(keys.begin(), keys.end(),
                  [](const QString& a, const QString& b) { return QString::compare(a, b) < 0; });
        appendContainer(out, '{', '}', keys.size(), depth, [&](qsizetype i) {
            appendString(out, keys[i]);
            out.append(": ");
            appendValue(out, object.value(keys[i]), depth + 1);
        });
        return;
    }
    }
}

// The supplementary groups of the process, and its effective group.
QList<gid_t> processGroups() {
    QList<gid_t> groups(qsizetype(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(qsizetype(std::max(::getgroups(int(groups.size()), groups.data()), 0)));
    groups.append(::getegid());
    return groups;
}

// Whether the file at path (links followed) is one its permissions say not
// to write; a file that is not there is not.
bool isReadOnly(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return !permitsWriting(info.st_mode, info.st_uid, info.st_gid, ::geteuid(), processGroups());
}

std::optional<Error> writeWhole(const QString& path, const QByteArray& bytes) {
    // The replacement would go through a folder the user may write, past the
    // file's own protection, which writing the file in place would meet.
    if (isReadOnly(path))
        return fileError(QString::fromUtf8(kReadOnlyText));
    // Written beside the file and renamed over it, carrying the old file's
    // permissions over. A symlinked settings file (a dotfiles link) is
    // rewritten at its target and stays a link.
    if (const auto error = platform::files::writeWhole(path, bytes, {.throughLink = true}))
        return fileError(*error);
    return std::nullopt;
}

} // namespace

bool permitsWriting(mode_t mode, uid_t owner, gid_t group, uid_t user, const QList<gid_t>& groups) {
    if (user == 0)
        return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    if (user == owner)
        return (mode & S_IWUSR) != 0;
    if (groups.contains(group))
        return (mode & S_IWGRP) != 0;
    return (mode & S_IWOTH) != 0;
}

const QList<Association>& associations() {
    static const QList<Association> all = [] {
        QList<Association> list;
        for (const Table& table : kTables)
            for (const char* glob : table.globs)
                list << Association{QString::fromUtf8(glob), QString::fromUtf8(table.viewType)};
        return list;
    }();
    return all;
}

QString settingsFilePath(const QString& settingsFolder) {
    return platform::folders::configHome() + QLatin1Char('/') + settingsFolder +
           QStringLiteral("/User/settings.json");
}

LoadedSettings loadEditorSettings(const QString& path) {
    // A pipe or device planted at the path is refused, not waited on.
    platform::files::ReadFailure failure;
    const std::optional<QByteArray> read =
        platform::files::readWhole(path, kMaxSettingsBytes, &failure);
    if (!read && failure.kind == platform::files::ReadFailure::Kind::missing)
        return {};
    if (!read)
        return {{}, fileError(failure.description)};
    const QByteArray& bytes = *read;
    if (bytes.isEmpty())
        return {};

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    const Error rootError{QString::fromUtf8(kErrorDomain), kRootNotObjectCode,
                          QString::fromUtf8(kRootNotObjectText)};
    if (parseError.error != QJsonParseError::NoError) {
        if (isNonObjectValue(bytes))
            return {{}, rootError};
        return {{},
                Error{QStringLiteral("json"), int(parseError.error),
                      QStringLiteral("%1 at offset %2")
                          .arg(parseError.errorString())
                          .arg(parseError.offset)}};
    }
    if (!document.isObject())
        return {{}, rootError};
    return {document.object(), std::nullopt};
}

QByteArray serialize(const QJsonObject& settings) {
    QByteArray out;
    appendValue(out, settings, 0);
    out.append('\n');
    return out;
}

std::optional<Error> updateSettingsFile(const QString& path) {
    const QString folder = QFileInfo(path).path();
    if (!QFileInfo::exists(folder) && !QDir().mkpath(folder))
        return fileError(QStringLiteral("Cannot create the folder %1").arg(folder));

    QMutexLocker guard(&lockFor(lockKey(path)));
    LoadedSettings loaded = loadEditorSettings(path);
    if (loaded.error)
        return loaded.error;

    const QString key = QString::fromUtf8(kAssociationsKey);
    QJsonObject merged = loaded.settings.value(key).toObject(); // not an object: start empty
    for (const Association& association : associations())
        merged.insert(association.glob, association.viewType);
    loaded.settings.insert(key, merged);
    return writeWhole(path, serialize(loaded.settings));
}

std::optional<Error> updateEditorSettings(const EditorInstallTarget& target) {
    return updateSettingsFile(settingsFilePath(target.settingsFolder));
}

} // namespace editorsettings
