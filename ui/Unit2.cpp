#include "Unit2.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "Application.h"
#include "DesignFonts.h"

namespace {

QFont designFont(bool bold = false) {
    QFont font = velmora::designFont(velmora::FontFace::msSansSerif, 11);
    font.setBold(bold);
    return font;
}

}  // namespace

TForm2::TForm2(QWidget* mainWindow) : QWidget(nullptr, Qt::Dialog), mainWindow_(mainWindow) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("О программе..."));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(323, 201);
    setFont(designFont());
    // The program ends with its main window, whether or not this one shows.
    setAttribute(Qt::WA_QuitOnClose, false);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setGeometry(1, 2, 321, 169);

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
    for (const auto& l : labels) {
        auto* label = new QLabel(l.text, Panel1);
        label->setObjectName(QString::fromLatin1(l.name));
        label->setFont(designFont(l.bold));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, l.colour);
        label->setPalette(palette);
        label->move(8, l.y);
        label->adjustSize();
    }

    Button1 = new QPushButton(QStringLiteral("Ok"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(105, 175, 113, 23);
    connect(Button1, &QPushButton::clicked, this,
            [this] { velmora::runHandler([this] { Button1Click(); }); });
}

void TForm2::Button1Click() {
    hide();
    mainWindow_->setEnabled(true);
    mainWindow_->activateWindow();
    mainWindow_->setFocus();
}

void TForm2::showEvent(QShowEvent* event) {
    move(mainWindow_->frameGeometry().center() - rect().center());
    QWidget::showEvent(event);
}

void TForm2::closeEvent(QCloseEvent* event) {
    // The close box does what "Ok" does.
    Button1Click();
    event->accept();
}
