#include "Application.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>
#include <QTranslator>
#include <algorithm>

#include "WindowFrame.h"

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

Application::ErrorPresenter& presenter() {
    static Application::ErrorPresenter p;
    return p;
}

void showBox(const QString& caption, const QString& message) {
    Application::errorBox(caption, message)->exec();
}

// Qt's own texts (the panes' context menus, the error box's button) in
// Russian, as every text of the program is, whatever the locale: the
// translation built in where the program carries one (the Windows build),
// else the one the system's Qt has; without either, Qt's English.
void loadQtTranslation(QApplication& application) {
    auto* translator = new QTranslator(&application);
    if (translator->load(u":/translations/qtbase_ru.qm"_s) ||
        translator->load(u"qtbase_ru"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    else
        delete translator;
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // The X window class and the desktop entry's name; the title stays the
    // caption of the error boxes. No display name: the toolkit would append
    // it to every window's caption.
    setApplicationName(u"velmora"_s);
    setDesktopFileName(u"velmora"_s);
    setWindowIcon(icon());
    loadQtTranslation(*this);
}

QIcon Application::icon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(u":/icons/velmora-%1.png"_s.arg(size), QSize(size, size));
    return icon;
}

QString Application::title() {
    return QStringLiteral("Преобразователь текста для WML.");
}

int Application::captionRoom(const QString& caption) {
    // The title bar's font where the platform names it (Windows does), else
    // the window's, bold as window managers draw captions; beside the
    // caption, the icon and three boxes, each about one and a half title
    // bars wide (Windows 10 draws them 46 by 31 pixels).
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const int bar = std::max(QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight),
                             QFontMetrics(font).height() + 8);
    return QFontMetrics(font).horizontalAdvance(caption) + bar * 6;
}

std::unique_ptr<QMessageBox> Application::errorBox(const QString& caption, const QString& message) {
    auto box =
        std::make_unique<QMessageBox>(QMessageBox::Critical, caption, message, QMessageBox::Ok);
    // The box sizes itself to its text; a short message would leave the
    // caption cut. A spacer across the box's grid holds it wide enough.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(captionRoom(caption), 0, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    closeBoxOnly(box.get());
    return box;
}

void Application::showError(const QString& message) {
    QString text = message.endsWith(u'.') ? message : message + u'.';
    (presenter() ? presenter() : showBox)(title(), text);
}

void Application::setErrorPresenter(ErrorPresenter p) {
    presenter() = std::move(p);
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
    }
    return false;
}

}  // namespace velmora
