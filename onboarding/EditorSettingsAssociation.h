// Registers the editor extension's custom editors in an editor's user
// settings: 91 file-name globs, each mapped to one of the extension's four
// redacting view types, merged into "workbench.editorAssociations". Every
// other setting of the user's file is kept. Safe to call from any thread.
#pragma once

#include "editors/EditorCatalogue.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace editorsettings {

inline constexpr char kAssociationsKey[] = "workbench.editorAssociations";

struct Association {
    QString glob;
    QString viewType;
};

struct Error {
    QString domain;
    int code = 0;
    QString description;
};

// Domain, code and text of the error for a settings file whose top level is
// not an object.
inline constexpr char kErrorDomain[] = "Veilstone.OnboardingWindow";
inline constexpr int kRootNotObjectCode = 1;
inline constexpr char kRootNotObjectText[] = "settings.json root is not an object";

// The associations in the order they are written: configuration files, TOML,
// Python, then JavaScript and TypeScript.
const QList<Association>& associations();

// $XDG_CONFIG_HOME/<settingsFolder>/User/settings.json
QString settingsFilePath(const QString& settingsFolder);

struct LoadedSettings {
    QJsonObject settings;
    std::optional<Error> error;
};

// A settings file is read whole up to this size; a larger one is an error.
inline constexpr qint64 kMaxSettingsBytes = 16 * 1024 * 1024;

// The settings document of a file: empty when the file is missing or holds
// zero bytes; an error when it cannot be read, is not a regular file (a pipe,
// a folder), is larger than kMaxSettingsBytes, is not strict JSON (comments
// and trailing commas included), or its top level is not an object.
LoadedSettings loadEditorSettings(const QString& path);

// The document as pretty-printed JSON: keys of every object in sorted order,
// four-space indentation, "key": value, and one final newline.
QByteArray serialize(const QJsonObject& settings);

// Merges the associations into the settings file at path, creating its
// folder when missing. The file is replaced whole through a temporary file
// beside it (a symbolic link keeps pointing at the rewritten file, and the
// file keeps its permissions); on any error it is left as it was. A file whose
// permissions forbid writing it (the file at the end of a link) is refused
// with kReadOnlyText, though its folder would take the replacement. Edits of
// the same file from several threads run one after the other.
std::optional<Error> updateSettingsFile(const QString& path);

inline constexpr char kReadOnlyText[] = "settings file is read-only";

// Whether the permission bits of a file (mode, owner, group) let user, a
// member of groups, write it. The superuser, whom the bits do not stop, is
// held to a file no one may write.
bool permitsWriting(mode_t mode, uid_t owner, gid_t group, uid_t user, const QList<gid_t>& groups);

// updateSettingsFile for the target's settings folder.
std::optional<Error> updateEditorSettings(const EditorInstallTarget& target);

} // namespace editorsettings
