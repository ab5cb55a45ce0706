// Notices, while a screen capture is detected, a supported editor running
// without the editor extension, and reports each such editor at most once a
// day through onEditorOpenedWithoutExtension. The last report time of each
// editor is kept in the user-defaults store. An editor counts as having the
// extension when the extensions folder of every build of it that runs holds
// it (its own package's, its Flatpak's; see EditorBuilds.h).
#pragma once

#include "platform/Workspace.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace platform {
class UserDefaults;
}

class EditorExtensionChecker : public QObject {
    Q_OBJECT
public:
    // The catalogue as the checker reads it.
    struct Editor {
        QString name;
        QString bundleId;
        QString extensionsDir;
        QString installURL;

        bool operator==(const Editor&) const = default;
    };

    // Entry names of a folder, one level; none when it cannot be listed.
    using DirectoryLister = std::function<std::optional<QStringList>(const QString& path)>;
    using RunningBundleIdsProvider = std::function<QStringList()>;
    using Clock = std::function<QDateTime()>;

    // How long after an application's launch it is checked.
    static constexpr std::chrono::milliseconds kLaunchCheckDelay{2000};
    // How long a reported editor stays silent.
    static constexpr qint64 kCooldownHours = 24;

    static const QList<Editor>& supportedEditors();
    // The user-defaults key of an editor's last report time.
    static QString cooldownKey(const QString& bundleId);

    // Every argument left empty takes its default: the real file system, the
    // home folder, the standard user-defaults store, and the running
    // applications of the shared workspace.
    explicit EditorExtensionChecker(DirectoryLister directoryLister = {},
                                    std::optional<QString> homeDirectoryPath = std::nullopt,
                                    platform::UserDefaults* userDefaults = nullptr,
                                    RunningBundleIdsProvider runningBundleIdsProvider = {},
                                    QObject* parent = nullptr);
    ~EditorExtensionChecker() override;

    // Called with (editor name, install link) once per reported editor, on
    // the main thread.
    std::function<void(const QString& name, const QUrl& installURL)> onEditorOpenedWithoutExtension;

    bool isRecordingActive() const { return isRecordingActive_; }
    // Every assignment of true checks the running editors and reports those
    // without the extension that are not on cooldown.
    void setRecordingActive(bool active);

    // The running editors (of the given identifiers) that lack the extension
    // and are off cooldown, in catalogue order; empty while not recording.
    QList<Editor> missingEditorsForCurrentRecording(const QSet<QString>& runningBundleIds) const;

    // Tests replace the clock and the launch delay.
    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setLaunchCheckDelay(std::chrono::milliseconds delay) { launchCheckDelay_ = delay; }

public slots:
    // Receiver of the workspace's launch notifications: during a recording, the
    // launched application is checked kLaunchCheckDelay later.
    void appDidLaunch(const platform::RunningApplication& application);

private:
    bool isExtensionInstalled(const Editor& editor) const;
    bool isOnCooldown(const Editor& editor) const;
    void report(const QList<Editor>& editors);

    DirectoryLister directoryLister_;
    QString homeDirectoryPath_;
    platform::UserDefaults& userDefaults_;
    RunningBundleIdsProvider runningBundleIdsProvider_;
    Clock clock_;
    std::chrono::milliseconds launchCheckDelay_ = kLaunchCheckDelay;
    bool isRecordingActive_ = false;
};
