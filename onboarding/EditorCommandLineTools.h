// Where an editor's command-line tool lives on this desktop. The catalogue
// names each tool by its path inside the editor's application folder
// (".../bin/code"); on Linux the same command is found on PATH or in the
// folders the editors' packages install it to (see the table in the source).
#pragma once

#include "editors/EditorCatalogue.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace onboarding {

// The tool's command name: the last component of the target's cliBin.
QString commandName(const EditorInstallTarget& target);

// Every place the tool is looked for, in order: the folders of PATH, then
// /usr/bin and /usr/local/bin, the editor's package folders under /usr/share
// and /opt, ~/.local/bin and /snap/bin.
QStringList commandLineToolCandidates(const EditorInstallTarget& target);

// True when path names an executable file.
bool isExecutableFile(const QString& path);

// The first candidate that is an executable file, or an empty text.
QString findCommandLineTool(const EditorInstallTarget& target);

// Replaces the lookup (tests point it at their own tools); an empty function
// restores the default. Main thread only.
void setCommandLineToolLocator(std::function<QString(const EditorInstallTarget&)> locator);

} // namespace onboarding
