// The real window on the fake serial control and the virtual clock, driven by a sequence of
// operations decoded from the input: bytes arriving, time passing, and the technician's
// clicks and entries that decide which answer is awaited. Each operation is one byte (taken
// modulo 17) followed by its arguments, as run() reads them.
#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <algorithm>
#include <memory>
#include <span>

#include "fake_module.h"
#include "fake_serial.h"
#include "frames/crc.h"
#include "fuzz_check.h"
#include "fuzz_reader.h"
#include "virtual_clock.h"
#include "window/form.h"
#include "window/main_window.h"

namespace {

// Longer than any wait for the end of a frame.
constexpr qint64 kLongestFrameWaitMs = 100;

// Message boxes that stand open for a while, as a technician leaves them: the line is served
// meanwhile, and a box of the same text is not opened twice.
class FuzzMessages final : public Messages {
public:
    explicit FuzzMessages(VirtualClock& clock) : m_clock(clock) {}

    qint64 openMs = 0;
    int shown = 0;
    int frameMessagesSinceData = 0;

protected:
    void present(const QString& text, const QString&, Icon) override {
        ++shown;
        // A frame gives at most one message: a bad check code, a parameter write confirmed
        // or a module found. One receive event can end a whole answer and begin the next
        // frame, so it can be behind two such messages, never more.
        if (text == texts::kCrcError || text == texts::kParametersWritten ||
            text == texts::kModuleConnected) {
            FUZZ_CHECK(frameMessagesSinceData < 2);
            ++frameMessagesSinceData;
        }
        if (openMs == 0) return closed(text);
        m_clock.post(openMs, [this, text] { closed(text); });
    }
    void withdraw(const QString&) override {}

private:
    VirtualClock& m_clock;
};

bool passesCheck(const QByteArray& f) {
    return frames::checkCRC(
        std::span(reinterpret_cast<const std::uint8_t*>(f.data()), std::size_t(f.size())));
}

// Empty, or "01 03 ... " with a good check code.
bool isShownFrame(const QString& text) {
    if (text.isEmpty()) return true;
    if (text.size() % 3 != 0) return false;
    for (qsizetype i = 2; i < text.size(); i += 3)
        if (text[i] != QLatin1Char(' ')) return false;
    const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    return bytes.size() == text.size() / 3 && bytes.toHex(' ').toUpper() + ' ' == text.toLatin1() &&
           passesCheck(bytes);
}

bool isChannelText(const QString& text) {
    if (text.isEmpty()) return true;
    static const QRegularExpression tenths(QStringLiteral("^-?[0-9]+\\.[0-9]$"));
    const double v = text.toDouble();
    return tenths.match(text).hasMatch() && v >= -3276.8 && v <= 3276.7;
}

// Counts frames the receive path sets aside rather than shows.
struct SetAsideCounter final : LineObserver {
    int seen = 0;
    void lineEvent(const LineEvent& e) override {
        if (e.kind == LineEvent::Kind::Echo || e.kind == LineEvent::Kind::Unexpected) ++seen;
    }
};

struct Session {
    Session() {
        serial.present = {3};
        window = std::make_unique<MainWindow>(serial, clock, messages);
        window->lineEvents().addObserver(&setAside);
        // Connected after the window: runs once the receive path has taken the bytes.
        QObject::connect(&serial, &SerialControl::onComm, [this] {
            if (serial.commEvent() != SerialControl::DataReceived) return;
            messages.frameMessagesSinceData = 0;
            ++dataEvents;
        });
        module.attach(serial);
        // Ticking automatic reading starts afresh with an empty buffer.
        QObject::connect(window->ui().Check1, &QCheckBox::toggled, [this] { watched.clear(); });
        window->ui().Command3->click();
    }

    QWidget* entry(int index) {
        auto& ui = window->ui();
        QWidget* entries[] = {ui.Text7, ui.Text9,  ui.Text8,  ui.Text4,  ui.Text2,
                              ui.Text3, ui.Text11, ui.Combo3, ui.Combo1, ui.Combo2};
        return entries[index];
    }

    // A click that handles its own command shows one message at most before it returns.
    void click(QAbstractButton* button) {
        const int before = messages.shown;
        button->click();
        FUZZ_CHECK(messages.shown - before <= 1);
    }

    // A good frame that arrives alone on a quiet line is handled, box open or not: it is
    // shown as received (or its leading whole answer is, when it begins with one).
    void receiveGoodFrame(const QByteArray& frame) {
        const bool alone = window->receivePath().count() == 0;
        serial.receive(frame);
        // Frames of one or two bytes leave nothing for a check code to cover.
        if (!alone || !serial.portOpen() || frame.size() < 3) return;
        watched = QString::fromLatin1(frame.toHex(' ').toUpper()) + QLatin1Char(' ');
        watchedAt = clock.now();
        watchedEvents = dataEvents;
        watchedSetAside = setAside.seen;
    }

    void checkWatchedFrame() {
        if (watched.isEmpty()) return;
        // Other bytes joined it, or a new poll or probe emptied the buffer.
        // Other bytes joined it, a new poll or probe emptied the buffer, or the frame was set
        // aside by rule: the request's echo, or bytes left over from before the request.
        if (dataEvents != watchedEvents || window->state().QueuedCmd == Queued::Search ||
            setAside.seen != watchedSetAside)
            return watched.clear();
        if (clock.now() - watchedAt < kLongestFrameWaitMs) return;
        const QString shownText = window->ui().Text6->text();
        FUZZ_CHECK(!shownText.isEmpty() && watched.startsWith(shownText));
        watched.clear();
    }

    void checkInvariants() {
        const RequestState& state = window->state();
        // The frame being interpreted lives only inside the frame handler.
        FUZZ_CHECK(state.RxHex.isEmpty() && state.RxHexSpaced.isEmpty());
        FUZZ_CHECK(state.TimeoutCount >= 0 && state.TimeoutCount <= 5);
        // An awaited answer always has its watchdog, once the transmission is done.
        // An awaited answer always has its watchdog, from the moment the frame is handed over.
        if (state.PendingReq != Pending::None) FUZZ_CHECK(window->timers().Timer4->isActive());
        checkWatchedFrame();
        // A search alone locks the port and baud lists.
        auto& ui = window->ui();
        if (state.QueuedCmd != Queued::Search)
            FUZZ_CHECK(ui.Combo1->isEnabled() && ui.Combo2->isEnabled());
        // Only whole frames that pass the check are shown: the one sent, the one received.
        FUZZ_CHECK(isShownFrame(ui.Text5->text()) && isShownFrame(ui.Text6->text()));
        // Channels show signed 16-bit registers in tenths.
        for (int i = 0; i < 14; ++i) FUZZ_CHECK(isChannelText(channelBox(ui, i)->text()));
        const QString timeouts = ui.Text10->text();
        FUZZ_CHECK(timeouts.isEmpty() || (timeouts.size() == 1 && timeouts[0] >= QLatin1Char('0') &&
                                          timeouts[0] <= QLatin1Char('5')));
        for (; checkedFrames < serial.sent.size(); ++checkedFrames) {
            const QByteArray& f = serial.sent[checkedFrames].frame;
            FUZZ_CHECK(passesCheck(f));
            const bool fixed = f.size() == 8;
            const int words = f.size() >= 9 ? quint8(f[5]) : -1;
            FUZZ_CHECK(fixed ||
                       (words <= 8 && f.size() == 9 + 2 * words && quint8(f[6]) == 2 * words));
        }
    }

    VirtualClock clock;
    FakeSerial serial{clock};
    FuzzMessages messages{clock};
    FakeModule module;
    SetAsideCounter setAside;  // outlives the window that reports to it
    std::unique_ptr<MainWindow> window;
    qsizetype checkedFrames = 0;
    int dataEvents = 0;
    QString watched;
    qint64 watchedAt = 0;
    int watchedEvents = 0;
    int watchedSetAside = 0;
};

constexpr qint64 kVirtualTimeLimitMs = 30'000;

void run(Reader& in) {
    Session s;
    auto& ui = s.window->ui();
    while (!in.atEnd() && s.clock.now() < kVirtualTimeLimitMs) {
        switch (in.byte() % 17) {
            case 0:  // bytes as they come, up to 255 in one receive event
                s.serial.receive(in.bytes(in.byte()));
                break;
            case 1:  // a frame with a good check code
                s.receiveGoodFrame(withCrc(in.bytes(in.byte() % 41)));
                break;
            case 2: {  // a read answer: station, function, N registers (N possibly out of range)
                const int n = in.byte() % 17;
                QByteArray body;
                body.append(char(in.byte()));
                body.append(char(in.byte()));
                body.append(char(2 * n));
                body.append(in.bytes(2 * n));
                s.receiveGoodFrame(withCrc(body));
                break;
            }
            case 3:
                s.clock.advance(in.byte() % 16);
                break;
            case 4:
                s.clock.advance(in.word() % 2501);
                break;
            case 5:
                s.click(ui.Command2);
                break;  // Read
            case 6:
                s.click(ui.Command1);
                break;  // Write data
            case 7:
                s.click(ui.Command5);
                break;  // Write parameters
            case 8:
                ui.Check1->setChecked(!ui.Check1->isChecked());
                break;
            case 9:
                s.click(ui.Command6);
                break;  // Search
            case 10: {
                QWidget* w = s.entry(in.byte() % 10);
                const QString text = QString::fromUtf8(in.bytes(in.byte() % 25));
                if (auto* line = qobject_cast<QLineEdit*>(w))
                    line->setText(text);
                else
                    static_cast<QComboBox*>(w)->setEditText(text);
                break;
            }
            case 11:  // the module is switched off or on
                if (s.serial.responder)
                    s.serial.responder = nullptr;
                else
                    s.module.attach(s.serial);
                break;
            case 12:
                s.click(in.byte() % 2 ? ui.Command4 : ui.Command3);
                break;  // Close, Open
            case 13:    // the adapter is pulled and plugged back in
                s.serial.unplug();
                s.serial.present.insert(3);
                break;
            case 14:
                s.serial.failOutput = !s.serial.failOutput;
                break;
            case 15: {
                QComboBox* list = in.byte() % 2 ? ui.Combo1 : ui.Combo2;
                const int before = s.messages.shown;
                emit list->activated(list->currentIndex());
                FUZZ_CHECK(s.messages.shown - before <= 1);
                break;
            }
            case 16:  // from now on boxes stay open up to a minute
                s.messages.openMs = (in.word() % 3001) * 20;
                break;
        }
        s.checkInvariants();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_receive";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives for the whole run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    run(in);
    return 0;
}
