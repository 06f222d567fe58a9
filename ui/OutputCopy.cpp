#include "OutputCopy.h"

#include <QMimeData>
#include <algorithm>
#include <utility>

#include "conversion.h"
#include "utf8.h"

#ifdef Q_OS_WIN
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/private/qwindowsmime_p.h>
#include <QGuiApplication>
#include <QPointer>
#include <cstring>
#endif

namespace velmora {
namespace {

unsigned char byteAt(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// The length of the well-formed UTF-8 character that starts at `at`, or 0
// when none does (a stray continuation byte, an overlong form, a surrogate,
// a sequence cut short).
std::size_t sequenceAt(std::string_view s, std::size_t at) {
    const auto length = static_cast<std::size_t>(utf8::sequenceLength(byteAt(s, at)));
    if (length <= 1) return length;
    if (s.size() - at < length) return 0;
    const utf8::Bounds second = utf8::secondByteBounds(byteAt(s, at));
    if (byteAt(s, at + 1) < second.low || byteAt(s, at + 1) > second.high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((byteAt(s, at + k) & 0xC0) != 0x80) return 0;
    return length;
}

// Where the character that holds byte `at` starts, and its length; a byte
// of no well-formed character is a character of its own.
std::pair<std::size_t, std::size_t> characterAround(std::string_view s, std::size_t at) {
    for (std::size_t back = 0; back < 4 && back <= at; ++back) {
        const std::size_t start = at - back;
        const std::size_t length = sequenceAt(s, start);
        if (length > back) return {start, length};
        if ((byteAt(s, start) & 0xC0) != 0x80) break;
    }
    return {at, 1};
}

#ifdef Q_OS_WIN
// Qt offers plain text to Windows as CF_UNICODETEXT and as CF_TEXT in the
// ANSI code page, where the UTF-8 output would turn into its letters again.
// This converter, asked before Qt's own, answers CF_TEXT for a copy of the
// output with the copied bytes themselves.
struct CopiedOutput : QMimeData {
    std::string bytes;
};

class EightBitText final : public QNativeInterface::Private::QWindowsMime {
public:
    bool canConvertFromMime(const FORMATETC& format, const QMimeData* data) const override {
        return format.cfFormat == CF_TEXT && (format.tymed & TYMED_HGLOBAL) &&
               dynamic_cast<const CopiedOutput*>(data);
    }
    bool convertFromMime(const FORMATETC& format, const QMimeData* data,
                         STGMEDIUM* medium) const override {
        if (!canConvertFromMime(format, data)) return false;
        const std::string& bytes = static_cast<const CopiedOutput*>(data)->bytes;
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + 1);
        if (!memory) return false;
        auto* to = static_cast<char*>(GlobalLock(memory));
        std::memcpy(to, bytes.data(), bytes.size());
        to[bytes.size()] = '\0';
        GlobalUnlock(memory);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = memory;
        medium->pUnkForRelease = nullptr;
        return true;
    }
    // Qt's own text converter already lists CF_TEXT for plain text.
    QList<FORMATETC> formatsForMime(const QString&, const QMimeData*) const override { return {}; }
    bool canConvertToMime(const QString&, IDataObject*) const override { return false; }
    QVariant convertToMime(const QString&, IDataObject*, QMetaType) const override { return {}; }
    QString mimeForFormat(const FORMATETC&) const override { return {}; }
};

// Once for each application object; the converter outlives them all.
void offerEightBitText() {
    static auto* converter = new EightBitText;
    static QPointer<QCoreApplication> offeredIn;
    if (!qGuiApp || offeredIn == QCoreApplication::instance()) return;
    using QNativeInterface::Private::QWindowsApplication;
    if (auto* windows = qGuiApp->nativeInterface<QWindowsApplication>()) {
        windows->registerMime(converter);
        offeredIn = QCoreApplication::instance();
    }
}
#endif

}  // namespace

OutputCopy copyOutput(std::string_view output, std::size_t from, std::size_t to) {
    to = std::min(to, output.size());
    if (from >= to) return {};
    from = characterAround(output, from).first;
    const auto [last, lastLength] = characterAround(output, to - 1);
    to = last + lastLength;

    OutputCopy copy;
    copy.bytes.assign(output.substr(from, to - from));
    std::string utf8;
    utf8.reserve(copy.bytes.size());
    const std::string_view bytes(copy.bytes);
    for (std::size_t i = 0; i < bytes.size();) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            utf8 += '\n';
            i += 2;
        } else if (const std::size_t length = sequenceAt(bytes, i)) {
            utf8.append(bytes.substr(i, length));
            i += length;
        } else {
            velmora::utf8::append(windows1251ToUnicode(byteAt(bytes, i)), utf8);
            ++i;
        }
    }
    copy.text = QString::fromUtf8(utf8);
    return copy;
}

QMimeData* outputMimeData(std::string_view output, std::size_t from, std::size_t to) {
    OutputCopy copy = copyOutput(output, from, to);
#ifdef Q_OS_WIN
    offerEightBitText();
    auto* data = new CopiedOutput;
    data->bytes = std::move(copy.bytes);
#else
    auto* data = new QMimeData;
#endif
    data->setText(copy.text);
    return data;
}

}  // namespace velmora
