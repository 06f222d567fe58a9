#include "Unit1.h"

#include <QAccessible>
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSet>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <type_traits>
#include <variant>

#include "Accessibility.h"
#include "AnchoredPanel.h"
#include "Application.h"
#include "DesignFonts.h"
#include "Panes.h"
#include "Placement.h"
#include "Unit2.h"
#include "conversion.h"
#include "settings.h"
#include "version.h"

using velmora::AnchoredPanel;
using Anchor = velmora::AnchoredPanel::Anchor;

QString tickerText;

QString rotateTicker(const QString& text) {
    if (text.isEmpty()) return text;
    return text.mid(1, 1000) + text.front();
}

namespace {

// The window's client area at its design size, which is also its least.
constexpr QSize kClientSize(492, 323);
constexpr int kSplitterWidth = 3;
// The width of m, the growth message, at the design size.
constexpr int kMessageWidth = 197;
// How long typing must pause before a screen reader is told the new counts.
constexpr int kTypingPause = 1000;

QString invitation() {
    return QString(7, u' ') +
           QStringLiteral(
               "Заходите на WAP-портал wap.velmora.example, целиком сделанный с помощью этой "
               "программы! Новости, анекдоты, гороскопы, книги, погода, знакомства, форум и чат: "
               "всё на русском языке и без лишних картинок, чтобы страницы быстро открывались на "
               "любом телефоне. Там же можно узнать о новых версиях программы, задать вопрос "
               "авторам и показать всем свой WAP-сайт. Ждём вас в гости, приводите друзей!") +
           QString(120, u' ');
}

// A control of the member's kind, kept in the member.
template <class Control>
QAbstractButton* keep(Control*& member, const QString& caption) {
    member = new Control(caption);
    return member;
}

QLabel* label(const char* name, const QString& text, Qt::Alignment alignment) {
    auto* l = new QLabel(text);
    l->setObjectName(QString::fromLatin1(name));
    l->setAlignment(alignment | Qt::AlignTop);
    return l;
}

// What both panes have: the font, both scroll bars, Tab moving the focus
// on; the input pane wraps at its width as the output pane always does.
template <class Kind>
Kind* pane(const char* name, const QString& accessibleName) {
    auto* p = new Kind;
    p->setObjectName(QString::fromLatin1(name));
    p->setAccessibleName(accessibleName);
    p->setFont(velmora::designFont(velmora::FontFace::courier, 13));
    p->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    p->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    if constexpr (std::is_base_of_v<QPlainTextEdit, Kind>) {
        p->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        p->setTabChangesFocus(true);
    }
    return p;
}

// The panes, whose descriptions hold the counts: a change of them is
// announced when the user pauses, not on every keystroke.
QSet<const QObject*>& pausedDescriptions() {
    static QSet<const QObject*> panes;
    return panes;
}
bool announcing = false;

// Drops the name-change events of widgets whose accessible name is set and
// so cannot change, as a label with a set name sends none; the status line
// would otherwise send one on every tick of the ticker. Drops the panes'
// description changes too, but for their announcement. Every other event
// goes on to the platform's bridge.
void dropFixedNameChanges(QAccessibleEvent* event) {
    if (event->type() == QAccessible::NameChanged) {
        const auto* widget = qobject_cast<const QWidget*>(event->object());
        if (widget && !widget->accessibleName().isEmpty()) return;
    }
    if (event->type() == QAccessible::DescriptionChanged && !announcing &&
        pausedDescriptions().contains(event->object()))
        return;
    // The bridge is reached through updateAccessibility with no handler
    // installed; one thread, so nothing else sees the handler missing. (The
    // window has no table, whose model-change events would be passed on
    // twice.)
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(dropFixedNameChanges);
}

void quietFixedNames() {
    QAccessible::installUpdateHandler(dropFixedNameChanges);
}

}  // namespace

TForm1::TForm1(std::filesystem::path settingsFile, QWidget* parent)
    : QMainWindow(parent), settingsFile_(std::move(settingsFile)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Velmora " VELMORA_VERSION " - Преобразователь текста для WML"));
    setFont(velmora::designFont(velmora::FontFace::msSansSerif, 11));

    auto* client = new QWidget;
    auto* column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(client);

    createTopPanel();
    createPanes();
    createOptionPanel();
    fitFont();
    column->addWidget(Panel1);
    column->addWidget(Splitter1, 1);
    column->addWidget(Panel2);
    createStatusBar();
    createTimer();
    connectHandlers();
    setFocusOrder();

    setMinimumSize(kClientSize);
    resize(kClientSize);
    velmora::centreWhenShown(this, [this] {
        const QScreen* desktop = screen();
        return desktop ? desktop->availableGeometry() : frameGeometry();
    });
    FormCreate();
    // A screen reader reads the panes as they are now when it first meets
    // them; only later changes are announced.
    Announce->stop();
    announcedIt_ = It->accessibleDescription();
    announcedOt_ = Ot->accessibleDescription();
}

TForm1::~TForm1() = default;

void TForm1::setAboutWindow(TForm2* about) {
    about_ = about;
}

void TForm1::createTopPanel() {
    Panel1 = new AnchoredPanel(QStringLiteral("Panel1"), kClientSize.width(), 25, this);
    li = label("li", QStringLiteral("0 символов"), Qt::AlignLeft);
    m = label("m", QStringLiteral("Размер одинаков."), Qt::AlignHCenter);
    lo = label("lo", QStringLiteral("0 символов"), Qt::AlignRight);
    Panel1->placeAtOwnSize(li, {6, 5}, Anchor::left);
    Panel1->place(m, QRect(147, 5, kMessageWidth, m->sizeHint().height()), Anchor::leftAndRight);
    // The design text "0 символов" ends 8 pixels from the right edge.
    Panel1->placeAtOwnSize(lo, {kClientSize.width() - 8, 4}, Anchor::right);
}

void TForm1::createPanes() {
    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(kSplitterWidth);
    Splitter1->setChildrenCollapsible(false);
    It = pane<velmora::InputPane>("It", QStringLiteral("Исходный текст"));
    Ot = pane<velmora::OutputPane>("Ot", QStringLiteral("Результат"));
    Splitter1->addWidget(It);
    Splitter1->addWidget(Ot);
    // For a screen reader each count labels the pane it counts.
    li->setBuddy(It);
    lo->setBuddy(Ot);
    // The tree lists the panes in their Tab order, without the handles.
    velmora::listAccessibleChildren(Splitter1, {It, Ot});
    for (QWidget* p : {static_cast<QWidget*>(It), static_cast<QWidget*>(Ot)}) {
        pausedDescriptions().insert(p);
        connect(p, &QObject::destroyed, [p] { pausedDescriptions().remove(p); });
    }
    describePanes();
    Splitter1->installEventFilter(this);
}

// Long for its table, one row per control of the panel; the code after it
// is a dozen lines.
void TForm1::createOptionPanel() {
    Panel2 = new AnchoredPanel(QStringLiteral("Panel2"), kClientSize.width(), 65, this);
    // The member that keeps the control, and so its kind.
    using Control = std::variant<QRadioButton**, QCheckBox**, QPushButton**>;
    const struct {
        Control control;
        const char* name;
        QString caption;
        QString hint;
        QRect place;
        Anchor anchor;
    } controls[] = {
        {&nul,
         "nul",
         QStringLiteral("=> &&#x000X"),
         QStringLiteral("=> Замена символов на их код с незначащими нулями. Работает всегда."),
         {8, 8, 85, 17},
         Anchor::left},
        {&cif,
         "cif",
         QStringLiteral("=> &&#xXXXX"),
         QStringLiteral("=> Замена символов на их код без незначащих нулей. Работает всегда."),
         {8, 24, 85, 17},
         Anchor::left},
        {&uni,
         "uni",
         QStringLiteral("=> UTF-8"),
         QStringLiteral("=> Замена символов на комбинации символов в Unicode (UTF-8). "
                        "Желателен заголовок \"Charset=Utf-8\". "),
         {8, 40, 85, 17},
         Anchor::left},
        {&lat,
         "lat",
         QStringLiteral("Заменять на латинницу"),
         QStringLiteral("=> Символы кириллицы имеющие \"близнеца\" в латиннице меняются на "
                        "латинские."),
         {105, 8, 150, 17},
         Anchor::left},
        {&amp,
         "amp",
         QStringLiteral("Заменять && на &&amp;"),
         QStringLiteral("=> Замена & на его сигнатуру. Позволяет избежать ошибки при появлении "
                        "его в тексте. Приводит к ошибкам при замене в тегах."),
         {105, 24, 150, 17},
         Anchor::left},
        {&dollar,
         "dollar",
         QStringLiteral("Заменять $ на $$"),
         QStringLiteral("=> Замена одинарного $ на двойной. Позволяет избежать ошибки при "
                        "появлении его в тексте. При замене в тегах блокирует переменные."),
         {105, 40, 150, 17},
         Anchor::left},
        {&apostr,
         "apostr",
         QStringLiteral("Заменять ' на &&#x27;"),
         QStringLiteral("=> Замена апострофа на его код."),
         {263, 8, 150, 17},
         Anchor::left},
        {&quote,
         "quote",
         QStringLiteral("Заменять \" на &&quot;"),
         QStringLiteral("=> Замена \" на её сигнатуру. Позволяет использовать ее в в полях "
                        "ввода. Приводит к ошибкам, если сделать замену в тегах."),
         {263, 24, 150, 17},
         Anchor::left},
        {&bolmen,
         "bolmen",
         QStringLiteral("Заменять < > на &&lt; &&gt;"),
         QStringLiteral("=> Замена < и > на их сигнатуры. Позволяет использовать их в "
                        "текстовых вставках. При замене в тегах последние проходят как текст."),
         {263, 40, 150, 17},
         Anchor::left},
        {&Button1,
         "Button1",
         QStringLiteral("Очистить"),
         {},
         {409, 3, 80, 17},
         Anchor::leftAndRight},
        {&Button2,
         "Button2",
         QStringLiteral("О программе"),
         {},
         {409, 24, 80, 17},
         Anchor::leftAndRight},
        {&Button3, "Button3", QStringLiteral("Выход"), {}, {409, 45, 80, 17}, Anchor::leftAndRight},
    };
    for (const auto& c : controls) {
        QAbstractButton* control =
            std::visit([&](auto** member) { return keep(*member, c.caption); }, c.control);
        control->setObjectName(QString::fromLatin1(c.name));
        control->setStatusTip(c.hint);
        // What a screen reader says of the option, as the status line does.
        control->setAccessibleDescription(c.hint);
        Panel2->place(control, c.place, c.anchor);
    }
    uni->setChecked(true);
    for (QRadioButton* radio : {nul, cif, uni}) radio->installEventFilter(this);
    // Enter presses the focused button, as Space does.
    for (QPushButton* b : {Button1, Button2, Button3}) b->setAutoDefault(true);
}

void TForm1::fitFont() {
    // The widest of m's messages, for the width it keeps at the design size.
    const QString widest = QStringLiteral("Размер практически одинаков.");
    velmora::shrinkUntilFits(this, [&] {
        return Panel1->contentsFit() && Panel2->contentsFit() &&
               m->fontMetrics().horizontalAdvance(widest) <= kMessageWidth;
    });
    Panel1->arrange();
}

void TForm1::createStatusBar() {
    auto* bar = new QStatusBar;
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setFixedHeight(19);
    bar->setFont(velmora::designFont(velmora::FontFace::courierNew, 11));
    // The ticker is decoration: a fixed name, with no name change announced
    // five times a second. The hints reach a screen reader as the options'
    // descriptions.
    bar->setAccessibleName(QStringLiteral("Строка состояния"));
    quietFixedNames();
    setStatusBar(bar);
    bar->showMessage(QString(23, u' ') + QStringLiteral("http://wap.velmora.example"));
}

void TForm1::createTimer() {
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(200);
    Timer1->start();
    // A pause in typing this long announces the counts.
    Announce = new QTimer(this);
    Announce->setObjectName(QStringLiteral("Announce"));
    Announce->setSingleShot(true);
    Announce->setInterval(kTypingPause);
}

void TForm1::describePanes() {
    // A screen reader reads each pane with its count, and the output pane
    // with the growth message too.
    It->setAccessibleDescription(li->text());
    Ot->setAccessibleDescription(lo->text() + u' ' + m->text());
}

void TForm1::announceCounts() {
    // After the pause, once, and only what changed; a screen reader speaks
    // it for the pane that has the focus.
    announcing = true;
    for (QWidget* pane : {static_cast<QWidget*>(It), static_cast<QWidget*>(Ot)}) {
        QString& announced = pane == It ? announcedIt_ : announcedOt_;
        if (pane->accessibleDescription() == announced) continue;
        announced = pane->accessibleDescription();
        velmora::announceDescription(pane);
    }
    announcing = false;
}

void TForm1::connectHandlers() {
    auto guarded = [this](void (TForm1::*handler)()) {
        return [this, handler] { velmora::runHandler([&] { (this->*handler)(); }); };
    };
    connect(It, &QPlainTextEdit::textChanged, this, guarded(&TForm1::ItChangeForKey));
    behindKeys_ = new QTimer(this);
    behindKeys_->setSingleShot(true);
    behindKeys_->setInterval(0);
    connect(behindKeys_, &QTimer::timeout, this, guarded(&TForm1::ItChange));
    gapFollower_ = new QTimer(this);
    gapFollower_->setSingleShot(true);
    gapFollower_->setInterval(0);
    connect(It, &QPlainTextEdit::cursorPositionChanged, gapFollower_, qOverload<>(&QTimer::start));
    connect(gapFollower_, &QTimer::timeout, this, &TForm1::bringGapsToCaret);
    for (QCheckBox* box : {lat, amp, dollar, quote, apostr, bolmen})
        connect(box, &QCheckBox::toggled, this, guarded(&TForm1::ItChange));
    // A radio button takes part only when it becomes selected.
    for (QRadioButton* radio : {nul, cif, uni})
        connect(radio, &QRadioButton::toggled, this,
                [this, run = guarded(&TForm1::ItChange)](bool on) {
                    if (!on) return;
                    tabToSelectedRadio();
                    run();
                });
    connect(Timer1, &QTimer::timeout, this, guarded(&TForm1::Timer1Timer));
    connect(Announce, &QTimer::timeout, this, &TForm1::announceCounts);
    connect(Button1, &QPushButton::clicked, this, guarded(&TForm1::Button1Click));
    connect(Button2, &QPushButton::clicked, this, guarded(&TForm1::Button2Click));
    connect(Button3, &QPushButton::clicked, this, guarded(&TForm1::Button3Click));
}

void TForm1::setFocusOrder() {
    QWidget* order[] = {It,     Ot,     lat,   amp,    nul,     cif,     uni,
                        dollar, apostr, quote, bolmen, Button1, Button2, Button3};
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    // The option panel's children in the same order for a screen reader,
    // and the radio buttons as one group ("2 из 3").
    velmora::listAccessibleChildren(Panel2,
                                    QList<QWidget*>(std::begin(order) + 2, std::end(order)));
    velmora::groupForScreenReaders({nul, cif, uni});
    tabToSelectedRadio();
}

void TForm1::tabToSelectedRadio() {
    // Only the selected radio button is a Tab stop, so Tab enters the group
    // there; the arrow keys move within the group, selecting as they go.
    for (QRadioButton* radio : {nul, cif, uni})
        radio->setFocusPolicy(radio->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

bool TForm1::moveInRadioGroup(QObject* watched, const QKeyEvent& key) {
    // As in a Windows radio group: Up and Left select the one before, Down
    // and Right the one after, wrapping at either end.
    QRadioButton* const group[] = {nul, cif, uni};
    const auto at = std::find(std::begin(group), std::end(group), watched);
    if (at == std::end(group) || (key.modifiers() | Qt::KeypadModifier) != Qt::KeypadModifier)
        return false;
    int step = 0;
    if (key.key() == Qt::Key_Up || key.key() == Qt::Key_Left) step = -1;
    if (key.key() == Qt::Key_Down || key.key() == Qt::Key_Right) step = 1;
    if (step == 0) return false;
    const auto size = static_cast<int>(std::size(group));
    QRadioButton* next = group[(at - std::begin(group) + step + size) % size];
    next->setFocus(Qt::OtherFocusReason);
    next->setChecked(true);
    return true;
}

velmora::ConversionOptions TForm1::options() const {
    velmora::ConversionOptions o;
    o.lat = lat->isChecked();
    o.amp = amp->isChecked();
    o.dollar = dollar->isChecked();
    o.quote = quote->isChecked();
    o.apostr = apostr->isChecked();
    o.bolmen = bolmen->isChecked();
    o.mode = nul->isChecked()   ? velmora::EncodingMode::nul
             : cif->isChecked() ? velmora::EncodingMode::cif
                                : velmora::EncodingMode::uni;
    return o;
}

void TForm1::ItChangeForKey() {
    // A key the window system says was pressed before the last conversion
    // ended (the key it ran for, plus its time) was waiting behind it, and
    // so may others be: they are all taken in, then converted once. The
    // output after the last key is still that key's.
    const quint64 key = It->keyBeingTyped();
    if (key != 0 && lastKey_ != 0 && key >= lastKey_ && key <= conversionEndedAt_) {
        lastKey_ = key;
        behindKeys_->start();
        return;
    }
    lastKey_ = key;
    ItChange();
}

void TForm1::bringGapsToCaret() {
    // Some 8 MiB a turn of the event loop: about a millisecond each.
    constexpr std::size_t kStep = std::size_t{8} << 20;
    const bool input = It->bringGapToCaret(kStep);
    const bool output = Ot->bringGapToward(It->caretParagraph(), kStep);
    if (!input || !output) gapFollower_->start();
}

void TForm1::ItChange() {
    behindKeys_->stop();
    QElapsedTimer took;
    took.start();
    const velmora::GapBuffer& input = It->windows1251Text();
    const std::size_t outputSize = Ot->showConversion(input, options(), It->takeChange());
    const velmora::SizeReport report =
        velmora::buildSizeReport(input.size(), outputSize, QLocale().decimalPoint().toStdString());
    li->setText(QString::fromStdString(report.li));
    lo->setText(QString::fromStdString(report.lo));
    m->setText(QString::fromStdString(report.m));
    Panel1->arrange();
    describePanes();
    Announce->start();
    if (lastKey_ != 0) conversionEndedAt_ = lastKey_ + static_cast<quint64>(took.elapsed()) + 1;
    emit converted();
}

void TForm1::FormCreate() {
    tickerText = invitation();
    applySettings();
}

void TForm1::applySettings() {
    const velmora::StoredSettings s = velmora::loadSettings(settingsFile_);
    // Each control that changes runs the conversion, as a click would.
    if (s.mode == 1) nul->setChecked(true);
    if (s.mode == 2) cif->setChecked(true);
    if (s.mode == 3) uni->setChecked(true);
    lat->setChecked(s.lat);
    amp->setChecked(s.amp);
    dollar->setChecked(s.dol);
    apostr->setChecked(s.apo);
    quote->setChecked(s.quo);
    bolmen->setChecked(s.bm);
}

velmora::ControlStates TForm1::controlStates() const {
    return {nul->isChecked(),   cif->isChecked(),    uni->isChecked(),
            lat->isChecked(),   amp->isChecked(),    dollar->isChecked(),
            quote->isChecked(), apostr->isChecked(), bolmen->isChecked()};
}

void TForm1::FormClose() {
    // The save may wait for another Velmora that is saving the same file;
    // meanwhile the window keeps painting (and takes no input).
    std::exception_ptr failure;
    auto save = [&, states = controlStates()] {
        try {
            velmora::saveSettings(settingsFile_, states);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    QEventLoop waiting;
    std::thread saver;
    try {
        saver = std::thread([&] {
            save();
            QMetaObject::invokeMethod(&waiting, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        save();  // no thread to be had: the window waits unpainted
    }
    if (saver.joinable()) {
        saving_ = true;
        waiting.exec(QEventLoop::ExcludeUserInputEvents);
        saver.join();
        saving_ = false;
    }
    if (failure) std::rethrow_exception(failure);
}

void TForm1::FormResize() {
    const int width = Splitter1->width();
    const int input = (width - kSplitterWidth) / 2;
    Splitter1->setSizes({input, width - kSplitterWidth - input});
}

void TForm1::Timer1Timer() {
    QStatusBar* bar = statusBar();
    const QString shown = bar->currentMessage();
    tickerText = rotateTicker(tickerText);
    if (!shown.startsWith(u'=')) bar->showMessage(tickerText);
}

void TForm1::Button1Click() {
    if (!It->document()->isEmpty()) It->clear();
}

void TForm1::Button2Click() {
    if (!about_) return;
    about_->show();
    setEnabled(false);
}

void TForm1::Button3Click() {
    close();
    if (about_) about_->close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // While the About window is shown this window is disabled and, as a
    // disabled owner does, ignores its close box, its system menu and
    // Alt+F4; "Выход" closes both windows all the same.
    if (saving_ || (event->spontaneous() && about_ && about_->isVisible())) {
        event->ignore();
        return;
    }
    // A failed save is reported, and the window closes all the same.
    velmora::runHandler([this] { FormClose(); });
    if (about_) about_->hide();
    event->accept();
}

void TForm1::changeEvent(QEvent* event) {
    // While the About window is shown it stays the active one, as the owner
    // of a modal window cannot be activated on Windows: a click on this
    // window, or its restoring after a window manager minimised both, gives
    // About back the focus.
    if ((event->type() == QEvent::ActivationChange && isActiveWindow()) ||
        (event->type() == QEvent::WindowStateChange && !isMinimized()))
        bringAboutBack();
    QMainWindow::changeEvent(event);
}

void TForm1::bringAboutBack() {
    if (!about_ || !about_->isVisible()) return;
    // After the window system has finished activating this window.
    QTimer::singleShot(0, about_, [about = about_] {
        if (!about || !about->isVisible()) return;
        if (about->isMinimized()) about->showNormal();
        about->raise();
        about->activateWindow();
    });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        moveInRadioGroup(watched, *static_cast<QKeyEvent*>(event)))
        return true;
    // The panes span the client width, so the splitter's resize is the
    // window's.
    if (watched == Splitter1 && event->type() == QEvent::Resize)
        velmora::runHandler([this] { FormResize(); });
    return QMainWindow::eventFilter(watched, event);
}
