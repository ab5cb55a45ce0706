// Publishes the recording state as a file editor extensions can test without
// talking to the agent: ~/.veilstone/recording exists, holding a signed
// timestamp of its writing, exactly while a capture application is detected.
// Used from the main thread only.
#pragma once

#include "platform/Folders.h"

#include <QDateTime>
#include <QString>

#include <functional>

class FlagFileManager {
public:
    using Clock = std::function<QDateTime()>;

    // Touches no file. clock defaults to the current time.
    explicit FlagFileManager(const QString& homeFolder = platform::folders::home(),
                             Clock clock = {});

    bool isRecording() const { return isRecording_; }
    // Every assignment acts, changed or not: true (re)writes the flag file with
    // a fresh timestamp, false removes it.
    void setIsRecording(bool recording);

    // Deletes the flag file; a missing file is no error, a failed removal (a
    // read-only home) is logged. isRecording stays as it is.
    void removeFlag();

    // While recording, writes the flag file again when it is missing (removed,
    // or refused by a full disk); nothing otherwise. A write failure is told
    // once, not again while the same failure lasts. Called after each
    // detection pass.
    void keepFlag();

    const QString& directoryPath() const { return directoryPath_; }
    const QString& flagPath() const { return flagPath_; }

private:
    // Writes the flag file; a failure is printed and reported when tellFailure is set.
    void createFlag(bool tellFailure = true);
    // Moves a folder found at the flag file's path, contents and all, to a
    // free name beside it, so that the flag file can take its place.
    void setFolderAside();
    // Prints the failure to standard output and reports it.
    static void reportFailure(const QString& description);

    QString directoryPath_;
    QString flagPath_;
    Clock clock_;
    bool isRecording_ = false;
    bool lastWriteFailed_ = false;
};
