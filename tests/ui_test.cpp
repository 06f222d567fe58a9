// Drives the real main window through its named controls, under Qt's
// offscreen platform.
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDrag>
#include <QEnterEvent>
#include <QEventLoop>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

#include "Application.h"
#include "LineIndex.h"
#include "OutputCopy.h"
#include "Panes.h"
#include "TextBridge.h"
#include "Unit1.h"
#include "Unit2.h"
#include "conversion.h"
#include "os.h"
#include "replace.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace Qt::StringLiterals;

namespace {

// The count labels' text before any conversion has run. It has no full stop, while a conversion
// writes "0 символов." with one, so the tests can tell an untouched label from one that was set to
// zero.
const QString kDesignCount = u"0 символов"_s;

// How long a window may take to be shown or activated, or a timer to fire.
// Each wait ends as soon as what it waits for has happened; a busy machine
// (or wine) can take seconds, so the bound is long.
constexpr int kWindowWait = 30000;

// Gives each test its own folder, settings path and record of errors. The windows are not made in
// SetUp: a test first writes or redirects settings_ where it needs to and then calls open(), since
// the form reads its settings while it is constructed.
class MainWindow : public ::testing::Test {
protected:
    // A process can have one QApplication, so it is made once and left alive for the tests that
    // follow. Qt keeps references to argc and argv for as long as the application lives, which is
    // why they are static.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "ui_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new velmora::Application(argc, argv);
    }

    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folders. What an earlier run with the same id left there is removed first, or
        // its settings would be loaded.
        dir_ = fs::temp_directory_path() /
               ("velmora-ui-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        settings_ = dir_ / "velmora.ini";
        // Errors are recorded as "caption|message" instead of being shown, since a message box
        // would wait for a user. The function holds this fixture's address, so TearDown takes it
        // out again before the fixture goes.
        velmora::Application::setErrorPresenter(
            [this](const QString& caption, const QString& message) {
                errors_.push_back(caption + u'|' + message);
            });
    }

    void TearDown() override {
        // The About window was built with the main window as its argument, so it goes first: a Qt
        // parent deletes its children, and the unique_ptr would then delete the same window again.
        // The members are declared in the order that gives the same result.
        about_.reset();
        form_.reset();
        velmora::Application::setErrorPresenter({});
        fs::remove_all(dir_);
    }

    void open() {
        form_ = std::make_unique<TForm1>(settings_);
        about_ = std::make_unique<TForm2>(form_.get());
        form_->setAboutWindow(about_.get());
        // Connected after the constructor has run, so a conversion caused by loaded settings is
        // not in conversions_. The tests that care about that one look at the count labels
        // instead.
        QObject::connect(form_.get(), &TForm1::converted, [this] { ++conversions_; });
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get(), kWindowWait));
    }

    // The window system activates a window in its own time; until it has,
    // no widget of the window has the keyboard focus.
    void activate() {
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get(), kWindowWait));
    }

    // Looks the control up by object name and type, so a control of the right name but another
    // type is reported as missing too. The About window has a Button1 and a Panel1 of its own,
    // which the tests look up through about_.
    template <class T = QWidget>
    T* find(const char* name) const {
        T* w = form_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString text(const char* label) const { return find<QLabel>(label)->text(); }
    QPlainTextEdit* input() const { return find<QPlainTextEdit>("It"); }
    QString output() const { return outputPane()->text(); }
    QString status() const { return form_->statusBar()->currentMessage(); }
    velmora::OutputPane* outputPane() const { return find<velmora::OutputPane>("Ot"); }

    // Reads the options back from the controls rather than from the form's own state, so a control
    // that is out of step with the conversion shows as a wrong output. With neither nul nor cif
    // selected the mode is uni.
    velmora::ConversionOptions shownOptions() const {
        velmora::ConversionOptions o;
        o.lat = find<QCheckBox>("lat")->isChecked();
        o.amp = find<QCheckBox>("amp")->isChecked();
        o.dollar = find<QCheckBox>("dollar")->isChecked();
        o.quote = find<QCheckBox>("quote")->isChecked();
        o.apostr = find<QCheckBox>("apostr")->isChecked();
        o.bolmen = find<QCheckBox>("bolmen")->isChecked();
        o.mode = find<QRadioButton>("nul")->isChecked()   ? velmora::EncodingMode::nul
                 : find<QRadioButton>("cif")->isChecked() ? velmora::EncodingMode::cif
                                                          : velmora::EncodingMode::uni;
        return o;
    }

    // Ot holds the whole conversion of It's text under the controls'
    // options, and the labels count it.
    void expectOutputIsTheConversion() const {
        // The raw text keeps paragraph separators, line separators and no-break spaces as they
        // are, and toWindows1251 then makes each kind of line break a CR LF. The plain text would
        // already have turned no-break spaces into ordinary ones.
        const std::string bytes = velmora::toWindows1251(input()->document()->toRawText());
        const std::string expected = velmora::convertText(bytes, shownOptions());
        EXPECT_EQ(outputPane()->bytes(), expected);
        // The pane's index may have come about through many edits, while the one it is compared
        // with is built afresh from the whole output.
        EXPECT_EQ(outputPane()->lines().starts(), velmora::LineIndex(expected).starts())
            << "the line index is the one the whole output has";
        // With no input the label may hold either the design text or "0 символов.", depending on
        // whether a conversion has run yet, so it is left to the tests that know which.
        if (!bytes.empty()) {
            EXPECT_EQ(text("lo"), QString::number(expected.size()) + u" символов."_s);
        }
    }

    // One key press per character, as a keyboard would send them.
    static void type(QWidget* w, const QString& text) {
        // The key code is 0, so the pane has just the text to go by. The events carry no time
        // stamp, and each one is converted at once. A character outside the BMP would arrive as
        // two separate halves, which is why the tests insert those with insertPlainText.
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
            QApplication::sendEvent(w, &release);
        }
    }

    // Sends the enter or leave event straight to the widget, and the real pointer does not move. A
    // widget shows its status tip on entering and takes it away on leaving, so the calls have to
    // come in pairs, as a pointer would make them.
    void hover(QWidget* w, bool enter) {
        if (enter) {
            QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
            QApplication::sendEvent(w, &event);
        } else {
            QEvent event(QEvent::Leave);
            QApplication::sendEvent(w, &event);
        }
    }

    // A close from the window system (the close box, the system menu,
    // Alt+F4), as the platform delivers it to the window.
    static bool closeByWindowSystem(QWidget* w) {
        // The event goes to the QWindow and not to the widget's close(), so it passes whatever
        // stands between the platform and the widget. The window must have been shown before,
        // since a widget has no window handle until it is created. The result tells whether the
        // close was accepted.
        QCloseEvent event;
        QApplication::sendEvent(w->windowHandle(), &event);
        return event.isAccepted();
    }

    // Read in binary so that the CR LF line ends can be compared exactly. A file that does not
    // exist gives an empty string.
    std::string readSettings() const {
        std::ifstream in(settings_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_, settings_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TForm2> about_;
    int conversions_ = 0;
    std::vector<QString> errors_;
};

TEST_F(MainWindow, ControlsCaptionsAndHints) {
    open();
    EXPECT_EQ(form_->windowTitle(), u"Velmora 1.3 - Преобразователь текста для WML"_s);
    // Captions are compared in their raw form, where "&&" stands for one shown ampersand. The
    // three buttons have an empty hint.
    struct Control {
        const char* name;
        QString caption;
        QString hint;
    } controls[] = {
        {"nul", u"=> &&#x000X"_s,
         u"=> Замена символов на их код с незначащими нулями. Работает всегда."_s},
        {"cif", u"=> &&#xXXXX"_s,
         u"=> Замена символов на их код без незначащих нулей. Работает всегда."_s},
        {"uni", u"=> UTF-8"_s,
         u"=> Замена символов на комбинации символов в Unicode (UTF-8). Желателен заголовок \"Charset=Utf-8\". "_s},
        {"lat", u"Заменять на латинницу"_s,
         u"=> Символы кириллицы имеющие \"близнеца\" в латиннице меняются на латинские."_s},
        {"amp", u"Заменять && на &&amp;"_s,
         u"=> Замена & на его сигнатуру. Позволяет избежать ошибки при появлении его в тексте. Приводит к ошибкам при замене в тегах."_s},
        {"dollar", u"Заменять $ на $$"_s,
         u"=> Замена одинарного $ на двойной. Позволяет избежать ошибки при появлении его в тексте. При замене в тегах блокирует переменные."_s},
        {"apostr", u"Заменять ' на &&#x27;"_s, u"=> Замена апострофа на его код."_s},
        {"quote", u"Заменять \" на &&quot;"_s,
         u"=> Замена \" на её сигнатуру. Позволяет использовать ее в в полях ввода. Приводит к ошибкам, если сделать замену в тегах."_s},
        {"bolmen", u"Заменять < > на &&lt; &&gt;"_s,
         u"=> Замена < и > на их сигнатуры. Позволяет использовать их в текстовых вставках. При замене в тегах последние проходят как текст."_s},
        {"Button1", u"Очистить"_s, {}},
        {"Button2", u"О программе"_s, {}},
        {"Button3", u"Выход"_s, {}},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        auto* button = find<QAbstractButton>(c.name);
        EXPECT_EQ(button->text(), c.caption);
        // In a Qt caption a single "&" before a letter makes an Alt shortcut and "&&" is a plain
        // ampersand. An empty mnemonic shows that each ampersand in these captions was doubled.
        EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty());
        EXPECT_EQ(button->statusTip(), c.hint);
        EXPECT_TRUE(button->toolTip().isEmpty());
    }
    for (const char* name :
         {"It", "Ot", "li", "lo", "m", "Panel1", "Panel2", "Splitter1", "StatusBar1"})
        EXPECT_NE(find(name), nullptr);
    EXPECT_NE(form_->findChild<QTimer*>(u"Timer1"_s), nullptr);
    EXPECT_TRUE(find<QRadioButton>("uni")->isChecked());
    // Asks the accessibility interface, so this covers both that the pane is read-only and that a
    // screen reader learns of it.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(find("Ot"))->state().readOnly);
    EXPECT_EQ(text("li"), kDesignCount);
    EXPECT_EQ(text("lo"), kDesignCount);
    EXPECT_EQ(text("m"), u"Размер одинаков."_s);
    EXPECT_EQ(form_->size(), QSize(492, 323));
    // The splitter's handle takes 3 of the 492 pixels. Half of the remaining 489, rounded down, is
    // 244, and the output pane gets the odd pixel.
    EXPECT_EQ(find("It")->width(), 244);
}

TEST_F(MainWindow, TabFollowsTheFocusOrder) {
    open();
    activate();
    input()->setFocus();
    QStringList visited;
    // There are twelve stops, and the thirteenth round shows that the focus comes back to the
    // input pane. The name is noted before Tab is pressed. That Ot follows It also shows that Tab
    // leaves a text pane instead of typing a tab into it.
    for (int i = 0; i < 13; ++i) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        visited << focused->objectName();
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    // Tab stops once in the radio buttons, at the selected one; the arrow
    // keys move among them.
    EXPECT_EQ(visited.join(u' '),
              u"It Ot lat amp uni dollar apostr quote bolmen Button1 Button2 Button3 It"_s);
}

TEST_F(MainWindow, ArrowKeysSelectWithinTheRadioGroup) {
    // Written before open(), which loads it. Mode 2 selects cif, so the group starts at a button
    // other than the default one.
    support::writeFile(settings_, "[Main]\r\nmode=2\r\n");
    open();
    input()->setPlainText(u"Я"_s);
    activate();
    find("amp")->setFocus();
    QTest::keyClick(find("amp"), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find("cif")) << "Tab lands on the selected one";

    // As in a Windows radio group: the arrows wrap at either end, Left and
    // Right act as Up and Down, and each selection converts once.
    const struct {
        Qt::Key key;
        const char* selected;
    } steps[] = {
        {Qt::Key_Down, "uni"}, {Qt::Key_Down, "nul"},  {Qt::Key_Up, "uni"},
        {Qt::Key_Up, "cif"},   {Qt::Key_Right, "uni"}, {Qt::Key_Right, "nul"},
        {Qt::Key_Left, "uni"}, {Qt::Key_Left, "cif"},  {Qt::Key_Up, "nul"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.selected);
        conversions_ = 0;
        QTest::keyClick(QApplication::focusWidget(), s.key);
        EXPECT_EQ(QApplication::focusWidget(), find(s.selected));
        EXPECT_TRUE(find<QRadioButton>(s.selected)->isChecked());
        EXPECT_EQ(conversions_, 1);
    }
    // Я is U+042F, and nul writes four digits with the leading zero. In cif the same letter would
    // be "&#x42F;".
    EXPECT_EQ(output(), u"&#x042F;"_s);

    QTest::keyClick(find("nul"), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find("dollar"));
    QTest::keyClick(find("dollar"), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), find("nul")) << "back in, at the newly selected one";
    // A click must move the group's Tab stop as the arrow keys do, so the way from lat through amp
    // now has to end at cif and no longer at nul.
    QTest::mouseClick(find("cif"), Qt::LeftButton);
    find("lat")->setFocus();
    QTest::keyClick(find("lat"), Qt::Key_Tab);
    QTest::keyClick(find("amp"), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find("cif")) << "selected by the mouse";
}

TEST_F(MainWindow, EnterPressesTheFocusedButton) {
    open();
    activate();
    // A Qt push button outside a dialog answers just the space bar by default, so the two Enter
    // keys need support from the form. The text is put back in each round because the round before
    // cleared it.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        input()->setPlainText(u"текст"_s);
        find("Button1")->setFocus();
        QTest::keyClick(find("Button1"), key);
        EXPECT_TRUE(input()->toPlainText().isEmpty()) << "Очистить";
    }
    find("Button3")->setFocus();
    QTest::keyClick(find("Button3"), Qt::Key_Return);
    EXPECT_FALSE(form_->isVisible()) << "Выход";
}

TEST_F(MainWindow, SettingsKeysReachTheirControls) {
    // One key on at a time, so a key loaded into or saved from another
    // control shows.
    const struct {
        const char* key;
        const char* value;
        const char* control;
    } rows[] = {
        {"mode", "1", "nul"},  {"mode", "2", "cif"},   {"lat", "1", "lat"},
        {"amp", "1", "amp"},   {"dol", "1", "dollar"}, {"apo", "1", "apostr"},
        {"quo", "1", "quote"}, {"bm", "1", "bolmen"},
    };
    const char* controls[] = {"nul",    "cif",    "uni",   "lat",   "amp",
                              "dollar", "apostr", "quote", "bolmen"};
    const char* keys[] = {"mode", "lat", "amp", "quo", "apo", "dol", "bm"};
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.key) + "=" + r.value);
        support::writeFile(settings_, "[Main]\r\n" + std::string(r.key) + '=' + r.value + "\r\n");
        open();
        const bool modeRow = std::string_view(r.key) == "mode";
        // The control named in the row must be on and the others off. The exception is uni, which
        // is on by default and goes off when another mode is loaded.
        for (std::string_view name : controls)
            EXPECT_EQ(find<QAbstractButton>(name.data())->isChecked(),
                      name == r.control || (name == "uni" && !modeRow))
                << name;
        form_->close();
        const std::string saved = readSettings();
        // Closing writes every key. The row's own key must keep its value, mode is 3 where the row
        // does not set it, and the rest are 0. The line end belongs to the search so that "lat=1"
        // would not be found in "lat=10".
        for (std::string_view key : keys) {
            const std::string value = key == r.key ? r.value : key == "mode" ? "3" : "0";
            EXPECT_NE(saved.find(std::string(key) + '=' + value + "\r\n"), std::string::npos)
                << key << " in " << saved;
        }
        // The next row opens new windows that load a new file, and the old windows must be gone by
        // then, the About window before its owner.
        about_.reset();
        form_.reset();
    }
}

TEST_F(MainWindow, OneConversionPerKeystrokeAndThePExample) {
    open();
    input()->setFocus();
    type(input(), u"П"_s);
    EXPECT_EQ(conversions_, 1);
    // П is U+041F, in UTF-8 the bytes D0 9F. The pane shows each byte as its Windows-1251
    // character, which gives Р and џ, so one input character becomes two.
    EXPECT_EQ(output(), u"Рџ"_s);
    EXPECT_EQ(text("li"), u"1 символов."_s);
    EXPECT_EQ(text("lo"), u"2 символов."_s);
    EXPECT_EQ(text("m"), u"Увеличился в 2 раз."_s);

    type(input(), u"ривет"_s);
    // One conversion for П and five for the other letters. The line break and the x then make
    // eight.
    EXPECT_EQ(conversions_, 6);
    QTest::keyClick(input(), Qt::Key_Return);
    type(input(), u"x"_s);
    EXPECT_EQ(conversions_, 8);
    // Six letters, two for the line break and one for x. The output below needs 15 bytes: twelve
    // for the letters, the CR LF and the x.
    EXPECT_EQ(text("li"), u"9 символов."_s) << "a line break counts two";
    EXPECT_EQ(outputPane()->bytes(), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\nx");
    input()->insertPlainText(u"много букв сразу"_s);
    EXPECT_EQ(conversions_, 9) << "a paste is one edit";
}

// Keys that the window system stamps as pressed before the last conversion
// ended waited behind it: they are converted once, after the last of them.
// A key pressed later is converted at once.
TEST_F(MainWindow, KeysPressedDuringAConversionAreConvertedOnce) {
    open();
    QPlainTextEdit* It = input();
    // Like type(), but with a time stamp on both halves of the key press, for the stamp decides
    // whether a key counts as having waited behind a conversion.
    auto press = [&](const QString& text, quint64 time) {
        QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, text);
        down.setTimestamp(time);
        QApplication::sendEvent(It, &down);
        QKeyEvent up(QEvent::KeyRelease, 0, Qt::NoModifier, text);
        up.setTimestamp(time);
        QApplication::sendEvent(It, &up);
    };
    press(u"а"_s, 1000);
    EXPECT_EQ(conversions_, 1);
    // Stamped 1000 like the first key, thus before its conversion had ended. The events are
    // delivered directly, without the event loop, so the postponed conversion stays pending until
    // processEvents.
    press(u"б"_s, 1000);
    press(u"в"_s, 1000);
    EXPECT_EQ(conversions_, 1) << "pressed while the first was converted";
    QApplication::processEvents();
    EXPECT_EQ(conversions_, 2);
    expectOutputIsTheConversion();
    // The two waiting letters come out together with the first: а, б and в are D0 B0, D0 B1 and D0
    // B2.
    EXPECT_EQ(output(), u"Р°Р±РІ"_s);
    press(u"г"_s, 100000);
    EXPECT_EQ(conversions_, 3) << "pressed long after";
    // г has just been converted, so д with the same stamp has to wait. The click's conversion
    // takes it along and must also cancel the pending one, or the count would reach 5 in
    // processEvents.
    press(u"д"_s, 100000);
    QTest::mouseClick(find("nul"), Qt::LeftButton);
    EXPECT_EQ(conversions_, 4) << "an option click converts at once, the waiting key with it";
    QApplication::processEvents();
    EXPECT_EQ(conversions_, 4);
    expectOutputIsTheConversion();
}

TEST_F(MainWindow, EachOptionConvertsOnce) {
    open();
    input()->setPlainText(u"\"Мама\" & 'я' <$>"_s);
    // The options add up from step to step, so each expected output includes the effect of the
    // earlier ones. The order matters: lat comes while references are shown, where М and а turn
    // into Latin letters and м, which has no Latin twin, stays a reference.
    struct Step {
        const char* control;
        QString output;
    } steps[] = {
        {"nul", u"\"&#x041C;&#x0430;&#x043C;&#x0430;\" & '&#x044F;' <$>"_s},
        {"cif", u"\"&#x41C;&#x430;&#x43C;&#x430;\" & '&#x44F;' <$>"_s},
        {"lat", u"\"Ma&#x43C;a\" & '&#x44F;' <$>"_s},
        {"amp", u"\"Ma&#x43C;a\" &amp; '&#x44F;' <$>"_s},
        {"dollar", u"\"Ma&#x43C;a\" &amp; '&#x44F;' <$$>"_s},
        {"quote", u"&quot;Ma&#x43C;a&quot; &amp; '&#x44F;' <$$>"_s},
        {"apostr", u"&quot;Ma&#x43C;a&quot; &amp; &#x27;&#x44F;&#x27; <$$>"_s},
        {"bolmen", u"&quot;Ma&#x43C;a&quot; &amp; &#x27;&#x44F;&#x27; &lt;$$&gt;"_s},
        {"uni", u"&quot;MaРјa&quot; &amp; &#x27;СЏ&#x27; &lt;$$&gt;"_s},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.control);
        conversions_ = 0;
        // The references' own ampersands and the ones that amp and quote put in are not replaced
        // again: "&#x43C;" stays as it is after amp is on.
        QTest::mouseClick(find(s.control), Qt::LeftButton);
        EXPECT_EQ(conversions_, 1);
        EXPECT_EQ(output(), s.output);
    }
    conversions_ = 0;
    // A radio button that is already on does not change, so there is nothing to convert. The check
    // box below does change when it is clicked a second time.
    QTest::mouseClick(find("uni"), Qt::LeftButton);
    EXPECT_EQ(conversions_, 0) << "clicking the selected radio button runs nothing";
    EXPECT_FALSE(find<QRadioButton>("nul")->isChecked());
    QTest::mouseClick(find("lat"), Qt::LeftButton);
    EXPECT_EQ(conversions_, 1) << "clearing a check box converts too";
}

TEST_F(MainWindow, ClearButton) {
    open();
    // Clearing an empty pane changes no text, so no conversion runs and the labels keep the design
    // text without the full stop.
    QTest::mouseClick(find("Button1"), Qt::LeftButton);
    EXPECT_EQ(conversions_, 0);
    EXPECT_EQ(text("li"), kDesignCount) << "an empty pane keeps the design texts";
    EXPECT_EQ(text("lo"), kDesignCount);

    input()->setPlainText(u"текст"_s);
    conversions_ = 0;
    QTest::mouseClick(find("Button1"), Qt::LeftButton);
    EXPECT_EQ(conversions_, 1);
    EXPECT_EQ(output(), QString());
    // The same count of zero, this time written by a conversion and so with its full stop.
    EXPECT_EQ(text("li"), u"0 символов."_s);
    EXPECT_EQ(text("lo"), u"0 символов."_s);
    EXPECT_EQ(text("m"), u"Размер одинаков."_s);
}

TEST_F(MainWindow, ResizeKeepsThePanesEqual) {
    open();
    QWidget* m = find("m");
    QWidget* lo = find("lo");
    QWidget* button = find("Button2");
    // Taken at the design width of 492. The loop expects the message label and the button to take
    // up the whole difference: at 800 each is 308 pixels wider.
    const int mWidth = m->width(), buttonWidth = button->width();
    const int loMargin = find("Panel1")->width() - lo->geometry().right();
    for (QSize size : {QSize(800, 500), QSize(601, 400), QSize(493, 330)}) {
        SCOPED_TRACE(size.width());
        form_->resize(size);
        QApplication::processEvents();
        // Both parities are covered. At 800 the panes get 398 and 399 pixels, at 601 they get 299
        // each and at 493 they get 245 each.
        EXPECT_EQ(find("It")->width(), (size.width() - 3) / 2);
        EXPECT_EQ(find("It")->width() + 3 + find("Ot")->width(), size.width());
        EXPECT_EQ(m->width(), mWidth + size.width() - 492);
        EXPECT_EQ(button->width(), buttonWidth + size.width() - 492);
        EXPECT_EQ(find("Panel1")->width() - lo->geometry().right(), loMargin);
    }
    form_->resize(100, 100);
    QApplication::processEvents();
    EXPECT_EQ(form_->size(), QSize(492, 323)) << "the design size is the least";

    // A longer count grows to the left; its right edge stays.
    input()->setPlainText(QString(12345, u'ы'));
    // 12345 letters of two UTF-8 bytes each. The label now holds a longer text than at the start,
    // and the margin at its right must be the one measured then.
    EXPECT_EQ(text("lo"), u"24690 символов."_s);
    EXPECT_EQ(find("Panel1")->width() - lo->geometry().right(), loMargin);
}

TEST_F(MainWindow, SettingsAreLoadedAtCreation) {
    support::writeFile(settings_, "[Main]\r\nmode=0x1\r\nlat=5\r\nbm=1\r\ndol=yes\r\n");
    open();
    // Numbers may be written in hexadecimal, so 0x1 selects nul.
    EXPECT_TRUE(find<QRadioButton>("nul")->isChecked());
    EXPECT_FALSE(find<QRadioButton>("uni")->isChecked());
    // Any number here other than 0 turns a check box on, as the 5 does, while "yes" is not a
    // number and leaves dollar at its default.
    EXPECT_TRUE(find<QCheckBox>("lat")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("bolmen")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("dollar")->isChecked());
    EXPECT_EQ(text("li"), u"0 символов."_s) << "the changed controls ran the conversion";
}

TEST_F(MainWindow, SettingsLikeTheDesignChangeNothing) {
    support::writeFile(settings_, "[Main]\r\nmode=7\r\nlat=0\r\n");
    open();
    // Mode 7 names no mode and lat=0 is what the control has already, so no control changes. The
    // untouched label shows that loading alone does not convert.
    EXPECT_TRUE(find<QRadioButton>("uni")->isChecked());
    EXPECT_EQ(text("li"), kDesignCount);
}

TEST_F(MainWindow, SettingsAreSavedAtClose) {
    open();
    QTest::mouseClick(find("cif"), Qt::LeftButton);
    QTest::mouseClick(find("amp"), Qt::LeftButton);
    QTest::mouseClick(find("bolmen"), Qt::LeftButton);
    QTest::mouseClick(find("Button3"), Qt::LeftButton);
    EXPECT_FALSE(form_->isVisible());
    // The whole file is compared, so the order of the keys and the CR LF line ends are fixed as
    // well as the values.
    EXPECT_EQ(readSettings(),
              "[Main]\r\nmode=2\r\nlat=0\r\namp=1\r\nquo=0\r\napo=0\r\ndol=0\r\nbm=1\r\n");
    EXPECT_TRUE(errors_.empty());
}

// With another Velmora saving the settings file, "Выход" waits for it with
// the window still painting, and then saves on top of what it wrote.
TEST_F(MainWindow, ASaveThatWaitsKeepsTheWindowPainting) {
    open();
    // Held as another Velmora saving the file holds it.
    velmora::replace::Replacement lock;
    velmora::replace::Options options;
    options.regularOnly = true;
    options.lockWait = std::chrono::seconds(1);
    auto path = settings_.u8string();
    ASSERT_FALSE(lock.open(std::string(path.begin(), path.end()), options));
    bool asked = false, painted = false;
    auto release = [&] { lock.discard(); };
    struct Painted : QObject {
        std::function<void()> onPaint;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) onPaint();
            return false;
        }
    } watch;
    watch.onPaint = [&] {
        if (!asked || painted) return;
        painted = true;
        release();
    };
    form_->installEventFilter(&watch);
    QTimer::singleShot(300, form_.get(), [&] {
        asked = true;
        form_->update();
    });
    QTimer::singleShot(8000, form_.get(), release);  // a window that does not paint
    QTest::mouseClick(find("Button3"), Qt::LeftButton);
    form_->removeEventFilter(&watch);
    EXPECT_TRUE(painted) << "no repaint while the save waited";
    EXPECT_FALSE(form_->isVisible());
    EXPECT_TRUE(errors_.empty()) << errors_.front().toStdString();
    EXPECT_EQ(readSettings(),
              "[Main]\r\nmode=3\r\nlat=0\r\namp=0\r\nquo=0\r\napo=0\r\ndol=0\r\nbm=0\r\n");
}

TEST_F(MainWindow, FailedSaveShowsTheErrorBoxAndStillCloses) {
    std::ofstream(dir_ / "file") << "not a folder";
    // The settings path leads through a regular file as if it were a folder, so creating anything
    // below it fails whatever rights the user has. It has to be set before open(), which hands the
    // path to the form.
    settings_ = dir_ / "file" / "velmora.ini";  // no one can write here, root included
    open();
    form_->close();
    EXPECT_FALSE(form_->isVisible());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0], u"Преобразователь текста для WML.|Unable to write to "_s +
                              QString::fromStdString(settings_.string()) + u'.');
}

TEST_F(MainWindow, ErrorsEscapingAHandlerReachTheBox) {
    struct Throwing : QObject {
        // Throws out of Qt's event delivery. sendEvent passes through the application object,
        // which has to catch the exception there and present it.
        bool event(QEvent*) override { throw std::runtime_error("Что-то сломалось"); }
    } receiver;
    QEvent event(QEvent::User);
    QApplication::sendEvent(&receiver, &event);
    velmora::Application::showError(u"Уже с точкой."_s);
    // UTF-8 whatever the system's code page (on Windows, the ANSI one).
    velmora::runHandler(
        [] { throw std::runtime_error("Unable to write to C:\\Папка\\velmora.ini"); });
    ASSERT_EQ(errors_.size(), 3u);
    // The thrown message has no full stop and gets one, while the next one has its own and does
    // not get a second.
    EXPECT_EQ(errors_[0], u"Преобразователь текста для WML.|Что-то сломалось."_s);
    EXPECT_EQ(errors_[1], u"Преобразователь текста для WML.|Уже с точкой."_s);
    EXPECT_EQ(errors_[2],
              u"Преобразователь текста для WML.|Unable to write to C:\\Папка\\velmora.ini."_s);
}

// No event loop runs between these steps, so the real timer cannot interfere and the ticker moves
// exactly when Timer1Timer is called.
TEST_F(MainWindow, HintsTakePrecedenceOverTheTicker) {
    open();
    QWidget* nul = find("nul");
    QWidget* cif = find("cif");
    hover(nul, true);
    EXPECT_EQ(status(), nul->statusTip());
    for (int i = 0; i < 5; ++i) form_->Timer1Timer();
    EXPECT_EQ(status(), nul->statusTip()) << "the hint stays while the pointer does";

    hover(nul, false);
    // The pointer leaves one control and enters the next without a tick between, so the second
    // hint must replace the first at once.
    hover(cif, true);
    EXPECT_EQ(status(), cif->statusTip()) << "one hint straight to the next";
    // The ticker's text keeps rotating while a hint covers it. When the hint goes, the status line
    // is empty until the next tick puts the current text there, not the text from before the hint.
    const QString before = tickerText;
    form_->Timer1Timer();
    EXPECT_EQ(status(), cif->statusTip());
    EXPECT_NE(tickerText, before) << "the ticker moves on under a hint";

    hover(cif, false);
    EXPECT_EQ(status(), QString());
    form_->Timer1Timer();
    EXPECT_EQ(status(), tickerText);
    hover(find("Button1"), true);
    form_->Timer1Timer();
    EXPECT_EQ(status(), tickerText) << "the buttons have no hint";
}

TEST_F(MainWindow, TickerComesBackAfter517Ticks) {
    // Not shown, so that no tick of the real 200 ms timer comes before the
    // first look: showing a window can take longer than that (under wine).
    form_ = std::make_unique<TForm1>(settings_);
    const QString start = tickerText;
    // Each tick moves one character from the front to the end, so a text of 517 characters is back
    // at its start after 517 ticks.
    EXPECT_EQ(start.size(), 517);
    // Exactly 7 spaces in front, and exactly 120 at the end in the line below: each pair of
    // conditions excludes one space more.
    EXPECT_TRUE(start.startsWith(QString(7, u' ')) && !start.startsWith(QString(8, u' ')));
    EXPECT_TRUE(start.endsWith(QString(120, u' ')) && !start.endsWith(QString(121, u' ')));
    EXPECT_TRUE(start.contains(u"velmora.example"_s));
    // toWindows1251 gives "?" for a character it has no byte for, so a result without one means
    // that each character has its byte, and that the ticker holds no question mark itself.
    EXPECT_EQ(velmora::toWindows1251(start).find('?'), std::string::npos)
        << "all of it is Windows-1251";
    for (int i = 0; i < 517; ++i) {
        form_->Timer1Timer();
        // No tick before the last may already show the starting text, so the period is 517 and not
        // a divisor of it.
        if (i < 516) {
            ASSERT_NE(tickerText, start) << i;
        }
    }
    EXPECT_EQ(tickerText, start);
    EXPECT_EQ(status(), start);
}

TEST(RotateTicker, KeepsAtMost1000Characters) {
    // The first character goes behind at most 1000 of those that follow it. In the last case 1001
    // follow the a: the b and the 999 x make up the 1000, the y is dropped, and the a ends a text
    // of 1001 characters. That length is stable, as the check after the loop shows.
    const struct {
        QString text, expected;
    } cases[] = {
        {u""_s, u""_s},
        {u"a"_s, u"a"_s},
        {u"abc"_s, u"bca"_s},
        {u"ab"_s + QString(999, u'x') + u'y',
         u'b' + QString(999, u'x') + u'a'},  // 1002 characters lose one
    };
    for (const auto& c : cases) EXPECT_EQ(rotateTicker(c.text), c.expected) << c.text.size();
    EXPECT_EQ(rotateTicker(QString(1001, u'z')).size(), 1001);
}

// The room a button's caption has: beside the mark of a check box or radio
// button, within the margins of a push button.
int captionRoom(const QAbstractButton* b) {
    QStyleOptionButton option;
    option.initFrom(b);
    const QStyle* style = b->style();
    if (qobject_cast<const QPushButton*>(b))
        return b->width() - 2 * style->pixelMetric(QStyle::PM_ButtonMargin, &option, b);
    // The style says where the caption starts, to the right of the mark, and the room runs from
    // there to the button's edge. A push button's margin is taken off on both sides instead.
    const auto contents = qobject_cast<const QRadioButton*>(b) ? QStyle::SE_RadioButtonContents
                                                               : QStyle::SE_CheckBoxContents;
    return b->width() - style->subElementRect(contents, &option, b).x();
}

// A doubled ampersand is drawn as one, so it is measured as one. The text is taken by value
// because it is changed here.
int shownWidth(const QWidget* w, QString text) {
    return w->fontMetrics().horizontalAdvance(text.replace(u"&&"_s, u"&"_s));
}

// ctest runs this twice: with the fonts installed, and with only DejaVu
// visible to fontconfig, where VELMORA_ONLY_FONT names the face both
// windows must have fallen back to.
TEST_F(MainWindow, CaptionsFitTheirPlaces) {
    open();
    // 3000 characters become 3001 bytes, since just the Я takes two. The sizes then differ by so
    // little that the message says they are practically equal.
    input()->setPlainText(QString(2999, u'a') + u'Я');
    ASSERT_EQ(text("m"), u"Размер практически одинаков."_s) << "the widest message";
    QTest::mouseClick(find("Button2"), Qt::LeftButton);
    for (QWidget* window :
         {static_cast<QWidget*>(form_.get()), static_cast<QWidget*>(about_.get())}) {
        SCOPED_TRACE(window->objectName().toStdString());
        if (const char* only = std::getenv("VELMORA_ONLY_FONT")) {
            // QFontInfo tells which font is really in use, while the QFont itself would give back
            // the name that was asked for.
            ASSERT_EQ(QFontInfo(window->font()).family(), QString::fromLocal8Bit(only));
        }
        for (const QAbstractButton* b : window->findChildren<QAbstractButton*>())
            EXPECT_LE(shownWidth(b, b->text()), captionRoom(b)) << b->objectName().toStdString();
        for (const QLabel* l : window->findChildren<QLabel*>()) {
            EXPECT_LE(shownWidth(l, l->text()), l->contentsRect().width())
                << l->objectName().toStdString();
            // A label can be wide enough for its text and still stick out of its panel, so its
            // place is checked besides its width.
            EXPECT_TRUE(l->parentWidget()->contentsRect().contains(l->geometry()))
                << l->objectName().toStdString();
        }
    }
    // The counts and the message between them do not run into each other.
    const auto* m = find<QLabel>("m");
    const int message = shownWidth(m, m->text());
    // The message is centred in a label wider than itself, so its left end is found from the free
    // space: half of it lies on each side. The counts are then compared with the text and not with
    // the label's edges.
    const int messageLeft = m->x() + (m->width() - message) / 2;
    EXPECT_LT(find("li")->geometry().right(), messageLeft);
    EXPECT_GT(find("lo")->x(), messageLeft + message);
    // Closes the About window, so that the test ends with the main window enabled again.
    QTest::keyClick(about_.get(), Qt::Key_Escape);
}

TEST_F(MainWindow, WhatAScreenReaderIsTold) {
    open();
    auto accessible = [](QObject* o) { return QAccessible::queryAccessibleInterface(o); };
    const struct {
        const char* name;
        QAccessible::Role role;
        QString accessibleName;
    } panes[] = {
        {"It", QAccessible::EditableText, u"Исходный текст"_s},
        {"Ot", QAccessible::EditableText, u"Результат"_s},
    };
    for (const auto& p : panes) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(accessible(find(p.name))->role(), p.role);
        EXPECT_EQ(accessible(find(p.name))->text(QAccessible::Name), p.accessibleName);
    }
    // Each count labels its pane.
    EXPECT_EQ(find<QLabel>("li")->buddy(), find("It"));
    EXPECT_EQ(find<QLabel>("lo")->buddy(), find("Ot"));
    // The same relation as the buddy, seen from the accessibility side: each entry pairs an
    // interface with a kind of relation, and the one entry here must lead back to the input pane.
    const auto labelled = accessible(find("li"))->relations(QAccessible::Labelled);
    ASSERT_EQ(labelled.size(), 1);
    EXPECT_EQ(labelled[0].first->object(), find("It"));

    for (const char* name :
         {"nul", "cif", "uni", "lat", "amp", "dollar", "apostr", "quote", "bolmen"}) {
        SCOPED_TRACE(name);
        QAccessibleInterface* option = accessible(find(name));
        EXPECT_EQ(option->text(QAccessible::Description), find(name)->statusTip());
        // The caption as shown, "&&" being one "&".
        EXPECT_EQ(option->text(QAccessible::Name),
                  find<QAbstractButton>(name)->text().replace(u"&&"_s, u"&"_s));
    }
    EXPECT_EQ(accessible(about_.get())->role(), QAccessible::Dialog);
    EXPECT_EQ(accessible(about_.get())->text(QAccessible::Name), u"О программе..."_s);
    // The About window's whole text is its description, read when it opens.
    const QString aboutText = accessible(about_.get())->text(QAccessible::Description);
    for (const QLabel* l : about_->findChildren<QLabel*>()) {
        SCOPED_TRACE(l->objectName().toStdString());
        // Every string contains the empty one, so an empty label would prove nothing.
        if (!l->text().isEmpty()) {
            EXPECT_TRUE(aboutText.contains(l->text()));
        }
    }

    // Each pane is read with its count, the output pane with the growth
    // message too.
    input()->setPlainText(u"Привет"_s);
    // The description is asked for after the text has changed, so it has to follow the labels and
    // not keep what they said when the window opened.
    EXPECT_EQ(accessible(input())->text(QAccessible::Description), text("li"));
    EXPECT_EQ(accessible(outputPane())->text(QAccessible::Description),
              text("lo") + u' ' + text("m"));

    // The tree in the Tab order: the panes without the splitter's handles,
    // then the options and buttons.
    auto children = [&](const char* container) {
        QStringList names;
        QAccessibleInterface* c = accessible(find(container));
        for (int i = 0; i < c->childCount(); ++i) {
            names << c->child(i)->object()->objectName();
            // Going down to a child and asking for its index and its parent must lead back to the
            // same place, or a screen reader would lose its position in the tree.
            EXPECT_EQ(c->indexOfChild(c->child(i)), i);
            EXPECT_EQ(c->child(i)->parent(), c);
        }
        return names.join(u' ');
    };
    EXPECT_EQ(children("Splitter1"), u"It Ot"_s);
    // All three radio buttons are listed, between amp and dollar, although Tab stops at just one
    // of them.
    EXPECT_EQ(children("Panel2"),
              u"lat amp nul cif uni dollar apostr quote bolmen Button1 Button2 Button3"_s);

    // The ticker does not change what the status line is called.
    QAccessibleInterface* bar = accessible(form_->statusBar());
    // The status line needs a fixed name of its own. If its name were its message, each tick would
    // look like a renamed control.
    const QString name = bar->text(QAccessible::Name);
    form_->Timer1Timer();
    EXPECT_FALSE(name.isEmpty());
    EXPECT_EQ(bar->text(QAccessible::Name), name);
}

TEST_F(MainWindow, AboutWindowOpensAndClosesRepeatedly) {
    open();
    input()->setPlainText(u"текст"_s);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The click returns while the About window is still open, so the window is shown without a
        // loop of its own. The test can go on to look at both windows and close it itself.
        QTest::mouseClick(find("Button2"), Qt::LeftButton);
        EXPECT_TRUE(about_->isVisible());
        EXPECT_FALSE(form_->isEnabled());
        auto* ok = about_->findChild<QPushButton*>(u"Button1"_s);
        ASSERT_NE(ok, nullptr);
        // The first two rounds end with the button and the third with the window's close. Each way
        // has to enable the main window again, or the next click would not reach its button.
        if (round == 2)
            about_->close();  // the close box does what "Ok" does
        else
            QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_FALSE(about_->isVisible());
        EXPECT_TRUE(form_->isEnabled());
        EXPECT_TRUE(QTest::qWaitForWindowActive(form_.get(), kWindowWait));
        EXPECT_EQ(input()->toPlainText(), u"текст"_s);
    }
    EXPECT_EQ(about_->windowTitle(), u"О программе..."_s);
    EXPECT_EQ(about_->size(), QSize(323, 201));
    auto label = [&](const char* name) {
        return about_->findChild<QLabel*>(QString::fromLatin1(name))->text();
    };
    EXPECT_EQ(label("Label1"), u"Преобразователь текста для WML"_s);
    EXPECT_EQ(label("Label2"), u"Версия 1.2"_s);
    EXPECT_TRUE(label("Label8").contains(u"  "_s));
    EXPECT_TRUE(label("Label5").startsWith(u"mailto: "_s));
    EXPECT_EQ(label("Label6"), u"WAP-сайт:"_s);
}

TEST_F(MainWindow, AboutWindowIsOwnedByTheMainWindow) {
    open();
    QTest::mouseClick(find("Button2"), Qt::LeftButton);
    // The native window exists once the About window has been shown, and the owner can be read
    // from it alone.
    ASSERT_NE(about_->windowHandle(), nullptr);
    EXPECT_EQ(about_->windowHandle()->transientParent(), form_->windowHandle())
        << "the window system keeps it above the main window";
    EXPECT_FALSE(form_->isEnabled());
    // Qt passes a widget's disabled state on to its children but not to windows among them, so the
    // About window must stay usable while its owner is disabled.
    EXPECT_TRUE(about_->isEnabled());
    EXPECT_TRUE(about_->findChild<QPushButton*>(u"Button1"_s)->isEnabled());

    // The window system's close (close box, system menu, Alt+F4) does
    // nothing to the disabled main window.
    EXPECT_FALSE(closeByWindowSystem(form_.get()));
    EXPECT_TRUE(form_->isVisible());
    EXPECT_TRUE(about_->isVisible());
    // The settings are saved on closing, so the missing file shows that the refused close stopped
    // before that step. After the About window has gone, the same event closes the form and the
    // file is there.
    EXPECT_FALSE(fs::exists(settings_)) << "no save either";

    QTest::mouseClick(about_->findChild<QPushButton*>(u"Button1"_s), Qt::LeftButton);
    EXPECT_TRUE(closeByWindowSystem(form_.get()));
    EXPECT_FALSE(form_->isVisible());
    EXPECT_TRUE(fs::exists(settings_));
}

// As the owner of a modal window on Windows: while About is shown, the
// main window cannot take the activation from it, and restoring the main
// window after both were minimised brings About back, active.
TEST_F(MainWindow, AboutStaysActiveWhileShown) {
    open();
    activate();
    QTest::mouseClick(find("Button2"), Qt::LeftButton);
    // Window-modal blocks the owner and not the whole application, and the platform side must name
    // the About window as the modal one.
    EXPECT_EQ(about_->windowModality(), Qt::WindowModal);
    EXPECT_EQ(QGuiApplication::modalWindow(), about_->windowHandle());
    ASSERT_TRUE(QTest::qWaitForWindowActive(about_.get(), kWindowWait));
    form_->activateWindow();
    // The window system may first give the activation to the main window and move it on
    // afterwards, so the test waits for the end state instead of looking once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return about_->isActiveWindow(); }, kWindowWait));

    about_->showMinimized();
    form_->showMinimized();
    // Minimising takes its time too. Without this wait the restore could overtake it, and the
    // check below would hold without anything having been restored.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->isMinimized(); }, kWindowWait));
    form_->showNormal();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !about_->isMinimized() && about_->isActiveWindow(); },
                                kWindowWait));
    EXPECT_FALSE(form_->isEnabled());
    QTest::keyClick(about_.get(), Qt::Key_Escape);
    EXPECT_FALSE(about_->isVisible());
    EXPECT_TRUE(form_->isEnabled());
}

// Centred as the user sees the windows, frames included: the main window on
// the screen, About on the main window.
TEST_F(MainWindow, WindowsAreCentredWithTheirFrames) {
    open();
    // One pixel of difference is allowed because a rectangle's centre is rounded to whole pixels,
    // so odd and even sizes cannot match exactly.
    auto centred = [](const QRect& inner, const QRect& outer) {
        const QPoint d = inner.center() - outer.center();
        return std::abs(d.x()) <= 1 && std::abs(d.y()) <= 1;
    };
    const QRect desktop = form_->screen()->availableGeometry();
    // The frame's size is known after the window system has put it around the window, so the
    // position may be corrected after the window is shown. Hence the waits, here and for the About
    // window.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return centred(form_->windowHandle()->frameGeometry(), desktop); }, kWindowWait))
        << "the main window's frame at " << form_->windowHandle()->frameGeometry().x() << ","
        << form_->windowHandle()->frameGeometry().y();
    QTest::mouseClick(find("Button2"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about_.get(), kWindowWait));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return centred(about_->windowHandle()->frameGeometry(),
                           form_->windowHandle()->frameGeometry());
        },
        kWindowWait));
    QTest::keyClick(about_.get(), Qt::Key_Escape);
}

// The error box is wide enough for its caption in a bold title bar font,
// with room for the icon and three boxes, however short its message.
TEST_F(MainWindow, ErrorBoxShowsItsWholeCaption) {
    const QString caption = velmora::Application::title();
    // The box is returned without being run, so the test can show it, measure it and close it
    // without a loop that waits for an answer.
    const auto box = velmora::Application::errorBox(caption, u"Ошибка."_s);
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get(), kWindowWait));
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const int bar = box->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    // Each of the icon and the three boxes is taken to be as wide as the title bar is high, which
    // makes four bar heights beside the caption.
    EXPECT_GE(box->frameGeometry().width(),
              QFontMetrics(font).horizontalAdvance(caption) + 4 * bar);
    EXPECT_EQ(box->windowTitle(), caption);
    box->close();
}

// About's black, navy and maroon were chosen for a light face, which its
// panel keeps on a dark theme; the main window follows the theme.
TEST_F(MainWindow, AboutPanelIsLightOnADarkTheme) {
    const QPalette theme = QApplication::palette();
    QPalette dark(QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, Qt::white);
    // Set before open(), so the windows are made under the dark palette. The palette belongs to
    // the application that all tests share, so it is put back at the end.
    QApplication::setPalette(dark);
    open();
    QTest::mouseClick(find("Button2"), Qt::LeftButton);
    auto* panel = about_->findChild<QWidget*>(u"Panel1"_s);
    ASSERT_NE(panel, nullptr);
    const QImage shot = panel->grab().toImage();
    // Twelve pixels in from the right edge at half the height, the panel's own face is sampled
    // from a picture of what is really painted. White has a lightness of 255.
    EXPECT_GT(shot.pixelColor(panel->width() - 12, panel->height() / 2).lightness(), 200);
    const struct {
        const char* label;
        QColor colour;
    } labels[] = {
        {"Label1", QColor(0x80, 0, 0)}, {"Label2", QColor(0, 0, 0x80)}, {"Label3", Qt::black}};
    for (const auto& l : labels)
        EXPECT_EQ(about_->findChild<QLabel*>(QString::fromLatin1(l.label))
                      ->palette()
                      .color(QPalette::WindowText),
                  l.colour)
            << l.label;
    // The counterpart: the main window took the dark colour 0x20, a lightness of 32.
    EXPECT_LT(form_->palette().color(QPalette::Window).lightness(), 100);
    QTest::keyClick(about_.get(), Qt::Key_Escape);
    QApplication::setPalette(theme);
}

TEST_F(MainWindow, AboutWindowGivesTheFocusBack) {
    open();
    QWidget* about = find("Button2");
    const struct {
        const char* name;
        const char* focused;  // before the About window opens
        Qt::Key open;         // on "О программе"; none: opened with the mouse
        Qt::Key close;        // in the About window; none: its close box
    } rows[] = {
        {"Space, then Space on Ok", "Button2", Qt::Key_Space, Qt::Key_Space},
        {"Enter, then Enter", "Button2", Qt::Key_Return, Qt::Key_Return},
        {"Space, then Esc", "Button2", Qt::Key_Space, Qt::Key_Escape},
        {"from the input pane, the close box", "It", Qt::Key_unknown, Qt::Key_unknown},
        {"from an option, Esc", "lat", Qt::Key_unknown, Qt::Key_Escape},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The focus is set before the wait for activation, and each row sets up both anew, so no
        // row depends on where the one before left the focus.
        QWidget* focused = find(r.focused);
        form_->activateWindow();
        focused->setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get(), kWindowWait));
        // The handler is called directly for the mouse rows. The focus thus stays on the control
        // named in the row, and the test can check that it is given back to that control and not
        // to the button.
        if (r.open == Qt::Key_unknown)
            form_->Button2Click();
        else
            QTest::keyClick(about, r.open);
        ASSERT_TRUE(about_->isVisible());
        QWidget* ok = about_->findChild<QPushButton*>(u"Button1"_s);
        if (r.close == Qt::Key_unknown)
            closeByWindowSystem(about_.get());
        else
            QTest::keyClick(r.close == Qt::Key_Escape ? static_cast<QWidget*>(about_.get()) : ok,
                            r.close);
        EXPECT_FALSE(about_->isVisible());
        EXPECT_TRUE(form_->isEnabled());
        EXPECT_TRUE(QTest::qWaitForWindowActive(form_.get(), kWindowWait));
        EXPECT_EQ(QApplication::focusWidget(), focused);
    }
    // Pressed from the keyboard, "О программе" has the focus again, so the
    // same key opens the About window again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_FALSE(about_->isVisible()) << "the focus was on lat";
    about->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(about_->isVisible());
    QTest::keyClick(about_.get(), Qt::Key_Escape);
}

TEST_F(MainWindow, TickerMovesWhileAboutIsShown) {
    open();
    QTest::mouseClick(find("Button2"), Qt::LeftButton);
    const QString before = tickerText;
    // The real timer, at 200 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tickerText != before; }, kWindowWait));
    QTest::mouseClick(about_->findChild<QPushButton*>(u"Button1"_s), Qt::LeftButton);
}

TEST_F(MainWindow, ExitClosesBothWindows) {
    open();
    QTest::mouseClick(find("Button2"), Qt::LeftButton);
    // Called directly, because a click could not reach the button: the main window is disabled
    // while the About window is open. Closing the main window must take the About window with it.
    form_->Button3Click();
    EXPECT_FALSE(form_->isVisible());
    EXPECT_FALSE(about_->isVisible());
}

// The X window class and the desktop entry are "velmora"; both windows carry
// the built-in icon at the sizes a task bar and a title bar ask for.
TEST_F(MainWindow, NameAndIconForTheDesktop) {
    open();
    EXPECT_EQ(QCoreApplication::applicationName(), u"velmora"_s);
    EXPECT_EQ(QGuiApplication::desktopFileName(), u"velmora"_s);
    for (QWidget* window :
         {static_cast<QWidget*>(form_.get()), static_cast<QWidget*>(about_.get())}) {
        SCOPED_TRACE(window->windowTitle().toStdString());
        const QIcon icon = window->windowIcon();
        for (int size : {16, 32, 48, 256}) {
            SCOPED_TRACE(size);
            // The icon must hold a picture of exactly this size, so that the pixels looked at
            // below are drawn ones and not scaled from another size.
            EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
            const QImage image = icon.pixmap(size, size).toImage();
            ASSERT_EQ(image.size(), QSize(size, size));
            // Opaque in the middle, transparent in the rounded corner.
            EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        }
    }
}

// Each step edits It or the options as a user would; after each, Ot must
// hold exactly what converting the whole text gives.
TEST_F(MainWindow, OutputFollowsEditsAnywhere) {
    open();
    QPlainTextEdit* It = input();
    It->setFocus();
    auto moveTo = [&](QTextCursor::MoveOperation where, int steps = 1,
                      QTextCursor::MoveMode mode = QTextCursor::MoveAnchor) {
        QTextCursor c = It->textCursor();
        c.movePosition(where, mode, steps);
        It->setTextCursor(c);
    };
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(It, k, m);
    };
    const struct {
        const char* name;
        std::function<void()> edit;
    } steps[] = {
        {"first letters", [&] { type(It, u"Привет, мир"_s); }},
        {"a line break at the end", [&] { key(Qt::Key_Return); }},
        {"second line", [&] { type(It, u"вторая строка & \"$\""_s); }},
        {"at the start",
         [&] {
             moveTo(QTextCursor::Start);
             type(It, u"Ж"_s);
         }},
        {"a line break at the start", [&] { key(Qt::Key_Return); }},
        {"in the middle of a word",
         [&] {
             moveTo(QTextCursor::Down);
             moveTo(QTextCursor::Right, 3);
             type(It, u"ёЁ№"_s);
         }},
        {"Backspace joins two lines",
         [&] {
             moveTo(QTextCursor::StartOfBlock);
             key(Qt::Key_Backspace);
         }},
        {"Delete at a line's end joins it with the next",
         [&] {
             moveTo(QTextCursor::EndOfBlock);
             key(Qt::Key_Delete);
         }},
        {"a selection across lines replaced by a letter",
         [&] {
             key(Qt::Key_Return);
             type(It, u"ещё"_s);
             moveTo(QTextCursor::Start);
             moveTo(QTextCursor::Right, 4);
             moveTo(QTextCursor::Down, 1, QTextCursor::KeepAnchor);
             type(It, u"ы"_s);
         }},
        {"a paste with every kind of line break in the middle",
         [&] {
             moveTo(QTextCursor::Right, 2);
             It->insertPlainText(u"a\r\nб\rв\nг\u2028д\u2029е"_s);
         }},
        {"no Windows-1251 form and outside the BMP",
         [&] {
             type(It, u"Ā"_s);
             It->insertPlainText(u"😀"_s);
         }},
        {"a control character", [&] { It->insertPlainText(u"\u0001\u000C"_s); }},
        {"undo", [&] { key(Qt::Key_Z, Qt::ControlModifier); }},
        {"undo again", [&] { key(Qt::Key_Z, Qt::ControlModifier); }},
        {"redo", [&] { key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }},
        {"nul", [&] { QTest::mouseClick(find("nul"), Qt::LeftButton); }},
        {"typing in nul",
         [&] {
             moveTo(QTextCursor::End);
             type(It, u"кон\"ец"_s);
         }},
        {"lat, amp and quote",
         [&] {
             QTest::mouseClick(find("lat"), Qt::LeftButton);
             QTest::mouseClick(find("amp"), Qt::LeftButton);
             QTest::mouseClick(find("quote"), Qt::LeftButton);
         }},
        {"an edit after the options",
         [&] {
             moveTo(QTextCursor::Start);
             key(Qt::Key_Delete);
         }},
        {"cif", [&] { QTest::mouseClick(find("cif"), Qt::LeftButton); }},
        {"everything selected and typed over",
         [&] {
             key(Qt::Key_A, Qt::ControlModifier);
             type(It, u"Ю"_s);
         }},
        {"undo brings it all back", [&] { key(Qt::Key_Z, Qt::ControlModifier); }},
        {"Очистить", [&] { QTest::mouseClick(find("Button1"), Qt::LeftButton); }},
        {"typing into the cleared pane", [&] { type(It, u"снова"_s); }},
        {"uni", [&] { QTest::mouseClick(find("uni"), Qt::LeftButton); }},
        // П and Р are D0 9F and D0 A0 in UTF-8.
        {"a letter replaced by one whose UTF-8 starts alike",
         [&] {
             type(It, u"ПП"_s);
             moveTo(QTextCursor::Left);
             moveTo(QTextCursor::Left, 1, QTextCursor::KeepAnchor);
             type(It, u"Р"_s);
         }},
        {"a line break typed right after one",
         [&] {
             key(Qt::Key_Return);
             key(Qt::Key_Return);
         }},
        {"a line break deleted before another", [&] { key(Qt::Key_Backspace); }},
        // The text is carried over in pieces of 64 KiB of input.
        {"a paste of more than 64 KiB with a line break across a piece border",
         [&] {
             It->clear();
             It->insertPlainText(QString(65535, u'ж') + u"\nконец"_s);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.edit();
        expectOutputIsTheConversion();
    }
}

// Random edits, option clicks, undo and redo (fixed seed): Ot follows
// every one.
TEST_F(MainWindow, OutputFollowsRandomEdits) {
    open();
    QPlainTextEdit* It = input();
    It->setFocus();
    std::mt19937 random(20261222);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Characters that are not a position and a byte each: a line separator,
    // a surrogate pair, and its halves, which an edit between them parts
    // and one beside a lone half makes whole.
    const QString pieces[] = {u"а"_s,
                              u"Я"_s,
                              u" "_s,
                              u"x"_s,
                              u"&"_s,
                              u"\""_s,
                              u"ё"_s,
                              u"\r\n"_s,
                              u"\n"_s,
                              u"\u00A0"_s,
                              u"»"_s,
                              u"<>"_s,
                              u"слово "_s,
                              u"\u2028"_s,
                              u"😀"_s,
                              QString(QChar(0xD83D)),
                              QString(QChar(0xDE00))};
    const char* options[] = {"nul",    "cif",   "uni",    "lat",   "amp",
                             "dollar", "quote", "apostr", "bolmen"};
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE(i);
        const int kinds = static_cast<int>(std::size(pieces));
        QTextCursor c = It->textCursor();
        const int length = It->document()->characterCount() - 1;
        c.setPosition(pick(length + 1));
        if (pick(4) == 0) c.setPosition(pick(length + 1), QTextCursor::KeepAnchor);
        It->setTextCursor(c);
        switch (pick(10)) {
            case 0:
                QTest::keyClick(It, Qt::Key_Backspace);
                break;
            case 1:
                QTest::keyClick(It, Qt::Key_Delete);
                break;
            case 2:
                QTest::keyClick(It, Qt::Key_Return);
                break;
            case 3:
                QTest::keyClick(It, Qt::Key_Z, Qt::ControlModifier);
                break;
            case 4:
                QTest::keyClick(It, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
                break;
            case 5:
                QTest::mouseClick(find(options[pick(9)]), Qt::LeftButton);
                break;
            case 6:
                It->insertPlainText(pieces[pick(kinds)] + pieces[pick(kinds)] +
                                    pieces[pick(kinds)]);
                break;
            default:
                type(It, pieces[pick(kinds)]);
                break;
        }
        // Between edits, now and then, the text's gaps follow the caret.
        if (pick(2) == 0) QCoreApplication::processEvents();
        expectOutputIsTheConversion();
        if (HasFailure()) break;
    }
}

// The input pane tells how its bytes changed from the spans of its edits,
// each edit's own span (narrower than what the texts have in common where
// a letter is typed beside the same letter), edits in turn as one; a text
// it takes again whole is compared.
TEST_F(MainWindow, TheInputPaneTellsTheSpanItsEditsChanged) {
    velmora::InputPane pane;
    pane.setPlainText(u"абв\nгд"_s);
    pane.takeChange();
    const auto at = [&](int from, int to = -1) {
        QTextCursor c = pane.textCursor();
        c.setPosition(from);
        if (to >= 0) c.setPosition(to, QTextCursor::KeepAnchor);
        pane.setTextCursor(c);
    };
    const struct {
        const char* name;
        std::function<void()> edit;
        std::size_t prefix, suffix;
    } cases[] = {
        {"nothing", [] {}, 7, 0},
        {"a letter at the start", [&] { at(0), pane.insertPlainText(u"ж"_s); }, 0, 7},
        {"a letter in the middle beside the same one", [&] { at(2), pane.insertPlainText(u"б"_s); },
         2, 6},
        {"a letter at the end", [&] { at(8), pane.insertPlainText(u"е"_s); }, 9, 0},
        {"a line break typed", [&] { at(1), pane.insertPlainText(u"\n"_s); }, 1, 9},
        {"a line break deleted",
         [&] {
             at(1, 2);
             pane.textCursor().removeSelectedText();
         },
         1, 9},
        {"a selection across lines replaced", [&] { at(2, 7), pane.insertPlainText(u"х"_s); }, 2,
         2},
        {"two edits in turn",
         [&] {
             at(1), pane.insertPlainText(u"1"_s);
             at(4), pane.insertPlainText(u"2"_s);
         },
         1, 2},
        {"undo", [&] { pane.undo(); }, 4, 2},
        // A surrogate pair is two positions and one byte, a line separator
        // one position and two bytes, as a paragraph break.
        {"outside the BMP", [&] { at(3), pane.insertPlainText(u"😀"_s); }, 3, 3},
        {"a letter after it beside the same one", [&] { at(5), pane.insertPlainText(u"х"_s); }, 4,
         3},
        {"a letter between the halves of a pair", [&] { at(4), pane.insertPlainText(u"x"_s); }, 4,
         4},
        {"the halves joined again",
         [&] {
             at(4, 5);
             pane.textCursor().removeSelectedText();
         },
         4, 4},
        {"a line separator", [&] { at(1), pane.insertPlainText(u"\u2028"_s); }, 1, 7},
        {"a letter after it beside the same one", [&] { at(2), pane.insertPlainText(u"1"_s); }, 3,
         7},
        {"a half of a pair made whole by the other typed",
         [&] {
             at(0), pane.insertPlainText(QString(QChar(0xD83D)));
             at(1), pane.insertPlainText(QString(QChar(0xDE00)));
         },
         0, 11},
        {"a paste of both and a line break", [&] { at(9), pane.insertPlainText(u"я😀\u2028\n😀"_s); },
         8, 4},
        {"undo", [&] { pane.undo(); }, 8, 4},
        {"a pair deleted", [&] { at(0, 2), pane.textCursor().removeSelectedText(); }, 0, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before(pane.windows1251Text().all());
        c.edit();
        const std::string now(pane.windows1251Text().all());
        EXPECT_EQ(now, velmora::toWindows1251(pane.document()->toRawText()));
        const velmora::InputChange change = pane.takeChange();
        EXPECT_EQ(change.prefix, c.prefix);
        EXPECT_EQ(change.suffix, c.suffix);
        ASSERT_LE(change.prefix + change.suffix, std::min(before.size(), now.size()));
        EXPECT_EQ(before.substr(0, change.prefix), now.substr(0, change.prefix));
        EXPECT_EQ(before.substr(before.size() - change.suffix),
                  now.substr(now.size() - change.suffix));
    }
}

TEST_F(MainWindow, OutputKeepsItsScrollAndSelection) {
    open();
    QString lines;
    for (int i = 0; i < 300; ++i) lines += u"Строка номер "_s + QString::number(i) + u'\n';
    input()->setPlainText(lines);
    velmora::OutputPane* Ot = outputPane();
    QScrollBar* bar = Ot->verticalScrollBar();
    // Halfway down, so there is text above and below the view to edit without touching the part
    // that is shown.
    bar->setValue(bar->maximum() / 2);
    QTest::mouseClick(Ot->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    for (int i = 0; i < 3; ++i) QTest::keyClick(Ot, Qt::Key_Down, Qt::ShiftModifier);
    const int scroll = bar->value();
    // The selection and the top row's text are copied, for they are compared after edits that
    // change the output they came from.
    const std::string selected(Ot->selectedBytes());
    ASSERT_FALSE(selected.empty());
    const std::string top(Ot->bytes().substr(Ot->topOffset(), 30));

    QTextCursor end = input()->textCursor();
    end.movePosition(QTextCursor::End);
    input()->setTextCursor(end);
    type(input(), u"ещё"_s);
    QTest::keyClick(input(), Qt::Key_Backspace);
    // The letters go in at the end and Backspace takes one away again. Both the growing and the
    // shrinking edit lie behind the view, so the scroll position must be the same number as
    // before.
    EXPECT_EQ(bar->value(), scroll) << "typing below the view leaves it where it was";
    EXPECT_EQ(Ot->selectedBytes(), selected);

    input()->moveCursor(QTextCursor::Start);
    type(input(), u"Начало "_s);
    // "Начало " is 13 bytes in UTF-8: two for each of the six letters and one for the space. The
    // offsets of the selection and of the top row have to move by these 13 to keep pointing at the
    // same text.
    EXPECT_EQ(Ot->selectedBytes(), selected) << "typing above the selection moves it with its text";
    EXPECT_EQ(Ot->bytes().substr(Ot->topOffset(), 30), top) << "and the view with its text";
    expectOutputIsTheConversion();

    // A resize wraps the rows again and keeps the text that was at the top
    // in the top row.
    const std::size_t before = Ot->topOffset() + 5;
    for (QSize size : {QSize(800, 500), QSize(492, 323)}) {
        form_->resize(size);
        QApplication::processEvents();
        // The noted offset lies 5 bytes into the old top row. It must still be in the top row
        // after the resize: not before its start, and before the start of the row below it.
        EXPECT_LE(Ot->topOffset(), before);
        EXPECT_GT(Ot->moveRows(Ot->topOffset(), 1), before);
    }
    EXPECT_EQ(Ot->selectedBytes(), selected);
}

// The output pane used as a text pane is: by mouse and keyboard, with the
// selection, the scroll bars, the wheel and the context menu, over a text
// of many wrapped lines.
TEST_F(MainWindow, OutputPaneSelectsAndScrollsAsATextPane) {
    open();
    activate();
    QString text;
    for (int i = 0; i < 60; ++i)
        text += u"line "_s + QString::number(i) + u": alpha beta gamma delta epsilon\n"_s;
    input()->setPlainText(text);
    velmora::OutputPane* Ot = outputPane();
    Ot->setFocus();
    const std::string bytes(Ot->bytes());
    const velmora::LineIndex& lines = Ot->lines();
    auto at = [&](std::size_t line, std::string_view word) {
        return lines.start(line) + bytes.substr(lines.start(line)).find(word);
    };
    auto point = [&](std::size_t offset) { return Ot->characterRect(offset).center(); };
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(Ot, k, m);
    };
    auto selected = [&] { return std::string(Ot->selectedBytes()); };
    auto row = [&](std::size_t line, std::size_t n) { return Ot->rowStarts(line).at(n); };
    QScrollBar* bar = Ot->verticalScrollBar();
    ASSERT_GT(Ot->rowStarts(0).size(), 1u) << "the lines wrap";

    QTest::mouseClick(Ot->viewport(), Qt::LeftButton, {}, point(at(0, "alpha")));
    EXPECT_EQ(Ot->position(), at(0, "alpha")) << "a click puts the caret";
    key(Qt::Key_Right, Qt::ShiftModifier);
    key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(selected(), "al") << "Shift+Right";
    key(Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(selected(), "alpha ") << "Shift+Ctrl+Right to the next word";
    key(Qt::Key_Home);
    EXPECT_EQ(Ot->position(), 0u) << "Home: the row's start";
    key(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(Ot->position(), row(0, 1) - 1) << "End: the row's end, before the next row";
    key(Qt::Key_Down);
    EXPECT_EQ(Ot->anchor(), Ot->position()) << "a move without Shift ends the selection";
    key(Qt::Key_Home);
    key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(Ot->position(), lines.start(1)) << "Down keeps the column, here the row's start";
    key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(Ot->position(), lines.end(0, bytes.size())) << "Left steps over a line break";
    key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(Ot->position(), lines.start(1)) << "so does Right";

    QTest::mouseDClick(Ot->viewport(), Qt::LeftButton, {}, point(at(2, "gamma") + 2));
    EXPECT_EQ(selected(), "gamma") << "a double click selects the word";
    QTest::mouseClick(Ot->viewport(), Qt::LeftButton, {}, point(at(2, "gamma") + 2));
    EXPECT_EQ(selected(), "line 2: alpha beta gamma delta epsilon\r\n")
        << "a third click, the line with its break";
    QTest::mouseClick(Ot->viewport(), Qt::LeftButton, {}, point(at(1, "beta")));
    QTest::mouseClick(Ot->viewport(), Qt::LeftButton, Qt::ShiftModifier, point(at(1, "delta")));
    EXPECT_EQ(selected(), "beta gamma ") << "Shift+click extends";
    QTest::mousePress(Ot->viewport(), Qt::LeftButton, {}, point(at(0, "beta")));
    QTest::mouseMove(Ot->viewport(), point(at(1, "alpha")));
    QTest::mouseRelease(Ot->viewport(), Qt::LeftButton, {}, point(at(1, "alpha")));
    EXPECT_EQ(selected(), "beta gamma delta epsilon\r\nline 1: ") << "a drag";
    const std::unique_ptr<QMimeData> copied(Ot->createMimeDataFromSelection());
    EXPECT_EQ(copied->text(), u"beta gamma delta epsilon\nline 1: "_s) << "its copy";
    QTest::mouseClick(Ot->viewport(), Qt::LeftButton, {}, point(at(0, "delta")));
    EXPECT_EQ(Ot->anchor(), at(0, "delta")) << "a click within the selection ends it there";
    EXPECT_EQ(Ot->position(), at(0, "delta"));

    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Ot->selectedBytes(), bytes) << "Ctrl+A";
    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 0);
    key(Qt::Key_PageDown);
    const int page = bar->pageStep();
    EXPECT_EQ(bar->value(), page) << "Page Down scrolls a page";
    EXPECT_EQ(Ot->topOffset(), Ot->moveRows(0, page));
    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Ot->position(), bytes.size());
    EXPECT_LE(Ot->characterRect(bytes.size()).bottom(), Ot->viewport()->height())
        << "Ctrl+End shows the end";
    bar->setValue(10);
    QWheelEvent wheel(QPointF(5, 5), Ot->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Ot->viewport(), &wheel);
    EXPECT_EQ(bar->value(), 10 + QApplication::wheelScrollLines()) << "the wheel";
    EXPECT_EQ(Ot->topOffset(), Ot->moveRows(0, bar->value()));

    // The context menu: copy, then select all.
    QStringList items;
    QTimer::singleShot(0, [&] {
        if (QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions())
                if (!a->isSeparator()) items << a->text().section(u'\t', 0, 0);
            menu->actions().last()->trigger();
            menu->close();
        }
    });
    key(Qt::Key_Home, Qt::ControlModifier);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), Ot->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(Ot->viewport(), &menu);
    EXPECT_EQ(items.join(u'|'), u"&Копировать|Выделить всё"_s) << "in Qt's Russian";
    EXPECT_EQ(Ot->selectedBytes(), bytes) << "Select All from the menu";
    // The same items as a read-only text pane's menu, and the input pane's
    // menu all Russian too.
    QPlainTextEdit stock;
    stock.setReadOnly(true);
    stock.setPlainText(u"x"_s);
    const auto texts = [](QMenu* menu) {
        QStringList all;
        for (QAction* a : menu->actions())
            if (!a->isSeparator() && a->isVisible()) all << a->text().section(u'\t', 0, 0);
        delete menu;
        return all;
    };
    EXPECT_EQ(items, texts(stock.createStandardContextMenu()));
    const QStringList inputItems = texts(input()->createStandardContextMenu());
    EXPECT_EQ(inputItems.size(), 7) << inputItems.join(u'|').toStdString();
    for (const QString& item : inputItems)
        EXPECT_TRUE(std::none_of(item.begin(), item.end(), [](QChar c) {
            return c.isLetter() && c.unicode() < 0x80;
        })) << item.toStdString();
}

// The panes' clipboard handlers, reached directly: on Windows the tests
// share the system's clipboard with one another.
struct InputPaneHandlers : velmora::InputPane {
    using InputPane::createMimeDataFromSelection;
    using InputPane::insertFromMimeData;
};
// The handler is protected in Qt's class, and the using declaration makes it public here. This
// pane is the standard that the program's own input pane is compared with.
struct StockPaneHandlers : QPlainTextEdit {
    using QPlainTextEdit::insertFromMimeData;  // through a document fragment
};

TEST_F(MainWindow, PasteIsPlainTextAsTheStockPaneWouldInsertIt) {
    InputPaneHandlers pane;
    StockPaneHandlers stock;
    int changes = 0;
    QObject::connect(&pane, &QPlainTextEdit::textChanged, [&] { ++changes; });
    const QString texts[] = {
        u"одна строка"_s,
        u"a\r\nб\rв\nг\u2028д\u2029е\tж\u00A0з"_s,
        u"\n\nв конце\n"_s,
        u"😀 и \u0001"_s,
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        for (QPlainTextEdit* p :
             {static_cast<QPlainTextEdit*>(&pane), static_cast<QPlainTextEdit*>(&stock)}) {
            p->setPlainText(u"до|после"_s);
            QTextCursor c = p->textCursor();
            // "до" takes positions 0 and 1, so 2 to 3 selects just the bar between the words.
            c.setPosition(2);
            c.setPosition(3, QTextCursor::KeepAnchor);  // the paste replaces the "|"
            p->setTextCursor(c);
        }
        QMimeData mime;
        mime.setText(text);
        // The clipboard offers formatted text with other words as well. Should the pane take that
        // one, the texts below would differ.
        mime.setHtml(u"<b>не это</b>"_s);
        stock.insertFromMimeData(&mime);
        // Setting the text above has changed the pane too, so the count starts just before the
        // paste.
        changes = 0;
        pane.insertFromMimeData(&mime);
        EXPECT_EQ(changes, 1) << "a paste is one edit";
        // The raw texts are compared because the plain ones would hide the difference between a
        // line separator and a new paragraph, or between a no-break space and an ordinary one.
        EXPECT_EQ(pane.document()->toRawText(), stock.document()->toRawText());
        EXPECT_EQ(pane.textCursor().position(), stock.textCursor().position());
    }
}

// A copy of the output carries the characters whose UTF-8 the selected
// bytes are, widened to whole characters, and the same bytes as they are.
TEST(OutputCopy, WholeCharactersOfTheSelectedBytes) {
    // from and to are byte offsets, with to just past the end. In the case "cut after a lead
    // byte", bytes 1 to 3 of D0 9F D1 80 hold the end of П and the start of р, so the copy widens
    // to 0 and 4 and carries both letters. A CR LF is not widened: from its LF on, just the LF is
    // copied. An end past the output is brought back to its length.
    const struct {
        const char* name;
        std::string output;
        std::size_t from, to;
        QString text;
        std::size_t copiedFrom, copiedTo;  // the bytes the copy carries
    } cases[] = {
        {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 0, 12, u"Привет"_s, 0, 12},
        {"three-byte punctuation",
         "\xE2\x84\x96 \xC2\xAB\xE2\x80\x94\xE2\x80\x93\xC2\xBB \xE2\x82\xAC", 0, 19, u"№ «—–» €"_s,
         0, 19},
        {"byte 0x98's character", "\xC2\x98", 0, 2, u"\u0098"_s, 0, 2},
        {"line break as LF, CR LF in the bytes", "a\r\n\xD0\x96\r\n", 0, 7, u"a\nЖ\n"_s, 0, 7},
        {"references and ASCII unchanged", "&#x041F; &amp; $$", 0, 17, u"&#x041F; &amp; $$"_s, 0,
         17},
        {"cut after a lead byte", "\xD0\x9F\xD1\x80", 1, 3, u"Пр"_s, 0, 4},
        {"cut inside three-byte characters", "x\xE2\x84\x96y\xE2\x82\xAC", 2, 6, u"№y€"_s, 1, 8},
        {"a continuation byte alone", "\xE2\x80\x94", 2, 3, u"—"_s, 0, 3},
        {"a lead byte alone",
         "a\xD0\x96"
         "b",
         1, 2, u"Ж"_s, 1, 3},
        {"cut between CR and LF", "a\r\nb", 2, 4, u"\nb"_s, 2, 4},
        // Bytes of no character come out as the pane shows them.
        {"bytes of no character", "\xD0 \x9F\xFF", 0, 4, u"Р џя"_s, 0, 4},
        {"overlong form", "\xC0\xAF", 0, 2, u"АЇ"_s, 0, 2},
        {"encoded surrogate", "\xED\xA0\x80", 0, 3, u"н\u00A0Ђ"_s, 0, 3},
        {"a character cut short by the end", "a\xE2\x84", 1, 3, u"в„"_s, 1, 3},
        {"empty selection", "\xD0\x9F", 1, 1, {}, 0, 0},
        {"past the end", "ab", 1, 9, u"b"_s, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const velmora::OutputCopy copy = velmora::copyOutput(c.output, c.from, c.to);
        EXPECT_EQ(copy.text, c.text);
        EXPECT_EQ(support::escaped(copy.bytes),
                  support::escaped(c.output.substr(c.copiedFrom, c.copiedTo - c.copiedFrom)));
    }
}

// The output pane's copy (Ctrl+C, the context menu, a drag) is the
// selected bytes of the conversion, as copyOutput takes them: a selection of
// the pane's characters is one of bytes, each line break two.
// A press inside the output's selection and a move drag out what a copy
// of it carries: the characters the UTF-8 bytes are.
TEST_F(MainWindow, DragOutOfTheOutputCarriesTheCopy) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows' drag loop follows the real mouse, not a test's events";
#endif
    open();
    input()->setPlainText(u"Привет, мир"_s);
    velmora::OutputPane* Ot = outputPane();
    Ot->selectAll();
    // Offset 4 lies well inside the selection of everything. A press outside of a selection would
    // start a new one instead of a drag.
    const QPoint inside = Ot->characterRect(4).center();
    QTest::mousePress(Ot->viewport(), Qt::LeftButton, {}, inside);
    // Farther than the distance Qt asks for before a press with a move counts as a drag, so a
    // single move is enough.
    QTest::mouseMove(Ot->viewport(), inside + QPoint(QApplication::startDragDistance() + 20, 8));
    auto* drag = Ot->findChild<QDrag*>();
    ASSERT_NE(drag, nullptr) << "no drag started";
    EXPECT_EQ(drag->mimeData()->text(), u"Привет, мир"_s);
    QTest::mouseRelease(Ot->viewport(), Qt::LeftButton, {}, inside);
    EXPECT_EQ(Ot->selectedBytes(), Ot->bytes()) << "a drag leaves the selection";
}

TEST_F(MainWindow, CopyOfTheOutputIsTheTextItEncodes) {
    velmora::OutputPane output;
    // Windows-1251 input. The default options turn it into UTF-8 in the pane, and the copy leads
    // back to the characters of these bytes, the no-break space A0 and the unassigned 98 included.
    const std::string bytes = "\xD0\xF3\xEA\xE0\xA0\xE2 \xF0\xF3\xEA\xE5\r\n\xB9\x98\xAB\x97\x88";
    output.showConversion(bytes, {});
    output.selectAll();
    std::unique_ptr<QMimeData> copied(output.createMimeDataFromSelection());
    EXPECT_EQ(copied->text(), velmora::fromWindows1251(bytes));
    EXPECT_EQ(copied->text(), u"Рука\u00A0в руке\n№\u0098«—€"_s);
    EXPECT_FALSE(copied->hasHtml());

    // Pane positions 1 and 3 cut the first and the second letter's UTF-8;
    // after the line break, positions are bytes less one.
    const struct {
        int from, to;
        // The first line takes 21 bytes and its CR LF the bytes 21 and 22, which are the one
        // position 21. № is the bytes 23 to 25, hence the positions 22 to 24: selecting 23 to 25
        // leaves out its first byte, and 24 to 27 takes its last byte and both bytes of U+0098.
        QString text;
    } selections[] = {{1, 3, u"Ру"_s}, {21, 22, u"\n"_s}, {23, 25, u"№"_s}, {24, 27, u"№\u0098"_s}};
    for (const auto& s : selections) {
        SCOPED_TRACE(s.text.toStdString());
        // Turns a position, in which a line break counts as one, into the byte offset that
        // setSelection takes.
        const auto byte = [&](int position) {
            return output.lines().offsetOfCharacter(static_cast<std::size_t>(position),
                                                    output.bytes().size());
        };
        output.setSelection(byte(s.from), byte(s.to));
        copied.reset(output.createMimeDataFromSelection());
        EXPECT_EQ(copied->text(), s.text);
    }

    // References are ASCII: they come out as the pane shows them.
    output.showConversion(bytes, {.mode = velmora::EncodingMode::nul});
    output.selectAll();
    copied.reset(output.createMimeDataFromSelection());
    EXPECT_EQ(copied->text(), output.text());

    // The input pane's copy keeps its characters, a no-break space included.
    InputPaneHandlers input;
    input.setPlainText(u"Рука\u00A0в руке\nи"_s);
    input.selectAll();
    EXPECT_EQ(std::unique_ptr<QMimeData>(input.createMimeDataFromSelection())->text(),
              u"Рука\u00A0в руке\nи"_s);
}

// What another program gets from the system's clipboard when it pastes, as
// UTF-8: under X the UTF8_STRING that xclip asks for; on Windows
// CF_UNICODETEXT and CF_TEXT, as clipboard_reader prints them in hex. The
// event loop runs meanwhile, for this program owns the clipboard and hands
// the text over only when asked.
struct Pasted {
    // eightBit is filled in on Windows alone. Under X it stays empty and is not looked at.
    std::string text, eightBit;
};
Pasted pasteElsewhere() {
    QProcess reader;
#ifdef _WIN32
    reader.start(QString::fromUtf8(VELMORA_CLIPBOARD_READER), {});
#else
    reader.start(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s, u"-t"_s, u"UTF8_STRING"_s});
#endif
    QEventLoop loop;
    QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&reader, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(kWindowWait, &loop, &QEventLoop::quit);
    // A program that cannot be started may have reported its error already, before the loop runs.
    // The quit would then have had no effect and the loop would wait out its full time, so it is
    // entered only while the reader is starting or running.
    if (reader.state() != QProcess::NotRunning) loop.exec();
    EXPECT_EQ(reader.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    const QByteArray out = reader.readAllStandardOutput();
#ifdef _WIN32
    const QList<QByteArray> lines = out.split('\n');
    // Two lines of hex are expected, the Unicode text first and the 8-bit text second. With fewer,
    // both come back empty and the comparison in the test fails.
    if (lines.size() < 2) return {};
    return {QByteArray::fromHex(lines[0].trimmed()).toStdString(),
            QByteArray::fromHex(lines[1].trimmed()).toStdString()};
#else
    return {out.toStdString(), {}};
#endif
}

// Ctrl+C in the output pane puts on the real clipboard what a UTF-8 page
// is to hold: the characters the output bytes are the UTF-8 of, whole
// characters for a selection that cuts one; on Windows the bytes
// themselves as the 8-bit text. Needs a window system with a clipboard:
// X (the test runs again in Xvfb) or Windows.
TEST_F(MainWindow, CopyReachesTheSystemClipboard) {
#ifndef _WIN32
    if (QGuiApplication::platformName() != u"xcb"_s) GTEST_SKIP() << "needs an X display";
#endif
    open();
    const struct {
        const char* name;
        QString input;
        int from, to;  // the pane's selection; -1, -1 for all of it
        QString pasted;
    } cases[] = {
        {"Cyrillic", u"Привет"_s, -1, -1, u"Привет"_s},
        {"three-byte punctuation", u"№ «—–» € …"_s, -1, -1, u"№ «—–» € …"_s},
        {"byte 0x98", u"a\u0098b"_s, -1, -1, u"a\u0098b"_s},
        {"a line break", u"Да\nнет"_s, -1, -1, u"Да\nнет"_s},
        {"a selection that cuts a letter at both ends", u"аПрб"_s, 3, 5, u"Пр"_s},
        {"a selection that cuts the euro sign", u"x€y"_s, 2, 3, u"€"_s},
    };
    auto* Ot = outputPane();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        input()->setPlainText(c.input);
        if (c.from < 0) {
            Ot->selectAll();
        } else {
            const std::size_t size = Ot->bytes().size();
            // For the input "аПрб" the bytes 3 to 5 are the second byte of П and the first of р,
            // and whole letters must arrive. For "x€y" it is just the middle byte of the three
            // that make up the euro sign.
            Ot->setSelection(Ot->lines().offsetOfCharacter(static_cast<std::size_t>(c.from), size),
                             Ot->lines().offsetOfCharacter(static_cast<std::size_t>(c.to), size));
        }
        // Emptied first, so a copy that does nothing cannot pass with what the case before left
        // there.
        QApplication::clipboard()->clear();
        QTest::keyClick(Ot, Qt::Key_C, Qt::ControlModifier);
        const Pasted pasted = pasteElsewhere();
        std::string utf8 = c.pasted.toStdString();
#ifdef _WIN32
        // Windows text breaks lines with CR LF, as the output does.
        utf8 = QString::fromStdString(utf8).replace(u"\n"_s, u"\r\n"_s).toStdString();
        EXPECT_EQ(support::escaped(pasted.eightBit), support::escaped(utf8))
            << "CF_TEXT holds the output bytes";
#endif
        EXPECT_EQ(support::escaped(pasted.text), support::escaped(utf8));
    }
}

// Where the output pane as it was, a read-only text document of the same
// font and size that wraps at its width, starts the rows of each line.
std::vector<std::vector<std::size_t>> documentRows(const velmora::OutputPane& Ot) {
    QPlainTextEdit stock;
    stock.setFont(Ot.font());
    // Both scroll bars are always on, so they take the same room whatever the text is. The rows
    // can be compared only if the two viewports are equally wide, which is checked below.
    stock.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    stock.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    stock.setReadOnly(true);
    stock.setWordWrapMode(Ot.breaksAnywhere() ? QTextOption::WrapAnywhere
                                              : QTextOption::WrapAtWordBoundaryOrAnywhere);
    stock.resize(Ot.size());
    stock.show();
    stock.setPlainText(Ot.text());
    EXPECT_EQ(stock.viewport()->width(), Ot.viewport()->width());
    std::vector<std::vector<std::size_t>> all;
    for (QTextBlock block = stock.document()->begin(); block.isValid(); block = block.next()) {
        // The document lays a block out when its geometry is asked for. Without this call the line
        // count read below could be that of a block not laid out yet.
        stock.document()->documentLayout()->blockBoundingRect(block);  // lays it out
        const std::size_t start = Ot.lines().start(static_cast<std::size_t>(block.blockNumber()));
        std::vector<std::size_t> rows;
        for (int i = 0; i < block.layout()->lineCount(); ++i)
            rows.push_back(start + static_cast<std::size_t>(block.layout()->lineAt(i).textStart()));
        all.push_back(rows);
    }
    return all;
}

std::vector<std::vector<std::size_t>> paneRows(const velmora::OutputPane& Ot) {
    std::vector<std::vector<std::size_t>> all;
    for (std::size_t line = 0; line < Ot.lines().lineCount(); ++line)
        all.push_back(Ot.rowStarts(line));
    return all;
}

// The rows are those the pane had as a text document, at every width the
// window is given.
TEST_F(MainWindow, OutputWrapsAsTheTextDocumentDid) {
    open();
    velmora::OutputPane* Ot = outputPane();
    const struct {
        const char* name;
        const char* mode;
        QString text;
    } cases[] = {
        {"prose in UTF-8", "uni",
         u"Съешь же ещё этих мягких французских булок, да выпей чаю.\n"_s.repeated(3) +
             u"Широкая электрификация южных губерний даст мощный толчок подъёму сельского хозяйства."_s},
        {"references", "nul", u"Мама мыла раму, а папа читал газету.\nДа.\n\n"_s.repeated(2)},
        {"words between tabs and runs of spaces", "cif",
         u"раз\tдва    три\t\tчетыре  пять"_s.repeated(4)},
        {"a word too long for a row", "cif",
         u"коротко "_s + u"длинное"_s.repeated(20) + u" конец"_s},
        {"a long word: all of it breaks anywhere", "nul",
         u"слово "_s.repeated(20) + QString(200, u'ж')},
        {"ASCII", "uni",
         u"The quick brown fox jumps over the lazy dog; 1234567890 $var &amp; <b>"_s.repeated(3)},
        {"soft hyphens filling a row", "uni",
         QString(27, u'Э') + u" ab\tcd\t\tef    gh Съешь же ещё этих мягких французских булок"_s},
        {"hyphens, slashes and soft hyphens", "uni",
         u"well-known/path-to-the-file and so-on, Это эхо ЭЭЭЭЭЭЭЭЭЭЭЭЭЭЭЭЭЭЭЭЭЭ "_s.repeated(4)},
    };
    for (QSize size : {QSize(492, 323), QSize(800, 500), QSize(601, 400)}) {
        form_->resize(size);
        QApplication::processEvents();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(size.width()) + " " + c.name);
            // The mode is chosen before the text is set, so the text is converted in the mode that
            // the case names. The options stay from case to case, and each case sets its own mode.
            QTest::mouseClick(find(c.mode), Qt::LeftButton);
            input()->setPlainText(c.text);
            EXPECT_EQ(paneRows(*Ot), documentRows(*Ot));
        }
    }
}

// A read-only text pane as the output pane was before it drew itself: a
// plain text edit of the same font, size and wrapping that selects by mouse
// and keyboard, holding the text the pane shows.
std::unique_ptr<QPlainTextEdit> stockPaneLike(const velmora::OutputPane& Ot) {
    auto stock = std::make_unique<QPlainTextEdit>();
    stock->setFont(Ot.font());
    stock->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    stock->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    stock->setReadOnly(true);
    stock->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    stock->setWordWrapMode(Ot.breaksAnywhere() ? QTextOption::WrapAnywhere
                                               : QTextOption::WrapAtWordBoundaryOrAnywhere);
    stock->resize(Ot.size());
    stock->show();
    stock->setPlainText(Ot.text());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(stock.get(), kWindowWait));
    EXPECT_EQ(stock->viewport()->size(), Ot.viewport()->size());
    return stock;
}

// Gives a text pane `text`, every line of it wrapped: the pane lays lines
// out as they come into view and counts a line not laid out yet as one row,
// so its scroll bar's range, and where a page down stops, would depend on
// what was shown before.
void layOutWhole(QPlainTextEdit& pane, const QString& text) {
    pane.setPlainText(text);
    QAbstractTextDocumentLayout* layout = pane.document()->documentLayout();
    for (QTextBlock block = pane.document()->begin(); block.isValid(); block = block.next())
        layout->blockBoundingRect(block);
    QApplication::processEvents();
}

// The word rules on every position of every line, against a text cursor in
// a document holding the characters shown: a double click's word, Ctrl+Right
// and Ctrl+Left, and a cursor's start and end of word.
TEST(Words, AsATextCursorFindsThemInTheCharactersShown) {
    std::string everyByte;
    for (int b = 1; b < 256; ++b)
        if (b != '\r' && b != '\n') everyByte += static_cast<char>(b);
    std::vector<std::string> lines = {"", "a", " ", "ab  cd", "a.b,,c d- ", "...", everyByte};
    for (velmora::EncodingMode mode :
         {velmora::EncodingMode::nul, velmora::EncodingMode::cif, velmora::EncodingMode::uni})
        for (const char* text :
             {"\xC2\xF2\xEE\xF0\xE0\xFF \xF1\xF2\xF0\xEE\xEA\xE0 \xF2\xE5\xEA\xF1\xF2\xE0",
              "\xD0\xFB\xE1\xE0, \xEC\xFF\xF1\xEE & \"\xF5\xEB\xE5\xE1\" $5 <b>!",
              "\xA0\xB9 \xAB\xEF\xF0\xE8\xE2\xE5\xF2\xBB \x97 \xC0\xE1\xE2\xE3"})
            lines.push_back(velmora::convertText(text, {.mode = mode}));
    for (const std::string& line : lines) {
        SCOPED_TRACE(support::escaped(line));
        QTextDocument document(velmora::fromWindows1251(line));
        const auto n = static_cast<int>(line.size());
        for (int at = 0; at <= n; ++at) {
            SCOPED_TRACE(at);
            const auto p = static_cast<std::size_t>(at);
            QTextCursor c(&document);
            c.setPosition(at);
            c.select(QTextCursor::WordUnderCursor);
            EXPECT_EQ(velmora::wordAt(line, p),
                      (velmora::WordSpan{static_cast<std::size_t>(c.selectionStart()),
                                         static_cast<std::size_t>(c.selectionEnd())}));
            c.setPosition(at);
            c.movePosition(QTextCursor::NextWord);
            EXPECT_EQ(std::min<std::size_t>(velmora::nextWordStop(line, p), line.size()),
                      std::min(static_cast<std::size_t>(c.position()), line.size()));
            c.setPosition(at);
            c.movePosition(QTextCursor::PreviousWord);
            if (at > 0) {
                EXPECT_EQ(velmora::previousWordStop(line, p), c.position());
            }
            c.setPosition(at);
            const bool startMoved = c.movePosition(QTextCursor::StartOfWord);
            EXPECT_EQ(velmora::startOfWord(line, p).has_value(), startMoved);
            if (startMoved) {
                EXPECT_EQ(*velmora::startOfWord(line, p), c.position());
            }
            c.setPosition(at);
            const bool endMoved = c.movePosition(QTextCursor::EndOfWord);
            EXPECT_EQ(velmora::endOfWord(line, p).has_value(), endMoved);
            if (endMoved) {
                EXPECT_EQ(*velmora::endOfWord(line, p), c.position());
            }
        }
    }
}

// The output pane's habits that were the read-only text pane's, each held
// against a real one showing the same text at the same size, in each mode:
// where the selection and the caret end, where the view is scrolled to,
// what the X primary selection was given (where there is one), where the
// Menu key opens the menu, and what a screen reader is told of words.
TEST_F(MainWindow, OutputPaneKeepsTheStockPanesHabits) {
    open();
    velmora::OutputPane* Ot = outputPane();
    QClipboard* clipboard = QApplication::clipboard();
    const bool primary = clipboard->supportsSelection();
    // What each step does to a pane, at points of the stock pane's text.
    struct Driver {
        QWidget* pane;
        QWidget* viewport;
        void mouse(QEvent::Type type, QPoint p, Qt::MouseButtons buttons,
                   Qt::KeyboardModifiers modifiers = {}) const {
            QMouseEvent event(type, QPointF(p), QPointF(viewport->mapToGlobal(p)),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                              modifiers);
            QApplication::sendEvent(viewport, &event);
        }
        void click(QPoint p, Qt::KeyboardModifiers m = {}) const {
            mouse(QEvent::MouseButtonPress, p, Qt::LeftButton, m);
            mouse(QEvent::MouseButtonRelease, p, Qt::NoButton, m);
        }
        // Pressed a second time and held.
        void doubleClickHeld(QPoint p) const {
            click(p);
            mouse(QEvent::MouseButtonDblClick, p, Qt::LeftButton);
        }
        void doubleClick(QPoint p) const {
            doubleClickHeld(p);
            mouse(QEvent::MouseButtonRelease, p, Qt::NoButton);
        }
        void dragTo(QPoint p) const {
            mouse(QEvent::MouseMove, p, Qt::LeftButton);
            mouse(QEvent::MouseButtonRelease, p, Qt::NoButton);
        }
        void key(Qt::Key k, Qt::KeyboardModifiers m = {}) const { QTest::keyClick(pane, k, m); }
    };
    // The character at the top of the view stands for the scroll: the
    // stock pane's scroll bar counts a line it has not wrapped yet as one row.
    const QPoint topLeft(4, 8);
    struct Seen {
        int anchor, position, top;
        QString primary;
        QPoint menu;
        bool operator==(const Seen&) const = default;
    };
    // A point just inside character c of the stock pane's text.
    QPlainTextEdit* reference = nullptr;
    const auto at = [&](int c) {
        QTextCursor cursor(reference->document());
        cursor.setPosition(c);
        return reference->cursorRect(cursor).center() + QPoint(2, 0);
    };
    const auto below = [&] { return QPoint(30, reference->viewport()->height() - 3); };
    using Steps = std::function<void(const Driver&)>;
    QString lines;
    for (int i = 0; i < 40; ++i) lines += u"Строка "_s + QString::number(i) + u" текста\n"_s;
    const QString words = u"Вторая строка текста\nи ещё одна"_s;
    const struct {
        const char* name;
        QString text;
        Steps steps;
    } habits[] = {
        {"a double click selects a word", words, [&](const Driver& d) { d.doubleClick(at(2)); }},
        {"a double click on another word", words, [&](const Driver& d) { d.doubleClick(at(16)); }},
        {"a double click and a drag extend by words", words,
         [&](const Driver& d) {
             d.doubleClickHeld(at(3));
             d.dragTo(at(12));
         }},
        {"a double click and a drag back", words,
         [&](const Driver& d) {
             d.doubleClickHeld(at(30));
             d.dragTo(at(1));
         }},
        {"a triple click takes the line and its break", words,
         [&](const Driver& d) {
             d.doubleClick(at(4));
             d.click(at(4));
         }},
        {"a triple click and a drag extend by lines", lines,
         [&](const Driver& d) {
             d.doubleClick(at(40));
             d.mouse(QEvent::MouseButtonPress, at(40), Qt::LeftButton);
             d.dragTo(at(100));
         }},
        {"Ctrl+Shift+Right from inside a word", words,
         [&](const Driver& d) {
             d.click(at(5));
             d.key(Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
             d.key(Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
         }},
        {"Ctrl+Left and Ctrl+Shift+Left", words,
         [&](const Driver& d) {
             d.click(at(30));
             d.key(Qt::Key_Left, Qt::ControlModifier);
             d.key(Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
         }},
        {"Right after a selection goes to its end, Shift+Right selects from there", words,
         [&](const Driver& d) {
             d.doubleClick(at(3));
             d.key(Qt::Key_Right);
             d.key(Qt::Key_Right, Qt::ShiftModifier);
         }},
        {"Shift+End", words,
         [&](const Driver& d) {
             d.click(at(3));
             d.key(Qt::Key_End, Qt::ShiftModifier);
         }},
        {"Shift+Down in the last row", words,
         [&](const Driver& d) {
             d.click(at(3));
             d.key(Qt::Key_Down, Qt::ShiftModifier);
             d.key(Qt::Key_Down, Qt::ShiftModifier);
         }},
        {"Down in the last row and Up in the first stay", words,
         [&](const Driver& d) {
             d.click(at(3));
             d.key(Qt::Key_Up);
             d.key(Qt::Key_End, Qt::ControlModifier);
             d.key(Qt::Key_Left, Qt::ShiftModifier);
             d.key(Qt::Key_Down);
         }},
        {"Home and End in a row that goes on below", lines,
         [&](const Driver& d) {
             d.click(at(5));
             d.key(Qt::Key_End);
             d.key(Qt::Key_Home, Qt::ShiftModifier);
         }},
        {"Ctrl+Right over a line break", words,
         [&](const Driver& d) {
             d.click(at(3));
             for (int i = 0; i < 4; ++i) d.key(Qt::Key_Right, Qt::ControlModifier);
             d.key(Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
             d.key(Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
         }},
        {"Shift+click after a double click extends by words", words,
         [&](const Driver& d) {
             d.doubleClick(at(14));
             d.click(at(2), Qt::ShiftModifier);
         }},
        {"a click in the margin above the text", words,
         [&](const Driver& d) { d.click(QPoint(at(9).x(), 1)); }},
        {"Ctrl+A", words, [&](const Driver& d) { d.key(Qt::Key_A, Qt::ControlModifier); }},
        {"a drag below the last row ends at the text's end", words,
         [&](const Driver& d) {
             d.mouse(QEvent::MouseButtonPress, at(3), Qt::LeftButton);
             d.dragTo(below());
         }},
        {"Page Down to the end keeps the last page full", lines,
         [&](const Driver& d) {
             d.click(at(3));
             for (int i = 0; i < 3; ++i) d.key(Qt::Key_PageDown);
         }},
        {"Page Down, then Page Up", lines,
         [&](const Driver& d) {
             d.click(at(20));
             d.key(Qt::Key_PageDown);
             d.key(Qt::Key_PageDown);
             d.key(Qt::Key_PageUp);
         }},
        {"Page Down in the last page goes to the last row", words,
         [&](const Driver& d) {
             d.click(at(3));
             d.key(Qt::Key_PageDown);
             d.key(Qt::Key_PageUp, Qt::ShiftModifier);
         }},
        {"Shift+Page Down", lines,
         [&](const Driver& d) {
             d.click(at(3));
             d.key(Qt::Key_PageDown, Qt::ShiftModifier);
         }},
        {"Ctrl+End, Ctrl+Home", lines,
         [&](const Driver& d) {
             d.key(Qt::Key_End, Qt::ControlModifier);
             d.key(Qt::Key_Up);
             d.key(Qt::Key_Home, Qt::ControlModifier);
         }},
        {"Ctrl+End", lines, [&](const Driver& d) { d.key(Qt::Key_End, Qt::ControlModifier); }},
        {"Down past the view's bottom", lines,
         [&](const Driver& d) {
             d.click(at(3));
             for (int i = 0; i < 25; ++i) d.key(Qt::Key_Down);
         }},
        {"Up past the view's top", lines,
         [&](const Driver& d) {
             d.key(Qt::Key_End, Qt::ControlModifier);
             for (int i = 0; i < 25; ++i) d.key(Qt::Key_Up);
         }},
        {"Space and Shift+Space page the view", lines,
         [&](const Driver& d) {
             d.click(at(3));
             d.key(Qt::Key_Space);
             d.key(Qt::Key_Space);
             d.key(Qt::Key_Space, Qt::ShiftModifier);
         }},
    };
    for (const char* mode : {"uni", "nul", "cif"}) {
        QTest::mouseClick(find(mode), Qt::LeftButton);
        // One stock pane for all the rows, as there is one output pane: each
        // row's clicks may be the third of the row before's double click.
        const std::unique_ptr<QPlainTextEdit> stock = stockPaneLike(*Ot);
        reference = stock.get();
        for (const auto& habit : habits) {
            SCOPED_TRACE(std::string(mode) + ": " + habit.name);
            input()->setPlainText(habit.text);
            Ot->setSelection(0, 0);
            Ot->verticalScrollBar()->setValue(0);
            layOutWhole(*stock, Ot->text());
            const auto seen = [&](QWidget* pane, const Driver& driver, auto anchor, auto position,
                                  auto top) {
                // The X server tells of each change of the selection's owner
                // in its own time.
                if (primary) {
                    clipboard->clear(QClipboard::Selection);
                    QApplication::processEvents();
                }
                habit.steps(driver);
                QApplication::processEvents();
                return Seen{anchor(), position(), top(),
                            primary ? clipboard->text(QClipboard::Selection) : QString(),
                            pane->inputMethodQuery(Qt::ImCursorRectangle).toRect().center()};
            };
            const velmora::LineIndex& index = Ot->lines();
            const Seen ours = seen(
                Ot, Driver{Ot, Ot->viewport()},
                [&] { return static_cast<int>(index.characterOf(Ot->anchor())); },
                [&] { return static_cast<int>(index.characterOf(Ot->position())); },
                [&] { return static_cast<int>(index.characterOf(Ot->offsetAt(topLeft))); });
            const std::unique_ptr<QMimeData> copied(Ot->createMimeDataFromSelection());
            const QString ourCopy = copied->text();
            Seen theirs = seen(
                stock.get(), Driver{stock.get(), stock->viewport()},
                [&] { return stock->textCursor().anchor(); },
                [&] { return stock->textCursor().position(); },
                [&] { return stock->cursorForPosition(topLeft).position(); });
            // The primary selection carries what a copy of the output does.
            if (!theirs.primary.isEmpty()) theirs.primary = ourCopy;
            EXPECT_EQ(ours.anchor, theirs.anchor);
            EXPECT_EQ(ours.position, theirs.position);
            EXPECT_EQ(ours.top, theirs.top) << "the view's top";
            EXPECT_EQ(ours.primary, theirs.primary);
            EXPECT_LE((ours.menu - theirs.menu).manhattanLength(), 2)
                << "the Menu key's menu at " << ours.menu.x() << "," << ours.menu.y()
                << ", the stock pane's at " << theirs.menu.x() << "," << theirs.menu.y();
        }

        // A screen reader's words, at each offset and before and after it.
        input()->setPlainText(words);
        layOutWhole(*stock, Ot->text());
        QAccessibleTextInterface* ourText =
            QAccessible::queryAccessibleInterface(Ot)->textInterface();
        QAccessibleTextInterface* theirText =
            QAccessible::queryAccessibleInterface(stock.get())->textInterface();
        ASSERT_TRUE(ourText && theirText);
        for (int c = 0; c <= theirText->characterCount(); ++c) {
            SCOPED_TRACE(c);
            for (int which = -1; which <= 1; ++which) {
                int s1 = 0, e1 = 0, s2 = 0, e2 = 0;
                const auto word = [&](QAccessibleTextInterface* t, int* s, int* e) {
                    return which < 0    ? t->textBeforeOffset(c, QAccessible::WordBoundary, s, e)
                           : which == 0 ? t->textAtOffset(c, QAccessible::WordBoundary, s, e)
                                        : t->textAfterOffset(c, QAccessible::WordBoundary, s, e);
                };
                const QString ours = word(ourText, &s1, &e1);
                const QString theirs = word(theirText, &s2, &e2);
                EXPECT_EQ(ours, theirs) << which;
                EXPECT_EQ(s1, s2) << which;
                EXPECT_EQ(e1, e2) << which;
            }
        }
    }
}

// A screen reader's rows (its lines) and lines (its paragraphs) of the
// output, each line break one character that ends the piece before it.
TEST_F(MainWindow, AScreenReaderReadsTheOutputByRowsAndLines) {
    velmora::OutputPane pane;
    pane.resize(400, 200);
    pane.showConversion("ab cd\r\nef", velmora::ConversionOptions{});
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&pane)->textInterface();
    ASSERT_TRUE(text);
    struct Case {
        const char* name;
        QAccessible::TextBoundaryType type;
        int which, at;
        QString expected;
        int start, end;
    } cases[] = {
        {"the row at a character, with its line break", QAccessible::LineBoundary, 0, 1,
         u"ab cd\n"_s, 0, 6},
        {"the row after", QAccessible::LineBoundary, 1, 1, u"ef"_s, 6, 8},
        {"the row before", QAccessible::LineBoundary, -1, 7, u"ab cd\n"_s, 0, 6},
        {"no row before the first", QAccessible::LineBoundary, -1, 1, QString(), -1, -1},
        {"no row after the last", QAccessible::LineBoundary, 1, 7, QString(), -1, -1},
        {"the last line, which has no line break", QAccessible::ParagraphBoundary, 0, 7, u"ef"_s, 6,
         8},
        {"the line before", QAccessible::ParagraphBoundary, -1, 7, u"ab cd\n"_s, 0, 6},
        {"no line after the last", QAccessible::ParagraphBoundary, 1, 7, QString(), -1, -1},
        {"the line break as a character", QAccessible::CharBoundary, 0, 5, u"\n"_s, 5, 6},
        {"no character after the last", QAccessible::CharBoundary, 0, 8, QString(), -1, -1},
        {"all of it", QAccessible::NoBoundary, 0, 3, u"ab cd\nef"_s, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int start = 0, end = 0;
        const QString got = c.which < 0    ? text->textBeforeOffset(c.at, c.type, &start, &end)
                            : c.which == 0 ? text->textAtOffset(c.at, c.type, &start, &end)
                                           : text->textAfterOffset(c.at, c.type, &start, &end);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
    // The selection, made either way round, in characters (CR LF is one).
    for (auto [anchor, position] : {std::pair{1u, 8u}, std::pair{8u, 1u}}) {
        pane.setSelection(anchor, position);
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        EXPECT_EQ(text->selectionCount(), 1);
        EXPECT_EQ(start, 1);
        EXPECT_EQ(end, 7);
    }
    pane.setSelection(3, 3);
    EXPECT_EQ(text->selectionCount(), 0);
}

// Shift with Up or Down extends the selection a row at a time, as Shift
// with the other moves does.
TEST_F(MainWindow, ShiftUpAndDownExtendTheOutputsSelection) {
    velmora::OutputPane pane;
    pane.resize(400, 200);
    pane.showConversion("ab\r\ncd\r\nef", velmora::ConversionOptions{});
    pane.setSelection(5, 5);
    QTest::keyClick(&pane, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(pane.anchor(), 5u);
    EXPECT_EQ(pane.position(), 1u);
    pane.setSelection(5, 5);
    QTest::keyClick(&pane, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(pane.anchor(), 5u);
    EXPECT_EQ(pane.position(), 9u);
}

// Whether the output holds a long word, for random texts of words near the
// length that decides it (fixed seed): the pane's scan, which takes 16 bytes
// at a time, against each word converted and measured.
TEST_F(MainWindow, LongOutputWordsAreFoundWhereverTheyStand) {
    velmora::OutputPane pane;
    std::mt19937 random(1024);
    const std::string separators[] = {" ", "\t", "\r\n", "  "};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        std::vector<std::string> words;
        for (unsigned n = random() % 6; n > 0; --n) {
            std::string word;
            // Each word has 100 to 159 letters, about two thirds of them Ж. In nul a Ж becomes
            // "&#x0416;", 8 bytes, and in cif 7, while x stays one byte, so the converted length
            // varies widely with the mix.
            for (unsigned length = 100 + random() % 60; length > 0; --length)
                word += random() % 3 ? '\xC6' : 'x';  // Ж or x
            text += word + separators[random() % 4];
            words.push_back(word);
        }
        velmora::ConversionOptions options;
        options.mode = random() % 2 ? velmora::EncodingMode::nul : velmora::EncodingMode::cif;
        options.lat = round % 2;  // new options each round: the whole text is scanned
        // The slow way round: each word is converted by itself and measured. A word of exactly
        // kLongWord bytes counts as long.
        const bool expected = std::any_of(words.begin(), words.end(), [&](const std::string& w) {
            return velmora::convertText(w, options).size() >=
                   static_cast<std::size_t>(velmora::kLongWord);
        });
        pane.showConversion(text, options);
        ASSERT_EQ(pane.breaksAnywhere(), expected) << round << ": " << support::escaped(text);
    }
}

// A long word makes the pane that holds it break lines anywhere, before it
// is laid out; once no long word is left, lines break at words again.
TEST_F(MainWindow, LongWordsBreakAnywhere) {
    open();
    auto* It = form_->findChild<velmora::Pane*>(u"It"_s);
    auto* Ot = outputPane();
    const qsizetype longWord = velmora::kLongWord;
    const struct {
        const char* name;
        const char* mode;
        QString text;
        bool inputAnywhere, outputAnywhere;
    } cases[] = {
        {"prose", "nul", u"обычный текст\n"_s.repeated(500), false, false},
        {"long word", "uni", u"x "_s + QString(longWord, u'Ж') + u" y"_s, true, true},
        {"just short of long", "uni", QString(longWord - 1, u'x'), false, false},
        {"long only once converted", "uni", QString(longWord / 2, u'Ж'), false, true},
        {"long only in nul", "nul", QString(longWord / 8, u'Ж'), false, true},
        {"eighth of long in uni", "uni", QString(longWord / 8, u'Ж'), false, false},
        // No line breaks at a parenthesis, so these are one word too.
        {"parentheses in a long word", "uni", u"Ж(Ж)"_s.repeated(longWord / 4), true, true},
        {"parentheses, long only in nul", "nul", u"Ж(Ж)"_s.repeated(longWord / 16), false, true},
        // A tab ends a word as a space does.
        {"words between tabs", "nul", u"Жук\t"_s.repeated(longWord), false, false},
        {"a long word between paragraphs", "cif", u"a\n"_s + QString(longWord, u'x') + u"\nb"_s,
         true, true},
        // A pair of surrogates is two characters of the input and one byte
        // of the output; a line separator ends a word as a paragraph does.
        {"a pair counts two characters", "uni", u"\U0001F600"_s + QString(longWord - 2, u'x'), true,
         false},
        {"a line separator ends a word", "nul",
         QString(longWord - 1, u'x') + u"\u2028"_s + QString(longWord - 1, u'x'), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseClick(find(c.mode), Qt::LeftButton);
        input()->clear();
        input()->insertPlainText(c.text);
        EXPECT_EQ(It->breaksAnywhere(), c.inputAnywhere);
        EXPECT_EQ(Ot->breaksAnywhere(), c.outputAnywhere);
        QTest::mouseClick(find("Button1"), Qt::LeftButton);
        EXPECT_FALSE(It->breaksAnywhere());
        EXPECT_FALSE(Ot->breaksAnywhere());
    }

    // Undo brings a long word back without a paste.
    input()->insertPlainText(QString(longWord, u'Ж'));
    input()->selectAll();
    QTest::keyClick(input(), Qt::Key_Delete);
    EXPECT_FALSE(It->breaksAnywhere());
    QTest::keyClick(input(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(It->breaksAnywhere());
    EXPECT_TRUE(Ot->breaksAnywhere());
    // Of two long words, lines break anywhere until neither is left.
    input()->clear();
    input()->insertPlainText(QString(longWord, u'x') + u' ' + QString(longWord, u'y'));
    QTest::keyClick(input(), Qt::Key_Backspace);
    EXPECT_TRUE(It->breaksAnywhere());
    QTextCursor firstEnd = input()->textCursor();
    firstEnd.setPosition(longWord);
    input()->setTextCursor(firstEnd);
    QTest::keyClick(input(), Qt::Key_Backspace);
    EXPECT_FALSE(It->breaksAnywhere());
    type(input(), u"x"_s);
    EXPECT_TRUE(It->breaksAnywhere());
    // A surrogate pair in a word is two of its characters, on either side of
    // an edit, parted by one or whole.
    input()->clear();
    input()->insertPlainText(u"a \U0001F600"_s + QString(longWord - 3, u'x') + u" b"_s);
    EXPECT_FALSE(It->breaksAnywhere());
    const auto caretAt = [&](int position) {
        QTextCursor c = input()->textCursor();
        c.setPosition(position);
        input()->setTextCursor(c);
    };
    caretAt(static_cast<int>(longWord) + 1);
    type(input(), u"x"_s);
    EXPECT_TRUE(It->breaksAnywhere()) << "the word before the edit holds the pair";
    caretAt(3);
    type(input(), u"y"_s);
    EXPECT_TRUE(It->breaksAnywhere()) << "the halves parted, each a character";
    QTest::keyClick(input(), Qt::Key_Backspace);
    caretAt(4);
    type(input(), u" "_s);
    EXPECT_FALSE(It->breaksAnywhere());
    QTest::keyClick(input(), Qt::Key_Backspace);
    EXPECT_TRUE(It->breaksAnywhere()) << "the word after the edit holds the pair";
    // Typing onto the end of a word that is one letter short of long in
    // nul: the part before the edit counts.
    QTest::mouseClick(find("nul"), Qt::LeftButton);
    input()->clear();
    input()->insertPlainText(u"ж "_s + QString(longWord / 8 - 1, u'Ж'));
    EXPECT_FALSE(Ot->breaksAnywhere());
    type(input(), u"Ж"_s);
    EXPECT_TRUE(Ot->breaksAnywhere());
    QTest::mouseClick(find("uni"), Qt::LeftButton);
    input()->clear();
    input()->insertPlainText(QString(longWord, u'Ж'));
    // Typing a space into the middle splits it into two short words.
    QTextCursor middle = input()->textCursor();
    middle.setPosition(longWord / 2);
    input()->setTextCursor(middle);
    type(input(), u" "_s);
    EXPECT_FALSE(It->breaksAnywhere());
    EXPECT_TRUE(Ot->breaksAnywhere()) << "in uni each half is still long once converted";
    expectOutputIsTheConversion();
}

// Random edits of words near the lengths that decide how lines break in
// each pane and mode (fixed seed): typing, deleting, pasting, undo and
// redo, clearing and switching modes. After each, each pane breaks anywhere
// exactly when its whole text, measured afresh, holds a long word.
TEST_F(MainWindow, LongWordsAreFollowedThroughRandomEdits) {
    open();
    auto* It = form_->findChild<velmora::Pane*>(u"It"_s);
    auto* Ot = outputPane();
    const qsizetype longWord = velmora::kLongWord;
    const auto longestRun = [](const auto& text, auto breaks) {
        qsizetype longest = 0, run = 0;
        for (auto c : text) longest = std::max(longest, run = breaks(c) ? 0 : run + 1);
        return longest;
    };
    std::mt19937 random(31);
    const QString pieces[] = {u"x"_s, u"Ж"_s,    u" "_s, u"\t"_s,     u"\n"_s,
                              u"("_s, u"\x01"_s, u"😀"_s, u"\u2028"_s, QString(QChar(0xD83D)),
                              u"?"_s};
    // Words about as long as make a long word of "Ж" in nul and in uni, and
    // of anything in the input; now and then a character that the bytes
    // take otherwise: a surrogate pair is one byte, a "?" as a lone half
    // is.
    const auto randomWords = [&](int count) {
        QString text;
        for (int n = 0; n < count; ++n) {
            const qsizetype lengths[] = {longWord / 8, longWord / 2, longWord};
            for (qsizetype i = lengths[random() % 3] - 20 + random() % 30; i > 0; --i)
                text += random() % 50 ? pieces[random() % 2] : pieces[5 + random() % 6];
            text += pieces[2 + random() % 3];
        }
        if (random() % 10 == 0)
            text.insert(random() % (text.size() + 1), random() % 2 ? u"\U0001F600"_s : u"\u2028"_s);
        return text;
    };
    const auto randomKeys = [&] {
        QString keys;
        for (unsigned n = 1 + random() % 3; n > 0; --n) keys += pieces[random() % 11];
        return keys;
    };
    const char* const modes[] = {"nul", "cif", "uni"};
    bool seen[2][2] = {};
    input()->insertPlainText(randomWords(3));
    for (int round = 0; round < 400; ++round) {
        QTextCursor cursor = input()->textCursor();
        const int length = input()->document()->characterCount() - 1;
        const int at = static_cast<int>(random() % static_cast<unsigned>(length + 1));
        cursor.setPosition(at);
        input()->setTextCursor(cursor);
        switch (random() % 12) {
            case 0:
            case 1:
            case 2:
                type(input(), randomKeys());
                break;
            case 3:
                QTest::keyClick(input(), Qt::Key_Backspace);
                break;
            case 4:
                QTest::keyClick(input(), Qt::Key_Delete);
                break;
            case 5: {
                cursor.setPosition(std::min(length, at + static_cast<int>(random() % 1200)),
                                   QTextCursor::KeepAnchor);
                input()->setTextCursor(cursor);
                QTest::keyClick(input(), Qt::Key_Delete);
                break;
            }
            case 6:
            case 7:
                QApplication::clipboard()->setText(randomWords(1 + random() % 2));
                QTest::keyClick(input(), Qt::Key_V, Qt::ControlModifier);
                break;
            case 8:
                QTest::keyClick(input(), Qt::Key_Z, Qt::ControlModifier);
                break;
            case 9:
                QTest::keyClick(input(), Qt::Key_Y, Qt::ControlModifier);
                break;
            case 10:
                QTest::mouseClick(find<QRadioButton>(modes[random() % 3]), Qt::LeftButton);
                break;
            default:
                if (random() % 4 == 0)
                    QTest::mouseClick(find<QPushButton>("Button1"), Qt::LeftButton);
                if (input()->toPlainText().isEmpty()) input()->insertPlainText(randomWords(2));
        }
        const QString text = input()->document()->toRawText();
        const bool inputLong = longestRun(text, [](QChar c) {
                                   return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' ||
                                          c == QChar::LineSeparator ||
                                          c == QChar::ParagraphSeparator;
                               }) >= longWord;
        const std::string output =
            velmora::convertText(velmora::toWindows1251(text), shownOptions());
        const bool outputLong = longestRun(output, [](char c) {
                                    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
                                }) >= longWord;
        ASSERT_EQ(It->breaksAnywhere(), inputLong) << round;
        ASSERT_EQ(Ot->breaksAnywhere(), outputLong) << round;
        seen[0][inputLong] = seen[1][outputLong] = true;
    }
    EXPECT_TRUE(seen[0][0] && seen[0][1] && seen[1][0] && seen[1][1])
        << "the edits made and ended long words in both panes";
    expectOutputIsTheConversion();
}

TEST(TextBridge, CharactersAndLineBreaks) {
    const struct {
        const char* name;
        QString text;
        std::string bytes;
    } cases[] = {
        {"letters", u"Пёс №1"_s,
         "\xCF\xB8\xF1 \xB9"
         "1"},
        {"paragraphs and line separators", u"a\u2029b\u2028c\nd"_s, "a\r\nb\r\nc\r\nd"},
        {"no Windows-1251 form", u"ĀЀ\u20AD"_s, "???"},
        {"outside the BMP is one ?", u"a😀b"_s, "a?b"},
        {"lone surrogate", QString(QChar(0xD800)) + u'x', "?x"},
        {"no-break space and 0x98", u"\u00A0\u0098"_s, "\xA0\x98"},
    };
    for (const auto& c : cases) EXPECT_EQ(velmora::toWindows1251(c.text), c.bytes) << c.name;
    // Backwards, a CR LF becomes a single line feed, while the CR at the end, with no LF behind
    // it, stays a character. Byte 98 becomes U+0098.
    EXPECT_EQ(velmora::fromWindows1251("\xD0\x9F\r\n\x98\r"), u"Рџ\n\u0098\r"_s);
}

// The bridge one character at a time, as the tables say: the oracle for
// the paths that carry several at once.
std::string toWindows1251ByCharacter(const QString& text) {
    std::string out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\n' || c == u'\u2028' || c == u'\u2029') {
            out += "\r\n";
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                   text[i + 1].isLowSurrogate()) {
            out += '?';
            ++i;
        } else {
            out += velmora::windows1251ByteOf(c);
        }
    }
    return out;
}

QString fromWindows1251ByCharacter(std::string_view bytes) {
    QString out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Just the CR is dropped. The LF comes next in the loop and is added as an ordinary
        // character, which leaves one line feed for the pair.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        out += QChar(velmora::windows1251ToUnicode(static_cast<unsigned char>(bytes[i])));
    }
    return out;
}

// Every awkward character at every place of a run of letters or ASCII
// long enough for two blocks, then random mixtures.
TEST(TextBridge, BlocksAgreeWithOneCharacterAtATime) {
    const char16_t awkward[] = {u'\u2029', u'\n',     u'\u2028', u'\r',     u'\u00A0', u'\u00AB',
                                u'\u0401', u'\u040F', u'\u0410', u'\u044F', u'\u0450', u'\u007F',
                                u'\u0080', u'\u0100', u'\uFFFF', 0xD83D,    0xDE00,    u'\u0000'};
    for (const QString& background : {QString(40, u'ж'), QString(40, u'q')}) {
        for (char16_t c : awkward) {
            // 40 units are two blocks of 16 and a rest of 8, so each character stands once at
            // every place of both blocks and of the rest.
            for (int at = 0; at < 40; ++at) {
                QString text = background;
                text[at] = QChar(c);
                SCOPED_TRACE(testing::Message() << std::hex << int(c) << " at " << std::dec << at);
                ASSERT_EQ(velmora::toWindows1251(text), toWindows1251ByCharacter(text));
            }
        }
    }
    // A surrogate pair across the border of the 4096-unit stretches.
    for (int at = 4090; at < 4100; ++at) {
        QString text(5000, u'я');
        text[at] = QChar(0xD83D);
        text[at + 1] = QChar(0xDE00);
        ASSERT_EQ(velmora::toWindows1251(text), toWindows1251ByCharacter(text)) << at;
    }
    std::mt19937 random(1251);
    const QString alphabet = u"абвгЖЯ ,.\u2029\nAz0\u00A0«»—ЁёЄ№😀"_s;  // and half of a pair
    std::string reused;
    for (int round = 0; round < 2000; ++round) {
        QString text;
        // The text is put together from UTF-16 units and not from characters. The emoji in the
        // alphabet is two units, so its halves come up alone, in the wrong order and now and then
        // as a proper pair.
        for (unsigned n = random() % 300; n > 0; --n) text += alphabet[random() % alphabet.size()];
        // The same string receives each result, with the longer or shorter one of the round before
        // still in it, so anything left over would show.
        velmora::toWindows1251(text, reused);
        ASSERT_EQ(reused, toWindows1251ByCharacter(text)) << round;
    }
}

TEST(TextBridge, BytesToCharactersAgreeWithOneAtATime) {
    for (const std::string& background : {std::string(40, '\xE6'), std::string(40, 'q')}) {
        // All 256 bytes at each place, among letters that need the table and among ASCII that does
        // not.
        for (int byte = 0; byte < 256; ++byte) {
            for (int at = 0; at < 40; ++at) {
                std::string bytes = background;
                bytes[at] = static_cast<char>(byte);
                ASSERT_EQ(velmora::fromWindows1251(bytes), fromWindows1251ByCharacter(bytes))
                    << byte << " at " << at;
            }
        }
        // CR LF with its CR at each place, across the 16-byte border too.
        for (int at = 0; at < 39; ++at) {
            std::string bytes = background;
            bytes[at] = '\r';
            bytes[at + 1] = '\n';
            ASSERT_EQ(velmora::fromWindows1251(bytes), fromWindows1251ByCharacter(bytes)) << at;
        }
    }
    std::mt19937 random(866);
    QString reused;
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        for (unsigned n = random() % 300; n > 0; --n) {
            // Three rounds in eight add a Cyrillic letter, two a small Latin one, one a CR or an
            // LF, and two any byte at all. CR and LF are drawn separately, so pairs, lone ones and
            // reversed ones all come up.
            const unsigned r = random() % 8;
            bytes += r < 3   ? static_cast<char>(0xC0 + random() % 64)
                     : r < 5 ? static_cast<char>('a' + random() % 26)
                     : r < 6 ? std::string("\r\n")[random() % 2]
                             : static_cast<char>(random() % 256);
        }
        velmora::fromWindows1251(bytes, reused);
        ASSERT_EQ(reused, fromWindows1251ByCharacter(bytes)) << round;
    }
}

// The output pane's line index brought up to date by an edit is the index
// of the edited text, whatever the edit does to the CR LF pairs around it.
TEST(LineIndex, AnEditGivesTheIndexOfTheEditedText) {
    const struct {
        const char* name;
        std::string before;
        std::size_t from, removed;
        std::string inserted;
    } cases[] = {
        {"into a line", "ab\r\ncd", 1, 0, "x"},
        {"a line break typed", "ab\r\ncd", 5, 0, "\r\n"},
        {"a line break removed", "ab\r\ncd\r\nef", 2, 2, ""},
        {"lines joined across several", "a\r\nb\r\nc\r\nd", 1, 8, "x"},
        {"at the start", "\r\nab", 0, 0, "\r\n\r\n"},
        {"at the end", "ab\r\n", 4, 0, "c\r\n"},
        {"an LF after a CR before the edit", "ab\r", 3, 0, "\ncd"},
        {"a CR before an LF after the edit", "ab\ncd", 2, 0, "\r"},
        {"the CR of a pair removed", "ab\r\ncd", 2, 1, ""},
        {"the LF of a pair removed", "ab\r\ncd", 3, 1, ""},
        {"lone CRs and LFs are characters", "a\rb\nc", 1, 3, "\n\r"},
        {"everything replaced", "a\r\nb", 0, 4, "\r\n\r\nc"},
        {"emptied", "a\r\nb", 0, 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string after = c.before;
        after.replace(c.from, c.removed, c.inserted);
        velmora::LineIndex index(c.before);
        const std::size_t linesBefore = index.lineCount();
        const velmora::LineIndex::Change change =
            index.replace(after, c.from, c.removed, c.inserted.size());
        EXPECT_EQ(index.starts(), velmora::LineIndex(after).starts());
        EXPECT_EQ(linesBefore - change.removed + change.added, index.lineCount());
    }
    // Random edits of a text of few kinds of bytes (fixed seed), mostly
    // within lines; the index asked line by line between them, and whole
    // now and then.
    std::mt19937 random(2026);
    std::string text;
    velmora::LineIndex index(text);
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        const std::size_t from = random() % (text.size() + 1);
        const std::size_t removed = random() % (text.size() - from + 1) % 6;
        std::string inserted;
        for (unsigned n = random() % 5; n > 0; --n)
            inserted += random() % 4 ? "ab "[random() % 3] : "\r\n"[random() % 2];
        text.replace(from, removed, inserted);
        index.replace(text, from, removed, inserted.size());
        const velmora::LineIndex whole(text);
        ASSERT_EQ(index.lineCount(), whole.lineCount());
        const std::size_t offset = random() % (text.size() + 1);
        ASSERT_EQ(index.lineOf(offset), whole.lineOf(offset));
        const std::size_t line = random() % whole.lineCount();
        ASSERT_EQ(index.start(line), whole.start(line));
        ASSERT_EQ(index.end(line, text.size()), whole.end(line, text.size()));
        if (round % 16 == 0) {
            ASSERT_EQ(index.starts(), whole.starts());
        }
    }
}

TEST(LineIndex, CharactersCountALineBreakAsOne) {
    const std::string text = "ab\r\n\r\ncd";
    const velmora::LineIndex index(text);
    const std::size_t characters[] = {0, 1, 2, 3, 4, 5, 6};
    // The line breaks are the bytes 2 and 3 and the bytes 4 and 5. Characters 2 and 3 are these
    // two breaks, so character 3 starts at offset 4 and the c is character 4 at offset 6. The last
    // entry is the end of the text, 8, which is valid too.
    const std::size_t offsets[] = {0, 1, 2, 4, 6, 7, 8};
    for (std::size_t i = 0; i < std::size(characters); ++i) {
        EXPECT_EQ(index.offsetOfCharacter(characters[i], text.size()), offsets[i]) << i;
        EXPECT_EQ(index.characterOf(offsets[i]), characters[i]) << i;
    }
    EXPECT_EQ(index.lineOf(3), 0u) << "within a CR LF is its line's end";
    // A line's end lies before its CR LF. The last line has none, so its end is the size of the
    // text, which is why the size is passed in.
    EXPECT_EQ(index.end(0, text.size()), 2u);
    EXPECT_EQ(index.end(2, text.size()), 8u);
}

// Rows as the output pane wraps a line, every character one pixel wide and
// tab stops every 4 pixels.
TEST(WrapLine, AtWordEndsOrAnywhereWithinATooLongWord) {
    velmora::Advances advances;
    advances.width.fill(1);
    advances.tabStop = 4;
    // rows holds the offset at which each row starts, beginning with 0 even for an empty line. In
    // "a tab reaches the next stop" the a ends at 1, the tab at 4, the b at 5 and the second tab
    // at 8, which just fills the row, so c starts the next at offset 4. A row takes at least one
    // character, even if that is wider than the row.
    const struct {
        const char* name;
        std::string line;
        float width;
        bool anywhere;
        std::vector<std::size_t> rows;
    } cases[] = {
        {"fits", "ab cd", 5, false, {0}},
        {"at the word's end", "ab cd", 4, false, {0, 3}},
        {"spaces hang past the edge", "ab    cd", 3, false, {0, 6}},
        {"a word wider than a row breaks where the row is full", "abcdefg", 3, false, {0, 3, 6}},
        {"a long word after a short one starts its own row", "a bcdefg", 3, false, {0, 2, 5}},
        {"anywhere", "ab cd", 4, true, {0, 4}},
        {"a tab ends a word", "ab\tcd", 5, false, {0, 3}},
        {"a tab reaches the next stop", "a\tb\tc", 8, false, {0, 4}},
        {"one character wider than a row", "ab", 0.5f, false, {0, 1}},
        {"empty", "", 3, false, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> rows;
        velmora::wrapLine(c.line, advances, c.width, c.anywhere, rows);
        EXPECT_EQ(rows, c.rows);
    }
}

}  // namespace
