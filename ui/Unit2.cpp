#include "Unit2.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QWindow>

#include "Accessibility.h"
#include "Application.h"
#include "DesignFonts.h"
#include "Placement.h"
#include "WindowFrame.h"

namespace {

// The labels' distance from the panel's left edge.
constexpr int kLabelX = 8;
// The button face of Windows' light theme.
constexpr QColor kLightFace(0xF0, 0xF0, 0xF0);

}  // namespace

// No QObject parent: a disabled widget disables its children, windows
// included, and this window must take input while the main window cannot.
// The main window owns it for the window system instead (showEvent).
TForm2::TForm2(QWidget* mainWindow) : QDialog(nullptr), mainWindow_(mainWindow) {
    setUpWindow();
    createPanel();
    const QList<QLabel*> placed = createLabels();
    createButton();
    fitAndDescribe(placed);
    connect(Button1, &QPushButton::clicked, this,
            [this] { velmora::runHandler([this] { Button1Click(); }); });
}

void TForm2::setUpWindow() {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("О программе..."));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(323, 201);
    velmora::closeBoxOnly(this);
    setFont(velmora::designFont(velmora::FontFace::msSansSerif, 11));
    // The program ends with its main window, whether or not this one shows.
    setAttribute(Qt::WA_QuitOnClose, false);
    // Modal to the main window, as the window system is told: Windows then
    // keeps this window active whatever is clicked, and an X window manager
    // gives it the focus when the main window is clicked. The main window's
    // own disabling stays Button2Click's.
    setWindowModality(Qt::WindowModal);
    velmora::centreWhenShown(this, [this] {
        const QWindow* owner = mainWindow_ ? mainWindow_->windowHandle() : nullptr;
        return owner ? owner->frameGeometry() : frameGeometry();
    });
}

void TForm2::createPanel() {
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setGeometry(1, 2, 321, 169);
    // The labels' black, navy and maroon were chosen for a light face: the
    // panel keeps it whatever the theme, the rest of the window follows it.
    QPalette face = Panel1->palette();
    face.setColor(QPalette::Window, kLightFace);
    Panel1->setPalette(face);
    Panel1->setAutoFillBackground(true);
}

QList<QLabel*> TForm2::createLabels() {
    const QColor maroon(0x80, 0, 0), navy(0, 0, 0x80), black(Qt::black);
    const struct {
        const char* name;
        int y;
        QString text;
        QColor colour;
        bool bold;
    } labels[] = {
        {"Label1", 8, QStringLiteral("Преобразователь текста для WML"), maroon, true},
        {"Label2", 24, QStringLiteral("Версия 1.2"), navy, false},
        {"Label3", 47, QStringLiteral("Программа бесплатна для любого использования."), black,
         false},
        {"Label8", 59, QStringLiteral("Её можно передавать другим без  изменений."), black, false},
        {"Label9", 72, QStringLiteral("Поставляется как есть, без всяких гарантий."), black, false},
        {"Label4", 95, QStringLiteral("Команда Velmora, 2026"), black, false},
        {"Label5", 108, QStringLiteral("mailto: info@velmora.example"), black, false},
        {"Label6", 132, QStringLiteral("WAP-сайт:"), black, false},
        {"Label7", 144, QStringLiteral("wap.velmora.example"), black, false},
    };
    QList<QLabel*> placed;
    for (const auto& l : labels) {
        auto* label = new QLabel(l.text, Panel1);
        label->setObjectName(QString::fromLatin1(l.name));
        // Only the weight is the label's own; face and size are the window's.
        QFont weight;
        weight.setBold(l.bold);
        label->setFont(weight);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, l.colour);
        label->setPalette(palette);
        label->move(kLabelX, l.y);
        placed << label;
    }
    return placed;
}

void TForm2::createButton() {
    Button1 = new QPushButton(QStringLiteral("Ok"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(105, 175, 113, 23);
    Button1->setDefault(true);
}

void TForm2::fitAndDescribe(const QList<QLabel*>& placed) {
    // Each label ends within the panel's bevel.
    const int room = Panel1->contentsRect().right() + 1 - kLabelX;
    velmora::shrinkUntilFits(this, [&] {
        if (velmora::captionWidth(Button1) > Button1->width()) return false;
        for (QLabel* label : placed)
            if (label->fontMetrics().horizontalAdvance(label->text()) > room) return false;
        return true;
    });
    for (QLabel* label : placed) label->adjustSize();
    // A screen reader reads the whole text when the window opens, short
    // lines (the version, the addresses) included.
    QStringList text;
    for (const QLabel* label : placed)
        if (!label->text().isEmpty()) text << label->text();
    setAccessibleDescription(text.join(u'\n'));
    velmora::describeWith(this, {placed.begin(), placed.end()});
}

void TForm2::Button1Click() {
    hide();
    if (!mainWindow_) return;
    mainWindow_->setEnabled(true);
    mainWindow_->activateWindow();
    // Disabling the main window took the focus from its control; without
    // this no control would have it until a click or Tab.
    QWidget* focus = returnFocus_ && returnFocus_->window() == mainWindow_ ? returnFocus_.data()
                                                                           : mainWindow_.data();
    focus->setFocus(Qt::ActiveWindowFocusReason);
}

void TForm2::reject() {
    Button1Click();
}

void TForm2::showEvent(QShowEvent* event) {
    // Shown by "О программе", not restored by the window system (the main
    // window, disabled by then, has no focused control).
    if (mainWindow_ && !event->spontaneous()) {
        returnFocus_ = mainWindow_->focusWidget();
        // The window system maps this window after the event, so the owner
        // set here holds from its first appearance.
        if (QWindow* window = windowHandle())
            window->setTransientParent(mainWindow_->window()->windowHandle());
    }
    QDialog::showEvent(event);
}
