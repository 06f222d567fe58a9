// The About window: the program's name, version, terms of use and its
// maker's contacts. Created hidden; "Ok" or the close box hides it again
// and gives the main window back its input.
#pragma once

#include <QWidget>

class QFrame;
class QPushButton;

class TForm2 : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm2)

public:
    // `mainWindow` is enabled and focused again when this window goes.
    explicit TForm2(QWidget* mainWindow);

    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* mainWindow_;
    QFrame* Panel1 = nullptr;
    QPushButton* Button1 = nullptr;
};
