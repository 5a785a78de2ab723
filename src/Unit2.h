#pragma once

#include <memory>

#include <QDialog>

namespace Ui {
class TForm2;
}

/// The About box: a note from the author and the site name, shown modally over the main window.
class TForm2 : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize kOuterSize{278, 312};

    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TForm2> ui;
    bool m_frameAdjusted = false;
};

extern TForm2* Form2;
