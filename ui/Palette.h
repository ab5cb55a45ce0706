// The colours shared by the first-run windows and their controls. Each is
// written as a number sign and six hexadecimal digits, parsed once on first
// use (thread-safe) and shared afterwards.
#pragma once

#include <QColor>
#include <QStringView>

#include <array>

namespace ui {

// Colour rule: trim whitespace, drop every '#', read a hexadecimal number from
// the start (leading whitespace and a "0x" prefix are skipped, a value too large
// for 64 bits saturates) and take its lowest 24 bits as red, green and blue.
// No digits give black. Alpha is always 1.
QColor colorFromHex(QStringView text);

const QColor& kBgColor();     // "#0A0A0B" window background
const QColor& kOrange();      // "#FF6B00" accent
const QColor& kOrangeLight(); // "#FF9F43" light accent, section labels
const QColor& kEmerald();     // "#34D399" success
const QColor& kCodePurple();  // "#C678DD"
const QColor& kCodeRed();     // "#E06C75"
const QColor& kCodeGreen();   // "#98C379"
const QColor& kCodeBlue();    // "#61AFEF"
// "#FF6B00" then "#FF9F43": the orange gradient fills.
const std::array<QColor, 2>& kOrangeGradient();
// "#EF4444": failed installs and the recording pill.
const QColor& kFailureRed();

// The colour with its alpha replaced.
QColor withAlpha(const QColor& color, qreal alpha);
// White at the given alpha, the windows' text and hairline colour.
QColor white(qreal alpha);

} // namespace ui
