// The main window: the input pane on the left, the live output on the
// right, the size report above them, the options and buttons below and the
// status line with its hints and ticker at the bottom.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <filesystem>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTimer;
class TForm2;

namespace velmora {
class AnchoredPanel;
class InputPane;
class OutputPane;
struct ConversionOptions;
struct ControlStates;
}  // namespace velmora

// The crawling message of the status line; set when the main window is
// created.
extern QString tickerText;

// The ticker moved on by one character: the text from its second character
// on, at most 1000 characters of it, followed by its first character.
//   rotateTicker(u"abc"_s) == u"bca"_s
QString rotateTicker(const QString& text);

class TForm1 : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm1)

public:
    // Loads the options from `settingsFile` and saves them there on close.
    explicit TForm1(std::filesystem::path settingsFile, QWidget* parent = nullptr);
    ~TForm1() override;

    // The About window that "О программе" shows and "Выход" closes.
    void setAboutWindow(TForm2* about);

    // The event handlers.
    void ItChange();
    void FormCreate();
    void FormClose();
    void FormResize();
    void Timer1Timer();
    void Button1Click();
    void Button2Click();
    void Button3Click();

signals:
    // After every conversion that ItChange runs.
    void converted();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createTopPanel();
    void createPanes();
    void createOptionPanel();
    void fitFont();
    void createStatusBar();
    void createTimer();
    void connectHandlers();
    void ItChangeForKey();
    void bringGapsToCaret();
    void setFocusOrder();
    void tabToSelectedRadio();
    bool moveInRadioGroup(QObject* watched, const QKeyEvent& key);
    void applySettings();
    void describePanes();
    void bringAboutBack();
    void announceCounts();
    velmora::ConversionOptions options() const;
    velmora::ControlStates controlStates() const;

    std::filesystem::path settingsFile_;
    QPointer<TForm2> about_;
    bool saving_ = false;  // FormClose is waiting for its save

    velmora::AnchoredPanel* Panel1 = nullptr;
    QLabel* li = nullptr;
    QLabel* m = nullptr;
    QLabel* lo = nullptr;
    QSplitter* Splitter1 = nullptr;
    velmora::InputPane* It = nullptr;
    velmora::OutputPane* Ot = nullptr;
    velmora::AnchoredPanel* Panel2 = nullptr;
    QRadioButton* nul = nullptr;
    QRadioButton* cif = nullptr;
    QRadioButton* uni = nullptr;
    QCheckBox* lat = nullptr;
    QCheckBox* amp = nullptr;
    QCheckBox* dollar = nullptr;
    QCheckBox* apostr = nullptr;
    QCheckBox* quote = nullptr;
    QCheckBox* bolmen = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QTimer* Timer1 = nullptr;
    // Keys pressed while a conversion ran wait behind it; they are taken
    // with one conversion once they are in (see connectHandlers).
    QTimer* behindKeys_ = nullptr;
    // The panes' bytes are held with a gap where they were last edited; it
    // is brought to the caret a little at a time while the user does not
    // type, so that the first keystroke there does not move the text.
    QTimer* gapFollower_ = nullptr;
    // The window system's time of the last key converted for, and that
    // time plus how long its conversion took: when, in the keys' own clock,
    // the conversion ended.
    quint64 lastKey_ = 0, conversionEndedAt_ = 0;
    QTimer* Announce = nullptr;
    // The panes' descriptions as a screen reader was last told them.
    QString announcedIt_, announcedOt_;
};
