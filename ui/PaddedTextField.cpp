#include "ui/PaddedTextField.h"

namespace ui {

// The margins clip the text: the line edit's own 2-point inner padding
// comes on top at the left, as a text cell's line padding does.
PaddedTextField::PaddedTextField(QWidget* parent)
    : QLineEdit(parent) {
    setFrame(false);
    setTextMargins(hPad, 0, hPad, 0);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

} // namespace ui
