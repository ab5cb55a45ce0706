#include "editors/EditorExtensionChecker.h"

#include "editors/EditorBuilds.h"
#include "editors/EditorCatalogue.h"
#include "platform/Folders.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"

#include <QTimer>

const QList<EditorExtensionChecker::Editor>& EditorExtensionChecker::supportedEditors() {
    static const QList<Editor> editors = [] {
        QList<Editor> list;
        for (const editors::CatalogueRow& row : editors::catalogue())
            list << Editor{row.name, row.bundleId, row.extensionsDir, row.installURL};
        return list;
    }();
    return editors;
}

QString EditorExtensionChecker::cooldownKey(const QString& bundleId) {
    return QStringLiteral("nudge_shown_") + bundleId;
}

EditorExtensionChecker::EditorExtensionChecker(DirectoryLister directoryLister,
                                               std::optional<QString> homeDirectoryPath,
                                               platform::UserDefaults* userDefaults,
                                               RunningBundleIdsProvider runningBundleIdsProvider,
                                               QObject* parent)
    : QObject(parent)
    , directoryLister_(directoryLister ? std::move(directoryLister) : editors::listFolder)
    , homeDirectoryPath_(homeDirectoryPath.value_or(platform::folders::home()))
    , userDefaults_(userDefaults ? *userDefaults : platform::UserDefaults::standard())
    , runningBundleIdsProvider_(
          runningBundleIdsProvider
              ? std::move(runningBundleIdsProvider)
              : [] { return platform::Workspace::shared().runningBundleIdentifiers(); })
    , clock_([] { return QDateTime::currentDateTime(); }) {
}

EditorExtensionChecker::~EditorExtensionChecker() = default;

void EditorExtensionChecker::setRecordingActive(bool active) {
    isRecordingActive_ = active;
    if (!active)
        return;
    const QStringList running = runningBundleIdsProvider_();
    report(missingEditorsForCurrentRecording(QSet<QString>(running.begin(), running.end())));
}

QList<EditorExtensionChecker::Editor> EditorExtensionChecker::missingEditorsForCurrentRecording(
    const QSet<QString>& runningBundleIds) const {
    QList<Editor> missing;
    if (!isRecordingActive_)
        return missing;
    // Cheapest test first: the folder is listed only for running editors and
    // the store read only for those without the extension.
    for (const Editor& editor : supportedEditors())
        if (runningBundleIds.contains(editor.bundleId) && !isExtensionInstalled(editor) &&
            !isOnCooldown(editor))
            missing << editor;
    return missing;
}

void EditorExtensionChecker::appDidLaunch(const platform::RunningApplication& application) {
    if (!isRecordingActive_ || !application.bundleIdentifier)
        return;
    const QString bundleId = *application.bundleIdentifier;
    // The recording may have ended by the time the check runs; it is read again
    // then. A checker destroyed meanwhile drops the check with its timer.
    QTimer::singleShot(launchCheckDelay_, Qt::PreciseTimer, this, [this, bundleId] {
        report(isRecordingActive_ ? missingEditorsForCurrentRecording({bundleId})
                                  : QList<Editor>());
    });
}

bool EditorExtensionChecker::isExtensionInstalled(const Editor& editor) const {
    // The folders of the builds that run: a Flatpak build keeps its extensions
    // apart from the editor's own package, and each running build needs it.
    const std::optional<editors::CatalogueRow> row = editors::catalogueRow(editor.bundleId);
    return row &&
           editors::isExtensionInstalledInAll(
               editors::runningBuilds(*row, platform::Workspace::shared().runningApplications(),
                                      homeDirectoryPath_),
               directoryLister_);
}

bool EditorExtensionChecker::isOnCooldown(const Editor& editor) const {
    const QVariant stored = userDefaults_.object(cooldownKey(editor.bundleId));
    if (stored.typeId() != QMetaType::QDateTime)
        return false;
    const QDateTime shown = stored.toDateTime();
    if (!shown.isValid())
        return false;
    // A time in the future counts as elapsed time below zero: still silent.
    const qint64 elapsedMs = shown.msecsTo(clock_());
    return elapsedMs < kCooldownHours * 3600 * 1000;
}

void EditorExtensionChecker::report(const QList<Editor>& editors) {
    for (const Editor& editor : editors) {
        // The cooldown starts now, whatever becomes of the nudge.
        userDefaults_.setValue(cooldownKey(editor.bundleId), clock_());
        qCInfo(lcEditors).noquote() << editor.name << "is running without the extension";
        if (onEditorOpenedWithoutExtension)
            onEditorOpenedWithoutExtension(editor.name, QUrl(editor.installURL));
    }
}
