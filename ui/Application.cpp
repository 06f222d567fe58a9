#include "Application.h"

#include <QMessageBox>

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
    setApplicationName(title());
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
        showError(QString::fromLocal8Bit(e.what()));
    }
    return false;
}

}  // namespace velmora
