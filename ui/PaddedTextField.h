// A one-line text field that draws, edits and selects its text hPad points in
// from its left and right edges, centred vertically at the text's natural
// height; its placeholder sits at the same place. A control of the set that
// no window of the agent places yet.
#pragma once

#include <QLineEdit>

namespace ui {

class PaddedTextField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int hPad = 8;

    explicit PaddedTextField(QWidget* parent = nullptr);
};

} // namespace ui
