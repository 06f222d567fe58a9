// The About window: the program's name, version, terms of use and its
// maker's contacts. Created hidden; modal to the main window while shown;
// "Ok", Enter, Esc or the close box hides it again and gives the main window
// back its input.
#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>

class QFrame;
class QLabel;
class QPushButton;

class TForm2 : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm2)

public:
    // `mainWindow` owns this window for the window system, which keeps this
    // one above it; it is enabled, activated and given back its keyboard
    // focus when this window goes.
    explicit TForm2(QWidget* mainWindow);

    void Button1Click();

    // Esc and the close box do what "Ok" does.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setUpWindow();
    void createPanel();
    QList<QLabel*> createLabels();
    void createButton();
    // Shrinks the text until every caption fits, and gives a screen reader
    // the whole text.
    void fitAndDescribe(const QList<QLabel*>& placed);

    QPointer<QWidget> mainWindow_;
    // The main window's control that had the focus when this window was
    // shown.
    QPointer<QWidget> returnFocus_;
    QFrame* Panel1 = nullptr;
    QPushButton* Button1 = nullptr;
};
