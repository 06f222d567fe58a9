#include "Application.h"

#include <QIcon>
#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

Application::ErrorPresenter& presenter() {
    static Application::ErrorPresenter p;
    return p;
}

void showBox(const QString& caption, const QString& message) {
    QMessageBox box(QMessageBox::Critical, caption, message, QMessageBox::Ok);
    box.exec();
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // The X window class and the desktop entry's name; the title stays the
    // caption of the error boxes. No display name: the toolkit would append
    // it to every window's caption.
    setApplicationName(u"velmora"_s);
    setDesktopFileName(u"velmora"_s);
    setWindowIcon(icon());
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
