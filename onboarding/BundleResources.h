// Where the first-run windows find their pictures and texts: the agent's
// resource bundle folder "Veilstone_Veilstone.bundle". The agent can point the
// lookup at its own bundle finder; until then the folder is looked for beside
// the program.
#pragma once

#include <QString>

#include <functional>

namespace onboarding {

// The resource bundle folder, or an empty text when there is none. Without a
// locator, the main bundle's own lookup (platform::MainBundle).
QString resourceBundlePath();

// Replaces the lookup (the agent hands in its own finder); an empty function
// restores the default.
void setResourceBundleLocator(std::function<QString()> locator);

// A file of the resource bundle by name and extension: its path, or an empty
// text when it is missing.
QString bundleResource(const QString& name, const QString& extension);

// A picture for a page tile, the first found of: the resource bundle, the
// program's resource folder, the program folder. Empty when none has it.
QString findPicture(const QString& name, const QString& extension);

} // namespace onboarding
