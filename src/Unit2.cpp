/*
 * Sets up the About dialog with only a title bar, system menu and close button, the parent's font,
 * a button-coloured background and the size kOuterSize.
 */
#include "Unit2.h"

#include "FormGeometry.h"
#include "ui_Unit2.h"

#include <utility>

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::TForm2>()) {
    ui->setupUi(this);
    if (parent)
        setFont(parent->font());
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    resize(kOuterSize);
}

TForm2::~TForm2() = default;

void TForm2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // std::exchange sets the flag and returns its old value, so the outer size is fitted on the
    // first showing only.
    if (!std::exchange(m_frameAdjusted, true))
        fitOuterSize(this, kOuterSize);
}
