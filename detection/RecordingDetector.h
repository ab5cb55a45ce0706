// Decides whether the screen is being recorded, streamed, shared or shown in a
// meeting. Capture applications are recognised by the exact identifier of a
// running application, by an identifier prefix, or by a window of a named
// owner on a given layer, on screen and of a minimum width (a window the
// list marks as shown only while its application shares the screen counts on
// its layer alone, wherever it is and whatever its width). A detection pass runs at
// start(), every 3 seconds, when an application of the identifier table
// launches or quits, and 50 ms after the window list tells of a change (a
// burst of changes gives one pass); after each pass the detector publishes
// the names found and, when the yes/no answer flips, the new recording state.
// Main thread only.
#pragma once

#include "platform/WindowList.h"
#include "platform/Workspace.h"

#include <QHash>
#include <QMetaObject>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace detection {

// What a window of a named owner must be to count as a capture.
struct WindowRecordingRule {
    qint64 layer = 0;    // the window's layer, compared for equality
    qint64 minWidth = 0; // the smallest width that counts, inclusive

    bool operator==(const WindowRecordingRule&) const = default;
};

class RecordingDetector {
public:
    // Maps from identifier (or owner name) to what is detected; iteration
    // order carries no meaning.
    using AppTable = QHash<QString, QString>;
    using WindowTable = QHash<QString, WindowRecordingRule>;
    // The path of the agent's own bundle folder; a development build is told by its name.
    using BundlePathSource = std::function<QString()>;

    explicit RecordingDetector(platform::Workspace& workspace = platform::Workspace::shared(),
                               platform::WindowList& windowList = platform::WindowList::shared(),
                               BundlePathSource bundlePath = {});
    ~RecordingDetector();
    RecordingDetector(const RecordingDetector&) = delete;
    RecordingDetector& operator=(const RecordingDetector&) = delete;

    // Empties displayedApps, observes launches and quits and the window
    // list's changes, starts the 3-second poll and runs one pass before
    // returning. Calling it again restarts.
    void start();
    // Stops observing and polling (a pass due to a window change included)
    // and empties displayedApps; calls nothing.
    void stop();

    // One detection pass; the poll and the launch and quit notifications run it.
    void checkAll();

    // The names found by the last pass, duplicates removed keeping the first.
    const QStringList& detectedApps() const { return detectedApps_; }
    // The names the status menu shows: the last pass's, empty after start() and stop().
    const QStringList& displayedApps() const { return displayedApps_; }

    // Called inside a pass on the main thread, state first, each only on a change.
    std::function<void(bool recording)> onRecordingStateChanged;
    std::function<void(const QStringList& displayedApps)> onDetectedAppsChanged;
    // Called at the end of every pass, after the two above.
    std::function<void()> onPassCompleted;

    // Owner name -> rule; filled at construction, never changed.
    const WindowTable windowApps;

    static const AppTable& directApps();
    static const AppTable& directAppPrefixes();
    // The Linux desktop's own capture tools, recorders, remote-desktop and
    // meeting clients, under identifiers and names of their own; consulted
    // beside directApps() under the same rules (the development-build filter
    // included: a launch or quit of one runs a pass).
    static const AppTable& linuxDirectApps();
    // Window rules for Linux browsers, consulted beside windowApps.
    static const WindowTable& linuxWindowApps();
    // table unchanged outside a development build; without the identifiers
    // ignored in development otherwise.
    static AppTable filteredDirectAppsForCurrentBuild(const AppTable& table, bool isDev);
    // True when the last component of bundlePath holds "Dev" or "Beta".
    static bool isDevBuildPath(const QString& bundlePath);
    // names with every repeat after a name's first occurrence removed.
    static QStringList uniqueAppNames(const QStringList& names);

private:
    friend class RecordingDetectorTest;

    // Steps after the finders: publishes what a pass found and calls back on changes.
    void publish(const QStringList& found);
    bool isDevBuild() const;
    // directApps() and linuxDirectApps() as one table.
    static const AppTable& allDirectApps();
    // allDirectApps() filtered for this build.
    AppTable directAppsForCurrentBuild() const;
    QStringList findRunningDirectApps(const AppTable& table) const;
    QStringList findRunningPrefixApps(const AppTable& table) const;
    QStringList findRecordingWindowApps(const WindowTable& rules) const;
    void applicationLaunchedOrTerminated(const platform::RunningApplication& application);

    // windowApps and linuxWindowApps() as one table.
    const WindowTable windowRules_;
    platform::Workspace& workspace_;
    platform::WindowList& windowList_;
    BundlePathSource bundlePath_;

    bool isCurrentlyRecording_ = false;
    QStringList detectedApps_;
    QStringList displayedApps_;
    QTimer pollTimer_;
    QTimer windowChangeTimer_; // single shot: the pass after a window-list change
    QMetaObject::Connection launchedConnection_;
    QMetaObject::Connection terminatedConnection_;
    QMetaObject::Connection windowsChangedConnection_;
};

} // namespace detection
