// The floor for typing into the window from outside: two text panes side
// by side, of the window's size and the panes' font, that convert nothing,
// the left one the window's input pane. What a key or a paste costs here is
// the input pane's own cost.
#include <QApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QWidget>

#include "DesignFonts.h"
#include "Panes.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Two panes"));
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    for (QPlainTextEdit* pane :
         {static_cast<QPlainTextEdit*>(new velmora::InputPane), new QPlainTextEdit}) {
        pane->setFont(velmora::designFont(velmora::FontFace::courier, 13));
        pane->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        row->addWidget(pane);
    }
    window.resize(492, 323);
    window.show();
    return application.exec();
}
