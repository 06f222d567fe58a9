// Drives the real main window through its named controls, under Qt's
// offscreen platform.
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QEnterEvent>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Application.h"
#include "TextBridge.h"
#include "Unit1.h"
#include "Unit2.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace Qt::StringLiterals;

namespace {

const QString kDesignCount = u"0 символов"_s;

class MainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "ui_test";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new velmora::Application(argc, argv);
    }

    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("velmora-ui-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        settings_ = dir_ / "velmora.ini";
        velmora::Application::setErrorPresenter(
            [this](const QString& caption, const QString& message) {
                errors_.push_back(caption + u'|' + message);
            });
    }

    void TearDown() override {
        about_.reset();
        form_.reset();
        velmora::Application::setErrorPresenter({});
        fs::remove_all(dir_);
    }

    void open() {
        form_ = std::make_unique<TForm1>(settings_);
        about_ = std::make_unique<TForm2>(form_.get());
        form_->setAboutWindow(about_.get());
        QObject::connect(form_.get(), &TForm1::converted, [this] { ++conversions_; });
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }

    template <class T = QWidget>
    T* find(const char* name) const {
        T* w = form_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QString text(const char* label) const { return find<QLabel>(label)->text(); }
    QPlainTextEdit* input() const { return find<QPlainTextEdit>("It"); }
    QString output() const { return find<QPlainTextEdit>("Ot")->toPlainText(); }
    QString status() const { return form_->statusBar()->currentMessage(); }

    // One key press per character, as a keyboard would send them.
    static void type(QWidget* w, const QString& text) {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
            QApplication::sendEvent(w, &release);
        }
    }

    void hover(QWidget* w, bool enter) {
        if (enter) {
            QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
            QApplication::sendEvent(w, &event);
        } else {
            QEvent event(QEvent::Leave);
            QApplication::sendEvent(w, &event);
        }
    }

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
        EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty());
        EXPECT_EQ(button->statusTip(), c.hint);
        EXPECT_TRUE(button->toolTip().isEmpty());
    }
    for (const char* name :
         {"It", "Ot", "li", "lo", "m", "Panel1", "Panel2", "Splitter1", "StatusBar1"})
        EXPECT_NE(find(name), nullptr);
    EXPECT_NE(form_->findChild<QTimer*>(u"Timer1"_s), nullptr);
    EXPECT_TRUE(find<QRadioButton>("uni")->isChecked());
    EXPECT_TRUE(find<QPlainTextEdit>("Ot")->isReadOnly());
    EXPECT_EQ(text("li"), kDesignCount);
    EXPECT_EQ(text("lo"), kDesignCount);
    EXPECT_EQ(text("m"), u"Размер одинаков."_s);
    EXPECT_EQ(form_->size(), QSize(492, 323));
    EXPECT_EQ(find("It")->width(), 244);
}

TEST_F(MainWindow, TabFollowsTheFocusOrder) {
    open();
    form_->activateWindow();
    input()->setFocus();
    QStringList visited;
    for (int i = 0; i < 13; ++i) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        visited << focused->objectName();
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    // Tab stops once in the radio buttons, at the first; the arrow keys
    // move among them.
    EXPECT_EQ(visited.join(u' '),
              u"It Ot lat amp nul dollar apostr quote bolmen Button1 Button2 Button3 It"_s);
}

TEST_F(MainWindow, OneConversionPerKeystrokeAndThePExample) {
    open();
    input()->setFocus();
    type(input(), u"П"_s);
    EXPECT_EQ(conversions_, 1);
    EXPECT_EQ(output(), u"Рџ"_s);
    EXPECT_EQ(text("li"), u"1 символов."_s);
    EXPECT_EQ(text("lo"), u"2 символов."_s);
    EXPECT_EQ(text("m"), u"Увеличился в 2 раз."_s);

    type(input(), u"ривет"_s);
    EXPECT_EQ(conversions_, 6);
    QTest::keyClick(input(), Qt::Key_Return);
    type(input(), u"x"_s);
    EXPECT_EQ(conversions_, 8);
    EXPECT_EQ(text("li"), u"9 символов."_s) << "a line break counts two";
    EXPECT_EQ(velmora::toWindows1251(find<QPlainTextEdit>("Ot")->document()->toRawText()),
              "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\nx");
    input()->insertPlainText(u"много букв сразу"_s);
    EXPECT_EQ(conversions_, 9) << "a paste is one edit";
}

TEST_F(MainWindow, EachOptionConvertsOnce) {
    open();
    input()->setPlainText(u"\"Мама\" & 'я' <$>"_s);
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
        QTest::mouseClick(find(s.control), Qt::LeftButton);
        EXPECT_EQ(conversions_, 1);
        EXPECT_EQ(output(), s.output);
    }
    conversions_ = 0;
    QTest::mouseClick(find("uni"), Qt::LeftButton);
    EXPECT_EQ(conversions_, 0) << "clicking the selected radio button runs nothing";
    EXPECT_FALSE(find<QRadioButton>("nul")->isChecked());
    QTest::mouseClick(find("lat"), Qt::LeftButton);
    EXPECT_EQ(conversions_, 1) << "clearing a check box converts too";
}

TEST_F(MainWindow, ClearButton) {
    open();
    QTest::mouseClick(find("Button1"), Qt::LeftButton);
    EXPECT_EQ(conversions_, 0);
    EXPECT_EQ(text("li"), kDesignCount) << "an empty pane keeps the design texts";
    EXPECT_EQ(text("lo"), kDesignCount);

    input()->setPlainText(u"текст"_s);
    conversions_ = 0;
    QTest::mouseClick(find("Button1"), Qt::LeftButton);
    EXPECT_EQ(conversions_, 1);
    EXPECT_EQ(output(), QString());
    EXPECT_EQ(text("li"), u"0 символов."_s);
    EXPECT_EQ(text("lo"), u"0 символов."_s);
    EXPECT_EQ(text("m"), u"Размер одинаков."_s);
}

TEST_F(MainWindow, ResizeKeepsThePanesEqual) {
    open();
    QWidget* m = find("m");
    QWidget* lo = find("lo");
    QWidget* button = find("Button2");
    const int mWidth = m->width(), buttonWidth = button->width();
    const int loMargin = find("Panel1")->width() - lo->geometry().right();
    for (QSize size : {QSize(800, 500), QSize(601, 400), QSize(493, 330)}) {
        SCOPED_TRACE(size.width());
        form_->resize(size);
        QApplication::processEvents();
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
    EXPECT_EQ(text("lo"), u"24690 символов."_s);
    EXPECT_EQ(find("Panel1")->width() - lo->geometry().right(), loMargin);
}

TEST_F(MainWindow, SettingsAreLoadedAtCreation) {
    support::writeFile(settings_, "[Main]\r\nmode=0x1\r\nlat=5\r\nbm=1\r\ndol=yes\r\n");
    open();
    EXPECT_TRUE(find<QRadioButton>("nul")->isChecked());
    EXPECT_FALSE(find<QRadioButton>("uni")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("lat")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("bolmen")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("dollar")->isChecked());
    EXPECT_EQ(text("li"), u"0 символов."_s) << "the changed controls ran the conversion";
}

TEST_F(MainWindow, SettingsLikeTheDesignChangeNothing) {
    support::writeFile(settings_, "[Main]\r\nmode=7\r\nlat=0\r\n");
    open();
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
    EXPECT_EQ(readSettings(),
              "[Main]\r\nmode=2\r\nlat=0\r\namp=1\r\nquo=0\r\napo=0\r\ndol=0\r\nbm=1\r\n");
    EXPECT_TRUE(errors_.empty());
}

TEST_F(MainWindow, FailedSaveShowsTheErrorBoxAndStillCloses) {
    std::ofstream(dir_ / "file") << "not a folder";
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
        bool event(QEvent*) override { throw std::runtime_error("Что-то сломалось"); }
    } receiver;
    QEvent event(QEvent::User);
    QApplication::sendEvent(&receiver, &event);
    velmora::Application::showError(u"Уже с точкой."_s);
    // UTF-8 whatever the system's code page (on Windows, the ANSI one).
    velmora::runHandler(
        [] { throw std::runtime_error("Unable to write to C:\\Папка\\velmora.ini"); });
    ASSERT_EQ(errors_.size(), 3u);
    EXPECT_EQ(errors_[0], u"Преобразователь текста для WML.|Что-то сломалось."_s);
    EXPECT_EQ(errors_[1], u"Преобразователь текста для WML.|Уже с точкой."_s);
    EXPECT_EQ(errors_[2],
              u"Преобразователь текста для WML.|Unable to write to C:\\Папка\\velmora.ini."_s);
}

TEST_F(MainWindow, HintsTakePrecedenceOverTheTicker) {
    open();
    QWidget* nul = find("nul");
    QWidget* cif = find("cif");
    hover(nul, true);
    EXPECT_EQ(status(), nul->statusTip());
    for (int i = 0; i < 5; ++i) form_->Timer1Timer();
    EXPECT_EQ(status(), nul->statusTip()) << "the hint stays while the pointer does";

    hover(nul, false);
    hover(cif, true);
    EXPECT_EQ(status(), cif->statusTip()) << "one hint straight to the next";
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
    EXPECT_EQ(start.size(), 517);
    EXPECT_TRUE(start.startsWith(QString(7, u' ')) && !start.startsWith(QString(8, u' ')));
    EXPECT_TRUE(start.endsWith(QString(120, u' ')) && !start.endsWith(QString(121, u' ')));
    EXPECT_TRUE(start.contains(u"velmora.example"_s));
    EXPECT_EQ(velmora::toWindows1251(start).find('?'), std::string::npos)
        << "all of it is Windows-1251";
    for (int i = 0; i < 517; ++i) {
        form_->Timer1Timer();
        if (i < 516) {
            ASSERT_NE(tickerText, start) << i;
        }
    }
    EXPECT_EQ(tickerText, start);
    EXPECT_EQ(status(), start);
}

TEST(RotateTicker, KeepsAtMost1000Characters) {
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

TEST_F(MainWindow, AboutWindowOpensAndClosesRepeatedly) {
    open();
    input()->setPlainText(u"текст"_s);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QTest::mouseClick(find("Button2"), Qt::LeftButton);
        EXPECT_TRUE(about_->isVisible());
        EXPECT_FALSE(form_->isEnabled());
        auto* ok = about_->findChild<QPushButton*>(u"Button1"_s);
        ASSERT_NE(ok, nullptr);
        if (round == 2)
            about_->close();  // the close box does what "Ok" does
        else
            QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_FALSE(about_->isVisible());
        EXPECT_TRUE(form_->isEnabled());
        EXPECT_TRUE(QTest::qWaitForWindowActive(form_.get()));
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

TEST_F(MainWindow, TickerMovesWhileAboutIsShown) {
    open();
    QTest::mouseClick(find("Button2"), Qt::LeftButton);
    const QString before = tickerText;
    QTest::qWait(700);  // the real timer, at 200 ms
    EXPECT_NE(tickerText, before);
    QTest::mouseClick(about_->findChild<QPushButton*>(u"Button1"_s), Qt::LeftButton);
}

TEST_F(MainWindow, ExitClosesBothWindows) {
    open();
    QTest::mouseClick(find("Button2"), Qt::LeftButton);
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
            EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
            const QImage image = icon.pixmap(size, size).toImage();
            ASSERT_EQ(image.size(), QSize(size, size));
            // Opaque in the middle, transparent in the rounded corner.
            EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        }
    }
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
    EXPECT_EQ(velmora::fromWindows1251("\xD0\x9F\r\n\x98\r"), u"Рџ\n\u0098\r"_s);
}

}  // namespace
