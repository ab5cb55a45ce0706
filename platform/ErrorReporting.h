// Caught errors worth reporting to the crash-reporting service. Until a
// reporter is installed, captures are dropped.
#pragma once

#include <QString>

#include <functional>

namespace platform::errors {

// domain: where the error arose (e.g. "FlagFileManager"); description: its text.
void capture(const QString& domain, const QString& description);

using Sink = std::function<void(const QString& domain, const QString& description)>;
void setSink(Sink sink);

} // namespace platform::errors
